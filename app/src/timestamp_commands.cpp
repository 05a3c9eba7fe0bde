#include "kivora_lib/timestamp_commands.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_verify/timestamp/anchor_verification.hpp"

#include <set>

namespace kivora_lib {

namespace timestamp = kivora_verify::timestamp;
using kivora_base::JsonValue;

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

namespace {

std::shared_ptr<Guarded<ConfirmedTimestampServers>> confirmed_servers(App& app) {
    app.states().manage<ConfirmedTimestampServers>(); // kept when already registered
    return app.states().get<ConfirmedTimestampServers>();
}

// Whether requests may go to url without asking: the default server, or one confirmed earlier.
std::expected<bool, std::string> timestamp_server_known(App& app, std::string_view url) {
    if (auto host = tsa_url_host(url); !host) return std::unexpected(host.error());
    if (url == default_timestamp_server) return true;
    return confirmed_servers(app)->with(
        [&](ConfirmedTimestampServers& servers) { return servers.urls.contains(url); });
}

} // namespace

std::expected<void, std::string> timestamp_server_confirmed(App& app, std::string_view url) {
    auto known = timestamp_server_known(app, url);
    if (!known) return std::unexpected(known.error());
    if (!*known)
        return std::unexpected("timestamp refused: the timestamp server " + std::string(url) +
                               " was not confirmed");
    return {};
}

std::expected<bool, std::string> confirm_timestamp_server(App& app, std::string_view url) {
    auto known = timestamp_server_known(app, url);
    if (!known) return std::unexpected(known.error());
    if (*known) return true;
    // The host the request goes to stands on its own line: the address may name another in front of it.
    const MessageBoxRequest question{
        "Use this timestamp server?",
        "Kivora will send the digest of the document (never its content) to this server to obtain a "
        "timestamp:\n\n" +
            *tsa_url_host(url) + "\n\nThe full address:\n" + std::string(url) + "\n\nUse this server?",
        {"Use this server", "Cancel"}};
    auto answer = confirm_natively(app, question);
    if (!answer) return std::unexpected(answer.error());
    if (*answer)
        confirmed_servers(app)->with([&](ConfirmedTimestampServers& servers) { servers.urls.emplace(url); });
    return *answer;
}

void register_timestamp_commands(Dispatcher& commands) {
    // The box about a new server opens only for a press of the user's own, spent on it, and waits on a
    // thread of its own: a box left open holds none of the pool's workers.
    commands.register_asking_command("confirm_timestamp_server", [](CommandCall& call) -> CommandResult {
        auto url = call.args.text("url");
        if (!url) return std::unexpected(url.error());
        auto known = timestamp_server_known(call.app, *url);
        if (!known) return std::unexpected(known.error());
        if (*known) return JsonValue(true);
        if (!take_user_action(call.app, call.received_at))
            return std::unexpected(std::string(no_user_action_refusal));
        auto confirmed = confirm_timestamp_server(call.app, *url);
        if (!confirmed) return std::unexpected(confirmed.error());
        return JsonValue(*confirmed);
    });
    commands.register_command("verify_anchor", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto pdf = call.args.bytes("pdf");
        if (!pdf) return std::unexpected(pdf.error());
        auto anchor_json = call.args.text("anchorJson");
        if (!anchor_json) return std::unexpected(anchor_json.error());
        return timestamp::verify_anchor(*pdf, *anchor_json).to_json();
    });
}

} // namespace kivora_lib
