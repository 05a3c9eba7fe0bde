#pragma once
// The run-event handler: whether an exit may happen, and the tidy-up when it does.

#include "kivora_lib/app.hpp"

#include <optional>

namespace kivora_lib {

enum class ExitDecision { proceed, prevent };

// An exit request (the request may carry an exit code). Without a code, with unsaved work flagged and
// the window `main` present, the exit is prevented and "quit-requested" (payload null) is emitted to
// `main`; a failed emit is written to standard error as "failed to emit quit-requested event: <error>" and
// the exit stays prevented. Otherwise the exit goes ahead.
ExitDecision on_exit_requested(App& app, std::optional<int> exit_code);

// The final exit, every error ignored: the presence stop request is set, the last-presence-write flag
// cleared, the registered exit steps run, and the recorded print folder is removed with its contents.
void on_exit(App& app);

// Adds a step to the exit tidy-up (for example the presence record's removal).
void add_exit_step(std::function<void(App&)> step);

} // namespace kivora_lib
