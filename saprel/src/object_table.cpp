// The object table: cells in chunks that never move, a sorted index over them.

#include "saprel/object_table.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace saprel {
namespace {

// Chunks grow from a few cells (small documents built in memory) to 4,096 (24 KiB of values) at most.
constexpr std::size_t kFirstChunk = 8;
constexpr std::size_t kLargestChunk = 4096;

[[noreturn]] void throw_absent(ObjectId id) {
    throw std::out_of_range("no object " + std::to_string(id.number) + " " + std::to_string(id.generation));
}

} // namespace

std::unique_ptr<detail::ObjectCell[]> detail::new_object_cells(std::size_t count) {
    auto cells = std::make_unique_for_overwrite<ObjectCell[]>(count);
    if (reinterpret_cast<std::uintptr_t>(cells.get() + count) > kCellAddressLimit) throw std::bad_alloc();
    return cells;
}

// --- ObjectRun ------------------------------------------------------------------------------------------

void ObjectRun::reserve(std::size_t count) {
    if (count == 0) return;
    if (!chunks_.empty() && chunks_.back().capacity - chunks_.back().used >= count) return;
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back(Chunk{detail::new_object_cells(count), count, 0});
}

void ObjectRun::add(ObjectId id, PdfObject object) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity)
        reserve(std::min(kLargestChunk, std::max(kFirstChunk, size_)));
    Chunk& chunk = chunks_.back();
    ::new (static_cast<void*>(&chunk.cells[chunk.used])) std::pair<const ObjectId, PdfObject>(id, std::move(object));
    ++chunk.used;
    ++size_;
}

void ObjectRun::destroy() noexcept {
    using Value = std::pair<const ObjectId, PdfObject>;
    for (Chunk& chunk : chunks_) {
        for (std::size_t i = 0; i < chunk.used; ++i)
            reinterpret_cast<Value*>(&chunk.cells[i])->~Value();
    }
    chunks_.clear();
    size_ = 0;
}

// --- ObjectTable ----------------------------------------------------------------------------------------


ObjectTable::ObjectTable(std::initializer_list<std::pair<ObjectId, PdfObject>> values) {
    for (const auto& [id, object] : values)
        try_emplace(id, object);
}

ObjectTable::ObjectTable(const ObjectTable& other) {
    copy_from(other);
}

ObjectTable::ObjectTable(ObjectTable&& other) noexcept
    : index_(std::move(other.index_)), chunks_(std::move(other.chunks_)),
      chunk_used_(std::exchange(other.chunk_used_, 0)), chunk_capacity_(std::exchange(other.chunk_capacity_, 0)),
      free_(std::move(other.free_)), gaps_(std::exchange(other.gaps_, 0)),
      appended_into_reused_cell_(std::exchange(other.appended_into_reused_cell_, false)) {
    other.index_.clear();
    other.chunks_.clear();
    other.free_.clear();
}

