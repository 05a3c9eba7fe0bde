#include "redaction_core/engine_error.hpp"

namespace redaction_core {

std::string_view engine_error_prefix(EngineErrorKind kind) {
    switch (kind) {
    case EngineErrorKind::Qpdf:
        return "qpdf sidecar failed: ";
    case EngineErrorKind::Verify:
        return "verification could not run: ";
    case EngineErrorKind::Pdf:
        return "pdf parse/edit failed: ";
    case EngineErrorKind::Io:
        return "io error: ";
    }
    return "io error: ";
}

std::string engine_error_display(const EngineError& error) {
    std::string out(engine_error_prefix(error.kind));
    out += error.message;
    return out;
}

} // namespace redaction_core
