// Dictionary storage and lookup, object equality and the small accessors of the object model.
#include "saprel/object.hpp"

#include "base/utf.hpp"
#include "box_slab.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <type_traits>

namespace saprel {
namespace {

// Dictionaries up to this size are searched linearly; larger ones keep a hashed index.
constexpr std::size_t kLinearLimit = 8;

// SipHash-1-3 of the key under a 128-bit per-dictionary seed (keeps lookups on crafted keys
// from degrading into long probe chains).
std::uint64_t rotl(std::uint64_t x, int b) {
    return std::rotl(x, b);
}

// The four 64-bit words that SipHash works on. round() is the standard add, rotate and xor
// sequence, where later steps read words changed by earlier ones, so neither the order nor the
// rotation counts may change.
struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Takes the key eight bytes at a time, one round per word, then closes with a last word and three
// more rounds. An 11-byte key gives full = 8: one whole word, then a word with bytes 8 to 10 in
// its low end and the length 11 in its top byte.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    std::size_t full = n & ~static_cast<std::size_t>(7);
    for (std::size_t i = 0; i < full; i += 8) {
        // Builds the word byte by byte with the lowest address in the low bits, so the hash is the
        // same on hosts of either byte order and data needs no alignment.
        std::uint64_t m = 0;
        for (int j = 7; j >= 0; --j)
            m = (m << 8) | p[i + static_cast<std::size_t>(j)];
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The closing word is mixed in even when no bytes are left over. The length in its top byte
    // keeps keys apart that differ only in trailing zero bytes.
    std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t j = 0; j < (n & 7); ++j)
        b |= static_cast<std::uint64_t>(p[full + j]) << (8 * j);
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Per-thread generator of dictionary seeds, seeded once from the operating system.
std::uint64_t next_seed() {
    // Being thread_local, the state needs no lock. Two 32-bit draws of the random device fill its
    // 64 bits.
    thread_local std::uint64_t state = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    // A SplitMix64 step: the state advances by an odd constant and the shifts and multiplications
    // scramble it. Each step can be reversed, so one thread gets no repeated value until the state
    // has gone through all 2^64 values.
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Dictionary keys longer than seven bytes that PDF files use often: each is held once, and keys equal to
// one of them point at it.
constexpr std::string_view kSharedKeys[] = {
    "AFRelationship", "AcroForm", "ActualText", "Alternates", "AvgWidth", "BaseEncoding", "BaseFont",
    "BaseState", "BaseVersion", "BitsPerComponent", "BitsPerCoordinate", "BitsPerFlag", "BitsPerSample",
    "BlackPoint", "BleedBox", "ByteRange", "CIDSystemInfo", "CIDToGIDMap", "CapHeight", "CharProcs",
    "CenterWindow", "ClassMap", "Collection", "ColorSpace", "Colorants", "Components", "ContactInfo",
    "Contents", "CreationDate", "DecodeParms", "DescendantFonts", "DestOutputProfile", "Differences",
    "Direction", "DisplayDocTitle", "EarlyChange", "EmbeddedFiles", "EncryptMetadata", "Encoding",
    "ExtGState", "ExtensionLevel", "Extensions", "FirstChar", "FitWindow", "FontBBox", "FontDescriptor",
    "FontFamily", "FontFile", "FontFile2", "FontFile3", "FontMatrix", "FontName", "FontStretch",
    "FontWeight", "FormType", "Function", "Functions", "HalftoneType", "HideMenubar", "HideToolbar",
    "HideWindowUI", "ImageMask", "Interpolate", "Isolated", "ItalicAngle", "JavaScript", "Keywords",
    "Knockout", "LastChar", "LastModified", "Linearized", "Location", "MarkInfo", "MaxWidth", "MediaBox",
    "Metadata", "MissingWidth", "NeedAppearances", "NonFullScreenPageMode", "NumCopies", "OCProperties",
    "OpenAction", "Ordering", "Outlines", "OutputCondition", "OutputConditionIdentifier", "OutputIntents",
    "PageLabels", "PageLayout", "PageMode", "PaintType", "ParentTree", "ParentTreeNextKey", "PatternType",
    "PieceInfo", "Predictor", "PrintScaling", "Producer", "Properties", "QuadPoints", "Registry",
    "RegistryName", "Resources", "SMaskInData", "ShadingType", "SigFlags", "StructParent",
    "StructParents", "StructTreeRoot", "SubFilter", "Supplement", "TextKnockout", "TilingType",
    "ToUnicode", "UserProperties", "VerticesPerRow", "ViewerPreferences", "WhitePoint",
};

// Finds the table entry equal to bytes by binary search, or returns null. The result points into
// kSharedKeys, which lives as long as the program, so a NameKey can hold it without owning it.
const std::string_view* shared_key(std::string_view bytes) {
    // Sorted once, on first use, in the same string_view order that the search below relies on;
    // the table itself may therefore be listed in whatever order reads best.
    static const std::vector<const std::string_view*> sorted = [] {
        std::vector<const std::string_view*> keys;
        for (const std::string_view& key : kSharedKeys)
            keys.push_back(&key);
        std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
        return keys;
    }();
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), bytes,
                                     [](const std::string_view* key, std::string_view b) { return *key < b; });
    // lower_bound gives the first key not less than bytes, which may be a different key or the
    // end, so equality still has to be checked.
    return it != sorted.end() && **it == bytes ? *it : nullptr;
}

} // namespace

