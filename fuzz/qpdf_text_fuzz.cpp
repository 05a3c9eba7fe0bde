// qpdf's standard error and file paths as text: any bytes give a failure message with its fixed frame, and
// a path is either passed through unchanged (valid UTF-8) or refused with a quoted form that is itself
// valid UTF-8 and free of raw control characters.
#include "redaction_core/qpdf.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) {
    // A refused path's display must itself be clean text: run it through the path check again.
    return redaction_core::qpdf::qpdf_path_arg(std::filesystem::path(s)).has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    std::int32_t code = size >= 1 ? static_cast<std::int8_t>(data[0]) : 0;
    std::string message = redaction_core::qpdf::qpdf_failure_message(code, bytes);
    const std::string frame = "qpdf could not process the document (exit " + std::to_string(code) + ")";
    check(message.rfind(frame, 0) == 0);
    check(message.size() == frame.size() || message.compare(frame.size(), 2, ": ") == 0);

    std::string path(reinterpret_cast<const char*>(data), size);
    auto arg = redaction_core::qpdf::qpdf_path_arg(std::filesystem::path(path));
    if (arg) {
        check(*arg == path);
    } else {
        const std::string& shown = arg.error().message;
        check(shown.rfind("non-utf8 path: \"", 0) == 0 && shown.back() == '"');
        check(valid_utf8(shown));
        for (char c : shown) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    return 0;
}
