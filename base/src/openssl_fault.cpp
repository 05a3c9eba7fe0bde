#include "base/openssl_fault.hpp"

#include <openssl/err.h>

#include <array>

namespace kivora_base {

std::string openssl_fault(std::string_view fallback) {
    const unsigned long code = ERR_peek_last_error();
    std::string text(fallback);
    if (code != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text = buffer.data();
    }
    ERR_clear_error();
    return text;
}

} // namespace kivora_base
