#include "kivora_lib/matter_profiles/profile_exchange.hpp"

#include "base/hex.hpp"
#include "base/sha2.hpp"
#include "kivora_lib/matter_profiles/fingerprint.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace kivora_lib::matter_profiles {

using kivora_base::JsonValue;

namespace {

// The tries of a Keep both write that never replaces: the first and five more under new ids.
constexpr int kKeepBothAttempts = 6;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the metadata of "<id>.json" in folder can be read (a link is looked at, not followed).
bool profile_entry_exists(const std::filesystem::path& folder, std::string_view id) {
    auto path = profile_path(folder, id);
    if (!path) return false;
    struct stat entry {};
    return ::lstat(path->c_str(), &entry) == 0;
}

// The first device code with this id, or none.
const ProfileCode* device_code(std::span<const ProfileCode> codes, std::string_view id) {
    for (const ProfileCode& code : codes)
        if (code.id == id) return &code;
    return nullptr;
}

std::vector<std::string> code_ids(std::span<const ProfileCode> codes) {
    std::vector<std::string> ids;
    ids.reserve(codes.size());
    for (const ProfileCode& code : codes)
        ids.push_back(code.id);
    return ids;
}

JsonValue codes_json(std::span<const ProfileCode> codes) {
    JsonValue list = JsonValue::array();
    for (const ProfileCode& code : codes)
        list.push_back(code_json(code));
    return list;
}

// The SHA-256 digest of the file now at path, or none when nothing is there.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string>
stored_file_digest(const std::filesystem::path& path) {
    const auto refused = [](std::string_view reason) {
        return std::unexpected("could not read the profile to be replaced: " + std::string(reason));
    };
    auto file = kivora_platform::open_regular_file(path.string());
    if (!file) {
        if (file.error().kind == kivora_platform::OpenFailure::missing)
            return std::optional<std::vector<std::uint8_t>>();
        return refused(file.error().reason);
    }
    kivora_base::Sha2Hasher hasher(kivora_base::Sha2::Sha256);
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(file->handle.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return refused(kivora_platform::system_error_text(errno));
        }
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    return std::optional(hasher.finish());
}

// Everything preview and commit compute alike from the fetched bytes and the store.
struct ImportSituation {
    CheckedImport checked;
    ProfileListing listing;
    ImportClash clash;
    std::string token;
};

std::expected<ImportSituation, std::string> import_situation(const std::filesystem::path& folder,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::span<const ProfileCode> device_codes) {
    auto checked = check_import_file(bytes, device_codes);
    if (!checked) return std::unexpected(checked.error());
    ProfileListing listing = list_profiles(folder);
    ImportClash clash = find_import_clash(folder, listing, checked->file.profile);
    auto token = import_preview_token(folder, bytes, clash.target_id);
    if (!token) return std::unexpected(token.error());
    return ImportSituation{std::move(*checked), std::move(listing), std::move(clash), std::move(*token)};
}

bool same_name(const MatterProfile& stored, std::string_view lowercased_name) {
    return profile_lowercase(stored.name) == lowercased_name;
}

} // namespace

std::vector<std::string> used_codes(const MatterProfile& profile) {
    std::set<std::string> codes;
    for (const Term& term : profile.terms)
        if (!term.code.empty()) codes.insert(term.code);
    if (!profile.defaults.code.empty()) codes.insert(profile.defaults.code);
    return {codes.begin(), codes.end()};
}

std::expected<std::string, std::string> export_file_bytes(const std::filesystem::path& folder,
                                                          std::string_view id,
                                                          std::span<const ProfileCode> device_codes) {
    auto stored = read_profile_file(folder, id);
    if (!stored) return std::unexpected(stored.error());
    if (auto checked = check_matter_profile(*stored); !checked)
        return std::unexpected(checked.error().text());
    ProfileFile file{std::move(*stored), {}};
    for (const std::string& code : used_codes(file.profile)) {
        const ProfileCode* known = device_code(device_codes, code);
        if (known == nullptr)
            return std::unexpected(ProfileError::with_value(ProfileErrorKind::unknown_code, code).text());
        file.codes.push_back(*known);
    }
    std::string bytes = write_profile_file_pretty(file);
    bytes.push_back('\n');
    return bytes;
}

