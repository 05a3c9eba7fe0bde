#pragma once
// Object streams (/Type /ObjStm): a header of (object number, offset) pairs followed by the packed
// objects. Expansion is charged to the load's budget and refuses headers and member layouts that would
// let one stream make the load parse the same bytes many times over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "saprel/error.hpp"
#include "saprel/kivora_limits.hpp"
#include "saprel/object.hpp"
#include "saprel/parser.hpp"

namespace saprel {

// The members of one object stream by id (generation 0), ascending, each id once: a sorted list, read
// like a map.
class ObjectStreamMembers {
public:
    using value_type = std::pair<ObjectId, PdfObject>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }

    iterator find(ObjectId id) noexcept;
    const_iterator find(ObjectId id) const noexcept;
    // std::out_of_range when absent.
    PdfObject& at(ObjectId id);
    const PdfObject& at(ObjectId id) const;

    // Building: members are added in any order, then finish() orders them, keeping of equal ids the one
    // added last. Nothing else may be called in between.
    void reserve(std::size_t count) { members_.reserve(count); }
    void add(ObjectId id, PdfObject object) { members_.emplace_back(id, std::move(object)); }
    void finish();

    // The numbers of members whose value ran on into the next member's place with nothing between them
    // ("12345678" for members at 0 and 4), read up to that place as current readers read them; older
    // readers read on.
    const std::vector<std::uint32_t>& cut_at_next() const noexcept { return cut_at_next_; }
    void add_cut_at_next(std::uint32_t number) { cut_at_next_.push_back(number); }

private:
    std::vector<value_type> members_;
    std::vector<std::uint32_t> cut_at_next_;
};

// Decodes the stream's data through its filters under the budget; on success removes /DecodeParms, then
// /Filter, and sets the decoded data and /Length. On failure the stream is unchanged.
PdfResult<void> decode_stream_in_place(Stream& stream, const LimitBudgetHandle& budget);

// Decodes the object stream's data through its filters under the budget and answers its members; the
// stream itself is left as it is (the decoded data is freed before the answer). Failures that are not
// limit refusals also record "an object stream could not be read" in the budget.
PdfResult<ObjectStreamMembers> expand_object_stream(const Stream& stream, const LimitBudgetHandle& budget);

// expand_object_stream under a fresh budget with the default settings.
PdfResult<ObjectStreamMembers> expand_object_stream_default(const Stream& stream);

struct ObjectStreamMember {
    PdfObject object;
    std::size_t consumed = 0;     // bytes of the value and the white space and comments after it
    std::size_t value_length = 0; // bytes of the value alone
};
// One member at the start of `input` (a direct object, nesting allowance 99); none when it does not
// parse or its element reservation is refused.
std::optional<ObjectStreamMember> parse_object_stream_member(ByteView input);

// Estimate of the heap bytes an object holds (names, strings, keys, stream data, 32 per entry).
std::uint64_t object_heap_bytes(const PdfObject& object);

} // namespace saprel
