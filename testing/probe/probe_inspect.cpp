/*
 * Loads one PDF, runs the inspection battery over it and prints the outcome to standard output as
 * a single line of JSON. Control goes from probe_inspect through the bounded loader to
 * inspect_residual_content, and the report then goes to report_json, which nests the strings made
 * by the small helpers. Those helpers return finished JSON text, so their results are spliced in
 * without further escaping. Failures leave through refuse with the same exit status as a report,
 * so a caller has to look for the "error" member to tell the two apart.
 */
#include "probe_inspect.hpp"

#include "probe_io.hpp"

#include "base/json_writer.hpp"
#include "redaction_core/inspect/battery.hpp"
#include "saprel/bounded_load.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using kivora_base::json_quote;
using namespace redaction_core::inspect;

// The text is quoted because it can hold a path or a library message with characters JSON must
// escape. Returning 0 lets a caller end with "return refuse(...)".
int refuse(const std::string& text) {
    std::cout << "{\"error\":" << json_quote(text) << "}\n";
    return 0;
}

// Members of one JSON object, written in the order they are added.
class JsonObject {
public:
    // The name is quoted here but the value is appended as it stands, so it must already be valid
    // JSON. A plain string has to go through json_quote first, or through text().
    JsonObject& raw(std::string_view name, const std::string& value) {
        // out_ starts as the opening brace alone, so a length of 1 means that no member has been
        // added yet. Adding a=1 and then b=2 gives {"a":1 and then {"a":1,"b":2.
        out_ += out_.size() == 1 ? "" : ",";
        out_ += json_quote(name) + ":" + value;
        return *this;
    }
    // An absent value becomes null, which stays distinct from a present but empty string, written
    // as "".
    JsonObject& text(std::string_view name, const std::optional<std::string>& value) {
        return raw(name, value ? json_quote(*value) : "null");
    }
    JsonObject& flag(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
    // Written with all its decimal digits. A reader that stores JSON numbers as doubles loses
    // exactness above 2^53.
    JsonObject& number(std::string_view name, std::uint64_t value) {
        return raw(name, std::to_string(value));
    }
    // The closing brace goes on a copy, so out_ stays open and the object can still take members
    // afterwards.
    std::string str() const { return out_ + "}"; }

private:
    std::string out_ = "{";
};

// The element function must return finished JSON for one value. An empty vector gives [], and the
// order of the values is kept.
template <class T, class F> std::string array(const std::vector<T>& values, F element) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ",";
        out += element(values[i]);
    }
    return out + "]";
}

std::string numbers(const std::vector<std::uint64_t>& values) {
    return array(values, [](std::uint64_t v) { return std::to_string(v); });
}

