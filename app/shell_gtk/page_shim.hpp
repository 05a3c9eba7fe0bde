#pragma once
// The script the shell injects into the page before any of the page's own scripts run: it gives the front
// end `window.__KIVORA__` with invoke(name, args) and listen(event, handler) over the web view's
// command channel (a POST to the app scheme).

#include <string>
#include <string_view>

namespace kivora_shell {

extern const std::string_view page_shim_js;

// The script with this run's channel token (hex digits) in place.
std::string page_shim_with_token(std::string_view token);

} // namespace kivora_shell
