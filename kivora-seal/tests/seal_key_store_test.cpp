#include "kivora_seal/seal_v2/key_store.hpp"

#include "platform/memory_keystore.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_key_store_test {

namespace {

using namespace kivora_seal::seal_v2;
namespace fs = std::filesystem;
using kivora_base::SecureBytes;
using kivora_platform::Keystore;
using kivora_platform::MemoryKeystore;

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> entry(Keystore& store, std::string_view service, std::string_view user) {
    auto read = store.read(service, user);
    if (!read || !*read) return std::nullopt;
    return std::string((**read).view());
}

// A memory keystore whose writes can fail or be silently lost (the read-back then differs).
class FlakyKeystore final : public Keystore {
public:
    enum class Write { works, fails, lost };
    Write next_write = Write::works;
    Write later_writes = Write::works;
    MemoryKeystore inner;

    std::expected<std::optional<SecureBytes>, std::string> read(std::string_view s,
                                                                std::string_view u) override {
        return inner.read(s, u);
    }
    std::expected<void, std::string> write(std::string_view s, std::string_view u,
                                           std::span<const std::uint8_t> secret) override {
        Write mode = next_write;
        next_write = later_writes;
        if (mode == Write::fails)
            return std::unexpected(std::string("Platform secure storage failure: denied"));
        if (mode == Write::lost) return {};
        return inner.write(s, u, secret);
    }
    std::expected<bool, std::string> remove(std::string_view s, std::string_view u) override {
        return inner.remove(s, u);
    }
};

// A keystore kept as files in a folder, so that separate processes share it; every write is logged.
class FolderKeystore final : public Keystore {
public:
    explicit FolderKeystore(fs::path dir) : dir_(std::move(dir)) {}
    std::expected<std::optional<SecureBytes>, std::string> read(std::string_view s,
                                                                std::string_view u) override {
        std::ifstream in(path(s, u), std::ios::binary);
        if (!in) return std::optional<SecureBytes>{};
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::optional<SecureBytes>(SecureBytes(std::string_view(text)));
    }
    std::expected<void, std::string> write(std::string_view s, std::string_view u,
                                           std::span<const std::uint8_t> secret) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // widen any race window
        std::ofstream(path(s, u), std::ios::binary)
            .write(reinterpret_cast<const char*>(secret.data()), static_cast<std::streamsize>(secret.size()));
        std::ofstream(dir_ / "writes.log", std::ios::app) << getpid() << "\n";
        return {};
    }
    std::expected<bool, std::string> remove(std::string_view s, std::string_view u) override {
        std::error_code ec;
        fs::remove(path(s, u), ec);
        return !ec;
    }

private:
    fs::path path(std::string_view s, std::string_view u) const {
        return dir_ / (std::string(u) + "." + std::string(s));
    }
    fs::path dir_;
};

class SealKeyStoreTest : public kivora_testing::ChildFolderTest {
protected:
    SealKeyStoreTest() : ChildFolderTest("kivora-seal-keys") {}
    void SetUp() override {
        ChildFolderTest::SetUp();
        data_ = dir_ / "data" / "app.kivora";
    }
    void TearDown() override {
        detail::set_lock_timing({});
        ChildFolderTest::TearDown();
    }
    DataFolder folder() const { return data_; }
    fs::path data_;
};

constexpr std::string_view kLowerSeed = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST_F(SealKeyStoreTest, FirstUseCreatesStoresAndReadsBackTheSameKeysLater) {
    MemoryKeystore store;
    auto first = load_or_create_seal_key(store, folder());
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto text = entry(store, kSigningKeyService, kSealKeyUser);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 64u);
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(fs::exists(data_ / "seal-v2.lock"));

    auto second = load_or_create_seal_key(store, folder());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(seal_key_fingerprint_hex(*first), seal_key_fingerprint_hex(*second));
    // The keys are those of the stored seed.
    auto seed = read_seal_key(store, kSealKeyUser);
    ASSERT_TRUE(seed.has_value());
    ASSERT_EQ(seed->state, StoredSeed::State::found);
    auto derived = derive_seal_v2_keys(std::span<const std::uint8_t, 32>(seed->seed.data(), 32));
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(seal_key_fingerprint_hex(*derived), seal_key_fingerprint_hex(*first));
    // Exactly one write happened.
    auto calls = store.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.operation == "write"; }), 1);
}

