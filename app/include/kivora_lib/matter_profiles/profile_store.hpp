#pragma once
// The profile store: one file "<id>.json" per profile in the profiles folder (inside the data folder),
// holding the profile's file form and one line feed, at most 1 MiB. It is the only code that reads or
// writes those files.
//
// A profile file is opened once, without following a link and without blocking (a FIFO or a device named
// like a profile is refused, never read), checked on the open descriptor and read from it, at most one
// byte past the limit. The folder is created owner-only (0700) and its owner checked before a write. Files
// are always replaced whole by the staged publisher, so readers take no lock.

#include "kivora_lib/app_context.hpp"
#include "kivora_lib/matter_profiles/profile_record.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib::matter_profiles {

// A file the listing could not use.
struct ProfileFileError {
    std::string file;   // the file name as listed
    std::string reason; // the failure text
    friend bool operator==(const ProfileFileError&, const ProfileFileError&) = default;
};

struct ProfileListing {
    std::vector<MatterProfile> profiles;  // by lowercased name, then id (bytewise)
    std::vector<ProfileFileError> errors; // by file name (bytewise)
};

// The profiles folder: "profiles" inside the data folder, resolved anew on every call. An existing folder
// must pass the store checks before it is read (check_store_dir_for_reading): "profiles folder refused: "
// and the check's text. The store's files are read only when they are the user's own and theirs alone to
// write ("the file is owned by another user; it is not read", "... is writable by other users ...").
std::expected<std::filesystem::path, std::string> profiles_folder(const AppContext& context);

// folder / "<id>.json", or "not a profile id".
std::expected<std::filesystem::path, std::string> profile_path(const std::filesystem::path& folder,
                                                               std::string_view id);

// The bytes of a profile file (or of a file to import), from one descriptor opened without following a
// link or blocking. Errors: "could not read the file: <system text>"; "the file is not a regular file";
// "the file is <size> bytes; the limit is 1048576".
std::expected<std::vector<std::uint8_t>, std::string> read_profile_bytes(const std::filesystem::path& path);

// Reads, checks and answers the stored profile of id. Errors, in the order they are looked for:
// "not a profile id"; "could not read the file: <system text>"; "the file is not a regular file";
// "the file is <size> bytes; the limit is 1048576"; "not a valid profile: <reader text>"; a check's
// text; "the file name does not match the profile id inside it"; a time check's text.
std::expected<MatterProfile, std::string> read_profile_file(const std::filesystem::path& folder,
                                                            std::string_view id);

// Every "*.json" entry of the folder read with read_profile_file; never fails (a folder that cannot be
// opened lists nothing).
ProfileListing list_profiles(const std::filesystem::path& folder);

// Writes the profile's file: the folder made owner-only ("could not create the profiles folder: ..."),
// the file form and a line feed, at most 1 MiB ("the file is <n> bytes; the limit is 1048576"), then
// published without replacing anything (never_replace) or replacing an existing file of that name. The
// publisher's refusal is the answer.
std::expected<void, std::string> write_profile_file(const std::filesystem::path& folder,
                                                    const MatterProfile& profile, bool never_replace);

// Removes the profile's file; a missing file counts as removed. Errors: "not a profile id",
// "could not delete the profile: <system text>".
std::expected<void, std::string> delete_profile_file(const std::filesystem::path& folder,
                                                     std::string_view id);

// The record rules of a save, with now taken once per command before the store lock: a profile without an
// id is new (a new id and salt, both times now); a profile with an id keeps the stored file's salt and
// created_at whatever the caller sent ("cannot update: " and the read's text when that file cannot be
// read), and its updated_at becomes now; every other member is the caller's. Failures of the random source
// are "random: " texts.
std::expected<MatterProfile, std::string> profile_to_save(const std::filesystem::path& folder,
                                                          MatterProfile profile, const std::string& now);

// A copy of source under a new id and salt, both times now, named by unique_profile_name among listed.
std::expected<MatterProfile, std::string>
duplicate_profile(const MatterProfile& source, std::span<const MatterProfile> listed, const std::string& now);

// base followed by " (n)" for the first n from 2 whose candidate (the base cut so that the whole has at
// most 120 characters) no listed profile uses, letter case ignored.
std::string unique_profile_name(std::string_view base, std::span<const MatterProfile> listed);

// True when the two profiles have different ids and the same name, letter case ignored.
bool profiles_clash(const MatterProfile& a, const MatterProfile& b);

// Publishes the bytes of a profile file (the one place that reaches the publisher).
std::expected<void, std::string> publish_profile_bytes(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       bool never_replace);

// The one lock of the whole process around every change of the store (save, delete, duplicate, import
// commit), from before the change reads until after it has written. An operation that ends abnormally
// while holding it (an exception passes through its guard, or it calls poison()) poisons it: every later
// attempt fails at once with "profile store poisoned", so the store stays read-only until restart.
class ProfileStoreLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();
        // Marks the store poisoned (the operation could not finish in a known state).
        void poison();

    private:
        friend class ProfileStoreLock;
        Guard(ProfileStoreLock& lock, std::unique_lock<std::mutex> held);
        ProfileStoreLock* lock_ = nullptr;
        std::unique_lock<std::mutex> held_;
        int exceptions_at_start_ = 0;
    };

    // Waits for the lock; "profile store poisoned" once poisoned.
    std::expected<Guard, std::string> acquire();
    bool poisoned() const;

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// The process's store lock.
ProfileStoreLock& profile_store_lock();

} // namespace kivora_lib::matter_profiles
