#pragma once
// What the user did in the window, as the shell itself saw it: a mouse button or a key pressed in the web
// view, reported by the toolkit (never anything the page's script can make). The commands that would let
// the page reach past the program on its own (reopening an earlier session's document, opening a web
// address or a written file with another program) are served only for such an action: within a short
// time after it, and once per action.

#include <chrono>
#include <optional>
#include <string_view>

namespace kivora_lib {

class App;

inline constexpr std::chrono::milliseconds user_action_lifetime{2000};
inline constexpr std::string_view no_user_action_refusal =
    "refused: no click or key press in the window asked for this";

struct UserActions {
    std::optional<std::chrono::steady_clock::time_point> pending; // the last action not yet spent
    std::optional<std::chrono::steady_clock::time_point> decision; // the action a decision was made for
};

// Registers the state (empty); a state already registered is kept.
void register_user_actions(App& app);
// The shell saw the user press a button or a key in the window.
void note_user_action(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Spends the last action when it is recent enough; false when there is none to spend.
bool take_user_action(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// For a decision that one action makes on several records at once (the proposals chosen together): the
// action spent by the first call also serves the calls that follow it while it is fresh; otherwise as
// take_user_action.
bool take_decision_action(App& app,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace kivora_lib
