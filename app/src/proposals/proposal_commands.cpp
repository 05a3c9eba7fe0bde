#include "kivora_lib/proposals/proposal_commands.hpp"

#include "base/json_record.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/proposals/exchange_folder.hpp"
#include "kivora_lib/proposals/presence.hpp"
#include "kivora_lib/proposals/records.hpp"

#include <algorithm>

namespace kivora_lib::proposals {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

namespace {

// The entries of folder in listing order; an error only when the folder cannot be opened.
std::expected<std::vector<fs::path>, std::string> folder_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec.message());
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The proposal id a file name stands for, or nothing.
std::optional<std::string> proposal_file_id(const std::string& name) {
    constexpr std::string_view suffix = ".json";
    if (!kivora_base::utf8_is_valid(name) || name.size() <= 4 || !name.ends_with(suffix)) return std::nullopt;
    std::string stem = name.substr(0, name.size() - suffix.size());
    if (!is_proposal_id(stem)) return std::nullopt;
    return stem;
}

} // namespace

std::expected<JsonValue, std::string> list_proposals(const fs::path& folder,
                                                     std::chrono::system_clock::time_point now) {
    if (!is_folder(folder)) return JsonValue::array();
    auto entries = folder_entries(folder);
    if (!entries) return std::unexpected(entries.error());
    // Each listed proposal as its answer, beside the text it is ordered by: the records themselves are
    // not kept, so a listing holds one form of each proposal at a time.
    std::vector<std::pair<std::string, JsonValue>> pending;
    pending.reserve(entries->size());
    for (const fs::path& entry : *entries) {
        auto id = proposal_file_id(entry.filename().string());
        if (!id) continue;
        auto proposal = read_proposal(entry);
        if (!proposal || proposal->id != *id) continue;
        if (proposal->status != "pending") {
            if (!proposal->resolved_at) continue;
            auto age = record_age_seconds(*proposal->resolved_at, now);
            if (age && *age > decided_kept_seconds) {
                std::error_code ec;
                fs::remove(entry, ec);
            }
            continue;
        }
        auto age = record_age_seconds(proposal->created_at, now);
        if (age && *age > proposal_expiry_seconds) {
            proposal->status = "expired";
            proposal->resolved_at = timestamp_now();
            proposal->note = std::string(expiry_note);
            // Logged only once the file says so: a rewrite that keeps failing would log it on every poll.
            if (write_proposal(entry, *proposal)) append_proposal_log(*proposal);
            continue;
        }
        pending.emplace_back(proposal->created_at, proposal_json(*proposal));
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonValue list = JsonValue::array();
    list.as_array().reserve(pending.size());
    for (auto& p : pending)
        list.push_back(std::move(p.second));
    return list;
}

std::expected<JsonValue, std::string> list_clients(const fs::path& folder,
                                                   std::chrono::system_clock::time_point now) {
    if (!is_folder(folder)) return JsonValue::array();
    auto entries = folder_entries(folder);
    if (!entries) return std::unexpected(entries.error());
    std::vector<ConnectedClient> listed;
    for (const fs::path& entry : *entries) {
        if (entry.extension() != ".json") continue;
        auto client = read_connected_client(entry);
        if (!client) continue;
        auto age = record_age_seconds(client->updated_at, now);
        if (!age) continue;
        if (*age < client_listed_below_seconds) {
            listed.push_back(std::move(*client));
        } else if (*age > client_deleted_above_seconds) {
            std::error_code ec;
            fs::remove(entry, ec);
        }
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const ConnectedClient& a, const ConnectedClient& b) { return a.name < b.name; });
    JsonValue list = JsonValue::array();
    for (const ConnectedClient& c : listed)
        list.push_back(connected_client_json(c));
    return list;
}

namespace {

CommandResult list_command(CommandCall&) {
    auto dir = proposals_dir();
    if (!dir) return JsonValue::array();
    auto list = list_proposals(*dir, std::chrono::system_clock::now());
    if (!list) return std::unexpected(list.error());
    return json_answer(std::move(*list));
}

CommandResult clients_command(CommandCall&) {
    auto dir = resolve_state_dir();
    if (!dir) return JsonValue::array();
    auto list = list_clients(*dir / "clients", std::chrono::system_clock::now());
    if (!list) return std::unexpected(list.error());
    return json_answer(std::move(*list));
}

CommandResult resolve_command(CommandCall& call) {
    auto id = call.args.text("id");
    if (!id) return std::unexpected(id.error());
    auto status = call.args.text("status");
    if (!status) return std::unexpected(status.error());
    auto output = call.args.optional_text("output");
    if (!output) return std::unexpected(output.error());
    auto verdict = call.args.optional_text("verdict");
    if (!verdict) return std::unexpected(verdict.error());
    auto note = call.args.optional_text("note");
    if (!note) return std::unexpected(note.error());

    constexpr std::string_view decisions[] = {"accepted", "rejected", "applied", "failed"};
    if (std::find(std::begin(decisions), std::end(decisions), *status) == std::end(decisions))
        return std::unexpected("unknown proposal status " + kivora_base::debug_quoted_text(*status));
    if (!is_proposal_id(*id)) return std::unexpected(std::string("invalid proposal id"));
    auto dir = proposals_dir();
    if (!dir) return std::unexpected(std::string("no home directory"));
    const fs::path file = *dir / (*id + ".json");
    auto proposal = read_proposal(file);
    if (!proposal) return std::unexpected(std::string("no such proposal"));
    proposal->status = *status;
    proposal->resolved_at = timestamp_now();
    if (*output) proposal->output = **output;
    if (*verdict) proposal->verdict = **verdict;
    if (*note) proposal->note = **note;
    if (auto written = write_proposal(file, *proposal); !written) return std::unexpected(written.error());
    append_proposal_log(*proposal);
    return json_answer(proposal_json(*proposal));
}

CommandResult set_accept_command(CommandCall& call) {
    auto accept = call.args.boolean("accept");
    if (!accept) return std::unexpected(accept.error());
    if (auto state = call.app.states().get<AcceptInApp>())
        state->with([&](AcceptInApp& a) { a.value.store(*accept); });
    auto written = write_presence(call.app.context().product.version.text(), *accept);
    if (!written) return std::unexpected(written.error());
    return JsonValue(*accept);
}

} // namespace

void register_proposal_commands(Dispatcher& commands) {
    commands.register_command("proposals_list", CommandRun::sync, list_command);
    commands.register_command("proposals_resolve", CommandRun::sync, resolve_command);
    commands.register_command("connected_clients_list", CommandRun::sync, clients_command);
    commands.register_command("set_accept_in_app", CommandRun::sync, set_accept_command);
    commands.register_command("get_accept_in_app", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        return JsonValue(accept_in_app(call.app));
    });
    commands.register_command("proposals_state_dir", CommandRun::sync, [](CommandCall&) -> CommandResult {
        auto dir = resolve_state_dir();
        return dir ? JsonValue(dir->string()) : JsonValue(nullptr);
    });
    commands.register_command("proposals_presence_ok", CommandRun::sync, [](CommandCall&) -> CommandResult {
        return JsonValue(process_flags().last_presence_write_ok.load());
    });
    // Why the state folder cannot be trusted (another user's, or writable by others), or null.
    commands.register_command("proposals_state_dir_warning", CommandRun::sync,
                              [](CommandCall&) -> CommandResult {
                                  auto warning = check_state_dir();
                                  return warning ? JsonValue(*warning) : JsonValue(nullptr);
                              });
}

} // namespace kivora_lib::proposals
