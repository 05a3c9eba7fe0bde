#pragma once
// The filter-shape screen: a stream whose /Filter and /DecodeParms have different shapes (an array of
// filters with one parameters dictionary, or one filter with an array of parameters) while a predictor is
// declared for a filter that can take one is read differently by different PDF readers. The screen looks
// at every stream of qpdf's JSON description of a document (--json=2) and at every cross-reference stream
// of the file's own chain (which the description does not list), and refuses a description of an
// unexpected shape or a chain it cannot follow.
//
// Stream dictionaries are tested in the JSON form of qpdf's description (names "/Name", references
// "N G R"); json_filter_chain_test takes its reference resolver and element tests from the caller, so
// that other scans can test dictionaries read elsewhere in the same way.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "redaction_core/inflate/qpdf_description.hpp"

namespace redaction_core::inflate {

// The JSON value a value refers to (a value that is no reference stands for itself).
using JsonResolver = std::function<kivora_base::JsonValue(const kivora_base::JsonValue&)>;
// A test of one /Filter or /DecodeParms element, given as it stands in the dictionary.
using JsonElementTest = std::function<bool(const kivora_base::JsonValue&)>;

// True when the shapes of /Filter and /DecodeParms disagree in a way that matters: both present, the
// filter able to take a predictor, and an array of filters with a single parameters dictionary that
// passes `parms_test`, or a single filter with a parameters array one of whose first four elements does.
bool json_filter_chain_test(const kivora_base::JsonValue& dict, const JsonResolver& resolve,
                            const JsonElementTest& filter_test, const JsonElementTest& parms_test);

// False for a string naming a filter that never takes a predictor ("/DCTDecode", "/AHx", ...), true for
// anything else.
bool filter_allows_predictor(const kivora_base::JsonValue& value);

// Whether the value is a parameters dictionary whose /Predictor (resolved) declares a predictor: null gives
// false, a number other than the integer 1 true, any boolean, string, array or object true.
bool json_parms_declare_predictor(const kivora_base::JsonValue& value, const JsonResolver& resolve);

// qpdf's object map ("obj:N G R" -> {"value": ...} or {"stream": {"dict": ...}}), indexed by key. The index
// points into the map, which must outlive it.
class DescriptionObjects {
public:
    explicit DescriptionObjects(const kivora_base::JsonValue& object_map);
    // Entries in ascending byte order of their keys.
    const std::map<std::string_view, const kivora_base::JsonValue*>& entries() const { return entries_; }
    const kivora_base::JsonValue* find(std::string_view key) const;

private:
    std::map<std::string_view, const kivora_base::JsonValue*> entries_;
};

// Follows "N G R" strings through the map's "value" members, at most 8 steps; a reference with no such
// entry gives null. The result is a copy.
kivora_base::JsonValue resolve_description_reference(const DescriptionObjects& objects,
                                                     const kivora_base::JsonValue& value);

struct ScreenOutcome {
    enum class Kind : std::uint8_t { Passed, Refused, Mismatch };
    Kind kind = Kind::Passed;
    // Refused: the refusal text; Mismatch: the stream ("5 0 R", "(cross-reference stream at byte 812)").
    std::string text;
    friend bool operator==(const ScreenOutcome&, const ScreenOutcome&) = default;
};

// The refusal of a chain that cannot be followed; callers compare against it.
inline constexpr std::string_view kUnreadableChain = "the file's cross-reference chain could not be read";
inline constexpr std::string_view kUnexpectedDescription =
    "qpdf's description of the document had an unexpected shape";

// Screens every stream of the description and every cross-reference stream of the chain in `bytes` (the
// whole file; offsets are taken as positions in it).
ScreenOutcome parse_qpdf_description(const QpdfDescription& description, std::string_view bytes);
ScreenOutcome parse_qpdf_description(const kivora_base::JsonValue& description, std::string_view bytes);

// The /Size of the newest cross-reference section of the file (the last startxref's), as it is written;
// none when that section cannot be read. Only an estimate of how many objects the file holds.
std::optional<std::uint64_t> declared_object_count(std::string_view bytes);

// parse_qpdf_description as a sentence: nothing when it passed, else "<refusal>; it cannot be redacted
// safely" or "stream <id> has a /Filter and /DecodeParms of different shapes (array vs single
// dictionary); PDF readers disagree on what it contains, so it cannot be redacted safely".
std::expected<void, std::string> read_qpdf_description(const QpdfDescription& description,
                                                       std::string_view bytes);
std::expected<void, std::string> read_qpdf_description(const kivora_base::JsonValue& description,
                                                       std::string_view bytes);

} // namespace redaction_core::inflate
