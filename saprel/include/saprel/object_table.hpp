#pragma once
// ObjectTable: a document's indirect objects by id, ascending, with the operations of an ordered map that
// its users need.
//
// The values live in cells of chunked storage that never move, and a sorted index of (id, cell) gives the
// order: 36 bytes an object instead of the 64 of a tree node. An object a load left pending, whose read
// fits in the index entry, has no cell until it is first asked for: 12 bytes. As in a std::map, the
// address of a value stays the same until that value is erased. An erased entry stays in the index as a gap (skipped by
// iteration, reused when its id comes back) until gaps outnumber the objects, so that erasing many
// objects one by one stays cheap. Iterators are positions in the index: they survive insertions at the
// end (new objects take the next free number) and erasures of other entries, and are otherwise valid
// until the next insertion (erase(iterator) answers the position after the erased entry).

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <iterator>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace saprel {

namespace detail {
// Room for one (id, object) entry of a table, not yet constructed.
struct alignas(std::pair<const ObjectId, PdfObject>) ObjectCell {
    unsigned char raw[sizeof(std::pair<const ObjectId, PdfObject>)];
};
// Cells lie below this address, so that a table's index entry can hold a cell's address in 47 bits.
inline constexpr std::uintptr_t kCellAddressLimit = std::uintptr_t{1} << 50;
// Storage for `count` cells; std::bad_alloc when it would reach kCellAddressLimit.
std::unique_ptr<ObjectCell[]> new_object_cells(std::size_t count);

// A pending read in 47 bits, when it has such a form: a direct read without a length (position below
// 2^46), or a member read of one of the first 2^20 object streams at a position below 2^26.
std::optional<std::uint64_t> compact_pending_read(const PendingRead& read) noexcept;
PendingRead expand_pending_read(std::uint64_t code) noexcept;

// An index entry in 12 bytes: the id, then either the address of its cell (null for a gap) or a compact
// pending read (see compact_pending_read), told apart by the top bit. Cells are aligned to 8 and lie below
// kCellAddressLimit (see new_object_cells).
class TableSlot {
public:
    using Value = std::pair<const ObjectId, PdfObject>;
    TableSlot() noexcept = default;
    TableSlot(ObjectId id, Value* cell) noexcept : number_(id.number), generation_(id.generation) { set_cell(cell); }
    static TableSlot pending(ObjectId id, std::uint64_t code) noexcept {
        TableSlot slot(id, nullptr);
        slot.low_ = static_cast<std::uint16_t>(code);
        slot.high_ = static_cast<std::uint32_t>(code >> 16) | kPendingBit;
        return slot;
    }
    ObjectId id() const noexcept { return ObjectId{number_, generation_}; }
    // Relaxed reads: another thread may be publishing a cell into a pending entry (never a gap either way).
    bool gap() const noexcept {
        return std::atomic_ref<std::uint16_t>(const_cast<std::uint16_t&>(low_)).load(std::memory_order_relaxed) == 0 &&
               std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(high_)).load(std::memory_order_relaxed) == 0;
    }
    // A compact pending read (no cell). Read with acquire: a cell published by another thread is seen whole.
    bool pending() const noexcept {
        return (std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(high_)).load(std::memory_order_acquire) &
                kPendingBit) != 0;
    }
    std::uint64_t code() const noexcept { return (std::uint64_t{high_ & ~kPendingBit} << 16) | low_; }
    // Null for a gap; only for entries that are not pending.
    Value* cell() const noexcept { return reinterpret_cast<Value*>(((std::uintptr_t{high_} << 16) | low_) << 3); }
    void set_cell(Value* cell) noexcept {
        const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(cell) >> 3;
        low_ = static_cast<std::uint16_t>(bits);
        high_ = static_cast<std::uint32_t>(bits >> 16);
    }
    // Replaces a pending read with its cell, the top half last.
    void publish_cell(Value* cell) noexcept {
        const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(cell) >> 3;
        std::atomic_ref<std::uint16_t>(low_).store(static_cast<std::uint16_t>(bits), std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t>(high_).store(static_cast<std::uint32_t>(bits >> 16), std::memory_order_release);
    }

private:
    static constexpr std::uint32_t kPendingBit = 0x80000000u;
    std::uint32_t number_ = 0;
    std::uint16_t generation_ = 0;
    std::uint16_t low_ = 0;  // address bits 3 to 18, or code bits 0 to 15
    std::uint32_t high_ = 0; // address bits 19 to 49, or code bits 16 to 46 and the top bit
};
static_assert(sizeof(TableSlot) == 12);
} // namespace detail

