#pragma once
// Why a redaction (or one of the qpdf runs it makes) failed: one of four kinds, each carrying one message
// text. What the user sees is the kind's prefix followed by the text (engine_error_display).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace redaction_core {

enum class EngineErrorKind : std::uint8_t {
    Qpdf = 0,   // "qpdf sidecar failed: ..."
    Verify = 1, // "verification could not run: ..."
    Pdf = 2,    // "pdf parse/edit failed: ..."
    Io = 3,     // "io error: ..."
};

struct EngineError {
    EngineErrorKind kind = EngineErrorKind::Io;
    std::string message;

    static EngineError qpdf(std::string message) { return {EngineErrorKind::Qpdf, std::move(message)}; }
    static EngineError verify(std::string message) { return {EngineErrorKind::Verify, std::move(message)}; }
    static EngineError pdf(std::string message) { return {EngineErrorKind::Pdf, std::move(message)}; }
    static EngineError io(std::string message) { return {EngineErrorKind::Io, std::move(message)}; }

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

// The prefix of a kind: "qpdf sidecar failed: ", "verification could not run: ", "pdf parse/edit failed: ",
// "io error: ".
std::string_view engine_error_prefix(EngineErrorKind kind);

// The text every caller shows for a failed redaction: the kind's prefix followed by the message.
std::string engine_error_display(const EngineError& error);

} // namespace redaction_core
