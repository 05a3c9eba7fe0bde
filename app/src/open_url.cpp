#include "kivora_lib/open_url.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/user_actions.hpp"

namespace kivora_lib {

using kivora_base::JsonValue;

void register_open_url_operation(Dispatcher& operations, UrlLauncher launch) {
    operations.register_operation(
        "shell:opener.open_url", CommandRun::async,
        [launch = std::move(launch)](CommandCall& call) -> CommandResult {
            auto url = call.args.text("url");
            if (!url) return std::unexpected(url.error());
            // A way out of the page past its policy: only for a link the user activated.
            if (!take_user_action(call.app, call.received_at)) return std::unexpected(std::string(no_user_action_refusal));
            if (!call.app.context().opener_url_allowed(*url))
                return std::unexpected("open refused: " + *url +
                                       " is not a mailto:, tel:, http:// or https:// address");
            // As readers do: the address itself is shown, and nothing opens without a yes.
            const MessageBoxRequest question{"Open this address?",
                                             "The link leads to:\n\n" + *url +
                                                 "\n\nOpen it with the default application?",
                                             {"Open", "Cancel"}};
            auto confirmed = confirm_natively(call.app, question);
            if (!confirmed) return std::unexpected(confirmed.error());
            if (!*confirmed) return JsonValue(nullptr);
            if (auto opened = launch(*url); !opened) return std::unexpected("open failed: " + opened.error());
            return JsonValue(nullptr);
        });
}

} // namespace kivora_lib
