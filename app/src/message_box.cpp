/*
 * Shows message boxes through a service kept in the app's states, either for a question asked by
 * the program itself or for one sent by the page as an operation. Both paths end with an error
 * text when no service is there. The page's path checks its texts and buttons first, and it alone
 * can record the answer as a user action.
 */
#include "kivora_lib/message_box.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/user_actions.hpp"

namespace kivora_lib {

using kivora_base::JsonValue;

namespace {

// Copies the service pointer out of the guarded state, so a box can stay open without that state
// being held. Null when the state is not registered or holds no service.
std::shared_ptr<MessageBoxService> message_box_service(App& app) {
    auto state = app.states().get<MessageBoxServiceState>();
    return state ? state->with([](MessageBoxServiceState& s) { return s.service; }) : nullptr;
}

} // namespace

std::expected<bool, std::string> confirm_natively(App& app, const MessageBoxRequest& request) {
    auto service = message_box_service(app);
    if (!service) return std::unexpected(std::string("no message box service is available"));
    std::optional<std::string> pressed = service->show(request);
    // Closing the box gives no label and counts as false. The empty check keeps front() defined,
    // since nothing here has checked the button count.
    return pressed && !request.buttons.empty() && *pressed == request.buttons.front();
}

namespace {

CommandResult show_message_box(CommandCall& call) {
    auto title = call.args.text("title");
    if (!title) return std::unexpected(title.error());
    auto message = call.args.text("message");
    if (!message) return std::unexpected(message.error());
    auto buttons = call.args.list_of_texts("buttons");
    if (!buttons) return std::unexpected(buttons.error());
    // The limits count bytes, so a two-byte UTF-8 letter uses up two.
    if (title->size() > message_box_max_text)
        return std::unexpected(call.args.refusal("title", "the title is too long"));
    if (message->size() > message_box_max_text)
        return std::unexpected(call.args.refusal("message", "the message is too long"));
    // The call of front() further down relies on this check.
    if (buttons->size() < message_box_min_buttons || buttons->size() > message_box_max_buttons)
        return std::unexpected(call.args.refusal("buttons", "a message box has two or three buttons"));
    for (const std::string& label : *buttons)
        if (label.empty() || label.size() > message_box_max_label)
            return std::unexpected(call.args.refusal("buttons", "a button label is empty or too long"));

    auto service = message_box_service(call.app);
    if (!service) return std::unexpected(std::string("no message box service is available"));
    const MessageBoxRequest request{std::move(*title), std::move(*message), std::move(*buttons)};
    std::optional<std::string> pressed = service->show(request);
    if (!pressed) return JsonValue(nullptr);
    // The first button clicked in the box is the user's action, as a click on a button in the page is (the
    // prompt's "Save" goes on to the save dialog); any other answer, and closing the box, is none.
    if (*pressed == request.buttons.front()) note_user_action(call.app);
    return JsonValue(*pressed);
}

} // namespace

void register_message_box_operation(Dispatcher& operations) {
    operations.register_operation("shell:dialog.message", CommandRun::async, show_message_box);
}

} // namespace kivora_lib
