#include "kivora_seal/mldsa_stack.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/random.h>

#include "kivora_seal/mldsa_a.hpp"
#include "kivora_seal/mldsa_b.hpp"
#include "kivora_seal/mldsa_c.hpp"

namespace kivora_seal::seal_v2 {
namespace {

static_assert(mldsa_a::kPublicKeyBytes == kMlDsaPublicKeyBytes &&
              mldsa_b::kPublicKeyBytes == kMlDsaPublicKeyBytes);
static_assert(mldsa_a::kSignatureBytes == kMlDsaSignatureBytes && mldsa_a::kSeedBytes == kMlDsaSeedBytes);

constexpr std::size_t kSecretKeyBytes = mldsa_a::kSecretKeyBytes;

std::atomic<bool> g_force_thread_failure{false};

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

void* thread_main(void* raw) noexcept {
    const auto* start = static_cast<const ThreadStart*>(raw);
    // The name is cosmetic (debuggers, ps): a failure to set it changes nothing.
    pthread_setname_np(pthread_self(), kMlDsaThreadName);
    start->body(start->context);
    return nullptr;
}

// Fills out from getrandom(2), retrying interrupted and short reads.
bool os_random(std::span<std::uint8_t> out) noexcept {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

// Secret working memory of one key generation, signature or comparison: wiped when the scope ends.
template <std::size_t N> struct WipedBytes {
    std::array<std::uint8_t, N> bytes{};
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

} // namespace

namespace detail {

void force_ml_dsa_thread_creation_failure(bool fail) noexcept {
    g_force_thread_failure.store(fail);
}

bool run_on_ml_dsa_thread(void (*body)(void*), void* context) noexcept {
    if (g_force_thread_failure.load()) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    ThreadStart start{body, context};
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attr, kMlDsaStackBytes) == 0 &&
                         pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) == 0 &&
                         pthread_create(&thread, &attr, &thread_main, &start) == 0;
    pthread_attr_destroy(&attr);
    if (!created) {
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

std::expected<std::vector<std::uint8_t>, KeygenError>
generate_mldsa_key_with(MlDsaKeygenFn first, MlDsaKeygenFn second,
                        std::span<const std::uint8_t, kMlDsaSeedBytes> seed) {
    std::vector<std::uint8_t> public_key(kMlDsaPublicKeyBytes);
    const bool agree = on_ml_dsa_stack([&] {
        WipedBytes<kMlDsaSeedBytes> seed_copy;
        std::copy(seed.begin(), seed.end(), seed_copy.bytes.begin());
        WipedBytes<kSecretKeyBytes> sk_first, sk_second;
        std::array<std::uint8_t, kMlDsaPublicKeyBytes> pk_first{}, pk_second{};
        first(seed_copy.bytes, pk_first, sk_first.bytes);
        second(seed_copy.bytes, pk_second, sk_second.bytes);
        if (pk_first != pk_second) {
            return false;
        }
        std::copy(pk_first.begin(), pk_first.end(), public_key.begin());
        return true;
    });
    if (!agree) {
        return std::unexpected(KeygenError::MlDsaKeygenDisagrees);
    }
    return public_key;
}

MlDsaVerification verify_mldsa_with(MlDsaVerifyFn first, MlDsaVerifyFn second,
                                    std::span<const std::uint8_t> public_key,
                                    std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> context,
                                    std::span<const std::uint8_t> signature) {
    MlDsaVerification answer;
    if (public_key.size() != kMlDsaPublicKeyBytes || signature.size() != kMlDsaSignatureBytes) {
        return answer;
    }
    on_ml_dsa_stack([&] {
        answer.first_accepts = first(public_key, message, context, signature);
        answer.second_accepts = second(public_key, message, context, signature);
    });
    answer.verdict = combine_mldsa_verdicts(answer.first_accepts, answer.second_accepts);
    return answer;
}

} // namespace detail

std::expected<std::vector<std::uint8_t>, KeygenError>
generate_mldsa_key_twice(std::span<const std::uint8_t, kMlDsaSeedBytes> seed) {
    return detail::generate_mldsa_key_with(&mldsa_a::keygen, &mldsa_b::keygen, seed);
}

std::expected<std::vector<std::uint8_t>, std::string>
sign_mldsa(std::span<const std::uint8_t, kMlDsaSeedBytes> seed, std::span<const std::uint8_t> message,
           std::span<const std::uint8_t> context) {
    std::vector<std::uint8_t> signature(kMlDsaSignatureBytes);
    const bool signed_ok = on_ml_dsa_stack([&] {
        WipedBytes<kMlDsaSeedBytes> seed_copy;
        std::copy(seed.begin(), seed.end(), seed_copy.bytes.begin());
        WipedBytes<kSecretKeyBytes> secret_key;
        WipedBytes<mldsa_a::kRndBytes> rnd;
        std::array<std::uint8_t, kMlDsaPublicKeyBytes> public_key{};
        mldsa_a::keygen(seed_copy.bytes, public_key, secret_key.bytes);
        if (context.size() > kMlDsaMaxContextBytes || !os_random(rnd.bytes)) {
            return false;
        }
        return mldsa_a::sign(
            secret_key.bytes, message, context, rnd.bytes,
            std::span<std::uint8_t, kMlDsaSignatureBytes>(signature.data(), kMlDsaSignatureBytes));
    });
    if (!signed_ok) {
        return std::unexpected(std::string(kMlDsaSigningFailed));
    }
    return signature;
}

MlDsaVerification verify_mldsa_twice(MlDsaVerifierPair pair, std::span<const std::uint8_t> public_key,
                                     std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> context,
                                     std::span<const std::uint8_t> signature) {
    const detail::MlDsaVerifyFn second =
        pair == MlDsaVerifierPair::FreshSignature ? &mldsa_c::verify : &mldsa_a::verify;
    return detail::verify_mldsa_with(&mldsa_b::verify, second, public_key, message, context, signature);
}

} // namespace kivora_seal::seal_v2
