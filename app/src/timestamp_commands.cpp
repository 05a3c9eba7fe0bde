#include "kivora_lib/timestamp_commands.hpp"

#include "kivora_verify/timestamp/anchor_verification.hpp"

namespace kivora_lib {

namespace timestamp = kivora_verify::timestamp;

kivora_seal::anchor::AnchorRecord anchor_leaf_digest(std::string_view leaf_hex, std::string_view tsa_url,
                                                     std::string_view requested_at,
                                                     const TimestampRequestLimits& limits,
                                                     const timestamp::TokenCheckOptions& checks) {
    auto digest = timestamp::leaf_digest_bytes(leaf_hex);
    if (!digest)
        return kivora_seal::anchor::build_unanchored_record(
            leaf_hex, tsa_url, requested_at, "internal: leaf digest is not a 32-byte hex SHA-256");
    auto reply = request_timestamp(tsa_url, *digest, limits);
    if (!reply)
        return kivora_seal::anchor::build_unanchored_record(leaf_hex, tsa_url, requested_at, reply.error());
    return timestamp::anchor_record_from_token(leaf_hex, tsa_url, requested_at, reply->token_der, checks);
}

void register_timestamp_commands(Dispatcher& commands) {
    commands.register_command("verify_anchor", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto pdf = call.args.bytes("pdf");
        if (!pdf) return std::unexpected(pdf.error());
        auto anchor_json = call.args.text("anchorJson");
        if (!anchor_json) return std::unexpected(anchor_json.error());
        return timestamp::verify_anchor(*pdf, *anchor_json).to_json();
    });
}

} // namespace kivora_lib
