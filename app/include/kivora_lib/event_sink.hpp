#pragma once
// Where events to the page go: the desktop shell delivers them into the window's page, the loopback test
// server to its waiting listeners. emit may be called from any thread; an implementation marshals the
// delivery to where it belongs.

#include "base/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace kivora_lib {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Emits event with payload to the window labelled window; an error text when that cannot be done
    // (for example, no such window).
    virtual std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                                  const kivora_base::JsonValue& payload) = 0;
    // Whether a window with this label exists.
    virtual bool has_window(std::string_view window) const = 0;
};

} // namespace kivora_lib
