// Matter profile files and imports: the stored profile and the export file either read or give the
// reader's text. What reads is written in the file form and the compact form, both of which read back as
// the same record; the checks answer the same way twice and name their fault; and a profile's
// fingerprint depends neither on the order of its terms, aliases and exclusions nor on its name, id and
// times.
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_lib/matter_profiles/profile_record.hpp"

#include "base/hex.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kivora_lib::matter_profiles;

void check(bool ok) {
    if (!ok) std::abort();
}

// The profile with its lists in reverse order and the members outside the fingerprint changed.
MatterProfile reordered(MatterProfile profile) {
    std::reverse(profile.terms.begin(), profile.terms.end());
    for (Term& term : profile.terms)
        std::reverse(term.aliases.begin(), term.aliases.end());
    std::reverse(profile.exclusions.begin(), profile.exclusions.end());
    profile.name += " (copy)";
    profile.id.clear();
    profile.created_at = "2000-01-01T00:00:00Z";
    profile.updated_at.clear();
    return profile;
}

void judge(const MatterProfile& profile) {
    const auto pretty = read_matter_profile(write_profile_pretty(profile));
    check(pretty.has_value() && *pretty == profile);
    const auto compact = read_matter_profile(write_profile_compact(profile));
    check(compact.has_value() && *compact == profile);

    const auto checked = check_matter_profile(profile);
    check(checked.has_value() == check_matter_profile(profile).has_value());
    if (!checked) check(!checked.error().text().empty());
    const auto times = check_profile_times(profile);
    if (!times) check(!times.error().empty());

    const auto fingerprint = profile_fingerprint_hex(profile);
    check(fingerprint.has_value() == is_profile_salt(profile.salt));
    if (fingerprint) {
        check(fingerprint->size() == 64 && kivora_base::is_lower_hex(*fingerprint));
        const auto again = profile_fingerprint_hex(reordered(profile));
        check(again.has_value() && *again == *fingerprint);
        const auto parsed = parse_fingerprint_hex(*fingerprint);
        check(parsed.has_value() && kivora_base::hex_lower(*parsed) == *fingerprint);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The fingerprint text reader: any text either reads as 32 bytes or is refused with its reason.
    if (const auto hex = parse_fingerprint_hex(text))
        check(size == 64);
    else
        check(!hex.error().empty());

    if (const auto profile = read_matter_profile(text))
        judge(*profile);
    else
        check(!profile.error().empty());

    // The export file an import reads.
    const auto file = read_profile_file_json(text);
    if (!file) {
        check(!file.error().empty());
        return 0;
    }
    const auto back = read_profile_file_json(write_profile_file_pretty(*file));
    check(back.has_value() && *back == *file);
    judge(file->profile);
    std::vector<std::string> known;
    for (const ProfileCode& code : file->codes)
        known.push_back(code.id);
    const auto codes = check_codes_known(file->profile, known);
    // Every code the profile names is among the file's codes when the check passes.
    if (codes) {
        for (const Term& term : file->profile.terms)
            check(term.code.empty() || std::find(known.begin(), known.end(), term.code) != known.end());
        check(check_matter_profile(file->profile).has_value());
    }
    return 0;
}
