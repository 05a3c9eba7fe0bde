#pragma once
// The resource-limit budget of one PDF load, shared by every thread that works on the load.
//
// A refusal never aborts: the operation that hits a limit records its fixed message in the budget's
// note list (each text once) and answers a PdfError of kind Decompress carrying LimitExceeded with the
// same text. Callers decide whether that ends the load or only drops one object.
//
// Element reservations (one per array element / dictionary value the parser builds) go through a
// per-thread LimitScope kept in thread-local storage, which takes elements from the budget in batches.
// Calling order within one parse on one thread:
//   LimitScopeGuard scope(budget);   // enter_limit_scope
//   ... reserve_element() before each element ...
//   budget_stopped();                // once the parse has finished or failed
//   account_parsed_bytes(budget, n); // bytes the parse consumed
//   // ~LimitScopeGuard: leave_limit_scope
// Thread pools: the scope must be Idle again at the end of every task (use the guard).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "saprel/error.hpp"

namespace saprel {

// The fixed limit messages.
inline constexpr std::string_view kLimitObjectsTotal =
    "the objects in the file hold more than the total limit";
inline constexpr std::string_view kLimitElementsShareBytes =
    "the file's objects are parsed more than once over (they share bytes)";
inline constexpr std::string_view kLimitParsedShareBytes =
    "the file is parsed more than once over (objects share bytes)";
inline constexpr std::string_view kLimitObjectsParse =
    "the objects in the file are more than the load may parse";
inline constexpr std::string_view kLimitDecodedTotal =
    "the file's streams decode to more than the total limit";
inline constexpr std::string_view kLimitPerStage = "a stream decodes to more than the per-stage limit";
inline constexpr std::string_view kLimitPngRow = "a PNG predictor row is larger than the per-stage limit";
inline constexpr std::string_view kLimitObjectStreamUnreadable = "an object stream could not be read";
inline constexpr std::string_view kLimitObjectStreamOverlap = "an object stream's members overlap";
inline constexpr std::string_view kLimitObjectStreamSameOffset =
    "an object stream lists two members at one offset";
inline constexpr std::string_view kLimitObjectStreamOffsetFit = "an object stream member offset does not fit";
inline constexpr std::string_view kLimitXrefStreamUndecodable =
    "a cross-reference stream could not be decoded";
inline constexpr std::string_view kLimitXrefWidths =
    "a cross-reference stream's field widths cannot describe entries";
inline constexpr std::string_view kLimitXrefField32 = "a cross-reference field does not fit 32 bits";

// Bytes of remaining_object_bytes that one element costs.
inline constexpr std::uint64_t kElementCost = 120;
// Elements allowed beyond one per byte of input or decoded data.
inline constexpr std::uint64_t kElementAllowanceBase = 65536;

struct LimitSettings {
    std::uint64_t per_stage_limit = 134217728;     // most bytes one filter stage of one stream may produce
    std::uint64_t decoded_total_limit = 536870912; // most bytes all stream decoding of the load may produce
    std::uint64_t object_total_limit = 1073741824; // most bytes the parsed objects of the load may hold
    bool strict = true;                            // damaged compressed data fails the stream
};

// One load's counters. All counters are single atomic words; the two "remaining" amounts are only lowered
// by compare-and-swap loops that never take them below zero.
class LimitBudget {
public:
    explicit LimitBudget(const LimitSettings& settings);
    LimitBudget(const LimitBudget&) = delete;
    LimitBudget& operator=(const LimitBudget&) = delete;

    const LimitSettings& settings() const noexcept { return settings_; }

    std::atomic<std::uint64_t> remaining_decoded;      // starts at decoded_total_limit
    std::atomic<std::uint64_t> remaining_object_bytes; // starts at object_total_limit
    std::atomic<std::uint64_t> input_length{0};        // running maximum of reported input lengths
    std::atomic<std::uint64_t> parsed_bytes{0};        // bytes consumed by object parsing
    std::atomic<std::uint64_t> reserved_elements{0};   // elements taken by batches and not given back

    // Raises input_length to max(current, length) (atomic).
    void raise_input_length(std::uint64_t length) noexcept;

    // Derived quantities (saturating).
    std::uint64_t decoded_so_far() const noexcept;
    std::uint64_t input_plus_decoded() const noexcept;
    std::uint64_t element_allowance() const noexcept;

