#include "kivora_lib/proposals/proposal_commands.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/proposals/exchange_folder.hpp"
#include "kivora_lib/proposals/presence.hpp"
#include "kivora_lib/proposals/records.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What identifies one version of a file: a rewrite changes its ctime even when it keeps the size and has
// its mtime set back, and a replacement is another inode.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& st) {
        return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

// A file changed this recently may change again within the same tick of the file system's clock without
// its stamp showing it (coarse clocks, whole-second file systems): it is read again at the next poll.
constexpr time_t settled_after_seconds = 2;

// One proposal file as the last poll read it.
struct KnownFile {
    FileStamp stamp;
    bool settled = false;
    bool seen = false;              // during the current poll
    std::optional<Proposal> record; // nothing: the file is no proposal (or not the one its name says)
    JsonValue answer;               // the record's list form, made when it was read and pending
    std::size_t answer_bytes = 0;   // its compact JSON text's length
    std::size_t answer_values = 0;  // and its values
    std::uint64_t version = 0;      // the listing memory's count when it was read
};

// The files of the last folder listed, by name, kept between polls so that only changed files are read.
struct ListingMemory {
    std::mutex lock;
    dev_t device = 0;
    ino_t inode = 0;
    std::map<std::string, KnownFile, std::less<>> files;
    std::uint64_t reads = 0;    // files read so far (the versions of KnownFile)
    std::uint64_t revision = 0; // of the last listing
    std::string last_listing;   // what the last listing was made of: its files' names and versions
};

// The values of value (scalars, arrays and objects; members' names not counted).
std::size_t count_values(const JsonValue& value) {
    std::size_t count = 0;
    std::vector<const JsonValue*> left{&value};
    while (!left.empty()) {
        const JsonValue* v = left.back();
        left.pop_back();
        ++count;
        if (v->is_array())
            for (const JsonValue& item : v->as_array())
                left.push_back(&item);
        else if (v->is_object())
            for (const auto& member : v->as_object())
                left.push_back(&member.value);
    }
    return count;
}

// Each poll builds an answer of some megabytes and frees it again; the allocator keeps that memory between
// polls only as the program sets it at start-up (set_allocator_thresholds).
ListingMemory& listing_memory() {
    static ListingMemory memory;
    return memory;
}

// The proposal id a file name stands for, or nothing.
std::optional<std::string_view> proposal_file_id(std::string_view name) {
    constexpr std::string_view suffix = ".json";
    if (!name.ends_with(suffix)) return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    if (!is_proposal_id(stem)) return std::nullopt;
    return stem;
}

