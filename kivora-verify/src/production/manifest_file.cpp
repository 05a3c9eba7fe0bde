#include "kivora_verify/production/manifest_file.hpp"

#include "kivora_verify/seal_verify.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>

namespace kivora_verify::production {

namespace kp = kivora_seal::production;

namespace {

std::optional<kivora_seal::seal_v2::SealV2Report>
verify_manifest_seal(std::span<const std::uint8_t> bytes, kivora_seal::seal_v2::SealSubject subject) {
    return verify_json_seal(bytes, subject);
}

constexpr std::string_view kCannotContinue =
    "it records an earlier production into this output folder that Kivora cannot continue";

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> seal_batch_manifest(std::string_view text,
                                                                          const SealerHandle& sealer) {
    return kp::seal_batch_manifest(text, sealer, verify_manifest_seal);
}

std::expected<SealedProduction, BatchManifestError>
read_sealed_batch_manifest(std::span<const std::uint8_t> bytes) {
    return kp::read_sealed_batch_manifest(bytes, verify_manifest_seal);
}

std::expected<ManifestFileRead, std::string> read_production_manifest(const std::string& path) {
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
    return std::move(*bytes);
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
