/*
 * Searches a document's strings, destination names and XMP metadata for the removed text and
 * reports where it still occurs. The entry point settles the cases without usable needles, then
 * one MetadataSweeper runs three stages in order: keys of the catalog's /Dests, strings below
 * every object and the trailer, then XMP streams. The stages share a matcher, a work budget and
 * counters for strings and bytes. When a limit is reached or a metadata stream can't be read, the
 * sweep ends with a note, and the hits found until then are kept.
 */
#include "redaction_core/labels/metadata_sweep.hpp"

#include "page_maps.hpp"

#include "redaction_core/labels/label_text.hpp"
#include "redaction_core/labels/xmp_reader.hpp"

#include "base/utf.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace redaction_core::labels {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Keys shown by name in location paths; any other key is shown as "/<key>".
constexpr std::array<std::string_view, 75> kKnownKeys = {
    "A",        "AcroForm", "ActualText",   "Alt",         "Annots",         "AP",         "Author",
    "CIDSystemInfo", "Collection", "Contents", "CreationDate", "Creator",    "D",          "Desc",
    "Dest",     "Dests",    "E",            "EmbeddedFiles", "F",            "Fields",     "First",
    "FontDescriptor", "FontFamily", "I",    "ID",          "Info",           "JS",         "JavaScript",
    "K",        "Keywords", "Kids",         "Last",        "Limits",         "M",          "MK",
    "Metadata", "ModDate",  "Name",         "Names",       "Next",           "NM",         "Nums",
    "OCGs",     "OCProperties", "OFF",      "ON",          "OpenAction",     "Ordering",   "Outlines",
    "P",        "PageLabels", "Parent",     "Pg",          "Prev",           "Producer",   "RC",
    "Registry", "Root",     "S",            "StructTreeRoot", "Subj",        "Subject",    "T",
    "Threads",  "Title",    "TM",           "TU",          "UF",             "URI",        "V",
    "DV",       "Opt",      "Lang",         "CA",          "RC"};

// An unlisted key is masked so that its own text can't slip into a reported location.
std::string key_step(std::string_view key) {
    if (std::find(kKnownKeys.begin(), kKnownKeys.end(), key) != kKnownKeys.end()) return fmt::format("/{}", key);
    return "/<key>";
}

void append_utf16_lossy(std::string& out, std::string_view bytes, bool big_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The unsigned casts matter: where char is signed, a byte of 0x80 or more would turn
        // negative and spoil the combined unit. The bytes 01 41 give 0x0141 in big-endian order
        // and 0x4101 in little-endian order.
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
    }
    out += kivora_base::utf16_to_utf8_lossy(units);
    // An odd last byte is half a unit, which the loop leaves out; it shows up as one replacement
    // character.
    if (bytes.size() % 2 != 0) kivora_base::append_utf8(out, 0xFFFD);
}

// A trailer (or cross-reference stream) /ID: two strings of at most 64 bytes.
bool is_file_identifier(const PdfObject& value) {
    const Array* array = value.as_array();
    if (array == nullptr || array->size() != 2) return false;
    return std::all_of(array->begin(), array->end(), [](const PdfObject& element) {
        const saprel::PdfString* s = element.as_string();
        return s != nullptr && s->bytes.size() <= 64;
    });
}

// One pending step of the walk. The value points into the document, which must stay unchanged
// while the stack holds items.
struct WalkItem {
    std::string path;
    const PdfObject* value = nullptr;
    bool name_tree_key = false;
};

class MetadataSweeper {
public:
    MetadataSweeper(const PdfDocument& doc, const NeedleSet& needles, MatchBudget& budget)
        : doc_(doc), matcher_(build_label_matcher(needles)), budget_(budget), maps_(build_page_maps(doc)) {
        // Stays empty when /Info is a direct dictionary in the trailer; record_hit then recognises
        // it by its path.
        if (const PdfObject* info = doc.trailer.find("Info")) info_id_ = info->as_reference();
    }

    // Call once, since the result is moved out. The XMP stage comes last and depends on the byte
    // total still being within its limit, which holds only when both earlier stages returned true.
    MetadataSweep run() {
        if (dests_keys() && every_string()) metadata_streams();
        return std::move(out_);
    }

private:
    // Returns false so that a caller can set the note and end its own loop in one statement.
    bool stop(std::string note) {
        out_.note = std::move(note);
        return false;
    }

