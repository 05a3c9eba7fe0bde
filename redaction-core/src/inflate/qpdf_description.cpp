#include "redaction_core/inflate/qpdf_description.hpp"

#include <algorithm>
#include <utility>

namespace redaction_core::inflate {

using kivora_base::JsonMember;
using kivora_base::JsonReadOptions;
using kivora_base::JsonValue;

JsonReadOptions qpdf_json_read_options(std::size_t max_depth) {
    JsonReadOptions options;
    options.max_depth = max_depth;
    options.raw_bytes_in_slash_strings = true;
    options.pdf_real_numbers = true;
    return options;
}

namespace {

constexpr std::size_t kDepthLimit = 128;
// Containers open around an entry of the object map: the description, its "qpdf" array and the map.
constexpr std::size_t kEntryDepth = 3;
constexpr int kResolveTests = 8;

const JsonValue& null_value() {
    static const JsonValue null;
    return null;
}

bool is_reference(const JsonValue& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.as_string();
    return text.size() >= 2 && text.ends_with(" R");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds its way through the text by its strings and brackets only; whether the text is JSON is decided
// by the strict reader, on the pieces this cuts it into.
struct Scanner {
    std::string_view text;
    std::size_t at = 0;

    void space() {
        while (at < text.size() && is_space(text[at])) ++at;
    }
    bool next_is(char c) {
        space();
        return at < text.size() && text[at] == c;
    }
    bool take(char c) {
        if (!next_is(c)) return false;
        ++at;
        return true;
    }
    bool skip_string() {
        ++at;
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                return at <= text.size();
            }
        }
        return false;
    }
    // The text of one value: [begin, end).
    std::optional<std::pair<std::size_t, std::size_t>> value() {
        space();
        const std::size_t begin = at;
        if (at >= text.size()) return std::nullopt;
        const char first = text[at];
        if (first == '"') {
            if (!skip_string()) return std::nullopt;
        } else if (first == '{' || first == '[') {
            std::size_t depth = 0;
            for (;;) {
                if (at >= text.size()) return std::nullopt;
                const char c = text[at];
                if (c == '"') {
                    if (!skip_string()) return std::nullopt;
                    continue;
                }
                ++at;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0) break;
                }
            }
        } else {
            while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != '}' &&
                   text[at] != ']' && text[at] != ':')
                ++at;
            if (at == begin) return std::nullopt;
        }
        return std::pair{begin, at};
    }
    // A member's name as it stands (quotes included).
    std::optional<std::string_view> name() {
        if (!next_is('"')) return std::nullopt;
        const std::size_t begin = at;
        if (!skip_string()) return std::nullopt;
        return text.substr(begin, at - begin);
    }
};

struct Cut {
    std::size_t name_begin = 0; // the member's name, quotes included
    std::size_t name_end = 0;
    std::size_t begin = 0; // its value
    std::size_t end = 0;
};

struct ObjectMap {
    std::size_t begin = 0; // the map, braces included
    std::size_t end = 0;
    std::vector<Cut> members; // in document order
};

// The object map (qpdf[1]) and its members; nothing when the text is not of that shape as far as its
// brackets and strings tell. Between the map's members only white space, one comma and one colon are
// taken, as the strict reader takes them.
std::optional<ObjectMap> cut_object_map(std::string_view text) {
    Scanner s{text};
    if (!s.take('{')) return std::nullopt;
    if (s.next_is('}')) return std::nullopt;
    for (;;) {
        const auto name = s.name();
        if (!name || !s.take(':')) return std::nullopt;
        if (*name != "\"qpdf\"") {
            if (!s.value()) return std::nullopt;
        } else {
            if (!s.take('[') || !s.value() || !s.take(',') || !s.next_is('{')) return std::nullopt;
            ObjectMap map;
            map.begin = s.at++;
            if (s.take('}')) {
                map.end = s.at;
                return map;
            }
            for (;;) {
                Cut cut;
                s.space();
                cut.name_begin = s.at;
                if (!s.name()) return std::nullopt;
                cut.name_end = s.at;
                if (!s.take(':')) return std::nullopt;
                const auto value = s.value();
                if (!value) return std::nullopt;
                cut.begin = value->first;
                cut.end = value->second;
                map.members.push_back(cut);
                if (s.take(',')) continue;
                if (!s.take('}')) return std::nullopt;
                map.end = s.at;
                return map;
            }
        }
        if (!s.take(',')) return std::nullopt;
    }
}

