#pragma once
// The staged publisher: an output never appears half-written under its name. The bytes are written to a
// fresh ".kivora-<16 hex digits>.tmp" file beside the destination, flushed, read back and judged by the
// output's read-back check, then renamed over the destination; the published file is then compared, by
// identity and content, with what was checked. Every failure text says what was left on disk.
//
// Files are reached through the destination folder's descriptor (resolved once, links followed only for
// the folder itself) and judged by identity (device and inode), never by a test of a name followed by a
// second use of that name.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kivora_publish {

// Judges the bytes read back from the staged file (read_back) against the bytes written; a refusal is a
// reason text.
using ReadBackCheck = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> read_back,
                                                                     std::span<const std::uint8_t> written)>;

enum class PublishMode {
    replace, // an existing regular file at the destination is replaced
};

// Publishes bytes at destination. Refusals (prefixes): "refusing to write: existing path is not a regular
// file" (a folder or a link at the destination; nothing new), "cannot resolve destination directory: ",
// "refusing to write: destination has no file name", "staging name: ", "write failed: ", "reread failed: ",
// "refusing to publish the output: <reason of the check>", "refusing to publish the output: the staged file
// was replaced by a different file after it was written", "rename failed: ", and after the rename the
// comparison and staging-name texts. A staging file that cannot be removed after a failure is named:
// "; the unpublished staged file at <path> could not be removed (<error>) and must not be used".
std::expected<void, std::string> publish_staged(const std::string& destination,
                                                std::span<const std::uint8_t> bytes, PublishMode mode,
                                                const ReadBackCheck& check);

// The publisher of write_file_bytes: replacing allowed, with the saved-copy check as the read-back check.
std::expected<void, std::string> publish_written_file(const std::string& destination,
                                                      std::span<const std::uint8_t> bytes,
                                                      const ReadBackCheck& check_saved_copy);

} // namespace kivora_publish