// --- NameKey -------------------------------------------------------------------------------------------

NameKey::NameKey(std::string_view bytes) {
    // Picks one of three forms for the word: the bytes packed into the word itself, a tagged
    // pointer to a shared key, or an untagged pointer to a string this key owns. Inline comes
    // first, and lookup() depends on that: it compares whole words for each key that inline_word
    // accepts.
    if (auto word = inline_word(bytes)) {
        word_ = *word;
    } else if (const std::string_view* shared = shared_key(bytes)) {
        // The tag sits in pointer bits that must otherwise be zero, and it marks the pointer as
        // not owned. It has to be masked off before the pointer is used.
        word_ = reinterpret_cast<std::uint64_t>(shared) | kSharedTag;
    } else {
        word_ = reinterpret_cast<std::uint64_t>(new std::string(bytes));
    }
}

// Inline and shared words are copied as they are. With neither tag set the word is a pointer to an
// owned string, which must be duplicated, or both keys would delete it.
NameKey::NameKey(const NameKey& other) : word_(other.word_) {
    if ((word_ & (kInlineTag | kSharedTag)) == 0)
        word_ = reinterpret_cast<std::uint64_t>(new std::string(*reinterpret_cast<const std::string*>(word_)));
}

NameKey& NameKey::operator=(const NameKey& other) {
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this key as it was.
        NameKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NameKey& NameKey::operator=(NameKey&& other) noexcept {
    if (this != &other) {
        release();
        word_ = other.word_;
        // The source gives up its word; otherwise both keys would release the same string.
        other.word_ = kEmptyWord;
    }
    return *this;
}

std::ostream& operator<<(std::ostream& out, const NameKey& key) {
    return out << key.view();
}

namespace detail {
// Does not return. Position 5 in a dictionary of 3 gives "dictionary position 5 past its 3
// entries".
void throw_position(std::size_t i, std::size_t size) {
    throw std::out_of_range("dictionary position " + std::to_string(i) + " past its " + std::to_string(size) +
                            " entries");
}
} // namespace detail

// --- Dictionary ----------------------------------------------------------------------------------------

// Open addressing with linear probing over entry positions (slot value = position + 1, 0 = empty).
// Deletion shifts later members of the probe run back so that no tombstones are needed.
struct Dictionary::Index {
    // Each index draws its own seed, so the slots of one index mean nothing under the seed of
    // another. That is why copied dictionaries rebuild the index, while a move hands over the
    // whole object.
    std::uint64_t k0 = 0, k1 = 0;
    std::vector<std::uint32_t> slots;

    Index() : k0(next_seed()), k1(next_seed()) {}

    // Works as a modulus only because the slot count is a power of two. rebuild() must have run
    // first: with no slots the subtraction wraps around and probing would read past the vector.
    std::size_t mask() const { return slots.size() - 1; }
    std::size_t home(std::string_view key) const {
        return static_cast<std::size_t>(siphash13(k0, k1, key)) & mask();
    }

    void rebuild(std::span<const Entry> entries) {
        // Doubles from 16 until at most half of the slots are taken: 8 entries fit in 16 slots, 9
        // need 18 and get 32. The free half also guarantees that probe loops meet an empty slot
        // and stop.
        std::size_t want = 16;
        while (want < entries.size() * 2)
            want *= 2;
        slots.assign(want, 0);
        for (std::size_t i = 0; i < entries.size(); ++i)
            add(entries, i);
    }
    // Takes the first free slot from the key's home onwards. It does not check whether the key is
    // already indexed, and it relies on a free slot being there.
    void add(std::span<const Entry> entries, std::size_t pos) {
        std::size_t s = home(entries[pos].first);
        while (slots[s] != 0)
            s = (s + 1) & mask();
        slots[s] = static_cast<std::uint32_t>(pos + 1);
    }
    // An empty slot ends the search: erase_slot() closes gaps, so a key that is present is never
    // separated from its home by an empty slot.
    std::optional<std::size_t> slot_of(std::span<const Entry> entries, std::string_view key) const {
        std::size_t s = home(key);
        while (slots[s] != 0) {
            if (entries[slots[s] - 1].first == key) return s;
            s = (s + 1) & mask();
        }
        return std::nullopt;
    }
    // Finds the slot by the stored position instead of by comparing keys. The entry at pos must
    // still hold its key, because the probe starts from that key's home.
    std::optional<std::size_t> slot_of_position(std::span<const Entry> entries, std::size_t pos) const {
        std::size_t s = home(entries[pos].first);
        while (slots[s] != 0) {
            if (slots[s] == pos + 1) return s;
            s = (s + 1) & mask();
        }
        return std::nullopt;
    }
    // Empties a slot, then walks the rest of the run and pulls back members that the gap would cut
    // off from their home. It hashes keys through entries, so it must run before the entries
    // themselves are moved.
    void erase_slot(std::span<const Entry> entries, std::size_t hole) {
        slots[hole] = 0;
        std::size_t s = (hole + 1) & mask();
        while (slots[s] != 0) {
            std::size_t h = home(entries[slots[s] - 1].first);
            // Move the member back when its home does not lie cyclically in (hole, s].
            bool keep = hole <= s ? (hole < h && h <= s) : (hole < h || h <= s);
            // With hole 5, a member in slot 6 whose home is 5 moves to 5 and slot 6 becomes the
            // hole; one in slot 7 with home 7 then stays. Across the end of 16 slots, hole 15 and
            // slot 0: home 15 moves back, home 0 stays.
            if (!keep) {
                slots[hole] = slots[s];
                slots[s] = 0;
                hole = s;
            }
            s = (s + 1) & mask();
        }
    }
};

namespace {

// A block for `count` separately held entries, its index pointer cleared; null for none.
void* allocate_block(std::size_t count) {
    if (count == 0) return nullptr;
    void* block = ::operator new(sizeof(void*) + count * sizeof(Dictionary::Entry));
    *static_cast<void**>(block) = nullptr;
    return block;
}

} // namespace

// The index pointer has two homes: store_ itself when the entries sit inline in a box, or the
// first word of the separate block. Without a block there is nowhere to keep it and the call does
// nothing, so an index that needs an owner must not be passed then. The previous index is not
// deleted here.
void Dictionary::set_index(Index* index) noexcept {
    if (storage_is_inline()) {
        store_ = index;
    } else if (store_ != nullptr) {
        *static_cast<Index**>(store_) = index;
    }
}

Dictionary::~Dictionary() {
    release_all();
}

// size_ goes back to 0, so a later call finds nothing left to destroy.
void Dictionary::destroy_entries() noexcept {
    Entry* entries = data();
    for (std::uint32_t i = 0; i < size_; ++i)
        entries[i].~Entry();
    size_ = 0;
}

void Dictionary::release_all() noexcept {
    destroy_entries();
    // The index has to go before the storage, because its pointer is read from store_ or from the
    // block store_ points at.
    delete index();
    if (storage_is_inline()) {
        // Inline entry space belongs to the box and is freed with it, so the capacity stays and
        // the dictionary can be filled again.
        store_ = nullptr;
    } else {
        ::operator delete(store_);
        store_ = nullptr;
        capacity_ = 0;
    }
}

Dictionary::Dictionary(const Dictionary& other) {
    try {
        if (other.size_ > 0) {
            store_ = allocate_block(other.size_);
            capacity_ = other.size_;
            const Entry* from = other.data();
            Entry* to = data();
            // size_ counts the entries built so far. If copying one throws, release_all() destroys
            // exactly those.
            for (; size_ < other.size_; ++size_)
                new (to + size_) Entry(from[size_]);
        }
        // The copy gets an index of its own with a new seed. Without entries there is no block to
        // hang it on, so it is left out.
        if (other.index() != nullptr && size_ > 0) {
            auto index = std::make_unique<Index>();
            index->rebuild(entries());
            set_index(index.release());
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the partial copy is taken down
        // here.
        release_all();
        throw;
    }
}

Dictionary::Dictionary(Dictionary&& other) {
    // A separate block changes hands whole, along with the index pointer in its first word. The
    // source is left with no storage.
    if (!other.storage_is_inline()) {
        store_ = std::exchange(other.store_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return;
    }
    // The entries share the other dictionary's allocation: they move one by one, and the index (which
    // knows positions only) comes along.
    Index* index = other.index();
    // Detached so that the two dictionaries never own the index together. If the allocation below
    // fails it is put back, and the source is unchanged.
    other.store_ = nullptr;
    if (other.size_ == 0) {
        delete index;
        return;
    }
    try {
        store_ = allocate_block(other.size_);
    } catch (...) {
        other.store_ = index;
        throw;
    }
    capacity_ = other.size_;
    Entry* from = other.data();
    Entry* to = data();
    for (; size_ < other.size_; ++size_)
        new (to + size_) Entry(std::move(from[size_]));
    // The source ends up empty but keeps its inline space. Positions did not change in the move,
    // so the index is still right for the new block.
    other.destroy_entries();
    set_index(index);
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        // Copying first keeps the old contents if the copy throws, and keeps `other` alive if it
        // is held inside this dictionary.
        Dictionary copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) {
    if (this != &other) {
        // `other` may be held inside this dictionary: take it over before releasing anything.
        Dictionary taken(std::move(other));
        release_all();
        // Storage inline in a box is left unused: the entries are held separately from now on.
        store_ = std::exchange(taken.store_, nullptr);
        size_ = std::exchange(taken.size_, 0);
        capacity_ = std::exchange(taken.capacity_, 0);
    }
    return *this;
}

// Places the dictionary and its entries in one allocation sized for exactly the entries at hand.
// `from` ends up empty. The caller must remember in_slab and the entry count, since delete_boxed()
// needs both.
Dictionary* Dictionary::make_boxed(Dictionary&& from, bool& in_slab) {
    const std::size_t bytes = sizeof(Dictionary) + from.size_ * sizeof(Entry);
    void* block = detail::slab_allocate(bytes);
    in_slab = block != nullptr;
    if (!in_slab) block = ::operator new(bytes);
    auto* dict = new (block) Dictionary();
    // The flag shares the word with the count, so the capacity must stay below that bit;
    // reallocate() enforces this. It must be set before data() is asked for the inline entries.
    dict->capacity_ = from.size_ | kInlineStorage;
    Entry* source = from.data();
    Entry* target = dict->data();
    for (; dict->size_ < from.size_; ++dict->size_)
        new (target + dict->size_) Entry(std::move(source[dict->size_]));
    from.destroy_entries();
    dict->set_index(from.index());
    // Ownership has passed to the box. If the pointer stayed, the destructor of `from` would
    // delete the index a second time.
    from.set_index(nullptr);
    return dict;
}

// The copying counterpart of make_boxed(): `from` is untouched and the block comes from operator
// new, so the box must be deleted with in_slab false.
Dictionary* Dictionary::make_boxed_copy(const Dictionary& from) {
    void* block = ::operator new(sizeof(Dictionary) + from.size_ * sizeof(Entry));
    auto* dict = new (block) Dictionary();
    dict->capacity_ = from.size_ | kInlineStorage;
    try {
        const Entry* source = from.data();
        Entry* target = dict->data();
        for (; dict->size_ < from.size_; ++dict->size_)
            new (target + dict->size_) Entry(source[dict->size_]);
        if (from.index() != nullptr) {
            auto index = std::make_unique<Index>();
            index->rebuild(dict->entries());
            dict->set_index(index.release());
        }
    } catch (...) {
        // Destroys the entries copied so far, which size_ counts, and frees the block before the
        // exception goes on.
        delete_boxed(dict, false, from.size_);
        throw;
    }
    return dict;
}

// box_entries is the count the box was made for, not the present size. A box made for 3 entries
// that has since grown to 6 keeps those in a separate block, which the destructor frees; the slab
// still gets back a dictionary plus 3 entries.
void Dictionary::delete_boxed(Dictionary* dict, bool in_slab, std::uint32_t box_entries) noexcept {
    dict->~Dictionary();
    if (in_slab) {
        detail::slab_release(dict, sizeof(Dictionary) + std::size_t{box_entries} * sizeof(Entry));
    } else {
        ::operator delete(dict);
    }
}

// Moves the entries into a separate block of the given capacity, also when they were inline
// before. The capacity must hold at least size_ entries. The new block is allocated before
// anything is moved, so a failure there leaves the dictionary intact.
void Dictionary::reallocate(std::size_t capacity) {
    if (capacity > (kInlineStorage - 1)) throw std::length_error("dictionary too large");
    // Read now, because the pointer may live in the block that is freed below. It goes back in at
    // the end, once store_ and capacity_ tell set_index() where it belongs; the positions in it
    // remain valid.
    Index* index = this->index();
    if (capacity == 0) {
        // Only an empty dictionary gives all its storage back; its index goes with it.
        release_all();
        return;
    }
    void* fresh = allocate_block(capacity);
    Entry* from = data();
    Entry* to = reinterpret_cast<Entry*>(static_cast<char*>(fresh) + kBlockHeader);
    for (std::uint32_t i = 0; i < size_; ++i) {
        new (to + i) Entry(std::move(from[i]));
        from[i].~Entry();
    }
    // Inline space cannot be freed on its own. It stays unused until the whole box is deleted.
    if (!storage_is_inline()) ::operator delete(store_);
    store_ = fresh;
    capacity_ = static_cast<std::uint32_t>(capacity);
    set_index(index);
}

void Dictionary::reserve(std::size_t count) {
    if (count > capacity()) reallocate(count);
}

void Dictionary::shrink_to_fit() {
    // Inline storage is part of the box and cannot shrink. For an empty dictionary this asks for
    // capacity 0, which gives up the block and the index.
    if (!storage_is_inline() && capacity_ > size_) reallocate(size_);
}

// Keeps the capacity for reuse. The index must go, since its slots refer to entries that no longer
// exist.
void Dictionary::clear() noexcept {
    destroy_entries();
    delete index();
    set_index(nullptr);
}

// Returns the entry position of the key. The index is used whenever there is one, even if removals
// have brought the size back under kLinearLimit, since remove() keeps it.
std::optional<std::size_t> Dictionary::lookup(std::string_view key) const {
    const Entry* entries = data();
    if (const Index* index = this->index()) {
        auto slot = index->slot_of(this->entries(), key);
        if (!slot) return std::nullopt;
        // Slots store position + 1.
        return static_cast<std::size_t>(index->slots[*slot] - 1);
    }
    // A key that fits inline is found by comparing single words. A longer key can equal only
    // entries that are not inline, so the others are skipped without comparing bytes.
    if (const auto word = NameKey::inline_word(key)) {
        for (std::uint32_t i = 0; i < size_; ++i)
            if (entries[i].first.word() == *word) return i;
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < size_; ++i)
        if (!entries[i].first.is_inline() && entries[i].first.view() == key) return i;
    return std::nullopt;
}

std::optional<std::size_t> Dictionary::position(std::string_view key) const {
    return lookup(key);
}

// The pointer leads into the entry storage. Appending may reallocate that storage and remove() may
// move the last entry, so it should not be kept across changes to the dictionary.
const PdfObject* Dictionary::find(std::string_view key) const {
    auto pos = lookup(key);
    return pos ? &data()[*pos].second : nullptr;
}

PdfObject* Dictionary::find(std::string_view key) {
    auto pos = lookup(key);
    return pos ? &data()[*pos].second : nullptr;
}

// Must run after size_ has been raised, since the new entry is taken to be at size_ - 1. The first
// 8 entries need no index; the ninth creates one over all nine.
void Dictionary::index_after_append() {
    Index* index = this->index();
    if (index == nullptr) {
        if (size_ <= kLinearLimit) return;
        auto fresh = std::make_unique<Index>();
        fresh->rebuild(entries());
        set_index(fresh.release());
        return;
    }
    // Keeps at least half of the slots empty. With 32 slots, entry 16 is simply added; entry 17
    // needs 34 and triggers a rebuild with 64.
    if (std::size_t{size_} * 2 > index->slots.size()) {
        index->rebuild(entries());
    } else {
        index->add(entries(), size_ - 1);
    }
}

// Adds at the end without looking for the key, so the caller must know that it is absent;
// otherwise it would be stored twice.
void Dictionary::append(NameKey key, PdfObject value) {
    // Capacity goes 0, 4, 8, 16 and so on. A box made for 3 entries is full at once and goes to 6
    // in a separate block.
    if (size_ == capacity()) reallocate(size_ == 0 ? 4 : std::size_t{size_} * 2);
    new (data() + size_) Entry(std::move(key), std::move(value));
    ++size_;
    index_after_append();
}

// Replaces the value under an existing key and returns the old one; the entry keeps its position.
// A new key goes to the end and the result is empty.
std::optional<PdfObject> Dictionary::insert(std::string_view key, PdfObject value) {
    if (auto pos = lookup(key)) {
        PdfObject& held = data()[*pos].second;
        PdfObject previous = std::move(held);
        held = std::move(value);
        return previous;
    }
    append(NameKey(key), std::move(value));
    return std::nullopt;
}

void Dictionary::set(std::string_view key, PdfObject value) {
    (void)insert(key, std::move(value));
}

// Fills the gap with the last entry, so no others shift but the order changes: removing position 1
// of 4 puts the entry from position 3 there.
std::optional<PdfObject> Dictionary::remove(std::string_view key) {
    auto found = lookup(key);
    if (!found) return std::nullopt;
    std::size_t pos = *found;
    std::size_t last = size_ - 1;
    if (Index* index = this->index()) {
        // The index is updated first, while each entry is still where its slot says. Both calls
        // hash keys at their old positions, which the move below would spoil.
        auto slot = index->slot_of_position(entries(), pos);
        if (slot) index->erase_slot(entries(), *slot);
        if (pos != last) {
            // The last entry moves into the gap: repoint its slot.
            auto last_slot = index->slot_of_position(entries(), last);
            if (last_slot) index->slots[*last_slot] = static_cast<std::uint32_t>(pos + 1);
        }
    }
    Entry* entries = data();
    // The value is taken out before the last entry is assigned over it.
    PdfObject removed = std::move(entries[pos].second);
    if (pos != last) entries[pos] = std::move(entries[last]);
    entries[last].~Entry();
    --size_;
    return removed;
}

// Entry order does not matter. With equal sizes and distinct keys, finding each key of `a` in `b`
// is enough; nothing in `b` can be left over.
bool operator==(const Dictionary& a, const Dictionary& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.entries()) {
        const PdfObject* other = b.find(key);
        if (!other || !(value == *other)) return false;
    }
    return true;
}

bool operator==(const Stream& a, const Stream& b) {
    return a.allows_compression == b.allows_compression && a.dict == b.dict && a.content == b.content &&
           a.start_position == b.start_position;
}

bool operator==(const PdfObject& a, const PdfObject& b) {
    // Deep trees compare with an explicit stack so that depth never exhausts the call stack.
    std::vector<std::pair<const PdfObject*, const PdfObject*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        // Kinds must match exactly, so the integer 1 and the real 1.0 are not equal.
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
        case ObjectKind::Null:
            break;
        case ObjectKind::Boolean:
            if (*x->as_bool() != *y->as_bool()) return false;
            break;
        case ObjectKind::Integer:
            if (*x->as_integer() != *y->as_integer()) return false;
            break;
        case ObjectKind::Real:
            // Float comparison: a NaN differs even from itself, while 0.0 equals -0.0.
            if (!(*x->as_real() == *y->as_real())) return false;
            break;
        case ObjectKind::Name:
            if (*x->as_name() != *y->as_name()) return false;
            break;
        case ObjectKind::String:
            if (*x->as_string() != *y->as_string()) return false;
            break;
        case ObjectKind::Array: {
            const Array& xa = *x->as_array();
            const Array& ya = *y->as_array();
            if (xa.size() != ya.size()) return false;
            for (std::size_t i = 0; i < xa.size(); ++i)
                work.emplace_back(&xa[i], &ya[i]);
            break;
        }
        case ObjectKind::Dictionary:
        case ObjectKind::Stream: {
            const Dictionary* xd;
            const Dictionary* yd;
            if (x->kind() == ObjectKind::Stream) {
                const Stream& xs = *x->as_stream();
                const Stream& ys = *y->as_stream();
                // The stream's own fields are settled here; its dictionary then goes through the
                // same code as a plain one.
                if (xs.allows_compression != ys.allows_compression || xs.content != ys.content ||
                    xs.start_position != ys.start_position)
                    return false;
                xd = &xs.dict;
                yd = &ys.dict;
            } else {
                xd = x->as_dictionary();
                yd = y->as_dictionary();
            }
            if (xd->size() != yd->size()) return false;
            for (const auto& [key, value] : xd->entries()) {
                const PdfObject* other = yd->find(key);
                if (!other) return false;
                // Values are queued rather than compared at once. The result is true only when the
                // stack runs empty without a mismatch.
                work.emplace_back(&value, other);
            }
            break;
        }
        case ObjectKind::Reference:
            if (*x->as_reference() != *y->as_reference()) return false;
            break;
        }
    }
    return true;
}

