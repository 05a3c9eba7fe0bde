// Production manifest readers, in both regimes: the front end's text (optional members may be left out)
// and the strict reading of sealed text (every member present, every fault the same refusal), the latter
// both behind a seal that an injected verifier accepts or refuses and behind the real verifier.
//
// A manifest either side reads is written again and reads back as the same records; whatever the strict
// reader takes the front end's reader takes too, as the same records; a sealed manifest is handed out
// exactly when its text reads strictly and keeps every consistency rule, and then its totals are the
// counts of its rows.
#include "kivora_seal/production/consistency.hpp"
#include "kivora_seal/production/manifest.hpp"
#include "kivora_seal/production/sealed.hpp"
#include "kivora_verify/production/manifest_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

namespace production = kivora_seal::production;
namespace seal_v2 = kivora_seal::seal_v2;
using production::BatchManifestError;

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string kFingerprint = "aa:bb";
const std::string kFingerprintHex = std::string(96, 'c');

// The content followed by a stand-in region and a well-formed tail line naming it, so that a verifier
// that accepts the seal leads the reader on to the content.
std::vector<std::uint8_t> sealed_shape(std::string_view content) {
    std::vector<std::uint8_t> bytes(content.begin(), content.end());
    const std::string region = std::string("KVSEAL2") + '\0' + std::string(8, '\0');
    bytes.insert(bytes.end(), region.begin(), region.end());
    const std::string tail = "\n%%KIVORA-SEAL v2 " +
                             std::to_string(content.size() == 0 ? 1 : content.size()) + " " +
                             std::to_string(region.size()) + "\n";
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::optional<seal_v2::SealV2Report> accepting(std::span<const std::uint8_t>, seal_v2::SealSubject subject) {
    check(subject == seal_v2::SealSubject::ProductionManifest);
    seal_v2::SealV2Report report;
    report.state = seal_v2::SealV2State::Valid;
    report.fingerprint = kFingerprint;
    report.fingerprint_hex = kFingerprintHex;
    return report;
}

std::optional<seal_v2::SealV2Report> refusing(std::span<const std::uint8_t>, seal_v2::SealSubject) {
    return seal_v2::new_seal_issue(seal_v2::SealV2State::Invalid, "refused");
}

std::optional<seal_v2::SealV2Report> absent(std::span<const std::uint8_t>, seal_v2::SealSubject) {
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The front end's text.
    const auto front = production::batch_manifest_from_text(text);
    if (front) {
        const std::string compact = production::batch_manifest_to_json(*front);
        const auto again = production::batch_manifest_from_text(compact);
        check(again.has_value() && *again == *front);
        check(production::batch_manifest_to_json(*again) == compact);
        const auto consistent = production::check_manifest_consistency(*front);
        check(consistent.has_value() == production::check_manifest_consistency(*front).has_value());
        if (consistent)
            check(production::compute_batch_totals(front->files) == front->totals);
        else
            check(!consistent.error().message().empty());
    } else {
        check(!front.error().text.empty());
    }

    // The strict reading of sealed text.
    const auto strict = production::parse_batch_manifest_text(text);
    if (strict) {
        check(strict->schema == production::kBatchSchemaV2);
        check(front.has_value() && *front == *strict);
        const std::string sealed_text = production::sealed_manifest_text(*strict);
        const auto back = production::parse_batch_manifest_text(sealed_text);
        check(back.has_value() && *back == *strict);
        const auto front_of_sealed = production::batch_manifest_from_text(sealed_text);
        check(front_of_sealed.has_value() && *front_of_sealed == *strict);
    } else {
        check(std::holds_alternative<BatchManifestError::NotABatchDocument>(strict.error().kind));
    }

    // Behind a seal the verifier accepts: exactly the strictly read, consistent manifests come out.
    const std::vector<std::uint8_t> shaped = sealed_shape(text);
    const auto opened = production::read_sealed_batch_manifest(shaped, accepting);
    const bool keeps_rules = strict && production::check_manifest_consistency(*strict).has_value();
    check(opened.has_value() == keeps_rules);
    if (opened) {
        check(opened->manifest == *strict);
        check(opened->fingerprint == kFingerprint && opened->key_id == kFingerprintHex);
        const auto answer = kivora_verify::production::sealed_production_to_value(*opened);
        check(answer.is_object());
    } else {
        check(!opened.error().message().empty());
    }
    // Behind a seal the verifier refuses, or without one, nothing is read.
    const auto refused = production::read_sealed_batch_manifest(shaped, refusing);
    check(!refused && std::holds_alternative<BatchManifestError::SealInvalid>(refused.error().kind));
    const auto unsealed = production::read_sealed_batch_manifest(shaped, absent);
    check(!unsealed && std::holds_alternative<BatchManifestError::NoSeal>(unsealed.error().kind));

    // The real verifier, on the bytes as given.
    const auto real = kivora_verify::production::read_sealed_batch_manifest({data, size});
    if (!real) check(!real.error().message().empty());

    // Read after this text through the rows kept from it, the text with one byte changed or left out (in
    // its kept rows or after them) reads exactly as a whole read of it does, faults included.
    if (size >= 2) {
        const std::size_t at = (std::size_t{data[0]} * 256 + data[1]) % size;
        std::string changed(text);
        changed[at] = static_cast<char>(data[size - 1] ^ 0x20);
        std::string shorter(text);
        shorter.erase(at, 1);
        for (const std::string& next : {changed, shorter, std::string(text)}) {
            production::KeptRowReads front_reads;
            production::KeptRowReads strict_reads;
            (void)front_reads.manifest_from_text(text);
            (void)strict_reads.sealed_manifest(text);
            const auto front_next = production::batch_manifest_from_text(next);
            const auto kept_front = front_reads.manifest_from_text(next);
            check(kept_front.has_value() == front_next.has_value());
            check(kept_front ? *kept_front == *front_next : kept_front.error().text == front_next.error().text);
            const auto strict_next = production::parse_batch_manifest_text(next);
            const production::BatchManifest none;
            const auto is_strict = strict_reads.sealed_manifest_is(next, strict_next ? *strict_next : none);
            check(is_strict.has_value() == strict_next.has_value());
            if (is_strict) check(*is_strict);
            else
                check(is_strict.error() == strict_next.error());
        }
    }
    return 0;
}
