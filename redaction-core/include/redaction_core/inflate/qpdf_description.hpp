#pragma once
// qpdf's JSON description of a document (--json=2, key "qpdf": [header, object map]) as the screens that
// read it see it: the object map's entries by key, the entries that hold a stream in ascending key order,
// and the keys of every stream some dictionary names as /Contents.
//
// Read from qpdf's text, only the stream entries are kept parsed; every other entry is kept as the place
// of its text and parsed again when it is looked up (the text of a document of many objects is a fraction
// of its parsed tree). The text is checked as a whole exactly as parse_json would check it (nesting limit
// 128, no repeated member name), and a text whose object map cannot be found is parsed as one tree, so
// that the screens refuse it as they refuse any description of another shape.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace redaction_core::inflate {

// How every reader of qpdf's description reads its text: JSON as qpdf 11.3 writes it, whose names ("/...")
// hold a PDF name's bytes as they are (not always UTF-8: a font name in GBK) and whose reals keep the
// file's own spelling ("612.", "+.5"); strict everywhere else.
kivora_base::JsonReadOptions qpdf_json_read_options(std::size_t max_depth = 128);

class QpdfDescription {
public:
    struct StreamEntry {
        std::string_view key;                // "obj:12 0 R"
        const kivora_base::JsonValue* entry; // the whole entry: {"stream": ...}
    };

    // Over a parsed description, which must outlive the result.
    static QpdfDescription over(const kivora_base::JsonValue& tree);
    // Reads qpdf's output text, which `keeper` keeps alive for as long as the result lives; nothing when
    // the text is not exactly one JSON value (nesting limit 128, member names unique in every object).
    static std::optional<QpdfDescription> read(std::string_view text, std::shared_ptr<const void> keeper);

    QpdfDescription(QpdfDescription&&) noexcept;
    QpdfDescription& operator=(QpdfDescription&&) noexcept;
    ~QpdfDescription();

    // Whether the description has qpdf's shape: an object whose "qpdf" member is an array whose second
    // element is an object (the object map).
    bool shaped() const { return shaped_; }
    // The object map's entry with this key (the first of repeated keys), or nullptr. A pointer stays valid
    // for as long as the description lives.
    const kivora_base::JsonValue* entry(std::string_view key) const;
    // Every entry that is an object with a "stream" member, in ascending byte order of their keys (repeated
    // keys in document order).
    const std::vector<StreamEntry>& streams() const { return streams_; }
    // "obj:N G R" of every stream some dictionary (an entry's "value", else its stream's "dict") names as
    // /Contents, directly or through an array (itself reached through references as resolve_entry does).
    const std::set<std::string>& content_keys() const { return content_keys_; }
    // What a value stands for: a reference string ("12 0 R") is looked up as "obj:12 0 R" and replaced by the
    // entry's "value", else by its stream's "dict"; the result is examined again. At most eight tests: seven
    // references in a row resolve, an eighth gives null, as does a reference with no such entry.
    const kivora_base::JsonValue& resolve_entry(const kivora_base::JsonValue& value) const;

private:
    QpdfDescription();
    void index_entries();

    struct Slot {
        std::string key;
        std::size_t begin = 0; // the value's text, for an entry read from text and not kept
        std::size_t end = 0;
        const kivora_base::JsonValue* value = nullptr; // kept or borrowed
    };

    bool shaped_ = false;
    std::shared_ptr<const void> keeper_;
    std::string_view text_;
    std::unique_ptr<kivora_base::JsonValue> whole_; // a text of another shape, parsed whole
    std::vector<Slot> slots_;                       // document order
    std::vector<std::unique_ptr<kivora_base::JsonValue>> kept_;
    std::unordered_map<std::string_view, std::size_t> index_;
    mutable std::unordered_map<std::size_t, std::unique_ptr<kivora_base::JsonValue>> parsed_;
    std::vector<StreamEntry> streams_;
    std::set<std::string> content_keys_;
};

} // namespace redaction_core::inflate
