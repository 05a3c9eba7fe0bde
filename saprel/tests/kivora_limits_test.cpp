// Limit budget: counters, notes, per-thread scopes and element batches, also under concurrency.
#include "saprel/kivora_limits.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace saprel::kivora_limits_test {
namespace {

// Sets only the two totals; the per-stage limit and the strict flag keep the defaults of
// LimitSettings.
LimitSettings settings_with(std::uint64_t object_total, std::uint64_t decoded_total = 512u << 20) {
    LimitSettings s;
    s.object_total_limit = object_total;
    s.decoded_total_limit = decoded_total;
    return s;
}

TEST(LimitBudget, DefaultsAndDerivedQuantities) {
    auto b = new_limit_budget();
    EXPECT_EQ(b->settings().per_stage_limit, 134217728u);
    EXPECT_EQ(b->remaining_decoded.load(), 536870912u);
    EXPECT_EQ(b->remaining_object_bytes.load(), 1073741824u);
    EXPECT_TRUE(b->settings().strict);
    // With no input and nothing decoded the allowance is its fixed part, 65536. Input length and
    // decoded bytes are added one for one, as the sum at the end shows.
    EXPECT_EQ(b->element_allowance(), 65536u);
    b->raise_input_length(1000);
    // A smaller length must not lower the recorded one: the counter only rises.
    b->raise_input_length(10);
    EXPECT_EQ(b->input_length.load(), 1000u);
    // The caller keeps the counter of its stage and passes it in, while the total lives in the
    // budget.
    std::uint64_t stage = 0;
    ASSERT_TRUE(account_decoded_bytes(*b, stage, 500));
    EXPECT_EQ(b->input_plus_decoded(), 1500u);
    EXPECT_EQ(b->element_allowance(), 1500u + 65536u);
}

TEST(LimitBudget, ReserveObjectBytes) {
    auto b = new_limit_budget(settings_with(1000));
    EXPECT_TRUE(reserve_object_bytes(b, 0));
    EXPECT_TRUE(reserve_object_bytes(b, 1000));
    // Reserving nothing succeeds even when no bytes are left; the first real byte after that is
    // refused, and the counter stays at 0 instead of wrapping.
    EXPECT_TRUE(reserve_object_bytes(b, 0));
    auto refused = reserve_object_bytes(b, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "couldn't decompress stream refused, the objects in the file hold more than the total limit");
    EXPECT_EQ(b->remaining_object_bytes.load(), 0u);
    EXPECT_EQ(b->notes(), std::vector<std::string>{std::string(kLimitObjectsTotal)});
}

TEST(LimitBudget, ReserveObjectBytesTakesBackThisThreadsCache) {
    // An element is charged as 120 bytes, so this budget holds exactly 200 of them.
    auto b = new_limit_budget(settings_with(120 * 200));
    LimitScopeGuard scope(b);
    ASSERT_TRUE(reserve_element());
    const std::uint64_t cached = limit_scope_cached_elements();
    ASSERT_GT(cached, 0u);
    const std::uint64_t left = b->remaining_object_bytes.load();
    // More than is left outside the cache, but within what the cache holds.
    EXPECT_TRUE(reserve_object_bytes(b, left + cached * 120));
    EXPECT_EQ(limit_scope_cached_elements(), 0u);
    EXPECT_EQ(b->remaining_object_bytes.load(), 0u);
}

TEST(LimitBudget, ParsedBytesRule) {
    auto b = new_limit_budget();
    b->raise_input_length(1000);
    // Parsed bytes may reach four times the input length plus 1 MiB, here 1052576. Reaching the
    // limit exactly is allowed, and one byte more is refused.
    const std::uint64_t limit = 4 * 1000 + 1048576;
    EXPECT_TRUE(account_parsed_bytes(b, limit - 1));
    EXPECT_TRUE(account_parsed_bytes(b, 1));
    auto refused = account_parsed_bytes(b, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), limit_exceeded_error(kLimitParsedShareBytes));
    EXPECT_EQ(b->parsed_bytes.load(), limit + 1); // the refused addition stays
    EXPECT_TRUE(b->has_note(kLimitParsedShareBytes));

    auto huge = new_limit_budget();
    // Four times 2^62 is 2^64, which would wrap to 0 in 64 bits and leave a tiny limit. The limit
    // has to saturate instead, so that even the largest charge passes.
    huge->raise_input_length(std::uint64_t{1} << 62);
    EXPECT_TRUE(account_parsed_bytes(huge, ~std::uint64_t{0}));
    EXPECT_TRUE(account_parsed_bytes(huge, ~std::uint64_t{0}));
    EXPECT_EQ(huge->parsed_bytes.load(), ~std::uint64_t{0}); // saturates
}

