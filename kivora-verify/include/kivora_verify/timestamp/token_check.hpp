#pragma once
// Judging one RFC 3161 time-stamp token against the digest it should cover. The check never fails as a
// whole: every problem becomes a warning sentence and a false flag. The authority is trusted only when its
// certificate chains, at the token's own time, to one of two roots compiled into the program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify::timestamp {

struct TokenCheck {
    std::vector<std::string> warnings;       // in the order of the checks
    std::optional<std::string> tst_gen_time; // RFC 3339 UTC with 0, 3, 6 or 9 fraction digits
    std::optional<std::string> policy_oid;   // dotted decimal
    bool message_imprint_matches = false;
    bool token_self_consistent = false;
    bool chain_validated_to_pinned_root = false;
};

// The PEM text of the two pinned roots (DigiCert Trusted Root G4, DigiCert Assured ID Root CA).
std::string_view pinned_tsa_roots_pem();

struct TokenCheckOptions {
    // The trust anchors as PEM text; tests inject their own.
    std::string_view roots_pem = pinned_tsa_roots_pem();
    // The current time in seconds since the Unix epoch, for the validity warning; none: the system clock.
    std::optional<std::int64_t> now;
};

// token_der: the DER of the token's ContentInfo. expected_digest: any length; a length other than the
// imprint's never matches.
TokenCheck check_timestamp_token(std::span<const std::uint8_t> token_der,
                                 std::span<const std::uint8_t> expected_digest,
                                 const TokenCheckOptions& options = {});

// A GeneralizedTime text ("YYYYMMDDHHMMSS[.f...]Z") as RFC 3339 UTC: no fraction when it is zero, else 3, 6
// or 9 digits, the fewest that hold it (digits beyond the ninth are dropped). None for any other text.
std::optional<std::string> rfc3339_from_generalized_time(std::string_view text);

} // namespace kivora_verify::timestamp
