#pragma once
// The in-memory values of a PDF file: PdfObject (one PDF value, ten kinds), Dictionary (insertion-ordered
// map with byte-string keys), Stream, StringFormat, and the small accessors used on them everywhere.
//
// All values are plain owned data; copying an object copies its whole tree. References between indirect
// objects are Reference values holding an ObjectId; nothing here follows them.
//
// Byte strings (names, dictionary keys, string values) may contain any byte (NUL and bytes >= 0x80
// included): string values are held in std::string, dictionary keys in NameKey, short names inside the
// PdfObject; stream data is held in Bytes.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <bit>
#include <compare>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "saprel/error.hpp"
#include "saprel/object_id.hpp"

namespace saprel {

using Bytes = std::vector<std::uint8_t>;

// How a String was written and is written again: (literal) or <hexadecimal>.
enum class StringFormat : std::uint8_t { Literal, Hexadecimal };

// The ten kinds of PdfObject, in their fixed order.
enum class ObjectKind : std::uint8_t {
    Null,
    Boolean,
    Integer,
    Real,
    Name,
    String,
    Array,
    Dictionary,
    Stream,
    Reference
};

class PdfObject;
class ObjectTable;

namespace detail {
// Where a loaded indirect object that has not been parsed yet is read from when it is first asked for
// (see ObjectTable::set_pending_reader): the loader checked that it parses, and keeps only this. Only a
// table's cells hold such values; every access through the table parses them first.
struct PendingRead {
    enum class Form : std::uint8_t {
        // The indirect object at `position` of the file.
        Direct = 1,
        // The same, a stream whose /Length the loader fetched by reference and found to be `extra`.
        DirectWithLength = 2,
        // The member at `position` of the decoded data of the object stream the reader lists as
        // number `extra`.
        Member = 3,
    };
    Form form = Form::Direct;
    std::uint64_t position = 0;
    std::uint64_t extra = 0; // below 2^48
    friend bool operator==(const PendingRead&, const PendingRead&) = default;
};
} // namespace detail

} // namespace saprel

// The element buffers of Array (and of every other std::vector<PdfObject>). They come from the heap,
// except those the loader asks for exactly sized while building a parsed array inside a box slab scope
// (see saprel/src/box_slab.hpp): those are carved from the thread's slab, without an allocator header or
// rounding. A released buffer is given back to whichever it came from (slabs are registered by
// address), from any thread.
template <> class std::allocator<saprel::PdfObject> {
public:
    using value_type = saprel::PdfObject;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    constexpr allocator() noexcept = default;
    constexpr allocator(const allocator&) noexcept = default;
    template <class Other> constexpr allocator(const allocator<Other>&) noexcept {}
    constexpr allocator& operator=(const allocator&) noexcept = default;

    [[nodiscard]] saprel::PdfObject* allocate(std::size_t count);
    void deallocate(saprel::PdfObject* buffer, std::size_t count) noexcept;
    std::size_t max_size() const noexcept;

    friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

namespace saprel {

struct Null {
    bool operator==(const Null&) const = default;
};

// A name's bytes, without the leading slash, with #xx escapes already resolved.
struct Name {
    std::string bytes;
    bool operator==(const Name&) const = default;
};

// A string's decoded bytes and the form it was written in (both take part in equality).
struct PdfString {
    std::string bytes;
    StringFormat format = StringFormat::Literal;
    bool operator==(const PdfString&) const = default;
};

using Array = std::vector<PdfObject>;

// A dictionary key: the name's bytes (without the slash, escapes resolved) in eight bytes. Keys of up to
// seven bytes are held in the key itself; longer keys that PDF files commonly use point at one shared
// constant; any other key owns a heap copy. Reads as the text it holds: converts to std::string_view and
// std::string and compares with text.
class NameKey {
public:
    NameKey() noexcept : word_(kEmptyWord) {}
    explicit NameKey(std::string_view bytes);
    NameKey(const NameKey& other);
    NameKey(NameKey&& other) noexcept : word_(other.word_) { other.word_ = kEmptyWord; }
    NameKey& operator=(const NameKey& other);
    NameKey& operator=(NameKey&& other) noexcept;
    ~NameKey() { release(); }

    std::string_view view() const noexcept {
        if (word_ & kInlineTag)
            return std::string_view(reinterpret_cast<const char*>(&word_) + 1, (word_ & 0xFF) >> 1);
        if (word_ & kSharedTag) return *reinterpret_cast<const std::string_view*>(word_ & ~kSharedTag);
        return *reinterpret_cast<const std::string*>(word_);
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return view().empty(); }
    const char* data() const noexcept { return view().data(); }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }

    // The inline form of `bytes` when it has one (seven bytes or fewer); compares with word().
    static std::optional<std::uint64_t> inline_word(std::string_view bytes) noexcept {
        if (bytes.size() > kInlineMax) return std::nullopt;
        std::uint64_t word = 0;
        std::memcpy(reinterpret_cast<char*>(&word) + 1, bytes.data(), bytes.size());
        return word | (static_cast<std::uint64_t>(bytes.size()) << 1) | kInlineTag;
    }
    std::uint64_t word() const noexcept { return word_; }
    bool is_inline() const noexcept { return (word_ & kInlineTag) != 0; }

    friend bool operator==(const NameKey& a, const NameKey& b) noexcept {
        return a.word_ == b.word_ || (!a.is_inline() && !b.is_inline() && a.view() == b.view());
    }
    friend bool operator==(const NameKey& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const NameKey& a, std::string_view b) noexcept {
        return a.view().compare(b) <=> 0;
    }
    friend std::ostream& operator<<(std::ostream& out, const NameKey& key);

private:
    // Little-endian layout: the lowest byte holds the tags. Inline: bit 0 set, bits 1-3 the length,
    // bytes 1-7 the name. Otherwise a pointer: bit 1 set for a shared constant (std::string_view),
    // clear for an owned std::string.
    static constexpr std::uint64_t kInlineTag = 1;
    static constexpr std::uint64_t kSharedTag = 2;
    static constexpr std::size_t kInlineMax = 7;
    static constexpr std::uint64_t kEmptyWord = kInlineTag;
    void release() noexcept {
        if ((word_ & (kInlineTag | kSharedTag)) == 0) delete reinterpret_cast<std::string*>(word_);
        word_ = kEmptyWord;
    }

    std::uint64_t word_;
};

static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(NameKey) == 8);

