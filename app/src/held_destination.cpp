/*
 * Settles how a publish destination is reached, then tests or removes the entry there.
 * publish_target gives either the plain path or a destination tied to an open folder, and the
 * other two functions treat both alike through folder_and_name. Neither follows a link in the last
 * name.
 */
#include "kivora_lib/held_destination.hpp"

#include "platform/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kivora_lib {

namespace {

// The folder descriptor and name the target is reached by (the working folder and the path for a path).
std::pair<int, const char*> folder_and_name(const PublishTarget& target) {
    // Both results are borrowed from target, which must outlive their use and keep ownership of
    // the descriptor. With AT_FDCWD a relative path starts at the working folder, and an absolute
    // one ignores it.
    if (const auto* path = std::get_if<std::string>(&target)) return {AT_FDCWD, path->c_str()};
    const auto& resolved = std::get<kivora_publish::ResolvedDestination>(target);
    return {resolved.folder.get(), resolved.name.c_str()};
}

} // namespace

std::expected<PublishTarget, std::string> publish_target(ApprovedReadPaths* read, ApprovedWritePaths& write,
                                                         const std::string& path) {
    // Only paths in a chosen folder need the held descriptor; others stay as text.
    if (!in_chosen_folder(read, write, path)) return PublishTarget(path);
    auto parent = open_approved_parent(read, write, path);
    if (!parent) {
        // The chosen folder was reached without a link when it was chosen: a link on its way now stands
        // where it was.
        const bool link = parent.error().kind == kivora_platform::OpenFailure::not_regular;
        return std::unexpected("cannot resolve destination directory: " +
                               (link ? std::string(folder_replaced_reason) : parent.error().reason));
    }
    // The open folder moves into the result, so later calls find the name in that same folder.
    auto resolved = kivora_publish::resolve_destination_in(std::move(parent->folder), parent->name);
    if (!resolved) return std::unexpected(resolved.error());
    return PublishTarget(std::move(*resolved));
}

// A dangling link counts as something, since the link itself is examined.
bool something_at(const PublishTarget& target) {
    const auto [folder, name] = folder_and_name(target);
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// True means a file was removed, false that there was none; anything else is an error.
std::expected<bool, std::string> remove_regular_at(const PublishTarget& target) {
    const auto [folder, name] = folder_and_name(target);
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // ENOTDIR means a component on the way is no folder, so nothing can exist at the path.
        if (error == ENOENT || error == ENOTDIR) return false;
        return std::unexpected("cannot inspect it: " + kivora_platform::system_error_text(error));
    }
    // Links are refused here too, as the status is the link's own.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::string("refusing to remove: existing path is not a regular file"));
    if (::unlinkat(folder, name, 0) != 0)
        return std::unexpected("cannot remove it: " + kivora_platform::system_error_text(errno));
    return true;
}

} // namespace kivora_lib
