/*
 * Exercises loading or creating the Ed25519 signing key against an in-memory keystore and a
 * temporary folder. A seed already in the keystore is used first, then a fallback file of the
 * right size, and otherwise a new key is made. A new or moved seed goes to the keystore when
 * writes work and to the fallback file when they don't. The tests look at both places after each
 * load, because the returned key alone doesn't show where its seed was kept.
 */
#include "kivora_seal/seal_v2/classical_key.hpp"

#include "base/hex.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "platform/memory_keystore.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace classical_key_test {

namespace {

using namespace kivora_seal::seal_v2;
namespace fs = std::filesystem;
using kivora_base::SecureBytes;
using kivora_platform::MemoryKeystore;

// A memory keystore that can refuse writes while reads keep working.
class WriteRefusingKeystore final : public kivora_platform::Keystore {
public:
    bool refuse_writes = false;
    // Tests reach this store directly to plant or inspect an entry without passing through the
    // refusal in write.
    MemoryKeystore inner;
    std::expected<std::optional<SecureBytes>, std::string> read(std::string_view s,
                                                                std::string_view u) override {
        return inner.read(s, u);
    }
    std::expected<void, std::string> write(std::string_view s, std::string_view u,
                                           std::span<const std::uint8_t> secret) override {
        if (refuse_writes) return std::unexpected(std::string("no keystore on this session"));
        return inner.write(s, u, secret);
    }
    std::expected<bool, std::string> remove(std::string_view s, std::string_view u) override {
        return inner.remove(s, u);
    }
    // A failed read and a missing entry both come back as nullopt, so a test that needs to tell
    // them apart must call read itself.
    std::optional<std::string> entry() {
        auto read = inner.read(kSigningKeyService, kClassicalKeyUser);
        if (!read || !*read) return std::nullopt;
        return std::string((**read).view());
    }
};

class ClassicalKey : public kivora_testing::ChildFolderTest {
protected:
    ClassicalKey() : ChildFolderTest("kivora-classical-key") {}
    fs::path folder() const { return dir_ / "data"; }
    fs::path fallback() const { return folder() / std::string(kSigningKeyFallbackFile); }
    // Creates the folder first, since the stream doesn't make directories. The temporary stream
    // closes at the end of the statement, so the bytes are on file before the loader runs.
    void put_fallback(std::string_view bytes) {
        fs::create_directories(folder());
        std::ofstream(fallback(), std::ios::binary) << bytes;
    }
    std::string public_hex(std::span<const std::uint8_t> seed) {
        auto key = kivora_seal::ed25519_public_key(seed);
        // EXPECT rather than ASSERT, because ASSERT's bare return doesn't compile in a function
        // that returns a value; the empty string then makes the caller's comparison fail.
        EXPECT_TRUE(key.has_value());
        return key ? kivora_base::hex_lower(*key) : std::string();
    }
    WriteRefusingKeystore keystore;
};

TEST_F(ClassicalKey, KeystoreSeedIsUsedAndANewKeyGoesToTheKeystore) {
    const std::string seed(32, '\x07');
    // The entry is hex text, not raw bytes: 32 seed bytes become 64 characters. The span points
    // into a temporary that lives until the whole expression ends, so the write must stay inside
    // it.
    ASSERT_TRUE(keystore.inner.write(
        kSigningKeyService, kClassicalKeyUser,
        std::span<const std::uint8_t>(seed_hex_text(kivora_testing::bytes_of(seed)).data(), 64)));
    auto key = load_or_create_ed25519_signing_key(keystore, folder());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(std::string(key->seed.view()), seed);
    EXPECT_EQ(kivora_base::hex_lower(key->public_key), public_hex(kivora_testing::bytes_of(seed)));

    // A second, empty store forces creation. The stored hex must match the returned seed, and no
    // fallback file may appear when the keystore accepted the write.
    WriteRefusingKeystore empty;
    auto created = load_or_create_ed25519_signing_key(empty, folder());
    ASSERT_TRUE(created.has_value()) << created.error();
    ASSERT_TRUE(empty.entry().has_value());
    EXPECT_EQ(*empty.entry(), kivora_base::hex_lower(created->seed.view()));
    EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(ClassicalKey, FallbackFileOfTheWrongSizeIsReplacedByANewKey) {
    // One byte short and one byte over the 32-byte seed, so both a minimum-only and a maximum-only
    // length check would fail here.
    for (std::size_t size : {std::size_t{31}, std::size_t{33}}) {
        WriteRefusingKeystore store;
        put_fallback(std::string(size, 'k'));
        auto key = load_or_create_ed25519_signing_key(store, folder());
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_FALSE(fs::exists(fallback())) << size;
        ASSERT_TRUE(store.entry().has_value()) << size;
        EXPECT_EQ(*store.entry(), kivora_base::hex_lower(key->seed.view()));
    }
}

TEST_F(ClassicalKey, ValidFallbackSeedMovesIntoAWorkingKeystoreOrStays) {
    const std::string seed(32, 'S');
    struct Case {
        bool keystore_works;
        bool file_remains;
    };
    // With a working keystore the seed moves: the entry appears and the file goes. With writes
    // refused the file has to remain, as it's the sole copy of the seed.
    for (Case c : {Case{true, false}, Case{false, true}}) {
        WriteRefusingKeystore store;
        store.refuse_writes = !c.keystore_works;
        put_fallback(seed);
        auto key = load_or_create_ed25519_signing_key(store, folder());
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_EQ(std::string(key->seed.view()), seed);
        EXPECT_EQ(fs::exists(fallback()), c.file_remains);
        EXPECT_EQ(store.entry().has_value(), c.keystore_works);
        // Both cases share one folder, so the file is cleared between them; removing a file that's
        // already gone is not an error.
        fs::remove(fallback());
    }
}

TEST_F(ClassicalKey, WithoutAKeystoreTheSeedIsWrittenOwnerOnlyAndALinkIsReplacedNotFollowed) {
    keystore.refuse_writes = true;
    fs::create_directories(folder());
    const std::string victim = put("victim", "untouched");
    ::chmod(victim.c_str(), 0644);
    fs::create_symlink(victim, fallback());
    // Under mask 022 a file created with the usual 0666 would end up 0644, so finding 0600 below
    // proves that the loader narrows the mode itself. The mask belongs to the whole process and is
    // put back right after the call.
    const mode_t saved_mask = ::umask(022);
    auto key = load_or_create_ed25519_signing_key(keystore, folder());
    ::umask(saved_mask);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(read_text(victim), "untouched");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a surviving link and report the victim,
    // which is a regular file too.
    ASSERT_EQ(::lstat(fallback().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(fallback().string()), std::string(key->seed.view()));
    // Guards the loop below, which would pass without checking anything in an empty folder. The
    // loop then shows that no temporary file was left beside the key.
    EXPECT_EQ(fs::directory_iterator(folder()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_EQ(entry.path().filename(), fs::path(std::string(kSigningKeyFallbackFile)));

    // The next load reads the same seed back from the file.
    auto again = load_or_create_ed25519_signing_key(keystore, folder());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->public_key, key->public_key);
}

TEST_F(ClassicalKey, FailuresAreAnsweredWithTheirTexts) {
    MemoryKeystore broken;
    broken.fail_with("the keystore is locked");
    // A failed read must surface as an error instead of counting as "no key yet", which would lead
    // to a new key replacing one that is merely locked.
    auto read_error = load_or_create_ed25519_signing_key(broken, folder());
    ASSERT_FALSE(read_error.has_value());
    EXPECT_NE(read_error.error().find("the keystore is locked"), std::string::npos);

    // The folder argument is itself an expected value, so the caller's failure to find a folder is
    // passed in and returned with a prefix.
    auto no_folder = load_or_create_ed25519_signing_key(keystore, std::unexpected(std::string("no HOME")));
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(), "resolve config dir: no HOME");

    // A regular file stands where a parent directory is needed, so creating the folder fails
    // whatever the user's permissions.
    put("plain-file", "x");
    auto blocked = load_or_create_ed25519_signing_key(keystore, dir_ / "plain-file" / "data");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().rfind("create config dir: ", 0), 0u) << blocked.error();

    // The link is refused although its target is an ordinary file, and the same target is accepted
    // when named directly.
    fs::create_symlink(put("target", "x"), dir_ / "link");
    EXPECT_FALSE(restrict_key_file_to_owner(dir_ / "link").has_value());
    EXPECT_TRUE(restrict_key_file_to_owner(dir_ / "target").has_value());
}

} // namespace

} // namespace classical_key_test
