#include "kivora_seal/mldsa_stack.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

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

// The threads that run ML-DSA operations. Starting a thread with an 8 MiB stack and tearing it down again
// costs more than a verification, so a thread stays once started: an operation takes an idle thread (or
// starts one), hands it the operation and waits until it has run. A few idle threads are kept; one more
// ends when it finishes. Each thread runs one operation at a time, and its caller is blocked meanwhile, so
// the operation may borrow the caller's data exactly as on a thread of its own.
class MlDsaThreads {
public:
    // false, having run nothing, when no idle thread is there and none can be started.
    bool run(void (*body)(void*), void* context) noexcept {
        Worker* worker = take_idle();
        if (worker == nullptr) worker = start();
        if (worker == nullptr) return false;
        {
            std::unique_lock lock(worker->mutex);
            worker->body = body;
            worker->context = context;
            worker->cv.notify_all();
            worker->cv.wait(lock, [&] { return worker->body == nullptr; });
        }
        give_back(worker);
        return true;
    }

    void before_fork() noexcept { mutex_.lock(); }
    void after_fork(bool in_child) noexcept {
        if (in_child) idle_.clear(); // their threads are the parent's; the records are left behind
        mutex_.unlock();
    }

private:
    static constexpr std::size_t kKeptIdle = 4;

    struct Worker {
        std::mutex mutex;
        std::condition_variable cv;
        void (*body)(void*) = nullptr;
        void* context = nullptr;
        bool end = false;
    };

    static void* thread_main(void* raw) noexcept {
        auto* worker = static_cast<Worker*>(raw);
        // The name is cosmetic (debuggers, ps): a failure to set it changes nothing.
        pthread_setname_np(pthread_self(), kMlDsaThreadName);
        std::unique_lock lock(worker->mutex);
        for (;;) {
            worker->cv.wait(lock, [&] { return worker->body != nullptr || worker->end; });
            if (worker->body == nullptr) break;
            worker->body(worker->context);
            worker->body = nullptr;
            worker->context = nullptr;
            worker->cv.notify_all();
        }
        lock.unlock();
        delete worker;
        return nullptr;
    }

    Worker* take_idle() noexcept {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) return nullptr;
        Worker* worker = idle_.back();
        idle_.pop_back();
        return worker;
    }

    void give_back(Worker* worker) noexcept {
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kKeptIdle) {
                idle_.push_back(worker);
                return;
            }
        }
        std::lock_guard lock(worker->mutex);
        worker->end = true;
        worker->cv.notify_all();
    }

    static Worker* start() noexcept {
        Worker* worker = new (std::nothrow) Worker;
        if (worker == nullptr) return nullptr;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            delete worker;
            return nullptr;
        }
        pthread_t thread;
        const bool created = pthread_attr_setstacksize(&attr, kMlDsaStackBytes) == 0 &&
                             pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                             pthread_create(&thread, &attr, &thread_main, worker) == 0;
        pthread_attr_destroy(&attr);
        if (!created) {
            delete worker;
            return nullptr;
        }
        return worker;
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_;
};

MlDsaThreads& ml_dsa_threads() noexcept {
    // Never destroyed: idle threads wait on it until the process ends. A child made by fork has none of
    // the parent's threads: it starts with no idle thread (the list is held still across the fork).
    static MlDsaThreads* threads = [] {
        auto* made = new MlDsaThreads;
        pthread_atfork([] { ml_dsa_threads().before_fork(); }, [] { ml_dsa_threads().after_fork(false); },
                       [] { ml_dsa_threads().after_fork(true); });
        return made;
    }();
    return *threads;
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
    return ml_dsa_threads().run(body, context);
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