std::expected<CheckedImport, std::string> check_import_file(std::span<const std::uint8_t> bytes,
                                                            std::span<const ProfileCode> device_codes) {
    using K = ProfileErrorKind;
    if (bytes.size() > kMaxProfileFileBytes)
        return std::unexpected(ProfileError::file_too_large(bytes.size()).text());
    auto file = read_profile_file_json(as_text(bytes));
    if (!file) return std::unexpected(ProfileError::with_value(K::not_a_profile_file, file.error()).text());
    if (file->codes.size() > kMaxFileCodes)
        return std::unexpected(
            ProfileError::with_count(K::too_many_codes, file->codes.size(), kMaxFileCodes).text());
    std::unordered_set<std::string> seen;
    for (const ProfileCode& code : file->codes) {
        if (!is_code_id(code.id) || character_count(code.label) > kMaxTermCharacters ||
            has_control_character(code.label))
            return std::unexpected(ProfileError::with_value(K::bad_code_id, code.id).text());
        if (!seen.insert(code.id).second)
            return std::unexpected(ProfileError::with_value(K::code_listed_twice, code.id).text());
    }
    const std::vector<std::string> file_ids = code_ids(file->codes);
    if (auto known = check_codes_known(file->profile, file_ids); !known)
        return std::unexpected(known.error().text());
    if (auto times = check_profile_times(file->profile); !times) return std::unexpected(times.error());

    CheckedImport checked{std::move(*file), {}, {}};
    for (const ProfileCode& code : checked.file.codes) {
        const ProfileCode* local = device_code(device_codes, code.id);
        if (local == nullptr)
            checked.new_codes.push_back(code);
        else if (local->label != code.label)
            checked.label_conflicts.push_back({code.id, local->label, code.label});
    }
    std::vector<std::string> known_after = code_ids(device_codes);
    for (const ProfileCode& code : checked.new_codes)
        known_after.push_back(code.id);
    if (auto known = check_codes_known(checked.file.profile, known_after); !known)
        return std::unexpected(known.error().text());
    return checked;
}

ImportClash find_import_clash(const std::filesystem::path& folder, const ProfileListing& listing,
                              const MatterProfile& imported) {
    ImportClash clash;
    clash.id_exists = profile_entry_exists(folder, imported.id);
    const std::string name = profile_lowercase(imported.name);
    std::vector<const MatterProfile*> matches;
    for (const MatterProfile& stored : listing.profiles) {
        if (!same_name(stored, name)) continue;
        clash.name_clash = true;
        if (stored.id != imported.id) matches.push_back(&stored);
    }
    if (clash.id_exists && matches.empty()) {
        clash.kind = ClashKind::same_id;
        clash.target_id = imported.id;
        clash.target_name = "(unreadable file)";
        for (const MatterProfile& stored : listing.profiles)
            if (stored.id == imported.id) clash.target_name = stored.name;
    } else if (!clash.id_exists && matches.size() == 1) {
        clash.kind = ClashKind::same_name;
        clash.target_id = matches.front()->id;
        clash.target_name = matches.front()->name;
    } else if (!matches.empty()) {
        clash.kind = ClashKind::ambiguous;
    }
    return clash;
}

std::expected<std::string, std::string> import_preview_token(const std::filesystem::path& folder,
                                                             std::span<const std::uint8_t> file_bytes,
                                                             std::string_view target_id) {
    std::string message(kPreviewTokenTag);
    message.push_back('\0');
    append_text(message, as_text(file_bytes));
    append_text(message, target_id);
    std::optional<std::vector<std::uint8_t>> digest;
    if (!target_id.empty()) {
        if (auto path = profile_path(folder, target_id)) {
            auto stored = stored_file_digest(*path);
            if (!stored) return std::unexpected(stored.error());
            digest = std::move(*stored);
        }
    }
    append_text(message, digest ? as_text(*digest) : std::string_view());
    const auto token =
        kivora_base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    return kivora_base::hex_lower(token);
}

std::expected<JsonValue, std::string> preview_import(const std::filesystem::path& folder,
                                                     std::span<const std::uint8_t> file_bytes,
                                                     std::span<const ProfileCode> device_codes) {
    auto situation = import_situation(folder, file_bytes, device_codes);
    if (!situation) return std::unexpected(situation.error());
    const MatterProfile& profile = situation->checked.file.profile;
    std::uint64_t aliases = 0;
    JsonValue patterns = JsonValue::array();
    for (const Term& term : profile.terms) {
        aliases += term.aliases.size();
        if (term.regex) patterns.push_back(JsonValue(term.text));
    }
    JsonValue conflicts = JsonValue::array();
    for (const LabelConflict& conflict : situation->checked.label_conflicts) {
        JsonValue entry = JsonValue::object();
        entry.add_member("id", JsonValue(conflict.id));
        entry.add_member("local_label", JsonValue(conflict.local_label));
        entry.add_member("imported_label", JsonValue(conflict.imported_label));
        conflicts.push_back(std::move(entry));
    }
    const ImportClash& clash = situation->clash;
    JsonValue target(nullptr);
    if (!clash.target_id.empty()) {
        target = JsonValue::object();
        target.add_member("id", JsonValue(clash.target_id));
        target.add_member("name", JsonValue(clash.target_name));
    }
    auto fingerprint = profile_fingerprint_hex(profile);
    if (!fingerprint) return std::unexpected(fingerprint.error());

    JsonValue out = JsonValue::object();
    out.add_member("name", JsonValue(profile.name));
    out.add_member("term_count", JsonValue(static_cast<std::uint64_t>(profile.terms.size())));
    out.add_member("alias_count", JsonValue(aliases));
    out.add_member("exclusion_count", JsonValue(static_cast<std::uint64_t>(profile.exclusions.size())));
    out.add_member("regex_patterns", std::move(patterns));
    out.add_member("code_count", JsonValue(static_cast<std::uint64_t>(situation->checked.file.codes.size())));
    out.add_member("new_codes", codes_json(situation->checked.new_codes));
    out.add_member("label_conflicts", std::move(conflicts));
    out.add_member("name_clash", JsonValue(clash.name_clash));
    out.add_member("id_clash", JsonValue(clash.id_exists));
    out.add_member("replace_target", std::move(target));
    out.add_member("replace_ambiguous", JsonValue(clash.kind == ClashKind::ambiguous));
    out.add_member("preview_token", JsonValue(std::move(situation->token)));
    out.add_member("fingerprint", JsonValue(std::move(*fingerprint)));
    return out;
}