// Kept keys answer what load_or_create_seal_key answers at every moment: the stored seed is read on every
// load, so a seed created, replaced, damaged, unreadable or restored in between is seen at once.
TEST_F(SealKeyStoreTest, KeptKeysFollowTheStoredSeedOnEveryLoad) {
    MemoryKeystore store;
    KeptSealKeys kept;
    const auto fingerprint_of_seed = [](std::string_view hex) {
        std::array<std::uint8_t, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
        return seal_key_fingerprint_hex(*derive_seal_v2_keys(seed));
    };
    const std::string other_seed(64, 'a');
    struct Step {
        std::optional<std::string> stored;      // written before the load; nothing: the keystore fails
        std::optional<std::string> fingerprint; // nothing: the load fails
    };
    const std::vector<Step> steps = {
        {std::string(kLowerSeed), fingerprint_of_seed(kLowerSeed)},
        {std::string(kLowerSeed), fingerprint_of_seed(kLowerSeed)},
        {other_seed, fingerprint_of_seed(other_seed)},
        {"not a seed", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string(kLowerSeed), fingerprint_of_seed(kLowerSeed)},
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        store.fail_with(steps[k].stored ? "" : "the keyring is locked");
        if (steps[k].stored) {
            ASSERT_TRUE(store.write(kSigningKeyService, kSealKeyUser, bytes(*steps[k].stored)));
        }
        auto keys = kept.load_or_create(store, folder());
        auto plain = load_or_create_seal_key(store, folder());
        ASSERT_EQ(keys.has_value(), steps[k].fingerprint.has_value());
        ASSERT_EQ(plain.has_value(), keys.has_value());
        if (!keys) {
            EXPECT_EQ(keys.error().message, plain.error().message);
            EXPECT_EQ(keys.error().kind, plain.error().kind);
            continue;
        }
        EXPECT_EQ(seal_key_fingerprint_hex(*keys), *steps[k].fingerprint);
        EXPECT_EQ(keys->mldsa_seed, plain->mldsa_seed);
        EXPECT_EQ(keys->p384_secret, plain->p384_secret);
    }
    // An empty keystore: the kept keys create the seed, store it, and answer its keys.
    MemoryKeystore empty;
    auto created = kept.load_or_create(empty, folder());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    auto stored = entry(empty, kSigningKeyService, kSealKeyUser);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(seal_key_fingerprint_hex(*created), fingerprint_of_seed(*stored));
}

TEST_F(SealKeyStoreTest, StoredEntriesAreReadStrictlyAndDamagedOnesLeftUnchanged) {
    std::string upper(kLowerSeed);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool readable;
    } cases[] = {
        {std::string(kLowerSeed), true},
        {upper, true},
        {std::string(kLowerSeed.substr(0, 63)), false},
        {std::string(kLowerSeed.substr(0, 62)) + "0g", false},
        {std::string(kLowerSeed) + "00", false},
        {std::string(kLowerSeed) + "0", false},
        {std::string(kLowerSeed) + "\n", false},
        {"", false},
        {std::string(kLowerSeed.substr(0, 62)) + " f", false},
    };
    std::optional<std::string> expected_fingerprint;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MemoryKeystore store;
        ASSERT_TRUE(store.write(kSigningKeyService, kSealKeyUser, bytes(c.text)).has_value());
        auto keys = load_or_create_seal_key(store, folder());
        if (c.readable) {
            ASSERT_TRUE(keys.has_value()) << keys.error().message;
            auto fp = seal_key_fingerprint_hex(*keys);
            if (expected_fingerprint) {
                EXPECT_EQ(fp, *expected_fingerprint); // either case, one seed
            }
            expected_fingerprint = fp;
        } else {
            ASSERT_FALSE(keys.has_value());
            EXPECT_EQ(keys.error().kind, SealKeyErrorKind::StoredKeyDamaged);
            EXPECT_EQ(keys.error().message, "the stored seal key is unreadable; it was left unchanged");
        }
        EXPECT_EQ(entry(store, kSigningKeyService, kSealKeyUser), c.text);
    }
}

