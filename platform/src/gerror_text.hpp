#pragma once
// The text of a GLib error, which it frees.

#include <glib.h>

#include <string>
#include <string_view>

namespace kivora_platform {

// The error's message (`fallback` when there is no error or no message); frees the error.
inline std::string take_error(GError* error, std::string_view fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    return text;
}

} // namespace kivora_platform
