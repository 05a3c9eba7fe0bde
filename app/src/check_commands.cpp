#include "kivora_lib/check_commands.hpp"

#include "base/time.hpp"
#include "kivora_audit/check/certificate_page.hpp"
#include "kivora_audit/report_view/check_result_json.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/original_guard.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/production/build_revision.hpp"
#include "kivora_lib/sealed_output.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/check_verifier.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "platform/data_folders.hpp"
#include "platform/regular_file.hpp"
#include "saprel/digest.hpp"

#include <array>
#include <filesystem>
#include <iostream>

namespace kivora_lib::check {
namespace {

namespace sc = kivora_seal::check;
namespace sv2 = kivora_seal::seal_v2;
using kivora_base::JsonValue;

constexpr std::array<std::string_view, 5> kStepLabels = {
    "Opening the file",
    "Metadata, layers, attachments, links, earlier versions, comments and forms",
    "Text on every page, and text under boxes",
    "Accessibility and alternate text",
    "Building and verifying the result",
};

void report_emit_failure(const std::string& error) {
    std::cerr << "failed to emit check progress: " << error << "\n";
}

// The last component of the path as sent; none when it has none.
std::optional<std::string> last_component(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) return std::nullopt;
    return name;
}

CommandResult check_pdf(CommandCall& call) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    if (auto allowed = check_read_allowed(call.app, *path); !allowed) return std::unexpected(allowed.error());
    auto session = check_session(call.app);
    if (!session) return std::unexpected(std::string("check-session state poisoned"));
    App& app = call.app;
    auto work = [&]() -> CommandResult {
        auto key = sc::new_check_signing_key();
        if (!key) return std::unexpected(key.error());
        session->clear_cancel();
        auto bytes = read_file_to_check(*path);
        if (!bytes) return std::unexpected(bytes.error());
        const sc::CheckProvenance provenance = new_check_provenance(*key, *path);
        sc::BuiltCheckReport built = sc::build_check_report(
            *bytes, provenance, kivora_verify::check_report_verifier(), check_step_callback(app, session));
        if (auto* error = std::get_if<sc::CheckError>(&built)) return std::unexpected(std::move(error->text));
        if (std::holds_alternative<sc::CheckCancelled>(built))
            return std::unexpected(std::string("Check cancelled"));
        const sc::BuiltCheck& done = std::get<sc::BuiltCheck>(built);
        // The final event follows a result only, and does not read the cancel flag.
        if (auto sent = emit_check_progress(app, 5); !sent) report_emit_failure(sent.error());
        session->record({*path, done.result.sha256, done.result.state});
        return json_answer(kivora_seal::report_view::check_result_json(done.result));
    };
    return kivora_base::run_guarded("the check", work);
}

