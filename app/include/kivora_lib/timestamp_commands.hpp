#pragma once
// Timestamp anchors of delivered outputs: obtaining one for an output's digest, and the front-end command
// `verify_anchor` that checks an anchor file against a PDF offline.

#include "kivora_audit/anchor_record.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/timestamp_request.hpp"
#include "kivora_verify/timestamp/token_check.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace kivora_lib {

// Asks the authority for a token over leaf_hex (64 hexadecimal digits) and records the outcome. Never
// fails: a bad digest or any fault of the request gives an unanchored record naming it.
kivora_seal::anchor::AnchorRecord
anchor_leaf_digest(std::string_view leaf_hex, std::string_view tsa_url, std::string_view requested_at,
                   const TimestampRequestLimits& limits = {},
                   const kivora_verify::timestamp::TokenCheckOptions& checks = {});

class App;

// The timestamp server the program uses unless the user chose another.
inline constexpr std::string_view default_timestamp_server = "https://freetsa.org/tsr";

// Whether the program may send timestamp requests to url (an address the page passes on from a field the
// user edits): the default server, or one the user confirmed earlier in this session in the box
// confirm_timestamp_server shows. Never asks. Refusals: check_tsa_url's text, and "timestamp refused: the
// timestamp server <url> was not confirmed".
std::expected<void, std::string> timestamp_server_confirmed(App& app, std::string_view url);

// Asks the user about url in a box the program shows itself, with the host the request would go to on a line
// of its own and the whole address (none for the default server or one confirmed before): true for the
// user's yes, which is remembered for the session. Call it from a thread that may wait, never from the one
// that runs the boxes. Refusals: check_tsa_url's text, "no message box service is available".
std::expected<bool, std::string> confirm_timestamp_server(App& app, std::string_view url);

// verify_anchor { pdf: bytes, anchorJson: text } -> the verification record; confirm_timestamp_server
// { url } -> whether requests may go to url: true at once for a server known already; otherwise, for a
// fresh press of the user's, the answer of the box above (refused without one).
void register_timestamp_commands(Dispatcher& commands);

} // namespace kivora_lib