std::optional<JsonValue> parse_entry(std::string_view text) {
    auto parsed = kivora_base::parse_json(text, qpdf_json_read_options(kDepthLimit - kEntryDepth));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The dictionary an entry stands for: its "value" when that is an object, else its stream's "dict";
// nullptr otherwise (also for an entry whose "value" is no dictionary).
const JsonValue* entry_dictionary(const JsonValue& entry) {
    if (!entry.is_object()) return nullptr;
    if (const JsonValue* value = entry.find("value")) return value->is_object() ? value : nullptr;
    const JsonValue* stream = entry.find("stream");
    if (stream == nullptr || !stream->is_object()) return nullptr;
    const JsonValue* dict = stream->find("dict");
    return dict != nullptr && dict->is_object() ? dict : nullptr;
}

} // namespace

QpdfDescription::QpdfDescription() = default;
QpdfDescription::QpdfDescription(QpdfDescription&&) noexcept = default;
QpdfDescription& QpdfDescription::operator=(QpdfDescription&&) noexcept = default;
QpdfDescription::~QpdfDescription() = default;

QpdfDescription QpdfDescription::over(const JsonValue& tree) {
    QpdfDescription description;
    const JsonValue* qpdf = tree.is_object() ? tree.find("qpdf") : nullptr;
    description.shaped_ =
        qpdf != nullptr && qpdf->is_array() && qpdf->as_array().size() >= 2 && qpdf->as_array()[1].is_object();
    if (!description.shaped_) return description;
    for (const JsonMember& member : qpdf->as_array()[1].as_object())
        description.slots_.push_back(Slot{member.key, 0, 0, &member.value});
    description.index_entries();
    return description;
}

std::optional<QpdfDescription> QpdfDescription::read(std::string_view text, std::shared_ptr<const void> keeper) {
    QpdfDescription description;
    description.keeper_ = std::move(keeper);
    description.text_ = text;
    const auto map = cut_object_map(text);
    if (!map) {
        auto whole = kivora_base::parse_json(text, qpdf_json_read_options(kDepthLimit));
        if (!whole) return std::nullopt;
        description.whole_ = std::make_unique<JsonValue>(std::move(*whole));
        QpdfDescription over_whole = over(*description.whole_);
        over_whole.keeper_ = std::move(description.keeper_);
        over_whole.text_ = text;
        over_whole.whole_ = std::move(description.whole_);
        return over_whole;
    }

    // The text around the map, the map standing as {}: read whole, it answers for all that is not the
    // map (nesting, what comes before and after it) and places the map where the reader finds qpdf[1].
    {
        std::string frame;
        frame.reserve(text.size() - (map->end - map->begin) + 2);
        frame.append(text.substr(0, map->begin));
        frame.append("{}");
        frame.append(text.substr(map->end));
        const auto read_frame = kivora_base::parse_json(frame, qpdf_json_read_options(kDepthLimit));
        if (!read_frame) return std::nullopt;
        const JsonValue* qpdf = read_frame->find("qpdf");
        if (qpdf == nullptr || !qpdf->is_array() || qpdf->as_array().size() < 2 ||
            !qpdf->as_array()[1].is_object() || !qpdf->as_array()[1].as_object().empty())
            return std::nullopt;
    }

    // The map's names, each read as the reader reads a string; a name that comes twice refuses the text.
    description.slots_.reserve(map->members.size());
    for (const Cut& cut : map->members) {
        const auto name = kivora_base::parse_json(text.substr(cut.name_begin, cut.name_end - cut.name_begin),
                                                  qpdf_json_read_options(kDepthLimit));
        if (!name || !name->is_string()) return std::nullopt;
        description.slots_.push_back(Slot{name->as_string(), cut.begin, cut.end, nullptr});
    }
    description.index_.reserve(description.slots_.size());
    for (std::size_t i = 0; i < description.slots_.size(); ++i)
        if (!description.index_.emplace(description.slots_[i].key, i).second) return std::nullopt;

    // Every value is read strictly once; those holding a stream are kept.
    for (Slot& slot : description.slots_) {
        auto value = parse_entry(text.substr(slot.begin, slot.end - slot.begin));
        if (!value) return std::nullopt;
        if (value->is_object() && value->find("stream") != nullptr) {
            description.kept_.push_back(std::make_unique<JsonValue>(std::move(*value)));
            slot.value = description.kept_.back().get();
        }
    }
    description.shaped_ = true;
    description.index_entries();
    return description;
}

