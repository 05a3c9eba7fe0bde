#include "redaction_core/qpdf.hpp"

#include "qpdf/text.hpp"

namespace redaction_core::qpdf {
namespace {

struct Reason {
    std::string_view phrase;
    std::string_view reason;
};

// Looked for in this order; the first phrase found gives the reason.
constexpr Reason kReasons[] = {
    {"trailer dictionary", "the document's structure could not be recovered"},
    {"not a pdf", "the file is not a PDF"},
    {"permission denied", "a file could not be accessed"},
    {"encrypt", "the document's encryption could not be handled"},
    {"password", "the document's encryption could not be handled"},
    {"xref", "the cross-reference table is damaged"},
};

} // namespace

std::string qpdf_failure_message(std::int32_t exit_code, std::span<const std::uint8_t> stderr_bytes) {
    std::string text = detail::lossy_lower(detail::as_chars(stderr_bytes));
    std::string message = "qpdf could not process the document (exit " + std::to_string(exit_code) + ")";
    for (const Reason& r : kReasons) {
        if (text.find(r.phrase) != std::string::npos) {
            message += ": ";
            message += r.reason;
            break;
        }
    }
    return message;
}

} // namespace redaction_core::qpdf
