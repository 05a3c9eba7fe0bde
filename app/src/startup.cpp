#include "kivora_lib/startup.hpp"

#include "kivora_lib/check_commands.hpp"
#include "kivora_lib/file_commands.hpp"
#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/print_temp_dir.hpp"
#include "kivora_lib/proposals/presence.hpp"
#include "kivora_lib/recent_files.hpp"
#include "kivora_lib/user_actions.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "platform/data_folders.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/utf.hpp"

namespace kivora_lib {

namespace fs = std::filesystem;

void set_allocator_thresholds() {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

bool has_purge_switch(std::span<const std::string> args) {
    return args.size() >= 2 && args[1] == purge_keystore_switch;
}

bool purge_keystore(kivora_platform::Keystore& keystore) {
    bool all_removed = true;
    for (const auto& entry : purged_keystore_entries) {
        try {
            auto removed = keystore.remove(entry.service, entry.user);
            if (!removed) all_removed = false;
        } catch (...) { // every deletion is still attempted
            all_removed = false;
        }
    }
    return all_removed;
}

bool purge_keystore(kivora_platform::Keystore& keystore,
                    const std::expected<std::filesystem::path, std::string>& data_folder) {
    // The same removal as the key command: the three entries in order, then the key files.
    auto removal = kivora_seal::seal_v2::remove_signing_keys(keystore, data_folder);
    return removal.seal_key_removed && removal.pades_key_removed;
}

namespace {

struct ContextJob {
    const std::function<std::expected<AppContext, std::string>()>* build;
    std::optional<std::expected<AppContext, std::string>> result;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "kivora-context");
    try {
        job->result.emplace((*job->build)());
    } catch (const std::exception& e) {
        job->result.emplace(std::unexpected(std::string(e.what())));
    } catch (...) {
        job->result.emplace(std::unexpected(std::string("unknown error")));
    }
    return nullptr;
}

} // namespace

std::expected<AppContext, ContextFailure>
build_context_on_thread(const std::function<std::expected<AppContext, std::string>()>& build) {
    ContextJob job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(
            ContextFailure{ContextFailure::Kind::thread_start,
                           std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)});
    pthread_join(thread, nullptr);
    if (!job.result)
        return std::unexpected(ContextFailure{ContextFailure::Kind::build, "no context was built"});
    if (!*job.result)
        return std::unexpected(ContextFailure{ContextFailure::Kind::build, job.result->error()});
    return std::move(**job.result);
}

std::expected<fs::path, std::string> secure_webview_profile_dir(const AppContext& context) {
    auto base = kivora_platform::user_data_base_dir();
    if (!base) return std::unexpected(base.error());
    fs::path dir = *base / context.product.identifier / "webview2";
    // A link among the folders that exist is refused before anything is made: the check after creation
    // would refuse it too, but by then the folders below it would have been made wherever it points.
    fs::path walked;
    for (const auto& part : dir) {
        walked /= part;
        struct stat st {};
        if (::lstat(walked.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode))
            return std::unexpected("create WebKitGTK profile dir " + dir.string() + ": folder " +
                                   walked.string() + " is a link");
    }
    if (auto created = kivora_platform::create_dirs_owner_only(dir); !created)
        return std::unexpected("create WebKitGTK profile dir " + dir.string() + ": " + created.error());
    if (auto secured = kivora_platform::secure_private_dir(dir); !secured)
        return std::unexpected(secured.error());
    return dir;
}

std::string profile_stderr_line(std::string_view error) {
    return "kivora: cannot secure the WebKitGTK profile directory: " + std::string(error);
}

std::string profile_stop_message(std::string_view error) {
    return "refusing to start without a pinned, owner-only WebKitGTK profile (no other user may read the "
           "web view's data): " +
           std::string(error);
}

void set_webview2_user_data_folder(const fs::path& folder) {
    ::setenv("WEBVIEW2_USER_DATA_FOLDER", folder.c_str(), 1);
}

void register_managed_states(App& app) {
    // The other states of the shell are registered here, in their fixed order, as their subsystems land.
    app.states().manage<ApprovedWritePaths>();
    app.states().manage<ApprovedReadPaths>();
    app.states().manage<PendingOpenPaths>();
    app.states().manage<PrintTempDir>();
    app.states().manage<check::CheckSessionState>();
    app.states().manage<OpenerService>(OpenerService{kivora_platform::desktop_opener()});
    ocr_languages::register_ocr_language_state(app);
    register_user_actions(app);
    proposals::register_proposal_state(app);
}

std::vector<std::string> document_arguments(std::span<const std::string> args) {
    std::vector<std::string> kept;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // An argument that is no valid text is no document path the page could name (see
        // path_not_text_reason); a stand-in text could name another file.
        if (!kivora_base::utf8_is_valid(args[i])) continue;
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] == '-' || !recent_files::has_document_extension(arg)) continue;
        struct stat st {};
        if (::stat(arg.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        kept.push_back(arg);
    }
    return kept;
}

void setup_app(App& app) {
    // The recent list, the paths queued before start-up, Open Recent and the document arguments; then the
    // cleanup, on the pool without being waited for.
    recent_files::setup_open_documents(app);
    auto base = kivora_platform::private_temp_base_dir(app.context().product.identifier);
    if (base) {
        fs::path temp = *base;
        (void)app.pool().try_submit(
            [temp] { clean_stale_print_dirs(temp, std::chrono::system_clock::now()); },
            "the print-folder cleanup");
    }
}

namespace {

constexpr std::string_view print_prefix = "kivora-print-";

// The process id of a print-folder name, or nothing when the name is not one.
std::optional<std::uint32_t> print_folder_pid(std::string_view name) {
    if (!kivora_base::utf8_is_valid(name) || name.size() <= print_prefix.size()) return std::nullopt;
    if (name.substr(0, print_prefix.size()) != print_prefix) return std::nullopt;
    std::string_view digits = name.substr(print_prefix.size());
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t pid = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

bool process_running(std::uint32_t pid) {
    // 0 and values beyond the pid range would address process groups: such a process does not exist.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno != ESRCH;
}

std::optional<std::chrono::system_clock::time_point> to_time_point(const struct timespec& ts) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

} // namespace

void clean_stale_print_dirs(const fs::path& temp_base, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(temp_base, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        auto pid = print_folder_pid(entry.filename().string());
        if (!pid) continue;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) continue;
        bool gone = !process_running(*pid);
        std::optional<std::chrono::system_clock::time_point> newest;
        if (S_ISDIR(st.st_mode)) {
            std::error_code inner_ec;
            fs::directory_iterator inner(entry, inner_ec);
            for (; !inner_ec && inner != fs::directory_iterator(); inner.increment(inner_ec)) {
                struct stat ist {};
                if (::lstat(inner->path().c_str(), &ist) != 0) continue;
                auto t = to_time_point(ist.st_mtim);
                if (!newest || *t > *newest) newest = t;
            }
        }
        if (!newest) newest = to_time_point(st.st_mtim);
        bool stale_by_age = newest && now > *newest && (now - *newest) > std::chrono::seconds(86400);
        if (gone || stale_by_age) {
            std::error_code rm_ec;
            fs::remove_all(entry, rm_ec);
        }
    }
}

} // namespace kivora_lib