void QpdfDescription::index_entries() {
    if (index_.empty()) {
        index_.reserve(slots_.size());
        for (std::size_t i = 0; i < slots_.size(); ++i)
            index_.emplace(slots_[i].key, i); // the first of repeated keys wins
    }

    for (const Slot& slot : slots_) {
        const JsonValue* entry = slot.value;
        if (entry != nullptr && entry->is_object() && entry->find("stream") != nullptr)
            streams_.push_back(StreamEntry{slot.key, entry});
    }
    std::ranges::stable_sort(streams_, [](const StreamEntry& a, const StreamEntry& b) { return a.key < b.key; });

    for (const Slot& slot : slots_) {
        // An entry read from text and not kept is read again only when its text may name /Contents.
        std::optional<JsonValue> reread;
        const JsonValue* entry = slot.value;
        if (entry == nullptr) {
            const std::string_view value_text = text_.substr(slot.begin, slot.end - slot.begin);
            if (value_text.find("/Contents") == std::string_view::npos &&
                value_text.find('\\') == std::string_view::npos)
                continue;
            reread = parse_entry(value_text);
            if (!reread) continue;
            entry = &*reread;
        }
        const JsonValue* dict = entry_dictionary(*entry);
        const JsonValue* contents = dict != nullptr ? dict->find("/Contents") : nullptr;
        if (contents == nullptr) continue;
        if (is_reference(*contents)) content_keys_.insert("obj:" + contents->as_string());
        const JsonValue& array = contents->is_array() ? *contents : resolve_entry(*contents);
        if (!array.is_array()) continue;
        for (const JsonValue& element : array.as_array())
            if (is_reference(element)) content_keys_.insert("obj:" + element.as_string());
    }
}

const JsonValue* QpdfDescription::entry(std::string_view key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    const std::size_t i = found->second;
    const Slot& slot = slots_[i];
    if (slot.value != nullptr) return slot.value;
    if (const auto cached = parsed_.find(i); cached != parsed_.end()) return cached->second.get();
    // Read once already, so it reads again.
    auto value = parse_entry(text_.substr(slot.begin, slot.end - slot.begin));
    if (!value) return nullptr;
    return parsed_.emplace(i, std::make_unique<JsonValue>(std::move(*value))).first->second.get();
}

const JsonValue& QpdfDescription::resolve_entry(const JsonValue& value) const {
    const JsonValue* current = &value;
    for (int test = 0; test < kResolveTests; ++test) {
        if (!is_reference(*current)) return *current;
        const JsonValue* found = entry("obj:" + current->as_string());
        if (found == nullptr || !found->is_object()) return null_value();
        if (const JsonValue* object = found->find("value")) {
            current = object;
            continue;
        }
        const JsonValue* stream = found->find("stream");
        const JsonValue* dict = stream != nullptr && stream->is_object() ? stream->find("dict") : nullptr;
        if (dict == nullptr) return null_value();
        current = dict;
    }
    return null_value();
}

} // namespace redaction_core::inflate