// --- PdfObject storage ----------------------------------------------------------------------------------

PdfObject::PdfObject(Name name) {
    // A short name lives in the object itself: byte 1 holds the length and the characters start at
    // byte 2. "Type" puts 4 in byte 1 and its letters in bytes 2 to 5. A longer one goes to a heap
    // string, with kHeapName in byte 1 in place of a length.
    if (name.bytes.size() <= kInlineName) {
        bytes_[0] = static_cast<std::uint8_t>(ObjectKind::Name);
        bytes_[1] = static_cast<std::uint8_t>(name.bytes.size());
        std::memcpy(bytes_ + 2, name.bytes.data(), name.bytes.size());
    } else {
        store(ObjectKind::Name, new std::string(std::move(name.bytes)));
        bytes_[1] = kHeapName;
    }
}

namespace {

// Frees a box the way it was obtained. Slab memory needs the destructor called by hand and the
// same size that was requested.
template <class T> void drop_box(T* box, bool in_slab) noexcept {
    if (in_slab) {
        box->~T();
        detail::slab_release(box, sizeof(T));
    } else {
        delete box;
    }
}

} // namespace

// Tries the slab first and falls back to new when it yields null. Byte 1 records a slab box, which
// release() needs to choose the matching way to free it.
template <class T> void PdfObject::box(ObjectKind k, T&& value) {
    using Value = std::remove_cvref_t<T>;
    if (void* memory = detail::slab_allocate(sizeof(Value))) {
        try {
            ::new (memory) Value(std::forward<T>(value));
        } catch (...) {
            // store() has not run yet, so nothing else would give this memory back.
            detail::slab_release(memory, sizeof(Value));
            throw;
        }
        store(k, static_cast<Value*>(memory));
        bytes_[1] = kSlabBox;
        return;
    }
    store(k, new Value(std::forward<T>(value)));
}

