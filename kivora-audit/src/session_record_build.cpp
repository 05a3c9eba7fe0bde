/*
 * Derives the session record of a release report from the report itself and three times handed in
 * by the caller. It refuses other modes first, then reads the two removal checks, folds them into
 * one removed-content outcome and reduces the entries to a single pass or fail. From these it
 * lists the operations in a fixed order and adds the finalisation. Any missing part it depends on
 * ends the build with a message and no partial record.
 */
#include "kivora_audit/session_record_build.hpp"

#include "kivora_audit/audit_v2/words.hpp"

#include <string_view>

namespace kivora_seal::session_record {
namespace {

using kivora_base::JsonObject;
using kivora_base::JsonValue;
namespace a2 = kivora_seal::audit_v2;

constexpr std::string_view region_emptiness_id = "kivora.check.region-emptiness";
constexpr std::string_view removed_byte_survivor_id = "kivora.check.removed-byte-survivor";

// The member's value as it stands, or null.
JsonValue copy_or_null(const JsonValue* object, std::string_view member) {
    const JsonValue* value = object ? object->find(member) : nullptr;
    return value ? *value : JsonValue();
}

// The `status` of the check with this id in the release check's `checks`, as found.
std::expected<const JsonValue*, std::string> check_status(const JsonValue* release_check,
                                                          std::string_view id) {
    // The pointer handed back leads into the report's own tree, so it is valid only while the
    // report lives and stays unchanged.
    const JsonValue* checks = release_check ? release_check->find("checks") : nullptr;
    if (checks && checks->is_array())
        for (const JsonValue& check : checks->as_array()) {
            const JsonValue* check_id = check.find("id");
            if (check_id && check_id->is_string() && check_id->as_string() == id) {
                if (const JsonValue* status = check.find("status")) return status;
                // The first check with the id decides. If it has no status the search stops, and
                // the caller gets the same error as for a missing check.
                break;
            }
        }
    return std::unexpected("built report has no " + std::string(id));
}

// Members are added in ascending byte order of their names, as the report is written.
JsonValue object(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue out = JsonValue::object();
    // Nothing is sorted here: the caller has to list the members in the right order.
    for (const auto& [name, value] : members)
        out.add_member(name, value);
    return out;
}

} // namespace

std::expected<JsonValue, std::string> build_session_record(const JsonValue& report, const std::string& t1,
                                                           const std::string& t2, const std::string& t3) {
    const JsonValue* release_check = report.find("release_check");
    const JsonValue* mode = release_check ? release_check->find("mode") : nullptr;
    // A report without a mode, or with one that is not text, is refused just like one of another
    // mode.
    if (!mode || !mode->is_string() || mode->as_string() != "release")
        return std::unexpected(std::string("only a release report records a session"));

    auto region_emptiness = check_status(release_check, region_emptiness_id);
    if (!region_emptiness) return std::unexpected(region_emptiness.error());
    auto removed_byte_survivor = check_status(release_check, removed_byte_survivor_id);
    if (!removed_byte_survivor) return std::unexpected(removed_byte_survivor.error());
    // The first star opens the expected and the second follows the pointer. Decoding also proves
    // the word is a known status before the raw value is copied into the record.
    auto first = a2::decode_word<a2::CheckStatus>(**region_emptiness);
    if (!first) return std::unexpected("built status: " + first.error().text);
    auto second = a2::decode_word<a2::CheckStatus>(**removed_byte_survivor);
    if (!second) return std::unexpected("built status: " + second.error().text);
    // True when at least one of the two checks has any of the listed statuses.
    auto either = [&](auto... statuses) { return ((*first == statuses || *second == statuses) || ...); };
    // The worst case is tested first: unsafe together with technical_fail gives found, not
    // not_established. not_found remains only when neither check has a status named here.
    const a2::FinalisationOutcome removed_content =
        either(a2::CheckStatus::unsafe) ? a2::FinalisationOutcome::found
        : either(a2::CheckStatus::acknowledged, a2::CheckStatus::review_required,
                 a2::CheckStatus::technical_fail)
            ? a2::FinalisationOutcome::not_established
            : a2::FinalisationOutcome::not_found;

    const JsonValue* entries = report.find("entries");
    if (!entries || !entries->is_array()) return std::unexpected(std::string("built report has no entries"));
    // Starts as pass, so an empty entries array counts as pass; a missing array was already
    // refused above.
    a2::VerificationResult regions = a2::VerificationResult::pass;
    for (const JsonValue& entry : entries->as_array()) {
        const JsonValue* verification = entry.find("verification");
        const JsonValue* result = verification ? verification->find("result") : nullptr;
        // A missing or non-text result counts as a failure, and one such entry settles the outcome
        // for all.
        if (!result || !result->is_string() || result->as_string() != "pass") {
            regions = a2::VerificationResult::fail;
            break;
        }
    }
    const JsonValue* labels = report.find("declared_labels");
    // Missing labels count as 0, whereas region_count below is copied from the report and becomes
    // null when absent.
    const std::uint64_t label_count = labels && labels->is_array() ? labels->as_array().size() : 0;

    JsonValue operations = JsonValue::array();
    operations.push_back(object({{"at", JsonValue(t1)},
                                 {"label_count", JsonValue(label_count)},
                                 {"op", JsonValue("redact")},
                                 {"region_count", copy_or_null(&report, "region_count")}}));
    operations.push_back(object(
        {{"at", JsonValue(t1)}, {"op", JsonValue("verify_regions")}, {"result", a2::serialize(regions)}}));
    operations.push_back(
        object({{"at", JsonValue(t2)},
                {"content_sha256", copy_or_null(report.find("document"), "inspected_content_sha256")},
                {"op", JsonValue("inspect")}}));
    // Only the presence of the profile id matters; its value is not looked at.
    if (release_check->find("entity_profile_id"))
        operations.push_back(object({{"at", JsonValue(t2)}, {"op", JsonValue("detector_rescan")}}));
    operations.push_back(object({{"at", JsonValue(t3)}, {"op", JsonValue("build_report")}}));
    // The seal step carries no time, and its algorithm is null if the report has no signature.
    operations.push_back(object(
        {{"algorithm", copy_or_null(report.find("signature"), "algorithm")}, {"op", JsonValue("seal")}}));

    JsonValue finalisation = JsonValue::object();
    // Added ahead of the others to keep the names in ascending order, and left out when no profile
    // digest was recorded.
    if (const JsonValue* profile = release_check->find("entity_profile_sha256"))
        finalisation.add_member("detection_profile_sha256", *profile);
    // Both statuses go in exactly as the report holds them; only removed_content is worked out
    // here.
    finalisation.add_member("region_emptiness", **region_emptiness);
    finalisation.add_member("removed_byte_survivor", **removed_byte_survivor);
    finalisation.add_member("removed_content", a2::serialize(removed_content));

    JsonValue record = JsonValue::object();
    record.add_member("finalisation", std::move(finalisation));
    record.add_member("operations", std::move(operations));
    return record;
}

} // namespace kivora_seal::session_record
