/*
 * Adds, lists and removes OCR language files in a store folder whose contents are recorded in a
 * JSON manifest. Adding takes two steps: a picked file is read once and checked, its bytes wait in
 * the shared OcrLanguages state, and a confirm naming the same SHA-256 writes those bytes and then
 * the manifest entry. A later review replaces what waits, and a cancel clears it. Both changes of
 * the store read the manifest again under one process-wide lock before they write.
 */
#include "kivora_lib/ocr_languages.hpp"

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/utf.hpp"
#include "kivora_lib/app.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/text_files.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "platform/regular_file.hpp"
#include "saprel/digest.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_lib::ocr_languages {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

namespace {

// The dot belongs to the suffix, so cutting it off leaves the bare code.
constexpr std::string_view suffix = ".traineddata";

// Serialises every change of the store folder and its manifest (confirm and remove). Readers take no lock:
// files are only ever replaced whole by rename.
std::mutex& language_store_lock() {
    static std::mutex lock;
    return lock;
}

// Compares with the ASCII range directly, so the locale has no say in what counts as a letter.
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// Digests are compared as plain text, so one spelling is accepted: 64 digits, with a to f in lower
// case.
bool is_lower_hex_digest(std::string_view text) {
    return text.size() == 64 && kivora_base::is_lower_hex(text);
}

// A missing or mistyped member is reported by finish(), not by the reads before it, so the entry
// must not be used until finish() has succeeded.
std::expected<Entry, kivora_base::JsonError> decode_entry(const JsonValue& value) {
    kivora_base::RecordReader r(value, "Entry", {kivora_base::UnknownMembers::refuse, false});
    Entry e;
    e.code = r.required<std::string>("code");
    e.sha256 = r.required<std::string>("sha256");
    e.size = r.required<std::uint64_t>("size");
    e.added_at = r.required<std::string>("added_at");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return e;
}

// Each byte is widened before it is shifted; left as it is, it would become a signed int, too
// narrow for a high byte shifted by 24. The bytes 01 02 00 00 give 513.
std::uint32_t read_u32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Starts with the last byte, the most significant one, and shifts the others in below it. Eight
// bytes of 0xFF give -1, which is_language_container reads as an unused slot.
std::int64_t read_i64_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// At most cap bytes from fd, in a buffer sized from the file's recorded size and grown only when the file
// turns out longer (never zero-filling the whole cap up front).
std::optional<std::vector<std::uint8_t>> read_capped(int fd, std::uint64_t recorded, std::uint64_t cap) {
    // A failed allocation ends as nullopt, just as a failed read does, so the review answers with
    // a refusal instead of an exception.
    try {
        // The extra byte leaves room for the read that returns 0 at the end: a file of 1000 bytes
        // gets a buffer of 1001 and finishes without growing.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(recorded + 1, cap)));
        std::size_t filled = 0;
        for (;;) {
            // The buffer is full and the end has not been seen, so it grows by up to 1 MiB or the
            // loop stops at the cap. A result of exactly cap bytes may therefore be only the start
            // of the file.
            if (filled == bytes.size()) {
                if (bytes.size() >= cap) break;
                bytes.resize(
                    static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() + (1u << 20), cap)));
            }
            ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            // A signal came before any byte was read, so the read is simply repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

// Leaves the ready part empty, which is how settle_review tells a refusal. A code is passed only
// for the two kinds that concern an entry already in the manifest.
ReviewOutcome refused(std::string file_name, RefusalKind kind, std::string code = {}) {
    return ReviewOutcome{std::move(file_name), std::nullopt, Refusal{kind, std::move(code)}};
}

// The code part of a well-formed name, or nothing.
std::optional<std::string_view> code_of_name(std::string_view name) {
    // The name deu.traineddata gives deu. The bare suffix gives an empty code, which
    // is_language_code turns down later. The result points into the caller's name and must not
    // outlive it.
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

} // namespace

// settle_review sends these words to the page as the reason's kind. Without a default case,
// compilers can warn when a new kind has no word; the last return is for values outside the
// enumeration.
std::string_view refusal_kind_word(RefusalKind kind) {
    switch (kind) {
    case RefusalKind::unreadable:
        return "unreadable";
    case RefusalKind::not_a_language_file:
        return "not_a_language_file";
    case RefusalKind::name_not_a_code:
        return "name_not_a_code";
    case RefusalKind::built_in:
        return "built_in";
    case RefusalKind::not_a_language:
        return "not_a_language";
    case RefusalKind::too_large:
        return "too_large";
    case RefusalKind::already_added:
        return "already_added";
    case RefusalKind::different_file_added:
        return "different_file_added";
    }
    return "unreadable";
}

// Accepts three lower-case letters, optionally followed by an underscore and at least one more:
// deu and chi_sim pass, while en, Deu, chi_ and chi_sim_x do not. An accepted code has no dot or
// slash, so a file name built from it stays directly in the store folder.
bool is_language_code(std::string_view code) {
    if (code.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!is_lower(code[i])) return false;
    if (code.size() == 3) return true;
    if (code[3] != '_' || code.size() == 4) return false;
    for (std::size_t i = 4; i < code.size(); ++i)
        if (!is_lower(code[i])) return false;
    return true;
}

std::expected<fs::path, std::string> ocr_languages_dir(const AppContext& context) {
    auto dir = data_file_path(context, "ocr-languages");
    if (!dir) return std::unexpected("no app data folder: " + dir.error());
    // Language data from a folder someone else controls is never served or listed.
    if (auto checked = check_store_dir_for_reading(*dir); !checked)
        return std::unexpected("language folder refused: " + checked.error());
    return *dir;
}

fs::path language_file_path(const fs::path& dir, std::string_view code) {
    return dir / (std::string(code) + std::string(suffix));
}

fs::path manifest_path(const fs::path& dir) {
    return dir / "manifest.json";
}

// One bad entry makes the whole list count as damaged. Skipping it instead would let the next
// write drop it from the manifest unnoticed. When there is no text at all, the list is empty.
std::expected<std::vector<Entry>, std::string> read_ocr_manifest(const fs::path& dir) {
    auto text = read_text_file(manifest_path(dir), max_manifest_bytes);
    if (!text) return std::unexpected("the OCR language list could not be read: " + text.error());
    if (!*text) return std::vector<Entry>{};
    const std::string damaged(manifest_damaged_text);
    auto parsed = kivora_base::parse_json(**text);
    if (!parsed) return std::unexpected(damaged);
    kivora_base::RecordReader r(*parsed, "Manifest", {kivora_base::UnknownMembers::refuse, false});
    auto entries = r.optional_not_null<std::vector<Entry>>(
        "entries", [](const JsonValue& v) { return kivora_base::decode_json_array<Entry>(v, decode_entry); });
    if (auto done = r.finish(); !done) return std::unexpected(damaged);
    // A manifest without the entries member is taken as an empty list.
    std::vector<Entry> list = entries ? std::move(*entries) : std::vector<Entry>{};
    // Checked before the loop below, which compares each code with all earlier ones and so grows
    // with the square of the length.
    if (list.size() > max_manifest_entries) return std::unexpected(damaged);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        // A review refuses eng and osd, so an entry with either cannot come from adding a file.
        if (!is_language_code(e.code) || e.code == "eng" || e.code == "osd" || !is_lower_hex_digest(e.sha256))
            return std::unexpected(damaged);
        for (std::size_t j = 0; j < i; ++j)
            if (list[j].code == e.code) return std::unexpected(damaged);
    }
    return list;
}

// Used both for the manifest and for answers to the page. As decode_entry refuses unknown members,
// a member added here has to be read there too, or the next read finds the manifest damaged.
JsonValue entry_json(const Entry& entry) {
    JsonValue o = JsonValue::object();
    o.add_member("code", JsonValue(entry.code));
    o.add_member("sha256", JsonValue(entry.sha256));
    o.add_member("size", JsonValue(entry.size));
    o.add_member("added_at", JsonValue(entry.added_at));
    return o;
}

// An empty list still gives an object with an empty entries array, which read_ocr_manifest
// accepts.
std::string manifest_text(std::span<const Entry> entries) {
    JsonValue list = JsonValue::array();
    for (const Entry& e : entries)
        list.push_back(entry_json(e));
    JsonValue root = JsonValue::object();
    root.add_member("entries", std::move(list));
    return kivora_base::write_json_pretty(root);
}

std::expected<void, std::string> save_language_file(const fs::path& target,
                                                    std::span<const std::uint8_t> bytes) {
    // The temporary file sits beside its target: deu.traineddata written by process 123 goes
    // through deu.tmp123. The process number keeps two processes apart, but threads of one process
    // would share the name, so callers must hold language_store_lock.
    fs::path temporary = target;
    temporary.replace_extension("tmp" + std::to_string(::getpid()));
    auto saved = kivora_platform::replace_file_owner_only(temporary, target, bytes);
    if (!saved) return std::unexpected("could not save the language file: " + saved.error().reason);
    return {};
}

std::expected<void, std::string> write_ocr_manifest(const fs::path& dir, std::span<const Entry> entries) {
    // The span passed on points into this string, which has to live until the save returns.
    std::string text = manifest_text(entries);
    return save_language_file(
        manifest_path(dir),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The pointer leads into the caller's list and is invalid once that list grows or loses entries.
const Entry* find_language_entry(std::span<const Entry> entries, std::string_view code) {
    for (const Entry& e : entries)
        if (e.code == code) return &e;
    return nullptr;
}

// The count lets the caller tell an unknown code, which gives 0, from a removed one.
std::size_t remove_language_entries(std::vector<Entry>& entries, std::string_view code) {
    return std::erase_if(entries, [&](const Entry& e) { return e.code == code; });
}

// Reads the file and compares its digest with the one in the manifest. The answer is the very
// bytes that were hashed, so a caller using them does not depend on the file staying unchanged
// afterwards.
std::expected<std::vector<std::uint8_t>, std::string> verify_added_language_file(const fs::path& dir,
                                                                                 const Entry& entry) {
    auto file = kivora_platform::open_regular_file(language_file_path(dir, entry.code).string());
    if (!file) {
        switch (file.error().kind) {
        case kivora_platform::OpenFailure::missing:
            return std::unexpected(std::string("the language file is missing"));
        case kivora_platform::OpenFailure::not_regular:
            return std::unexpected(std::string("the language file is not a regular file"));
        case kivora_platform::OpenFailure::other:
            return std::unexpected(std::string("the language file could not be read"));
        }
    }
    // The size comes from the opened file, so one over the limit is turned down before any of it
    // is read.
    if (static_cast<std::uint64_t>(file->status.st_size) > max_language_file_bytes)
        return std::unexpected(std::string("the language file is not a regular file"));
    auto bytes = kivora_platform::read_whole_file(*file, max_language_file_bytes);
    if (!bytes) return std::unexpected(std::string("the language file could not be read"));
    if (saprel::sha256_hex(*bytes) != entry.sha256)
        return std::unexpected(std::string("the language file no longer matches what was added"));
    return std::move(*bytes);
}

// Checks only the layout: a 32-bit count, then that many 64-bit offsets, then data. With a count
// of 2 the header takes 4 + 2 * 8 = 20 bytes, so the file needs at least 21, and offsets of -1 and
// 20 pass. What the offsets point to is not examined.
bool is_language_container(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    std::uint32_t count = read_u32_le(bytes.data());
    if (count < 1 || count > 64) return false;
    const std::uint64_t header = 4 + 8 * std::uint64_t{count};
    if (bytes.size() <= header) return false;
    // Begins below every valid offset, so the first used slot passes the order check.
    std::int64_t previous = -1;
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int64_t offset = read_i64_le(bytes.data() + 4 + 8 * std::size_t{i});
        // An unused slot is skipped and leaves the previous offset as it was.
        if (offset == -1) continue;
        // Equal offsets pass, as only a step backwards is refused. The sign is tested first,
        // because a negative value cast to unsigned would look like a huge offset.
        if (offset < 0 || static_cast<std::uint64_t>(offset) < header || offset < previous ||
            static_cast<std::uint64_t>(offset) >= bytes.size())
            return false;
        previous = offset;
        any = true;
    }
    // A table with nothing but unused slots is refused.
    return any;
}

// Decides whether a picked file may be added, without changing the store or the waiting state. The
// order of the checks picks the reason shown when several apply: a readable file with a bad name
// is refused for its name, even if it is also too large.
ReviewOutcome review_language_file(const fs::path& dir, const fs::path& picked) {
    std::string name = picked.filename().string();
    // A name that is not valid UTF-8 is reported as empty. It then has no code, so the file is
    // refused even when its contents would pass.
    if (!kivora_base::utf8_is_valid(name)) name.clear();

    // The picked file, opened once (a link to a regular file counts as that file) and checked on the
    // descriptor.
    int fd = ::open(picked.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. Neither kind gets past the regular file
    // check below.
    if (fd < 0) return refused(name, RefusalKind::unreadable);
    kivora_platform::RegularFile file{kivora_platform::FileHandle(fd), {}};
    if (::fstat(fd, &file.status) != 0 || !S_ISREG(file.status.st_mode))
        return refused(name, RefusalKind::unreadable);
    const auto size = static_cast<std::uint64_t>(file.status.st_size < 0 ? 0 : file.status.st_size);

    // The code is a view into name, so name must not be moved or changed until the result holds
    // its own copy.
    auto code = code_of_name(name);
    bool addable_name = code && is_language_code(*code) && *code != "eng" && *code != "osd";
    // With an addable name, the recorded size is enough to refuse the file before reading it.
    // Other names wait until after the read, so that a failed read is reported first.
    if (addable_name && size > max_language_file_bytes) return refused(name, RefusalKind::too_large);

    // Non-blocking mode was needed just for the open; if it cannot be switched off, the read goes
    // ahead anyway.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Asking for one byte more than allowed reveals a file that grew after its size was recorded:
    // its buffer then exceeds the limit checked below.
    auto bytes = read_capped(fd, size, max_language_file_bytes + 1);
    if (!bytes) return refused(name, RefusalKind::unreadable);

    if (name.size() < suffix.size() || !code) return refused(name, RefusalKind::not_a_language_file);
    if (!is_language_code(*code)) return refused(name, RefusalKind::name_not_a_code);
    if (*code == "eng") return refused(name, RefusalKind::built_in);
    if (*code == "osd") return refused(name, RefusalKind::not_a_language);
    if (size > max_language_file_bytes || bytes->size() > max_language_file_bytes)
        return refused(name, RefusalKind::too_large);
    if (!is_language_container(*bytes)) return refused(name, RefusalKind::not_a_language_file);

    std::string digest = saprel::sha256_hex(*bytes);
    // Read without the store lock, so this answer can be outdated by the time of the confirm,
    // which looks again.
    auto entries = read_ocr_manifest(dir);
    if (!entries) return refused(name, RefusalKind::unreadable);
    if (const Entry* added = find_language_entry(*entries, *code)) {
        return refused(
            name, added->sha256 == digest ? RefusalKind::already_added : RefusalKind::different_file_added,
            std::string(*code));
    }
    // Initialisers in braces run from left to right, so the size is taken before the bytes are
    // moved away.
    ReviewedLanguageFile ready{std::string(*code), std::move(digest), bytes->size(), std::move(*bytes)};
    return ReviewOutcome{std::move(name), std::move(ready), {}};
}

// Closing the dialog does not touch the state, so a file reviewed earlier goes on waiting.
JsonValue cancelled_review() {
    JsonValue o = JsonValue::object();
    o.add_member("status", JsonValue("cancelled"));
    return o;
}

// Builds the page's answer and stores the outcome for confirm_add. The page gets the digest but
// not the bytes, and sends the digest back to confirm.
JsonValue settle_review(Guarded<OcrLanguages>& state, ReviewOutcome outcome) {
    JsonValue o = JsonValue::object();
    if (outcome.ready) {
        o.add_member("status", JsonValue("ready"));
        o.add_member("file_name", JsonValue(outcome.file_name));
        o.add_member("code", JsonValue(outcome.ready->code));
        o.add_member("size", JsonValue(outcome.ready->size));
        o.add_member("sha256", JsonValue(outcome.ready->sha256));
    } else {
        o.add_member("status", JsonValue("refused"));
        o.add_member("file_name", JsonValue(outcome.file_name));
        JsonValue reason = JsonValue::object();
        reason.add_member("kind", JsonValue(std::string(refusal_kind_word(outcome.refusal.kind))));
        if (outcome.refusal.kind == RefusalKind::already_added ||
            outcome.refusal.kind == RefusalKind::different_file_added)
            reason.add_member("code", JsonValue(outcome.refusal.code));
        o.add_member("reason", std::move(reason));
    }
    // Comes last because it moves the reviewed file out of the outcome. After a refusal the ready
    // part is empty, so this also drops a file left waiting by an earlier review.
    state.with([&](OcrLanguages& s) { s.waiting = std::move(outcome.ready); });
    return o;
}

// Gives the UTC date, with times before 1970 set to the epoch. For example, 90000 seconds fall on
// day 1 and give 1970-01-02.
std::string added_at_date(std::chrono::system_clock::time_point when) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    if (secs < 0) secs = 0;
    auto days = std::chrono::sys_days(
        std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(secs))));
    std::chrono::year_month_day ymd(days);
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// Writes the waiting file to the store and returns its new entry. The waiting file is used up by
// the first call whatever the result, so after an error the user has to pick the file again.
std::expected<Entry, std::string> confirm_add(Guarded<OcrLanguages>& state,
                                              const std::expected<fs::path, std::string>& dir,
                                              std::string_view sha256,
                                              std::chrono::system_clock::time_point now) {
    // Taking and clearing happen in one step under the guard, so two confirms cannot both get the
    // file. The reset is needed because a moved-from optional still counts as holding a value.
    auto waiting = state.with([](OcrLanguages& s) {
        auto taken = std::move(s.waiting);
        s.waiting.reset();
        return taken;
    });
    if (!waiting) return std::unexpected(std::string("there is no file waiting to be added"));
    // The digest ties the confirm to the review the page showed; if another review has replaced
    // the file since, nothing is written.
    if (sha256 != waiting->sha256)
        return std::unexpected(std::string("that is not the file that was reviewed; nothing was added"));
    if (!dir) return std::unexpected(dir.error());
    std::string added_at = added_at_date(now);

    std::lock_guard lock(language_store_lock());
    // Hashes the bytes held in memory once more, so that what is written matches the digest and
    // size about to go into the manifest.
    if (saprel::sha256_hex(waiting->bytes) != waiting->sha256 || waiting->bytes.size() != waiting->size)
        return std::unexpected(
            std::string("the language file changed after it was reviewed; nothing was added"));
    if (auto made = kivora_platform::create_dirs_owner_only(*dir); !made)
        return std::unexpected("could not create the language folder: " + made.error());
    // This read happens under the lock, and the list stays current until the new manifest is
    // written. It also catches a language added since the review.
    auto entries = read_ocr_manifest(*dir);
    if (!entries) return std::unexpected(entries.error());
    if (const Entry* added = find_language_entry(*entries, waiting->code)) {
        if (added->sha256 == waiting->sha256) return std::unexpected(waiting->code + " is already added");
        return std::unexpected("a different " + waiting->code +
                               " file is already added; remove that one first");
    }
    // The file is written before the manifest, so a failure in between leaves an unlisted file
    // rather than an entry without its file.
    fs::path file = language_file_path(*dir, waiting->code);
    if (auto saved = save_language_file(file, waiting->bytes); !saved) return std::unexpected(saved.error());
    Entry entry{waiting->code, waiting->sha256, waiting->size, added_at};
    entries->push_back(entry);
    // The entry was not recorded, so the file just saved is deleted again. An error from that
    // deletion is ignored, and the caller gets the manifest's error.
    if (auto written = write_ocr_manifest(*dir, *entries); !written) {
        std::error_code ec;
        fs::remove(file, ec);
        return std::unexpected(written.error());
    }
    return entry;
}

// Works in the opposite order to adding: the entry leaves the manifest first, then the file is
// deleted. If the deletion fails, the language is no longer listed, and the error text says so.
std::expected<void, std::string> remove_language(const std::expected<fs::path, std::string>& dir,
                                                 std::string_view code) {
    if (!dir) return std::unexpected(dir.error());
    std::lock_guard lock(language_store_lock());
    const std::string not_added = "not an added language";
    // The code comes from the page and becomes part of a path below, so its form is checked before
    // anything else is done with it.
    if (!is_language_code(code) || code == "eng") return std::unexpected(not_added);
    auto entries = read_ocr_manifest(*dir);
    if (!entries) return std::unexpected(entries.error());
    if (remove_language_entries(*entries, code) == 0) return std::unexpected(not_added);
    if (auto written = write_ocr_manifest(*dir, *entries); !written) return std::unexpected(written.error());
    // A file that is already gone is no error, since the aim was to have it gone.
    if (::unlink(language_file_path(*dir, code).c_str()) != 0 && errno != ENOENT)
        return std::unexpected("the language was removed but its file could not be deleted: " +
                               kivora_platform::system_error_text(errno));
    return {};
}

// Has to run before the commands are used: without this state a pick is refused, and a confirm
// answers that no file is waiting.
void register_ocr_language_state(App& app) {
    app.states().manage<OcrLanguages>();
}

void register_ocr_language_commands(Dispatcher& commands) {
    // Lists what the manifest records and does not open the language files, so an entry whose file
    // is missing still appears.
    commands.register_command("ocr_languages_list", CommandRun::sync, [](CommandCall& call) -> CommandResult {
        auto dir = ocr_languages_dir(call.app.context());
        if (!dir) return std::unexpected(dir.error());
        auto entries = read_ocr_manifest(*dir);
        if (!entries) return std::unexpected(entries.error());
        JsonValue list = JsonValue::array();
        for (const Entry& e : *entries)
            list.push_back(entry_json(e));
        return list;
    });
    commands.register_command("ocr_language_pick_and_review", CommandRun::async,
                              [](CommandCall& call) -> CommandResult {
                                  // The file dialog opens only for the click on "Add language…".
                                  if (!take_user_action(call.app, call.received_at))
                                      return std::unexpected(std::string(no_user_action_refusal));
                                  auto state = call.app.states().get<OcrLanguages>();
                                  auto dialog = call.app.states().get<OcrLanguageFileDialog>();
                                  if (!state)
                                      return std::unexpected(std::string("language state unavailable"));
                                  if (!dialog)
                                      return std::unexpected(std::string("no file dialog is available"));
                                  // Copies the function out of the guard, so the dialog state is
                                  // not held while the user is choosing.
                                  auto pick = dialog->with([](OcrLanguageFileDialog& d) { return d.pick; });
                                  if (!pick)
                                      return std::unexpected(std::string("no file dialog is available"));
                                  auto chosen = pick();
                                  if (!chosen)
                                      return std::unexpected("resolve chosen file: " + chosen.error());
                                  // No error and no path means the dialog was closed without a
                                  // choice.
                                  if (!*chosen) return cancelled_review();
                                  auto dir = ocr_languages_dir(call.app.context());
                                  if (!dir) return std::unexpected(dir.error());
                                  return settle_review(*state, review_language_file(*dir, **chosen));
                              });
    commands.register_command(
        "ocr_language_confirm_add", CommandRun::sync, [](CommandCall& call) -> CommandResult {
            auto sha256 = call.args.text("sha256");
            if (!sha256) return std::unexpected(sha256.error());
            auto state = call.app.states().get<OcrLanguages>();
            if (!state) return std::unexpected(std::string("there is no file waiting to be added"));
            // A folder error is handed over as a value, and confirm_add reports it only after it
            // has taken the waiting file and compared the digest.
            auto entry = confirm_add(*state, ocr_languages_dir(call.app.context()), *sha256,
                                     std::chrono::system_clock::now());
            if (!entry) return std::unexpected(entry.error());
            return entry_json(*entry);
        });
    commands.register_command("ocr_language_cancel_add", CommandRun::sync,
                              [](CommandCall& call) -> CommandResult {
                                  // Cancelling with no file waiting, or without the state, also
                                  // succeeds.
                                  if (auto state = call.app.states().get<OcrLanguages>())
                                      state->with([](OcrLanguages& s) { s.waiting.reset(); });
                                  return JsonValue(nullptr);
                              });
    commands.register_command(
        "ocr_language_remove", CommandRun::sync, [](CommandCall& call) -> CommandResult {
            auto code = call.args.text("code");
            if (!code) return std::unexpected(code.error());
            auto removed = remove_language(ocr_languages_dir(call.app.context()), *code);
            if (!removed) return std::unexpected(removed.error());
            return JsonValue(nullptr);
        });
}

} // namespace kivora_lib::ocr_languages