TEST_F(SealKeyStoreTest, KeystoreAndFolderFailuresHaveTheirKinds) {
    MemoryKeystore failing;
    failing.fail_with("Couldn't access platform secure storage: no service");
    auto read_failed = load_or_create_seal_key(failing, folder());
    ASSERT_FALSE(read_failed.has_value());
    EXPECT_EQ(read_failed.error().kind, SealKeyErrorKind::ReadFailed);
    EXPECT_EQ(read_failed.error().message,
              "read signing key from keystore: Couldn't access platform secure storage: no service");

    FlakyKeystore lost;
    lost.next_write = FlakyKeystore::Write::lost;
    auto not_kept = load_or_create_seal_key(lost, folder());
    ASSERT_FALSE(not_kept.has_value());
    EXPECT_EQ(not_kept.error().kind, SealKeyErrorKind::NotKept);
    EXPECT_EQ(not_kept.error().message, "the OS keystore did not keep the new seal key");
    FlakyKeystore refused;
    refused.next_write = FlakyKeystore::Write::fails;
    EXPECT_EQ(load_or_create_seal_key(refused, folder()).error().kind, SealKeyErrorKind::NotKept);

    // The keystore's refusal of access (a declined unlock, a D-Bus access denial), on reading and on storing.
    MemoryKeystore denied;
    denied.fail_with(std::string(kivora_platform::kKeystoreAccessRefused) + "the prompt was dismissed");
    auto read_denied = load_or_create_seal_key(denied, folder());
    ASSERT_FALSE(read_denied.has_value());
    EXPECT_EQ(read_denied.error().kind, SealKeyErrorKind::AccessDenied);
    EXPECT_EQ(read_denied.error().message,
              "read signing key from keystore: access refused: the prompt was dismissed");
    class StoreRefusingKeystore final : public Keystore {
    public:
        MemoryKeystore inner;
        std::expected<std::optional<SecureBytes>, std::string> read(std::string_view s,
                                                                    std::string_view u) override {
            return inner.read(s, u);
        }
        std::expected<void, std::string> write(std::string_view, std::string_view,
                                               std::span<const std::uint8_t>) override {
            return std::unexpected(std::string(kivora_platform::kKeystoreAccessRefused) +
                                   "Cannot create an item in a locked collection");
        }
        std::expected<bool, std::string> remove(std::string_view s, std::string_view u) override {
            return inner.remove(s, u);
        }
    } store_denied;
    auto store_refused = load_or_create_seal_key(store_denied, folder());
    ASSERT_FALSE(store_refused.has_value());
    EXPECT_EQ(store_refused.error().kind, SealKeyErrorKind::AccessDenied);
    EXPECT_EQ(store_refused.error().message, "the OS keystore did not keep the new seal key");

    MemoryKeystore store;
    auto unresolved =
        load_or_create_seal_key(store, std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set")));
    ASSERT_FALSE(unresolved.has_value());
    EXPECT_EQ(unresolved.error().kind, SealKeyErrorKind::Other);
    EXPECT_EQ(unresolved.error().message, "resolve config dir: neither XDG_DATA_HOME nor HOME is set");

    std::ofstream(dir_ / "file") << "x"; // a file where a folder belongs
    auto not_a_folder = load_or_create_seal_key(store, dir_ / "file" / "app.kivora");
    ASSERT_FALSE(not_a_folder.has_value());
    EXPECT_EQ(not_a_folder.error().kind, SealKeyErrorKind::Other);
    EXPECT_EQ(not_a_folder.error().message, "create config dir: Not a directory");
    EXPECT_TRUE(store.calls().empty()); // nothing read without the lock
}

// In a child that cannot write the parent folder (dropping to an unprivileged user when run as root).
TEST_F(SealKeyStoreTest, ReadOnlyDataFolderIsFolderNotWritable) {
    fs::create_directories(dir_ / "ro");
    ::chmod(dir_.c_str(), 0755);
    ::chmod((dir_ / "ro").c_str(), 0555);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        MemoryKeystore store;
        auto created = load_or_create_seal_key(store, dir_ / "ro" / "app.kivora");
        if (created) ::_exit(91);
        if (created.error().message != "create config dir: Permission denied") ::_exit(92);
        ::_exit(created.error().kind == SealKeyErrorKind::FolderNotWritable ? 0 : 93);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod((dir_ / "ro").c_str(), 0700);
}

// The lock is held through another open file description of the lock file (flock excludes those as it
// excludes other processes).
TEST_F(SealKeyStoreTest, HeldLockGivesBusyAfterTheLimitAndIsWaitedForWithin) {
    fs::create_directories(data_);
    int held = ::open((data_ / "seal-v2.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    detail::set_lock_timing({std::chrono::milliseconds(25), std::chrono::milliseconds(200)});
    MemoryKeystore store;
    auto start = std::chrono::steady_clock::now();
    auto busy = load_or_create_seal_key(store, folder());
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().kind, SealKeyErrorKind::Busy);
    EXPECT_EQ(busy.error().message,
              "lock the seal key: lock acquisition failed because the operation would block");
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_TRUE(store.calls().empty());
    EXPECT_EQ(create_new_signing_key(store, folder()).error(),
              "lock the seal key: lock acquisition failed because the operation would block");

    detail::set_lock_timing({std::chrono::milliseconds(25), std::chrono::milliseconds(5000)});
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::close(held);
    });
    auto later = load_or_create_seal_key(store, folder());
    release.join();
    EXPECT_TRUE(later.has_value());
}

