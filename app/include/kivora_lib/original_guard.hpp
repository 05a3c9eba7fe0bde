#pragma once
// The guard that no save replaces a file the user opened in this run: a destination that is one of the
// paths approved for reading (the same file by identity, or the same canonical path) is refused. It looks
// only at the paths approved for reading; outputs saved earlier in this run are the verified-output
// guard's. It changes nothing.

#include <expected>
#include <string>
#include <string_view>

namespace kivora_lib {

struct ApprovedReadPaths;

inline constexpr std::string_view replaces_original_refusal =
    "Choose a different name. Saving here would replace your original file.";
inline constexpr std::string_view original_check_failed =
    "write refused: could not check whether this would replace your original file: ";

// read is nullptr when the approved-read state is not available ("approved-read-paths state poisoned").
// The state's lock is held only to copy the approved paths.
std::expected<void, std::string> guard_not_original(ApprovedReadPaths* read, const std::string& destination);

} // namespace kivora_lib
