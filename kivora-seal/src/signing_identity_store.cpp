/*
 * Imports a certificate chain with its private key, stores the pair and loads it again for
 * signing. The key goes to the keystore and the chain to a file in the data folder. Since the
 * halves live apart, storing puts the earlier key back when a step fails, and loading checks once
 * more that key and certificate belong together. A legacy key file is read only when the keystore
 * yields no key, and it is deleted after a successful store.
 */
#include "kivora_seal/signing_identity_store.hpp"

#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "platform/regular_file.hpp"

#include <fmt/format.h>

namespace kivora_seal {

namespace {

namespace fs = std::filesystem;
namespace signing = redaction_core::signing;
using kivora_base::SecureBytes;
using seal_v2::kClassicalKeyUser;
using seal_v2::kPadesKeyService;

// Only a view of the same memory, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes the key text on every way out of the import.
struct WipeOnExit {
    // Refers to the caller's buffer, so the caller's own key text is emptied, after a success too.
    SecureBytes& bytes;
    ~WipeOnExit() { bytes.reset(); }
};

// Reading is limited to 64 MiB. Both uses below treat any error from here as a file that is not
// there.
std::expected<std::vector<std::uint8_t>, std::string> read_data_file(const fs::path& path) {
    auto file = kivora_platform::open_regular_file_no_links(path.string());
    if (!file) return std::unexpected(std::string("cannot open"));
    return kivora_platform::read_whole_file(*file, 64 * 1024 * 1024);
}

} // namespace

std::expected<ImportedCertificate, std::string>
import_signing_certificate(kivora_platform::Keystore& keystore, const seal_v2::DataFolder& data_folder,
                           std::string_view chain_pem, SecureBytes& key_pem,
                           std::chrono::system_clock::time_point now) {
    // Stands before the first check, so that a chain that cannot be parsed also leads to the key
    // being wiped.
    WipeOnExit wipe{key_pem};
    auto chain = signing::read_certificate_chain(chain_pem);
    if (!chain) return std::unexpected("parse certificate chain: " + chain.error());
    // Without this test front() below would be called on an empty chain.
    if (chain->empty()) return std::unexpected(std::string("certificate chain is empty"));
    auto key = signing::read_private_key(key_pem.span());
    if (!key) return std::unexpected("parse private key: " + key.error());
    // The first certificate counts as the signer's own. The key match, the algorithm policy and
    // the validity window in this function are judged on it alone.
    const auto& leaf = chain->front();
    if (!signing::key_matches_certificate(*key, leaf)) return std::unexpected(std::string(kKeyDoesNotMatch));

    ImportedCertificate answer;
    // A returned text refuses the import, while lesser findings are added to answer.warnings and
    // reach the caller with a successful result.
    if (auto refusal = signing::certificate_algorithm_policy(
            leaf, key->algorithm, signing::CertificatePurpose::signing, answer.warnings))
        return std::unexpected(*refusal);
    const auto window = signing::certificate_validity(leaf);
    // Both ends of the window count as valid. A window that cannot be read is refused as well,
    // with "unknown" in place of its dates.
    if (!window || now < window->not_before || now > window->not_after) {
        const std::string from = window ? signing::utc_time_text(window->not_before) : "unknown";
        const std::string to = window ? signing::utc_time_text(window->not_after) : "unknown";
        return std::unexpected("certificate validity window (" + from + " to " + to +
                               ") does not include now — refusing to import an expired or not-yet-valid "
                               "certificate");
    }
    // Comes after all the checks, so a refused certificate leaves the keystore and the folder as
    // they were.
    if (auto stored = store_signing_identity(keystore, data_folder, chain_pem, key_pem.span()); !stored)
        return std::unexpected(stored.error());
    answer.subject_common_name = signing::certificate_common_name(leaf);
    answer.key_algorithm = std::string(signing::key_algorithm_text(key->algorithm));
    return answer;
}

// Does not compare the key with the chain; import_signing_certificate does that before calling.
std::expected<void, std::string> store_signing_identity(kivora_platform::Keystore& keystore,
                                                        const seal_v2::DataFolder& data_folder,
                                                        std::string_view chain_pem,
                                                        std::span<const std::uint8_t> key_pem) {
    if (!data_folder) return std::unexpected("resolve config dir: " + data_folder.error());
    if (auto created = kivora_platform::create_dirs_owner_only(*data_folder); !created)
        return std::unexpected("create config dir: " + created.error());

    // The key we may have to put back. An entry that cannot be read is not overwritten blindly: the
    // import stops before anything changes.
    auto earlier = keystore.read(kPadesKeyService, kClassicalKeyUser);
    // An error means the keystore could not be read, while an empty optional means it holds no key
    // yet. Only the error stops the import.
    if (!earlier) return std::unexpected(std::string(kNoDurableKeystore));
    // Puts the earlier key back, or removes the entry if there was none. It captures by reference,
    // so earlier must stay untouched until the last possible call.
    auto restore = [&] {
        if (*earlier)
            seal_v2::store_seal_key(keystore, kPadesKeyService, kClassicalKeyUser, (**earlier).view());
        else
            seal_v2::delete_keystore_entry(keystore, kPadesKeyService, kClassicalKeyUser);
    };

    SecureBytes copy(key_pem);
    if (!seal_v2::store_seal_key(keystore, kPadesKeyService, kClassicalKeyUser, copy.view())) {
        // Also called when the store itself failed, in case the entry was changed on the way.
        restore();
        return std::unexpected(std::string(kNoDurableKeystore));
    }
    copy.reset();
    // The chain is written after the key, so a failure here is undone by putting back a single
    // keystore entry.
    if (auto written =
            kivora_platform::replace_private_file(*data_folder / kSigningChainFile, bytes_of(chain_pem));
        !written) {
        restore();
        return std::unexpected("write certificate chain: " + written.error());
    }
    // Done last, when both halves are stored. load_signing_identity falls back to this file, so an
    // old key left there could later be picked up beside the new chain.
    seal_v2::delete_data_file(*data_folder, seal_v2::kSigningKeyLegacyFile);
    return {};
}

std::expected<signing::SigningIdentity, std::string>
load_signing_identity(kivora_platform::Keystore& keystore, const seal_v2::DataFolder& data_folder) {
    if (!data_folder) return std::unexpected("resolve config dir: " + data_folder.error());
    auto chain_text = read_data_file(*data_folder / kSigningChainFile);
    if (!chain_text) return std::unexpected(std::string(kNoSigningCertificate));
    auto chain = signing::read_certificate_chain(
        std::string_view(reinterpret_cast<const char*>(chain_text->data()), chain_text->size()));
    if (!chain) return std::unexpected("parse stored certificate chain: " + chain.error());

    SecureBytes key_text;
    auto secret = keystore.read(kPadesKeyService, kClassicalKeyUser);
    // Both an empty keystore and one that fails lead to the legacy file. Only if that is missing
    // too do they differ: the first reports that there is no certificate, the second passes on the
    // keystore's error with advice to try again.
    if (secret && *secret) {
        key_text = std::move(**secret);
    } else {
        auto legacy = read_data_file(*data_folder / seal_v2::kSigningKeyLegacyFile);
        if (!legacy) {
            if (secret) return std::unexpected(std::string(kNoSigningCertificate));
            return std::unexpected(
                "read signing certificate key from keystore: " + secret.error() +
                " — a certificate IS imported, but its private key could not be retrieved; "
                "try again, or re-import the certificate if this persists");
        }
        key_text = SecureBytes(std::span<const std::uint8_t>(*legacy));
        // The plain vector would only free its memory, leaving the key text in it, so it is
        // overwritten once the copy is made.
        kivora_base::secure_wipe(std::span<std::uint8_t>(*legacy));
    }
    auto key = signing::read_private_key(key_text.span());
    // Placed before the error check so that the key text is gone whether or not it could be
    // parsed.
    key_text.reset();
    if (!key) return std::unexpected("load stored private key: " + key.error());
    // Checked again on each load because the keystore entry and the chain file can be changed
    // independently of each other.
    if (!chain->empty() && !signing::key_matches_certificate(*key, chain->front()))
        return std::unexpected("load stored private key: the stored private key does not match the stored "
                               "certificate's public key — re-import the certificate");
    return signing::SigningIdentity{std::move(*chain), std::move(*key)};
}

} // namespace kivora_seal
