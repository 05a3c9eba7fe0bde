#include "kivora_lib/matter_profiles/profile_store.hpp"

#include "base/utf.hpp"
#include "base/uuid.hpp"
#include "kivora_lib/data_files.hpp"
#include "kivora_lib/matter_profiles/profile_check.hpp"
#include "kivora_publish/output_kinds.hpp"
#include "platform/data_folders.hpp"
#include "platform/regular_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_lib::matter_profiles {

namespace {

constexpr std::string_view kJsonSuffix = ".json";

std::string not_regular() {
    return "the file is not a regular file";
}

std::string could_not_read(std::string_view reason) {
    return "could not read the file: " + std::string(reason);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

namespace {

// The bytes of a profile file; a file of the store (not one the user picked to import) must also be the
// user's own and theirs alone to write: anyone else who can write it could change what a run removes.
std::expected<std::vector<std::uint8_t>, std::string>
read_profile_file_bytes(const std::filesystem::path& path, bool in_store) {
    // The entry itself first: a link, a folder, a FIFO, a socket or a device is never opened.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
        return std::unexpected(could_not_read(kivora_platform::system_error_text(errno)));
    if (!S_ISREG(entry.st_mode)) return std::unexpected(not_regular());
    if (static_cast<std::uint64_t>(entry.st_size) > kMaxProfileFileBytes)
        return std::unexpected(
            ProfileError::file_too_large(static_cast<std::uint64_t>(entry.st_size)).text());
    // Then the same name opened once and judged on the descriptor: it may have been swapped meanwhile.
    auto file = kivora_platform::open_regular_file(path.string());
    if (!file) {
        if (file.error().kind == kivora_platform::OpenFailure::not_regular)
            return std::unexpected(not_regular());
        return std::unexpected(could_not_read(file.error().reason));
    }
    if (in_store)
        if (auto untrusted = kivora_platform::store_file_untrusted(file->status))
            return std::unexpected("the file " + *untrusted + "; it is not read");
    auto bytes = kivora_platform::read_file_head(*file, kMaxProfileFileBytes + 1);
    if (!bytes) return std::unexpected(could_not_read(bytes.error()));
    if (bytes->size() > kMaxProfileFileBytes)
        return std::unexpected(ProfileError::file_too_large(bytes->size()).text());
    return std::move(*bytes);
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_profile_bytes(const std::filesystem::path& path) {
    return read_profile_file_bytes(path, false);
}

namespace {

// The first `count` characters of text.
std::string_view first_characters(std::string_view text, std::uint64_t count) {
    std::size_t end = 0;
    for (std::uint64_t taken = 0; end < text.size() && taken < count; ++taken)
        end += kivora_base::decode_utf8_char(text, end).length;
    return text.substr(0, end);
}

} // namespace

std::expected<std::filesystem::path, std::string> profiles_folder(const AppContext& context) {
    auto folder = data_file_path(context, "profiles");
    if (!folder) return folder;
    // Profiles from a folder someone else controls are never read: they decide what a run removes.
    if (auto checked = check_store_dir_for_reading(*folder); !checked)
        return std::unexpected("profiles folder refused: " + checked.error());
    return folder;
}

std::expected<std::filesystem::path, std::string> profile_path(const std::filesystem::path& folder,
                                                               std::string_view id) {
    if (!kivora_base::is_lowercase_uuid_v4(id)) return std::unexpected(std::string("not a profile id"));
    return folder / (std::string(id) + std::string(kJsonSuffix));
}

std::expected<MatterProfile, std::string> read_profile_file(const std::filesystem::path& folder,
                                                            std::string_view id) {
    auto path = profile_path(folder, id);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_profile_file_bytes(*path, true);
    if (!bytes) return std::unexpected(bytes.error());
    auto profile = read_matter_profile(as_text(*bytes));
    if (!profile) return std::unexpected("not a valid profile: " + profile.error());
    if (auto checked = check_matter_profile(*profile); !checked)
        return std::unexpected(checked.error().text());
    if (profile->id != id)
        return std::unexpected(std::string("the file name does not match the profile id inside it"));
    if (auto times = check_profile_times(*profile); !times) return std::unexpected(times.error());
    return std::move(*profile);
}

ProfileListing list_profiles(const std::filesystem::path& folder) {
    ProfileListing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return listing;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.push_back(kivora_base::utf8_lossy(std::string_view(entry->d_name)));
    ::closedir(dir);
    for (const std::string& name : names) {
        if (name.size() < kJsonSuffix.size() || !name.ends_with(kJsonSuffix)) continue;
        auto profile =
            read_profile_file(folder, std::string_view(name).substr(0, name.size() - kJsonSuffix.size()));
        if (profile)
            listing.profiles.push_back(std::move(*profile));
        else
            listing.errors.push_back({name, std::move(profile.error())});
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(listing.profiles.size());
    for (std::size_t i = 0; i < listing.profiles.size(); ++i)
        keys.emplace_back(profile_lowercase(listing.profiles[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return listing.profiles[a.second].id < listing.profiles[b.second].id;
    });
    std::vector<MatterProfile> sorted;
    sorted.reserve(keys.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(listing.profiles[key.second]));
    listing.profiles = std::move(sorted);
    std::stable_sort(listing.errors.begin(), listing.errors.end(),
                     [](const ProfileFileError& a, const ProfileFileError& b) { return a.file < b.file; });
    return listing;
}

std::expected<void, std::string> write_profile_file(const std::filesystem::path& folder,
                                                    const MatterProfile& profile, bool never_replace) {
    auto path = profile_path(folder, profile.id);
    if (!path) return std::unexpected(path.error());
    if (auto made = kivora_platform::create_dirs_owner_only(folder); !made)
        return std::unexpected("could not create the profiles folder: " + made.error());
    if (auto secured = kivora_platform::secure_private_dir(folder); !secured)
        return std::unexpected("could not create the profiles folder: " + secured.error());
    std::string bytes = write_profile_pretty(profile);
    bytes.push_back('\n');
    if (bytes.size() > kMaxProfileFileBytes)
        return std::unexpected(ProfileError::file_too_large(bytes.size()).text());
    return publish_profile_bytes(
        *path,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        never_replace);
}

std::expected<void, std::string> delete_profile_file(const std::filesystem::path& folder,
                                                     std::string_view id) {
    auto path = profile_path(folder, id);
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected("could not delete the profile: " + kivora_platform::system_error_text(errno));
    return {};
}

std::expected<MatterProfile, std::string> profile_to_save(const std::filesystem::path& folder,
                                                          MatterProfile profile, const std::string& now) {
    if (profile.id.empty()) {
        auto id = new_profile_id();
        if (!id) return std::unexpected(id.error());
        auto salt = new_profile_salt();
        if (!salt) return std::unexpected(salt.error());
        profile.id = std::move(*id);
        profile.salt = std::move(*salt);
        profile.created_at = now;
    } else {
        auto stored = read_profile_file(folder, profile.id);
        if (!stored) return std::unexpected("cannot update: " + stored.error());
        profile.salt = std::move(stored->salt);
        profile.created_at = std::move(stored->created_at);
    }
    profile.updated_at = now;
    return profile;
}

std::expected<MatterProfile, std::string> duplicate_profile(const MatterProfile& source,
                                                            std::span<const MatterProfile> listed,
                                                            const std::string& now) {
    MatterProfile copy = source;
    copy.id.clear();
    auto fresh = profile_to_save({}, std::move(copy), now);
    if (!fresh) return fresh;
    fresh->name = unique_profile_name(source.name, listed);
    return fresh;
}

std::string unique_profile_name(std::string_view base, std::span<const MatterProfile> listed) {
    std::unordered_set<std::string> taken;
    for (const MatterProfile& profile : listed)
        taken.insert(profile_lowercase(profile.name));
    for (std::uint64_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        std::string candidate(first_characters(base, kMaxNameCharacters - character_count(suffix)));
        candidate += suffix;
        if (!taken.contains(profile_lowercase(candidate))) return candidate;
    }
}

bool profiles_clash(const MatterProfile& a, const MatterProfile& b) {
    if (a.id == b.id) return false;
    return profile_lowercase(a.name) == profile_lowercase(b.name);
}

std::expected<void, std::string> publish_profile_bytes(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       bool never_replace) {
    if (never_replace) return kivora_publish::publish_new_file(path.string(), bytes);
    return kivora_publish::publish_replacing_output(path.string(), bytes);
}

ProfileStoreLock::Guard::Guard(ProfileStoreLock& lock, std::unique_lock<std::mutex> held)
    : lock_(&lock), held_(std::move(held)), exceptions_at_start_(std::uncaught_exceptions()) {}

ProfileStoreLock::Guard::Guard(Guard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), held_(std::move(other.held_)),
      exceptions_at_start_(other.exceptions_at_start_) {}

ProfileStoreLock::Guard::~Guard() {
    if (lock_ != nullptr && std::uncaught_exceptions() > exceptions_at_start_) lock_->poisoned_ = true;
}

void ProfileStoreLock::Guard::poison() {
    if (lock_ != nullptr) lock_->poisoned_ = true;
}

std::expected<ProfileStoreLock::Guard, std::string> ProfileStoreLock::acquire() {
    auto refused = [] { return std::unexpected(std::string("profile store poisoned")); };
    if (poisoned_) return refused();
    std::unique_lock held(mutex_);
    // It may have been poisoned while this caller waited.
    if (poisoned_) return refused();
    return Guard(*this, std::move(held));
}

bool ProfileStoreLock::poisoned() const {
    return poisoned_;
}

ProfileStoreLock& profile_store_lock() {
    static ProfileStoreLock lock;
    return lock;
}

} // namespace kivora_lib::matter_profiles
