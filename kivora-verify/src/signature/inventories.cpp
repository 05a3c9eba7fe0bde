/*
 * Lists the signature dictionaries of a loaded PDF and tests that list against what qpdf sees in
 * the same bytes. collect_signature_dictionaries supplies the candidates, and parse_byte_range
 * reduces them to none, one or several usable signatures. For the second opinion,
 * qpdf_json_describe runs qpdf on a private copy, and cross_check_signature_inventories gathers
 * candidates from that JSON and pairs them with the document's. The lists hold pointers into the
 * document or the JSON, so neither may change or go away while they are in use.
 */
#include "kivora_verify/signature/inventories.hpp"

#include "base/utf.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "redaction_core/analysis/signature_dictionaries.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/inflate/qpdf_description.hpp"
#include "saprel/resolve.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kivora_verify::signature {
namespace {

namespace fs = std::filesystem;
using kivora_base::JsonValue;
using saprel::Array;
using saprel::Dictionary;
using saprel::PdfDocument;
using saprel::PdfObject;

// Ends the /Parent walk when a chain loops back on itself. The document side and the qpdf side
// share the limit, so both give up at the same depth.
constexpr int kMaxFieldLevels = 64;
// Pairing compares entries two by two, so its cost grows with the square of the count; a document
// with more candidates than this is reported as disagreeing.
constexpr std::size_t kMaxCandidates = 1024;
constexpr int kMaxQpdfReferenceSteps = 128;
constexpr int kMaxFolderAttempts = 16;

// One reference level: a Reference gives the object the table holds under it (as it is), anything else
// is itself. nullptr when the reference names nothing.
const PdfObject* resolve_one_level(const PdfDocument& doc, const PdfObject& value) {
    // What the table holds may itself be a reference, and that one is returned without being
    // followed further.
    std::optional<saprel::ObjectId> id = value.as_reference();
    if (!id) return &value;
    auto it = doc.objects.find(*id);
    return it == doc.objects.end() ? nullptr : &it->second;
}

// Adds the dictionary of a value: a dictionary itself, or a stream's dictionary.
const Dictionary* dictionary_of(const PdfObject* value) {
    if (value == nullptr) return nullptr;
    if (const Dictionary* dict = value->as_dictionary()) return dict;
    if (const saprel::Stream* stream = value->as_stream()) return &stream->dict;
    return nullptr;
}

// Every dictionary held directly by the objects and the trailer (references are not followed).
std::vector<const Dictionary*> gather_dictionaries(const PdfDocument& doc) {
    std::vector<const Dictionary*> out;
    // An explicit work list takes the place of recursion, so deeply nested input grows the heap
    // and not the call stack. No record of visited values is needed: references are not followed,
    // and direct values form a tree.
    std::vector<const PdfObject*> work;
    auto visit_dictionary = [&](const Dictionary& dict) {
        out.push_back(&dict);
        for (const auto& entry : dict)
            work.push_back(&entry.second);
    };
    // The trailer is not among doc.objects, so it is added by hand; the qpdf side walks whatever
    // entry the description has for it.
    visit_dictionary(doc.trailer);
    for (const auto& [id, object] : doc.objects)
        work.push_back(&object);
    while (!work.empty()) {
        const PdfObject* value = work.back();
        work.pop_back();
        if (const Array* array = value->as_array()) {
            for (const PdfObject& item : *array)
                work.push_back(&item);
        } else if (const Dictionary* dict = value->as_dictionary()) {
            visit_dictionary(*dict);
        } else if (const saprel::Stream* stream = value->as_stream()) {
            visit_dictionary(stream->dict);
        }
    }
    return out;
}

// The /FT of a field found on it or up its /Parent chain (64 dictionaries examined in all).
const PdfObject* field_type(const PdfDocument& doc, const Dictionary& field) {
    // The nearest /FT wins, with the field itself counting as the first of the 64. It is returned
    // as found, possibly still a reference, and a /Parent loop ends in nullptr.
    const Dictionary* current = &field;
    for (int level = 0; level < kMaxFieldLevels && current != nullptr; ++level) {
        if (const PdfObject* ft = current->find("FT")) return ft;
        current = saprel::dict_get_dictionary(doc, *current, "Parent");
    }
    return nullptr;
}

// --- the qpdf side -----------------------------------------------------------------------------------

bool is_reference_text(const JsonValue& value) {
    // Recognises the way qpdf writes a reference, such as "12 0 R". String objects carry a "u:" or
    // "b:" prefix in that JSON and names begin with a slash, so neither can be mistaken for one.
    if (!value.is_string()) return false;
    const std::string& s = value.as_string();
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i > start;
    };
    // The increment inside the test steps over the space once it has been matched, so the second
    // run of digits starts right after it.
    if (!digits() || i >= s.size() || s[i++] != ' ') return false;
    if (!digits() || i >= s.size() || s[i++] != ' ') return false;
    // The R must be the last character; "12 0 R " with a trailing space is not a reference.
    return i + 1 == s.size() && s[i] == 'R';
}

