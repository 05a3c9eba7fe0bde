#include "kivora_lib/print_commands.hpp"

#include "kivora_lib/app.hpp"
#include "kivora_lib/file_commands.hpp"
#include "kivora_lib/native_documents.hpp"
#include "kivora_lib/qpdf_location.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "kivora_verify/carried/carried_report.hpp"
#include "platform/data_folders.hpp"
#include "platform/regular_file.hpp"
#include "redaction_core/engine_error.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_lib {
namespace {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

constexpr std::string_view create_prefix = "create print temp dir: ";
constexpr std::string_view restrict_prefix = "restrict folder: ";
constexpr int max_restrict_depth = 64;

using Fd = kivora_platform::FileHandle;

std::string errno_text(int error) {
    return kivora_platform::system_error_text(error);
}

// Sets 0700 on the folder open at dir and restricts everything under it; entries are opened relative to
// their folder without following links, so a link swapped in never leads outside.
std::expected<void, std::string> restrict_open_folder(int dir, const std::string& shown, int depth) {
    if (depth > max_restrict_depth) return std::unexpected(shown + " is nested too deeply");
    if (::fchmod(dir, 0700) != 0) return std::unexpected(shown + ": " + errno_text(errno));
    int listing_fd = ::dup(dir);
    if (listing_fd < 0) return std::unexpected(shown + ": " + errno_text(errno));
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        int error = errno;
        ::close(listing_fd);
        return std::unexpected(shown + ": " + errno_text(error));
    }
    std::expected<void, std::string> result;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) result = std::unexpected(shown + ": " + errno_text(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string inner = shown + "/" + std::string(name);
        struct stat status {};
        if (::fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue; // gone meanwhile
            result = std::unexpected(inner + ": " + errno_text(errno));
            break;
        }
        if (S_ISLNK(status.st_mode)) continue;
        if (S_ISDIR(status.st_mode)) {
            Fd sub(::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) {
                result = std::unexpected(inner + ": " + errno_text(errno));
                break;
            }
            result = restrict_open_folder(sub.get(), inner, depth + 1);
            if (!result) break;
        } else if (S_ISREG(status.st_mode)) {
            Fd file(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (file.get() < 0 || ::fchmod(file.get(), 0600) != 0) {
                result = std::unexpected(inner + ": " + errno_text(errno));
                break;
            }
        }
    }
    ::closedir(listing);
    return result;
}

std::expected<fs::path, std::string> print_folder(App& app) {
    auto state_ptr = app.states().get<PrintTempDir>();
    if (!state_ptr) {
        app.states().manage<PrintTempDir>();
        state_ptr = app.states().get<PrintTempDir>();
    }
    return state_ptr->with([&](PrintTempDir& state) -> std::expected<fs::path, std::string> {
        // The folder is checked again on every print, also when it was recorded before: the name is
        // predictable, so whatever stands there now must still be our own private folder.
        auto base = kivora_platform::private_temp_base_dir(app.context().product.identifier);
        if (!base) return std::unexpected(std::string(create_prefix) + base.error());
        if (auto ensured = kivora_platform::ensure_private_dir(*base); !ensured)
            return std::unexpected(std::string(create_prefix) + ensured.error());
        fs::path dir = *base / ("kivora-print-" + std::to_string(::getpid()));
        if (auto created = create_owner_only_dir(dir); !created) return std::unexpected(created.error());
        state.dir = dir;
        return dir;
    });
}

std::atomic<std::uint64_t> print_copy_counter{0};

// A print the user asked for: print_will_hand_off, called as the print begins, spends the click or key
// press that began it and leaves one permit, which the print that follows spends. Building the pages may
// take longer than a click stays fresh; the permit waits for it, a while.
struct PrintPermit {
    std::optional<std::chrono::steady_clock::time_point> granted;
};
constexpr std::chrono::minutes print_permit_lifetime{10};

std::shared_ptr<Guarded<PrintPermit>> print_permit(App& app) {
    app.states().manage<PrintPermit>(); // kept when already registered
    return app.states().get<PrintPermit>();
}

bool take_print_permit(App& app) {
    const auto now = std::chrono::steady_clock::now();
    return print_permit(app)->with([&](PrintPermit& permit) {
        const bool fresh =
            permit.granted && now >= *permit.granted && now - *permit.granted <= print_permit_lifetime;
        permit.granted.reset();
        return fresh;
    });
}

constexpr std::string_view not_a_pdf_refusal = "print refused: the bytes to print are not a PDF document";
constexpr std::string_view not_native_refusal =
    "print refused: only the document as it was opened, or a copy Kivora produced, can be printed";
constexpr std::string_view pages_reason = "pages are page numbers of the document, from 1";

// The pages to print (from 1, in the order given), or none for the whole document.
std::expected<std::optional<std::vector<std::uint32_t>>, std::string> pages_argument(const ArgReader& args,
                                                                                     std::size_t page_count) {
    auto value = args.optional_value("pages");
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::vector<std::uint32_t>>{};
    if (!(*value)->is_array() || (*value)->as_array().empty())
        return std::unexpected(args.refusal("pages", pages_reason));
    std::vector<std::uint32_t> pages;
    for (const JsonValue& page : (*value)->as_array()) {
        if (!page.is_number() || page.as_number().kind() != kivora_base::JsonNumber::Kind::unsigned_integer ||
            page.as_number().unsigned_value() < 1 || page.as_number().unsigned_value() > page_count)
            return std::unexpected(args.refusal("pages", pages_reason));
        pages.push_back(static_cast<std::uint32_t>(page.as_number().unsigned_value()));
    }
    return std::optional(std::move(pages));
}

CommandResult print_pdf(CommandCall& call) {
    auto contents = call.args.bytes("contents");
    if (!contents) return std::unexpected(contents.error());
    if (!take_print_permit(call.app)) return std::unexpected(std::string(no_user_action_refusal));
    // The default application is handed only a PDF: the bytes begin as one and read as one.
    const std::string_view head(reinterpret_cast<const char*>(contents->data()),
                                std::min<std::size_t>(contents->size(), 5));
    if (head != "%PDF-") return std::unexpected(std::string(not_a_pdf_refusal));
    auto loaded = saprel::load_pdf_bounded(std::span<const std::uint8_t>(*contents));
    if (!loaded) return std::unexpected(std::string(not_a_pdf_refusal));
    // Only what the user opened or this program made reaches the default application: never bytes the
    // page composed on its own.
    if (!native_document_name(call.app, *contents)) return std::unexpected(std::string(not_native_refusal));
    auto pages = pages_argument(call.args, saprel::page_ids_with_fallback(*loaded).ids.size());
    if (!pages) return std::unexpected(pages.error());
    // A page range is cut from the known document here, never taken from the page; evidence over the whole
    // document would not describe it, so it goes whatever its state.
    auto stripped = *pages ? kivora_verify::remove_every_carried_report(*contents)
                           : kivora_verify::remove_carried_report(*contents);
    if (!stripped) return std::unexpected(stripped.error());
    if (*pages) {
        auto selected = redaction_core::qpdf::qpdf_select_pages(locate_qpdf(), stripped->bytes, **pages);
        if (!selected) return std::unexpected(redaction_core::engine_error_display(selected.error()));
        stripped->bytes = std::move(*selected);
    }
    auto folder = print_folder(call.app);
    if (!folder) return std::unexpected(folder.error());
    const std::uint64_t n = print_copy_counter.fetch_add(1);
    const fs::path destination = *folder / ("print-" + std::to_string(n) + ".pdf");
    if (auto published = kivora_publish::publish_print_copy(destination.string(), stripped->bytes);
        !published)
        return std::unexpected(published.error());
    auto service = call.app.states().get<OpenerService>();
    auto opener = service ? service->with([](OpenerService& s) { return s.opener; }) : nullptr;
    if (!opener) return std::unexpected(std::string("open failed: no opener service"));
    if (auto opened = opener->open_file(destination.string(), "application/pdf"); !opened)
        return std::unexpected("open failed: " + opened.error());
    JsonValue answer = JsonValue::object();
    answer.add_member("native", JsonValue(false));
    answer.add_member("stripped_kivora_evidence", JsonValue(stripped->removed));
    return JsonValue(std::move(answer));
}

} // namespace

