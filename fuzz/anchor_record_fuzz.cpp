// Anchor records (`.anchor.json`) and their offline check against the bytes they claim to anchor, with an
// injected trust anchor (the root of the test hierarchy that made the seed tokens) and clock. A record
// that reads writes and reads back as itself; the check never fails, answers the same twice, and calls an
// anchor valid only when the digest, the proof path, the token's signer and its imprint all hold.
#include "kivora_audit/anchor_record.hpp"
#include "kivora_verify/timestamp/anchor_verification.hpp"
#include "timestamp_seeds.hpp"

#include "base/json_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace kivora_verify::timestamp;
using timestamp_seeds::kNow;
using timestamp_seeds::kPayload;
using timestamp_seeds::kTestRoot;

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> pdf(reinterpret_cast<const std::uint8_t*>(kPayload.data()),
                                            kPayload.size());
    TokenCheckOptions options;
    options.roots_pem = kTestRoot;
    options.now = kNow;

    if (const auto record = kivora_seal::anchor::parse_anchor_record(text)) {
        const auto written = record->serialize();
        check(written.has_value());
        const auto back = kivora_seal::anchor::parse_anchor_record(*written);
        check(back.has_value() && *back == *record);
        check(back->serialize() == written);
    } else {
        check(!record.error().text.empty());
    }

    const AnchorVerification v = verify_anchor(pdf, text, options);
    check(!v.anchor_valid || (v.sidecar_parsed && v.digest_matches_pdf && v.merkle_path_valid &&
                              v.token_self_consistent && v.message_imprint_matches_root));
    if (!v.sidecar_parsed)
        check(!v.claims_anchored && !v.digest_matches_pdf && !v.merkle_path_valid &&
              !v.token_self_consistent && !v.chain_validated_to_pinned_root && v.warnings.size() == 1);
    check(v.anchor_valid || !v.warnings.empty() || !v.merkle_path_valid || !v.token_self_consistent ||
          !v.message_imprint_matches_root);
    const AnchorVerification again = verify_anchor(pdf, text, options);
    check(kivora_base::write_json_compact(again.to_json()) == kivora_base::write_json_compact(v.to_json()));
    return 0;
}
