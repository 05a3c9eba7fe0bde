// The big-stack runner and the seal's ML-DSA-87 operations over implementations A, B and C.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "kivora_seal/mldsa_c.hpp"
#include "kivora_seal/mldsa_stack.hpp"
#include "testing/bytes.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace mldsa_stack_test {

namespace sv = kivora_seal::seal_v2;

namespace {

using kivora_testing::bytes_of;

using Bytes = std::vector<std::uint8_t>;

// Makes thread creation fail for the lifetime of the guard.
struct ForcedThreadFailure {
    // The flag is an argument so that one guard type serves both modes of a parameterized test:
    // false leaves thread creation working, true makes the runner fall back to its caller.
    explicit ForcedThreadFailure(bool on) { sv::detail::force_ml_dsa_thread_creation_failure(on); }
    // Switches the failure off whatever the constructor passed, and does not bring back an earlier
    // setting. Guards therefore must not be nested: when an inner one ends, the outer one stops
    // having an effect.
    ~ForcedThreadFailure() { sv::detail::force_ml_dsa_thread_creation_failure(false); }
};

// What an operation saw of the thread it ran on, copied out so that the test can compare it after
// the runner has returned.
struct ThreadFacts {
    pthread_t thread;
    std::string name;
    // Stays 0 when the attributes cannot be read, so the stack size checks fail instead of passing
    // on a guess.
    std::size_t stack_size;
};

// Describes whichever thread calls it, so it has to be called inside the operation, not after the
// runner returns.
ThreadFacts current_thread_facts() {
    ThreadFacts facts{pthread_self(), {}, 0};
    // Zero-filled, so a failed name lookup yields an empty string, which then fails the name
    // comparison. Linux limits thread names to 16 bytes with the terminator, so 32 leaves room.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    facts.name = name;
    pthread_attr_t attr;
    // The attributes are initialized by this call, so they may be read and destroyed only when it
    // succeeded.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &facts.stack_size);
        pthread_attr_destroy(&attr);
    }
    return facts;
}

// A type of its own, so that catching it proves the exception crossed the runner with its concrete
// type and was not replaced by a general one.
struct CustomFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- runner

