/*
 * Splits a redaction into two steps and holds the result between them. prepare_candidate runs the
 * engine and stores the redacted bytes under a random id; candidate_bytes hands out a copy;
 * finalize_candidate takes the entry out, adds the recognised-text layer and passes the request to
 * prepare_and_hold. The layer must name the SHA-256 of the stored bytes, which ties the second
 * step to the first. All commands reach the one guarded store in the app's states through
 * store_of.
 */
#include "kivora_lib/candidate.hpp"

#include "base/random.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/ocr_layer_input.hpp"
#include "kivora_lib/qpdf_location.hpp"
#include "kivora_lib/redaction_arguments.hpp"
#include "kivora_lib/timestamp_commands.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <span>

namespace kivora_lib::candidate {

namespace engine = redaction_core::engine;
using kivora_base::JsonValue;

namespace {

std::shared_ptr<Guarded<Candidates>> store_of(App& app) {
    // Runs on every call, so the code relies on manage keeping a store that is already there; a
    // fresh one each time would lose the candidates.
    app.states().manage<Candidates>();
    return app.states().get<Candidates>();
}

// Answers with the id and the hash only; the bytes are fetched separately through candidate_bytes.
CommandResult prepare_candidate(CommandCall& call) {
    auto arguments = read_redaction_arguments(call.args);
    if (!arguments) return std::unexpected(arguments.error());

    // In this order: matter profile, qpdf, regions, labels, the engine. Nothing is stored on a refusal.
    Candidate candidate;
    if (arguments->matter_profile) {
        auto facts =
            matter_profiles::verify_matter_profile_run(call.app.context(), *arguments->matter_profile);
        if (!facts) return std::unexpected("the matter profile could not be recorded: " + facts.error());
        candidate.request.matter_profile = std::move(*facts);
    }
    // Nothing is refused at this point; the result goes to run_request_engine as it is.
    const auto qpdf = locate_qpdf();
    if (arguments->regions.empty()) return std::unexpected(std::string("no redaction regions supplied"));
    // Substitution regions without labels are refused only when the candidate is finalised.
    auto labels = build_replacement_labels(arguments->regions, arguments->labels);
    if (!labels) return std::unexpected(labels.error());
    // Has to follow the region check and the label building, because both read the arguments that
    // are moved into the request here.
    move_request_arguments(*arguments, candidate.request);
    const DeliveryRequest& request = candidate.request;
    {
        // A candidate carries no recognised-text layer: the request's is always null here.
        auto output = run_request_engine(request, qpdf, redaction_timestamp(), *labels);
        if (!output) return std::unexpected(redaction_core::engine_error_display(output.error()));
        // Only the bytes are kept; the rest of the run goes now, its removed text first wiped.
        engine::wipe_removed_text(std::span(output->removed_glyphs.data(), output->removed_glyphs.size()));
        // The hash must be taken before the next line moves the bytes out of the output.
        candidate.sha256_hex = saprel::sha256_hex(output->output);
        candidate.redacted = std::move(output->output);
    }

    auto id = kivora_base::random_id_hex32();
    if (!id) return std::unexpected("candidate id: " + id.error());
    JsonValue answer = JsonValue::object();
    answer.add_member("candidate_id", JsonValue(*id));
    answer.add_member("sha256", JsonValue(candidate.sha256_hex));
    // Comes last because it moves the id and the candidate away, and the answer above still reads
    // both.
    store_of(call.app)->with([&](Candidates& store) { store.insert(std::move(*id), std::move(candidate)); });
    return answer;
}

// Every added language file the layer was read with is still the one the store holds.
std::expected<void, std::string>
recheck_language_files(const AppContext& context, std::span<const redaction_core::OcrLangFileInput> files) {
    // A layer read without added files needs no recheck, so the language directory and its
    // manifest are not touched.
    if (files.empty()) return {};
    auto dir = ocr_languages::ocr_languages_dir(context);
    if (!dir) return std::unexpected(dir.error());
    auto entries = ocr_languages::read_ocr_manifest(*dir);
    if (!entries) return std::unexpected(entries.error());
    for (const redaction_core::OcrLangFileInput& file : files) {
        const ocr_languages::Entry* entry = ocr_languages::find_language_entry(*entries, file.code);
        if (entry == nullptr)
            return std::unexpected("the " + file.code +
                                   " language file is no longer added; scan the pages again");
        // The hash recorded with the layer is compared with the manifest first; the file itself is
        // then verified against that same entry. Together they link the scan to the file present
        // now.
        if (entry->sha256 != file.sha256)
            return std::unexpected("the " + file.code +
                                   " language file was replaced since the scan; scan the pages again");
        if (auto verified = ocr_languages::verify_added_language_file(*dir, *entry); !verified)
            return std::unexpected(verified.error() + "; scan the pages again");
    }
    return {};
}

// Works in two phases around take_candidate. Whatever can be checked without the candidate comes
// first, so that a bad path, an unconfirmed server or a changed language file does not cost the
// user the prepared redaction.
CommandResult finalize_candidate(CommandCall& call, kivora_platform::Keystore& keystore) {
    const ArgReader& args = call.args;
    auto id = args.text("candidateId");
    if (!id) return std::unexpected(id.error());
    auto output_path = args.path("outputPath");
    if (!output_path) return std::unexpected(output_path.error());
    auto anchor = args.optional_text("anchorTsaUrl");
    if (!anchor) return std::unexpected(anchor.error());
    auto layer_value = args.record("ocrLayer");
    if (!layer_value) return std::unexpected(layer_value.error());
    auto layer = read_ocr_layer(*layer_value);
    if (!layer) return std::unexpected(args.refusal("ocrLayer", layer.error().text));

    // Before the take, a refusal leaves the candidate for a retry.
    if (auto writable = check_output_path(call.app, *output_path); !writable)
        return std::unexpected(writable.error());
    // The value is an optional inside an expected: *anchor asks whether a URL was given, and
    // **anchor is the URL. Without one, no server is checked.
    if (*anchor)
        if (auto server = timestamp_server_confirmed(call.app, **anchor); !server)
            return std::unexpected(server.error());
    if (auto languages = recheck_language_files(call.app.context(), layer->asserted.lang_files); !languages)
        return std::unexpected(languages.error());
    const auto qpdf = locate_qpdf();

    // From the take on, every refusal consumes the candidate.
    auto candidate = take_candidate(call.app, *id);
    if (!candidate) return std::unexpected(candidate.error());
    // A layer read from other bytes would not describe these pages. The test must come before
    // asserted is moved into engine_layer below.
    if (!layer_names_candidate(layer->asserted.candidate_sha256, candidate->sha256_hex))
        return std::unexpected(std::string(layer_for_other_bytes));
    auto pages = convert_layer_pages(layer->pages);
    if (!pages) return std::unexpected(pages.error());
    const engine::OcrLayerInput engine_layer{std::move(layer->asserted), std::move(*pages)};

    // Regions and the other arguments stay as they were when the candidate was prepared; only the
    // output path, the anchor URL and the layer are added now.
    DeliveryRequest& request = candidate->request;
    request.output_path = *output_path;
    request.anchor_tsa_url = std::move(*anchor);
    // This points at a local variable, so the pointer is good only until this function returns.
    request.ocr_layer = &engine_layer;
    return prepare_and_hold(call.app, keystore, request, qpdf);
}

} // namespace

// Moves the candidate out of the store, so a second call with the same id fails with the same
// message as an id that was never given out.
std::expected<Candidate, std::string> take_candidate(App& app, std::string_view id) {
    auto taken = store_of(app)->with([&](Candidates& store) { return store.take(id); });
    if (!taken) return std::unexpected(std::string(unknown_candidate));
    return std::move(*taken);
}

// Ignores ASCII case, so "AB12" matches "ab12". The sizes are compared first because std::equal,
// given only the start of the second range, would read past its end if it were shorter.
bool layer_names_candidate(std::string_view layer_sha256, std::string_view candidate_sha256) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return layer_sha256.size() == candidate_sha256.size() &&
           std::equal(layer_sha256.begin(), layer_sha256.end(), candidate_sha256.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

void register_candidate_commands(Dispatcher& commands, kivora_platform::Keystore& keystore) {
    commands.register_command("prepare_candidate", CommandRun::async, prepare_candidate);
    commands.register_command("candidate_bytes", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto id = call.args.text("candidateId");
        if (!id) return std::unexpected(id.error());
        // The bytes are copied inside the callback, so no pointer into the store gets out of it.
        // The candidate stays stored for finalize_candidate.
        auto copy = store_of(call.app)->with([&](Candidates& store) -> std::optional<Bytes> {
            const Candidate* found = store.find(*id);
            if (found == nullptr) return std::nullopt;
            return found->redacted;
        });
        if (!copy) return std::unexpected(std::string(unknown_candidate));
        return CommandAnswer(std::move(*copy));
    });
    commands.register_command(
        "finalize_candidate", CommandRun::async,
        [&keystore](CommandCall& call) -> CommandResult { return finalize_candidate(call, keystore); });
    commands.register_command("abort_candidate", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto id = call.args.text("candidateId");
        if (!id) return std::unexpected(id.error());
        // The outcome is not looked at, so aborting an unknown or already taken id also answers
        // null.
        store_of(call.app)->with([&](Candidates& store) { store.remove(*id); });
        return JsonValue(nullptr);
    });
}

} // namespace kivora_lib::candidate
