#include "kivora_seal/seal_v2/classical_key.hpp"

#include "base/random.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "platform/data_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_seal::seal_v2 {

namespace {

namespace fs = std::filesystem;
using kivora_base::SecureBytes;

constexpr std::size_t kSeedSize = 32;

std::string system_error(int err) {
    return std::strerror(err);
}

std::expected<ClassicalSigningKey, std::string> key_of(SecureBytes seed) {
    auto public_key = ed25519_public_key(std::span<const std::uint8_t>(seed.data(), seed.size()));
    if (!public_key || public_key->size() != 32)
        return std::unexpected(std::string("derive key: invalid seed"));
    ClassicalSigningKey key;
    std::copy(public_key->begin(), public_key->end(), key.public_key.begin());
    key.seed = std::move(seed);
    return key;
}

// The fallback file's bytes when it is a regular file of ours holding exactly 32 bytes; an empty buffer
// for any other size; nothing when it cannot be read (missing, a link, not ours).
std::optional<SecureBytes> read_fallback(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    SecureBytes buffer(kSeedSize + 1);
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != kSeedSize) return SecureBytes();
    return SecureBytes(std::span<const std::uint8_t>(buffer.data(), kSeedSize));
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new 0600 file beside the fallback name, checked on its descriptor, written and renamed over the name.
std::expected<void, std::string> write_fallback(const fs::path& folder, std::span<const std::uint8_t> seed) {
    const fs::path target = folder / std::string(kSigningKeyFallbackFile);
    const fs::path temporary =
        folder / (std::string(kSigningKeyFallbackFile) + ".new" + std::to_string(::getpid()));
    ::unlink(temporary.c_str()); // a leftover (or a link) of that name is removed, never followed
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(system_error(errno));
    struct stat st {};
    std::string failure;
    if (::fstat(fd, &st) != 0)
        failure = system_error(errno);
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        failure = "the new key file is not this user's";
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        failure = system_error(errno);
    else if (!write_all(fd, seed) || ::fsync(fd) != 0)
        failure = system_error(errno);
    ::close(fd);
    if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) failure = system_error(errno);
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return std::unexpected(failure);
    }
    return {};
}

} // namespace

std::expected<void, std::string> restrict_key_file_to_owner(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected("open " + path.string() + ": " + system_error(errno));
    struct stat st {};
    std::string failure;
    if (::fstat(fd, &st) != 0)
        failure = "stat " + path.string() + ": " + system_error(errno);
    else if (!S_ISREG(st.st_mode))
        failure = path.string() + " is not a regular file";
    else if (st.st_uid != ::geteuid())
        failure = path.string() + " is owned by another user";
    else if (::fchmod(fd, 0600) != 0)
        failure = "chmod " + path.string() + ": " + system_error(errno);
    ::close(fd);
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

std::expected<ClassicalSigningKey, std::string>
load_or_create_ed25519_signing_key(kivora_platform::Keystore& keystore, const DataFolder& data_folder) {
    if (!data_folder) return std::unexpected("resolve config dir: " + data_folder.error());
    if (auto created = kivora_platform::create_dirs_owner_only(*data_folder); !created)
        return std::unexpected("create config dir: " + created.error());
    const fs::path fallback = *data_folder / std::string(kSigningKeyFallbackFile);

    auto stored = read_seal_key(keystore, kClassicalKeyUser);
    if (!stored) return std::unexpected(stored.error());
    if (stored->state == StoredSeed::State::found) return key_of(std::move(stored->seed));

    if (auto file = read_fallback(fallback)) {
        if (file->size() == kSeedSize) {
            SecureBytes text = seed_hex_text(std::span<const std::uint8_t>(file->data(), file->size()));
            if (store_seal_key(keystore, kSigningKeyService, kClassicalKeyUser, text.view()))
                (void)delete_data_file(*data_folder, kSigningKeyFallbackFile);
            return key_of(std::move(*file));
        }
        (void)delete_data_file(*data_folder, kSigningKeyFallbackFile);
    }

    SecureBytes seed(kSeedSize);
    if (auto filled = kivora_base::os_random_bytes(std::span<std::uint8_t>(seed.data(), seed.size()));
        !filled)
        return std::unexpected("generate key: " + filled.error());
    {
        SecureBytes text = seed_hex_text(std::span<const std::uint8_t>(seed.data(), seed.size()));
        if (store_seal_key(keystore, kSigningKeyService, kClassicalKeyUser, text.view()))
            return key_of(std::move(seed));
    }
    if (auto written = write_fallback(*data_folder, std::span<const std::uint8_t>(seed.data(), seed.size()));
        !written)
        return std::unexpected("write key: " + written.error());
    if (auto restricted = restrict_key_file_to_owner(fallback); !restricted) {
        (void)delete_data_file(*data_folder, kSigningKeyFallbackFile);
        return std::unexpected("the OS keystore is unavailable and the fallback key file could not be "
                               "restricted to this user (" +
                               restricted.error() + ") — refusing to store the seal key unprotected");
    }
    return key_of(std::move(seed));
}

} // namespace kivora_seal::seal_v2