    void record_hit(std::optional<ObjectId> object, std::string location) {
        MetadataHit hit;
        hit.object = object;
        if (object) {
            hit.page = maps_.page_of(*object);
            // Strings of an indirect /Info dictionary are walked under that object's own number,
            // with paths such as "/Title", so the object number tells them apart.
            hit.in_document_metadata = info_id_ && *object == *info_id_;
        } else {
            // No object means the string sits in the trailer itself, where a direct /Info
            // dictionary gives paths such as "/Info/Title".
            hit.in_document_metadata = location.starts_with("/Info/");
        }
        hit.location = std::move(location);
        out_.hits.push_back(std::move(hit));
    }

    // False when the sweep stops.
    // `bytes` are the raw string or name bytes; `as_text` decodes them (only once they are within bounds).
    bool check_swept_string(std::string_view bytes, std::string (*as_text)(std::string_view),
                            std::optional<ObjectId> object, std::string location) {
        // Counts before testing, so the string that crosses a limit is included in the totals but
        // is not matched. The byte total uses the raw length, not the length after decoding.
        const std::uint64_t byte_length = bytes.size();
        ++out_.strings_checked;
        out_.bytes_counted += byte_length;
        if (out_.strings_checked > kMaxSweptStrings) {
            return stop(fmt::format("more than {} strings, the rest were not checked", kMaxSweptStrings));
        }
        if (out_.bytes_counted > kMaxSweptBytes) {
            return stop(fmt::format("more than {} bytes of strings, the rest were not checked", kMaxSweptBytes));
        }
        switch (match_label_text(as_text(bytes), matcher_, budget_)) {
        case MatchOutcome::NotChecked: return stop("the matching work limit was reached");
        // A match does not end the sweep: later strings are still checked, so the result can list
        // several places.
        case MatchOutcome::Match: record_hit(object, std::move(location)); break;
        case MatchOutcome::NoMatch: break;
        }
        return true;
    }

    bool dests_keys() {
        auto catalog = saprel::catalog(doc_);
        // A document without a readable catalog or /Dests dictionary simply has no keys to check
        // here, and the sweep goes on.
        if (!catalog) return true;
        const PdfObject* dests = (*catalog)->find("Dests");
        if (dests == nullptr) return true;
        std::optional<ObjectId> object = dests->as_reference();
        // A direct /Dests dictionary has no object number of its own, so its hits are reported
        // against the catalog object.
        if (!object) {
            if (const PdfObject* root = doc_.trailer.find("Root")) object = root->as_reference();
        }
        const Dictionary* dict = saprel::dict_get_dictionary(doc_, *dests);
        if (dict == nullptr) return true;
        for (const auto& [key, value] : *dict) {
            // The keys are themselves destination names, and the general walk looks only at
            // values. The location is a fixed text, so it does not repeat the key.
            if (!check_swept_string(key, name_to_text, object, "/Dests key (name)")) return false;
        }
        return true;
    }

    // Covers destinations given as PDF names, which the walk would pass over because it matches
    // string objects only. Destinations given as strings are left to the walk, so they are not
    // checked twice.
    bool check_destination_names(const Dictionary& dict, const std::string& path, std::optional<ObjectId> object) {
        if (const PdfObject* dest = dict.find("Dest")) {
            if (auto name = dest->as_name()) {
                if (!check_swept_string(*name, name_to_text, object, path + "/Dest (name)")) {
                    return false;
                }
            }
        }
        if (const PdfObject* d = dict.find("D")) {
            auto name = d->as_name();
            const PdfObject* s = dict.find("S");
            const auto action = s != nullptr ? s->as_name() : std::nullopt;
            // /D has other meanings in other dictionaries, so a name there counts only beside an
            // /S that makes it a go-to action. A missing /S leaves the action empty, which equals
            // none of the three.
            if (name && (action == "GoTo" || action == "GoToR" || action == "GoToE")) {
                if (!check_swept_string(*name, name_to_text, object, path + "/D (name)")) return false;
            }
        }
        return true;
    }

    static void push_members(const Dictionary& dict, const std::string& path, bool skip_file_identifier,
                             std::vector<WalkItem>& stack) {
        for (const auto& [key, value] : dict) {
            // An /ID that lacks the two-short-strings shape is not skipped, so other text stored
            // under that key is still checked.
            if (skip_file_identifier && key == "ID" && is_file_identifier(value)) continue;
            stack.push_back(WalkItem{path + key_step(key), &value, false});
        }
    }