// Also serves as an element function for array(), where an absent entry keeps its place in the
// list as null.
std::string optional_number(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

// Each id becomes a pair, so object 12 of generation 0 prints as [12,0].
std::string object_ids(const std::vector<saprel::ObjectId>& ids) {
    return array(ids, [](const saprel::ObjectId& id) {
        return "[" + std::to_string(id.number) + "," + std::to_string(id.generation) + "]";
    });
}

// A null text pointer leaves the "text" member out altogether, while an empty string still prints
// it. The pointer is read only during the call, so callers can point into the variant they are
// examining.
std::string kind_and_text(const char* kind, const std::string* text) {
    JsonObject o;
    o.raw("kind", json_quote(kind));
    if (text != nullptr) o.raw("text", json_quote(*text));
    return o.str();
}

// The last return takes whatever alternative the two tests above did not match. A new alternative
// in the variant would print as "none" until it gets a branch here.
std::string optional_content_json(const OptionalContentResult& value) {
    if (const auto* hidden = std::get_if<OptionalContentHidden>(&value))
        return kind_and_text("hidden", &hidden->text);
    if (const auto* unparsed = std::get_if<OptionalContentUnparsed>(&value))
        return kind_and_text("unparsed", &unparsed->text);
    return kind_and_text("none", nullptr);
}

std::string semantic_json(const InlineSemanticText& value) {
    if (const auto* in_object = std::get_if<SemanticTextInObject>(&value))
        return kind_and_text("in_object", &in_object->text);
    // Built by hand because kind_and_text has no place for the page number.
    if (const auto* on_page = std::get_if<SemanticTextOnPage>(&value)) {
        return JsonObject{}
            .raw("kind", json_quote("on_page"))
            .number("page", on_page->page)
            .raw("text", json_quote(on_page->text))
            .str();
    }
    if (const auto* not_proven = std::get_if<SemanticTextNotProven>(&value))
        return kind_and_text("not_proven", &not_proven->text);
    return kind_and_text("none", nullptr);
}

// Only the "found" case carries pages. The final return covers the remaining alternative, so
// "not_run" is also what an alternative added later would print.
std::string metadata_json(const MetadataLabelMatches& value) {
    if (const auto* found = std::get_if<StringSweepFound>(&value)) {
        return JsonObject{}
            .raw("kind", json_quote("found"))
            .raw("pages", array(found->pages, optional_number))
            .str();
    }
    if (std::holds_alternative<StringSweepClean>(value)) return kind_and_text("clean", nullptr);
    if (std::holds_alternative<StringSweepNotProven>(value)) return kind_and_text("not_proven", nullptr);
    return kind_and_text("not_run", nullptr);
}

std::string ocr_json(const OcrLayerCheck& check) {
    return JsonObject{}
        .raw("issues",
             array(check.issues,
                   [](const OcrLayerIssue& issue) {
                       // The page is printed for both scopes, so a reader should look at "scope"
                       // before using it. A scope other than Document prints as "page".
                       return JsonObject{}
                           .raw("scope",
                                json_quote(issue.scope == OcrIssueScope::Document ? "document" : "page"))
                           .number("page", issue.page)
                           .number("code", issue.code)
                           .str();
                   }))
        .raw("marker_pages", numbers(check.marker_pages))
        .raw("unreadable_pages", numbers(check.unreadable_pages))
        .number("unreadable_streams", check.unreadable_streams)
        .number("verified_words", check.verified_words)
        .flag("page_list_incomplete", check.page_list_incomplete)
        .str();
}

// The order of the calls is the order of the members in the output. Values that are themselves
// arrays or objects go through raw, and optional findings go through text, where null means that
// there is none. For the declared OCR layer only its presence is printed, not its content. The
// state members are printed as numbers, so their meaning has to be taken from the report type.
std::string report_json(const InspectionReport& r) {
    const ScanFlags& f = r.scan_flags;
    return JsonObject{}
        .raw("optional_content", optional_content_json(r.optional_content))
        .raw("inline_semantic_text", semantic_json(r.inline_semantic_text))
        .raw("ocr_layer_check", ocr_json(r.ocr_layer_check))
        .raw("form_value_notes",
             array(r.form_value_notes, [](const std::string& s) { return json_quote(s); }))
        .raw("image_only_pages", numbers(r.image_only_pages))
        .raw("uninspected_pages", numbers(r.uninspected_pages))
        .raw("unchecked_cover_pages", numbers(r.unchecked_cover_pages))
        .raw("covered_by_mark_pages", numbers(r.covered_by_mark_pages))
        .raw("covered_by_background_pages", numbers(r.covered_by_background_pages))
        .raw("under_unknown_glyph_pages", numbers(r.under_unknown_glyph_pages))
        .raw("unscanned_revisions", numbers(r.unscanned_revisions))
        .raw("unreferenced_text_objects", object_ids(r.unreferenced_text_objects))
        .raw("unreferenced_oversized_streams", object_ids(r.unreferenced_oversized_streams))
        .raw("undrawn_text_streams", object_ids(r.undrawn_text_streams))
        .raw("label_inventory",
             array(r.label_inventory,
                   [](const LabelInventoryEntry& e) {
                       // An entry without a page prints null for it, so the entry is still listed
                       // with its kind.
                       return JsonObject{}.raw("page", optional_number(e.page)).number("kind", e.kind).str();
                   }))
        .number("label_total", r.label_total)
        .flag("label_sweep_incomplete", r.label_sweep_incomplete)
        .raw("visible_pii_pages", numbers(r.visible_pii_pages))
        .raw("invisible_text_pages", numbers(r.invisible_text_pages))
        .flag("declared_ocr_layer", r.declared_ocr_layer.has_value())
        .text("signature_identity", r.signature_identity)
        .text("attachment_finding", r.attachment_finding)
        .text("annotation_finding", r.annotation_finding)
        .text("unknown_annotation_subtype", r.unknown_annotation_subtype)
        .text("active_content_finding", r.active_content_finding)
        .text("revision_finding", r.revision_finding)
        .text("thumbnail_finding", r.thumbnail_finding)
        .raw("metadata_label_matches", metadata_json(r.metadata_label_matches))
        .number("metadata_label_total", r.metadata_label_total)
        .number("unreadable_streams", r.unreadable_streams)
        .flag("metadata_absent", r.metadata_absent)
        .flag("piece_info_absent", r.piece_info_absent)
        .raw("scan_flags", JsonObject{}
                               .flag("field_tree_too_deep", f.field_tree_too_deep)
                               .flag("xmp_incomplete", f.xmp_incomplete)
                               .flag("attachment_incomplete", f.attachment_incomplete)
                               .flag("attachment_tree_unreadable", f.attachment_tree_unreadable)
                               .flag("cid_text_unmapped", f.cid_text_unmapped)
                               .flag("named_encoding_unverified", f.named_encoding_unverified)
                               .flag("structure_unstable", f.structure_unstable)
                               .str())
        .flag("signature_dictionary_present", r.signature_dictionary_present)
        .number("active_content_state", r.active_content_state)
        .number("revision_state", r.revision_state)
        .number("comment_state", r.comment_state)
        .number("attachment_state", r.attachment_state)
        .number("label_state", r.label_state)
        .str();
}

} // namespace

int probe_inspect(const char* path) {
    const std::optional<std::string> bytes = read_probe_file(path);
    // Reading fails before any PDF work starts, and the path goes into the message because the
    // reader returns no reason of its own.
    if (!bytes) return refuse(std::string("cannot read ") + path);
    auto doc = saprel::load_pdf_bounded(*bytes);
    if (!doc) return refuse(doc.error().message());
    // The battery gets both the raw bytes and the document loaded from them, so the two must
    // describe the same input. The outcome is kept in a named variable because the pointers taken
    // from it below are used until the report has been printed.
    const BatteryOutcome outcome =
        inspect_residual_content(*bytes, *doc, InspectionInput{}, {}, false, false, nullptr);
    // The failed scan is tested first, which leaves a null report below to mean a cancelled run.
    if (const auto* failed = outcome.scan_failed()) return refuse(failed->error.message);
    const InspectionReport* report = outcome.report();
    if (report == nullptr) return refuse("the inspection was cancelled");
    std::cout << report_json(*report) << "\n";
    return 0;
}
