#include "kivora_verify/production/manifest_file.hpp"

#include "kivora_verify/seal_verify.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>

#include <sys/stat.h>

namespace kivora_verify::production {

namespace kp = kivora_seal::production;

namespace {

std::optional<kivora_seal::seal_v2::SealV2Report>
verify_manifest_seal(std::span<const std::uint8_t> bytes, kivora_seal::seal_v2::SealSubject subject) {
    return verify_json_seal(bytes, subject);
}

constexpr std::string_view kCannotContinue =
    "it records an earlier production into this output folder that Kivora cannot continue";

// What the metadata of an opened file says of its identity and its last change.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    std::timespec changed{};

    explicit FileStamp(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size), modified(status.st_mtim),
          changed(status.st_ctim) {}
    bool operator==(const FileStamp& other) const {
        const auto same_time = [](const std::timespec& a, const std::timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size &&
               same_time(modified, other.modified) && same_time(changed, other.changed);
    }
};

// A manifest file whose bytes were verified: the file's stamp when it was remembered, the bytes verified,
// and what they read as.
struct RememberedManifest {
    std::string path;
    FileStamp stamp;
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const SealedProduction> production;
};

// The few manifests read or written last, newest last. A folder run rewrites one manifest and reads a few
// kept ones, so a handful is enough; each holds a whole parsed manifest and its bytes, so together they
// stand for at most as many file bytes as one manifest may have.
constexpr std::size_t kRememberedManifests = 4;
constexpr std::size_t kRememberedBytes = kMaxManifestFileBytes;

class RememberedManifests {
public:
    std::shared_ptr<const SealedProduction> find(const std::string& path, const FileStamp& stamp,
                                                 std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const RememberedManifest& m) {
            return m.path == path && m.stamp == stamp && std::ranges::equal(m.bytes, bytes);
        });
        return entry == entries_.end() ? nullptr : entry->production;
    }

    void remember(RememberedManifest manifest) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const RememberedManifest& m) { return m.path == manifest.path; });
        const auto size = static_cast<std::size_t>(manifest.stamp.size);
        if (size > kRememberedBytes) return;
        const auto total = [&] {
            std::size_t sum = 0;
            for (const RememberedManifest& m : entries_)
                sum += static_cast<std::size_t>(m.stamp.size);
            return sum;
        };
        while (!entries_.empty() &&
               (entries_.size() == kRememberedManifests || total() + size > kRememberedBytes))
            entries_.pop_front();
        entries_.push_back(std::move(manifest));
    }

private:
    std::mutex mutex_;
    std::deque<RememberedManifest> entries_;
};

RememberedManifests& remembered_manifests() {
    static RememberedManifests manifests;
    return manifests;
}

struct ManifestFileBytes {
    std::vector<std::uint8_t> bytes;
    struct stat status {};
};

// read_production_manifest, with the metadata of the descriptor the bytes were read from.
std::expected<std::variant<ManifestFileBytes, NoManifestFile>, std::string>
read_manifest_file(const std::string& path) {
    auto file = kivora_platform::open_regular_file(path);
    if (!file) {
        switch (file.error().kind) {
        case kivora_platform::OpenFailure::missing:
            return NoManifestFile{};
        case kivora_platform::OpenFailure::not_regular:
            return std::unexpected(std::string("the production manifest is not a regular file"));
        case kivora_platform::OpenFailure::other:
            break;
        }
        return std::unexpected("could not read the production manifest: " + file.error().reason);
    }
    const std::string too_large = "the production manifest is too large to be one Kivora wrote";
    if (file->status.st_size < 0 || static_cast<std::uint64_t>(file->status.st_size) > kMaxManifestFileBytes)
        return std::unexpected(too_large);
    auto bytes = kivora_platform::read_file_head(*file, kMaxManifestFileBytes + 1);
    if (!bytes) return std::unexpected("could not read the production manifest: " + bytes.error());
    if (bytes->size() > kMaxManifestFileBytes) return std::unexpected(too_large);
    return ManifestFileBytes{std::move(*bytes), file->status};
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal_batch_manifest(std::string_view text,
                                                                          const SealerHandle& sealer) {
    return kp::seal_batch_manifest(text, sealer, verify_manifest_seal);
}

std::expected<SealedProduction, BatchManifestError>
read_sealed_batch_manifest(std::span<const std::uint8_t> bytes) {
    return kp::read_sealed_batch_manifest(bytes, verify_manifest_seal);
}

std::expected<SealedManifestFile, std::string> seal_batch_manifest_record(BatchManifest manifest,
                                                                          const SealerHandle& sealer) {
    return kp::seal_batch_manifest_record(std::move(manifest), sealer, verify_manifest_seal);
}

std::expected<ManifestFileRead, std::string> read_production_manifest(const std::string& path) {
    auto read = read_manifest_file(path);
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto* file = std::get_if<ManifestFileBytes>(&*read)) return std::move(file->bytes);
    return NoManifestFile{};
}