    // A copy of the notes, in the order first recorded.
    std::vector<std::string> notes() const;
    bool has_note(std::string_view text) const;
    // Appends the text unless an identical one is already there.
    void record_note(std::string_view text);

private:
    const LimitSettings settings_;
    mutable std::mutex notes_lock_;
    std::vector<std::string> notes_;
};

using LimitBudgetHandle = std::shared_ptr<LimitBudget>;

LimitBudgetHandle new_limit_budget(LimitSettings settings = {});

void record_limit_note(LimitBudget& budget, std::string_view text);

// Takes n bytes from remaining_object_bytes (after giving back this thread's cached elements when short);
// refuses with "the objects in the file hold more than the total limit", leaving the amount as it was.
PdfResult<void> reserve_object_bytes(const LimitBudgetHandle& budget, std::uint64_t n);

// Adds n to parsed_bytes (the addition stays even on refusal); refuses with "the file is parsed more than
// once over (objects share bytes)" when the total passes 4 x (input + decoded) + 1 MiB, unless
// input + decoded is 2^62 or more.
PdfResult<void> account_parsed_bytes(const LimitBudgetHandle& budget, std::uint64_t n);

// Charges n freshly decoded bytes to a stream stage counter and to remaining_decoded. Refuses with
// "a stream decodes to more than the per-stage limit" (total untouched) or "the file's streams decode
// to more than the total limit".
PdfResult<void> account_decoded_bytes(LimitBudget& budget, std::uint64_t& stage_counter, std::uint64_t n);

// --- per-thread scope --------------------------------------------------------------------------------

enum class LimitScopeState : std::uint8_t { Idle, Active, Stopped };

// Opens (depth 0 -> 1, holding the budget) or deepens this thread's scope. While a scope is open the
// budget passed to a nested enter is ignored: the outer scope's budget keeps being charged.
void enter_limit_scope(LimitBudgetHandle budget);
// Closes one level; at depth 0 gives unused cached elements back and releases the budget.
void leave_limit_scope() noexcept;
// One element from this thread's scope: true outside any scope, false once the scope is Stopped.
bool reserve_element();
// True exactly when this thread's scope is Stopped.
bool budget_stopped() noexcept;

// Inspection of this thread's scope (diagnostics and tests).
LimitScopeState limit_scope_state() noexcept;
std::uint64_t limit_scope_depth() noexcept;
std::uint64_t limit_scope_cached_elements() noexcept;

// Enters a scope on construction and leaves it on destruction.
class LimitScopeGuard {
public:
    explicit LimitScopeGuard(LimitBudgetHandle budget) { enter_limit_scope(std::move(budget)); }
    ~LimitScopeGuard() { leave_limit_scope(); }
    LimitScopeGuard(const LimitScopeGuard&) = delete;
    LimitScopeGuard& operator=(const LimitScopeGuard&) = delete;
};

// Sets this thread's scope aside (Idle) while it lives and puts it back as it was: for parsing that an
// earlier load already charged, which may happen while some other scope is open on the thread.
class LimitScopePause {
public:
    LimitScopePause() noexcept;
    ~LimitScopePause();
    LimitScopePause(const LimitScopePause&) = delete;
    LimitScopePause& operator=(const LimitScopePause&) = delete;

private:
    LimitBudgetHandle budget_;
    std::uint64_t depth_ = 0;
    std::uint64_t cached_elements_ = 0;
    LimitScopeState state_ = LimitScopeState::Idle;
};

// --- reading a decoder under the budget ----------------------------------------------------------------

// An I/O-style failure of a decoder read (or "output limit" when a charge was refused).
struct ReadError {
    int code = 0;
    std::string text;
};

// Reads up to dest.size() decoded bytes into dest; 0 means the end of the data.
using ReadSource = std::function<std::expected<std::size_t, ReadError>(std::span<std::uint8_t> dest)>;

struct LimitedReader {
    ReadSource source;
    std::optional<PdfError> pending; // the refusal behind an "output limit" read error
    LimitBudgetHandle budget;
    std::uint64_t stage_counter = 0;
    std::uint64_t allowance = 0; // leading bytes already charged by an earlier pass
};

// Reads from the source and charges what is read beyond the allowance. A decoder error is returned
// unchanged; a refused charge is kept in `pending` and reported as the read error "output limit".
std::expected<std::size_t, ReadError> limited_read(LimitedReader& reader, std::span<std::uint8_t> dest);

} // namespace saprel
