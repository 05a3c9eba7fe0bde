#pragma once
// Password protection through qpdf: encrypting a document with a user password under 256-bit AES (and a
// random owner password), and removing the encryption of a protected document given its password.
//
// Each run works in a working folder of its own, created new (never one that existed) with mode 0700 in
// the user's private temporary base, its staged file 0600; the folder is removed with everything in it
// afterwards, the staged plain copy overwritten with zeros first. The passwords never appear on a command
// line: encryption hands qpdf a job description held in an anonymous memory file (qpdf reads it as
// /proc/self/fd/3), which takes any password as it is ("--", "-x", "@foo", quotes, backslashes, any
// script); decryption writes the password to qpdf's standard input. Every copy of a password, the job
// text and the memory file are overwritten with zeros before they are released.

#include "redaction_core/qpdf.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::qpdf {

inline constexpr std::string_view kPasswordControlRefusal =
    "encryption password must not contain newline or NUL characters";
inline constexpr std::string_view kWrongPassword = "WRONG_PASSWORD";

struct EncryptionOutcome {
    std::expected<std::vector<std::uint8_t>, std::string> bytes; // the encrypted document, or why not
    std::optional<std::filesystem::path> leftover_folder;        // a working folder that could not be removed
};

// Refusals: "temp dir: ", "stage output: ", the password refusal above, "generate owner password: ", the
// runner's text or qpdf_failure_message.
EncryptionOutcome qpdf_encrypt(const QpdfSettings& settings, std::span<const std::uint8_t> pdf,
                               std::string_view password);

// The document without its encryption. qpdf's description of it is read and screened first
// (inflate::read_qpdf_description). A wrong password answers exactly "WRONG_PASSWORD". Other refusals:
// "temp dir: ", "stage input: ", the runner's text, qpdf_failure_message, the description's refusals.
std::expected<std::vector<std::uint8_t>, std::string>
qpdf_decrypt(const QpdfSettings& settings, std::span<const std::uint8_t> pdf, std::string_view password);

} // namespace redaction_core::qpdf
