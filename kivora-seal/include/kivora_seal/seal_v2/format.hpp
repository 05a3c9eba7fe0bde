#pragma once
// The byte layout of the version 2 seal, shared by minting and verification.
//
// A sealed file ends with the tail line "\n%%KIVORA-SEAL v2 <region offset> <region length>\n". The
// region is "KVSEAL2", a zero byte, the envelope length (32-bit big-endian), the envelope and zero
// padding. The envelope is the deterministic CBOR map {1: core bytes, 2: [legs]}, each leg {1: algorithm,
// 2: signature}; the core is the signed CBOR map of version, suite, keys, region, digest and the optional
// excluded range, report binding and subject. Every fixed text below is part of the format: changing one
// would make every existing seal fail to verify.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::seal_v2 {

// The 18 bytes that open the tail line: a line feed, "%%KIVORA-SEAL v2", one space.
inline constexpr std::string_view kTailMarker = "\n%%KIVORA-SEAL v2 ";

// The region: magic, zero byte, 32-bit big-endian envelope length, envelope, zero padding.
inline constexpr std::string_view kRegionMagic{"KVSEAL2\0", 8};
inline constexpr std::size_t kRegionHeaderSize = 12;
inline constexpr std::uint64_t kWrittenRegionLength = 16384;
inline constexpr std::size_t kMaxWrittenEnvelopeLength = kWrittenRegionLength - kRegionHeaderSize;
// Region lengths accepted by the reader: 4,096 to 65,536 bytes in multiples of 1,024.
inline constexpr std::uint64_t kMinRegionLength = 4096;
inline constexpr std::uint64_t kMaxRegionLength = 65536;
inline constexpr std::uint64_t kRegionLengthStep = 1024;

constexpr bool region_length_accepted(std::uint64_t length) noexcept {
    return length >= kMinRegionLength && length <= kMaxRegionLength && length % kRegionLengthStep == 0;
}

// Envelope and leg map keys.
inline constexpr std::uint64_t kEnvelopeCoreKey = 1;
inline constexpr std::uint64_t kEnvelopeLegsKey = 2;
inline constexpr std::uint64_t kLegAlgorithmKey = 1;
inline constexpr std::uint64_t kLegSignatureKey = 2;

// Core map keys.
inline constexpr std::uint64_t kCoreVersionKey = 1;
inline constexpr std::uint64_t kCoreSuiteKey = 2;
inline constexpr std::uint64_t kCoreKeysKey = 3;
inline constexpr std::uint64_t kCoreRegionKey = 4;
inline constexpr std::uint64_t kCoreDigestKey = 5;
inline constexpr std::uint64_t kCoreExcludedKey = 6;
inline constexpr std::uint64_t kCorePriorSealKey = 7;
inline constexpr std::uint64_t kCoreReportBindingKey = 8;
inline constexpr std::uint64_t kCoreSubjectKey = 9;
inline constexpr std::uint64_t kCoreVersion = 2;
inline constexpr std::size_t kMaxSuiteEntries = 8;

// Algorithms (suite entries and leg key 1).
inline constexpr std::uint64_t kAlgorithmP384 = 1;    // ECDSA P-384 with SHA-384, r||s, compressed key
inline constexpr std::uint64_t kAlgorithmMlDsa87 = 2; // ML-DSA-87 with a context string
inline constexpr std::size_t kP384PublicKeySize = 49;
inline constexpr std::size_t kP384SignatureSize = 96;
inline constexpr std::size_t kMlDsa87PublicKeySize = 2592;
inline constexpr std::size_t kMlDsa87SignatureSize = 4627;
// Bounds for legs of an algorithm the reader does not know.
inline constexpr std::size_t kMaxUnknownKeySize = 4096;
inline constexpr std::size_t kMaxUnknownSignatureSize = 65536;

// Digest ids (core key 5).
inline constexpr std::uint64_t kDigestSha384 = 1; // read, never written
inline constexpr std::uint64_t kDigestSha512 = 2; // always written

// Excluded-range kind: the hexadecimal digits of a PDF signature's /Contents value.
inline constexpr std::uint64_t kExcludedKindSignatureHex = 1;
inline constexpr std::uint64_t kMaxExcludedLength = 131072;

// The subject of a JSON seal (core key 9).
enum class SealSubject : std::uint64_t { CheckReport = 1, ProductionManifest = 2 };

// "a Check report", "a batch production manifest"; nothing for any other code.
std::optional<std::string_view> seal_subject_name(std::uint64_t code) noexcept;

// Domain prefixes of the signed message (a fixed ASCII text and one zero byte) and the ML-DSA-87
// context strings, one of each per kind of seal.
inline constexpr std::string_view kPdfDomainPrefix{"kivora-seal-v2\0", 15};
inline constexpr std::string_view kJsonDomainPrefix{"kivora-seal-v2-json\0", 20};
inline constexpr std::string_view kPdfMlDsaContext = "kivora/pdf-sig";
inline constexpr std::string_view kJsonMlDsaContext = "kivora/json-sidecar";
static_assert(kPdfDomainPrefix.size() == 15 && kJsonDomainPrefix.size() == 20);
static_assert(kPdfMlDsaContext.size() == 14 && kJsonMlDsaContext.size() == 19);

// The signed message: the domain prefix of the kind, then the core bytes exactly as carried.
std::vector<std::uint8_t> signed_message(bool json, std::span<const std::uint8_t> core);

// The ML-DSA-87 context string of the kind, as bytes.
std::span<const std::uint8_t> mldsa_context(bool json) noexcept;

// "\n%%KIVORA-SEAL v2 <offset> <length>\n" in plain decimal.
std::string format_seal_v2_tail(std::uint64_t region_offset, std::uint64_t region_length);

} // namespace kivora_seal::seal_v2
