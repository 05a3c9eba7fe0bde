/*
 * Writes the extra lines of a report view: detection profile, matter profile, OCR layer, who
 * decided and the one-time key. The *_lines functions return a list, empty when there is nothing
 * to say, while the note_* functions write into a CheckResult. The OCR part is the longest path:
 * it reads the assertion leniently, lets validate_ocr_assertion accept or refuse it, takes the
 * outcome from the release checks, groups the pages and then words each line to fit that outcome.
 */
#include "kivora_audit/report_view/detail_lines.hpp"

#include "json_lookup.hpp"
#include "kivora_audit/ocr_assertion.hpp"
#include "kivora_audit/report_view/page_phrases.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kivora_seal::report_view {
namespace {

using kivora_base::JsonValue;

constexpr std::string_view hash_line = "Profile content SHA-256: ";

// `confirmed` needs a recorded "pass". `unchecked` covers a missing check, a missing status and
// "technical_fail"; any other status is `failed`.
enum class LayerOutcome : std::uint8_t { confirmed, unchecked, failed };

audit_v2::OcrAssertionV2 read_assertion(const JsonValue* asserted) {
    audit_v2::OcrAssertionV2 assertion;
    assertion.engine = text_or_empty(asserted, "engine");
    assertion.version = text_or_empty(asserted, "version");
    assertion.lang = text_or_empty(asserted, "lang");
    assertion.candidate_sha256 = text_or_empty(asserted, "candidate_sha256");
    const auto confidence = index_member(asserted, "min_confidence");
    // A missing value or one of 256 and more becomes 255, which is above the limit of 100 in
    // validate_ocr_assertion, so the whole layer section is then left out.
    assertion.min_confidence = confidence && *confidence < 256 ? *confidence : 255;
    const auto* scale = member(asserted, "render_scale");
    assertion.render_scale = scale != nullptr && scale->is_number() ? scale->as_number().as_double() : 0.0;
    if (const auto* files = array_member(asserted, "lang_files")) {
        for (const auto& file : *files) {
            assertion.lang_files.push_back({text_or_empty(&file, "code"), text_or_empty(&file, "sha256")});
        }
    }
    return assertion;
}

// The first check with the layer's id decides; a later one with the same id is not looked at.
LayerOutcome layer_outcome(const JsonValue& report) {
    if (const auto* checks = array_member(member(&report, "release_check"), "checks")) {
        for (const auto& check : *checks) {
            const auto* id = string_member(&check, "id");
            if (id == nullptr || *id != "kivora.check.ocr-layer") {
                continue;
            }
            const auto* status = string_member(&check, "status");
            if (status == nullptr || *status == "technical_fail") {
                return LayerOutcome::unchecked;
            }
            return *status == "pass" ? LayerOutcome::confirmed : LayerOutcome::failed;
        }
    }
    return LayerOutcome::unchecked;
}

// The word "unknown" and any word not listed here both end as "no reason was recorded", so text
// from the report is not echoed.
std::string_view reason_wording(std::string_view reason) {
    if (reason == "timeout") {
        return "recognition took too long";
    }
    if (reason == "cancelled") {
        return "recognition was cancelled";
    }
    if (reason == "render_failed") {
        return "the page could not be rendered";
    }
    if (reason == "malformed_rotate") {
        return "the page's rotation is not valid";
    }
    return "no reason was recorded";
}

// "Pages 1–3 carry" when confirmed, "The report says pages 1–3 carry" otherwise.
std::string layer_subject(const std::vector<std::uint64_t>& pages, LayerOutcome outcome) {
    return outcome == LayerOutcome::confirmed ? page_range_phrase(pages, true)
                                              : "The report says " + page_range_phrase(pages, false);
}

} // namespace