PdfObject::PdfObject(PdfString string) {
    box(ObjectKind::String, std::move(string));
}
PdfObject::PdfObject(Array array) {
    box(ObjectKind::Array, std::move(array));
}
PdfObject::PdfObject(Dictionary dict) {
    // Read before the move, which empties dict. The count is kept in the object because
    // delete_boxed() needs the original box size, even after the dictionary has grown or shrunk.
    const auto box_entries = static_cast<std::uint32_t>(dict.size());
    bool in_slab = false;
    store(ObjectKind::Dictionary, Dictionary::make_boxed(std::move(dict), in_slab));
    std::memcpy(bytes_ + kBoxEntries, &box_entries, sizeof box_entries);
    if (in_slab) bytes_[1] = kSlabBox;
}
PdfObject::PdfObject(Stream stream) {
    box(ObjectKind::Stream, std::move(stream));
}
PdfObject::PdfObject(ObjectId id) noexcept {
    store(ObjectKind::Reference, id);
}

PdfObject PdfObject::boolean(bool v) noexcept {
    PdfObject o;
    o.store(ObjectKind::Boolean, v);
    return o;
}
PdfObject PdfObject::integer(std::int64_t v) noexcept {
    PdfObject o;
    o.store(ObjectKind::Integer, v);
    return o;
}
PdfObject PdfObject::real(float v) noexcept {
    PdfObject o;
    o.store(ObjectKind::Real, v);
    return o;
}
PdfObject PdfObject::name(std::string_view bytes) {
    return PdfObject(Name{std::string(bytes)});
}

