#pragma once
// The front end's own records on disk: review sessions (one file per 64-hex key) and the saved signatures
// (one text). Their contents are stored and returned as they are, never parsed. Folders are created
// owner-only (0700) and files are written owner-only (0600) through "<name>.json.tmp" and a rename.
//
// Locations: sessions in "<KIVORA_DATA_DIR>/sessions" when that variable names a folder (see
// data_dir_override), else "~/.kivora/sessions"; signatures always in "~/.kivora/signatures.json".

#include "kivora_lib/dispatcher.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

// The largest session or signatures text stored or read back.
inline constexpr std::size_t max_review_record_bytes = std::size_t{8} << 20;
// A listing answers at most this many bytes of session texts in all (whole texts, in listing order).
inline constexpr std::size_t max_listed_session_bytes = std::size_t{32} << 20;
// At most this many sessions are stored; a new one past it is refused (an existing one may be rewritten).
inline constexpr std::size_t max_stored_sessions = 200;
// Sessions not written for longer than this are removed by a listing.
inline constexpr std::chrono::seconds session_retention{2592000};
inline constexpr std::size_t max_listed_sessions = 50;

std::filesystem::path sessions_dir();
std::filesystem::path signatures_file_path();
bool is_session_key(std::string_view key);
// dir / "<key>.json", or "invalid session key".
std::expected<std::filesystem::path, std::string> session_file_path(const std::filesystem::path& dir,
                                                                    std::string_view key);

std::expected<std::string, std::string> read_signatures();
std::expected<void, std::string> write_signatures(std::string_view contents);
std::expected<std::string, std::string> read_review_session(std::string_view key);
std::expected<void, std::string> write_review_session(std::string_view key, std::string_view contents);
std::expected<std::vector<std::string>, std::string>
list_review_sessions(std::chrono::system_clock::time_point now);

// read_signatures, write_signatures, read_review_session, write_review_session, list_review_sessions.
void register_review_store_commands(Dispatcher& commands);

} // namespace kivora_lib
