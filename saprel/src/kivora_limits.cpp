// The load's limit budget: atomic counters, de-duplicated notes and the per-thread element scope.
#include "saprel/kivora_limits.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace saprel {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > kMax - b ? kMax : a + b;
}
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) {
    return a < b ? 0 : a - b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > kMax / b ? kMax : a * b;
}

// Lowers `counter` by n when at least n remains; never takes it below zero.
bool take_from(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
    std::uint64_t current = counter.load(std::memory_order_relaxed);
    while (current >= n) {
        if (counter.compare_exchange_weak(current, current - n, std::memory_order_relaxed)) return true;
    }
    return false;
}

struct LimitScope {
    LimitBudgetHandle budget;
    std::uint64_t depth = 0;
    std::uint64_t cached_elements = 0;
    LimitScopeState state = LimitScopeState::Idle;
};

// Destroyed with its thread; a scope still open then releases its budget reference without giving back
// its cached elements.
thread_local LimitScope t_scope;

void give_back_cache(LimitScope& scope) {
    if (scope.cached_elements == 0 || !scope.budget) return;
    scope.budget->reserved_elements.fetch_sub(scope.cached_elements, std::memory_order_relaxed);
    scope.budget->remaining_object_bytes.fetch_add(scope.cached_elements * kElementCost,
                                                   std::memory_order_relaxed);
    scope.cached_elements = 0;
}

PdfError refuse(LimitBudget& budget, std::string_view text) {
    budget.record_note(text);
    return limit_exceeded_error(text);
}

} // namespace

LimitBudget::LimitBudget(const LimitSettings& settings)
    : remaining_decoded(settings.decoded_total_limit), remaining_object_bytes(settings.object_total_limit),
      settings_(settings) {}

void LimitBudget::raise_input_length(std::uint64_t length) noexcept {
    std::uint64_t current = input_length.load(std::memory_order_relaxed);
    while (current < length &&
           !input_length.compare_exchange_weak(current, length, std::memory_order_relaxed)) {
    }
}

std::uint64_t LimitBudget::decoded_so_far() const noexcept {
    return sat_sub(settings_.decoded_total_limit, remaining_decoded.load(std::memory_order_relaxed));
}

std::uint64_t LimitBudget::input_plus_decoded() const noexcept {
    return sat_add(input_length.load(std::memory_order_relaxed), decoded_so_far());
}

std::uint64_t LimitBudget::element_allowance() const noexcept {
    return sat_add(input_plus_decoded(), kElementAllowanceBase);
}

std::vector<std::string> LimitBudget::notes() const {
    std::lock_guard lock(notes_lock_);
    return notes_;
}

bool LimitBudget::has_note(std::string_view text) const {
    std::lock_guard lock(notes_lock_);
    return std::find(notes_.begin(), notes_.end(), text) != notes_.end();
}

void LimitBudget::record_note(std::string_view text) {
    std::lock_guard lock(notes_lock_);
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.emplace_back(text);
}

LimitBudgetHandle new_limit_budget(LimitSettings settings) {
    return std::make_shared<LimitBudget>(settings);
}

void record_limit_note(LimitBudget& budget, std::string_view text) {
    budget.record_note(text);
}

PdfResult<void> reserve_object_bytes(const LimitBudgetHandle& budget, std::uint64_t n) {
    if (take_from(budget->remaining_object_bytes, n)) return {};
    LimitScope& scope = t_scope;
    if (scope.state != LimitScopeState::Idle && scope.cached_elements != 0) {
        give_back_cache(scope);
        if (take_from(budget->remaining_object_bytes, n)) return {};
    }
    return std::unexpected(refuse(*budget, kLimitObjectsTotal));
}

PdfResult<void> account_parsed_bytes(const LimitBudgetHandle& budget, std::uint64_t n) {
    std::uint64_t previous = budget->parsed_bytes.load(std::memory_order_relaxed);
    while (!budget->parsed_bytes.compare_exchange_weak(previous, sat_add(previous, n),
                                                       std::memory_order_relaxed)) {
    }
    const std::uint64_t total = sat_add(previous, n);
    const std::uint64_t base = budget->input_plus_decoded();
    if (base >= (std::uint64_t{1} << 62)) return {};
    const std::uint64_t limit = sat_add(sat_mul(4, base), 1048576);
    if (total > limit) return std::unexpected(refuse(*budget, kLimitParsedShareBytes));
    return {};
}

