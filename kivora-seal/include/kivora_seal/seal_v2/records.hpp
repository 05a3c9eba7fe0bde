#pragma once
// The records read from a version 2 seal. Byte views point into the file being read, which must outlive
// the record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora_seal::seal_v2 {

using ByteView = std::span<const std::uint8_t>;

// Where the tail line lies and what it declares.
struct SealV2Tail {
    // Offset of the tail line's first byte (its line feed): the end of the sealed bytes.
    std::uint64_t marker_offset = 0;
    std::uint64_t region_offset = 0;
    std::uint64_t region_length = 0;
    // The tail line's closing line feed is the last byte of the file.
    bool ends_file = false;

    friend bool operator==(const SealV2Tail&, const SealV2Tail&) = default;
};

// One signature of the envelope.
struct SealLeg {
    std::uint64_t algorithm = 0;
    ByteView signature;
};

struct SealV2Envelope {
    // The exact CBOR bytes that are signed.
    ByteView core;
    std::vector<SealLeg> legs;
};

// A byte range left out of the digest: the hexadecimal digits of a PDF signature value.
struct ExcludedRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend bool operator==(const ExcludedRange&, const ExcludedRange&) = default;
};

struct SealV2Core {
    std::uint64_t version = 0;
    std::vector<std::uint64_t> suite;
    std::vector<ByteView> keys;
    std::uint64_t region_offset = 0;
    std::uint64_t region_length = 0;
    std::uint64_t digest_algorithm = 0;
    ByteView digest;
    std::optional<ExcludedRange> excluded;
    // 48 bytes: SHA-384 of the embedded audit report, PDF seals only.
    std::optional<ByteView> report_binding;
    // The subject code, JSON seals only.
    std::optional<std::uint64_t> subject;
    // Why the seal is beyond this verifier (an unknown field, a prior-seal witness, another subject).
    std::optional<std::string> unsupported_note;
};

} // namespace kivora_seal::seal_v2
