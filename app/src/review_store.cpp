#include "kivora_lib/review_store.hpp"

#include "base/hex.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/text_files.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "platform/regular_file.hpp"

#include <sys/stat.h>

namespace kivora_lib {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

namespace {

// "<name>.json" -> "<name>.json.tmp" beside it.
fs::path temporary_of(const fs::path& target) {
    fs::path tmp = target;
    tmp.replace_extension("json.tmp");
    return tmp;
}

std::expected<void, std::string> replace_text(const fs::path& target, std::string_view contents) {
    auto replaced = kivora_platform::replace_file_owner_only(temporary_of(target), target, contents);
    if (replaced) return {};
    const auto& e = replaced.error();
    return std::unexpected(
        (e.stage != kivora_platform::ReplaceError::Stage::rename ? "write failed: " : "rename failed: ") +
        e.reason);
}

} // namespace

fs::path sessions_dir() {
    if (auto dir = data_dir_override()) return *dir / "sessions";
    return profile_kivora_dir() / "sessions";
}

fs::path signatures_file_path() {
    return profile_kivora_dir() / "signatures.json";
}

bool is_session_key(std::string_view key) {
    return key.size() == 64 && kivora_base::is_lower_hex(key);
}

std::expected<fs::path, std::string> session_file_path(const fs::path& dir, std::string_view key) {
    if (!is_session_key(key)) return std::unexpected(std::string("invalid session key"));
    return dir / (std::string(key) + ".json");
}

std::expected<std::string, std::string> read_signatures() {
    auto text = read_text_file(signatures_file_path(), max_review_record_bytes);
    if (!text) return std::unexpected("read signatures failed: " + text.error());
    return text->value_or(std::string());
}

namespace {

std::string too_large_text(std::string_view what) {
    return std::string(what) + " is larger than " + std::to_string(max_review_record_bytes) +
           " bytes; nothing was saved";
}

// The number of session files (name ending ".json") in dir, counting up to limit.
std::size_t count_sessions(const fs::path& dir, std::size_t limit) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator() && count < limit;
         it.increment(ec))
        if (it->path().extension() == ".json") ++count;
    return count;
}

} // namespace

std::expected<void, std::string> write_signatures(std::string_view contents) {
    if (contents.size() > max_review_record_bytes)
        return std::unexpected(too_large_text("the signatures text"));
    fs::path target = signatures_file_path();
    // Images of the user's handwritten signature: the folder is the user's alone.
    if (auto made = kivora_platform::create_dirs_owner_only(target.parent_path()); !made)
        return std::unexpected("mkdir failed: " + made.error());
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        return std::unexpected("mkdir failed: " + std::make_error_code(std::errc::file_exists).message());
    return replace_text(target, contents);
}

std::expected<std::string, std::string> read_review_session(std::string_view key) {
    auto path = session_file_path(sessions_dir(), key);
    if (!path) return std::unexpected(path.error());
    if (auto checked = check_store_dir_for_reading(sessions_dir()); !checked)
        return std::unexpected("read session failed: " + checked.error());
    auto text = read_text_file(*path, max_review_record_bytes);
    if (!text) return std::unexpected("read session failed: " + text.error());
    return text->value_or(std::string());
}

std::expected<void, std::string> write_review_session(std::string_view key, std::string_view contents) {
    fs::path dir = sessions_dir();
    auto path = session_file_path(dir, key);
    if (!path) return std::unexpected(path.error());
    if (contents.empty()) {
        std::error_code ec;
        fs::remove(*path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected("remove session failed: " + ec.message());
        return {};
    }
    if (contents.size() > max_review_record_bytes) return std::unexpected(too_large_text("the session"));
    // Restricted to its owner every time, also when it exists.
    if (auto secured = kivora_platform::ensure_private_dir(dir); !secured)
        return std::unexpected(secured.error());
    std::error_code ec;
    if (!fs::exists(*path, ec) && count_sessions(dir, max_stored_sessions) >= max_stored_sessions)
        return std::unexpected("too many review sessions are stored (" + std::to_string(max_stored_sessions) +
                               "); nothing was saved");
    return replace_text(*path, contents);
}

std::expected<std::vector<std::string>, std::string>
list_review_sessions(std::chrono::system_clock::time_point now) {
    std::vector<std::string> texts;
    std::size_t listed_bytes = 0;
    if (auto checked = check_store_dir_for_reading(sessions_dir()); !checked)
        return std::unexpected("list sessions failed: " + checked.error());
    std::error_code ec;
    fs::directory_iterator it(sessions_dir(), ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return texts;
        return std::unexpected("list sessions failed: " + ec.message());
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        if (entry.extension() != ".json") continue;
        struct stat st {};
        if (::stat(entry.c_str(), &st) != 0) continue;
        auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now > written && now - written > session_retention) {
            std::error_code rm;
            fs::remove(entry, rm);
            continue;
        }
        if (texts.size() >= max_listed_sessions || listed_bytes >= max_listed_session_bytes) continue;
        auto text =
            read_text_file(entry, std::min(max_review_record_bytes, max_listed_session_bytes - listed_bytes));
        if (text && *text) {
            listed_bytes += (*text)->size();
            texts.push_back(std::move(**text));
        }
    }
    return texts;
}

void register_review_store_commands(Dispatcher& commands) {
    auto null_or = [](std::expected<void, std::string> done) -> CommandResult {
        if (!done) return std::unexpected(done.error());
        return JsonValue(nullptr);
    };
    auto text_or = [](std::expected<std::string, std::string> text) -> CommandResult {
        if (!text) return std::unexpected(text.error());
        return JsonValue(std::move(*text));
    };
    commands.register_command("read_signatures", CommandRun::sync, [text_or](CommandCall&) -> CommandResult {
        return text_or(read_signatures());
    });
    commands.register_command("write_signatures", CommandRun::sync,
                              [null_or](CommandCall& call) -> CommandResult {
                                  auto contents = call.args.text("contents");
                                  if (!contents) return std::unexpected(contents.error());
                                  return null_or(write_signatures(*contents));
                              });
    commands.register_command("read_review_session", CommandRun::sync,
                              [text_or](CommandCall& call) -> CommandResult {
                                  auto key = call.args.text("key");
                                  if (!key) return std::unexpected(key.error());
                                  return text_or(read_review_session(*key));
                              });
    commands.register_command("write_review_session", CommandRun::sync,
                              [null_or](CommandCall& call) -> CommandResult {
                                  auto key = call.args.text("key");
                                  if (!key) return std::unexpected(key.error());
                                  auto contents = call.args.text("contents");
                                  if (!contents) return std::unexpected(contents.error());
                                  return null_or(write_review_session(*key, *contents));
                              });
    commands.register_command("list_review_sessions", CommandRun::sync, [](CommandCall&) -> CommandResult {
        auto texts = list_review_sessions(std::chrono::system_clock::now());
        if (!texts) return std::unexpected(texts.error());
        JsonValue list = JsonValue::array();
        for (auto& t : *texts)
            list.push_back(JsonValue(std::move(t)));
        return list;
    });
}

} // namespace kivora_lib