TEST(OnMlDsaStack, RunsOnceOnANamedThreadWithAnEightMebibyteStack) {
    // Changed inside the operation and read here without a lock, which relies on the runner
    // returning after the operation has finished.
    int runs = 0;
    const ThreadFacts facts = sv::on_ml_dsa_stack([&] {
        ++runs;
        return current_thread_facts();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(facts.name, "kivora-ml-dsa");
    // At least, not exactly, the requested size: the system may round a thread's stack up.
    EXPECT_GE(facts.stack_size, sv::kMlDsaStackBytes);
    EXPECT_FALSE(pthread_equal(facts.thread, pthread_self()));
}

// Threads are kept between operations, and callers on several threads at once each have their own
// operation run, on a big-stack thread, exactly once, with their own data.
TEST(OnMlDsaStack, ConcurrentCallersEachGetTheirOwnOperationRun) {
    // 8 callers with 50 rounds make 400 operations, with up to 8 waiting at one time.
    constexpr int kCallers = 8;
    constexpr int kRounds = 50;
    // One counter per caller, so the threads write to separate elements and need no lock. Elements
    // of a vector of bool would share storage and lose that property.
    std::vector<int> wrong(kCallers, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // The caller number is captured by value because the loop goes on changing it while the
        // thread runs. The counters can be captured by reference since the threads are joined
        // before the vector goes away.
        callers.emplace_back([c, &wrong] {
            for (int round = 0; round < kRounds; ++round) {
                int runs = 0;
                // The value names both caller and round, so a result delivered to the wrong caller
                // or left over from an earlier round is noticed: caller 3 in round 7 expects 3007.
                // Rounds stay below 1000, so no two pairs share a value.
                const auto [value, facts] = sv::on_ml_dsa_stack([&] {
                    ++runs;
                    return std::pair(c * 1000 + round, current_thread_facts());
                });
                const bool right = runs == 1 && value == c * 1000 + round && facts.name == "kivora-ml-dsa" &&
                                   facts.stack_size >= sv::kMlDsaStackBytes;
                if (!right) ++wrong[static_cast<std::size_t>(c)];
            }
        });
    }
    // The counters may be read only after the joins.
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, std::vector<int>(kCallers, 0));
}

TEST(OnMlDsaStack, FallsBackToTheCallingThreadWhenNoThreadCanBeCreated) {
    ForcedThreadFailure forced(true);
    int runs = 0;
    const ThreadFacts facts = sv::on_ml_dsa_stack([&] {
        ++runs;
        return current_thread_facts();
    });
    EXPECT_EQ(runs, 1);
    // The same thread id shows that the operation ran inline. Name and stack size are not
    // compared, since they are now those of the test's own thread.
    EXPECT_TRUE(pthread_equal(facts.thread, pthread_self()));
}

TEST(OnMlDsaStack, CarriesMoveOnlyValuesAndVoidResults) {
    auto input = std::make_unique<int>(41);
    // Capturing a unique_ptr makes the lambda itself move-only, so this compiles only if the
    // runner does not copy its callable. The lambda is mutable because the return moves from the
    // capture.
    std::unique_ptr<int> out = sv::on_ml_dsa_stack([p = std::move(input)]() mutable {
        ++*p;
        // The explicit move is needed: a capture is not a local variable, so returning it would
        // try to copy.
        return std::move(p);
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, 42);
    // Starts at a value other than 7, so the check also fails if a void operation is accepted but
    // not run.
    int touched = 0;
    sv::on_ml_dsa_stack([&] { touched = 7; });
    EXPECT_EQ(touched, 7);
}

TEST(OnMlDsaStack, RethrowsTheOperationsExceptionOnTheCaller) {
    // Both routes are covered: an exception raised on another thread has to be carried over to the
    // caller, while an inline one can simply propagate.
    for (const bool forced_failure : {false, true}) {
        ForcedThreadFailure forced(forced_failure);
        try {
            // The declared int result selects the value-returning form, although the operation
            // throws before it makes a value.
            sv::on_ml_dsa_stack([]() -> int { throw CustomFailure("inside the operation"); });
            ADD_FAILURE() << "no exception";
        } catch (const CustomFailure& e) {
            EXPECT_STREQ(e.what(), "inside the operation");
        }
    }
}

TEST(KeygenErrorText, IsTheVariantName) {
    EXPECT_EQ(sv::keygen_error_text(sv::KeygenError::Hkdf), "Hkdf");
    EXPECT_EQ(sv::keygen_error_text(sv::KeygenError::MlDsaKeygenDisagrees), "MlDsaKeygenDisagrees");
    EXPECT_EQ(sv::keygen_error_text(sv::KeygenError::P384Scalar), "P384Scalar");
    EXPECT_EQ(sv::keygen_error_text(sv::KeygenError::P384KeygenDisagrees), "P384KeygenDisagrees");
}

// Pins the numbers, so that reordering or inserting enumerators shows up here.
TEST(MlDsaVerdictValues, AreZeroOneTwo) {
    EXPECT_EQ(static_cast<int>(sv::MlDsaVerdict::BothReject), 0);
    EXPECT_EQ(static_cast<int>(sv::MlDsaVerdict::BothAccept), 1);
    EXPECT_EQ(static_cast<int>(sv::MlDsaVerdict::Disagree), 2);
}

// ---------------------------------------------------------------- operations, on the thread and inline

class MlDsaOperations : public ::testing::TestWithParam<bool> {
protected:
    // The parameter says whether thread creation is forced to fail. The seed becomes the bytes
    // 0xA0 to 0xBF, a fixed value that makes key generation repeatable between runs.
    MlDsaOperations() : forced_(GetParam()) {
        for (std::size_t i = 0; i < seed_.size(); ++i) {
            seed_[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
    }

    // Held for the whole test, so key generation, signing and verification run in the same mode;
    // its destructor clears the setting before the next test's fixture is built.
    ForcedThreadFailure forced_;
    std::array<std::uint8_t, 32> seed_{};
    Bytes message_ = bytes_of("sealed core bytes");
    Bytes context_ = bytes_of("kivora-seal-v2");
};

TEST_P(MlDsaOperations, KeyGenerationIsStableAndMatchesAThirdImplementation) {
    // One call already compares two implementations with each other; the second call shows that
    // the same seed gives the same key again.
    const auto first = sv::generate_mldsa_key_twice(seed_);
    const auto second = sv::generate_mldsa_key_twice(seed_);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->size(), sv::kMlDsaPublicKeyBytes);
    EXPECT_EQ(*first, *second);

    std::array<std::uint8_t, kivora_seal::mldsa_c::kPublicKeyBytes> pk_c{};
    std::array<std::uint8_t, kivora_seal::mldsa_c::kSecretKeyBytes> sk_c{};
    // Called directly, not through the runner, so the expected key does not depend on the code
    // under test.
    kivora_seal::mldsa_c::keygen(seed_, pk_c, sk_c);
    EXPECT_EQ(*first, Bytes(pk_c.begin(), pk_c.end()));
}

// Produces a correct key pair and then flips one bit of the public key. The secret key stays
// right, so the disagreement has to be found in the public keys.
void faulty_keygen(std::span<const std::uint8_t, 32> seed, std::span<std::uint8_t, 2592> pk,
                   std::span<std::uint8_t, 4896> sk) {
    kivora_seal::mldsa_c::keygen(seed, pk, sk);
    pk[100] ^= 1;
}

TEST_P(MlDsaOperations, KeyGenerationReportsDisagreement) {
    // The same implementation stands on both sides, which leaves the flipped bit as the sole
    // difference.
    const auto answer =
        sv::detail::generate_mldsa_key_with(&kivora_seal::mldsa_c::keygen, &faulty_keygen, seed_);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), sv::KeygenError::MlDsaKeygenDisagrees);
}

// Globals, because the key generators are passed as plain function pointers and cannot capture a
// counter.
int g_first_keygens = 0;
int g_second_keygens = 0;

void counted_first_keygen(std::span<const std::uint8_t, 32> seed, std::span<std::uint8_t, 2592> pk,
                          std::span<std::uint8_t, 4896> sk) {
    ++g_first_keygens;
    kivora_seal::mldsa_c::keygen(seed, pk, sk);
}

void counted_second_keygen(std::span<const std::uint8_t, 32> seed, std::span<std::uint8_t, 2592> pk,
                           std::span<std::uint8_t, 4896> sk) {
    ++g_second_keygens;
    kivora_seal::mldsa_c::keygen(seed, pk, sk);
}

TEST_P(MlDsaOperations, KeyGenerationRunsBothImplementationsEveryTime) {
    // The test runs once per parameter in one process, so without this reset the second run would
    // count to 4.
    g_first_keygens = g_second_keygens = 0;
    for (int i = 0; i < 2; ++i) {
        const auto answer =
            sv::detail::generate_mldsa_key_with(&counted_first_keygen, &counted_second_keygen, seed_);
        ASSERT_TRUE(answer.has_value());
    }
    EXPECT_EQ(g_first_keygens, 2);
    EXPECT_EQ(g_second_keygens, 2);
}

void throwing_keygen(std::span<const std::uint8_t, 32>, std::span<std::uint8_t, 2592>,
                     std::span<std::uint8_t, 4896>) {
    throw CustomFailure("implementation defect");
}

TEST_P(MlDsaOperations, AnImplementationsExceptionReachesTheCaller) {
    // The first generator succeeds and the second throws. The exception must arrive as itself, not
    // as an error value like the one for disagreeing keys.
    EXPECT_THROW(sv::detail::generate_mldsa_key_with(&kivora_seal::mldsa_c::keygen, &throwing_keygen, seed_),
                 CustomFailure);
}

TEST_P(MlDsaOperations, HedgedSignaturesDifferAndVerifyUnderBothPairs) {
    const auto pk = sv::generate_mldsa_key_twice(seed_);
    ASSERT_TRUE(pk.has_value());
    // Both calls get identical inputs, so the signatures can differ only through the fresh
    // randomness that hedged signing mixes in.
    const auto sig1 = sv::sign_mldsa(seed_, message_, context_);
    const auto sig2 = sv::sign_mldsa(seed_, message_, context_);
    ASSERT_TRUE(sig1.has_value()) << sig1.error();
    ASSERT_TRUE(sig2.has_value()) << sig2.error();
    EXPECT_EQ(sig1->size(), sv::kMlDsaSignatureBytes);
    EXPECT_NE(*sig1, *sig2);
    for (const auto pair : {sv::MlDsaVerifierPair::FreshSignature, sv::MlDsaVerifierPair::StoredSeal}) {
        for (const auto* sig : {&*sig1, &*sig2}) {
            const auto v = sv::verify_mldsa_twice(pair, *pk, message_, context_, *sig);
            EXPECT_TRUE(v.first_accepts);
            EXPECT_TRUE(v.second_accepts);
            EXPECT_EQ(v.verdict, sv::MlDsaVerdict::BothAccept);
        }
    }
    // An empty context and an empty message are ordinary inputs.
    const auto empty = sv::sign_mldsa(seed_, {}, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(sv::verify_mldsa_twice(sv::MlDsaVerifierPair::FreshSignature, *pk, {}, {}, *empty).verdict,
              sv::MlDsaVerdict::BothAccept);
}

TEST_P(MlDsaOperations, AnyChangeIsRejectedByBoth) {
    const auto pk = sv::generate_mldsa_key_twice(seed_);
    const auto sig = sv::sign_mldsa(seed_, message_, context_);
    ASSERT_TRUE(pk.has_value());
    ASSERT_TRUE(sig.has_value());
    struct Case {
        const char* what;
        Bytes pk, msg, ctx, sig;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        // Starts again from the valid inputs, so a rejection can be put down to the one change
        // made in that case.
        Case c{what, *pk, message_, context_, *sig};
        change(c);
        cases.push_back(std::move(c));
    };
    // The right context is a prefix of this one, so a comparison that stopped at the shorter
    // length would be caught.
    add("other context", [](Case& c) { c.ctx = bytes_of("kivora-seal-v2-json"); });
    add("no context", [](Case& c) { c.ctx.clear(); });
    add("message bit", [](Case& c) { c.msg[3] ^= 0x10; });
    add("signature bit (challenge)", [](Case& c) { c.sig[5] ^= 0x01; });
    add("signature bit (response)", [](Case& c) { c.sig[2000] ^= 0x40; });
    // The last byte is a running count of hints, at most 75 in ML-DSA-87. Setting its top bit
    // makes it at least 128, so the encoding itself becomes invalid.
    add("signature bit (hints)", [](Case& c) { c.sig[sv::kMlDsaSignatureBytes - 1] ^= 0x80; });
    add("public key bit (rho)", [](Case& c) { c.pk[0] ^= 0x02; });
    add("public key bit (t1)", [](Case& c) { c.pk[1500] ^= 0x04; });
    add("2,591-byte public key", [](Case& c) { c.pk.pop_back(); });
    add("4,626-byte signature", [](Case& c) { c.sig.pop_back(); });
    add("2,593-byte public key", [](Case& c) { c.pk.push_back(0); });
    add("4,628-byte signature", [](Case& c) { c.sig.push_back(0); });
    // The context length is encoded in one byte, so 256 would wrap to 0 if it were cut down
    // instead of refused.
    add("256-byte context", [](Case& c) { c.ctx.assign(256, 'x'); });
    for (const auto& c : cases) {
        for (const auto pair : {sv::MlDsaVerifierPair::FreshSignature, sv::MlDsaVerifierPair::StoredSeal}) {
            const auto v = sv::verify_mldsa_twice(pair, c.pk, c.msg, c.ctx, c.sig);
            EXPECT_EQ(v.verdict, sv::MlDsaVerdict::BothReject) << c.what;
            EXPECT_FALSE(v.first_accepts || v.second_accepts) << c.what;
        }
    }
}

TEST_P(MlDsaOperations, OverlongContextMakesSigningFail) {
    const Bytes context(256, 'c');
    const auto sig = sv::sign_mldsa(seed_, message_, context);
    ASSERT_FALSE(sig.has_value());
    EXPECT_EQ(sig.error(), "ML-DSA-87 signing failed");
    // 255 bytes is the longest context allowed, which places the limit exactly between the two
    // calls.
    const Bytes longest(255, 'c');
    EXPECT_TRUE(sv::sign_mldsa(seed_, message_, longest).has_value());
}

bool always_rejects(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                    std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
    return false;
}

TEST_P(MlDsaOperations, OneRejectingImplementationGivesDisagree) {
    const auto pk = sv::generate_mldsa_key_twice(seed_);
    const auto sig = sv::sign_mldsa(seed_, message_, context_);
    ASSERT_TRUE(pk.has_value() && sig.has_value());
    const auto v = sv::detail::verify_mldsa_with(&kivora_seal::mldsa_c::verify, &always_rejects, *pk,
                                                 message_, context_, *sig);
    EXPECT_TRUE(v.first_accepts);
    EXPECT_FALSE(v.second_accepts);
    EXPECT_EQ(v.verdict, sv::MlDsaVerdict::Disagree);
    // With the order swapped the verdict must stay the same: either side rejecting alone is a
    // disagreement, not a rejection.
    const auto w = sv::detail::verify_mldsa_with(&always_rejects, &kivora_seal::mldsa_c::verify, *pk,
                                                 message_, context_, *sig);
    EXPECT_EQ(w.verdict, sv::MlDsaVerdict::Disagree);
}

// The parameter means forced failure, so true is the inline case and gets the name CallerThread.
INSTANTIATE_TEST_SUITE_P(ThreadOrInline, MlDsaOperations, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CallerThread" : "MlDsaThread"; });

} // namespace

} // namespace mldsa_stack_test