// Insertion-ordered map from byte-string keys (without the slash) to PdfObject, with unique keys.
// - set/insert of a present key replaces the value in place (the entry keeps its position);
// - set/insert of an absent key appends at the end;
// - remove moves the last entry into the removed entry's position.
// The order is part of every written file. Lookups are hashed with a per-dictionary random seed once the
// dictionary is larger than a few entries; the seed never influences order or results.
//
// Entries are (NameKey, PdfObject) pairs of 24 bytes behind a 16-byte header. A dictionary held by a
// PdfObject keeps its entries in the same allocation as itself while it does not grow.
class Dictionary {
public:
    using Entry = std::pair<NameKey, PdfObject>;
    using const_iterator = const Entry*;

    Dictionary() noexcept = default;
    Dictionary(const Dictionary& other);
    // Moving out of a dictionary held by a PdfObject allocates (its entries share the object's storage).
    Dictionary(Dictionary&& other);
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other);
    ~Dictionary();

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The value under a key, or nullptr.
    const PdfObject* find(std::string_view key) const;
    PdfObject* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Position of a key in iteration order, or none.
    std::optional<std::size_t> position(std::string_view key) const;

    // Replace in place or append; the old value is discarded.
    void set(std::string_view key, PdfObject value);
    // Same placement; hands back the previous value, if any.
    std::optional<PdfObject> insert(std::string_view key, PdfObject value);
    // Removes the key (the last entry moves into the gap); hands back the removed value, if any.
    std::optional<PdfObject> remove(std::string_view key);
    void clear() noexcept;
    // Room for `count` entries in all, so that appending up to that many does not reallocate.
    void reserve(std::size_t count);
    // Gives back storage reserved beyond the present entries (for dictionaries that are complete).
    void shrink_to_fit();

    // Iteration by position, in insertion order (keys cannot be changed in place).
    std::span<const Entry> entries() const noexcept;
    const Entry& entry_at(std::size_t i) const;
    PdfObject& value_at(std::size_t i);
    const PdfObject& value_at(std::size_t i) const;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    // Equal when both hold the same keys with equal values; entry order is ignored.
    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    friend class PdfObject;
    struct Index;
    static constexpr std::uint32_t kInlineStorage = 0x80000000u; // flag in capacity_

    // A block of separately held entries starts with the index pointer; the entries follow.
    static constexpr std::size_t kBlockHeader = sizeof(void*);

    std::optional<std::size_t> lookup(std::string_view key) const;
    void index_after_append();
    void append(NameKey key, PdfObject value);
    void reallocate(std::size_t capacity);
    bool storage_is_inline() const noexcept { return (capacity_ & kInlineStorage) != 0; }
    std::size_t capacity() const noexcept { return capacity_ & ~kInlineStorage; }
    inline Entry* data() noexcept;
    inline const Entry* data() const noexcept;
    // The hashed index, present once the dictionary outgrows a linear scan.
    Index* index() const noexcept {
        if (storage_is_inline()) return static_cast<Index*>(store_);
        return store_ != nullptr ? *static_cast<Index* const*>(store_) : nullptr;
    }
    // Needs storage unless `index` is null.
    void set_index(Index* index) noexcept;
    void destroy_entries() noexcept;
    // Destroys the entries and the index and gives back separately held storage: no storage is left.
    void release_all() noexcept;
    // A heap Dictionary whose entries follow it in the same allocation, taking over `from`'s entries;
    // `in_slab` tells whether that allocation is a slab's box (see delete_boxed). The box has room for
    // `from.size()` entries, which the holder keeps: later changes may move the entries out of the box,
    // and the dictionary then no longer knows the box's size.
    static Dictionary* make_boxed(Dictionary&& from, bool& in_slab);
    static Dictionary* make_boxed_copy(const Dictionary& from);
    // Destroys the dictionary and gives its box back; a slab's box is released as a whole (its header and
    // room for `box_entries` entries).
    static void delete_boxed(Dictionary* dict, bool in_slab, std::uint32_t box_entries) noexcept;

    // Entries following this object (inline storage): the index, or null. Otherwise null (no storage) or
    // the block holding the index pointer and then `capacity()` entries.
    void* store_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