PdfResult<void> account_decoded_bytes(LimitBudget& budget, std::uint64_t& stage_counter, std::uint64_t n) {
    stage_counter = sat_add(stage_counter, n);
    if (stage_counter > budget.settings().per_stage_limit)
        return std::unexpected(refuse(budget, kLimitPerStage));
    if (!take_from(budget.remaining_decoded, n)) return std::unexpected(refuse(budget, kLimitDecodedTotal));
    return {};
}

void enter_limit_scope(LimitBudgetHandle budget) {
    LimitScope& scope = t_scope;
    if (scope.state == LimitScopeState::Idle) {
        scope.budget = std::move(budget);
        scope.depth = 1;
        scope.cached_elements = 0;
        scope.state = LimitScopeState::Active;
        return;
    }
    scope.depth = sat_add(scope.depth, 1);
}

void leave_limit_scope() noexcept {
    LimitScope& scope = t_scope;
    if (scope.state == LimitScopeState::Idle) return;
    if (--scope.depth != 0) return;
    give_back_cache(scope);
    scope.budget.reset();
    scope.state = LimitScopeState::Idle;
}

LimitScopePause::LimitScopePause() noexcept {
    LimitScope& scope = t_scope;
    budget_ = std::move(scope.budget);
    depth_ = std::exchange(scope.depth, 0);
    cached_elements_ = std::exchange(scope.cached_elements, 0);
    state_ = std::exchange(scope.state, LimitScopeState::Idle);
}

LimitScopePause::~LimitScopePause() {
    LimitScope& scope = t_scope;
    scope.budget = std::move(budget_);
    scope.depth = depth_;
    scope.cached_elements = cached_elements_;
    scope.state = state_;
}

bool reserve_element() {
    LimitScope& scope = t_scope;
    switch (scope.state) {
    case LimitScopeState::Idle:
        return true;
    case LimitScopeState::Stopped:
        return false;
    case LimitScopeState::Active:
        break;
    }
    if (scope.cached_elements > 0) {
        --scope.cached_elements;
        return true;
    }
    LimitBudget& budget = *scope.budget;
    const std::uint64_t allowance = budget.element_allowance();
    const std::uint64_t reserved = budget.reserved_elements.load(std::memory_order_relaxed);
    const std::uint64_t open = sat_sub(allowance, reserved);
    const std::uint64_t h =
        std::min(budget.remaining_object_bytes.load(std::memory_order_relaxed) / kElementCost, open);
    if (h == 0) {
        scope.state = LimitScopeState::Stopped;
        budget.record_note(allowance <= reserved ? kLimitElementsShareBytes : kLimitObjectsTotal);
        return false;
    }
    const std::uint64_t batch = std::min<std::uint64_t>(std::max<std::uint64_t>(h / 64, 1), 4096);
    const std::uint64_t wanted = batch * kElementCost;
    std::uint64_t r = budget.remaining_object_bytes.load(std::memory_order_relaxed);
    std::uint64_t take = 0;
    for (;;) {
        take = std::min(wanted, r);
        const std::uint64_t taken = take - take % kElementCost;
        if (budget.remaining_object_bytes.compare_exchange_weak(r, r - taken, std::memory_order_relaxed))
            break;
    }
    if (r < kElementCost) {
        scope.state = LimitScopeState::Stopped;
        budget.record_note(kLimitObjectsTotal);
        return false;
    }
    const std::uint64_t k = take / kElementCost;
    budget.reserved_elements.fetch_add(k, std::memory_order_relaxed);
    scope.cached_elements = k - 1;
    return true;
}

bool budget_stopped() noexcept {
    return t_scope.state == LimitScopeState::Stopped;
}

LimitScopeState limit_scope_state() noexcept {
    return t_scope.state;
}
std::uint64_t limit_scope_depth() noexcept {
    return t_scope.depth;
}
std::uint64_t limit_scope_cached_elements() noexcept {
    return t_scope.cached_elements;
}

std::expected<std::size_t, ReadError> limited_read(LimitedReader& reader, std::span<std::uint8_t> dest) {
    auto got = reader.source(dest);
    if (!got) return std::unexpected(got.error());
    const std::uint64_t k = std::min<std::uint64_t>(*got, dest.size());
    const std::uint64_t t = std::min(k, reader.allowance);
    reader.allowance -= t;
    reader.stage_counter = sat_add(reader.stage_counter, t);
    if (auto charged = account_decoded_bytes(*reader.budget, reader.stage_counter, k - t); !charged) {
        reader.pending = std::move(charged.error());
        return std::unexpected(ReadError{0, "output limit"});
    }
    return static_cast<std::size_t>(k);
}

} // namespace saprel