ResultLines detection_profile_lines(const DetectionProfileFact& profile) {
    if (std::holds_alternative<DetectionProfileNotRequested>(profile)) {
        return {};
    }
    if (std::holds_alternative<DetectionProfileWithoutHash>(profile)) {
        return {new_result_line("Detection profile: its content hash was not recorded. This report was made "
                                "before Kivora recorded it.")};
    }
    // The other two alternatives have returned above; std::get would throw if the variant held
    // anything but the hash.
    const auto& hash = std::get<DetectionProfileHash>(profile);
    // `released` is set only for a known revision. Without it the line says so, and in both cases
    // the content hash follows as the second line.
    const auto first =
        hash.released
            ? fmt::format("Detection profile: {}, revision {}.", hash.released->label,
                          hash.released->revision)
            : std::string("Detection profile: not a revision this version of Kivora released. Its content "
                          "hash is below.");
    return {new_result_line(first), new_result_line(std::string(hash_line) + hash.sha256)};
}

ResultLines matter_profile_lines(const std::optional<audit_v2::MatterProfileV2>& profile) {
    if (!profile) {
        return {};
    }
    ResultLines lines{
        new_result_line(
            "Terms came from a matter profile. Its fingerprint is keyed, so it confirms which profile "
            "was used to whoever holds the profile file, and reveals none of its terms to anyone else."),
        new_result_line("Matter profile fingerprint (HMAC-SHA-256): " + profile->fingerprint)};
    // An edited profile gets a second fingerprint next to the original one, since the two describe
    // different contents.
    if (profile->edited) {
        lines.push_back(
            new_result_line("The profile was changed for this document. Fingerprint of what this run used: " +
                            profile->effective_fingerprint));
    }
    if (profile->exclusions_applied != 0) {
        lines.push_back(new_result_line(fmt::format(
            "{} occurrence(s) were left visible because they fall inside one of the profile's exclusions.",
            profile->exclusions_applied)));
    }
    return lines;
}

