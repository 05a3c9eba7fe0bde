#pragma once
// The one-page certificate of a sealed output, which a recipient can read without the program: what the
// verification of the file's embedded report and seal establishes. A version 2 report gets the release
// certificate ("Kivora Release Check Certificate"), a version 1 report the legacy one ("Kivora Redaction
// Audit Certificate"), and any other report none. Nothing is written to disk.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify {

inline constexpr std::string_view kCertificateNoReport = "no embedded Kivora audit report found in this PDF";
inline constexpr std::string_view kCertificateUnverified =
    "the audit report in this PDF could not be verified; certificate not generated";
inline constexpr std::string_view kCertificateNoSealFamily =
    "the seal family of this file could not be established; certificate not generated";

// `pdf` is the sealed file, `report` the bytes of the report embedded in it.
std::expected<std::vector<std::uint8_t>, std::string>
build_audit_certificate(std::span<const std::uint8_t> pdf, std::span<const std::uint8_t> report);

} // namespace kivora_verify
