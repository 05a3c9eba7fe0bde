#pragma once
// One publisher per kind of output: a fixed publish mode and read-back check around publish_staged. The
// checks are the verifier library's (kivora_verify), which this library sits above; the reader of sealed
// production manifests belongs to batch production, above this library, and is handed in by its caller.
//
// Every refusal of a read-back check reaches the caller as "refusing to publish the output: " followed by
// the check's reason; nothing is linked or renamed over the destination then.

#include "kivora_publish/staged_publisher.hpp"
#include "kivora_verify/delivery/binding.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kivora_publish {

inline constexpr std::string_view file_differs = "the file read back from disk differs from the file written";
inline constexpr std::string_view manifest_differs =
    "the manifest read back from disk differs from the one written";
inline constexpr std::string_view report_differs =
    "the report read back from disk differs from the one written";
inline constexpr std::string_view certificate_differs =
    "the certificate read back from disk differs from the one written";
inline constexpr std::string_view certificate_carries_evidence =
    "the certificate carries an Kivora report or seal; nothing was written";

// A sealed PDF (a signed PDF, or a delivery with the version 1 report): the written-output check with the
// caller's expectation. An empty expectation demands no seal (a password-protected export, an unsealed
// signing): only equal bytes. Answers the verification record of the written file.
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_sealed_pdf(const std::string& destination, std::span<const std::uint8_t> bytes, PublishMode mode,
                   const kivora_verify::DeliveryExpectation& expected);

// The PDF of a delivery sealed with a version 2 report: the delivery binding (key, report and session
// record all required). Answers the verification record of the written file.
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_v2_delivery(const std::string& destination, std::span<const std::uint8_t> bytes, PublishMode mode,
                    const kivora_verify::DeliveryExpectation& expected);

// A file that must not replace anything (sidecars refusing to replace, kept manifests, profile files).
std::expected<void, std::string> publish_new_file(const std::string& destination,
                                                  std::span<const std::uint8_t> bytes);

// A file that may replace an earlier one (sidecars, exported or rewritten matter profiles).
std::expected<void, std::string> publish_replacing_output(const std::string& destination,
                                                          std::span<const std::uint8_t> bytes);

// publish_replacing_output for bytes that are also the content of the open file source: the staged file is
// filled from the file by the kernel (publish_staged_copy) and read back against bytes.
std::expected<void, std::string> publish_replacing_copy(const std::string& destination,
                                                        std::span<const std::uint8_t> bytes, int source);

// The sealed-manifest reader of batch production: ok, or its refusal text.
using SealedManifestReader = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// production-manifest.json: equal bytes, then the manifest reader must accept the bytes read back.
std::expected<void, std::string>
publish_batch_manifest(const std::string& destination, std::span<const std::uint8_t> bytes,
                       const SealedManifestReader& read_sealed_batch_manifest);

// The publishers above for a destination already resolved in its folder (resolve_destination_in), e.g. a
// folder held since the user chose it: the same checks and refusals, and no path walked again.
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_sealed_pdf(ResolvedDestination destination, std::span<const std::uint8_t> bytes, PublishMode mode,
                   const kivora_verify::DeliveryExpectation& expected);
std::expected<kivora_verify::ReadBackRecord, std::string>
publish_v2_delivery(ResolvedDestination destination, std::span<const std::uint8_t> bytes, PublishMode mode,
                    const kivora_verify::DeliveryExpectation& expected);
std::expected<void, std::string> publish_new_file(ResolvedDestination destination,
                                                  std::span<const std::uint8_t> bytes);
std::expected<void, std::string> publish_replacing_output(ResolvedDestination destination,
                                                          std::span<const std::uint8_t> bytes);
std::expected<void, std::string>
publish_batch_manifest(ResolvedDestination destination, std::span<const std::uint8_t> bytes,
                       const SealedManifestReader& read_sealed_batch_manifest);

// A sealed check report: equal bytes, then its seal must verify and it must describe checked_file. It is
// written beside a file the user merely opened, so it never replaces anything; neither does a certificate.
std::expected<void, std::string> publish_check_report(const std::string& destination,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::span<const std::uint8_t> checked_file);

// A Check Certificate PDF: equal bytes.
std::expected<void, std::string> publish_check_certificate(const std::string& destination,
                                                           std::span<const std::uint8_t> bytes);

// The audit certificate PDF: it must carry no report or seal of ours, then the saved-copy check.
std::expected<void, std::string> publish_audit_certificate(const std::string& destination,
                                                           std::span<const std::uint8_t> bytes,
                                                           PublishMode mode);
std::expected<void, std::string> publish_audit_certificate(ResolvedDestination destination,
                                                           std::span<const std::uint8_t> bytes,
                                                           PublishMode mode);

// A file written by write_file_bytes: the saved-copy check.
std::expected<void, std::string> publish_written_file(const std::string& destination,
                                                      std::span<const std::uint8_t> bytes);

// The copy handed to the default application for printing: the saved-copy check.
std::expected<void, std::string> publish_print_copy(const std::string& destination,
                                                    std::span<const std::uint8_t> bytes);

} // namespace kivora_publish