std::expected<void, std::string> create_owner_only_dir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        int error = errno;
        if (error != EEXIST) return std::unexpected(std::string(create_prefix) + errno_text(error));
        // Reused only when nobody else could have made or changed it.
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return std::unexpected(std::string(create_prefix) + errno_text(errno));
        if (S_ISLNK(status.st_mode))
            return std::unexpected(std::string(create_prefix) + "folder " + path.string() + " is a link");
        if (!S_ISDIR(status.st_mode))
            return std::unexpected(std::string(create_prefix) + path.string() + " is not a folder");
        if (status.st_uid != ::geteuid())
            return std::unexpected(std::string(create_prefix) + "folder " + path.string() +
                                   " is owned by another user");
        if ((status.st_mode & 07777) != 0700)
            return std::unexpected(std::string(create_prefix) + "folder " + path.string() +
                                   " is open to other users");
    }
    return restrict_dir_to_owner(path);
}

std::expected<void, std::string> restrict_dir_to_owner(const fs::path& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return std::unexpected(std::string(restrict_prefix) + path.string() + ": " + errno_text(errno));
    auto restricted = restrict_open_folder(dir.get(), path.string(), 0);
    if (!restricted) return std::unexpected(std::string(restrict_prefix) + restricted.error());
    return {};
}

void register_print_commands(Dispatcher& commands) {
    // Printing always hands a copy to the default PDF viewer.
    commands.register_command("print_will_hand_off", CommandRun::sync,
                              [](CommandCall& call) -> CommandResult {
                                  if (take_user_action(call.app, call.received_at))
                                      print_permit(call.app)->with([](PrintPermit& permit) {
                                          permit.granted = std::chrono::steady_clock::now();
                                      });
                                  return JsonValue(true);
                              });
    commands.register_command("print_pdf", CommandRun::async, print_pdf);
}

} // namespace kivora_lib