static_assert(sizeof(Dictionary) == 16);

// A dictionary with data bytes.
struct Stream {
    Dictionary dict;
    // The data as held: encoded as /Filter says, unless a step decoded it. /Length is not kept in step
    // automatically; stream_set_content and stream_set_plain_content do that.
    Bytes content;
    // Whether later processing may compress the data (true for every stream built by this library).
    bool allows_compression = true;
    // Offset of the first data byte in the buffer the stream was read from; none when built in memory.
    std::optional<std::uint64_t> start_position;

    friend bool operator==(const Stream& a, const Stream& b);
};

// One PDF value in 16 bytes: the kind, then either the value itself (boolean, integer, real, reference, a
// name of up to 14 bytes) or the owning pointer to a separately allocated name, string, array, dictionary
// or stream (values parsed by the loader keep strings, arrays, dictionaries and streams in slabs shared by
// many values, see saprel/src/box_slab.hpp). Copies are deep; a moved-from object is Null. Pointers handed
// out by the accessors stay valid while the object holds the same value, also when the object itself is
// moved.
class PdfObject {
public:
    PdfObject() noexcept { bytes_[0] = static_cast<std::uint8_t>(ObjectKind::Null); }
    PdfObject(Null) noexcept : PdfObject() {}
    PdfObject(Name name);
    PdfObject(PdfString string);
    PdfObject(Array array);
    PdfObject(Dictionary dict);
    PdfObject(Stream stream);
    PdfObject(ObjectId id) noexcept;

    PdfObject(const PdfObject& other);
    PdfObject(PdfObject&& other) noexcept;
    PdfObject& operator=(const PdfObject& other);
    PdfObject& operator=(PdfObject&& other) noexcept;
    ~PdfObject() { release(); }

    static PdfObject null() { return PdfObject(); }
    static PdfObject boolean(bool v) noexcept;
    static PdfObject integer(std::int64_t v) noexcept;
    static PdfObject real(float v) noexcept;
    static PdfObject name(std::string_view bytes);
    static PdfObject string(std::string_view bytes, StringFormat format = StringFormat::Literal) {
        return PdfObject(PdfString{std::string(bytes), format});
    }
    static PdfObject reference(std::uint32_t number, std::uint16_t generation = 0) {
        return PdfObject(ObjectId{number, generation});
    }

    ObjectKind kind() const noexcept { return static_cast<ObjectKind>(bytes_[0]); }
    bool is(ObjectKind k) const noexcept { return kind() == k; }
    bool is_null() const noexcept { return kind() == ObjectKind::Null; }

