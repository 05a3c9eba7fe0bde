#pragma once
// The records that cross the proposal exchange folder: proposals written by agent tools (and rewritten by
// us when they are decided), the presence files of connected agent tools, and their JSON forms.
//
// Every file of the folder may come from another program, so reading is defensive: a file is opened once
// without following a link and without blocking (a FIFO never stalls the caller), it must be a regular
// file, and at most max_record_bytes + 1 bytes are read; anything else is no record and is left on disk.

#include "base/json.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib::proposals {

// The largest proposal or client file that is read, and the most JSON values one may hold (a parsed value
// costs far more memory than its text): records are small, and whoever can write the folder could plant
// many large ones.
inline constexpr std::size_t max_record_bytes = std::size_t{256} << 10;
inline constexpr std::size_t max_record_values = 8192;
// The most proposal files one listing reads (the rest wait for a later listing).
inline constexpr std::size_t max_listed_records = 256;
// The most one listing sends the page, in JSON bytes (compact) and in values: the inbox shows the oldest
// pending proposals that fit, and the others once those are decided.
inline constexpr std::size_t max_listing_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_listing_values = 32768;
// The most bytes of new or changed proposal files one listing reads; the files beyond wait for the next
// listing (files read before are not read again while they are unchanged).
inline constexpr std::size_t max_listing_read_bytes = std::size_t{8} << 20;

struct ProposalClient {
    std::string name;
    std::string version;
};

struct ProposalRegion {
    std::uint32_t page = 0; // zero-based
    double x = 0, y = 0, width = 0, height = 0;
    std::optional<std::string> reason;
};

struct Proposal {
    std::string id;
    std::string created_at;
    ProposalClient client;
    std::string tool;
    std::string pdf_path;    // "pdfPath"
    std::string output_path; // "outputPath"
    std::optional<std::vector<ProposalRegion>> regions;
    std::optional<std::vector<std::string>> kinds;
    std::string status;
    std::optional<std::string> resolved_at;
    std::optional<std::string> output;
    std::optional<std::string> verdict;
    std::optional<std::string> note;
    // Top-level members of the file that are not listed above, by name (the later of two equal names).
    std::map<std::string, kivora_base::JsonValue> extra;
};

struct ConnectedClient {
    std::string name;
    std::string version;
    std::uint64_t pid = 0;
    std::string updated_at;
};

// 24 characters, each 0-9 or a-f.
bool is_proposal_id(std::string_view text);

// A proposal from its file's text: one JSON value (nesting at most 128 deep) holding every required member
// with the right type, no listed member twice and a page that is an integer from 0 to 2^32 - 1.
std::optional<Proposal> parse_proposal(std::string_view text);
// The proposal in the file at path (see above for how it is opened); nothing for a missing, unreadable,
// oversized or non-regular file and for a file that is no proposal.
std::optional<Proposal> read_proposal(const std::filesystem::path& path);

// The listed members in writing order, then the extra members by name; absent optional members left out.
kivora_base::JsonValue proposal_json(const Proposal& proposal);
// {"name", "version"}, as proposals and decision-log lines carry it.
kivora_base::JsonValue proposal_client_json(const ProposalClient& client);
// The file form: two spaces per level, one line feed after the closing brace.
std::string proposal_file_text(const Proposal& proposal);

// A connected client from its file's text (other members ignored) and from its file.
std::optional<ConnectedClient> parse_connected_client(std::string_view text);
std::optional<ConnectedClient> read_connected_client(const std::filesystem::path& path);
kivora_base::JsonValue connected_client_json(const ConnectedClient& client);

} // namespace kivora_lib::proposals
