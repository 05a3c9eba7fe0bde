/*
 * Builds small PDF documents in memory and seals them in one of two ways: through mint_seal_v2, or
 * by putting core, signatures and envelope together step by step so that a caller can alter the
 * core before it is signed. Both ways start from unminted_pdf, which fixes the region offset and
 * the sealed length, and both take their keys from the one shared set. The reading helpers go the
 * other way, from the tail line to the region, then the envelope, then its core or one leg. They
 * expect a seal that parses.
 */
#include "seal_fixture.hpp"

#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_seal/mldsa_stack.hpp"
#include "kivora_seal/p384.hpp"
#include "kivora_seal/seal_v2/digest.hpp"
#include "kivora_seal/seal_v2/envelope.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/mint.hpp"
#include "kivora_seal/seal_v2/tail.hpp"
#include "kivora_verify/v2/cbor.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace seal_fixture {

namespace sv2 = kivora_seal::seal_v2;

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The static is initialised on the first call and shared from then on, so seals made in one
// process carry the same public keys. If derivation throws, the static stays uninitialised and the
// next call tries again.
const sv2::SealKeys& keys() {
    static const sv2::SealKeys derived = [] {
        std::array<std::uint8_t, sv2::kSealSeedSize> seed{};
        // The seed counts up from 0xA0: 0xA0, 0xA1, 0xA2 and so on, the cast keeping the low eight
        // bits.
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(0xA0 + i);
        auto result = sv2::derive_seal_v2_keys(seed);
        if (!result) throw std::runtime_error("fixture keys");
        return std::move(*result);
    }();
    return derived;
}

