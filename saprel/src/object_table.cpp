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

// --- compact pending reads -----------------------------------------------------------------------------

namespace {
constexpr std::uint64_t kMemberCode = std::uint64_t{1} << 46;
constexpr unsigned kMemberPositionBits = 26;
constexpr std::uint64_t kMemberStreams = std::uint64_t{1} << 20;
} // namespace

std::optional<std::uint64_t> detail::compact_pending_read(const PendingRead& read) noexcept {
    switch (read.form) {
    case PendingRead::Form::Direct:
        if (read.position < kMemberCode) return read.position;
        break;
    case PendingRead::Form::Member:
        if (read.extra < kMemberStreams && read.position < (std::uint64_t{1} << kMemberPositionBits))
            return kMemberCode | (read.extra << kMemberPositionBits) | read.position;
        break;
    default:
        break;
    }
    return std::nullopt;
}

detail::PendingRead detail::expand_pending_read(std::uint64_t code) noexcept {
    if ((code & kMemberCode) == 0) return PendingRead{PendingRead::Form::Direct, code, 0};
    const std::uint64_t member = code & ~kMemberCode;
    return PendingRead{PendingRead::Form::Member, member & ((std::uint64_t{1} << kMemberPositionBits) - 1),
                       member >> kMemberPositionBits};
}

// --- ObjectRun ------------------------------------------------------------------------------------------

void ObjectRun::reserve(std::size_t count, bool cells) {
    if (count == 0) return;
    entries_.reserve(entries_.size() + count);
    if (!cells) return;
    if (!chunks_.empty() && chunks_.back().capacity - chunks_.back().used >= count) return;
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back(Chunk{detail::new_object_cells(count), count, 0});
}

void ObjectRun::add(ObjectId id, PdfObject object) {
    // Room for the entry first, so that nothing can fail once its cell is built.
    if (entries_.size() == entries_.capacity()) entries_.reserve(std::max<std::size_t>(8, entries_.capacity() * 2));
    if (const auto read = object.pending_read()) {
        if (const auto code = detail::compact_pending_read(*read)) {
            entries_.push_back(detail::TableSlot::pending(id, *code));
            return;
        }
    }
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) {
        std::size_t cells = 0;
        for (const Chunk& chunk : chunks_)
            cells += chunk.used;
        reserve(std::min(kLargestChunk, std::max(kFirstChunk, cells)));
    }
    Chunk& chunk = chunks_.back();
    auto* cell = ::new (static_cast<void*>(&chunk.cells[chunk.used]))
        std::pair<const ObjectId, PdfObject>(id, std::move(object));
    ++chunk.used;
    entries_.push_back(detail::TableSlot{id, cell});
}