    // The strings below one object (or the trailer, with no object); false when the sweep stops.
    bool walk(std::vector<WalkItem> stack, std::optional<ObjectId> object) {
        // Uses its own stack, so deep nesting can't exhaust the call stack. References match no
        // branch and are not followed: each indirect object is walked once from every_string under
        // its own number, and reference cycles can't loop. The last item pushed is taken first, so
        // hits within an object come in reverse order.
        while (!stack.empty()) {
            WalkItem item = std::move(stack.back());
            stack.pop_back();
            const PdfObject& value = *item.value;
            if (const saprel::PdfString* s = value.as_string()) {
                std::string location = item.path;
                if (item.name_tree_key) location += " (name-tree key)";
                if (!check_swept_string(s->bytes, decode_text_lossy, object, std::move(location))) {
                    return false;
                }
            } else if (const Array* array = value.as_array()) {
                // A name tree's /Names array alternates keys and values, so "/Names[0]" and
                // "/Names[2]" are keys and "/Names[1]" is a value. The flag changes only the
                // reported location, not the matching.
                const bool names = item.path.ends_with("/Names");
                for (std::size_t i = 0; i < array->size(); ++i) {
                    stack.push_back(WalkItem{fmt::format("{}[{}]", item.path, i), &(*array)[i], names && i % 2 == 0});
                }
            } else if (const Dictionary* dict = value.as_dictionary()) {
                if (!check_destination_names(*dict, item.path, object)) return false;
                push_members(*dict, item.path, false, stack);
            } else if (const saprel::Stream* stream = value.as_stream()) {
                // A cross-reference stream carries trailer entries in its dictionary, so its /ID
                // gets the same exception as the trailer's. The empty path limits this to the
                // stream's own top level. Only the dictionary is walked here, not the stream's
                // data.
                const bool top_of_xref = item.path.empty() && saprel::dict_has_type(stream->dict, "XRef");
                push_members(stream->dict, item.path, top_of_xref, stack);
            }
        }
        return true;
    }

    bool every_string() {
        for (const auto& [id, object] : doc_.objects) {
            if (!walk({WalkItem{"", &object, false}}, id)) return false;
        }
        // The trailer is a dictionary at the top of its own walk, without an object.
        if (!check_destination_names(doc_.trailer, "", std::nullopt)) return false;
        // Members are pushed by hand rather than walking the trailer as one value, because that is
        // how its file identifier gets skipped; the names had to be checked separately for the
        // same reason.
        std::vector<WalkItem> trailer;
        push_members(doc_.trailer, "", true, trailer);
        return walk(std::move(trailer), std::nullopt);
    }

    // Metadata streams: streams of /Type /Metadata, and every /Metadata member that refers to a stream.
    std::set<ObjectId> metadata_candidates() const {
        // A set, because one stream may be found both by its type and through several references,
        // yet must be read and counted once.
        std::set<ObjectId> ids;
        std::vector<const PdfObject*> stack;
        auto push_dict = [&](const Dictionary& dict) {
            for (const auto& [key, value] : dict) {
                if (key == "Metadata") {
                    if (auto ref = value.as_reference()) {
                        auto target = saprel::lookup_object(doc_, *ref);
                        // A reference that leads nowhere or to something other than a stream is
                        // passed over without a note.
                        if (target && (*target)->as_stream() != nullptr) ids.insert(*ref);
                    }
                }
                // Pushed for every key, so /Metadata entries nested in direct dictionaries and
                // arrays are found too.
                stack.push_back(&value);
            }
        };
        auto walk_members = [&] {
            while (!stack.empty()) {
                const PdfObject* value = stack.back();
                stack.pop_back();
                if (const Array* array = value->as_array()) {
                    for (const PdfObject& element : *array)
                        stack.push_back(&element);
                } else if (const Dictionary* dict = value->as_dictionary()) {
                    push_dict(*dict);
                } else if (const saprel::Stream* stream = value->as_stream()) {
                    push_dict(stream->dict);
                }
            }
        };
        for (const auto& [id, object] : doc_.objects) {
            if (const saprel::Stream* stream = object.as_stream(); stream && saprel::dict_has_type(stream->dict, "Metadata")) {
                ids.insert(id);
            }
            stack.push_back(&object);
            walk_members();
        }
        push_dict(doc_.trailer);
        walk_members();
        return ids;
    }

