/*
 * Reads a sealed production manifest, checks its seal and the output files it records, and answers
 * with one JSON object. A path that may not be read, or a file that cannot be, comes back as an
 * error string, while a file that reads but fails its seal still gets an answer with its own
 * verdict. Once the seal holds, each recorded output is hashed from the manifest's own folder;
 * missing or changed files are counted in the answer but leave the verdict at "valid".
 */
#include "kivora_lib/production/verify_manifest.hpp"

#include "base/hex.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "base/sha2.hpp"
#include "kivora_verify/production/manifest_file.hpp"
#include "platform/regular_file.hpp"

#include <array>
#include <cerrno>
#include <filesystem>

#include <unistd.h>

namespace kivora_lib::production {

using kivora_base::JsonValue;
namespace kp = kivora_seal::production;
namespace kvp = kivora_verify::production;
namespace seal_v2 = kivora_seal::seal_v2;

namespace {

// Files are hashed in pieces of this size, so memory use does not grow with the file.
constexpr std::size_t kPieceBytes = 8192;

// Whatever is not unsupported reads as "invalid", so a verdict value added later falls on the
// refusing side.
std::string verdict_word(kp::SealVerdict verdict) {
    return verdict == kp::SealVerdict::unsupported ? "unsupported" : "invalid";
}

JsonValue checks_value(const std::vector<OutputCheck>& checks) {
    JsonValue list = JsonValue::array();
    for (const OutputCheck& c : checks) {
        JsonValue v = JsonValue::object();
        v.add_member("index", JsonValue(c.index));
        v.add_member("name", JsonValue(c.name));
        v.add_member("present", JsonValue(c.present));
        v.add_member("sha256_matches", JsonValue(c.sha256_matches));
        list.push_back(std::move(v));
    }
    return list;
}

// Every member of the answer, in order; a manifest that does not read gives its verdict and reason only.
JsonValue verification(const std::string& verdict, const std::optional<std::string>& reason,
                       const kp::SealedProduction* sealed, const std::optional<bool>& sealed_by_this_install,
                       const std::vector<OutputCheck>& checks) {
    const auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? JsonValue(*t) : JsonValue(nullptr);
    };
    // An absent output also has sha256_matches false, so presence is tested first and each check
    // is counted at most once. One absent and one changed file out of three give missing 1 and
    // differ 1.
    std::uint64_t missing = 0, differ = 0;
    for (const OutputCheck& c : checks) {
        if (!c.present)
            ++missing;
        else if (!c.sha256_matches)
            ++differ;
    }
    JsonValue v = JsonValue::object();
    v.add_member("verdict", JsonValue(verdict));
    v.add_member("reason", text_or_null(reason));
    // Without a sealed production the members are still added, as null, so a reader finds the same
    // keys in every answer.
    v.add_member("fingerprint", sealed ? JsonValue(sealed->fingerprint) : JsonValue(nullptr));
    v.add_member("key_id", sealed ? JsonValue(sealed->key_id) : JsonValue(nullptr));
    v.add_member("one_time_key", sealed ? JsonValue(sealed->manifest.run.one_time_key) : JsonValue(nullptr));
    v.add_member("sealed_by_this_install",
                 sealed_by_this_install ? JsonValue(*sealed_by_this_install) : JsonValue(nullptr));
    v.add_member("outputs_missing", JsonValue(missing));
    v.add_member("outputs_differ", JsonValue(differ));
    v.add_member("manifest", sealed ? kp::batch_manifest_to_value(sealed->manifest) : JsonValue(nullptr));
    v.add_member("outputs", checks_value(checks));
    return v;
}

// Passes neither a production nor checks, so key_id, fingerprint and manifest are null and both
// counts are 0. Error kinds not singled out here end at the last return, with their own message as
// the reason.
JsonValue refused_verification(const kp::BatchManifestError& error) {
    using E = kp::BatchManifestError;
    if (std::holds_alternative<E::NoSeal>(error.kind))
        return verification("not_sealed",
                            "this file carries no Kivora seal, so nothing in it can be relied on", nullptr,
                            std::nullopt, {});
    if (const auto* invalid = std::get_if<E::SealInvalid>(&error.kind))
        return verification(verdict_word(invalid->verdict), invalid->reason, nullptr, std::nullopt, {});
    if (std::holds_alternative<E::NotABatchDocument>(error.kind))
        return verification("invalid", "the signed content is not an Kivora production manifest", nullptr,
                            std::nullopt, {});
    return verification("invalid", error.message(), nullptr, std::nullopt, {});
}

} // namespace

