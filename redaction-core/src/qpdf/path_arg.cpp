#include "redaction_core/qpdf.hpp"

#include "platform/child_process.hpp"
#include "qpdf/path_operand.hpp"
#include "qpdf/text.hpp"

#include <system_error>

namespace redaction_core::qpdf {

std::expected<std::string, EngineError> qpdf_path_arg(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (!detail::is_valid_utf8(bytes))
        return std::unexpected(EngineError::io("non-utf8 path: " + detail::quoted_debug(bytes)));
    return bytes;
}

namespace detail {

std::expected<std::string, EngineError> qpdf_path_operand(const std::filesystem::path& path) {
    if (path.is_absolute()) return qpdf_path_arg(path);
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(EngineError::io(kivora_platform::os_error_text(ec.value())));
    return qpdf_path_arg(absolute);
}

} // namespace detail
} // namespace redaction_core::qpdf