    // Kind-checked access: none / nullptr for another kind.
    std::optional<bool> as_bool() const;
    std::optional<std::int64_t> as_integer() const;
    std::optional<float> as_real() const;
    std::optional<std::string_view> as_name() const; // name bytes
    const PdfString* as_string() const { return boxed<PdfString>(ObjectKind::String); }
    PdfString* as_string() { return boxed<PdfString>(ObjectKind::String); }
    const Array* as_array() const { return boxed<Array>(ObjectKind::Array); }
    Array* as_array() { return boxed<Array>(ObjectKind::Array); }
    const Dictionary* as_dictionary() const { return boxed<Dictionary>(ObjectKind::Dictionary); }
    Dictionary* as_dictionary() { return boxed<Dictionary>(ObjectKind::Dictionary); }
    const Stream* as_stream() const { return boxed<Stream>(ObjectKind::Stream); }
    Stream* as_stream() { return boxed<Stream>(ObjectKind::Stream); }
    std::optional<ObjectId> as_reference() const;

    // A value that stands for an object the loader has not parsed yet (see detail::PendingRead). Such a
    // value is no kind of object: it is only ever held in a table's cells. The read may be published into
    // the value while other threads ask is_pending().
    static PdfObject pending(const detail::PendingRead& read) noexcept;
    bool is_pending() const noexcept {
        return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(bytes_[0])).load(std::memory_order_acquire) ==
               kPendingKind;
    }
    // The read a pending value stands for, or none.
    std::optional<detail::PendingRead> pending_read() const noexcept;

    // Kind-wise equality: Real compares as IEEE floats (NaN differs from itself, 0 equals -0),
    // strings compare bytes and format, dictionaries ignore entry order.
    friend bool operator==(const PdfObject& a, const PdfObject& b);

private:
    // bytes_[0]: the kind. Names: bytes_[1] is the length of a name held in bytes_[2..16), or kHeapName
    // when bytes_[8..16) points to a std::string. Other kinds: bytes_[8..16) holds the scalar or pointer;
    // for a string, array, dictionary or stream bytes_[1] is kSlabBox when the pointer is a slab's box,
    // and a dictionary's bytes_[4..8) holds the number of entries its box has room for.
    static constexpr std::size_t kPayload = 8;
    static constexpr std::size_t kBoxEntries = 4;
    static constexpr std::uint8_t kHeapName = 0xFF;
    static constexpr std::uint8_t kSlabBox = 1;
    static constexpr std::size_t kInlineName = 14;
    // bytes_[0] of a pending value: bytes_[1] the form, bytes_[2..8) the extra, bytes_[8..16) the position.
    static constexpr std::uint8_t kPendingKind = 0xF0;

    friend class ObjectTable;
    // Replaces this pending value with `value`; the kind is stored last, so that a thread that sees it no
    // longer pending (is_pending) sees the whole value.
    void publish(PdfObject&& value) noexcept;

    template <class T> T load() const noexcept {
        T value;
        std::memcpy(&value, bytes_ + kPayload, sizeof(T));
        return value;
    }
    template <class T> void store(ObjectKind k, T value) noexcept {
        bytes_[0] = static_cast<std::uint8_t>(k);
        std::memcpy(bytes_ + kPayload, &value, sizeof(T));
    }
    void* pointer() const noexcept { return load<void*>(); }
    template <class T> T* boxed(ObjectKind k) const noexcept {
        return kind() == k ? static_cast<T*>(pointer()) : nullptr;
    }
    // Stores `value` in a box of its own: a slab's while the loader builds values on this thread.
    template <class T> void box(ObjectKind k, T&& value);
    bool in_slab() const noexcept { return bytes_[1] == kSlabBox; }
    std::uint32_t box_entries() const noexcept {
        std::uint32_t entries;
        std::memcpy(&entries, bytes_ + kBoxEntries, sizeof entries);
        return entries;
    }
    void release() noexcept;

    alignas(8) std::uint8_t bytes_[16]{};
};

static_assert(sizeof(PdfObject) == 16);

// --- object accessors -----------------------------------------------------------------------------

// "Null", "Boolean", "Integer", "Real", "Name", "String", "Array", "Dictionary", "Stream", "Reference".
std::string_view object_kind_name(ObjectKind kind) noexcept;
std::string_view object_kind_name(const PdfObject& object) noexcept;

// Integer (to the nearest float) or Real; else ObjectType("Integer or Real", found).
PdfResult<float> object_as_float(const PdfObject& object);

// dict_type_name of a Dictionary or of a Stream's dictionary; else ObjectType("Dictionary or Stream", found).
// The view points into the object (or at a constant).
PdfResult<std::string_view> object_type_name(const PdfObject& object);

