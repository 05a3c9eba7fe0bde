/*
 * Turns usage events into JSON objects, one per line, and appends them to funnel.jsonl in the
 * profile folder. log_funnel_event drives the rest: it finds the path, creates the folder, opens
 * the file and writes one line. Its failures stay inside it, so a command can log without checking
 * anything.
 */
#include "kivora_lib/usage_log.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/text_files.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"

#include <cstdio>
#include <span>

namespace kivora_lib {

std::filesystem::path funnel_log_path() {
    return profile_kivora_dir() / "funnel.jsonl";
}

std::string funnel_event_line(const FunnelEvent& record) {
    std::string line = "{\"timestamp\":";
    kivora_base::append_json_string(line, record.timestamp);
    line += ",\"event\":";
    kivora_base::append_json_string(line, record.event);
    // An absent hash drops the key altogether instead of writing null.
    if (record.cert_id_hash) {
        line += ",\"cert_id_hash\":";
        kivora_base::append_json_string(line, *record.cert_id_hash);
    }
    line += '}';
    return line;
}

std::string funnel_timestamp() {
    std::string now = now_rfc3339();
    // An empty clock result becomes a fixed word, so the timestamp field is never blank.
    return now.empty() ? std::string("invalid-timestamp") : now;
}

void log_funnel_event(const FunnelEvent& record) noexcept {
    try {
        const std::filesystem::path path = funnel_log_path();
        (void)kivora_platform::create_dirs_owner_only(path.parent_path());
        auto file = kivora_platform::open_append_owner_only(path);
        if (!file) {
            std::string message = "funnel: could not write to " + path.string() + ": " + file.error() + "\n";
            std::fputs(message.c_str(), stderr);
            return;
        }
        // The newline is joined on before the write, so record and line end go out in one call.
        std::string line = funnel_event_line(record) + "\n";
        (void)kivora_platform::write_and_flush(
            file->get(),
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    } catch (...) { // logging never reaches the caller
    }
}

} // namespace kivora_lib
