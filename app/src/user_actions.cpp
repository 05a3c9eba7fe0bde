/*
 * Holds the time of the user's latest action in the app's state and lets a command spend it once.
 * A take clears the pending time whether or not it was fresh, and answers false when the state was
 * never registered.
 */
#include "kivora_lib/user_actions.hpp"

#include "kivora_lib/app.hpp"

namespace kivora_lib {

void register_user_actions(App& app) {
    app.states().manage<UserActions>();
}

void note_user_action(App& app, std::chrono::steady_clock::time_point now) {
    if (auto state = app.states().get<UserActions>())
        state->with([&](UserActions& actions) { actions.pending = now; });
}

namespace {

bool fresh(const std::optional<std::chrono::steady_clock::time_point>& action,
           std::chrono::steady_clock::time_point now) {
    // An action timed after now is refused; one aged exactly user_action_lifetime still counts.
    return action && now >= *action && now - *action <= user_action_lifetime;
}

} // namespace

bool take_user_action(App& app, std::chrono::steady_clock::time_point now) {
    auto state = app.states().get<UserActions>();
    if (!state) return false;
    return state->with([&](UserActions& actions) {
        bool taken = fresh(actions.pending, now);
        actions.pending.reset();
        return taken;
    });
}

bool take_decision_action(App& app, std::chrono::steady_clock::time_point now) {
    auto state = app.states().get<UserActions>();
    if (!state) return false;
    return state->with([&](UserActions& actions) {
        if (fresh(actions.pending, now)) {
            // Keeps the action's own time, not now, so repeated calls cannot stretch the decision
            // past one lifetime.
            actions.decision = actions.pending;
            actions.pending.reset();
            return true;
        }
        actions.pending.reset();
        return fresh(actions.decision, now);
    });
}

} // namespace kivora_lib
