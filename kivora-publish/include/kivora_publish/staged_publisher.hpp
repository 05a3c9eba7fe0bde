#pragma once
// The staged publisher: every file the program writes for the user goes through publish_staged. An output
// never appears half-written under its name. The bytes are written to a fresh ".kivora-<16 hex digits>.tmp"
// file (0600, created exclusively, never through a link) in the destination's canonical folder, flushed,
// read back (in pieces, compared with the bytes written: a file that differs is refused with "the file
// read back from disk differs from the file written"), judged by the output's read-back verifier (given the
// bytes the file was found to hold), then published under the destination name: by
// hard link in NeverReplace mode, by rename in Replace mode. The published file is then compared, by
// identity and content, with what was verified. Every failure text says what was left on disk.
//
// Files are reached through the destination folder's descriptor (resolved once) and judged by identity
// (device and inode) on an opened descriptor, never by a test of a name followed by a second use of it.
// Only regular files count: a folder, a link, a FIFO, a socket or a device at a name is "not a regular
// file", and nothing opened here blocks on a FIFO or reads a device.
//
// Beyond the plain steps, three things keep the user's files safe:
// - NeverReplace without hard links publishes with a rename that refuses an existing name
//   (renameat2 RENAME_NOREPLACE), so a file created at the destination in between is never replaced. Only a
//   file system that cannot do that (EINVAL) gets the look-then-rename fallback.
// - Replace over an existing file exchanges the two names (RENAME_EXCHANGE): the replaced file waits under
//   the staging name until the published copy compared equal, is deleted only then, and is exchanged back
//   when the comparison fails. A failure text names the replaced file wherever it is left.
// - The staged descriptor stays open through the link or rename, the comparison and the removal of the
//   staging name.

#include "platform/regular_file.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace kivora_publish {

enum class PublishMode {
    NeverReplace, // an existing destination is refused; published by hard link (or a no-replace rename)
    Replace,      // an existing regular file at the destination is replaced
};