void ObjectRun::destroy() noexcept {
    using Value = std::pair<const ObjectId, PdfObject>;
    for (Chunk& chunk : chunks_) {
        for (std::size_t i = 0; i < chunk.used; ++i)
            reinterpret_cast<Value*>(&chunk.cells[i])->~Value();
    }
    chunks_.clear();
    entries_.clear();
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
      appended_into_reused_cell_(std::exchange(other.appended_into_reused_cell_, false)),
      compact_appended_(std::exchange(other.compact_appended_, false)),
      reader_(std::move(other.reader_)), may_hold_pending_(other.may_hold_pending_.exchange(false)) {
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
        compact_appended_ = std::exchange(other.compact_appended_, false);
        reader_ = std::move(other.reader_);
        may_hold_pending_ = other.may_hold_pending_.exchange(false);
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
        if (!slot.gap() && !slot.pending()) slot.cell()->~value_type();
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
    compact_appended_ = false;
    reader_.reset();
    may_hold_pending_ = false;
}

void ObjectTable::copy_from(const ObjectTable& other) {
    // A table that may still hold pending values is copied under its reader's lock: the copy sees each
    // value either pending or as published, and the reader keeps its source while the copy shares it.
    std::unique_lock<std::mutex> lock;
    if (other.reader_ && other.may_hold_pending_.load(std::memory_order_acquire))
        lock = std::unique_lock(other.reader_->publishing_);
    reader_ = other.reader_;
    may_hold_pending_ = other.may_hold_pending_.load();
    index_.reserve(other.size());
    std::size_t cells = 0;
    for (const Slot& slot : other.index_)
        cells += !slot.gap() && !slot.pending();
    if (cells > 0) {
        // One chunk holds the whole copy.
        chunks_.push_back(detail::new_object_cells(cells));
        chunk_capacity_ = cells;
    }
    for (const Slot& slot : other.index_) {
        if (slot.gap()) continue;
        if (slot.pending()) {
            index_.push_back(slot); // the same read, by the same reader
            continue;
        }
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
    std::erase_if(index_, [](const Slot& slot) { return slot.gap(); });
    gaps_ = 0;
}

PdfObject& ObjectTable::at(ObjectId id) {
    const std::size_t at = find_position(id);
    if (at == index_.size()) throw_absent(id);
    return resolved(at)->second;
}

const PdfObject& ObjectTable::at(ObjectId id) const {
    const std::size_t at = find_position(id);
    if (at == index_.size()) throw_absent(id);
    return resolved(at)->second;
}

void ObjectTable::check_reader(ObjectId id) const {
    if (!reader_) {
        throw std::logic_error("object " + std::to_string(id.number) + " " + std::to_string(id.generation) +
                               " is pending, and no reader parses it");
    }
}

void ObjectTable::read_pending(value_type& cell) const {
    check_reader(cell.first);
    const std::lock_guard lock(reader_->publishing_);
    const auto read = cell.second.pending_read();
    if (!read) return; // another thread parsed it meanwhile
    cell.second.publish(reader_->read(cell.first, *read));
}

std::vector<PdfObject> PendingReader::read_all(std::span<const PendingRequest> requests) const {
    std::vector<PdfObject> objects;
    objects.reserve(requests.size());
    for (const PendingRequest& request : requests)
        objects.push_back(read(request.id, request.read));
    return objects;
}

void ObjectTable::read_everything_pending() const {
    if (!reader_) return; // at() reports a pending value that nothing reads
    const std::lock_guard lock(reader_->publishing_);
    if (!may_hold_pending_.load()) return; // another thread read them meanwhile
    read_pending_batches(nullptr);
}

void ObjectTable::read_pending_batches(std::vector<std::pair<ObjectId, PdfObject>>* views) const {
    // In batches, so that the requests and answers held at once stay small beside the table.
    constexpr std::size_t kBatch = std::size_t{1} << 14;
    std::vector<std::size_t> where;
    std::vector<PendingRequest> requests;
    for (std::size_t at = 0; at < index_.size();) {
        where.clear();
        requests.clear();
        for (; at < index_.size() && requests.size() < kBatch; ++at) {
            const Slot& slot = index_[at];
            if (slot.gap()) continue;
            if (slot.pending()) {
                requests.push_back({slot.id(), detail::expand_pending_read(slot.code())});
            } else if (const auto read = slot.cell()->second.pending_read()) {
                requests.push_back({slot.id(), *read});
            } else {
                continue;
            }
            where.push_back(at);
        }
        if (requests.empty()) continue;
        std::vector<PdfObject> objects =
            views != nullptr ? reader_->read_all_without_stream_data(requests) : reader_->read_all(requests);
        if (objects.size() != requests.size()) throw std::logic_error("a pending reader answered too few objects");
        // Streams read for views stay pending.
        const auto kept_apart = [&](std::size_t k) { return views != nullptr && objects[k].is(ObjectKind::Stream); };
        std::size_t without_cell = 0;
        for (std::size_t k = 0; k < where.size(); ++k)
            without_cell += index_[where[k]].pending() && !kept_apart(k);
        // Room first; nothing after it can fail.
        std::unique_ptr<Cell[]> cells;
        if (without_cell > 0) {
            chunks_.reserve(chunks_.size() + 1);
            cells = detail::new_object_cells(without_cell);
        }
        if (views != nullptr) views->reserve(views->size() + (where.size() - without_cell));
        auto* next = reinterpret_cast<value_type*>(cells.get());
        for (std::size_t k = 0; k < where.size(); ++k) {
            Slot& slot = const_cast<Slot&>(index_[where[k]]);
            if (kept_apart(k)) {
                views->emplace_back(slot.id(), std::move(objects[k]));
            } else if (slot.pending()) {
                ::new (static_cast<void*>(next)) value_type(slot.id(), std::move(objects[k]));
                slot.publish_cell(next++);
            } else {
                slot.cell()->second.publish(std::move(objects[k]));
            }
        }
        if (cells) {
            // The new chunk is full: the next cell handed out comes from a chunk of its own.
            chunks_.push_back(std::move(cells));
            chunk_capacity_ = without_cell;
            chunk_used_ = without_cell;
        }
    }
    if (views != nullptr && !views->empty()) return;
    may_hold_pending_.store(false, std::memory_order_release);
    // A copy made meanwhile took this lock (see copy_from): it shares the reader by now, and holds no
    // pending value.
    if (reader_.use_count() == 1) reader_->release_source();
}

DictionaryViews ObjectTable::dictionary_views() const {
    std::vector<std::pair<ObjectId, PdfObject>> read;
    if (reader_ && may_hold_pending_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(reader_->publishing_);
        if (may_hold_pending_.load()) read_pending_batches(&read);
    }
    DictionaryViews views;
    views.streams.reserve(read.size());
    for (auto& [id, stream] : read)
        views.streams.push_back(std::move(stream));
    views.objects.reserve(size());
    std::size_t next = 0;
    for (std::size_t at = live_from(0); at < index_.size(); at = live_from(at + 1)) {
        const ObjectId id = index_[at].id();
        while (next < read.size() && read[next].first < id)
            ++next;
        const Slot& slot = index_[at];
        const bool pending = slot.pending() || slot.cell()->second.is_pending();
        if (pending && next < read.size() && read[next].first == id) {
            views.objects.emplace_back(id, &views.streams[next]);
        } else {
            // Read whole when it is still pending (another thread may have published it meanwhile).
            views.objects.emplace_back(id, &resolved(at)->second);
        }
    }
    return views;
}

ObjectTable::value_type* ObjectTable::read_compact(std::size_t at) const {
    check_reader(index_[at].id());
    const std::lock_guard lock(reader_->publishing_);
    // Only the reader's lock guards the entry here: the table itself is not changed.
    Slot& slot = const_cast<Slot&>(index_[at]);
    if (!slot.pending()) return slot.cell(); // another thread parsed it meanwhile
    PdfObject value = reader_->read(slot.id(), detail::expand_pending_read(slot.code()));
    value_type* cell = cell_for_read();
    ::new (static_cast<void*>(cell)) value_type(slot.id(), std::move(value));
    slot.publish_cell(cell);
    return cell;
}

ObjectTable::value_type* ObjectTable::cell_for_read() const {
    if (!free_.empty()) {
        value_type* cell = free_.back();
        free_.pop_back();
        return cell;
    }
    if (chunk_used_ == chunk_capacity_) {
        const std::size_t capacity = std::min(kLargestChunk, std::max(kFirstChunk, index_.size() / 16));
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(detail::new_object_cells(capacity));
        chunk_capacity_ = capacity;
        chunk_used_ = 0;
    }
    return reinterpret_cast<value_type*>(&chunks_.back()[chunk_used_++]);
}

std::size_t ObjectTable::pending_count() const noexcept {
    std::size_t count = 0;
    for (const Slot& slot : index_) {
        if (slot.gap()) continue;
        count += slot.pending() || slot.cell()->second.is_pending();
    }
    return count;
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
    // A value still pending has no cell: nothing was read, nothing is destroyed.
    value_type* cell = index_[at].pending() ? nullptr : index_[at].cell();
    if (cell != nullptr && free_.size() == free_.capacity())
        free_.reserve(std::max<std::size_t>(8, free_.capacity() * 2));
    index_[at].set_cell(nullptr);
    ++gaps_;
    if (cell != nullptr) destroy_cell(cell);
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
    const std::size_t needed = index_.size() + run.entries_.size();
    if (needed > index_.capacity()) index_.reserve(std::max(needed, index_.capacity() * 2));
    chunks_.reserve(chunks_.size() + run.chunks_.size());
    // Nothing below can fail: the table takes the run's entries in order and its chunks, so cells stay in
    // the order they were added (what finish_appending relies on), and the chunk last taken serves further
    // appends.
    for (const Slot& entry : run.entries_) {
        compact_appended_ = compact_appended_ || entry.pending();
        index_.push_back(entry);
    }
    for (ObjectRun::Chunk& chunk : run.chunks_) {
        chunks_.push_back(std::move(chunk.cells));
        chunk_capacity_ = chunk.capacity;
        chunk_used_ = chunk.used;
    }
    run.chunks_.clear();
    std::vector<Slot>().swap(run.entries_);
}

bool ObjectTable::numbers_may_repeat() const {
    std::uint32_t highest = 0;
    for (const Slot& slot : index_)
        highest = std::max(highest, slot.id().number);
    if (highest / 4 > index_.size()) return true; // too sparse to mark cheaply
    std::vector<bool> seen(std::size_t{highest} + 1);
    for (const Slot& slot : index_) {
        if (seen[slot.id().number]) return true;
        seen[slot.id().number] = true;
    }
    return false;
}

void ObjectTable::finish_appending() {
    const bool reused = std::exchange(appended_into_reused_cell_, false);
    const bool compact = std::exchange(compact_appended_, false);
    const auto not_ascending = [](const Slot& a, const Slot& b) { return !(a.id() < b.id()); };
    if (std::adjacent_find(index_.begin(), index_.end(), not_ascending) == index_.end()) return;
    if (compact && !numbers_may_repeat()) {
        // Entries without cells carry no order of their own; with every id once, none is needed.
        std::sort(index_.begin(), index_.end(), [](const Slot& a, const Slot& b) { return a.id() < b.id(); });
    } else if (reused || compact) {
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
            if (index_[i].pending()) continue; // nothing read yet, nothing to destroy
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
