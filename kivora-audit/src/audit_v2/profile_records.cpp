/*
 * Produces the records that identify which detection settings were in force. The built-in
 * parameters and patterns are laid out as one byte string, whose SHA-256 becomes the profile's
 * identity; a matter profile is described by its two fingerprints instead.
 */
#include "kivora_audit/audit_v2/profile_records.hpp"

#include "base/hex.hpp"
#include "redaction_core/detect/pii_patterns.hpp"
#include "saprel/digest.hpp"

#include <bit>
#include <utility>

namespace kivora_seal::audit_v2 {

namespace {

namespace detect = redaction_core::detect;

// The built-in detection parameters, in encoding order.
constexpr std::pair<std::string_view, double> kParameters[] = {
    {"cover_frac", 0.5},     {"dark_fill_max_gray", 0.35},  {"kern_hard_break_em", 4.0},
    {"kern_space_em", 0.15}, {"light_fill_min_gray", 0.95},
};

// Writes the eight bytes of the bit pattern, highest first, so the result does not depend on the
// machine's byte order or on decimal formatting. For 0.5 that is 3F E0 followed by six zero bytes.
void append_double(std::string& out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

} // namespace

// The order of fields is part of the identity: reordering parameters or patterns changes the
// digest just as a new value does.
std::string detection_profile_encoding() {
    std::string out;
    detect::profile_field_u32(out, kDetectionProfileScheme);
    detect::profile_count_u32(out, std::size(kParameters));
    for (const auto& [name, value] : kParameters) {
        detect::profile_field_u32(out, name);
        append_double(out, value);
    }
    const auto& patterns = detect::load_pii_spec();
    detect::profile_count_u32(out, patterns.size());
    for (const auto& pattern : patterns) {
        detect::profile_field_u32(out, pattern.kind);
        detect::profile_field_u32(out, detect::pii_region_name(pattern.region));
        detect::profile_field_u32(out, pattern.full_source);
        // A pattern without a checksum still writes a field, so every pattern contributes four.
        detect::profile_field_u32(out, pattern.checksum.value_or(""));
    }
    return out;
}

DetectionProfileRecord detection_profile_record() {
    DetectionProfileRecord record;
    record.entity_profile_id = std::string(kBuiltinDetectionProfileId);
    record.entity_profile_sha256 = saprel::sha256_hex(detection_profile_encoding());
    // The revision is set to the one-character string 1 only when the digest equals the known one.
    // Any change to the encoded settings therefore leaves it unset.
    if (record.entity_profile_sha256 == kBuiltinProfileV1Sha256)
        record.entity_profile_revision.emplace(1, '1');
    return record;
}

kivora_base::JsonValue matter_profile_fingerprints(const MatterProfileInput& input) {
    kivora_base::JsonValue out = kivora_base::JsonValue::object();
    // Derived here, not supplied: a profile counts as edited when its effective fingerprint
    // differs from the original one.
    out.add_member("edited", input.fingerprint != input.effective_fingerprint);
    out.add_member("effective_fingerprint", kivora_base::hex_lower(input.effective_fingerprint));
    out.add_member("exclusions_applied", input.exclusions_applied);
    out.add_member("fingerprint", kivora_base::hex_lower(input.fingerprint));
    out.add_member("scheme", kMatterProfileScheme);
    return out;
}

} // namespace kivora_seal::audit_v2