struct PendingRequest {
    ObjectId id;
    detail::PendingRead read;
};

// Parses the objects a table holds as pending values (see PdfObject::pending), when they are first asked
// for. Shared by a table and its copies.
class PendingReader {
public:
    virtual ~PendingReader() = default;
    // The object `read` stands for, stored under `id`. Throws when it cannot be read (std::bad_alloc, or
    // std::runtime_error when the bytes no longer parse as they did when the table was built).
    virtual PdfObject read(ObjectId id, const detail::PendingRead& read) const = 0;
    // The objects of every request, in the order of the requests, read as read() would; a reader may
    // spread the work over threads. The default reads them one by one.
    virtual std::vector<PdfObject> read_all(std::span<const PendingRequest> requests) const;
    // read_all, except that a stream may come without its data (its content empty), for walks that read
    // only dictionaries. The default answers read_all's objects.
    virtual std::vector<PdfObject> read_all_without_stream_data(std::span<const PendingRequest> requests) const {
        return read_all(requests);
    }
    // Called under the tables' lock once the only table that shares the reader has read every value: no
    // table can ask for one any more, and the reader may let go of what it reads from. The default keeps it.
    virtual void release_source() const noexcept {}

private:
    friend class ObjectTable;
    mutable std::mutex publishing_;
};

// Objects gathered apart from any table, in the order added (each worker of a load gathers its share
// this way). ObjectTable::append_unordered(ObjectRun&&) takes the storage over: the values are built once,
// in the cells the table keeps. Pending values whose read is compact get no cell.
class ObjectRun {
public:
    ObjectRun() noexcept = default;
    ObjectRun(ObjectRun&& other) noexcept
        : chunks_(std::move(other.chunks_)), entries_(std::move(other.entries_)) {
        other.chunks_.clear();
        other.entries_.clear();
    }
    ObjectRun& operator=(ObjectRun&& other) noexcept {
        if (this != &other) {
            destroy();
            chunks_ = std::move(other.chunks_);
            entries_ = std::move(other.entries_);
            other.chunks_.clear();
            other.entries_.clear();
        }
        return *this;
    }
    ObjectRun(const ObjectRun&) = delete;
    ObjectRun& operator=(const ObjectRun&) = delete;
    ~ObjectRun() { destroy(); }

    // Room for `count` more objects, their cells in one piece of storage; without `cells`, room in the
    // list only (for objects that are mostly pending).
    void reserve(std::size_t count, bool cells = true);
    void add(ObjectId id, PdfObject object);
    std::size_t size() const noexcept { return entries_.size(); }

private:
    friend class ObjectTable;
    struct Chunk {
        std::unique_ptr<detail::ObjectCell[]> cells;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    void destroy() noexcept;

    std::vector<Chunk> chunks_;
    std::vector<detail::TableSlot> entries_; // in the order added
};

// Every object of a table in ascending id, streams that were still pending as views without their data
// (see ObjectTable::dictionary_views). The pointers stay valid while the table is not changed and this
// lives.
struct DictionaryViews {
    std::vector<PdfObject> streams; // the views of pending streams, which the table keeps pending
    std::vector<std::pair<ObjectId, const PdfObject*>> objects;
};

class ObjectTable {
public:
    using key_type = ObjectId;
    using mapped_type = PdfObject;
    using value_type = std::pair<const ObjectId, PdfObject>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;

private:
    using Slot = detail::TableSlot;
    static_assert(sizeof(Slot) == 12 && alignof(value_type) >= 8);

    template <bool Const> class Position {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = ObjectTable::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using Table = std::conditional_t<Const, const ObjectTable, ObjectTable>;

        Position() noexcept = default;
        Position(Table* table, std::size_t at) noexcept : table_(table), at_(at) {}
        // An iterator converts to a const_iterator.
        template <bool C = Const, class = std::enable_if_t<C>>
        Position(const Position<false>& other) noexcept : table_(other.table_), at_(other.at_) {}

        // Parses the object first when it is pending.
        reference operator*() const { return *table_->resolved(at_); }
        pointer operator->() const { return table_->resolved(at_); }
        Position& operator++() noexcept {
            at_ = table_->live_from(at_ + 1);
            return *this;
        }
        Position operator++(int) noexcept {
            Position before = *this;
            ++*this;
            return before;
        }
        Position& operator--() noexcept {
            do {
                --at_;
            } while (table_->index_[at_].gap());
            return *this;
        }
        Position operator--(int) noexcept {
            Position before = *this;
            --*this;
            return before;
        }
        friend bool operator==(const Position& a, const Position& b) noexcept { return a.at_ == b.at_; }
        std::size_t index() const noexcept { return at_; }

    private:
        friend class ObjectTable;
        friend class Position<!Const>;
        Table* table_ = nullptr;
        std::size_t at_ = 0;
    };

public:
    using iterator = Position<false>;
    using const_iterator = Position<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    ObjectTable() noexcept = default;
    ObjectTable(std::initializer_list<std::pair<ObjectId, PdfObject>> values);
    ObjectTable(const ObjectTable& other);
    ObjectTable(ObjectTable&& other) noexcept;
    ObjectTable& operator=(const ObjectTable& other);
    ObjectTable& operator=(ObjectTable&& other) noexcept;
    ~ObjectTable();

