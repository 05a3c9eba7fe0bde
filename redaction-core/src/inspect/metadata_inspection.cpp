/*
 * Looks for metadata still present in a PDF document: /Metadata keys and streams, the trailer's
 * /Info, identity entries of signature dictionaries, and page thumbnails. The yes-or-no checks
 * build on one another up to metadata_absent_check, while the inspect functions return a sentence
 * about the first finding, or nullopt when there is none. Searches over doc.objects look at the
 * trailer in a separate step, because it is not one of the numbered objects.
 */
#include "redaction_core/inspect/metadata_inspection.hpp"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "redaction_core/analysis/signature_dictionaries.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

constexpr std::array<std::string_view, 5> kSignatureIdentityKeys = {"Name", "ContactInfo", "Reason",
                                                                    "Location", "M"};

// The keys are views of the string literals in kSignatureIdentityKeys, so they stay valid after
// the search. confirmed tells a certain signature dictionary from a possible one and picks the
// wording in identity_text.
struct IdentityFinding {
    std::vector<std::string_view> keys;
    bool confirmed = false;
};

// The first dictionary of the value tree that may be a signature dictionary and holds identity keys.
DictPredicate identity_search(IdentityFinding& finding) {
    // The predicate writes into the caller's finding, which must outlive it. Keys are only
    // appended, so a finding serves one search; a dictionary without identity keys adds nothing
    // and lets the walk go on.
    return [&finding](const PdfDocument& doc, const Dictionary& dict) {
        if (!engine::may_be_signature_dictionary(doc, dict)) return false;
        for (std::string_view key : kSignatureIdentityKeys)
            if (dict.contains(key)) finding.keys.push_back(key);
        if (finding.keys.empty()) return false;
        finding.confirmed = engine::is_signature_dictionary(doc, dict);
        return true;
    };
}

std::string identity_text(const IdentityFinding& finding, const std::string& location) {
    std::vector<std::string> keys;
    for (std::string_view key : finding.keys)
        keys.push_back(fmt::format("/{}", key));
    const std::string listed = fmt::format("{}", fmt::join(keys, ", "));
    if (finding.confirmed) return fmt::format("signature {} still carries {}", location, listed);
    return fmt::format(
        "{} may be a signature dictionary (its /Type does not resolve, so it could not be classified) "
        "and carries {}; it was left intact rather than stripped",
        location, listed);
}

} // namespace

bool has_metadata_key(const PdfObject& value) {
    return saprel::any_value_in(value, [](const PdfObject& o) {
        const Dictionary* dict = o.as_dictionary();
        // A stream keeps its keys in its own dictionary, so that one is tested in its place.
        if (const saprel::Stream* stream = o.as_stream()) dict = &stream->dict;
        return dict != nullptr && dict->contains("Metadata");
    });
}

// A bare dictionary, such as the trailer, is no PdfObject, so its own keys are tested here before
// the tree of each value.
bool dict_has_metadata_key(const Dictionary& dict) {
    if (dict.contains("Metadata")) return true;
    for (const auto& [key, value] : dict)
        if (has_metadata_key(value)) return true;
    return false;
}

// Works without a document, so a /Type stored as a reference cannot be followed; the overload
// below takes the document for that.
bool is_metadata_stream(const PdfObject& object) {
    const saprel::Stream* stream = object.as_stream();
    return stream != nullptr && saprel::dict_has_type(stream->dict, "Metadata");
}

bool is_metadata_stream(const PdfDocument& doc, const PdfObject& object) {
    const saprel::Stream* stream = object.as_stream();
    if (stream == nullptr) return false;
    const std::optional<std::string_view> type = saprel::dict_get_name(doc, stream->dict.find("Type"));
    return type && *type == "Metadata";
}

bool metadata_absent_check(const PdfDocument& doc) {
    if (doc.trailer.contains("Info")) return false;
    for (const auto& [id, object] : doc.objects)
        if (has_metadata_key(object)) return false;
    if (dict_has_metadata_key(doc.trailer)) return false;
    // The key searches miss a metadata stream that no /Metadata key points to any more, yet it
    // would still be in the document, so streams are also tested by type.
    for (const auto& [id, object] : doc.objects)
        if (is_metadata_stream(doc, object)) return false;
    return true;
}

std::optional<std::string> inspect_signature_identity(const PdfDocument& doc) {
    IdentityFinding finding;
    const DictPredicate search = identity_search(finding);
    // The first match ends the search, so later signature dictionaries are not named in the text.
    for (const auto& [id, object] : doc.objects)
        if (object_contains_matching_dict(doc, object, search))
            return identity_text(finding, fmt::format("object {}", id.number));
    if (dict_contains_matching_dict(doc, doc.trailer, search))
        return identity_text(finding, "dictionary in the document trailer (no object id)");
    return std::nullopt;
}

std::optional<std::string> inspect_thumbnails(const PdfDocument& doc) {
    // An incomplete page walk counts as a finding, as a page that was not reached could still hold
    // a thumbnail. A page that cannot be looked up is reported below for the same reason.
    if (saprel::page_walk_incomplete(doc))
        return std::string("the page tree could not be fully read, so thumbnails cannot be ruled out");
    for (const auto& [number, page_id] : saprel::numbered_page_ids(doc)) {
        auto page = saprel::lookup_dictionary(doc, page_id);
        if (!page) return fmt::format("page {} could not be re-read ({})", number, page.error().message());
        if ((*page)->contains("Thumb"))
            return fmt::format("page {} still carries a /Thumb thumbnail image", number);
    }
    return std::nullopt;
}

} // namespace redaction_core::inspect
