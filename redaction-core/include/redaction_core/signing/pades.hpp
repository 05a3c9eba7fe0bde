#pragma once
// A PAdES-signed copy of a PDF: an invisible signature field whose signature dictionary holds two
// fixed-width placeholders (a /ByteRange of four 10-digit numbers and a /Contents of 16,384 zero bytes in
// hexadecimal), the document saved whole, the placeholders found in the saved bytes, the byte range
// written, the CMS computed over every byte but the /Contents digits, and its hexadecimal digits written
// into that gap. Both placeholders have a fixed width, so writing the values never moves a byte.
//
// A document that already carries a signature is refused: the copy is written anew, which would break the
// earlier signature without a word.

#include "redaction_core/engine_error.hpp"
#include "redaction_core/signing/signature_cms.hpp"
#include "redaction_core/signing/signing_identity.hpp"
#include "saprel/document.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::signing {

// The size of the /Contents placeholder in bytes; the gap in the file holds twice as many digits.
inline constexpr std::size_t reserved_signature_bytes = 16384;

inline constexpr std::string_view kAlreadySigned =
    "this document already carries a digital signature. Kivora signs a document once: sign the original "
    "redacted file instead.";

struct SignaturePlaceholders {
    std::array<std::size_t, 4> byte_range_fields{}; // offsets of the four 10-digit fields
    std::size_t gap_start = 0;                      // the first hexadecimal digit of /Contents
    std::size_t gap_length = 0;                     // the number of digits
};

struct SignedDocument {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
    std::optional<std::string> signer_common_name;
    bool timestamped = false;
    std::string key_algorithm;
};

// The certificate policy's advice for the leaf at the signing time; the refusal sentence otherwise.
std::expected<std::vector<std::string>, std::string>
check_signer_at_signing_time(const SigningIdentity& identity,
                             std::chrono::system_clock::time_point signing_time);

// "D:20250131235959Z".
std::string pdf_date_text(std::chrono::system_clock::time_point when);

// True when the document holds a dictionary that is, or may be, a signature dictionary.
bool document_carries_signature(const saprel::PdfDocument& doc);

// Adds the signature dictionary and its widget (on the page at page_index) and the form entry; answers the
// signature dictionary's object number. Errors are of the PDF kind.
std::expected<std::uint32_t, EngineError> add_signature_placeholder(saprel::PdfDocument& doc,
                                                                    std::size_t page_index,
                                                                    std::string_view date_text,
                                                                    std::size_t reserved_bytes);

std::expected<SignaturePlaceholders, EngineError>
locate_signature_placeholders(std::span<const std::uint8_t> bytes, std::uint32_t object_number,
                              std::size_t reserved_bytes);

// How the four values fill their 10-character fields: zero-padded digits, or (where a version 2 seal
// frames the signature, whose reader takes each field as a number without leading zeros) the digits
// followed by spaces.
enum class ByteRangeFields { zero_padded, space_padded };

// [0, gap start, gap end, rest], each written over its field.
std::expected<void, EngineError> fill_byte_range(std::vector<std::uint8_t>& bytes,
                                                 const SignaturePlaceholders& placeholders,
                                                 ByteRangeFields fields = ByteRangeFields::zero_padded);

// The first run followed by the second: every byte but the gap.
std::vector<std::uint8_t> signed_content(std::span<const std::uint8_t> bytes, std::size_t gap_start,
                                         std::size_t gap_length);

// The CMS in lowercase hexadecimal, padded with "0" to the gap's length.
std::expected<void, EngineError> write_signature_hex(std::vector<std::uint8_t>& bytes, std::size_t gap_start,
                                                     std::size_t gap_length,
                                                     std::span<const std::uint8_t> cms);

// The placeholders added to a loaded document (on its first page), the document saved and the
// placeholders found in the saved bytes: what both signing roads do before the byte range.
struct PlaceholderFile {
    std::vector<std::uint8_t> bytes;
    SignaturePlaceholders placeholders;
};
std::expected<PlaceholderFile, EngineError> save_with_placeholders(saprel::PdfDocument& doc,
                                                                   std::string_view date_text);

// The signed copy without a seal. A timestamp, when a URL is given, goes through authority.
std::expected<SignedDocument, std::string> sign_pades(std::span<const std::uint8_t> pdf,
                                                      const SigningIdentity& identity,
                                                      std::chrono::system_clock::time_point signing_time,
                                                      std::optional<std::string_view> tsa_url,
                                                      const TimestampAuthority* authority);

} // namespace redaction_core::signing