// Objects are written in number order and each offset is recorded just before its object, so
// offsets[0] belongs to object 1 and offsets[5] to object 6. The cross-reference table relies on
// that order.
Unminted unminted_pdf(std::size_t body_size) {
    Unminted out;
    auto append = [&](std::string_view text) { out.bytes.insert(out.bytes.end(), text.begin(), text.end()); };
    // A loadable file (cross-reference table, a page tree) so that the seal's attachment is found by
    // reading its embedded-files tree.
    std::vector<std::size_t> offsets;
    append("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    offsets.push_back(out.bytes.size());
    // The name tree leads to object 5, whose /EF entry leads to object 3, the stream that holds
    // the seal region. References to later objects are fine because readers resolve them through
    // the table.
    append("1 0 obj\n<< /Type /Catalog /Pages 4 0 R /Names << /EmbeddedFiles << /Names "
           "[(kivora-seal.env) 5 0 R] >> >> >>\nendobj\n");
    offsets.push_back(out.bytes.size());
    append("2 0 obj\n<< /Length ");
    append(std::to_string(body_size));
    append(" >>\nstream\n");
    // Exactly body_size letters, as /Length promised: a to z, then a again at i = 26. The default
    // 4096 bytes end with n, since 4095 % 26 is 13.
    for (std::size_t i = 0; i < body_size; ++i)
        out.bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
    append("\nendstream\nendobj\n");
    offsets.push_back(out.bytes.size());
    // The literal 16384 has to agree with the size of the placeholder inserted below and with the
    // region length in the tail line.
    append("3 0 obj\n<< /Type /EmbeddedFile /Length 16384 >>\nstream\n");
    // Taken right after the stream keyword's newline, so the offset names the first byte of the
    // placeholder.
    out.region_offset = out.bytes.size();
    const auto placeholder = sv2::make_seal_placeholder();
    out.bytes.insert(out.bytes.end(), placeholder.begin(), placeholder.end());
    append("\nendstream\nendobj\n");
    offsets.push_back(out.bytes.size());
    append("4 0 obj\n<< /Type /Pages /Kids [6 0 R] /Count 1 >>\nendobj\n");
    offsets.push_back(out.bytes.size());
    append("5 0 obj\n<< /Type /Filespec /F (kivora-seal.env) /UF (kivora-seal.env) /EF << /F 3 0 R >> "
           ">>\nendobj\n");
    offsets.push_back(out.bytes.size());
    append("6 0 obj\n<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Contents 2 0 R >>\nendobj\n");
    const std::size_t xref = out.bytes.size();
    // Seven entries: the free entry 0 and the six objects. Another object would change this count
    // and /Size in the trailer too.
    append("xref\n0 7\n0000000000 65535 f \n");
    for (std::size_t offset : offsets) {
        // A table entry is exactly 20 bytes, and the terminating null makes 21, which fits. Object
        // 1 starts after 15 header bytes, so its line is 0000000015 00000 n.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        append(line);
    }
    append("trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    // Measured before the tail is appended, so the tail line lies outside the sealed length.
    out.sealed_len = out.bytes.size();
    append(sv2::format_seal_v2_tail(out.region_offset, sv2::kWrittenRegionLength));
    return out;
}

// Minting writes into doc.bytes through the request, which is why the same vector is returned
// afterwards.
Bytes sealed_pdf(std::size_t body_size) {
    auto doc = unminted_pdf(body_size);
    const sv2::MintRequest request{doc.bytes,
                                   doc.sealed_len,
                                   doc.region_offset,
                                   std::nullopt,
                                   std::nullopt,
                                   keys(),
                                   false,
                                   sv2::SealSubject::CheckReport};
    if (!sv2::mint_seal_v2(request)) throw std::runtime_error("fixture mint");
    return doc.bytes;
}

void set_entry(CborValue::Map& map, std::uint64_t key, CborValue value) {
    // Finds the first entry whose key is not smaller, which needs a map already in ascending
    // order. With keys 1 to 5, key 3 replaces a value, key 0 goes in front and key 6 is appended
    // at the end.
    auto at = std::find_if(map.begin(), map.end(), [&](const CborValue::Entry& e) { return e.key >= key; });
    if (at != map.end() && at->key == key)
        at->value = std::move(value);
    else
        map.insert(at, {key, std::move(value)});
}

Bytes custom_seal(const std::vector<std::uint64_t>& suite,
                  const std::function<void(CborValue::Map&)>& edit_core) {
    auto doc = unminted_pdf();
    const sv2::ByteRange region[] = {{doc.region_offset, sv2::kWrittenRegionLength}};
    // The digest is computed before the envelope exists, with the region passed as a range of its
    // own; the envelope is later written into that range.
    const auto digest = *sv2::digest_sealed_bytes(doc.bytes, doc.sealed_len, region, sv2::kDigestSha512);
    static const Bytes small_key = {1, 2, 3};
    static const Bytes small_signature = {4, 5, 6, 7};
    const auto& k = keys();

    CborValue::Array suite_values, key_values;
    for (const auto alg : suite) {
        suite_values.push_back(CborValue::unsigned_int(alg));
        // Each choice is turned into a span because the operands of a conditional need a common
        // type.
        key_values.push_back(CborValue::bytes(
            alg == sv2::kAlgorithmP384      ? std::span<const std::uint8_t>(k.p384_public_key)
            : alg == sv2::kAlgorithmMlDsa87 ? std::span<const std::uint8_t>(k.mldsa_public_key)
                                            : std::span<const std::uint8_t>(small_key)));
    }
    CborValue::Map core;
    core.push_back({1, CborValue::unsigned_int(2)});
    core.push_back({2, CborValue::array(suite_values)});
    core.push_back({3, CborValue::array(key_values)});
    core.push_back({4, CborValue::array({CborValue::unsigned_int(doc.region_offset),
                                         CborValue::unsigned_int(sv2::kWrittenRegionLength)})});
    core.push_back({5, CborValue::array({CborValue::unsigned_int(2), CborValue::bytes(digest)})});
    // Editing comes before encoding and signing, so the signatures cover the altered core. Keys
    // and legs still follow the suite argument: an edit of entry 2 makes the core's list differ
    // from the legs.
    if (edit_core) edit_core(core);
    const auto core_bytes = kivora_seal::encode_cbor(CborValue::map(core));
    const auto message = sv2::signed_message(false, core_bytes);

    std::vector<Bytes> signatures;
    // Each branch adds exactly one signature, so signatures[i] belongs to suite[i] when the legs
    // are paired by index.
    for (const auto alg : suite) {
        if (alg == sv2::kAlgorithmP384) {
            const auto sig = *kivora_seal::p384_sign(k.p384_secret, message);
            signatures.emplace_back(sig.begin(), sig.end());
        } else if (alg == sv2::kAlgorithmMlDsa87) {
            signatures.push_back(*sv2::sign_mldsa(k.mldsa_seed, message, sv2::mldsa_context(false)));
        } else {
            signatures.push_back(small_signature);
        }
    }
    std::vector<sv2::SealLeg> legs;
    for (std::size_t i = 0; i < suite.size(); ++i)
        legs.push_back({suite[i], signatures[i]});
    const auto envelope = sv2::encode_seal_v2_envelope(core_bytes, legs);
    if (!sv2::detail::write_envelope(doc.bytes, doc.region_offset, envelope))
        throw std::runtime_error("envelope");
    return doc.bytes;
}

std::span<const std::uint8_t> envelope_of(std::span<const std::uint8_t> sealed) {
    const auto tail = *sv2::parse_seal_v2_tail(sealed);
    const auto region = sealed.subspan(tail.region_offset, tail.region_length);
    // Bytes 8 to 11 hold the envelope length, high byte first: 00 00 12 34 gives 4660. The result
    // is a view into the caller's bytes, which must outlive it.
    const std::size_t length = (std::size_t{region[8]} << 24) | (std::size_t{region[9]} << 16) |
                               (std::size_t{region[10]} << 8) | region[11];
    return region.subspan(12, length);
}

namespace {
const CborValue::Map& envelope_map(const CborValue& envelope) {
    return *envelope.if_map();
}
} // namespace

// The message is rebuilt from the core bytes as stored, without encoding them again. Entries are
// taken by position: 0 is the core, 1 the legs.
Bytes signed_message_of(std::span<const std::uint8_t> sealed) {
    const auto envelope = *kivora_verify::v2::decode_cbor(envelope_of(sealed));
    return sv2::signed_message(false, *envelope_map(envelope)[0].value.if_bytes());
}

// Gives the first matching leg as a copy, since the decoded envelope ends with this call. With no
// match the result is empty.
Bytes leg_signature_of(std::span<const std::uint8_t> sealed, std::uint64_t algorithm) {
    const auto envelope = *kivora_verify::v2::decode_cbor(envelope_of(sealed));
    for (const auto& leg : *envelope_map(envelope)[1].value.if_array()) {
        const auto& m = *leg.if_map();
        if (*m[0].value.if_unsigned() == algorithm) {
            const auto sig = *m[1].value.if_bytes();
            return Bytes(sig.begin(), sig.end());
        }
    }
    return {};
}

} // namespace seal_fixture
