#pragma once
// Cross-reference data: one section at a time (a classic "xref" table with its trailer, or a
// cross-reference stream whose dictionary serves as the trailer) and the chain of sections left by
// incremental updates (/Prev, and the main trailer's /XRefStm). Damaged data is not repaired.
//
// All positions count from the first "%PDF-" of the input ("the buffer").

#include <cstdint>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"
#include "saprel/parser.hpp"

namespace saprel {

enum class XrefKind : std::uint8_t { CrossReferenceStream, CrossReferenceTable };

// Entries; the reader produces only XrefNormal and XrefCompressed (free entries are not stored).
struct XrefFree {
    bool operator==(const XrefFree&) const = default;
};
struct XrefUnusableFree {
    bool operator==(const XrefUnusableFree&) const = default;
};
// The two entries that carry numbers are packed (six bytes, aligned to two), so that a table entry with its
// object number takes twelve bytes: a file's table is kept for as long as its document.
struct [[gnu::packed, gnu::aligned(2)]] XrefNormal {
    std::uint32_t offset = 0;
    std::uint16_t generation = 0;
    bool operator==(const XrefNormal&) const = default;
};
struct [[gnu::packed, gnu::aligned(2)]] XrefCompressed {
    std::uint32_t container = 0; // object number of the object stream
    std::uint16_t index = 0;     // position in it
    bool operator==(const XrefCompressed&) const = default;
};
using XrefEntry = std::variant<XrefFree, XrefUnusableFree, XrefNormal, XrefCompressed>;
static_assert(sizeof(XrefEntry) == 8 && sizeof(std::pair<std::uint32_t, XrefEntry>) == 12);

// Entries by object number, ascending, at most one per number: a flat sorted array (12 bytes an entry)
// with the map operations its users need. Iterators and references stay valid until the next change.
class XrefEntries {
public:
    using value_type = std::pair<std::uint32_t, XrefEntry>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;
    using const_reverse_iterator = std::vector<value_type>::const_reverse_iterator;

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_reverse_iterator rbegin() const noexcept { return items_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return items_.rend(); }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    void clear() noexcept { items_.clear(); }

    const_iterator lower_bound(std::uint32_t number) const;
    iterator lower_bound(std::uint32_t number);
    const_iterator find(std::uint32_t number) const;
    iterator find(std::uint32_t number);
    bool contains(std::uint32_t number) const { return find(number) != end(); }
    std::size_t count(std::uint32_t number) const { return contains(number) ? 1 : 0; }
    // std::out_of_range when absent.
    const XrefEntry& at(std::uint32_t number) const;
    XrefEntry& at(std::uint32_t number);
    // The entry, added as XrefFree when absent.
    XrefEntry& operator[](std::uint32_t number);
    std::pair<iterator, bool> insert_or_assign(std::uint32_t number, XrefEntry entry);
    std::pair<iterator, bool> try_emplace(std::uint32_t number, XrefEntry entry);
    std::size_t erase(std::uint32_t number);

    // Adds an entry at the end without keeping the order; finish_appending() restores it, the entry
    // appended last for a number winning (as insert_or_assign would have). Nothing else may be called in
    // between. Keeps building a table in file order linear whatever order the file lists numbers in.
    void append_unordered(std::uint32_t number, XrefEntry entry);
    void finish_appending();
    // Adds every entry of `older` whose number is not present here.
    void merge_missing(const XrefEntries& older);
    void shrink_to_fit() { items_.shrink_to_fit(); }
    // Room for `count` entries in all.
    void reserve(std::size_t count) { items_.reserve(count); }

    friend bool operator==(const XrefEntries&, const XrefEntries&) = default;

private:
    std::vector<value_type> items_;
};

struct XrefTable {
    XrefEntries entries; // at most one per object number, ascending
    std::uint32_t size = 0;                     // one more than the largest object number
    XrefKind kind = XrefKind::CrossReferenceStream;
};

struct XrefSection {
    XrefTable table;
    Dictionary trailer;
};

// Sets the entry, replacing one already there.
void xref_insert(XrefTable& table, std::uint32_t number, XrefEntry entry);
// Adds the older table's entries whose numbers the newer one lacks.
void xref_merge(XrefTable& newer, const XrefTable& older);

// A read position over a cross-reference stream's entry data.
struct XrefFieldCursor {
    ByteView data;
    std::size_t position = 0;
};
// One big-endian field of `width` bytes. Fewer bytes left: IO "failed to fill whole buffer" (the cursor
// moves to the end). A value past 32 bits: LimitExceeded "a cross-reference field does not fit 32 bits"
// (recorded). Width 0 gives 0.
PdfResult<std::uint32_t> read_xref_field(XrefFieldCursor& cursor, std::uint64_t width, LimitBudget& budget);

// The dictionary's value under `key` as a list of integers: it must be an Array of Integers (references are
// not followed). Absent: DictKey; another kind: ObjectType ("Array", or "Integer" for an element).
PdfResult<std::vector<std::int64_t>> parse_integer_array(const Dictionary& dict, std::string_view key);

// One section at `position` of the buffer: a classic table, else a cross-reference stream. The context
// supplies the buffer and the budget; its fetch is not used (nothing resolves while the chain is read).
PdfResult<XrefSection> read_xref_section(ByteView buffer, std::uint64_t position, const LoadContext& context);

// The whole chain from the startxref value: the merged table (newest section wins, size set to the
// largest number + 1, or 1) and the main trailer without /Prev (and without /XRefStm when it had /Prev).
PdfResult<XrefSection> read_xref_chain(std::uint64_t startxref, const LoadContext& context);

} // namespace saprel
