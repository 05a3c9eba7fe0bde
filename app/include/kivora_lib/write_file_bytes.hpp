#pragma once
// write_file_bytes: saves bytes the front end produced at an approved write path through the staged
// publisher, after removing a carried audit report or seal that no longer verifies. It replaces only a file
// the user chose in a save dialog or one that this command wrote in this run; into an approved output
// folder it writes only new files, and a file that merely lies there is refused by the publisher
// ("refusing to publish: a file already exists at the destination and this output never replaces one").

#include "kivora_lib/dispatcher.hpp"
#include "kivora_publish/staged_publisher.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

namespace kivora_lib {

class App;

// The files write_file_bytes published in this run (a managed state): device, inode and the time of the
// inode's last change, in nanoseconds, so that a new file that reuses a removed file's inode number, or a
// file changed since, is not taken for one written here.
struct SessionWrittenFiles {
    std::set<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> files;
};

// Whether write_file_bytes may replace a file at path: chosen in a save dialog (the path text itself), or
// the same file it published earlier in this run.
bool may_replace_saved_file(App& app, const std::string& path);

// How a command publishes a file the page asks it to write at path: replacing what is there only where
// may_replace_saved_file allows it, for path or (for a sidecar) for the output it belongs to; otherwise a
// file already there is never replaced, whatever the page asked for.
kivora_publish::PublishMode replace_mode_for(App& app, const std::string& path);

// A file a command just published at path: a later write of the same file may replace it.
void note_session_written(App& app, const std::string& path);

void register_write_file_bytes(Dispatcher& commands);

} // namespace kivora_lib
