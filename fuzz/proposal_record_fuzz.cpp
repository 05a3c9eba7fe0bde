// Proposal and client files as agent tools (or anyone who can write into the exchange folder) leave
// them: any text either reads or is refused. A proposal that reads is written in the file form, which
// reads back as the same record and writes the same bytes again; its times give an age or none.
#include "kivora_lib/proposals/exchange_folder.hpp"
#include "kivora_lib/proposals/records.hpp"

#include "base/json_writer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kivora_lib::proposals;

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto now = std::chrono::system_clock::now();

    if (const auto proposal = parse_proposal(text)) {
        const std::string file = proposal_file_text(*proposal);
        check(!file.empty() && file.back() == '\n');
        const auto back = parse_proposal(file);
        check(back.has_value());
        check(proposal_file_text(*back) == file);
        check(kivora_base::write_json_compact(proposal_json(*back)) ==
              kivora_base::write_json_compact(proposal_json(*proposal)));
        (void)record_age_seconds(proposal->created_at, now);
        if (proposal->resolved_at) (void)record_age_seconds(*proposal->resolved_at, now);
        (void)is_proposal_id(proposal->id);
        (void)proposal_log_line(*proposal, "2026-01-01T00:00:00Z");
    }
    if (const auto client = parse_connected_client(text)) {
        const auto back = parse_connected_client(kivora_base::write_json_compact(connected_client_json(*client)));
        check(back.has_value() && back->name == client->name && back->version == client->version &&
              back->pid == client->pid && back->updated_at == client->updated_at);
        (void)record_age_seconds(client->updated_at, now);
    }
    return 0;
}