// True when `test` holds for the object or any value inside it (array elements, dictionary values, a
// stream's dictionary). Walks with an explicit stack, so depth never exhausts the call stack.
template <class Test> bool any_value_in(const PdfObject& object, Test&& test) {
    std::vector<const PdfObject*> pending{&object};
    while (!pending.empty()) {
        const PdfObject* current = pending.back();
        pending.pop_back();
        if (test(*current)) return true;
        const Dictionary* dict = current->as_dictionary();
        if (const Stream* stream = current->as_stream()) dict = &stream->dict;
        if (const Array* array = current->as_array()) {
            for (const PdfObject& element : *array)
                pending.push_back(&element);
        } else if (dict) {
            for (const auto& entry : dict->entries())
                pending.push_back(&entry.second);
        }
    }
    return false;
}

// True when the object holds a Real that is infinite or NaN (which no PDF syntax can express).
bool holds_non_finite_real(const PdfObject& object);

// --- dictionary operations (text keys are taken as their bytes) ---------------------------------------

Dictionary new_dictionary();
// Absent key: DictKey carrying the key as text (invalid UTF-8 replaced by U+FFFD).
PdfResult<const PdfObject*> dict_get(const Dictionary& dict, std::string_view key);
PdfResult<PdfObject*> dict_get_mut(Dictionary& dict, std::string_view key);
void dict_set(Dictionary& dict, std::string_view key, PdfObject value);
void dict_set_integer(Dictionary& dict, std::string_view key, std::int64_t value);
void dict_set_name(Dictionary& dict, std::string_view key, std::string_view name);
void dict_set_array(Dictionary& dict, std::string_view key, Array array);
// Sets a Reference to (number, generation 0).
void dict_set_reference(Dictionary& dict, std::string_view key, std::uint32_t number);
void dict_set_key_bytes(Dictionary& dict, std::string_view key, PdfObject value);
std::optional<PdfObject> dict_insert(Dictionary& dict, std::string_view key, PdfObject value);
std::optional<PdfObject> dict_remove(Dictionary& dict, std::string_view key);
// /Type when it is a Name; else "Linearized" when /Linearized is present; else DictKey("Linearized").
PdfResult<std::string_view> dict_type_name(const Dictionary& dict);
// True when /Type is a Name equal to `name` (no fallback to /Linearized).
bool dict_has_type(const Dictionary& dict, std::string_view name);

// --- stream operations -------------------------------------------------------------------------------

// The full name of a filter given by its short name (Fl, AHx, A85, LZW, RL, CCF, DCT, as inline images write
// them; PDF readers take the short names in a stream's dictionary as well); any other name as it is.
std::string_view full_filter_name(std::string_view name);
// Filter names in /Filter order, short names given in full. Missing: DictKey("Filter"); an array element
// that is not a Name: ObjectType("Name", found); any other kind (a Reference included): ObjectType("Name or
// Array", found).
PdfResult<std::vector<std::string>> stream_filters(const Stream& stream);
// Replaces the content, then sets /Length to its length.
void stream_set_content(Stream& stream, Bytes content);
// Removes /DecodeParms, removes /Filter, sets /Length, then replaces the content (this order fixes the
// entry order the writer emits).
void stream_set_plain_content(Stream& stream, Bytes content);

// Bytes read as UTF-8 with every invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

// --- inline members that need PdfObject complete -------------------------------------------------------

namespace detail {
// Throws std::out_of_range for a position past the end (as std::vector::at does).
[[noreturn]] void throw_position(std::size_t i, std::size_t size);
inline void check_position(std::size_t i, std::size_t size) {
    if (i >= size) throw_position(i, size);
}
} // namespace detail

inline Dictionary::Entry* Dictionary::data() noexcept {
    return const_cast<Entry*>(std::as_const(*this).data());
}
inline const Dictionary::Entry* Dictionary::data() const noexcept {
    if (storage_is_inline()) return reinterpret_cast<const Entry*>(this + 1);
    return store_ != nullptr ? reinterpret_cast<const Entry*>(static_cast<const char*>(store_) + kBlockHeader)
                             : nullptr;
}
inline std::span<const Dictionary::Entry> Dictionary::entries() const noexcept {
    return {data(), size_};
}
inline Dictionary::const_iterator Dictionary::begin() const noexcept {
    return data();
}
inline Dictionary::const_iterator Dictionary::end() const noexcept {
    return data() + size_;
}
inline const Dictionary::Entry& Dictionary::entry_at(std::size_t i) const {
    detail::check_position(i, size_);
    return data()[i];
}
inline PdfObject& Dictionary::value_at(std::size_t i) {
    detail::check_position(i, size_);
    return data()[i].second;
}
inline const PdfObject& Dictionary::value_at(std::size_t i) const {
    detail::check_position(i, size_);
    return data()[i].second;
}

} // namespace saprel