TEST(LimitBudget, DecodedBytesRule) {
    LimitSettings s;
    s.per_stage_limit = 100;
    s.decoded_total_limit = 150;
    auto b = new_limit_budget(s);
    std::uint64_t stage = 0;
    EXPECT_TRUE(account_decoded_bytes(*b, stage, 100));
    // The stage already stands at its limit of 100, so one more byte is refused although the total
    // still has 50 left.
    auto per_stage = account_decoded_bytes(*b, stage, 1);
    ASSERT_FALSE(per_stage);
    EXPECT_EQ(per_stage.error(), limit_exceeded_error(kLimitPerStage));
    EXPECT_EQ(b->remaining_decoded.load(), 50u); // total untouched by a per-stage refusal
    // A new stage starts from 0, so 51 bytes pass the per-stage check and only the total, with 50
    // left, can refuse them. The refusal takes nothing from the total, not even the part that
    // would fit.
    std::uint64_t other = 0;
    auto total = account_decoded_bytes(*b, other, 51);
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error(), limit_exceeded_error(kLimitDecodedTotal));
    EXPECT_EQ(b->remaining_decoded.load(), 50u);
    EXPECT_EQ(b->notes(),
              (std::vector<std::string>{std::string(kLimitPerStage), std::string(kLimitDecodedTotal)}));
}

TEST(LimitScope, OutsideAnyScopeNothingIsCharged) {
    auto b = new_limit_budget();
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);
    // The budget exists but was never entered on this thread, so elements are granted freely and
    // neither of its counters moves.
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(reserve_element());
    EXPECT_FALSE(budget_stopped());
    EXPECT_EQ(b->remaining_object_bytes.load(), 1073741824u);
    EXPECT_EQ(b->reserved_elements.load(), 0u);
    leave_limit_scope(); // harmless when idle
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);
}

TEST(LimitScope, ExactlyTheElementAllowanceIsGranted) {
    auto b = new_limit_budget();
    {
        LimitScopeGuard scope(b);
        // Without input or decoded bytes the allowance is exactly 65536. Elements are taken in
        // batches, so this also checks that batching neither loses nor adds any at the end.
        for (std::uint64_t i = 0; i < 65536; ++i)
            ASSERT_TRUE(reserve_element()) << i;
        EXPECT_FALSE(budget_stopped());
        EXPECT_FALSE(reserve_element());
        EXPECT_TRUE(budget_stopped());
        EXPECT_EQ(b->notes(), std::vector<std::string>{std::string(kLimitElementsShareBytes)});
        // Once stopped, the scope keeps refusing, and the repeated refusal must not add a second
        // note.
        EXPECT_FALSE(reserve_element());
        EXPECT_EQ(b->notes().size(), 1u);
    }
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);
    // Read after the scope has closed, so nothing cached is still counted: the elements and their
    // 120 bytes each match what was handed out.
    EXPECT_EQ(b->reserved_elements.load(), 65536u);
    EXPECT_EQ(b->remaining_object_bytes.load(), 1073741824u - 65536u * 120u);
    // A fresh scope starts Active again (and is refused at once: nothing is open).
    LimitScopeGuard again(b);
    EXPECT_EQ(limit_scope_state(), LimitScopeState::Active);
    EXPECT_FALSE(reserve_element());
}

TEST(LimitScope, ShortObjectBytesRefuse) {
    // One byte short of a single element. The element allowance is still open, so the refusal must
    // name the object total, and the 119 bytes stay untouched.
    auto b = new_limit_budget(settings_with(119));
    LimitScopeGuard scope(b);
    EXPECT_FALSE(reserve_element());
    EXPECT_TRUE(budget_stopped());
    EXPECT_EQ(b->notes(), std::vector<std::string>{std::string(kLimitObjectsTotal)});
    EXPECT_EQ(b->remaining_object_bytes.load(), 119u);
}

TEST(LimitScope, BatchesAndGiveBack) {
    auto b = new_limit_budget();
    {
        LimitScopeGuard scope(b);
        ASSERT_TRUE(reserve_element());
        // h = min(2^30 / 120, 65536) = 65536 -> batch of 1024.
        EXPECT_EQ(b->reserved_elements.load(), 1024u);
        EXPECT_EQ(limit_scope_cached_elements(), 1023u);
        ASSERT_TRUE(reserve_element());
        EXPECT_EQ(limit_scope_cached_elements(), 1022u);
    }
    // The 1022 unused elements went back.
    EXPECT_EQ(b->reserved_elements.load(), 2u);
    EXPECT_EQ(b->remaining_object_bytes.load(), 1073741824u - 240u);
}

TEST(LimitScope, NestedScopeChargesTheOuterBudget) {
    auto a = new_limit_budget();
    auto b = new_limit_budget();
    {
        LimitScopeGuard outer(a);
        {
            // An inner scope only raises the depth; its own budget is ignored and charges keep
            // going to the outer one. Leaving it must lower the depth without ending the outer
            // scope, which stays Active.
            LimitScopeGuard inner(b);
            EXPECT_EQ(limit_scope_depth(), 2u);
            ASSERT_TRUE(reserve_element());
        }
        EXPECT_EQ(limit_scope_depth(), 1u);
        EXPECT_EQ(limit_scope_state(), LimitScopeState::Active);
        EXPECT_GT(a->reserved_elements.load(), 0u);
    }
    EXPECT_EQ(b->reserved_elements.load(), 0u);
    EXPECT_EQ(a->reserved_elements.load(), 1u);
    EXPECT_EQ(a.use_count(), 1); // the scope released its reference
}

