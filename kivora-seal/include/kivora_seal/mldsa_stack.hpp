#pragma once
// ML-DSA-87 operations of the seal, each run on a thread with a large stack (threads are kept between
// operations and reused; the caller waits until its operation has run).
//
// Three independent ML-DSA-87 implementations take part: key generation runs A and B and compares the public
// keys, signing uses A, and a signature is verified by two implementations whose verdicts are combined
// (B and C for a signature just minted, B and A for a stored seal).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivora_seal/seal_v2/keygen_error.hpp"

namespace kivora_seal::seal_v2 {

inline constexpr std::size_t kMlDsaStackBytes = 8u * 1024u * 1024u;
inline constexpr const char* kMlDsaThreadName = "kivora-ml-dsa";

inline constexpr std::size_t kMlDsaSeedBytes = 32;
inline constexpr std::size_t kMlDsaPublicKeyBytes = 2592;
inline constexpr std::size_t kMlDsaSignatureBytes = 4627;
inline constexpr std::size_t kMlDsaMaxContextBytes = 255;

inline constexpr const char* kMlDsaSigningFailed = "ML-DSA-87 signing failed";

// The agreement of two verifications.
enum class MlDsaVerdict : std::uint8_t { BothReject = 0, BothAccept = 1, Disagree = 2 };

constexpr MlDsaVerdict combine_mldsa_verdicts(bool first_accepts, bool second_accepts) noexcept {
    if (first_accepts && second_accepts) {
        return MlDsaVerdict::BothAccept;
    }
    if (!first_accepts && !second_accepts) {
        return MlDsaVerdict::BothReject;
    }
    return MlDsaVerdict::Disagree;
}

// Which two implementations verify.
enum class MlDsaVerifierPair : std::uint8_t {
    FreshSignature, // a signature just made by A (minting): B and C, neither of them the signer
    StoredSeal,     // a stored seal: B and A
};

struct MlDsaVerification {
    bool first_accepts = false;  // B in both pairs
    bool second_accepts = false; // C for FreshSignature, A for StoredSeal
    MlDsaVerdict verdict = MlDsaVerdict::BothReject;
};

namespace detail {

// Runs body(context) once on a thread named kivora-ml-dsa with an 8 MiB stack (an idle one kept from an
// earlier operation, else a new one) and waits until it has run. Answers false, having run nothing, when
// no thread is idle and none can be created. body must not throw.
bool run_on_ml_dsa_thread(void (*body)(void*), void* context) noexcept;

// Test hook: while set, thread creation is treated as failed, so operations run on the calling thread.
void force_ml_dsa_thread_creation_failure(bool fail) noexcept;

template <class Operation> struct MlDsaStackJob {
    using Result = std::invoke_result_t<Operation&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;

    std::optional<Operation> slot; // taken exactly once
    std::optional<Stored> result;
    std::exception_ptr error;

    static void run(void* context) noexcept {
        auto& job = *static_cast<MlDsaStackJob*>(context);
        try {
            if (!job.slot) {
                throw std::logic_error("on_ml_dsa_stack: the closure runs exactly once");
            }
            Operation operation = std::move(*job.slot);
            job.slot.reset();
            if constexpr (std::is_void_v<Result>) {
                operation();
                job.result.emplace(true);
            } else {
                job.result.emplace(operation());
            }
        } catch (...) {
            job.error = std::current_exception();
        }
    }
};

} // namespace detail

// Runs operation once on a thread named kivora-ml-dsa with an 8 MiB stack, finished before returning,
// and answers its result. The operation may borrow the caller's data: the caller is blocked until the thread
// has ended. When no thread can be created the operation runs on the calling thread instead. An exception
// thrown by the operation is re-thrown here, as if the operation had run on the caller's thread.
template <class Operation>
auto on_ml_dsa_stack(Operation&& operation) -> std::invoke_result_t<std::decay_t<Operation>&> {
    using Job = detail::MlDsaStackJob<std::decay_t<Operation>>;
    Job job;
    job.slot.emplace(std::forward<Operation>(operation));
    if (!detail::run_on_ml_dsa_thread(&Job::run, &job)) {
        Job::run(&job);
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    if constexpr (!std::is_void_v<typename Job::Result>) {
        return std::move(*job.result);
    }
}

// Key generation from the 32-byte ML-DSA seed by implementations A and B; answers the 2,592-byte public key
// when both agree byte for byte, else MlDsaKeygenDisagrees. Both private keys and the seed copy are wiped.
std::expected<std::vector<std::uint8_t>, KeygenError>
generate_mldsa_key_twice(std::span<const std::uint8_t, kMlDsaSeedBytes> seed);

// A hedged pure-mode signature by implementation A with the key regenerated from seed, 32 fresh bytes of OS
// randomness and the context string; answers the 4,627-byte signature or "ML-DSA-87 signing failed".
std::expected<std::vector<std::uint8_t>, std::string>
sign_mldsa(std::span<const std::uint8_t, kMlDsaSeedBytes> seed, std::span<const std::uint8_t> message,
           std::span<const std::uint8_t> context);

// Verification of signature over message with the context string by the two implementations of pair. A public
// key or signature of the wrong length is rejected by both without decoding.
MlDsaVerification verify_mldsa_twice(MlDsaVerifierPair pair, std::span<const std::uint8_t> public_key,
                                     std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> context,
                                     std::span<const std::uint8_t> signature);

namespace detail {

// The shapes of the implementations' entry points, so that tests can put a faulty implementation in place.
using MlDsaKeygenFn = void (*)(std::span<const std::uint8_t, 32>, std::span<std::uint8_t, 2592>,
                               std::span<std::uint8_t, 4896>);
using MlDsaVerifyFn = bool (*)(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                               std::span<const std::uint8_t>, std::span<const std::uint8_t>);

std::expected<std::vector<std::uint8_t>, KeygenError>
generate_mldsa_key_with(MlDsaKeygenFn first, MlDsaKeygenFn second,
                        std::span<const std::uint8_t, kMlDsaSeedBytes> seed);

MlDsaVerification verify_mldsa_with(MlDsaVerifyFn first, MlDsaVerifyFn second,
                                    std::span<const std::uint8_t> public_key,
                                    std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> context,
                                    std::span<const std::uint8_t> signature);

} // namespace detail

} // namespace kivora_seal::seal_v2
