#pragma once
// Where a command publishes a file the user let it write. A file in a folder chosen in a folder dialog is
// published through the folder held open since it was chosen, so a folder moved away and replaced by another
// folder or a link between choosing and writing takes nothing; any other file by its path, as the publisher
// walks it.

#include "kivora_lib/path_gates.hpp"
#include "kivora_publish/staged_publisher.hpp"

#include <expected>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace kivora_lib {

using PublishTarget = std::variant<std::string, kivora_publish::ResolvedDestination>;

// path's target. A chosen folder whose path no longer leads to it refuses with "cannot resolve destination
// directory: " and the reason (folder_replaced_reason). read may be null.
std::expected<PublishTarget, std::string> publish_target(ApprovedReadPaths* read, ApprovedWritePaths& write,
                                                         const std::string& path);

// What lies at the target's name now, without following a link: false when nothing does.
bool something_at(const PublishTarget& target);

// Removes a regular file left at the target's name: false when nothing was there. Refusals: "refusing to
// remove: existing path is not a regular file", "cannot inspect it: <error>", "cannot remove it: <error>".
std::expected<bool, std::string> remove_regular_at(const PublishTarget& target);

// Runs publish (a publisher taking a path or a resolved destination) on the target.
template <class Publish> auto publish_at(PublishTarget target, Publish&& publish) {
    return std::visit([&](auto&& destination) { return publish(std::move(destination)); }, std::move(target));
}

} // namespace kivora_lib
