#pragma once
// The store of added text-recognition languages: "<data folder>/ocr-languages" holds one
// "<code>.traineddata" per added language and "manifest.json", which records each file's code, size,
// SHA-256 and date of addition. A language is added in two steps: a review that checks a picked file and
// holds its bytes in memory, then a confirmation with the digest the user saw, which stores exactly those
// bytes. Every reader (the kivora-ocr scheme, finalisation) re-verifies a file against the manifest each
// time it uses it. Files are replaced whole by rename; the folder is created owner-only.
//
// English ("eng") ships with the program and "osd" is not a language: neither can be added, listed or
// removed.

#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/managed_states.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {
struct AppContext;
class App;
} // namespace kivora_lib

namespace kivora_lib::ocr_languages {

// The largest language file; reads stop one byte later.
inline constexpr std::uint64_t max_language_file_bytes = 62914560;
inline constexpr std::size_t max_manifest_entries = 256;
// The largest manifest read (256 entries take a small fraction of it).
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;

inline constexpr std::string_view manifest_damaged_text = "the OCR language list is damaged";

struct Entry {
    std::string code;
    std::string sha256;
    std::uint64_t size = 0;
    std::string added_at;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct ReviewedLanguageFile {
    std::string code;
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
};

// The managed state: the file that passed review and waits for confirmation, if any.
struct OcrLanguages {
    std::optional<ReviewedLanguageFile> waiting;
};

// The open-one-file dialog of the review ("OCR language file", *.traineddata), shown on the main thread
// while the calling worker waits. Answers the chosen path, nothing when cancelled, or the reason the
// choice could not be turned into a path. The desktop shell registers it as a managed state.
struct OcrLanguageFileDialog {
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>()> pick;
};

enum class RefusalKind {
    unreadable,
    not_a_language_file,
    name_not_a_code,
    built_in,
    not_a_language,
    too_large,
    already_added,
    different_file_added,
};
std::string_view refusal_kind_word(RefusalKind kind);

struct Refusal {
    RefusalKind kind;
    std::string code; // already_added and different_file_added only
};

// What a review found: the ready file, or the refusal.
struct ReviewOutcome {
    std::string file_name;
    std::optional<ReviewedLanguageFile> ready;
    Refusal refusal{RefusalKind::unreadable, {}};
};

// Three ASCII lower-case letters, optionally "_" and one or more ASCII lower-case letters.
bool is_language_code(std::string_view code);

// data_file_path("ocr-languages"), or "no app data folder: <reason>".
std::expected<std::filesystem::path, std::string> ocr_languages_dir(const AppContext& context);
std::filesystem::path language_file_path(const std::filesystem::path& dir, std::string_view code);
std::filesystem::path manifest_path(const std::filesystem::path& dir);

// The validated entries of dir's manifest.json (none when it does not exist), or
// "the OCR language list could not be read: <reason>" / "the OCR language list is damaged".
std::expected<std::vector<Entry>, std::string> read_ocr_manifest(const std::filesystem::path& dir);
// The manifest's text: two-space pretty JSON, no final line feed.
std::string manifest_text(std::span<const Entry> entries);
std::expected<void, std::string> write_ocr_manifest(const std::filesystem::path& dir,
                                                    std::span<const Entry> entries);
// Stores bytes at target through "<stem>.tmp<pid>" and a rename (owner-only);
// "could not save the language file: <reason>".
std::expected<void, std::string> save_language_file(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes);

const Entry* find_language_entry(std::span<const Entry> entries, std::string_view code);
std::size_t remove_language_entries(std::vector<Entry>& entries, std::string_view code);

// Reads the entry's file again (no link followed, at most the cap plus one byte) and proves it is the file
// that was added; answers its bytes or "the language file is missing", "the language file is not a regular
// file", "the language file could not be read", "the language file no longer matches what was added".
std::expected<std::vector<std::uint8_t>, std::string>
verify_added_language_file(const std::filesystem::path& dir, const Entry& entry);

// The structure test of a language-data container: a little-endian u32 component count 1..64, that many
// little-endian i64 offsets (-1 = absent), present offsets non-decreasing, inside the file and past the
// header, at least one present.
bool is_language_container(std::span<const std::uint8_t> bytes);

// Review steps after the dialog: checks the file at picked against the store in dir.
ReviewOutcome review_language_file(const std::filesystem::path& dir, const std::filesystem::path& picked);
// Puts a ready file into the slot (or empties it for a refusal) and answers the review record.
kivora_base::JsonValue settle_review(Guarded<OcrLanguages>& state, ReviewOutcome outcome);
kivora_base::JsonValue cancelled_review();

// The UTC calendar date of when, "YYYY-MM-DD" (before 1970: "1970-01-01").
std::string added_at_date(std::chrono::system_clock::time_point when);

// Confirmation: takes the waiting file (the slot is empty afterwards whatever happens) and stores it.
std::expected<Entry, std::string> confirm_add(Guarded<OcrLanguages>& state,
                                              const std::expected<std::filesystem::path, std::string>& dir,
                                              std::string_view sha256,
                                              std::chrono::system_clock::time_point now);
std::expected<void, std::string> remove_language(const std::expected<std::filesystem::path, std::string>& dir,
                                                 std::string_view code);

kivora_base::JsonValue entry_json(const Entry& entry);

// ocr_languages_list, ocr_language_pick_and_review, ocr_language_confirm_add, ocr_language_cancel_add,
// ocr_language_remove. The commands use the managed states OcrLanguages and OcrLanguageFileDialog.
void register_ocr_language_commands(Dispatcher& commands);
// Registers the OcrLanguages state (empty).
void register_ocr_language_state(App& app);

} // namespace kivora_lib::ocr_languages
