#pragma once
// The privilege-log rows of one output of a production: the file must be exactly the one the sealed
// production manifest records (its SHA-256), and its embedded version 2 audit report must verify against
// the file and its seal; the rows are the report's entries, in its order.

#include "base/json.hpp"
#include "kivora_lib/dispatcher.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib::production {

// [{"page": n, "reason_code": "..."}, ...] for the file's bytes, or the refusal.
std::expected<kivora_base::JsonValue, std::string> privilege_log_rows(std::span<const std::uint8_t> file,
                                                                      std::string_view expected_sha256);

// Registers privilege_log_entries.
void register_privilege_log_command(Dispatcher& commands);

} // namespace kivora_lib::production
