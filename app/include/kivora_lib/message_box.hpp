#pragma once
// The native message box the front end asks for (the unsaved-work prompts): a title, a warning icon, a
// message and two or three buttons with the front end's own labels. It answers the label of the button
// pressed, or null when the box was closed another way.

#include "kivora_lib/dispatcher.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivora_lib {

struct MessageBoxRequest {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// The desktop's message boxes. show blocks the calling worker until the box closes; it is never called
// on the thread that runs the boxes.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual std::optional<std::string> show(const MessageBoxRequest& request) = 0;
};

// The message box service (a managed state; the desktop shell registers its own).
struct MessageBoxServiceState {
    std::shared_ptr<MessageBoxService> service;
};

inline constexpr std::size_t message_box_min_buttons = 2;
inline constexpr std::size_t message_box_max_buttons = 3;
inline constexpr std::size_t message_box_max_label = 64;
inline constexpr std::size_t message_box_max_text = 4096;

// Asks the user natively (never the page): true when the button labelled request.buttons.front() was
// pressed, false for any other answer. Call it from a worker, never from the thread that runs the boxes.
// Refusal: "no message box service is available".
std::expected<bool, std::string> confirm_natively(App& app, const MessageBoxRequest& request);

// The shell operation shell:dialog.message {title, message, buttons} (asynchronous).
void register_message_box_operation(Dispatcher& operations);

} // namespace kivora_lib
