#pragma once
// Timestamp anchors of delivered outputs: obtaining one for an output's digest, and the front-end command
// `verify_anchor` that checks an anchor file against a PDF offline.

#include "kivora_audit/anchor_record.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/timestamp_request.hpp"
#include "kivora_verify/timestamp/token_check.hpp"

#include <string_view>

namespace kivora_lib {

// Asks the authority for a token over leaf_hex (64 hexadecimal digits) and records the outcome. Never
// fails: a bad digest or any fault of the request gives an unanchored record naming it.
kivora_seal::anchor::AnchorRecord
anchor_leaf_digest(std::string_view leaf_hex, std::string_view tsa_url, std::string_view requested_at,
                   const TimestampRequestLimits& limits = {},
                   const kivora_verify::timestamp::TokenCheckOptions& checks = {});

// verify_anchor { pdf: bytes, anchorJson: text } -> the verification record.
void register_timestamp_commands(Dispatcher& commands);

} // namespace kivora_lib