std::string quoted_kind(std::string_view kind) {
    std::string out = "\"";
    for (char c : kind) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

enum class ReportKind { report, certificate };

CommandResult save_check_report(CommandCall& call, kivora_platform::Keystore& keystore) {
    auto path = call.args.path("path");
    if (!path) return std::unexpected(path.error());
    auto kind_text = call.args.text("kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    if (auto allowed = check_read_allowed(call.app, *path); !allowed) return std::unexpected(allowed.error());
    // Written beside the user's file: only for a click or key press the window saw.
    if (!take_user_action(call.app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
    ReportKind kind;
    if (*kind_text == "report" || *kind_text == "sealed_report")
        kind = ReportKind::report;
    else if (*kind_text == "certificate")
        kind = ReportKind::certificate;
    else
        return std::unexpected("unknown report kind " + quoted_kind(*kind_text));
    auto session = check_session(call.app);
    if (!session) return std::unexpected(std::string("check-session state poisoned"));
    App& app = call.app;
    auto work = [&]() -> CommandResult {
        auto entry = session->find(*path);
        if (!entry) return std::unexpected(std::string("Check this file before saving a report about it."));
        auto bytes = read_file_to_check(*path);
        if (!bytes) return std::unexpected(bytes.error());
        if (saprel::sha256_hex(*bytes) != entry->sha256)
            return std::unexpected(
                std::string("The file changed after it was checked. Check it again before saving."));
        // The installation's seal key, or one-time keys when it cannot be had.
        bool one_time = false;
        auto keys = sv2::load_or_create_seal_key(
            keystore, kivora_platform::app_data_dir(app.context().product.identifier));
        std::optional<sv2::SealKeys> chosen;
        if (keys) {
            chosen = std::move(*keys);
        } else {
            auto fresh = sv2::one_time_seal_keys();
            if (!fresh) return std::unexpected(fresh.error());
            chosen = std::move(*fresh);
            one_time = true;
        }
        auto key = sc::new_check_signing_key();
        if (!key) return std::unexpected(key.error());
        const sv2::JsonSealer sealer(std::move(*chosen), one_time,
                                     [](std::span<const std::uint8_t> b, sv2::SealSubject s) {
                                         return kivora_verify::verify_json_seal(b, s);
                                     });
        const sc::CheckProvenance provenance = new_check_provenance(*key, *path, &sealer);
        auto rebuilt = sc::rebuild_check_report(*bytes, provenance, kivora_verify::check_report_verifier());
        if (!rebuilt) return std::unexpected(rebuilt.error());
        if (rebuilt->result.state != entry->state)
            return std::unexpected(
                std::string("The result for this file changed. Check it again before saving."));
        if (!rebuilt->sealed_report)
            return std::unexpected(std::string("Kivora could not verify its own result for this file, so "
                                               "there is no sealed report to save."));
        const std::vector<std::uint8_t>& sealed = *rebuilt->sealed_report;
        if (kind == ReportKind::report) {
            const std::string destination = *path + ".kivora-check.json";
            if (auto guarded = guard_not_original(approved_read_paths(app), destination); !guarded)
                return std::unexpected(guarded.error());
            if (auto published = kivora_publish::publish_check_report(destination, sealed, *bytes);
                !published)
                return std::unexpected(published.error());
            return JsonValue(destination);
        }
        const auto seal = kivora_verify::verify_json_seal(sealed, sv2::SealSubject::CheckReport);
        if (!seal || seal->state != sv2::SealV2State::Valid || !seal->fingerprint)
            return std::unexpected(std::string("the sealed report's seal did not verify"));
        const std::string name = last_component(*path).value_or("");
        auto certificate = sc::build_check_certificate(rebuilt->result, rebuilt->blocking, rebuilt->state,
                                                       name, saprel::sha256_hex(sealed), *seal->fingerprint);
        if (!certificate) return std::unexpected(certificate.error());
        const std::string destination = *path + ".kivora-check.pdf";
        if (auto guarded = guard_not_original(approved_read_paths(app), destination); !guarded)
            return std::unexpected(guarded.error());
        if (auto published = kivora_publish::publish_check_certificate(destination, *certificate); !published)
            return std::unexpected(published.error());
        return JsonValue(destination);
    };
    return kivora_base::run_guarded("saving", work);
}

} // namespace

void CheckSession::record(CheckSessionEntry entry) {
    std::lock_guard lock(mutex_);
    std::erase_if(results_, [&](const CheckSessionEntry& e) { return e.path == entry.path; });
    if (results_.size() >= kCheckSessionLimit) results_.pop_front();
    results_.push_back(std::move(entry));
}

std::optional<CheckSessionEntry> CheckSession::find(std::string_view path) const {
    std::lock_guard lock(mutex_);
    for (const CheckSessionEntry& e : results_)
        if (e.path == path) return e;
    return std::nullopt;
}

std::vector<CheckSessionEntry> CheckSession::entries() const {
    std::lock_guard lock(mutex_);
    return {results_.begin(), results_.end()};
}

std::shared_ptr<CheckSession> check_session(App& app) {
    auto state = app.states().get<CheckSessionState>();
    if (!state) return nullptr;
    return state->with([](CheckSessionState& s) { return s.session; });
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_to_check(const std::string& path) {
    auto file = kivora_platform::open_regular_file(path);
    if (!file) {
        if (file.error().kind == kivora_platform::OpenFailure::not_regular)
            return std::unexpected(std::string("refusing to check: not a regular file"));
        return std::unexpected("stat failed: " + file.error().reason);
    }
    const auto too_large = [] {
        return std::unexpected(std::string("refusing to check: the file is larger than 1 GiB (1073741824 "
                                           "bytes), the most Kivora can check"));
    };
    if (static_cast<std::uint64_t>(file->status.st_size) > kCheckFileLimit) return too_large();
    auto bytes = kivora_platform::read_whole_file(*file, kCheckFileLimit);
    if (!bytes) {
        // A file that grew past the limit while it was read.
        if (bytes.error().starts_with("the file is larger than")) return too_large();
        return std::unexpected("read failed: " + bytes.error());
    }
    return std::move(*bytes);
}

sc::CheckProvenance new_check_provenance(const sc::CheckKey& key, const std::string& path,
                                         const sv2::JsonSealer* sealer) {
    sc::CheckProvenance provenance;
    provenance.kivora_version = std::string(kKivoraVersion);
    provenance.platform = std::string(kReportPlatform);
    provenance.checked_at = kivora_base::now_rfc3339();
    provenance.file_name = last_component(path);
    provenance.check_key = &key;
    provenance.sealer = sealer;
    provenance.build_sha = std::string(production::engine_commit());
    return provenance;
}

JsonValue check_progress(std::uint64_t step) {
    const std::uint64_t done = std::min<std::uint64_t>(step, 5);
    JsonValue steps = JsonValue::array();
    for (std::size_t i = 0; i < kStepLabels.size(); ++i) {
        JsonValue entry = JsonValue::object();
        entry.add_member("label", JsonValue(std::string(kStepLabels[i])));
        entry.add_member("state", JsonValue(std::string(i < done    ? "done"
                                                        : i == done ? "running"
                                                                    : "pending")));
        steps.push_back(std::move(entry));
    }
    JsonValue payload = JsonValue::object();
    payload.add_member("done", JsonValue(done));
    payload.add_member("total", JsonValue(std::uint64_t{5}));
    payload.add_member("steps", std::move(steps));
    return payload;
}

std::expected<void, std::string> emit_check_progress(App& app, std::uint64_t step) {
    return app.events().emit("main", "check-progress", check_progress(step));
}

sc::CheckProgressSink check_step_callback(App& app, std::shared_ptr<CheckSession> session) {
    return [&app, session = std::move(session)](std::uint8_t step) {
        if (session->cancel_requested()) return false;
        if (auto sent = emit_check_progress(app, step); !sent) report_emit_failure(sent.error());
        return true;
    };
}

void register_check_commands(Dispatcher& commands, kivora_platform::Keystore& keystore) {
    commands.register_command("check_pdf", CommandRun::async, check_pdf);
    commands.register_command("cancel_check", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        if (auto session = check_session(call.app)) session->set_cancel();
        return JsonValue(nullptr);
    });
    commands.register_command(
        "save_check_report", CommandRun::async,
        [&keystore](CommandCall& call) -> CommandResult { return save_check_report(call, keystore); });
}

} // namespace kivora_lib::check