// Boxed values get a box of their own from plain new, never from the slab, so kSlabBox is not set
// on the copy. Inline names, numbers and other unboxed values fall through to the byte copy at the
// end.
PdfObject::PdfObject(const PdfObject& other) {
    switch (other.kind()) {
    case ObjectKind::Name:
        if (other.bytes_[1] == kHeapName) {
            store(ObjectKind::Name, new std::string(*static_cast<const std::string*>(other.pointer())));
            bytes_[1] = kHeapName;
            return;
        }
        break;
    case ObjectKind::String:
        store(ObjectKind::String, new PdfString(*other.as_string()));
        return;
    case ObjectKind::Array:
        store(ObjectKind::Array, new Array(*other.as_array()));
        return;
    case ObjectKind::Dictionary: {
        const Dictionary& from = *other.as_dictionary();
        const auto box_entries = static_cast<std::uint32_t>(from.size());
        store(ObjectKind::Dictionary, Dictionary::make_boxed_copy(from));
        std::memcpy(bytes_ + kBoxEntries, &box_entries, sizeof box_entries);
        return;
    }
    case ObjectKind::Stream:
        store(ObjectKind::Stream, new Stream(*other.as_stream()));
        return;
    default:
        break;
    }
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
}

PdfObject::PdfObject(PdfObject&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    // Both objects hold the same pointer at this moment. Zeroing the source leaves a single owner.
    std::memset(other.bytes_, 0, sizeof other.bytes_);
}

