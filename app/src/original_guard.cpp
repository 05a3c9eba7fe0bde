#include "kivora_lib/original_guard.hpp"

#include "kivora_lib/path_gates.hpp"
#include "kivora_publish/staged_publisher.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace kivora_lib {

using kivora_publish::SystemError;

std::expected<void, std::string> guard_not_original(ApprovedReadPaths* read, const std::string& destination) {
    auto cannot_check = [](const SystemError& error) {
        return std::unexpected(std::string(original_check_failed) + error.text());
    };
    auto dest_metadata = kivora_publish::metadata_if_present(destination);
    if (!dest_metadata) return cannot_check(dest_metadata.error());
    if (!*dest_metadata) return {}; // nothing there to replace
    if (!read) return std::unexpected(std::string("approved-read-paths state poisoned"));
    std::vector<std::string> approved = read->files.with(
        [](PathTextSet& files) { return std::vector<std::string>(files.begin(), files.end()); });

    for (const std::string& path : approved) {
        // Looked up again for each path: the destination may change while the list is walked.
        auto metadata = kivora_publish::metadata_if_present(path);
        if (!metadata) return cannot_check(metadata.error());
        if (!*metadata) continue; // an approved file that is gone
        auto dest_now = kivora_publish::metadata_if_present(destination);
        if (!dest_now) return cannot_check(dest_now.error());
        if (!*dest_now) continue;
        // Identities are taken on descriptors that only name the files (a FIFO is not waited for).
        auto approved_identity = kivora_publish::file_identity(path);
        auto dest_identity = kivora_publish::file_identity(destination);
        if (approved_identity && dest_identity && approved_identity->first == dest_identity->first)
            return std::unexpected(std::string(replaces_original_refusal));
        if (kivora_publish::same_canonical_path(path, destination))
            return std::unexpected(std::string(replaces_original_refusal));
        if (!approved_identity) return cannot_check(approved_identity.error());
        if (!dest_identity) return cannot_check(dest_identity.error());
    }
    return {};
}

} // namespace kivora_lib
