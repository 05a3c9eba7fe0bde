/*
 * Mints v2 seals into a region reserved in the document beforehand. The sealed bytes are digested
 * without the region's content, the digest and public keys go into a CBOR core, and a message
 * built from that core is signed with P-384 and ML-DSA-87. Each signature is checked before the
 * envelope is written into the region, so the document keeps its length and its digest. For a PDF,
 * find_seal_placeholder confirms the region's offset before minting and self_verify_minted_seal
 * judges the bytes afterwards; seal_json_subject runs the whole path for JSON text.
 */
#include "kivora_seal/seal_v2/mint.hpp"

#include "base/sha2.hpp"
#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_seal/mldsa_stack.hpp"
#include "kivora_seal/p384.hpp"
#include "kivora_seal/p384_openssl.hpp"
#include "kivora_seal/seal_v2/digest.hpp"
#include "kivora_seal/seal_v2/envelope.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <string_view>

namespace kivora_seal::seal_v2 {
namespace {

using Kind = MintError::Kind;

// Relaxed order is enough, because the counter publishes no other data. It rises after the request
// checks and before either leg starts, so an unchanged count shows that a request was refused
// before signing.
std::atomic<std::uint64_t> g_signing_started{0};

std::unexpected<MintError> fail(Kind kind, std::string detail = {}) {
    return std::unexpected(MintError{kind, std::move(detail)});
}

// The core map "as written": keys 1 to 5, then 6, 8 and 9 when they apply.
std::vector<std::uint8_t> encode_core(const MintRequest& request, std::span<const std::uint8_t> digest,
                                      std::span<const std::uint8_t> binding) {
    CborValue::Map core;
    core.push_back({kCoreVersionKey, CborValue::unsigned_int(kCoreVersion)});
    // Position links the lists: the first suite belongs to the first key below and to the first
    // leg of the envelope.
    core.push_back({kCoreSuiteKey, CborValue::array({CborValue::unsigned_int(kAlgorithmP384),
                                                     CborValue::unsigned_int(kAlgorithmMlDsa87)})});
    core.push_back({kCoreKeysKey, CborValue::array({CborValue::bytes(request.keys.p384_public_key),
                                                    CborValue::bytes(request.keys.mldsa_public_key)})});
    // Records the reserved length, not the envelope's, which cannot be known until this core has
    // been signed.
    core.push_back({kCoreRegionKey, CborValue::array({CborValue::unsigned_int(request.region_offset),
                                                      CborValue::unsigned_int(kWrittenRegionLength)})});
    core.push_back({kCoreDigestKey,
                    CborValue::array({CborValue::unsigned_int(kDigestSha512), CborValue::bytes(digest)})});
    // A list holding one [offset, length, kind] triple, hence the two nested arrays.
    if (request.excluded) {
        core.push_back(
            {kCoreExcludedKey,
             CborValue::array({CborValue::array({CborValue::unsigned_int(request.excluded->offset),
                                                 CborValue::unsigned_int(request.excluded->length),
                                                 CborValue::unsigned_int(kExcludedKindSignatureHex)})})});
    }
    // The request decides, not the binding, which is just an empty vector when there is no report.
    if (request.report_json) core.push_back({kCoreReportBindingKey, CborValue::bytes(binding)});
    if (request.json)
        core.push_back(
            {kCoreSubjectKey, CborValue::unsigned_int(static_cast<std::uint64_t>(request.subject))});
    return encode_cbor(CborValue::map(std::move(core)));
}

// The digest of the sealed bytes: the PDF with its region (and any excluded range) read as zeros, or
// the JSON text alone.
std::expected<std::vector<std::uint8_t>, MintError> digest_for(const MintRequest& request) {
    const std::span<const std::uint8_t> buffer = request.buffer;
    // For JSON the digest stops where the region starts: 500 bytes of text give region_offset 500
    // and cover bytes 0 to 499. A PDF is covered up to sealed_len, so its region must read as
    // zeros, or writing the envelope would change the digest it carries.
    const std::uint64_t end = request.json ? request.region_offset : request.sealed_len;
    if (request.excluded) {
        const auto& range = *request.excluded;
        // The first test keeps the sum from wrapping. With offset UINT64_MAX - 1 and length 4 the
        // sum would be 2 and pass the second test.
        if (range.offset > UINT64_MAX - range.length || range.offset + range.length > end)
            return fail(Kind::Offset, "the signature hole is outside the sealed bytes");
    }
    std::vector<ByteRange> zeros;
    if (!request.json) zeros.push_back({request.region_offset, kWrittenRegionLength});
    if (request.excluded) zeros.push_back(*request.excluded);
    // An excluded range that overlaps the region could never verify: it is refused here, before signing.
    auto digest = digest_sealed_bytes(request.buffer, end, zeros, kDigestSha512);
    if (!digest) return fail(Kind::Offset, "the signature hole is outside the sealed bytes");
    return std::move(*digest);
}

} // namespace

// The magic followed by zeros up to the full region length. write_envelope later fills in the
// length and envelope and leaves the rest zero.
std::vector<std::uint8_t> make_seal_placeholder() {
    std::vector<std::uint8_t> placeholder(kWrittenRegionLength, 0);
    std::memcpy(placeholder.data(), kRegionMagic.data(), kRegionMagic.size());
    return placeholder;
}

// Accepts the offset only if the whole placeholder, zeros included, occurs exactly once and starts
// there. The magic alone, followed by other bytes, is no match.
std::expected<void, MintError> find_seal_placeholder(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t offset) {
    const auto placeholder = make_seal_placeholder();
    if (bytes.size() < placeholder.size())
        return fail(Kind::Offset, "the placeholder was not found by search");
    const std::string_view haystack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view needle(reinterpret_cast<const char*>(placeholder.data()), placeholder.size());
    const std::size_t first = haystack.find(needle);
    if (first == std::string_view::npos) return fail(Kind::Offset, "the placeholder was not found by search");
    // Searching from first + 1, not from the end of the first match, also finds an overlapping
    // second one.
    if (haystack.find(needle, first + 1) != std::string_view::npos)
        return fail(Kind::Offset, "the placeholder occurs more than once");
    if (first != offset)
        return fail(Kind::Offset, "the serialiser's offset and the placeholder search disagree");
    return {};
}

namespace detail {

// Expects a region already known to lie inside the buffer, as mint_seal_v2 checks. An oversized
// envelope is refused before a byte is written. The length goes big-endian into bytes 8 to 11:
// 5000 is 0x1388 and becomes 00 00 13 88.
std::expected<void, MintError> write_envelope(std::vector<std::uint8_t>& buffer, std::uint64_t region_offset,
                                              std::span<const std::uint8_t> envelope) {
    if (envelope.size() > kMaxWrittenEnvelopeLength) return fail(Kind::EnvelopeTooLarge);
    const auto length = static_cast<std::uint32_t>(envelope.size());
    std::uint8_t* region = buffer.data() + region_offset;
    region[8] = static_cast<std::uint8_t>(length >> 24);
    region[9] = static_cast<std::uint8_t>(length >> 16);
    region[10] = static_cast<std::uint8_t>(length >> 8);
    region[11] = static_cast<std::uint8_t>(length);
    std::copy(envelope.begin(), envelope.end(), region + kRegionHeaderSize);
    return {};
}

std::uint64_t signing_started() noexcept {
    return g_signing_started.load(std::memory_order_relaxed);
}

} // namespace detail

std::expected<void, MintError> mint_seal_v2(const MintRequest& request) {
    // The callers' preconditions, checked rather than trusted: the envelope is written into the buffer.
    const std::uint64_t size = request.buffer.size();
    // A PDF region has to end within the sealed length, while a JSON region lies after the sealed
    // text and is bounded by the buffer.
    const std::uint64_t region_limit = request.json ? size : std::min(size, request.sealed_len);
    // The order matters: the subtraction is reached only when the offset is within the limit. With
    // limit 1000 and offset 1200 it would wrap to a huge number and look like ample room.
    if ((!request.json && request.sealed_len > size) || request.region_offset > region_limit ||
        region_limit - request.region_offset < kWrittenRegionLength)
        return fail(Kind::Offset, "the seal region does not lie within the document");
    const auto digest = digest_for(request);
    if (!digest) return std::unexpected(digest.error());
    std::vector<std::uint8_t> binding;
    if (request.report_json) binding = kivora_base::sha384(*request.report_json);
    // Without this refusal encode_core would write the excluded range or the report binding into a
    // JSON core.
    if (request.json && (request.excluded || request.report_json))
        return fail(Kind::Report, "a JSON seal carries a PDF-only field");
    const auto core = encode_core(request, *digest, binding);
    // Both legs sign this same message; the context goes to the ML-DSA leg alone.
    const auto message = signed_message(request.json, core);
    const auto context = mldsa_context(request.json);

    g_signing_started.fetch_add(1, std::memory_order_relaxed);
    // The two legs share nothing but the message: the P-384 leg is signed and checked beside the ML-DSA
    // leg, and their failures are then answered in the order they would come one leg after the other.
    // Both legs set libgcrypt up through the one shared set-up before using it.
    struct P384Leg {
        // Starts as an error, since a default-constructed expected would already hold a signature
        // value.
        std::expected<P384Signature, std::string> signature = std::unexpected(std::string());
        bool accepted = false;
    };
    // With both flags the library may run the leg on another thread or inside get(), so having no
    // thread to spare is not an error. The captured references stay valid because get() is called
    // before the function returns.
    auto p384_leg = std::async(std::launch::async | std::launch::deferred, [&request, &message] {
        P384Leg leg;
        leg.signature = p384_sign(request.keys.p384_secret, message);
        leg.accepted =
            leg.signature && openssl_p384_verify(request.keys.p384_public_key, message, *leg.signature);
        return leg;
    });
    const auto mldsa_signature = sign_mldsa(request.keys.mldsa_seed, message, context);
    // Stays empty only when ML-DSA signing failed, and that case returns before check is
    // dereferenced.
    std::optional<MlDsaVerification> check;
    if (mldsa_signature)
        check = verify_mldsa_twice(MlDsaVerifierPair::FreshSignature, request.keys.mldsa_public_key, message,
                                   context, *mldsa_signature);
    // Waits before any result is judged. Signing failures are then reported ahead of rejected
    // signatures, whichever leg finished first.
    const P384Leg p384 = p384_leg.get();
    const auto& p384_signature = p384.signature;
    if (!p384_signature) return fail(Kind::Sign, "P-384 private scalar rejected");
    if (!mldsa_signature) return fail(Kind::Sign, std::string(kMlDsaSigningFailed));
    if (!check->first_accepts)
        return fail(Kind::CrossVerify, "ML-DSA-87 leg rejected by " + std::string(kMlDsaFirstVerifierName));
    if (!check->second_accepts)
        return fail(Kind::CrossVerify, "ML-DSA-87 leg rejected by " + std::string(kMlDsaSecondVerifierName));
    if (!p384.accepted)
        return fail(Kind::CrossVerify, "P-384 leg rejected by " + std::string(kP384CheckLibraryName));

    // Reached once every check has passed, so an earlier failure leaves the placeholder in the
    // buffer untouched.
    const SealLeg legs[] = {{kAlgorithmP384, *p384_signature}, {kAlgorithmMlDsa87, *mldsa_signature}};
    const auto envelope = encode_seal_v2_envelope(core, legs);
    return detail::write_envelope(request.buffer, request.region_offset, envelope);
}

// Runs the supplied verifier over the finished bytes and turns anything but a flawless v2 result
// into a SelfVerify error.
std::expected<void, MintError> self_verify_minted_seal(std::span<const std::uint8_t> bytes,
                                                       const SealFileVerifier& verify) {
    const auto outcome = verify(bytes);
    if (std::holds_alternative<NoSeal>(outcome)) return fail(Kind::SelfVerify, "no seal found");
    if (std::holds_alternative<V1Seal>(outcome))
        return fail(Kind::SelfVerify, "the shipping dispatch took the v1 path");
    if (const auto* unknown = std::get_if<UnknownVersion>(&outcome))
        return fail(Kind::SelfVerify, "unsupported seal version " + unknown->version);
    // std::get would throw on another alternative; the three tests above have ruled those out.
    const auto& report = std::get<V2Seal>(outcome).report;
    // Stricter than the state alone: a valid seal that carries a note is refused too.
    if (report.state == SealV2State::Valid && report.notes.empty()) return {};
    return fail(Kind::SelfVerify, std::string(seal_v2_state_name(report.state)) + ": " +
                                      report.message.value_or(std::string{}) + " " +
                                      debug_text_list(report.notes));
}

// Lays out text, region and tail in a new buffer, mints in place, and returns the buffer only
// after the verifier finds it valid and without notes. The caller's text is not modified. Errors
// come back as mint_error_debug text.
std::expected<std::vector<std::uint8_t>, std::string>
seal_json_subject(const SealKeys& keys, std::span<const std::uint8_t> json_text, std::uint64_t subject,
                  const JsonSealVerifier& verify) {
    auto failure = [](Kind kind, std::string detail) {
        return std::unexpected(mint_error_debug(MintError{kind, std::move(detail)}));
    };
    // Checked as a plain integer, so the later cast to SealSubject can yield only these two
    // values.
    if (subject != static_cast<std::uint64_t>(SealSubject::CheckReport) &&
        subject != static_cast<std::uint64_t>(SealSubject::ProductionManifest))
        return failure(Kind::Report, "an undefined JSON seal subject");
    if (json_text.empty()) return failure(Kind::Report, "an empty JSON sidecar");

    // Depends on two lengths already fixed, so it can be appended before signing. The digest ends
    // at the region and does not cover it.
    const auto tail = format_seal_v2_tail(json_text.size(), kWrittenRegionLength);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(json_text.size() + kWrittenRegionLength + 40);
    buffer.insert(buffer.end(), json_text.begin(), json_text.end());
    const auto placeholder = make_seal_placeholder();
    buffer.insert(buffer.end(), placeholder.begin(), placeholder.end());
    buffer.insert(buffer.end(), tail.begin(), tail.end());

    const auto code = static_cast<SealSubject>(subject);
    // The request refers to the local buffer, so minting fills that in place. For 500 bytes of
    // text sealed_len is 500 + kWrittenRegionLength and region_offset is 500.
    const MintRequest request{buffer,
                              json_text.size() + kWrittenRegionLength,
                              json_text.size(),
                              std::nullopt,
                              std::nullopt,
                              keys,
                              true,
                              code};
    if (auto minted = mint_seal_v2(request); !minted)
        return std::unexpected(mint_error_debug(minted.error()));

    const auto report = verify(buffer, code);
    if (!report) return failure(Kind::SelfVerify, "no v2 tail on the sidecar");
    if (report->state != SealV2State::Valid || !report->notes.empty())
        return failure(Kind::SelfVerify, std::string(seal_v2_state_name(report->state)) + ": " +
                                             report->message.value_or(std::string{}));
    return buffer;
}

} // namespace kivora_seal::seal_v2