PdfObject& PdfObject::operator=(const PdfObject& other) {
    if (this != &other) {
        // Copies before releasing, so `other` may be part of the value being replaced, and a
        // failed copy changes nothing.
        PdfObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PdfObject& PdfObject::operator=(PdfObject&& other) noexcept {
    if (this != &other) {
        // The old value may own `other` (an element of this array, say): take it over before releasing.
        std::uint8_t taken[sizeof bytes_];
        std::memcpy(taken, other.bytes_, sizeof taken);
        std::memset(other.bytes_, 0, sizeof other.bytes_);
        release();
        std::memcpy(bytes_, taken, sizeof bytes_);
    }
    return *this;
}

// Frees whatever the kind byte says is owned, then zeroes the object so that a second call finds
// nothing to free.
void PdfObject::release() noexcept {
    switch (kind()) {
    case ObjectKind::Name:
        if (bytes_[1] == kHeapName) delete static_cast<std::string*>(pointer());
        break;
    case ObjectKind::String:
        drop_box(static_cast<PdfString*>(pointer()), in_slab());
        break;
    case ObjectKind::Array:
        drop_box(static_cast<Array*>(pointer()), in_slab());
        break;
    case ObjectKind::Dictionary:
        Dictionary::delete_boxed(static_cast<Dictionary*>(pointer()), in_slab(), box_entries());
        break;
    case ObjectKind::Stream:
        drop_box(static_cast<Stream*>(pointer()), in_slab());
        break;
    default:
        break;
    }
    std::memset(bytes_, 0, sizeof bytes_);
}

// Packs a read that is still to be done into the object's own bytes: form in byte 1, extra in
// bytes 2 to 7, position in the payload. Nothing is allocated, so such a value owns nothing.
PdfObject PdfObject::pending(const detail::PendingRead& read) noexcept {
    PdfObject value;
    value.bytes_[0] = kPendingKind;
    value.bytes_[1] = static_cast<std::uint8_t>(read.form);
    const std::uint64_t extra = read.extra;
    // Six bytes are kept. On a little-endian machine these are the low 48 bits, so extra must be
    // below 2^48 to survive.
    std::memcpy(value.bytes_ + 2, &extra, 6);
    std::memcpy(value.bytes_ + kPayload, &read.position, sizeof read.position);
    return value;
}

std::optional<detail::PendingRead> PdfObject::pending_read() const noexcept {
    if (!is_pending()) return std::nullopt;
    detail::PendingRead read;
    read.form = static_cast<detail::PendingRead::Form>(bytes_[1]);
    // Starts at zero because only six of its eight bytes are filled from the object.
    std::uint64_t extra = 0;
    std::memcpy(&extra, bytes_ + 2, 6);
    read.extra = extra;
    std::memcpy(&read.position, bytes_ + kPayload, sizeof read.position);
    return read;
}

// Replaces the bytes without calling release(), so the object must own nothing beforehand, as is
// the case for a pending value. `value` gives up its contents.
void PdfObject::publish(PdfObject&& value) noexcept {
    std::memcpy(bytes_ + 1, value.bytes_ + 1, sizeof bytes_ - 1);
    // The kind byte goes last, with release order: a thread that loads it with acquire order and
    // sees the new kind also sees the bytes written before it. Written earlier, it could announce
    // a payload that is not there yet.
    std::atomic_ref<std::uint8_t>(bytes_[0]).store(value.bytes_[0], std::memory_order_release);
    std::memset(value.bytes_, 0, sizeof value.bytes_);
}

std::optional<bool> PdfObject::as_bool() const {
    if (kind() == ObjectKind::Boolean) return load<bool>();
    return std::nullopt;
}

// No conversion takes place: a Real gives an empty result here, just as an Integer does in
// as_real().
std::optional<std::int64_t> PdfObject::as_integer() const {
    if (kind() == ObjectKind::Integer) return load<std::int64_t>();
    return std::nullopt;
}

std::optional<float> PdfObject::as_real() const {
    if (kind() == ObjectKind::Real) return load<float>();
    return std::nullopt;
}

std::optional<std::string_view> PdfObject::as_name() const {
    if (kind() != ObjectKind::Name) return std::nullopt;
    if (bytes_[1] == kHeapName) return std::string_view(*static_cast<const std::string*>(pointer()));
    // The view points into this object, so it is no longer valid once the object is moved from,
    // reassigned or destroyed.
    return std::string_view(reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]);
}

std::optional<ObjectId> PdfObject::as_reference() const {
    if (kind() == ObjectKind::Reference) return load<ObjectId>();
    return std::nullopt;
}

std::string_view object_kind_name(ObjectKind kind) noexcept {
    switch (kind) {
    case ObjectKind::Null:
        return "Null";
    case ObjectKind::Boolean:
        return "Boolean";
    case ObjectKind::Integer:
        return "Integer";
    case ObjectKind::Real:
        return "Real";
    case ObjectKind::Name:
        return "Name";
    case ObjectKind::String:
        return "String";
    case ObjectKind::Array:
        return "Array";
    case ObjectKind::Dictionary:
        return "Dictionary";
    case ObjectKind::Stream:
        return "Stream";
    case ObjectKind::Reference:
        return "Reference";
    }
    // Reached only for a value outside the listed kinds.
    return "Null";
}

std::string_view object_kind_name(const PdfObject& object) noexcept {
    return object_kind_name(object.kind());
}

// Accepts both number kinds. A float holds whole numbers exactly only up to 2^24, so the integer
// 16777217 comes back as 16777216.
PdfResult<float> object_as_float(const PdfObject& object) {
    if (auto i = object.as_integer()) return static_cast<float>(*i);
    if (auto r = object.as_real()) return *r;
    return std::unexpected(PdfError::ObjectType{"Integer or Real", object_kind_name(object)});
}

PdfResult<std::string_view> object_type_name(const PdfObject& object) {
    if (const auto* d = object.as_dictionary()) return dict_type_name(*d);
    if (const auto* s = object.as_stream()) return dict_type_name(s->dict);
    return std::unexpected(PdfError::ObjectType{"Dictionary or Stream", object_kind_name(object)});
}

bool holds_non_finite_real(const PdfObject& object) {
    // The test applies to reals alone and is true for NaN and both infinities. Integers and other
    // kinds have no real value and do not match.
    return any_value_in(object, [](const PdfObject& value) {
        const auto real = value.as_real();
        return real && !std::isfinite(*real);
    });
}

Dictionary new_dictionary() {
    return Dictionary();
}

PdfResult<const PdfObject*> dict_get(const Dictionary& dict, std::string_view key) {
    if (const PdfObject* v = dict.find(key)) return v;
    // Keys are plain bytes and need not be valid UTF-8, so the error carries a converted copy.
    return std::unexpected(PdfError::DictKey{utf8_lossy(key)});
}

PdfResult<PdfObject*> dict_get_mut(Dictionary& dict, std::string_view key) {
    if (PdfObject* v = dict.find(key)) return v;
    return std::unexpected(PdfError::DictKey{utf8_lossy(key)});
}

void dict_set(Dictionary& dict, std::string_view key, PdfObject value) {
    dict.set(key, std::move(value));
}

void dict_set_integer(Dictionary& dict, std::string_view key, std::int64_t value) {
    dict.set(key, PdfObject::integer(value));
}

void dict_set_name(Dictionary& dict, std::string_view key, std::string_view name) {
    dict.set(key, PdfObject::name(name));
}

void dict_set_array(Dictionary& dict, std::string_view key, Array array) {
    dict.set(key, PdfObject(std::move(array)));
}

void dict_set_reference(Dictionary& dict, std::string_view key, std::uint32_t number) {
    // The second ObjectId member is fixed at 0. A reference with another value there has to be set
    // through dict_set().
    dict.set(key, PdfObject(ObjectId{number, 0}));
}

void dict_set_key_bytes(Dictionary& dict, std::string_view key, PdfObject value) {
    dict.set(key, std::move(value));
}

std::optional<PdfObject> dict_insert(Dictionary& dict, std::string_view key, PdfObject value) {
    return dict.insert(key, std::move(value));
}

std::optional<PdfObject> dict_remove(Dictionary& dict, std::string_view key) {
    return dict.remove(key);
}

// A Type entry that is not a name is passed over as if it were absent; then the mere presence of
// Linearized decides. A view taken from Type may point into the dictionary and lasts only as long
// as that entry.
PdfResult<std::string_view> dict_type_name(const Dictionary& dict) {
    if (const PdfObject* type = dict.find("Type")) {
        if (auto name = type->as_name()) return *name;
    }
    if (dict.contains("Linearized")) return std::string_view("Linearized");
    return std::unexpected(PdfError::DictKey{"Linearized"});
}

// Looks at Type alone, without the Linearized fallback of dict_type_name().
bool dict_has_type(const Dictionary& dict, std::string_view name) {
    const PdfObject* type = dict.find("Type");
    if (!type) return false;
    auto n = type->as_name();
    return n && *n == name;
}

// Expands the short filter names PDF allows for inline images. The match is exact, including case.
// An unknown or already full name is returned as the caller's own view, so it lives no longer than
// the argument.
std::string_view full_filter_name(std::string_view name) {
    if (name == "Fl") return "FlateDecode";
    if (name == "AHx") return "ASCIIHexDecode";
    if (name == "A85") return "ASCII85Decode";
    if (name == "LZW") return "LZWDecode";
    if (name == "RL") return "RunLengthDecode";
    if (name == "CCF") return "CCITTFaxDecode";
    if (name == "DCT") return "DCTDecode";
    return name;
}

// Gives the filters in the order they are listed, with full names: an array of A85 and Fl becomes
// ASCII85Decode, FlateDecode. A missing Filter is an error, while an empty array gives an empty
// list.
PdfResult<std::vector<std::string>> stream_filters(const Stream& stream) {
    const PdfObject* filter = stream.dict.find("Filter");
    if (!filter) return std::unexpected(PdfError::DictKey{"Filter"});
    if (auto name = filter->as_name()) return std::vector<std::string>{std::string(full_filter_name(*name))};
    if (const Array* array = filter->as_array()) {
        std::vector<std::string> names;
        names.reserve(array->size());
        for (const PdfObject& element : *array) {
            auto name = element.as_name();
            // One element that is not a name fails the whole call; the names gathered so far are
            // dropped.
            if (!name) return std::unexpected(PdfError::ObjectType{"Name", object_kind_name(element)});
            names.emplace_back(full_filter_name(*name));
        }
        return names;
    }
    return std::unexpected(PdfError::ObjectType{"Name or Array", object_kind_name(*filter)});
}

// Filter and DecodeParms stay as they are, so the content must already be encoded to match them.
// Length is taken from the stored content, because the parameter has been moved from by then.
void stream_set_content(Stream& stream, Bytes content) {
    stream.content = std::move(content);
    dict_set_integer(stream.dict, "Length", static_cast<std::int64_t>(stream.content.size()));
}

// For content that is not encoded: with Filter and its parameters gone, a reader takes the bytes
// as they are. Here Length is read before the move, while the parameter still holds the data.
void stream_set_plain_content(Stream& stream, Bytes content) {
    stream.dict.remove("DecodeParms");
    stream.dict.remove("Filter");
    dict_set_integer(stream.dict, "Length", static_cast<std::int64_t>(content.size()));
    stream.content = std::move(content);
}

std::string utf8_lossy(std::string_view bytes) { return kivora_base::utf8_lossy(bytes); }

} // namespace saprel