// The identity of an open file: the device (st_dev) and the inode number (st_ino). A hard link and a
// rename keep it; a copy does not.
struct FileIdentity {
    std::uint64_t volume_serial_number = 0;
    std::uint64_t file_index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identity_of(const struct stat& status);

// An operating-system error (an errno value).
struct SystemError {
    int code = 0;
    std::string text() const { return kivora_platform::system_error_text(code); }
    bool not_found() const;
};

// Judges the bytes read back from the staged file; a refusal is a reason text.
using ReadBackVerifier = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// The calls through which the publisher changes names, so that tests can make them fail or let another
// "process" act at the right moment. Each answers 0 or an errno value.
struct PublishSystem {
    // linkat(folder, from, folder, to, 0)
    std::function<int(int folder, const char* from, const char* to)> link;
    // renameat2(folder, from, folder, to, flags)
    std::function<int(int folder, const char* from, const char* to, unsigned flags)> rename;
    // Runs right before the staged file is linked or renamed to the destination name, and right after.
    std::function<void()> before_publish;
    std::function<void()> after_publish;
    // Runs right after the staged file is written and flushed, before it is read back.
    std::function<void()> after_write;
};
const PublishSystem& system_calls();

// The destination's canonical folder (opened) and the file's name in it.
struct ResolvedDestination {
    kivora_platform::FileHandle folder;
    std::string folder_path; // canonical, links resolved
    std::string name;
    std::string path() const; // the resolved destination: folder_path joined with name
    std::string path_of(const std::string& other_name) const;
};

// The folder is the destination's parent ("." when it has none), opened and asked for its final path.
// Refusals: "cannot resolve destination directory: <error>", "refusing to write: destination has no file
// name" (nothing after the last "/", or "." or "..").
std::expected<ResolvedDestination, std::string> resolve_destination(const std::string& destination);
// The same for a folder the caller already opened (O_RDONLY | O_DIRECTORY: it is flushed), e.g. a folder
// held since the user chose it, so that nothing walks the folder's path again; the refusals are the same.
std::expected<ResolvedDestination, std::string> resolve_destination_in(kivora_platform::FileHandle folder,
                                                                       std::string name);

// Publishes bytes at destination. Refusals (prefixes), with what they leave on disk:
//   "refusing to write: existing path is not a regular file"                      nothing new
//   "refusing to publish: a file already exists at the destination and this output never replaces one"
//   "cannot resolve destination directory: ", "refusing to write: destination has no file name",
//   "staging name: ", "write failed: "                                            nothing new
//   "write failed: ", "reread failed: ", "refusing to publish the output: " + reason, the staged-file swap
//   text, the link texts, "rename failed: "    the staging file is removed, or the text says it was not:
//                                               "; the unpublished staged file at <p> could not be removed
//                                               (<error>) and must not be used"
//   after publishing: "refusing to publish the output: " + reason + what became of the destination, or
//   "the output was published, but " + what remains at the staging name.
std::expected<void, std::string> publish_staged(const std::string& destination,
                                                std::span<const std::uint8_t> bytes, PublishMode mode,
                                                const ReadBackVerifier& verify,
                                                const PublishSystem& system = system_calls());

// publish_staged for bytes that are also the content of an open file (source, read from its start; its
// offset is left alone): the staged file is filled by the kernel from the source file (copy_file_range)
// rather than from memory, which is cheaper for a large file. Everything else is publish_staged's: the
// staged file is read back against bytes and judged by verify, so a source that does not hold exactly
// bytes is never published (when the copy cannot be made or comes out too short or too long, the staged
// file is written from bytes instead). No source: publish_staged.
std::expected<void, std::string> publish_staged_copy(const std::string& destination,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::optional<int> source, PublishMode mode,
                                                     const ReadBackVerifier& verify,
                                                     const PublishSystem& system = system_calls());

// publish_staged into a destination already resolved (resolve_destination_in): the same steps and refusals.
std::expected<void, std::string> publish_staged_in(ResolvedDestination destination,
                                                   std::span<const std::uint8_t> bytes, PublishMode mode,
                                                   const ReadBackVerifier& verify,
                                                   const PublishSystem& system = system_calls());

// publish_staged with a verifier that also answers a value, handed back after a successful publish.
template <class T, class Verify>
std::expected<T, std::string>
publish_staged_with_value(const std::string& destination, std::span<const std::uint8_t> bytes,
                          PublishMode mode, Verify&& verify, const PublishSystem& system = system_calls()) {
    std::optional<T> value;
    auto published = publish_staged(
        destination, bytes, mode,
        [&](std::span<const std::uint8_t> read_back) -> std::expected<void, std::string> {
            auto judged = verify(read_back);
            if (!judged) return std::unexpected(std::move(judged.error()));
            value.emplace(std::move(*judged));
            return {};
        },
        system);
    if (!published) return std::unexpected(std::move(published.error()));
    return std::move(*value);
}

// Whether path names, right now, a regular file with this identity: false for a folder, a link, a FIFO,
// a socket or a device (never opened); otherwise the file is opened (O_NOFOLLOW | O_NONBLOCK) and its
// descriptor judged.
std::expected<bool, SystemError> is_same_regular_file(FileIdentity identity, const std::string& path);

// The identity of what path names (links followed; folders too), taken on a descriptor opened only to
// name the file (O_PATH: no FIFO is waited for, no device read). The caller owns the handle.
std::expected<std::pair<FileIdentity, kivora_platform::FileHandle>, SystemError>
file_identity(const std::string& path);

// stat(path), following links; absent when nothing is there (ENOENT) or a component is not a folder
// (ENOTDIR).
std::expected<std::optional<struct stat>, SystemError> metadata_if_present(const std::string& path);

// Both paths resolve (realpath) to the same canonical path, compared exactly; false when either cannot be
// resolved.
bool same_canonical_path(const std::string& a, const std::string& b);

} // namespace kivora_publish
