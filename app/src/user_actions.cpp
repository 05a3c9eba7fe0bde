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

bool take_user_action(App& app, std::chrono::steady_clock::time_point now) {
    auto state = app.states().get<UserActions>();
    if (!state) return false;
    return state->with([&](UserActions& actions) {
        bool fresh =
            actions.pending && now >= *actions.pending && now - *actions.pending <= user_action_lifetime;
        actions.pending.reset();
        return fresh;
    });
}

} // namespace kivora_lib