    // A walk from the first object reads every pending value first, all at once (see read_all_pending).
    iterator begin() {
        read_all_pending();
        return {this, live_from(0)};
    }
    iterator end() noexcept { return {this, index_.size()}; }
    const_iterator begin() const {
        read_all_pending();
        return {this, live_from(0)};
    }
    const_iterator end() const noexcept { return {this, index_.size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    std::size_t size() const noexcept { return index_.size() - gaps_; }
    // Room in the index for `count` objects in all.
    void reserve(std::size_t count) { index_.reserve(count); }
    bool empty() const noexcept { return size() == 0; }
    void clear() noexcept;

    iterator find(ObjectId id) { return {this, find_position(id)}; }
    const_iterator find(ObjectId id) const { return {this, find_position(id)}; }
    bool contains(ObjectId id) const { return find_position(id) != index_.size(); }
    std::size_t count(ObjectId id) const { return contains(id) ? 1 : 0; }
    iterator lower_bound(ObjectId id) { return {this, lower_position(id)}; }
    const_iterator lower_bound(ObjectId id) const { return {this, lower_position(id)}; }
    iterator upper_bound(ObjectId id) { return {this, upper_position(id)}; }
    const_iterator upper_bound(ObjectId id) const { return {this, upper_position(id)}; }
    // std::out_of_range when absent.
    PdfObject& at(ObjectId id);
    const PdfObject& at(ObjectId id) const;
    // The object, added as Null when absent.
    PdfObject& operator[](ObjectId id) { return try_emplace(id).first->second; }

    // Adds the object unless the id is present (the arguments are then left alone).
    template <class... Args> std::pair<iterator, bool> try_emplace(ObjectId id, Args&&... args) {
        const std::size_t at = slot_position(id);
        const bool gap = at < index_.size() && index_[at].id() == id;
        if (gap && !index_[at].gap()) return {iterator(this, at), false};
        value_type* cell = reserve_one();
        try {
            ::new (static_cast<void*>(cell)) value_type(std::piecewise_construct, std::forward_as_tuple(id),
                                                        std::forward_as_tuple(std::forward<Args>(args)...));
        } catch (...) {
            free_.push_back(cell);
            throw;
        }
        if (gap) {
            index_[at].set_cell(cell);
            --gaps_;
        } else {
            index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(at), Slot{id, cell});
        }
        return {iterator(this, at), true};
    }
    template <class... Args> std::pair<iterator, bool> emplace(ObjectId id, Args&&... args) {
        return try_emplace(id, std::forward<Args>(args)...);
    }
    template <class... Args> iterator emplace_hint(const_iterator, ObjectId id, Args&&... args) {
        return try_emplace(id, std::forward<Args>(args)...).first;
    }
    template <class Value> std::pair<iterator, bool> insert_or_assign(ObjectId id, Value&& value) {
        auto [it, added] = try_emplace(id, std::forward<Value>(value));
        if (!added) it->second = std::forward<Value>(value);
        return {it, added};
    }
    std::pair<iterator, bool> insert(std::pair<ObjectId, PdfObject>&& value) {
        return try_emplace(value.first, std::move(value.second));
    }
    template <class Pair> std::pair<iterator, bool> insert(Pair&& value) {
        return try_emplace(value.first, std::forward<Pair>(value).second);
    }
    template <class Pair> iterator insert(const_iterator, Pair&& value) {
        return insert(std::forward<Pair>(value)).first;
    }
    template <class InputIt> void insert(InputIt first, InputIt last) {
        for (; first != last; ++first)
            try_emplace(first->first, first->second);
    }

    std::size_t erase(ObjectId id);
    // Answers the position after the erased entry.
    iterator erase(const_iterator position);
    iterator erase(iterator position) { return erase(const_iterator(position)); }

    // Building a table from objects in no particular order: append_unordered adds without ordering,
    // finish_appending() sorts, keeping of equal ids the one appended last (as insert_or_assign would
    // have). Nothing else may be called in between.
    void append_unordered(ObjectId id, PdfObject object);
    // Appends every object of the run, in its order, keeping them in the run's storage (the run is left
    // empty).
    void append_unordered(ObjectRun&& run);
    void finish_appending();

    friend bool operator==(const ObjectTable& a, const ObjectTable& b);

    // Pending values in the table are parsed by `reader` when they are first reached through an
    // iterator or at(); copies of the table share it.
    void set_pending_reader(std::shared_ptr<const PendingReader> reader) noexcept {
        reader_ = std::move(reader);
        may_hold_pending_ = reader_ != nullptr;
    }
    // Reads every value still pending, through the reader's read_all (a walk over the whole table would
    // read them all anyway, one at a time).
    void read_all_pending() const {
        if (may_hold_pending_.load(std::memory_order_acquire)) read_everything_pending();
    }
    // Every object, as a walk from begin() gives them, for walks that need no stream's data: values still
    // pending are read all at once as begin() reads them, except that a stream is read without its data
    // (its content empty) into the answer and stays pending in the table, read whole when it is asked for.
    DictionaryViews dictionary_views() const;
    // How many values are still pending (a walk over the cells, which parses nothing).
    std::size_t pending_count() const noexcept;

private:
    using Cell = detail::ObjectCell;
    static_assert(sizeof(Cell) == sizeof(value_type) && alignof(Cell) == alignof(value_type));

    // The first slot whose id is not below `id` (a gap or not).
    std::size_t slot_position(ObjectId id) const noexcept;
    // The first slot from `at` on that is no gap.
    std::size_t live_from(std::size_t at) const noexcept {
        while (at < index_.size() && index_[at].gap())
            ++at;
        return at;
    }
    std::size_t lower_position(ObjectId id) const noexcept { return live_from(slot_position(id)); }
    std::size_t upper_position(ObjectId id) const noexcept;
    std::size_t find_position(ObjectId id) const noexcept {
        const std::size_t at = slot_position(id);
        return at < index_.size() && index_[at].id() == id && !index_[at].gap() ? at : index_.size();
    }
    // Drops the gaps from the index.
    void close_gaps() noexcept;
    // False when every entry's object number is different (then no two ids are equal).
    bool numbers_may_repeat() const;
    // Storage for one value (not constructed), with room made beforehand for one more index entry and
    // one more free cell, so that entering the cell or giving it back cannot fail.
    value_type* reserve_one();
    void destroy_cell(value_type* cell) noexcept;
    void copy_from(const ObjectTable& other);
    // The cell of a live entry, its value parsed first when it is pending (a cell made for it when it
    // had none). Cells are made and values published under the reader's lock.
    value_type* resolved(std::size_t at) const {
        const Slot& slot = index_[at];
        if (slot.pending()) return read_compact(at);
        value_type* cell = slot.cell();
        if (cell->second.is_pending()) read_pending(*cell);
        return cell;
    }
    void read_pending(value_type& cell) const;
    void read_everything_pending() const;
    // The batches of read_everything_pending, the reader's lock held. With `views`, streams are read without
    // their data and go there, in ascending id, instead of into the table.
    void read_pending_batches(std::vector<std::pair<ObjectId, PdfObject>>* views) const;
    value_type* read_compact(std::size_t at) const;
    // A cell for a value read on access (the reader's lock held).
    value_type* cell_for_read() const;
    void check_reader(ObjectId id) const;

    std::vector<Slot> index_;
    // Mutable: reading a pending value through a const table makes its cell.
    mutable std::vector<std::unique_ptr<Cell[]>> chunks_;
    mutable std::size_t chunk_used_ = 0;     // cells handed out from the last chunk
    mutable std::size_t chunk_capacity_ = 0; // cells in the last chunk
    mutable std::vector<value_type*> free_;  // erased cells, reused first
    std::size_t gaps_ = 0; // erased entries still in the index (cell nullptr)
    bool appended_into_reused_cell_ = false;
    bool compact_appended_ = false; // entries without cells appended since the last finish_appending
    std::shared_ptr<const PendingReader> reader_;
    // Cleared once every pending value has been read.
    mutable std::atomic<bool> may_hold_pending_ = false;
};

} // namespace saprel
