#include "kivora_lib/timestamp_commands.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_verify/timestamp/anchor_verification.hpp"

#include <set>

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

namespace {

// The addresses the user confirmed in this session.
struct ConfirmedTimestampServers {
    std::set<std::string, std::less<>> urls;
};

} // namespace

std::expected<void, std::string> timestamp_server_confirmed(App& app, std::string_view url) {
    auto host = tsa_url_host(url);
    if (!host) return std::unexpected(host.error());
    if (url == default_timestamp_server) return {};
    app.states().manage<ConfirmedTimestampServers>(); // kept when already registered
    auto confirmed = app.states().get<ConfirmedTimestampServers>();
    if (confirmed->with([&](ConfirmedTimestampServers& servers) { return servers.urls.contains(url); }))
        return {};
    // The host the request goes to stands on its own line: the address may name another in front of it.
    const MessageBoxRequest question{
        "Use this timestamp server?",
        "Kivora will send the digest of the document (never its content) to this server to obtain a "
        "timestamp:\n\n" +
            *host + "\n\nThe full address:\n" + std::string(url) + "\n\nUse this server?",
        {"Use this server", "Cancel"}};
    auto answer = confirm_natively(app, question);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer)
        return std::unexpected("timestamp refused: the timestamp server " + std::string(url) +
                               " was not confirmed");
    confirmed->with([&](ConfirmedTimestampServers& servers) { servers.urls.emplace(url); });
    return {};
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