// Reads name in folder (opened without following a link and without blocking, a regular file of at most
// max_record_bytes) into known, taking the stamp of the descriptor that was read; now is the poll's time.
void read_known_file(int folder, const std::string& name, std::string_view id,
                     std::chrono::system_clock::time_point now, KnownFile& known) {
    known.record.reset();
    known.answer = JsonValue();
    known.settled = false;
    auto file = kivora_platform::open_regular_file_in(folder, name);
    if (!file) return;
    known.stamp = FileStamp::of(file->status);
    const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    known.settled = file->status.st_ctim.tv_sec + settled_after_seconds < now_seconds &&
                    file->status.st_mtim.tv_sec + settled_after_seconds < now_seconds;
    auto bytes = kivora_platform::read_whole_file(*file, max_record_bytes);
    if (!bytes) return;
    auto proposal =
        parse_proposal(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!proposal || proposal->id != id) return;
    if (proposal->status == "pending") {
        known.answer = proposal_json(*proposal);
        known.answer_bytes = kivora_base::write_json_compact(known.answer).size();
        known.answer_values = count_values(known.answer);
    }
    known.record = std::move(proposal);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::expected<JsonValue, std::string> list_proposals(const fs::path& folder,
                                                     std::chrono::system_clock::time_point now) {
    auto listing = list_proposals_since(folder, now, std::nullopt);
    if (!listing) return std::unexpected(listing.error());
    return std::move(*listing->proposals);
}

std::expected<ProposalListing, std::string> list_proposals_since(const fs::path& folder,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::optional<std::uint64_t> held) {
    if (!is_folder(folder)) return ProposalListing{0, JsonValue::array()};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(kivora_platform::system_error_text(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(kivora_platform::system_error_text(error));
    }
    struct stat folder_status {};
    if (::fstat(fd, &folder_status) != 0) return std::unexpected(kivora_platform::system_error_text(errno));

    ListingMemory& memory = listing_memory();
    std::lock_guard guard(memory.lock);
    if (memory.device != folder_status.st_dev || memory.inode != folder_status.st_ino) {
        memory.files.clear();
        memory.device = folder_status.st_dev;
        memory.inode = folder_status.st_ino;
    }
    for (auto& [name, known] : memory.files)
        known.seen = false;

    // The pending proposals in listing order, beside the text they are ordered by.
    std::vector<std::pair<std::string_view, std::pair<const std::string, KnownFile>*>> pending;
    pending.reserve(memory.files.size());
    std::vector<std::string> tidied; // names of files deleted or rewritten during this poll
    std::string name;
    std::size_t listed = 0;
    std::size_t read_budget = max_listing_read_bytes;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entry_name = entry->d_name;
        auto id = proposal_file_id(entry_name);
        if (!id) continue;
        if (++listed > max_listed_records) break;
        // Looked at without following a link and without opening it: a link, a FIFO or a device is skipped
        // here and never read.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        auto known_it = memory.files.find(entry_name);
        const bool reads = known_it == memory.files.end() || !known_it->second.settled ||
                           !(known_it->second.stamp == FileStamp::of(st));
        if (reads) {
            // Within this listing's reading budget; a file beyond it waits for the next listing.
            if (read_budget < static_cast<std::size_t>(st.st_size)) {
                if (known_it != memory.files.end()) known_it->second.seen = true;
                continue;
            }
            read_budget -= std::min<std::size_t>(read_budget, static_cast<std::size_t>(st.st_size));
        }
        if (known_it == memory.files.end()) {
            name.assign(entry_name);
            known_it = memory.files.try_emplace(name).first;
            read_known_file(fd, known_it->first, *id, now, known_it->second);
            known_it->second.version = ++memory.reads;
        } else if (!known_it->second.settled || !(known_it->second.stamp == FileStamp::of(st))) {
            // A file read again that lists as before keeps its version: the listing has not changed.
            JsonValue before = std::move(known_it->second.answer);
            read_known_file(fd, known_it->first, *id, now, known_it->second);
            if (before.is_null() || !(known_it->second.answer == before))
                known_it->second.version = ++memory.reads;
        }
        KnownFile& known = known_it->second;
        known.seen = true;
        if (!known.record) continue;
        Proposal& proposal = *known.record;
        if (proposal.status != "pending") {
            if (!proposal.resolved_at) continue;
            auto age = record_age_seconds(*proposal.resolved_at, now);
            if (age && *age > decided_kept_seconds) {
                std::error_code ec;
                fs::remove(folder / known_it->first, ec);
                tidied.push_back(known_it->first);
            }
            continue;
        }
        auto age = record_age_seconds(proposal.created_at, now);
        if (age && *age > proposal_expiry_seconds) {
            Proposal expired = proposal;
            expired.status = "expired";
            expired.resolved_at = timestamp_now();
            expired.note = std::string(expiry_note);
            // Logged only once the file says so: a rewrite that keeps failing would log it on every poll.
            if (write_proposal(folder / known_it->first, expired)) append_proposal_log(expired);
            tidied.push_back(known_it->first);
            continue;
        }
        pending.emplace_back(proposal.created_at, &*known_it);
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The oldest that fit; the listing is known by the names and versions of the files it shows. The list
    // forms of the others are let go: whoever can write the folder could fill it with large records, and
    // only what fits is ever sent.
    std::vector<const KnownFile*> shown;
    std::size_t bytes = 2, values = 1;
    bool full = false;
    std::string made_of;
    for (const auto& [created, file] : pending) {
        KnownFile& known = file->second;
        if (full) {
            known.answer = JsonValue();
            continue;
        }
        if (known.answer.is_null()) {
            // Its list form was let go while it did not fit: read again now that it may.
            const std::string_view id = std::string_view(file->first).substr(0, file->first.size() - 5);
            read_known_file(fd, file->first, id, now, known);
            known.version = ++memory.reads;
            if (!known.record || known.answer.is_null()) continue;
        }
        if (bytes + known.answer_bytes + 1 > max_listing_bytes ||
            values + known.answer_values > max_listing_values) {
            full = true;
            known.answer = JsonValue();
            continue;
        }
        bytes += known.answer_bytes + 1;
        values += known.answer_values;
        shown.push_back(&known);
        made_of += file->first;
        made_of += ':';
        made_of += std::to_string(known.version);
        made_of += '/';
    }
    if (made_of != memory.last_listing || memory.revision == 0) {
        ++memory.revision;
        memory.last_listing = std::move(made_of);
    }
    ProposalListing listing{memory.revision, std::nullopt};
    if (held != memory.revision) {
        JsonValue list = JsonValue::array();
        list.as_array().reserve(shown.size());
        for (const KnownFile* known : shown)
            list.push_back(known->answer);
        listing.proposals = std::move(list);
    }
    // Files gone since the last poll, and those this poll deleted or rewrote, are read afresh next time.
    for (const std::string& gone : tidied)
        memory.files.erase(gone);
    std::erase_if(memory.files, [](const auto& file) { return !file.second.seen; });
    return listing;
}

std::expected<JsonValue, std::string> list_clients(const fs::path& folder,
                                                   std::chrono::system_clock::time_point now) {
    if (!is_folder(folder)) return JsonValue::array();
    auto entries = folder_entries(folder);
    if (!entries) return std::unexpected(entries.error());
    std::vector<ConnectedClient> listed;
    std::size_t read = 0;
    for (const fs::path& entry : *entries) {
        if (entry.extension() != ".json") continue;
        if (++read > max_listed_records) break;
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

JsonValue listing_json(ProposalListing listing) {
    JsonValue answer = JsonValue::object();
    answer.add_member("revision", JsonValue(listing.revision));
    answer.add_member("proposals", listing.proposals ? std::move(*listing.proposals) : JsonValue(nullptr));
    return answer;
}

// A state folder another user owns or can write into is not read or written: anyone who can write there
// could plant records or swap the files we replace.
std::optional<std::string> untrusted_state_dir() {
    auto warning = check_state_dir();
    if (!warning) return std::nullopt;
    return "proposals refused: " + *warning;
}

CommandResult list_command(CommandCall& call) {
    auto held = call.args.optional_value("revision");
    if (!held) return std::unexpected(held.error());
    std::optional<std::uint64_t> revision;
    if (*held) {
        if (!(*held)->is_number() ||
            (*held)->as_number().kind() != kivora_base::JsonNumber::Kind::unsigned_integer)
            return std::unexpected(call.args.refusal("revision", "a revision is a whole number"));
        revision = (*held)->as_number().unsigned_value();
    }
    if (auto refused = untrusted_state_dir()) return std::unexpected(*refused);
    auto dir = proposals_dir();
    if (!dir)
        return revision ? json_answer(listing_json(ProposalListing{0, JsonValue::array()}))
                        : JsonValue::array();
    auto listing = list_proposals_since(*dir, std::chrono::system_clock::now(), revision);
    if (!listing) return std::unexpected(listing.error());
    if (!revision) return json_answer(std::move(*listing->proposals));
    return json_answer(listing_json(std::move(*listing)));
}

CommandResult clients_command(CommandCall&) {
    if (auto refused = untrusted_state_dir()) return std::unexpected(*refused);
    auto dir = resolve_state_dir();
    if (!dir) return JsonValue::array();
    auto list = list_clients(*dir / "clients", std::chrono::system_clock::now());
    if (!list) return std::unexpected(list.error());
    return json_answer(std::move(*list));
}

// A proposal's record says what the user decided, and agent tools act on it: "applied" only names an
// output this session published and verified itself, and every other decision is made only for a click or
// key press the window saw (one action decides the proposals chosen together).
std::optional<std::string> undecided(CommandCall& call, std::string_view status,
                                     const std::optional<std::string>& output) {
    if (status == "applied") {
        ApprovedWritePaths* write = approved_write_paths(call.app);
        if (write == nullptr) return "approved-write-paths state poisoned";
        if (!output || !is_verified_output(*write, *output))
            return "proposal refused: Kivora did not publish and verify that output in this session";
        return std::nullopt;
    }
    if (!take_decision_action(call.app, call.received_at)) return std::string(no_user_action_refusal);
    return std::nullopt;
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
    if (auto refused = untrusted_state_dir()) return std::unexpected(*refused);
    auto dir = proposals_dir();
    if (!dir) return std::unexpected(std::string("no home directory"));
    const fs::path file = *dir / (*id + ".json");
    auto proposal = read_proposal(file);
    if (!proposal) return std::unexpected(std::string("no such proposal"));
    if (auto refused = undecided(call, *status, *output)) return std::unexpected(*refused);
    proposal->status = *status;
    proposal->resolved_at = timestamp_now();
    if (*output) proposal->output = **output;
    if (*verdict) proposal->verdict = **verdict;
    if (*note) proposal->note = **note;
    if (auto written = write_proposal(file, *proposal); !written) return std::unexpected(written.error());
    append_proposal_log(*proposal);
    return json_answer(proposal_json(*proposal));
}

// The choice is kept natively: the page may repeat it (as it does at start-up) but changes it only for a
// click or key press the window saw.
CommandResult set_accept_command(CommandCall& call) {
    auto accept = call.args.boolean("accept");
    if (!accept) return std::unexpected(accept.error());
    if (*accept != accept_in_app(call.app)) {
        if (!take_user_action(call.app, call.received_at))
            return std::unexpected(std::string(no_user_action_refusal));
        if (auto saved = save_accept_in_app(call.app.context(), *accept); !saved)
            return std::unexpected("the choice could not be saved: " + saved.error());
    }
    if (auto state = call.app.states().get<AcceptInApp>())
        state->with([&](AcceptInApp& a) { a.value.store(*accept); });
    auto written = write_presence(call.app.context().product.version.text(), *accept);
    if (!written) return std::unexpected(written.error());
    return JsonValue(*accept);
}

} // namespace

void register_proposal_commands(Dispatcher& commands) {
    // The listings read the exchange folder on every poll: off the window's thread.
    commands.register_command("proposals_list", CommandRun::async, list_command);
    commands.register_command("proposals_resolve", CommandRun::sync, resolve_command);
    commands.register_command("connected_clients_list", CommandRun::async, clients_command);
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