std::expected<VerifiedManifestRead, std::string> read_verified_production_manifest(const std::string& path) {
    auto read = read_manifest_file(path);
    if (!read) return std::unexpected(std::move(read.error()));
    auto* file = std::get_if<ManifestFileBytes>(&*read);
    if (file == nullptr) return NoManifestFile{};
    const FileStamp stamp(file->status);
    if (auto known = remembered_manifests().find(path, stamp, file->bytes))
        return VerifiedManifestFile{std::move(file->bytes), std::move(known)};
    auto sealed = read_sealed_batch_manifest(file->bytes);
    if (!sealed)
        return VerifiedManifestFile{std::move(file->bytes), std::unexpected(std::move(sealed.error()))};
    auto production = std::make_shared<const SealedProduction>(std::move(*sealed));
    remembered_manifests().remember(RememberedManifest{path, stamp, file->bytes, production});
    return VerifiedManifestFile{std::move(file->bytes), std::move(production)};
}

void remember_written_manifest(const std::string& path, std::vector<std::uint8_t> bytes,
                               SealedProduction production) {
    auto file = kivora_platform::open_regular_file(path);
    if (!file) return;
    remembered_manifests().remember(
        RememberedManifest{path, FileStamp(file->status), std::move(bytes),
                           std::make_shared<const SealedProduction>(std::move(production))});
}

std::optional<std::string> continuation_refusal(const SealedProduction& production,
                                                const std::optional<std::string>& own_fingerprint) {
    const auto refuse = [](std::string_view because) {
        return std::string(kCannotContinue) + std::string(because);
    };
    if (!own_fingerprint)
        return refuse(
            " right now, because this copy of Kivora could not read its own signing keys from the system "
            "keychain. If the keychain is locked or access was refused, unlock it or allow Kivora, then "
            "choose the folder again");
    const BatchManifest& m = production.manifest;
    if (m.schema == kp::kBatchSchemaV1) return refuse(", because an earlier version of Kivora made it");
    if (m.run.one_time_key) return refuse(", because it was sealed with temporary keys (one-time keys)");
    if (production.key_id != *own_fingerprint)
        return refuse(", because it was sealed by another copy of Kivora, not this one");
    const bool foreign_output = std::any_of(m.files.begin(), m.files.end(), [&](const kp::FileRow& row) {
        return row.output && row.output->seal_public_key != own_fingerprint;
    });
    if (foreign_output)
        return refuse(
            ", because at least one of its outputs was not sealed with this copy of Kivora's keys: it was "
            "sealed with temporary keys (one-time keys), which happens when the system keychain could not "
            "be read, or with another copy's keys, or it was not sealed at all");
    return std::nullopt;
}

kivora_base::JsonValue sealed_production_to_value(const SealedProduction& production) {
    kivora_base::JsonValue v = kivora_base::JsonValue::object();
    v.add_member("manifest", kp::batch_manifest_to_value(production.manifest));
    v.add_member("fingerprint", kivora_base::JsonValue(production.fingerprint));
    v.add_member("key_id", kivora_base::JsonValue(production.key_id));
    return v;
}

} // namespace kivora_verify::production