std::expected<ImportChoice, std::string> read_import_choice(const JsonValue& value) {
    const auto by_name = [](std::string_view name) -> std::expected<ImportChoice, std::string> {
        if (name == "keep_both") return ImportChoice::keep_both;
        if (name == "replace") return ImportChoice::replace;
        return std::unexpected("unknown variant `" + std::string(name) +
                               "`, expected `keep_both` or `replace`");
    };
    if (value.is_string()) return by_name(value.as_string());
    if (value.is_object() && value.as_object().size() == 1 && value.as_object().front().value.is_null())
        return by_name(value.as_object().front().key);
    return std::unexpected(std::string("expected `keep_both` or `replace`"));
}

std::expected<JsonValue, std::string> commit_import(const std::filesystem::path& folder,
                                                    std::span<const std::uint8_t> file_bytes,
                                                    std::span<const ProfileCode> device_codes,
                                                    ImportChoice choice, std::string_view preview_token,
                                                    const std::string& now) {
    auto guard = profile_store_lock().acquire();
    if (!guard) return std::unexpected(guard.error());
    auto situation = import_situation(folder, file_bytes, device_codes);
    if (!situation) return std::unexpected(situation.error());
    if (situation->token != preview_token) return std::unexpected(std::string(kImportChangedRefusal));

    MatterProfile profile = situation->checked.file.profile;
    const std::vector<MatterProfile>& listed = situation->listing.profiles;
    std::string remove_id;
    const auto fresh_id = [&]() -> std::expected<void, std::string> {
        auto id = new_profile_id();
        if (!id) return std::unexpected(id.error());
        profile.id = std::move(*id);
        return {};
    };
    if (choice == ImportChoice::replace) {
        if (situation->clash.kind == ClashKind::ambiguous)
            return std::unexpected(std::string(kAmbiguousReplaceRefusal));
        if (situation->clash.kind == ClashKind::same_name) remove_id = situation->clash.target_id;
    } else {
        // A random id that is taken again and again is left to the retries of the write below.
        for (int tries = 0; tries < kKeepBothAttempts && profile_entry_exists(folder, profile.id); ++tries)
            if (auto renewed = fresh_id(); !renewed) return std::unexpected(renewed.error());
        const std::string name = profile_lowercase(profile.name);
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const MatterProfile& stored) { return same_name(stored, name); }))
            profile.name = unique_profile_name(profile.name, listed);
    }
    profile.updated_at = now;
    if (auto checked = check_matter_profile(profile); !checked)
        return std::unexpected(checked.error().text());

    const bool never_replace = choice == ImportChoice::keep_both;
    for (int attempt = 1;; ++attempt) {
        auto written = write_profile_file(folder, profile, never_replace);
        if (written) break;
        if (!never_replace || attempt == kKeepBothAttempts || !profile_entry_exists(folder, profile.id))
            return std::unexpected(written.error());
        if (auto renewed = fresh_id(); !renewed) return std::unexpected(renewed.error());
    }

    JsonValue cleanup_error(nullptr);
    if (!remove_id.empty()) {
        const auto failed = [](std::string_view reason) {
            return JsonValue("the import was saved but the replaced profile could not be removed: " +
                             std::string(reason));
        };
        // Only a file that is really removed here counts: an absent one is reported as well.
        auto path = profile_path(folder, remove_id);
        if (!path)
            cleanup_error = failed(path.error());
        else if (::unlink(path->c_str()) != 0)
            cleanup_error = failed(kivora_platform::system_error_text(errno));
    }

    auto fingerprint = profile_fingerprint_hex(profile);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    JsonValue out = JsonValue::object();
    out.add_member("saved", profile_with_fingerprint_json({std::move(profile), std::move(*fingerprint)}));
    out.add_member("codes_to_add", codes_json(situation->checked.new_codes));
    out.add_member("cleanup_error", std::move(cleanup_error));
    return out;
}

} // namespace kivora_lib::matter_profiles