// Two processes race on an empty keystore shared through files: one seed is written and both answer it.
TEST_F(SealKeyStoreTest, TwoProcessesRacingOnAnEmptyStoreEndWithOneKey) {
    fs::create_directories(dir_ / "store");
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            FolderKeystore store(dir_ / "store");
            auto keys = load_or_create_seal_key(store, folder());
            if (!keys) ::_exit(1);
            std::ofstream(dir_ / ("answer" + std::to_string(i))) << seal_key_fingerprint_hex(*keys);
            ::_exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::string a = slurp(dir_ / "answer0"), b = slurp(dir_ / "answer1");
    EXPECT_EQ(a.size(), 96u);
    EXPECT_EQ(a, b);
    std::string log = slurp(dir_ / "store" / "writes.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    FolderKeystore store(dir_ / "store");
    auto keys = load_or_create_seal_key(store, folder());
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(seal_key_fingerprint_hex(*keys), a);
}

TEST_F(SealKeyStoreTest, CreateNewSigningKeyReplacesTheSeed) {
    MemoryKeystore store;
    auto first = create_new_signing_key(store, folder());
    auto second = create_new_signing_key(store, folder());
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->size(), 47u);
    EXPECT_EQ(second->size(), 47u);
    EXPECT_NE(*first, *second);
    auto loaded = load_or_create_seal_key(store, folder());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(format_seal_key_fingerprint(*loaded), *second);

    // A damaged entry is replaced (it is not validated as the previous text).
    MemoryKeystore damaged;
    ASSERT_TRUE(damaged.write(kSigningKeyService, kSealKeyUser, bytes("zz")).has_value());
    ASSERT_TRUE(create_new_signing_key(damaged, folder()).has_value());
    EXPECT_TRUE(load_or_create_seal_key(damaged, folder()).has_value());

    MemoryKeystore unreadable;
    unreadable.fail_with("Data is not UTF-8 encoded");
    EXPECT_EQ(
        create_new_signing_key(unreadable, folder()).error(),
        "Kivora could not read its current signing key (Data is not UTF-8 encoded); it was left unchanged");
}

TEST_F(SealKeyStoreTest, FailedReplacementIsRolledBackAndSaysWhatIsLeft) {
    using W = FlakyKeystore::Write;
    struct Case {
        std::optional<std::string> previous;
        W first, later;
        std::optional<std::string> left; // the entry afterwards
        std::string message;
    } cases[] = {
        {std::string(kLowerSeed), W::fails, W::works, std::string(kLowerSeed),
         "the OS keystore did not keep the new signing key; your existing key is unchanged"},
        {std::string(kLowerSeed), W::lost, W::works, std::string(kLowerSeed),
         "the OS keystore did not keep the new signing key; your existing key is unchanged"},
        {std::nullopt, W::fails, W::works, std::nullopt,
         "the OS keystore did not keep the new signing key; no signing key is stored yet, and the next seal "
         "will create one"},
        {std::string(kLowerSeed), W::fails, W::fails, std::string(kLowerSeed),
         "the OS keystore did not keep the new signing key, and the existing key could not be confirmed "
         "unchanged; check your Keychain / Credential Manager"},
    };
    for (const auto& c : cases) {
        FlakyKeystore store;
        if (c.previous) {
            ASSERT_TRUE(store.inner.write(kSigningKeyService, kSealKeyUser, bytes(*c.previous)));
        }
        store.next_write = c.first;
        store.later_writes = c.later;
        auto answer = create_new_signing_key(store, folder());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.message);
        EXPECT_EQ(entry(store, kSigningKeyService, kSealKeyUser), c.left);
    }
}