ObjectTable& ObjectTable::operator=(const ObjectTable& other) {
    if (this != &other) {
        ObjectTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ObjectTable& ObjectTable::operator=(ObjectTable&& other) noexcept {
    if (this != &other) {
        clear();
        index_ = std::move(other.index_);
        chunks_ = std::move(other.chunks_);
        chunk_used_ = std::exchange(other.chunk_used_, 0);
        chunk_capacity_ = std::exchange(other.chunk_capacity_, 0);
        free_ = std::move(other.free_);
        gaps_ = std::exchange(other.gaps_, 0);
        appended_into_reused_cell_ = std::exchange(other.appended_into_reused_cell_, false);
        other.index_.clear();
        other.chunks_.clear();
        other.free_.clear();
    }
    return *this;
}

ObjectTable::~ObjectTable() {
    clear();
}

void ObjectTable::clear() noexcept {
    for (const Slot& slot : index_) {
        if (slot.cell() != nullptr) slot.cell()->~value_type();
    }
    index_.clear();
    index_.shrink_to_fit();
    chunks_.clear();
    chunks_.shrink_to_fit();
    free_.clear();
    free_.shrink_to_fit();
    chunk_used_ = 0;
    chunk_capacity_ = 0;
    gaps_ = 0;
    appended_into_reused_cell_ = false;
}

void ObjectTable::copy_from(const ObjectTable& other) {
    index_.reserve(other.size());
    if (!other.empty()) {
        // One chunk holds the whole copy.
        chunks_.push_back(detail::new_object_cells(other.size()));
        chunk_capacity_ = other.size();
    }
    for (const Slot& slot : other.index_) {
        if (slot.cell() == nullptr) continue;
        value_type* cell = reserve_one();
        try {
            ::new (static_cast<void*>(cell)) value_type(*slot.cell());
        } catch (...) {
            free_.push_back(cell);
            throw;
        }
        index_.push_back(Slot{slot.id(), cell});
    }
}

std::size_t ObjectTable::slot_position(ObjectId id) const noexcept {
    if (index_.empty() || index_.back().id() < id) return index_.size();
    return static_cast<std::size_t>(
        std::lower_bound(index_.begin(), index_.end(), id, [](const Slot& s, ObjectId v) { return s.id() < v; }) -
        index_.begin());
}

std::size_t ObjectTable::upper_position(ObjectId id) const noexcept {
    return live_from(static_cast<std::size_t>(
        std::upper_bound(index_.begin(), index_.end(), id, [](ObjectId v, const Slot& s) { return v < s.id(); }) -
        index_.begin()));
}

void ObjectTable::close_gaps() noexcept {
    std::erase_if(index_, [](const Slot& slot) { return slot.cell() == nullptr; });
    gaps_ = 0;
}

PdfObject& ObjectTable::at(ObjectId id) {
    const std::size_t at = find_position(id);
    if (at == index_.size()) throw_absent(id);
    return index_[at].cell()->second;
}

const PdfObject& ObjectTable::at(ObjectId id) const {
    const std::size_t at = find_position(id);
    if (at == index_.size()) throw_absent(id);
    return index_[at].cell()->second;
}

ObjectTable::value_type* ObjectTable::reserve_one() {
    const auto room_for_one = [](auto& list) {
        if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(8, list.capacity() * 2));
    };
    room_for_one(index_);
    room_for_one(free_);
    if (!free_.empty()) {
        value_type* cell = free_.back();
        free_.pop_back();
        return cell;
    }
    if (chunk_used_ == chunk_capacity_) {
        const std::size_t capacity =
            chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, std::max(kFirstChunk, index_.size()));
        room_for_one(chunks_);
        chunks_.push_back(detail::new_object_cells(capacity));
        chunk_capacity_ = capacity;
        chunk_used_ = 0;
    }
    return reinterpret_cast<value_type*>(&chunks_.back()[chunk_used_++]);
}

void ObjectTable::destroy_cell(value_type* cell) noexcept {
    cell->~value_type();
    free_.push_back(cell); // room made by reserve_one or by the caller
}

std::size_t ObjectTable::erase(ObjectId id) {
    const std::size_t at = find_position(id);
    if (at == index_.size()) return 0;
    erase(const_iterator(this, at));
    return 1;
}

ObjectTable::iterator ObjectTable::erase(const_iterator position) {
    const std::size_t at = position.at_;
    value_type* cell = index_[at].cell();
    if (free_.size() == free_.capacity()) free_.reserve(std::max<std::size_t>(8, free_.capacity() * 2));
    index_[at].set_cell(nullptr);
    ++gaps_;
    destroy_cell(cell);
    const std::size_t next = live_from(at + 1);
    if (gaps_ <= size() || gaps_ < 64) return iterator(this, next);
    // Gaps outnumber the objects: close them, and find the next entry again by its id.
    const bool at_end = next == index_.size();
    const ObjectId next_id = at_end ? ObjectId{} : index_[next].id();
    close_gaps();
    return at_end ? end() : iterator(this, slot_position(next_id));
}