ResultLines ocr_layer_lines(const JsonValue& report) {
    const auto* layer = member(&report, "declared_ocr_layer");
    const auto* pages = array_member(layer, "pages");
    // No lines at all are given unless the layer is an object, its pages are an array and the
    // assertion validates.
    if (layer == nullptr || !layer->is_object() || pages == nullptr) {
        return {};
    }
    const auto assertion = read_assertion(member(layer, "asserted"));
    if (!validate_ocr_assertion(assertion)) {
        return {};
    }
    const auto outcome = layer_outcome(report);

    std::vector<std::uint64_t> examined;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> not_examined; // by reason, first seen
    for (const auto& page : *pages) {
        const auto* flag = member(&page, "examined");
        const auto index = index_member(&page, "page");
        // An entry without a boolean flag or a usable page number is skipped, and the remaining
        // pages are still reported.
        if (flag == nullptr || !flag->is_bool() || !index) {
            continue;
        }
        if (flag->as_bool()) {
            examined.push_back(*index);
            continue;
        }
        const auto* reason = string_member(&page, "reason");
        if (reason == nullptr) {
            continue;
        }
        auto group = std::ranges::find(not_examined, *reason,
                                       &std::pair<std::string, std::vector<std::uint64_t>>::first);
        if (group == not_examined.end()) {
            not_examined.emplace_back(*reason, std::vector<std::uint64_t>{});
            // emplace_back may move the vector's storage, which would leave the old iterator
            // dangling, so it is taken again from the new end.
            group = std::prev(not_examined.end());
        }
        group->second.push_back(*index);
    }
    // Duplicates have to go before the size is used: a page listed twice counts once and gets
    // "carries", not "carry".
    examined = sorted_distinct(std::move(examined));

    ResultLines lines;
    if (!examined.empty()) {
        const auto* verb = examined.size() == 1 ? "carries" : "carry";
        constexpr std::string_view written =
            " a text layer that Kivora wrote from the page images after redaction.";
        std::string layer_line = layer_subject(examined, outcome) + " " + verb + std::string(written);
        // `confirmed` adds no sentence here; the other two outcomes each say why the claim above
        // is not confirmed.
        if (outcome == LayerOutcome::unchecked) {
            layer_line += " It could not be checked against the delivered file, so that is not confirmed.";
        } else if (outcome == LayerOutcome::failed) {
            layer_line +=
                " Checked against the delivered file, the layer did not pass, so that is not confirmed.";
        }
        lines.push_back(new_result_line(std::move(layer_line)));
        lines.push_back(new_result_line(
            fmt::format("The producer reports the text was recognised by {} {} (language {}, confidence at "
                        "least {}). That is "
                        "the producer's testimony, not something Kivora verified.",
                        assertion.engine, assertion.version, assertion.lang, assertion.min_confidence)));
        if (!assertion.lang_files.empty()) {
            std::string languages;
            std::string_view lang = assertion.lang;
            // Splits the language string at each '+'. For "deu+fra" the first pass finds the '+'
            // at 3 and adds "German (deu)", the second finds none and adds "; French (fra)", then
            // stops; a hash follows each name when lang_files has one. The test sits after the
            // append so that the last or only code is included.
            for (bool first = true;; first = false) {
                const auto at = lang.find('+');
                languages +=
                    (first ? "" : "; ") + ocr_language_display_name(lang.substr(0, at), assertion.lang_files);
                if (at == std::string_view::npos) {
                    break;
                }
                lang.remove_prefix(at + 1);
            }
            lines.push_back(new_result_line("The searchable text layer on " +
                                            page_range_phrase(examined, false) +
                                            " was read with: " + languages + "."));
        }
        lines.push_back(new_result_line(
            "Recognised text is not the original text of the document and may be incomplete or wrong."));
        // Said only when the layer check passed, because the sentence claims a check against the
        // delivered file.
        if (outcome == LayerOutcome::confirmed) {
            lines.push_back(new_result_line("No recognised word lies inside a redaction. This was checked by "
                                            "recomputing word positions from the delivered file."));
        }
    }
    // Runs even when no page was examined. The page lists are moved out, so not_examined must not
    // be read after this loop.
    for (auto& [reason, group_pages] : not_examined) {
        const auto shown = sorted_distinct(std::move(group_pages));
        const bool one = shown.size() == 1;
        lines.push_back(new_result_line(fmt::format("{} {} not examined ({}) and {} no layer.",
                                                    layer_subject(shown, outcome), one ? "was" : "were",
                                                    reason_wording(reason), one ? "carries" : "carry")));
    }
    return lines;
}

void note_operator_decisions(CheckResult& result, std::optional<audit_v2::DecisionChannel> channel) {
    using audit_v2::DecisionChannel;
    result.decisionChannel = channel;
    // Cleared first, so `none` leaves no lines behind from an earlier call.
    result.decidedBy.clear();
    // An empty optional is not equal to `none`: it goes on and gets the "before Kivora recorded
    // it" wording.
    if (channel == DecisionChannel::none) {
        return;
    }
    std::string_view line = "Decided by: not recorded. This report was made before Kivora recorded it.";
    if (channel == DecisionChannel::human_desktop) {
        line = "Decided by: a person, in the Kivora app.";
    } else if (channel == DecisionChannel::mcp_agent) {
        line = "Decided by: an AI agent, through Kivora's MCP tools, not in the Kivora app.";
    } else if (channel == DecisionChannel::cli) {
        line = "Decided by: not recorded. The Kivora engine was run directly from the command line.";
    }
    result.decidedBy = {
        new_result_line(std::string(line)),
        new_result_line("This is what the sealed report records. It does not prove who made the decision.")};
}

void note_one_time_key(CheckResult& result, bool one_time_key) {
    // Clearing first means that repeated calls leave at most one line, and that false removes an
    // earlier one.
    result.sealKey.clear();
    if (one_time_key) {
        result.sealKey.push_back(
            new_result_line("Sealed with a one-time key: there is no known fingerprint to compare it with."));
    }
}

} // namespace kivora_seal::report_view