TEST_F(SealKeyStoreTest, RemoveSigningKeysDeletesEntriesAndKeyFiles) {
    MemoryKeystore empty;
    auto nothing = remove_signing_keys(empty, folder());
    EXPECT_TRUE(nothing.seal_key_removed);
    EXPECT_TRUE(nothing.pades_key_removed);
    auto calls = empty.calls();
    using Call = MemoryKeystore::Call;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (Call{"remove", "app.kivora.signing-key", "default"}));
    EXPECT_EQ(calls[1], (Call{"remove", "app.kivora.signing-key", "seal-v2"}));
    EXPECT_EQ(calls[2], (Call{"remove", "app.kivora.pades-signing-key", "default"}));

    // Entries and both key files, with the lock file left in place.
    MemoryKeystore store;
    ASSERT_TRUE(load_or_create_seal_key(store, folder()).has_value());
    ASSERT_TRUE(store.write(kPadesKeyService, kClassicalKeyUser, bytes("pem")).has_value());
    std::ofstream(data_ / "kivora-signing-key.ed25519") << std::string(32, 'k');
    std::ofstream(data_ / "kivora-signing-key.pkcs8.pem") << "-----BEGIN PRIVATE KEY-----";
    auto removed = remove_signing_keys(store, folder());
    EXPECT_TRUE(removed.seal_key_removed);
    EXPECT_TRUE(removed.pades_key_removed);
    EXPECT_FALSE(store.contains(kSigningKeyService, kSealKeyUser));
    EXPECT_FALSE(store.contains(kPadesKeyService, kClassicalKeyUser));
    EXPECT_FALSE(fs::exists(data_ / "kivora-signing-key.ed25519"));
    EXPECT_FALSE(fs::exists(data_ / "kivora-signing-key.pkcs8.pem"));
    EXPECT_TRUE(fs::exists(data_ / "seal-v2.lock"));

    // A key file that cannot be deleted is a failure, not "removed"; the other side is unaffected.
    fs::create_directories(data_ / "kivora-signing-key.ed25519" / "x");
    auto stuck = remove_signing_keys(store, folder());
    EXPECT_FALSE(stuck.seal_key_removed);
    EXPECT_TRUE(stuck.pades_key_removed);
    fs::remove_all(data_ / "kivora-signing-key.ed25519");
    fs::create_directories(data_ / "kivora-signing-key.pkcs8.pem" / "x");
    stuck = remove_signing_keys(store, folder());
    EXPECT_TRUE(stuck.seal_key_removed);
    EXPECT_FALSE(stuck.pades_key_removed);

    // A link named like a key file is removed itself; its target stays.
    fs::remove_all(data_ / "kivora-signing-key.pkcs8.pem");
    std::ofstream(dir_ / "target") << "t";
    fs::create_symlink(dir_ / "target", data_ / "kivora-signing-key.ed25519");
    EXPECT_TRUE(remove_signing_keys(store, folder()).seal_key_removed);
    EXPECT_FALSE(fs::is_symlink(data_ / "kivora-signing-key.ed25519"));
    EXPECT_TRUE(fs::exists(dir_ / "target"));

    // Unknown data folder or a failing keystore: nothing can be confirmed.
    auto unknown = remove_signing_keys(store, std::unexpected(std::string("no home")));
    EXPECT_FALSE(unknown.seal_key_removed);
    EXPECT_FALSE(unknown.pades_key_removed);
    MemoryKeystore failing;
    failing.fail_with("Platform secure storage failure: locked");
    auto failed = remove_signing_keys(failing, folder());
    EXPECT_FALSE(failed.seal_key_removed);
    EXPECT_FALSE(failed.pades_key_removed);
    EXPECT_EQ(failing.calls().size(), 3u); // every deletion still attempted
}

} // namespace

} // namespace seal_key_store_test
