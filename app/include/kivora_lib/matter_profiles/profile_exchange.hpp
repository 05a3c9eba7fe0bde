#pragma once
// Moving a matter profile between devices: the export file (the profile and the labels of the codes it
// uses), and the import in two steps. The preview reads and checks a file and tells what an import would do;
// the commit does it only when the preview token, recomputed under the store lock, still equals the one the
// preview answered, so that neither the file nor the stored profile the import would replace changed since.
//
// The token is SHA-256 over: the 31-byte tag "kivora/matter-profile/preview/1" and one zero byte; the file's
// bytes; the replace target's id (empty when there is none); the SHA-256 digest of the target's stored file
// as it is now (empty when there is no target or no such file). Each of the last three is its byte length
// (u64 big-endian) followed by its bytes.
//
// Clash kinds, over the readable stored profiles: the imported id exists when the metadata of
// "<id>.json" can be read (the file need not be a readable profile); the matches are the stored profiles of
// another id whose name equals the imported name, letter case ignored.
//   no id, no match: none; id, no match: same id (Replace overwrites it); no id, one match: same name
//   (Replace writes the import under its own id and removes the match); anything else: ambiguous (Replace
//   is refused).

#include "base/json.hpp"
#include "kivora_lib/matter_profiles/profile_record.hpp"
#include "kivora_lib/matter_profiles/profile_store.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib::matter_profiles {

inline constexpr std::string_view kPreviewTokenTag = "kivora/matter-profile/preview/1";
static_assert(kPreviewTokenTag.size() == 31);

inline constexpr std::string_view kImportChangedRefusal =
    "The file or the profiles changed since the preview \xE2\x80\x94 review the import again";
inline constexpr std::string_view kAmbiguousReplaceRefusal =
    "Replace is ambiguous: the profile id and the name belong to different profiles, or the name belongs to "
    "several. Use Keep both.";

// The distinct non-empty codes of the terms and the defaults, sorted bytewise.
std::vector<std::string> used_codes(const MatterProfile& profile);

// The export file's bytes (pretty form and one line feed) of the stored profile of id, with the labels
// device_codes give the codes it uses. Errors: the store's read text, a check's text, or
// "the code "<code>" does not exist on this device".
std::expected<std::string, std::string> export_file_bytes(const std::filesystem::path& folder,
                                                          std::string_view id,
                                                          std::span<const ProfileCode> device_codes);

struct LabelConflict {
    std::string id;
    std::string local_label;
    std::string imported_label;
    friend bool operator==(const LabelConflict&, const LabelConflict&) = default;
};

// A file that passed every check, and how its codes compare with the device's.
struct CheckedImport {
    ProfileFile file;
    std::vector<ProfileCode> new_codes;
    std::vector<LabelConflict> label_conflicts;
};

// The checks of a file to import, in their fixed order; the first failure's text is the answer.
std::expected<CheckedImport, std::string> check_import_file(std::span<const std::uint8_t> bytes,
                                                            std::span<const ProfileCode> device_codes);

enum class ClashKind : std::uint8_t { none, same_id, same_name, ambiguous };

struct ImportClash {
    ClashKind kind = ClashKind::none;
    bool id_exists = false;
    bool name_clash = false; // some stored profile (the same id included) has the name, case ignored
    std::string target_id;   // empty when Replace has no target
    std::string target_name; // the stored name, or "(unreadable file)"
};

ImportClash find_import_clash(const std::filesystem::path& folder, const ProfileListing& listing,
                              const MatterProfile& imported);

// 64 lowercase hex digits; "could not read the profile to be replaced: <system text>" when the target's
// file exists but cannot be read.
std::expected<std::string, std::string> import_preview_token(const std::filesystem::path& folder,
                                                             std::span<const std::uint8_t> file_bytes,
                                                             std::string_view target_id);

// The ImportPreview answer. Takes no lock and writes nothing.
std::expected<kivora_base::JsonValue, std::string> preview_import(const std::filesystem::path& folder,
                                                                  std::span<const std::uint8_t> file_bytes,
                                                                  std::span<const ProfileCode> device_codes);

enum class ImportChoice : std::uint8_t { keep_both, replace };

// "keep_both" or "replace", or an object whose only member is one of them with a null value.
std::expected<ImportChoice, std::string> read_import_choice(const kivora_base::JsonValue& value);

// The ImportResult answer. Takes the store lock (after the bytes were fetched) and recomputes everything the
// preview did before it writes.
std::expected<kivora_base::JsonValue, std::string>
commit_import(const std::filesystem::path& folder, std::span<const std::uint8_t> file_bytes,
              std::span<const ProfileCode> device_codes, ImportChoice choice, std::string_view preview_token,
              const std::string& now);

} // namespace kivora_lib::matter_profiles