TEST(LimitedReader, AllowanceIsNotChargedAndRefusalIsPending) {
    LimitSettings s;
    s.per_stage_limit = 1000;
    s.decoded_total_limit = 25;
    auto b = new_limit_budget(s);
    int calls = 0;
    // The braces fill the reader by position: the source, no pending error, the budget, a stage
    // counter of 0 and an allowance of 15 bytes that are not charged to the total.
    LimitedReader reader{[&](std::span<std::uint8_t> dest) -> std::expected<std::size_t, ReadError> {
                             ++calls;
                             // Calls are counted over all reads. The refused third read also uses
                             // up a call, so the source is read before its bytes are charged, and
                             // the last read below meets this error.
                             if (calls == 4) return std::unexpected(ReadError{5, "bad data"});
                             std::fill(dest.begin(), dest.end(), 1);
                             return dest.size();
                         },
                         std::nullopt, b, 0, 15};
    std::uint8_t buf[10];
    EXPECT_EQ(limited_read(reader, buf).value(), 10u); // all within the allowance
    EXPECT_EQ(b->remaining_decoded.load(), 25u);
    EXPECT_EQ(limited_read(reader, buf).value(), 10u); // 5 allowed, 5 charged
    EXPECT_EQ(b->remaining_decoded.load(), 20u);
    // The stage counter includes the bytes covered by the allowance, unlike the total, which lost
    // only 5.
    EXPECT_EQ(reader.stage_counter, 20u);
    // One byte more than the 20 left in the total, and far below the per-stage limit, so only the
    // total can refuse it.
    std::uint8_t big[21];
    auto refused = limited_read(reader, big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "output limit");
    ASSERT_TRUE(reader.pending);
    // The reader returns only a short text, and the full limit error waits in `pending` for the
    // caller to pick up. A later error of the source still comes through with its own text.
    EXPECT_EQ(*reader.pending, limit_exceeded_error(kLimitDecodedTotal));
    auto decoder_error = limited_read(reader, buf);
    ASSERT_FALSE(decoder_error);
    EXPECT_EQ(decoder_error.error().text, "bad data");
}

// Many threads charging one budget: no counter is overdrawn, notes stay unique, and everything the
// scopes cached comes back when they close.
TEST(LimitConcurrency, ThreadsShareOneBudget) {
    constexpr int kThreads = 16;
    // Room for 50000 elements at 120 bytes each, shared by all threads, so the object bytes can
    // run short while they work.
    auto b = new_limit_budget(settings_with(120 * 50000));
    b->raise_input_length(20000);
    std::atomic<std::uint64_t> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Opened anew in each round, so cached elements are given back 20 times per thread
                // while other threads are taking theirs.
                LimitScopeGuard scope(b);
                std::uint64_t mine = 0;
                for (int i = 0; i < 500; ++i)
                    if (reserve_element()) ++mine;
                granted += mine;
                (void)reserve_object_bytes(b, 7 * static_cast<std::uint64_t>(t));
                (void)account_parsed_bytes(b, 100);
                // Recorded 320 times in all; the pair check after the join fails if even one
                // duplicate gets in.
                record_limit_note(*b, kLimitObjectStreamOverlap);
                std::uint64_t stage = 0;
                (void)account_decoded_bytes(*b, stage, 1000);
            }
            EXPECT_EQ(limit_scope_state(), LimitScopeState::Idle);
        });
    }
    for (auto& th : threads)
        th.join();
    const auto notes = b->notes();
    for (std::size_t i = 0; i < notes.size(); ++i)
        for (std::size_t j = i + 1; j < notes.size(); ++j)
            EXPECT_NE(notes[i], notes[j]);
    EXPECT_TRUE(b->has_note(kLimitObjectStreamOverlap));
    // Every element still counted as reserved was handed out.
    EXPECT_EQ(b->reserved_elements.load(), granted.load());
    // An upper bound for the allowance: input length, decoded bytes and the fixed part. The
    // threads decode at most 16 * 20 * 1000 = 320000 bytes, which is below the 524288 used here.
    EXPECT_LE(granted.load(), 20000u + 512u * 1024u + 65536u);
    EXPECT_LE(b->remaining_object_bytes.load(), 120u * 50000u);
    EXPECT_LE(b->remaining_decoded.load(), 536870912u);
    // 32000 bytes in all, far below the parsed-bytes limit. The exact match shows that no thread's
    // addition was lost.
    EXPECT_EQ(b->parsed_bytes.load(), kThreads * 20u * 100u);
}

TEST(LimitConcurrency, ScopeOfAnEndedThreadReleasesItsBudget) {
    auto b = new_limit_budget();
    // Enters without a guard and never leaves, so only the end of the thread can release the
    // reference. The join must come before the count is read, because the thread's own storage is
    // destroyed by then.
    std::thread([&] {
        enter_limit_scope(b);
        EXPECT_TRUE(reserve_element());
    }).join();
    EXPECT_EQ(b.use_count(), 1);
}

} // namespace
} // namespace saprel::kivora_limits_test