void ObjectTable::append_unordered(ObjectId id, PdfObject object) {
    if (gaps_ > 0) close_gaps();
    appended_into_reused_cell_ = appended_into_reused_cell_ || !free_.empty();
    value_type* cell = reserve_one();
    ::new (static_cast<void*>(cell)) value_type(id, std::move(object));
    index_.push_back(Slot{id, cell});
}

void ObjectTable::append_unordered(ObjectRun&& run) {
    if (gaps_ > 0) close_gaps();
    const std::size_t needed = index_.size() + run.size_;
    if (needed > index_.capacity()) index_.reserve(std::max(needed, index_.capacity() * 2));
    chunks_.reserve(chunks_.size() + run.chunks_.size());
    // Nothing below can fail: the table takes the run's chunks in order, so cells stay in the order they
    // were added (what finish_appending relies on), and the chunk last taken serves further appends.
    for (ObjectRun::Chunk& chunk : run.chunks_) {
        for (std::size_t i = 0; i < chunk.used; ++i) {
            auto* cell = reinterpret_cast<value_type*>(&chunk.cells[i]);
            index_.push_back(Slot{cell->first, cell});
        }
        chunks_.push_back(std::move(chunk.cells));
        chunk_capacity_ = chunk.capacity;
        chunk_used_ = chunk.used;
    }
    run.chunks_.clear();
    run.size_ = 0;
}

void ObjectTable::finish_appending() {
    const bool reused = std::exchange(appended_into_reused_cell_, false);
    const auto not_ascending = [](const Slot& a, const Slot& b) { return !(a.id() < b.id()); };
    if (std::adjacent_find(index_.begin(), index_.end(), not_ascending) == index_.end()) return;
    if (reused) {
        std::stable_sort(index_.begin(), index_.end(), [](const Slot& a, const Slot& b) { return a.id() < b.id(); });
    } else {
        // Fresh cells are handed out in chunk order and, inside a chunk, in address order, after every cell
        // handed out before: that order is the order of appending, and an unstable sort ordering equal ids
        // by it needs no buffer beside the index.
        std::vector<std::pair<const Cell*, std::size_t>> starts; // chunk start, position in chunks_
        starts.reserve(chunks_.size());
        for (std::size_t i = 0; i < chunks_.size(); ++i)
            starts.emplace_back(chunks_[i].get(), i);
        std::sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) {
            return std::less<const Cell*>{}(a.first, b.first);
        });
        const auto chunk_of = [&starts](const value_type* cell) {
            const Cell* at = reinterpret_cast<const Cell*>(cell);
            const auto after = std::upper_bound(starts.begin(), starts.end(), at, [](const Cell* c, const auto& s) {
                return std::less<const Cell*>{}(c, s.first);
            });
            return std::prev(after)->second;
        };
        std::sort(index_.begin(), index_.end(), [&chunk_of](const Slot& a, const Slot& b) {
            if (a.id() != b.id()) return a.id() < b.id();
            const std::size_t chunk_a = chunk_of(a.cell());
            const std::size_t chunk_b = chunk_of(b.cell());
            return chunk_a != chunk_b ? chunk_a < chunk_b : std::less<const value_type*>{}(a.cell(), b.cell());
        });
    }
    // Of equal ids the one appended last stands last: keep it.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < index_.size(); ++i) {
        if (i + 1 < index_.size() && index_[i + 1].id() == index_[i].id()) {
            if (free_.size() == free_.capacity()) free_.reserve(std::max<std::size_t>(8, free_.capacity() * 2));
            destroy_cell(index_[i].cell());
            continue;
        }
        index_[kept++] = index_[i];
    }
    index_.resize(kept);
}

bool operator==(const ObjectTable& a, const ObjectTable& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !(i->second == j->second)) return false;
    }
    return true;
}

} // namespace saprel