// Gives lower-case hex, or nothing when the file cannot be opened or a read fails partway; a
// digest of half a file is never returned.
std::optional<std::string> sha256_of_regular_file(const std::string& path) {
    auto file = kivora_platform::open_regular_file(path);
    if (!file) return std::nullopt;
    kivora_base::Sha2Hasher hasher(kivora_base::Sha2::Sha256);
    std::array<std::uint8_t, kPieceBytes> piece{};
    for (;;) {
        const ssize_t got = ::read(file->handle.get(), piece.data(), piece.size());
        if (got < 0) {
            // A signal interrupted the call before it read anything, so reading again loses no
            // bytes.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        // Only the first got bytes are new; after a short read the rest of the buffer still holds
        // the previous piece.
        hasher.update(std::span(piece.data(), static_cast<std::size_t>(got)));
    }
    return kivora_base::hex_lower(hasher.finish());
}

std::vector<OutputCheck> check_recorded_outputs(const std::string& folder,
                                                const kp::BatchManifest& manifest) {
    std::vector<OutputCheck> checks;
    for (const kp::FileRow& row : manifest.files) {
        // Rows without an output give no check, so positions in this list can differ from those in
        // manifest.files; index ties a check to its row.
        if (!row.output) continue;
        OutputCheck check{row.index, row.output->name, false, false};
        const auto digest =
            sha256_of_regular_file((std::filesystem::path(folder) / row.output->name).string());
        check.present = digest.has_value();
        // A plain text comparison against lower-case hex, so a digest recorded in upper case would
        // not match.
        check.sha256_matches = digest && *digest == row.output->sha256;
        checks.push_back(std::move(check));
    }
    return checks;
}

std::optional<std::string> stored_seal_key_fingerprint(kivora_platform::Keystore& keystore) {
    auto stored = seal_v2::read_seal_key(keystore, seal_v2::kSealKeyUser);
    // The size must be tested before the fixed-size span below is built, since such a span over
    // fewer bytes would be undefined behaviour.
    if (!stored || stored->state != seal_v2::StoredSeed::State::found ||
        stored->seed.size() != seal_v2::kSealSeedSize)
        return std::nullopt;
    auto keys = seal_v2::derive_seal_v2_keys(
        std::span<const std::uint8_t, seal_v2::kSealSeedSize>(stored->seed.data(), seal_v2::kSealSeedSize));
    if (!keys) return std::nullopt;
    return seal_v2::seal_key_fingerprint_hex(*keys);
}

std::expected<JsonValue, std::string>
verify_batch_manifest(ApprovedReadPaths& read, ApprovedWritePaths& write, const std::string& path,
                      const std::optional<std::string>& own_fingerprint) {
    if (auto allowed = check_read_allowed(read, write, path); !allowed)
        return std::unexpected(allowed.error());
    auto file = kvp::read_production_manifest(path);
    if (!file) return std::unexpected(file.error());
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*file);
    if (bytes == nullptr) return std::unexpected(std::string("the file is no longer there"));
    auto sealed = kvp::read_sealed_batch_manifest(*bytes);
    if (!sealed) return refused_verification(sealed.error());
    std::optional<bool> by_this_install;
    // Stays empty when the caller has no fingerprint, so the answer says null for "not known" and
    // false only for a different key.
    if (own_fingerprint) by_this_install = sealed->key_id == *own_fingerprint;
    // A bare file name has an empty parent: "a.json" gives "", which is turned into "." below.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return verification("valid", std::nullopt, &*sealed, by_this_install,
                        check_recorded_outputs(folder.empty() ? "." : folder, sealed->manifest));
}

} // namespace kivora_lib::production