using ObjectsMap = std::unordered_map<std::string_view, const JsonValue*>;

// A direct value, a stream's dictionary, or nullptr (unresolvable).
const JsonValue* resolve_qpdf_value(const ObjectsMap& objects, const JsonValue* value) {
    // Looks up "12 0 R" under the key "obj:12 0 R" and repeats while the value found is again a
    // reference. Up to 128 references are followed, so a loop ends in nullptr instead of running
    // on.
    for (int step = 0; value != nullptr; ++step) {
        if (!is_reference_text(*value)) return value;
        if (step >= kMaxQpdfReferenceSteps) return nullptr;
        auto it = objects.find("obj:" + value->as_string());
        if (it == objects.end() || !it->second->is_object()) return nullptr;
        const JsonValue* entry = it->second;
        if (const JsonValue* v = entry->find("value")) {
            // Goes round again, because the value may be another reference. A stream, by contrast,
            // ends the search with its dictionary.
            value = v;
        } else if (const JsonValue* stream = entry->find("stream")) {
            const JsonValue* dict = stream->find("dict");
            return dict != nullptr && dict->is_object() ? dict : nullptr;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

// Accepts a value of any kind and gives nullptr for a non-object, so callers can test once after
// the lookup. The member is returned unresolved.
const JsonValue* member(const JsonValue& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

// The /ByteRange or /Contents as the cross-check compares them.
struct Entry {
    // Empty when the range is missing or not a list of integers. Two empty ranges compare as
    // equal, so both sides must fail in the same way to match.
    std::optional<std::vector<std::int64_t>> byte_range;
    // Document contents are bytes or absent; text arises only from qpdf's "u:" strings and calls
    // for the looser comparison in entries_match.
    enum class Kind { absent, bytes, text } kind = Kind::absent;
    std::string contents;
};

// One element that is not an integer discards the whole range instead of shortening it, the same
// rule that document_entry applies.
std::optional<std::vector<std::int64_t>> qpdf_byte_range(const ObjectsMap& objects, const JsonValue& dict) {
    const JsonValue* range = resolve_qpdf_value(objects, member(dict, "/ByteRange"));
    if (range == nullptr || !range->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const JsonValue& item : range->as_array()) {
        const JsonValue* v = resolve_qpdf_value(objects, &item);
        if (v == nullptr || !v->is_number() || !v->as_number().is_integer()) return std::nullopt;
        const kivora_base::JsonNumber& n = v->as_number();
        // Unsigned numbers can exceed what int64 holds, so they are tested before signed_value is
        // called on them.
        if (n.kind() == kivora_base::JsonNumber::Kind::unsigned_integer) {
            if (n.unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
        }
        out.push_back(n.signed_value());
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Entry qpdf_entry(const ObjectsMap& objects, const JsonValue& dict) {
    Entry entry;
    entry.byte_range = qpdf_byte_range(objects, dict);
    const JsonValue* contents = resolve_qpdf_value(objects, member(dict, "/Contents"));
    // A shorter string has no room for the two-character prefix. Each early return in this
    // function leaves the contents absent but keeps the range already read.
    if (contents == nullptr || !contents->is_string() || contents->as_string().size() < 2) return entry;
    const std::string& s = contents->as_string();
    if (s.starts_with("b:")) {
        // The digits after "b:" are decoded in pairs, so "b:3082" gives the bytes 0x30 and 0x82.
        // An odd count or a non-digit leaves the contents absent, not partly filled.
        const std::string_view hex = std::string_view(s).substr(2);
        if (hex.size() % 2 != 0) return entry;
        std::string bytes;
        bytes.reserve(hex.size() / 2);
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int hi = hex_value(hex[i]);
            const int lo = hex_value(hex[i + 1]);
            if (hi < 0 || lo < 0) return entry;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        entry.kind = Entry::Kind::bytes;
        entry.contents = std::move(bytes);
    } else if (s.starts_with("u:")) {
        entry.kind = Entry::Kind::text;
        entry.contents = s.substr(2);
    }
    return entry;
}

Entry document_entry(const PdfDocument& doc, const Dictionary& dict) {
    Entry entry;
    if (const Array* range = saprel::dict_get_array(doc, dict, "ByteRange")) {
        std::vector<std::int64_t> values;
        bool ok = true;
        for (const PdfObject& item : *range) {
            // Reads through saprel's own reference resolution, whereas parse_byte_range follows
            // one level. This side is meant to be compared with resolve_qpdf_value, which follows
            // chains.
            const PdfObject* v = saprel::resolve_reference(doc, item);
            std::optional<std::int64_t> n = v != nullptr ? v->as_integer() : std::nullopt;
            if (!n) {
                ok = false;
                break;
            }
            values.push_back(*n);
        }
        if (ok) entry.byte_range = std::move(values);
    }
    const PdfObject* contents = saprel::dict_get_resolved(doc, dict, "Contents");
    if (contents != nullptr && contents->as_string() != nullptr) {
        entry.kind = Entry::Kind::bytes;
        entry.contents = contents->as_string()->bytes;
    }
    return entry;
}

std::string utf16_text(std::string_view bytes, bool big_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // The bytes 00 41 in big-endian order and 41 00 in little-endian order both give the unit
    // 0x0041, "A". An odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    return kivora_base::utf16_to_utf8_lossy(units);
}

// Document bytes read as text for comparison with qpdf's "u:" form; none when they cannot be.
std::optional<std::string> bytes_as_text(std::string_view bytes) {
    // A byte order mark decides the encoding and is removed before decoding, so that the result
    // can equal qpdf's text, which does not include it.
    if (bytes.size() >= 2) {
        if (bytes.starts_with("\xFE\xFF")) return utf16_text(bytes.substr(2), true);
        if (bytes.starts_with("\xFF\xFE")) return utf16_text(bytes.substr(2), false);
        if (bytes.starts_with("\xEF\xBB\xBF")) return kivora_base::utf8_lossy(bytes.substr(3));
    }
    // Without a mark, just printable ASCII, tab, line feed and carriage return are accepted. Other
    // bytes depend on the encoding assumed, so they give nullopt and the entries do not match.
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r')) return std::nullopt;
    }
    return std::string(bytes);
}

bool entries_match(const Entry& document, const Entry& qpdf) {
    // The ranges must agree whatever form the contents take. After that, absent matches only
    // absent, bytes are compared exactly, and text is compared with the decoded document bytes.
    if (document.byte_range != qpdf.byte_range) return false;
    if (qpdf.kind == Entry::Kind::absent || document.kind == Entry::Kind::absent)
        return qpdf.kind == document.kind;
    if (document.kind != Entry::Kind::bytes) return false;
    if (qpdf.kind == Entry::Kind::bytes) return document.contents == qpdf.contents;
    std::optional<std::string> text = bytes_as_text(document.contents);
    return text && *text == qpdf.contents;
}

// A clock set before 1970 gives 0. The value merely helps to make a folder name distinct, so its
// accuracy does not matter.
std::uint64_t now_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

// Atomic so that threads in one process draw different numbers; the process id and the time in the
// folder name separate processes from one another.
std::atomic<std::uint64_t> g_folder_counter{0};

} // namespace

std::vector<const Dictionary*> collect_signature_dictionaries(const PdfDocument& doc) {
    std::vector<const Dictionary*> out;
    // Keyed by address, so a dictionary found both by its own content and as a field's value is
    // listed once, while two equal dictionaries in different places count as two.
    std::unordered_set<const Dictionary*> seen;
    auto add = [&](const Dictionary* dict) {
        if (dict != nullptr && seen.insert(dict).second) out.push_back(dict);
    };
    const std::vector<const Dictionary*> gathered = gather_dictionaries(doc);
    for (const Dictionary* dict : gathered)
        if (redaction_core::engine::is_signature_dictionary(doc, *dict)) add(dict);
    // The second pass reaches values that do not look like signatures themselves but are the /V of
    // a field whose own or inherited type is Sig. Each gathered dictionary is tried as a field,
    // and a missing /V is dropped by add.
    for (const Dictionary* dict : gathered) {
        const PdfObject* ft = field_type(doc, *dict);
        if (ft == nullptr) continue;
        std::optional<std::string_view> name = saprel::dict_get_name(doc, ft);
        if (name != "Sig") continue;
        add(dictionary_of(saprel::dict_get_resolved(doc, *dict, "V")));
    }
    return out;
}

// Counts just the candidates that are complete: a /ByteRange of exactly four integers and a
// /Contents string, each at most one reference away. Incomplete ones are passed over without a
// mark, so NoSignature can be returned even when candidates exist.
SignatureSearch parse_byte_range(const PdfDocument& doc) {
    std::optional<SingleSignature> found;
    for (const Dictionary* dict : collect_signature_dictionaries(doc)) {
        const PdfObject* range_value = dict->find("ByteRange");
        const PdfObject* range = range_value != nullptr ? resolve_one_level(doc, *range_value) : nullptr;
        const Array* array = range != nullptr ? range->as_array() : nullptr;
        if (array == nullptr || array->size() != 4) continue;
        std::int64_t values[4] = {};
        bool ok = true;
        for (std::size_t i = 0; i < 4 && ok; ++i) {
            const PdfObject* item = resolve_one_level(doc, (*array)[i]);
            std::optional<std::int64_t> n = item != nullptr ? item->as_integer() : std::nullopt;
            if (n)
                values[i] = *n;
            else
                ok = false;
        }
        if (!ok) continue;
        const PdfObject* contents_value = dict->find("Contents");
        const PdfObject* contents =
            contents_value != nullptr ? resolve_one_level(doc, *contents_value) : nullptr;
        if (contents == nullptr || contents->as_string() == nullptr) continue;
        // The second complete signature settles the answer, so the remaining candidates are not
        // examined.
        if (found) return SeveralSignatures{};
        found = SingleSignature{values[0], values[1], values[2], values[3], contents->as_string()->bytes};
    }
    if (found) return *found;
    return NoSignature{};
}

std::vector<std::uint32_t> missing_in_use_objects(const PdfDocument& doc) {
    std::vector<std::uint32_t> out;
    for (const auto& [number, entry] : doc.reference_table.entries) {
        // Number 0 heads the list of free objects and has no content to load.
        if (number == 0) continue;
        if (!std::holds_alternative<saprel::XrefNormal>(entry) &&
            !std::holds_alternative<saprel::XrefCompressed>(entry))
            continue;
        // Searching from generation 0 finds the first loaded object with this number whatever its
        // generation: for number 7, an object 7 2 is enough. A hit with a different number, or the
        // end of the map, means the table promises an object that did not load.
        auto it = doc.objects.lower_bound(saprel::ObjectId{number, 0});
        if (it == doc.objects.end() || it->first.number != number) out.push_back(number);
    }
    return out;
}

// Returns nullopt alike when the folder, the copy, the qpdf run or the parsing fails; the callers
// decide what a missing description means.
std::optional<JsonValue> qpdf_json_describe(std::span<const std::uint8_t> bytes,
                                            const redaction_core::qpdf::QpdfSettings& settings) {
    std::optional<fs::path> folder;
    // Each attempt draws a new counter value and time, so a name that is already taken is not
    // tried again.
    for (int attempt = 0; attempt < kMaxFolderAttempts && !folder; ++attempt) {
        const std::string name = std::string(kSigDiscoverFolderPrefix) + std::to_string(::getpid()) + "-" +
                                 std::to_string(g_folder_counter.fetch_add(1)) + "-" +
                                 std::to_string(now_nanos());
        auto made =
            kivora_platform::create_private_work_dir(redaction_core::engine::kEngineTempFolderId, name);
        if (made) folder = std::move(*made);
    }
    if (!folder) return std::nullopt;
    std::optional<JsonValue> description;
    const fs::path input = *folder / "input.pdf";
    if (kivora_platform::write_new_owner_only_file(input, bytes)) {
        if (auto arg = redaction_core::qpdf::qpdf_path_arg(input)) {
            // Stream data is left out because the comparison reads dictionaries only, which also
            // keeps the output small for large files.
            auto out = redaction_core::qpdf::run_qpdf_checked(
                settings, {"--json=2", "--json-key=qpdf", "--json-stream-data=none", "--no-warn", *arg});
            if (out) {
                auto parsed = kivora_base::parse_json(
                    std::string_view(reinterpret_cast<const char*>(out->data()), out->size()),
                    redaction_core::inflate::qpdf_json_read_options());
                if (parsed) description = std::move(*parsed);
            }
        }
    }
    // The steps above nest instead of returning early, so the folder with the copy of the document
    // is removed whether they succeed or not. A failed removal does not change the result.
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return description;
}

CrossCheck cross_check_signature_inventories(const PdfDocument& doc, const JsonValue& description) {
    const JsonValue* qpdf = member(description, "qpdf");
    // The array holds a header first and the map of objects second, so fewer than two elements, or
    // a second one that is not an object, cannot be compared.
    if (qpdf == nullptr || !qpdf->is_array() || qpdf->as_array().size() < 2 ||
        !qpdf->as_array()[1].is_object())
        return CrossCheck::unexpected_shape;
    const JsonValue& objects_json = qpdf->as_array()[1];
    // Keys and values here are views into description, so lookups cost no copies but are valid
    // only while it is alive.
    ObjectsMap objects;
    for (const kivora_base::JsonMember& m : objects_json.as_object())
        objects.emplace(m.key, &m.value);

    // The description's dictionaries: every JSON object under an entry's value or stream dictionary.
    std::vector<const JsonValue*> dictionaries;
    std::vector<const JsonValue*> work;
    for (const kivora_base::JsonMember& m : objects_json.as_object()) {
        if (!m.value.is_object()) continue;
        if (const JsonValue* v = m.value.find("value")) {
            work.push_back(v);
        } else if (const JsonValue* stream = m.value.find("stream")) {
            if (const JsonValue* dict = member(*stream, "dict")) work.push_back(dict);
        }
    }
    // Mirrors gather_dictionaries: references appear as strings in the JSON and are not followed,
    // so each object is reached once, from the entry that holds it.
    while (!work.empty()) {
        const JsonValue* v = work.back();
        work.pop_back();
        if (v->is_array()) {
            for (const JsonValue& item : v->as_array())
                work.push_back(&item);
        } else if (v->is_object()) {
            dictionaries.push_back(v);
            for (const kivora_base::JsonMember& m : v->as_object())
                work.push_back(&m.value);
        }
    }

    std::vector<const JsonValue*> candidates;
    std::unordered_set<const JsonValue*> seen;
    auto add = [&](const JsonValue* dict) {
        if (dict != nullptr && dict->is_object() && seen.insert(dict).second) candidates.push_back(dict);
    };
    for (const JsonValue* dict : dictionaries) {
        const JsonValue* type = resolve_qpdf_value(objects, member(*dict, "/Type"));
        const bool sig_type = type != nullptr && type->is_string() &&
                              (type->as_string() == "/Sig" || type->as_string() == "/DocTimeStamp");
        // The type must resolve to one of the two names, but for the other route it is enough that
        // both keys are present, whatever they hold; an unusable value shows up later in the
        // comparison.
        if (sig_type || (member(*dict, "/ByteRange") != nullptr && member(*dict, "/Contents") != nullptr))
            add(dict);
    }
    for (const JsonValue* dict : dictionaries) {
        const JsonValue* current = dict;
        const JsonValue* ft = nullptr;
        // Leaves ft null if the chain ends, breaks or runs past 64 levels without an /FT, and such
        // a dictionary is skipped below.
        for (int level = 0; level < kMaxFieldLevels && current != nullptr; ++level) {
            if ((ft = member(*current, "/FT")) != nullptr) break;
            current = resolve_qpdf_value(objects, member(*current, "/Parent"));
            if (current != nullptr && !current->is_object()) current = nullptr;
        }
        if (ft == nullptr) continue;
        const JsonValue* ft_value = resolve_qpdf_value(objects, ft);
        if (ft_value == nullptr || !ft_value->is_string() || ft_value->as_string() != "/Sig") continue;
        // Takes /V from the dictionary itself, not from the parent that supplied the type, as the
        // document side does.
        add(resolve_qpdf_value(objects, member(*dict, "/V")));
    }

    const std::vector<const Dictionary*> document_candidates = collect_signature_dictionaries(doc);
    // Equal counts let the matching below run in one direction: once each qpdf entry has found its
    // own partner, no document entry can be left over.
    if (document_candidates.size() > kMaxCandidates || document_candidates.size() != candidates.size())
        return CrossCheck::disagree;
    std::vector<Entry> document_entries;
    document_entries.reserve(document_candidates.size());
    for (const Dictionary* dict : document_candidates)
        document_entries.push_back(document_entry(doc, *dict));
    std::vector<Entry> qpdf_entries;
    qpdf_entries.reserve(candidates.size());
    for (const JsonValue* dict : candidates)
        qpdf_entries.push_back(qpdf_entry(objects, *dict));

    // Makes the pairing one to one, so two identical qpdf entries need two document entries.
    std::vector<bool> matched(document_entries.size(), false);
    auto match_group = [&](bool text_group) {
        for (const Entry& q : qpdf_entries) {
            if ((q.kind == Entry::Kind::text) != text_group) continue;
            bool found = false;
            for (std::size_t i = 0; i < document_entries.size() && !found; ++i) {
                if (matched[i] || !entries_match(document_entries[i], q)) continue;
                matched[i] = true;
                found = true;
            }
            if (!found) return false;
        }
        return true;
    };
    // Exact and absent entries go first, because text is looser and could take a partner they
    // need. Suppose two document entries share a range, one containing the byte 41 and the other
    // FE FF 00 41: both read as "A". If "u:A" chose first it could take the former, leaving "b:41"
    // with no match.
    if (!match_group(false) || !match_group(true)) return CrossCheck::disagree;
    return CrossCheck::agree;
}

} // namespace kivora_verify::signature
