#pragma once
// ObjectTable: a document's indirect objects by id, ascending, with the operations of an ordered map that
// its users need.
//
// The values live in cells of chunked storage that never move, and a sorted index of (id, cell) gives the
// order: 36 bytes an object instead of the 64 of a tree node. As in a std::map, the address of a value
// stays the same until that value is erased. An erased entry stays in the index as a gap (skipped by
// iteration, reused when its id comes back) until gaps outnumber the objects, so that erasing many
// objects one by one stays cheap. Iterators are positions in the index: they survive insertions at the
// end (new objects take the next free number) and erasures of other entries, and are otherwise valid
// until the next insertion (erase(iterator) answers the position after the erased entry).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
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
// Cells lie below this address, so that a table's index entry can hold a cell's address in 48 bits.
inline constexpr std::uintptr_t kCellAddressLimit = std::uintptr_t{1} << 51;
// Storage for `count` cells; std::bad_alloc when it would reach kCellAddressLimit.
std::unique_ptr<ObjectCell[]> new_object_cells(std::size_t count);
} // namespace detail

// Objects gathered apart from any table, in the order added (each worker of a load gathers its share
// this way). ObjectTable::append_unordered(ObjectRun&&) takes the storage over: the values are built once,
// in the cells the table keeps.
class ObjectRun {
public:
    ObjectRun() noexcept = default;
    ObjectRun(ObjectRun&& other) noexcept
        : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {
        other.chunks_.clear();
    }
    ObjectRun& operator=(ObjectRun&& other) noexcept {
        if (this != &other) {
            destroy();
            chunks_ = std::move(other.chunks_);
            size_ = std::exchange(other.size_, 0);
            other.chunks_.clear();
        }
        return *this;
    }
    ObjectRun(const ObjectRun&) = delete;
    ObjectRun& operator=(const ObjectRun&) = delete;
    ~ObjectRun() { destroy(); }

    // Room for `count` more objects in one piece of storage.
    void reserve(std::size_t count);
    void add(ObjectId id, PdfObject object);
    std::size_t size() const noexcept { return size_; }

private:
    friend class ObjectTable;
    struct Chunk {
        std::unique_ptr<detail::ObjectCell[]> cells;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    void destroy() noexcept;

    std::vector<Chunk> chunks_;
    std::size_t size_ = 0;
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
    // An index entry in 12 bytes: the id, and the address of its cell (null for a gap) in the 48 bits
    // left. Cells are aligned to 8 and lie below detail::kCellAddressLimit (see new_object_cells).
    class Slot {
    public:
        Slot() noexcept = default;
        Slot(ObjectId id, value_type* cell) noexcept : number_(id.number), generation_(id.generation) {
            set_cell(cell);
        }
        ObjectId id() const noexcept { return ObjectId{number_, generation_}; }
        value_type* cell() const noexcept {
            return reinterpret_cast<value_type*>(((std::uintptr_t{high_} << 16) | low_) << 3);
        }
        void set_cell(value_type* cell) noexcept {
            const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(cell) >> 3;
            low_ = static_cast<std::uint16_t>(bits);
            high_ = static_cast<std::uint32_t>(bits >> 16);
        }

    private:
        std::uint32_t number_ = 0;
        std::uint16_t generation_ = 0;
        std::uint16_t low_ = 0;  // address bits 3 to 18
        std::uint32_t high_ = 0; // address bits 19 to 50
    };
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

        reference operator*() const noexcept { return *table_->index_[at_].cell(); }
        pointer operator->() const noexcept { return table_->index_[at_].cell(); }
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
            } while (table_->index_[at_].cell() == nullptr);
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

    iterator begin() noexcept { return {this, live_from(0)}; }
    iterator end() noexcept { return {this, index_.size()}; }
    const_iterator begin() const noexcept { return {this, live_from(0)}; }
    const_iterator end() const noexcept { return {this, index_.size()}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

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
        if (gap && index_[at].cell() != nullptr) return {iterator(this, at), false};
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

private:
    using Cell = detail::ObjectCell;
    static_assert(sizeof(Cell) == sizeof(value_type) && alignof(Cell) == alignof(value_type));

    // The first slot whose id is not below `id` (a gap or not).
    std::size_t slot_position(ObjectId id) const noexcept;
    // The first slot from `at` on that is no gap.
    std::size_t live_from(std::size_t at) const noexcept {
        while (at < index_.size() && index_[at].cell() == nullptr)
            ++at;
        return at;
    }
    std::size_t lower_position(ObjectId id) const noexcept { return live_from(slot_position(id)); }
    std::size_t upper_position(ObjectId id) const noexcept;
    std::size_t find_position(ObjectId id) const noexcept {
        const std::size_t at = slot_position(id);
        return at < index_.size() && index_[at].id() == id && index_[at].cell() != nullptr ? at : index_.size();
    }
    // Drops the gaps from the index.
    void close_gaps() noexcept;
    // Storage for one value (not constructed), with room made beforehand for one more index entry and
    // one more free cell, so that entering the cell or giving it back cannot fail.
    value_type* reserve_one();
    void destroy_cell(value_type* cell) noexcept;
    void copy_from(const ObjectTable& other);

    std::vector<Slot> index_;
    std::vector<std::unique_ptr<Cell[]>> chunks_;
    std::size_t chunk_used_ = 0;     // cells handed out from the last chunk
    std::size_t chunk_capacity_ = 0; // cells in the last chunk
    std::vector<value_type*> free_;  // erased cells, reused first
    std::size_t gaps_ = 0; // erased entries still in the index (cell nullptr)
    bool appended_into_reused_cell_ = false;
};

} // namespace saprel
