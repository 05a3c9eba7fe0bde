#pragma once
// shell:opener.open_url {url}: opens a web or mail address with the system's default handler. Addresses
// reach it from links in documents, which anyone may write: it is served only for a click or key press the
// window saw, only for an address within the context's scope (mailto:, tel:, http://, https://), and only
// once the user, shown the address itself in a box the program shows, chose to open it. It answers null
// whether the address was opened or the user declined. The operation is asynchronous: the question waits for
// the user off the window's thread.

#include "kivora_lib/dispatcher.hpp"

#include <expected>
#include <functional>
#include <string>

namespace kivora_lib {

// Hands an address to the system's default handler.
using UrlLauncher = std::function<std::expected<void, std::string>(const std::string& url)>;

void register_open_url_operation(Dispatcher& operations, UrlLauncher launch);

} // namespace kivora_lib
