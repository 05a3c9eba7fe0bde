#include "kivora_seal/seal_v2/key_store.hpp"

#include "base/hex.hpp"
#include "base/random.hpp"
#include "platform/data_folders.hpp"
#include "platform/file_lock.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <thread>
#include <unistd.h>

namespace kivora_seal::seal_v2 {

namespace {

namespace fs = std::filesystem;
using kivora_base::SecureBytes;
using kivora_platform::FileLock;
using kivora_platform::Keystore;

std::atomic<std::int64_t> g_retry_ms{25};
std::atomic<std::int64_t> g_limit_ms{10'000};

// Hex digits of either case, exactly 64 of them, decoded into out (32 bytes). No copy is left behind.
bool decode_seed(std::span<const std::uint8_t> text, SecureBytes& out) {
    if (text.size() != 2 * kSealSeedSize) return false;
    auto nibble = [](std::uint8_t c) { return kivora_base::hex_digit_value(static_cast<char>(c)); };
    SecureBytes seed(kSealSeedSize);
    for (std::size_t i = 0; i < kSealSeedSize; ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        seed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    out = std::move(seed);
    return true;
}

SecureBytes encode_seed(std::span<const std::uint8_t> seed) {
    static constexpr char digits[] = "0123456789abcdef";
    SecureBytes text(seed.size() * 2);
    for (std::size_t i = 0; i < seed.size(); ++i) {
        text[2 * i] = static_cast<std::uint8_t>(digits[seed[i] >> 4]);
        text[2 * i + 1] = static_cast<std::uint8_t>(digits[seed[i] & 0x0F]);
    }
    return text;
}

std::span<const std::uint8_t, kSealSeedSize> seed_span(const SecureBytes& seed) {
    return std::span<const std::uint8_t, kSealSeedSize>(seed.data(), kSealSeedSize);
}

bool denied(std::string_view reason) {
    return reason == std::strerror(EACCES) || reason == std::strerror(EPERM) ||
           reason == std::strerror(EROFS);
}

// Takes the seal lock: resolves and creates the data folder, opens the lock file and tries the lock every
// retry interval until the limit.
std::expected<FileLock, SealKeyError> take_seal_lock(const DataFolder& data_folder) {
    using Kind = SealKeyErrorKind;
    if (!data_folder)
        return std::unexpected(SealKeyError{"resolve config dir: " + data_folder.error(), Kind::Other});
    if (auto created = kivora_platform::create_dirs_owner_only(*data_folder); !created)
        return std::unexpected(SealKeyError{"create config dir: " + created.error(),
                                            denied(created.error()) ? Kind::FolderNotWritable : Kind::Other});
    int err = 0;
    auto lock = FileLock::open(*data_folder / kSealKeyLockFile, &err);
    if (!lock)
        return std::unexpected(SealKeyError{
            "open seal key lock: " + lock.error(),
            err == EACCES || err == EPERM || err == EROFS ? Kind::FolderNotWritable : Kind::Other});
    const auto retry = std::chrono::milliseconds(g_retry_ms.load());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_limit_ms.load());
    for (;;) {
        switch (lock->try_lock()) {
        case FileLock::Attempt::locked:
            return std::move(*lock);
        case FileLock::Attempt::io_error:
            return std::unexpected(
                SealKeyError{"lock the seal key: lock acquisition failed due to I/O error", Kind::Other});
        case FileLock::Attempt::held_elsewhere:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(SealKeyError{
                "lock the seal key: lock acquisition failed because the operation would block", Kind::Busy});
        std::this_thread::sleep_for(retry);
    }
}

} // namespace

namespace detail {
void set_lock_timing(LockTiming timing) {
    g_retry_ms = timing.retry.count();
    g_limit_ms = timing.limit.count();
}
} // namespace detail

namespace {
constexpr std::string_view kReadFailurePrefix = "read signing key from keystore: ";

// A read that the keystore refused (the user or a policy) is access denied; any other failure is a failed
// read.
SealKeyErrorKind read_failure_kind(std::string_view error) {
    if (error.starts_with(kReadFailurePrefix)) error.remove_prefix(kReadFailurePrefix.size());
    return kivora_platform::keystore_access_refused(error) ? SealKeyErrorKind::AccessDenied
                                                           : SealKeyErrorKind::ReadFailed;
}
} // namespace

std::expected<StoredSeed, std::string> read_seal_key(Keystore& keystore, std::string_view user) {
    auto stored = keystore.read(kSigningKeyService, user);
    if (!stored) return std::unexpected(std::string(kReadFailurePrefix) + stored.error());
    if (!*stored) return StoredSeed{StoredSeed::State::absent, {}};
    SecureBytes seed;
    if (!decode_seed(**stored, seed)) return StoredSeed{StoredSeed::State::unreadable, {}};
    return StoredSeed{StoredSeed::State::found, std::move(seed)};
}

namespace {
// Stores text and reads it back: nothing when the keystore kept exactly that text, else the keystore's
// error text of the refused write or read, or an empty text.
std::optional<std::string> store_and_confirm(Keystore& keystore, std::string_view service,
                                             std::string_view user, std::string_view text) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = keystore.write(service, user, bytes); !written) return written.error();
    auto back = keystore.read(service, user);
    if (!back) return back.error();
    if (!*back) return std::string();
    const SecureBytes& read = **back;
    if (read.size() == bytes.size() && std::equal(read.begin(), read.end(), bytes.begin()))
        return std::nullopt;
    return std::string();
}
} // namespace

bool store_seal_key(Keystore& keystore, std::string_view service, std::string_view user,
                    std::string_view text) {
    return !store_and_confirm(keystore, service, user, text).has_value();
}

bool delete_keystore_entry(Keystore& keystore, std::string_view service, std::string_view user) {
    try {
        auto removed = keystore.remove(service, user);
        return removed && *removed;
    } catch (...) {
        return false;
    }
}

namespace {

// The stored seed, or a new one made and stored when there is none, read under the seal lock.
std::expected<SecureBytes, SealKeyError> load_or_create_seed(Keystore& keystore,
                                                             const DataFolder& data_folder) {
    using Kind = SealKeyErrorKind;
    auto lock = take_seal_lock(data_folder);
    if (!lock) return std::unexpected(lock.error());
    auto stored = read_seal_key(keystore, kSealKeyUser);
    if (!stored) return std::unexpected(SealKeyError{stored.error(), read_failure_kind(stored.error())});
    switch (stored->state) {
    case StoredSeed::State::unreadable:
        return std::unexpected(
            SealKeyError{"the stored seal key is unreadable; it was left unchanged", Kind::StoredKeyDamaged});
    case StoredSeed::State::found:
        return std::move(stored->seed);
    case StoredSeed::State::absent:
        break;
    }
    SecureBytes fresh(kSealSeedSize);
    if (auto filled = kivora_base::os_random_bytes(fresh); !filled)
        return std::unexpected(SealKeyError{"generate seal key: " + filled.error(), Kind::Other});
    SecureBytes text = encode_seed(fresh);
    if (auto refused = store_and_confirm(keystore, kSigningKeyService, kSealKeyUser, text.view()))
        return std::unexpected(SealKeyError{
            "the OS keystore did not keep the new seal key",
            kivora_platform::keystore_access_refused(*refused) ? Kind::AccessDenied : Kind::NotKept});
    return fresh;
} // the lock is released before the derivation

std::expected<SealKeys, SealKeyError> derive_installation_keys(const SecureBytes& seed) {
    auto keys = derive_seal_v2_keys(seed_span(seed));
    if (!keys)
        return std::unexpected(SealKeyError{"seal key: " + std::string(keygen_error_text(keys.error())),
                                            SealKeyErrorKind::Other});
    return std::move(*keys);
}

bool same_seed(const SecureBytes& a, const SecureBytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::expected<SealKeys, SealKeyError> load_or_create_seal_key(Keystore& keystore,
                                                              const DataFolder& data_folder) {
    auto seed = load_or_create_seed(keystore, data_folder);
    if (!seed) return std::unexpected(std::move(seed.error()));
    return derive_installation_keys(*seed);
}

SealKeys copy_seal_keys(const SealKeys& keys) {
    SealKeys copy;
    copy.mldsa_public_key = keys.mldsa_public_key;
    copy.mldsa_seed = keys.mldsa_seed;
    copy.p384_secret = keys.p384_secret;
    copy.p384_public_key = keys.p384_public_key;
    return copy;
}

std::expected<SealKeys, SealKeyError> KeptSealKeys::load_or_create(Keystore& keystore,
                                                                   const DataFolder& data_folder) {
    std::lock_guard lock(mutex_);
    auto seed = load_or_create_seed(keystore, data_folder);
    if (!seed) {
        seed_.reset();
        keys_.reset();
        return std::unexpected(std::move(seed.error()));
    }
    if (!keys_ || !same_seed(seed_, *seed)) {
        keys_.reset();
        seed_.reset();
        auto keys = derive_installation_keys(*seed);
        if (!keys) return std::unexpected(std::move(keys.error()));
        keys_.emplace(std::move(*keys));
        seed_ = std::move(*seed);
    }
    return copy_seal_keys(*keys_);
}

void KeptSealKeys::clear() noexcept {
    std::lock_guard lock(mutex_);
    keys_.reset();
    seed_.reset();
}

std::expected<std::string, std::string> create_new_signing_key(Keystore& keystore,
                                                               const DataFolder& data_folder) {
    auto lock = take_seal_lock(data_folder);
    if (!lock) return std::unexpected(lock.error().message);
    auto previous = keystore.read(kSigningKeyService, kSealKeyUser);
    if (!previous)
        return std::unexpected("Kivora could not read its current signing key (" + previous.error() +
                               "); it was left unchanged");
    SecureBytes fresh(kSealSeedSize);
    if (auto filled = kivora_base::os_random_bytes(fresh); !filled)
        return std::unexpected("generate seal key: " + filled.error());
    auto keys = derive_seal_v2_keys(seed_span(fresh));
    if (!keys) return std::unexpected("seal key: " + std::string(keygen_error_text(keys.error())));
    SecureBytes text = encode_seed(fresh);
    if (store_seal_key(keystore, kSigningKeyService, kSealKeyUser, text.view()))
        return format_seal_key_fingerprint(*keys);

    static constexpr std::string_view unconfirmed =
        "the OS keystore did not keep the new signing key, and the existing key could not be confirmed "
        "unchanged; check your Keychain / Credential Manager";
    if (!*previous) {
        if (!delete_keystore_entry(keystore, kSigningKeyService, kSealKeyUser))
            return std::unexpected(std::string(unconfirmed));
        return std::unexpected(
            std::string("the OS keystore did not keep the new signing key; no signing key is "
                        "stored yet, and the next seal will create one"));
    }
    if (!store_seal_key(keystore, kSigningKeyService, kSealKeyUser, (**previous).view()))
        return std::unexpected(std::string(unconfirmed));
    return std::unexpected(
        std::string("the OS keystore did not keep the new signing key; your existing key is unchanged"));
}

SecureBytes seed_hex_text(std::span<const std::uint8_t> seed) {
    return encode_seed(seed);
}

bool delete_data_file(const fs::path& folder, std::string_view name) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return errno == ENOENT; // no folder, no file
    const std::string file(name);
    bool gone = ::unlinkat(dir, file.c_str(), 0) == 0 || errno == ENOENT;
    ::close(dir);
    return gone;
}

SigningKeysRemoval remove_signing_keys(Keystore& keystore, const DataFolder& data_folder) {
    SigningKeysRemoval removal;
    bool classical = delete_keystore_entry(keystore, kSigningKeyService, kClassicalKeyUser);
    bool seal = delete_keystore_entry(keystore, kSigningKeyService, kSealKeyUser);
    bool pades = delete_keystore_entry(keystore, kPadesKeyService, kClassicalKeyUser);
    bool fallback_gone = false, legacy_gone = false;
    if (data_folder) {
        fallback_gone = delete_data_file(*data_folder, kSigningKeyFallbackFile);
        legacy_gone = delete_data_file(*data_folder, kSigningKeyLegacyFile);
    }
    removal.seal_key_removed = classical && seal && fallback_gone;
    removal.pades_key_removed = pades && legacy_gone;
    return removal;
}

} // namespace kivora_seal::seal_v2
