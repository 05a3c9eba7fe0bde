#pragma once
// The commands that give the front end its view of the proposal exchange: the pending proposals (expired
// and old decided ones tidied on the way), a decision on one proposal, the connected agent tools, the
// accept-in-app flag, the state folder (and a warning about it) and whether our presence record is
// being written.

#include "base/json.hpp"
#include "kivora_lib/dispatcher.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kivora_lib::proposals {

inline constexpr std::int64_t proposal_expiry_seconds = 604'800; // seven days
inline constexpr std::int64_t decided_kept_seconds = 86'400;     // one day
inline constexpr std::int64_t client_listed_below_seconds = 61;
inline constexpr std::int64_t client_deleted_above_seconds = 600;
inline constexpr std::string_view expiry_note = "nobody decided on it within seven days";

// The pending proposals of folder, oldest created_at text first, as many as fit in max_listing_bytes and
// max_listing_values; files of proposals that expired are
// rewritten (their log line appended only once the rewrite succeeded), decided ones older than a day
// deleted. An error only when the folder cannot be listed.
std::expected<kivora_base::JsonValue, std::string> list_proposals(const std::filesystem::path& folder,
                                                                  std::chrono::system_clock::time_point now);

// A listing with its revision: the number changes whenever the listing would differ from the one before
// (the same folder's), and the list is left out (none) when it is the revision the caller already holds.
struct ProposalListing {
    std::uint64_t revision = 0;
    std::optional<kivora_base::JsonValue> proposals;
};
std::expected<ProposalListing, std::string> list_proposals_since(const std::filesystem::path& folder,
                                                                 std::chrono::system_clock::time_point now,
                                                                 std::optional<std::uint64_t> held);

// The agent tools of folder seen in the last minute, by name; files older than ten minutes deleted.
std::expected<kivora_base::JsonValue, std::string> list_clients(const std::filesystem::path& folder,
                                                                std::chrono::system_clock::time_point now);

// proposals_list {revision?}: without a revision, the listing as an array; with one (the revision the page
// holds, 0 for none), {revision, proposals} with proposals null when the listing is unchanged.
void register_proposal_commands(Dispatcher& commands);

} // namespace kivora_lib::proposals
