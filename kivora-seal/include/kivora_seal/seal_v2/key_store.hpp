#pragma once
// The installation's seal seed in the user's keystore, and the two key commands.
//
// Only the 32-byte seed is stored (service "app.kivora.signing-key", user "seal-v2", as 64 lowercase hex
// digits); the keys are derived from it each time. Creating and replacing the seed happens under an
// exclusive lock on "seal-v2.lock" in the application data folder, shared by every thread and process of
// the user: attempts every 25 ms for at most 10 s. Every copy of a secret is wiped before it is freed.

#include "base/secure_buffer.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "platform/keystore.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivora_seal::seal_v2 {

inline constexpr std::string_view kSigningKeyService = "app.kivora.signing-key";
inline constexpr std::string_view kPadesKeyService = "app.kivora.pades-signing-key";
inline constexpr std::string_view kSealKeyUser = "seal-v2";
inline constexpr std::string_view kClassicalKeyUser = "default";
inline constexpr std::string_view kSealKeyLockFile = "seal-v2.lock";
// Key files of the signing side in the application data folder: the classical seed kept when no keystore
// works, and the private-key file of earlier versions.
inline constexpr std::string_view kSigningKeyFallbackFile = "kivora-signing-key.ed25519";
inline constexpr std::string_view kSigningKeyLegacyFile = "kivora-signing-key.pkcs8.pem";

enum class SealKeyErrorKind : std::uint8_t {
    StoredKeyDamaged,  // the entry exists but is not a 32-byte seed in hexadecimal
    AccessDenied,      // the keystore refused this program access to the entry
    ReadFailed,        // opening or reading the keystore entry failed
    Busy,              // the lock was not obtained within 10 seconds
    NotKept,           // the keystore did not keep a newly created seed
    FolderNotWritable, // the data folder or lock file: access denied or read-only file system
    Other,
};

struct SealKeyError {
    std::string message;
    SealKeyErrorKind kind;
};

// The data folder as the caller resolved it, or the folder service's error text.
using DataFolder = std::expected<std::filesystem::path, std::string>;

// What read_seal_key found.
struct StoredSeed {
    enum class State : std::uint8_t { found, unreadable, absent } state;
    kivora_base::SecureBytes seed; // 32 bytes when found
};

// Reads (app.kivora.signing-key, user). Hex digits of either case are accepted; anything but 32 bytes of
// hex is unreadable. Errors: "read signing key from keystore: " and the keystore's text.
std::expected<StoredSeed, std::string> read_seal_key(kivora_platform::Keystore& keystore,
                                                     std::string_view user);

// A seed as the keystore keeps it: lowercase hexadecimal digits, in a wiping buffer.
kivora_base::SecureBytes seed_hex_text(std::span<const std::uint8_t> seed);

// Stores text and answers true only when reading it back gives exactly that text.
bool store_seal_key(kivora_platform::Keystore& keystore, std::string_view service, std::string_view user,
                    std::string_view text);

// True when the entry is gone afterwards (also when it never existed).
bool delete_keystore_entry(kivora_platform::Keystore& keystore, std::string_view service,
                           std::string_view user);

// The installation's seal keys: the stored seed, or a new one created and stored on first use.
std::expected<SealKeys, SealKeyError> load_or_create_seal_key(kivora_platform::Keystore& keystore,
                                                              const DataFolder& data_folder);

// A copy of keys, for a caller that must own its keys while they stay kept elsewhere; the copy's secrets
// are wiped when it is released, like those of any SealKeys.
SealKeys copy_seal_keys(const SealKeys& keys);

// The installation's keys kept between the calls of one stretch of work (a folder run writing its
// manifest after every file), so that they are not derived again for every call. Every load still takes
// the seal lock and reads the stored seed (creating it when there is none), exactly as
// load_or_create_seal_key does, and derives only when the seed differs from the one the kept keys came
// from: a seed replaced or made unreadable in between is seen at once. The kept seed and keys live only in
// memory, in wiping buffers; clear() and the destructor wipe them. Safe to use from several threads.
class KeptSealKeys {
public:
    KeptSealKeys() = default;
    KeptSealKeys(const KeptSealKeys&) = delete;
    KeptSealKeys& operator=(const KeptSealKeys&) = delete;
    ~KeptSealKeys() { clear(); }

    // load_or_create_seal_key, answering a copy of the kept keys. A failure wipes what was kept.
    std::expected<SealKeys, SealKeyError> load_or_create(kivora_platform::Keystore& keystore,
                                                         const DataFolder& data_folder);
    void clear() noexcept;

private:
    std::mutex mutex_;
    kivora_base::SecureBytes seed_;
    std::optional<SealKeys> keys_;
};

// Replaces the seed with a new one and answers the new keys' fingerprint in colon form; a failed store is
// rolled back and the answer says what the user is left with.
std::expected<std::string, std::string> create_new_signing_key(kivora_platform::Keystore& keystore,
                                                               const DataFolder& data_folder);

struct SigningKeysRemoval {
    bool seal_key_removed = false;
    bool pades_key_removed = false;
};

// Deletes the three keystore entries (classical, seal, PAdES; all attempted, no lock) and the signing
// side's key files in the data folder. seal_key_removed is true only when both signing-key entries and
// the fallback seed file are gone; pades_key_removed only when the PAdES entry and the legacy key file
// are gone. A data folder that cannot be named counts as a failure for both (its files may remain).
SigningKeysRemoval remove_signing_keys(kivora_platform::Keystore& keystore, const DataFolder& data_folder);

// Deletes one file by name in folder (a link is removed, not followed); true when it is gone afterwards.
bool delete_data_file(const std::filesystem::path& folder, std::string_view name);

namespace detail {
// The lock's timing, replaceable by tests.
struct LockTiming {
    std::chrono::milliseconds retry{25};
    std::chrono::milliseconds limit{10'000};
};
void set_lock_timing(LockTiming timing);
} // namespace detail

} // namespace kivora_seal::seal_v2
