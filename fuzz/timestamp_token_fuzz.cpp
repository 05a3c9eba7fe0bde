// RFC 3161 time-stamp tokens (DER), judged against an injected trust anchor (the root of the test
// hierarchy that made the seed tokens) and an injected clock. Any bytes give an answer,
// the same answer twice; what a token proves about its signer and chain does not depend on the digest it
// is judged against, and without anchors no chain is validated; a validated chain leaves no warning about
// the signer's certificate. The record made from the token writes and reads back as itself.
#include "kivora_audit/anchor_record.hpp"
#include "kivora_verify/timestamp/anchor_verification.hpp"
#include "kivora_verify/timestamp/token_check.hpp"
#include "timestamp_seeds.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace kivora_verify::timestamp;
using timestamp_seeds::kDigest;
using timestamp_seeds::kDigestHex;
using timestamp_seeds::kNow;
using timestamp_seeds::kTestRoot;

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_except_imprint(const TokenCheck& a, const TokenCheck& b) {
    return a.tst_gen_time == b.tst_gen_time && a.policy_oid == b.policy_oid &&
           a.token_self_consistent == b.token_self_consistent &&
           a.chain_validated_to_pinned_root == b.chain_validated_to_pinned_root && a.warnings == b.warnings;
}

bool is_rfc3339_answer(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS, then nothing, or 3, 6 or 9 fraction digits, then Z.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t.back() != 'Z')
        return false;
    const std::size_t fraction = t.size() == 20 ? 0 : t.size() - 21;
    return t.size() == 20 || (t[19] == '.' && (fraction == 3 || fraction == 6 || fraction == 9));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> token(data, size);
    TokenCheckOptions options;
    options.roots_pem = kTestRoot;
    options.now = kNow;

    const TokenCheck judged = check_timestamp_token(token, kDigest, options);
    for (const std::string& w : judged.warnings) {
        check(!w.empty());
        if (judged.chain_validated_to_pinned_root)
            check(!w.starts_with("TSA certificate does not chain") &&
                  !w.starts_with("TSA certificate lacks") && !w.starts_with("token's signing certificate"));
    }
    if (judged.tst_gen_time) check(is_rfc3339_answer(*judged.tst_gen_time));

    const TokenCheck again = check_timestamp_token(token, kDigest, options);
    check(same_except_imprint(again, judged) &&
          again.message_imprint_matches == judged.message_imprint_matches);

    const std::array<std::uint8_t, 32> other{};
    const TokenCheck elsewhere = check_timestamp_token(token, other, options);
    check(same_except_imprint(elsewhere, judged));

    TokenCheckOptions no_anchors = options;
    no_anchors.roots_pem = {};
    const TokenCheck unanchored = check_timestamp_token(token, kDigest, no_anchors);
    check(!unanchored.chain_validated_to_pinned_root);
    check(unanchored.token_self_consistent == judged.token_self_consistent);
    check(unanchored.message_imprint_matches == judged.message_imprint_matches);

    // The anchor record of this token: anchored exactly when imprint and signer hold; it reads back.
    const auto record =
        anchor_record_from_token(kDigestHex, "https://tsa.example/", "2026-12-16T07:42:09Z", token, options);
    check(record.anchored == (judged.message_imprint_matches && judged.token_self_consistent));
    const auto text = record.serialize();
    check(text.has_value());
    const auto back = kivora_seal::anchor::parse_anchor_record(*text);
    check(back.has_value() && *back == record);

    // The time text reader on the same bytes.
    const std::string_view as_text(reinterpret_cast<const char*>(data), size);
    if (const auto time = rfc3339_from_generalized_time(as_text)) check(is_rfc3339_answer(*time));
    return 0;
}