    // Unlike in the string walk, a failure here ends the sweep with a note instead of being
    // skipped, so unread metadata is not taken for metadata without a match.
    void metadata_streams() {
        for (const ObjectId id : metadata_candidates()) {
            auto object = saprel::lookup_object(doc_, id);
            const saprel::Stream* stream = object ? (*object)->as_stream() : nullptr;
            if (stream == nullptr) continue;
            // The bound is one byte more than what is left. With a limit of 100 and 40 counted it
            // is 61: 60 bytes still fit, and a 61st makes the total 101, which the check below
            // catches. The subtraction can't wrap, because the total is within the limit at the
            // start of each round.
            const saprel::DecodedStream decoded =
                saprel::decode_stream_bounded(doc_, *stream, kMaxSweptBytes - out_.bytes_counted + 1);
            if (decoded.status != saprel::DecodeStatus::Complete) {
                stop(fmt::format("the document metadata (XMP) in object {} could not be decoded", id.number));
                return;
            }
            out_.bytes_counted += decoded.bytes.size();
            if (out_.bytes_counted > kMaxSweptBytes) {
                stop(fmt::format("more than {} bytes of strings, the rest were not checked", kMaxSweptBytes));
                return;
            }
            // The allowance is what remains after the decoded stream was added. The units' own
            // bytes are not added to the total again, but each unit counts as a string.
            auto units = read_xmp_text_units(decoded.bytes, kMaxSweptBytes - out_.bytes_counted);
            if (!units) {
                stop(fmt::format("the document metadata (XMP) in object {} could not be read ({})", id.number,
                                 units.error()));
                return;
            }
            for (const std::string& unit : *units) {
                if (++out_.strings_checked > kMaxSweptStrings) {
                    stop(fmt::format("more than {} strings, the rest were not checked", kMaxSweptStrings));
                    return;
                }
                const MatchOutcome outcome = match_label_text(unit, matcher_, budget_);
                if (outcome == MatchOutcome::NotChecked) {
                    stop("the matching work limit was reached");
                    return;
                }
                if (outcome == MatchOutcome::Match) {
                    // The hit names the stream as a whole and has no page, and it is marked as
                    // document metadata whichever object refers to the stream.
                    out_.hits.push_back(MetadataHit{"document metadata (XMP)", std::nullopt, id, true});
                    // One hit per stream is enough. This leaves only the loop over units, so the
                    // next stream is still read.
                    break;
                }
            }
        }
    }

    const PdfDocument& doc_;
    LabelMatcher matcher_;
    // The caller's budget, held by reference, so matching done here uses up the same allowance.
    MatchBudget& budget_;
    PageMaps maps_;
    std::optional<ObjectId> info_id_;
    MetadataSweep out_;
};

} // namespace

// Unlike decode_label_text, this never gives up on a string: what can't be decoded becomes U+FFFD,
// and the readable rest can still match. The bytes 41 9F 42 give A, U+FFFD and B.
std::string decode_text_lossy(std::string_view bytes) {
    std::string out;
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        append_utf16_lossy(out, bytes.substr(2), true);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        append_utf16_lossy(out, bytes.substr(2), false);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        out = kivora_base::utf8_lossy(bytes.substr(3));
    } else {
        for (char b : bytes) {
            kivora_base::append_utf8(out, pdf_doc_encoding_char(static_cast<std::uint8_t>(b)).value_or(0xFFFD));
        }
    }
    return out;
}

// Tries UTF-8 before the text string rules, since a name needs no byte order mark to be UTF-8. C3
// A9 reads as U+00E9, where PDFDocEncoding would give two characters. A lone E9 is not valid UTF-8
// and reaches U+00E9 through the fallback.
std::string name_to_text(std::string_view bytes) {
    if (kivora_base::utf8_is_valid(bytes)) return std::string(bytes);
    return decode_text_lossy(bytes);
}

std::optional<MetadataSweep> sweep_metadata_labels(const saprel::PdfDocument& doc, const NeedleSet* needles,
                                                   MatchBudget& budget) {
    // No needles gives no result at all, which differs from a sweep that ran and found nothing.
    if (needles == nullptr) return std::nullopt;
    // With an incomplete needle set, a sweep without hits would prove nothing, so only the note is
    // returned and no string is read.
    if (needles->truncated) {
        MetadataSweep sweep;
        sweep.note = fmt::format("more than {} combinations of the removed text, which were not all checked",
                                 kMaxCombinations);
        return sweep;
    }
    return MetadataSweeper(doc, *needles, budget).run();
}

} // namespace redaction_core::labels
