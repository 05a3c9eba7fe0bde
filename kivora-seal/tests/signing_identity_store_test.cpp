// Importing and loading the PAdES signing identity: every refusal stores nothing, a keystore that does not
// keep the key or a chain that cannot be written leaves the earlier identity whole, and loading checks the
// pair again.
#include "kivora_seal/signing_identity_store.hpp"

#include "platform/memory_keystore.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/signing_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace signing_identity_store_test {

namespace {

using namespace kivora_seal;
namespace fs = std::filesystem;
using kivora_base::SecureBytes;
using seal_v2::kClassicalKeyUser;
using seal_v2::kPadesKeyService;

// A memory keystore that can hand back other bytes than it was given, or refuse writes.
class FaultyKeystore final : public kivora_platform::Keystore {
public:
    // The read that follows each write answers other bytes than were written.
    bool corrupt_reads_after_write = false;
    bool refuse_writes = false;
    // Holds what is really stored. Tests reach it directly to look at or change the entry without
    // going through the faults above.
    kivora_platform::MemoryKeystore inner;
    // Flips the lowest bit of the first byte in the answer only; the stored entry keeps its true
    // bytes. The checks on got let an error or an absent entry pass through unchanged.
    std::expected<std::optional<SecureBytes>, std::string> read(std::string_view s,
                                                                std::string_view u) override {
        auto got = inner.read(s, u);
        if (got && *got && corrupt_reads_after_write && just_written_) (**got)[0] ^= 1;
        // Cleared by any read, whatever its names, so one write spoils at most one read. A caller
        // that reads its write back sees the wrong bytes, while a read made before the write is
        // answered truthfully.
        just_written_ = false;
        return got;
    }
    std::expected<void, std::string> write(std::string_view s, std::string_view u,
                                           std::span<const std::uint8_t> secret) override {
        if (refuse_writes) return std::unexpected(std::string("no keystore on this session"));
        just_written_ = true;
        return inner.write(s, u, secret);
    }
    std::expected<bool, std::string> remove(std::string_view s, std::string_view u) override {
        return inner.remove(s, u);
    }
    // Reads inner and not this class's own read, so looking at the entry neither meets the
    // corruption nor uses up just_written_. A failed read and an absent entry both answer none.
    std::optional<std::string> entry() {
        auto got = inner.read(kPadesKeyService, kClassicalKeyUser);
        if (!got || !*got) return std::nullopt;
        return std::string((**got).view());
    }

private:
    // Set by write and cleared by read; it matters only while corrupt_reads_after_write is on.
    bool just_written_ = false;
};

// Gives each test its own keystore and a data folder below the fixture's directory, so a test
// starts with no identity stored.
class SigningIdentityStore : public kivora_testing::ChildFolderTest {
protected:
    SigningIdentityStore() : ChildFolderTest("kivora-signing-identity") {}
    fs::path folder() const { return dir_ / "data"; }
    fs::path chain_file() const { return folder() / std::string(kSigningChainFile); }
    fs::path legacy_file() const { return folder() / std::string(seal_v2::kSigningKeyLegacyFile); }
    // Binary mode keeps carriage returns, which the pasted-text test compares byte for byte. A
    // file that cannot be opened reads as empty text.
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Imports through the fixture's keystore and folder with the current time. The key goes in as
    // a separate SecureBytes, so the caller's string stays usable for later comparisons.
    std::expected<ImportedCertificate, std::string> import(const std::string& chain, const std::string& key) {
        SecureBytes key_bytes{std::string_view(key)};
        auto answer = import_signing_certificate(keystore, folder(), chain, key_bytes,
                                                 std::chrono::system_clock::now());
        // Checked on refusals as well as successes, so each test that imports through this helper
        // also covers the wipe. It has to be EXPECT: ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(key_bytes.empty()) << "the key text must be wiped";
        return answer;
    }
    FaultyKeystore keystore;
};

TEST_F(SigningIdentityStore, RefusalsStoreNothing) {
    using std::chrono::hours;
    const auto good = kivora_testing::make_test_identity("P-256");
    // The same kind as good, so the mismatch case can be found only by comparing the keys
    // themselves, not their algorithms.
    const auto other = kivora_testing::make_test_identity("P-256");
    kivora_testing::TestIdentityOptions expired_options;
    // The window closed a day ago, and the one for future opens a day from now, so neither case
    // depends on the exact moment the test runs.
    expired_options.not_before = hours(-48);
    expired_options.not_after = hours(-24);
    const auto expired = kivora_testing::make_test_identity("P-256", expired_options);
    kivora_testing::TestIdentityOptions future_options;
    future_options.not_before = hours(24);
    future_options.not_after = hours(48);
    const auto future = kivora_testing::make_test_identity("P-256", future_options);
    const auto weak = kivora_testing::make_test_identity("RSA-1024");
    kivora_testing::TestIdentityOptions sha1_options;
    sha1_options.digest = EVP_sha1;
    // RSA-2048 passes the size floor, which leaves the SHA-1 digest as the reason for refusal.
    const auto sha1 = kivora_testing::make_test_identity("RSA-2048", sha1_options);
    // The dates move with each run, so only their shape is matched.
    const std::string window =
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC to \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC";
    struct Case {
        std::string name, chain, key, error; // error: a regular expression for the whole text
    };
    // A chain holding a valid PEM block but no certificate is reported as empty, whereas text that
    // is not PEM is a parse error: the two messages must stay apart. Apart from its named fault
    // each case is otherwise importable, so the message shows which check refused it.
    const Case cases[] = {
        {"only a key block", good.key_pem, good.key_pem, "certificate chain is empty"},
        {"chain not pem", "garbage", good.key_pem, "parse certificate chain: .+"},
        {"key not pem", good.cert_pem, "garbage", "parse private key: .+"},
        {"another certificate's key", good.cert_pem, other.key_pem,
         "the private key does not match the certificate's public key — check you pasted the correct "
         "certificate/key pair"},
        {"expired", expired.cert_pem, expired.key_pem,
         "certificate validity window \\(" + window +
             "\\) does not include now — refusing to import an expired or not-yet-valid certificate"},
        {"not yet valid", future.cert_pem, future.key_pem,
         "certificate validity window \\(" + window + "\\) .*"},
        {"rsa below the floor", weak.cert_pem, weak.key_pem,
         "RSA-1024 is below the 2048-bit floor \\(NIST SP 800-131A\\) — refusing to sign with it"},
        {"issued with sha-1", sha1.cert_pem, sha1.key_pem,
         "this certificate was itself issued using SHA-1 \\(NIST SP 800-131A deprecated\\) — refusing to "
         "sign "
         "with it"},
    };
    // The cases share one keystore and folder; anything stored by one would also show up in the
    // checks of those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = import(c.chain, c.key);
        // Must stop the test here, since reading error() from an import that succeeded is
        // undefined.
        ASSERT_FALSE(answer);
        EXPECT_TRUE(std::regex_match(answer.error(), std::regex(c.error))) << answer.error();
        EXPECT_FALSE(keystore.entry());
        EXPECT_FALSE(fs::exists(chain_file()));
    }
}

TEST_F(SigningIdentityStore, AcceptedKeysAnswerTheirAlgorithmAndAdvice) {
    struct Case {
        std::string kind;
        bool named;
        std::string algorithm;
        std::optional<std::string> common_name;
        std::vector<std::string> warnings;
    };
    // One kind with a strength warning, one with no warning and one with an interoperability
    // warning. A warning does not block the import: RSA-2048 lies between the 2048-bit floor and
    // the 3072-bit target and is stored all the same.
    const Case cases[] = {
        {"RSA-2048",
         true,
         "Rsa",
         "Kivora Test Signer",
         {"RSA-2048 is below the 3072-bit ASD ISM forward-guidance target — still accepted (common for "
          "current "
          "CA-issued certificates), but consider a stronger key at your next renewal"}},
        {"P-384", false, "Ecdsa(Secp384r1)", std::nullopt, {}},
        {"ED25519",
         true,
         "Ed25519",
         "Kivora Test Signer",
         {"Ed25519 certificates are not broadly PAdES/Acrobat-interoperable today — recipients using Adobe "
          "Acrobat may not be able to validate this signature"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kivora_testing::TestIdentityOptions options;
        // A certificate without a common name must answer none, not an empty string.
        if (!c.named) options.common_name.reset();
        const auto made = kivora_testing::make_test_identity(c.kind, options);
        auto answer = import(made.cert_pem, made.key_pem);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->key_algorithm, c.algorithm);
        EXPECT_EQ(answer->subject_common_name, c.common_name);
        // The whole list is compared, so an extra warning fails as well as a missing one.
        EXPECT_EQ(answer->warnings, c.warnings);
        // The key is stored as the PEM text that was given, not re-encoded. Each round replaces
        // the key of the round before.
        EXPECT_EQ(keystore.entry(), made.key_pem);
    }
}

TEST_F(SigningIdentityStore, ImportKeepsThePastedTextAndRemovesTheLegacyKeyFile) {
    const auto made = kivora_testing::make_test_identity("P-256");
    // An ofstream creates no folders. Without this step the old key file would silently not be
    // written, and the check that it is gone would prove nothing.
    fs::create_directories(folder());
    std::ofstream(legacy_file()) << "old key";
    // The certificate sits between loose words, a carriage return and a key block. The import has
    // to find it there and still store the text unchanged.
    const std::string pasted = "-- pasted --\r\n" + made.key_pem + made.cert_pem + "\ntrailing words";
    auto answer = import(pasted, made.key_pem);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_text(chain_file()), pasted);
    EXPECT_FALSE(fs::exists(legacy_file()));

    auto loaded = load_signing_identity(keystore, folder());
    ASSERT_TRUE(loaded) << loaded.error();
    // Loading parses the stored text again and must pick out the one certificate, ignoring what
    // surrounds it.
    EXPECT_EQ(loaded->chain.size(), 1u);
    EXPECT_EQ(key_algorithm_text(loaded->key.algorithm), "Ecdsa(Secp256r1)");
}

TEST_F(SigningIdentityStore, AFailedStoreLeavesTheEarlierIdentity) {
    const auto first = kivora_testing::make_test_identity("P-256");
    // Sets up the earlier identity that both failures below must leave in place.
    ASSERT_TRUE(import(first.cert_pem, first.key_pem));
    const auto second = kivora_testing::make_test_identity("P-256");

    // The keystore hands back other bytes than it was given.
    keystore.corrupt_reads_after_write = true;
    auto refused = import(second.cert_pem, second.key_pem);
    // Turned off before the next part, so that there the chain file is the only thing that can
    // fail.
    keystore.corrupt_reads_after_write = false;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNoDurableKeystore);
    // Key and chain are checked together: a new key beside the old chain would be a pair that no
    // longer matches and could not be loaded.
    EXPECT_EQ(keystore.entry(), first.key_pem);
    EXPECT_EQ(read_text(chain_file()), first.cert_pem);

    // The chain cannot be written (a folder stands in its place): the earlier key comes back.
    fs::remove(chain_file());
    // The child makes the folder non-empty, so a plain remove cannot clear the way for the chain
    // file. The check at the end of this part confirms that the import did not delete it.
    fs::create_directories(chain_file() / "occupied");
    auto unwritable = import(second.cert_pem, second.key_pem);
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().starts_with("write certificate chain: ")) << unwritable.error();
    // The keystore accepts the second key here, so the first can be present only if the import put
    // it back or had not yet replaced it.
    EXPECT_EQ(keystore.entry(), first.key_pem);
    EXPECT_TRUE(fs::is_directory(chain_file() / "occupied"));

    // Without an earlier key, a failed store leaves no entry behind.
    FaultyKeystore fresh;
    fresh.corrupt_reads_after_write = true;
    // Calls the import directly because the helper is tied to the fixture's keystore and folder.
    // This keystore starts empty, so undoing the write means removing the entry, not restoring
    // one.
    SecureBytes key{std::string_view(second.key_pem)};
    EXPECT_FALSE(import_signing_certificate(fresh, dir_ / "other", second.cert_pem, key,
                                            std::chrono::system_clock::now()));
    EXPECT_FALSE(fresh.entry());
}

TEST_F(SigningIdentityStore, LoadingChecksWhatIsStored) {
    auto missing = load_signing_identity(keystore, folder());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kNoSigningCertificate);

    const auto made = kivora_testing::make_test_identity("ED25519");
    ASSERT_TRUE(import(made.cert_pem, made.key_pem));

    // A key from an earlier version's file is used when the keystore has none.
    ASSERT_TRUE(keystore.remove(kPadesKeyService, kClassicalKeyUser));
    // The chain is still on disk, but with no key anywhere the answer is the same as when nothing
    // was imported.
    auto no_key = load_signing_identity(keystore, folder());
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), kNoSigningCertificate);
    std::ofstream(legacy_file()) << made.key_pem;
    auto legacy = load_signing_identity(keystore, folder());
    ASSERT_TRUE(legacy) << legacy.error();

    // A keystore key that no longer belongs to the chain is refused.
    const auto other = kivora_testing::make_test_identity("ED25519");
    // Written straight to inner, past the import's own check of the pair. Both identities are
    // Ed25519, so the algorithm alone cannot reveal the mismatch.
    ASSERT_TRUE(keystore.inner.write(
        kPadesKeyService, kClassicalKeyUser,
        std::span(reinterpret_cast<const std::uint8_t*>(other.key_pem.data()), other.key_pem.size())));
    auto mismatched = load_signing_identity(keystore, folder());
    ASSERT_FALSE(mismatched);
    // A wrong key is reported as a load failure, not as a missing certificate, and the matching
    // key from the old file does not stand in for it.
    EXPECT_TRUE(mismatched.error().starts_with("load stored private key: ")) << mismatched.error();

    // A keystore that cannot be read, and no legacy file.
    fs::remove(legacy_file());
    // From here a read answers an error instead of an absent entry, and the wrapper passes that
    // error on unchanged.
    keystore.inner.fail_with("the Secret Service is not running");
    auto unreadable = load_signing_identity(keystore, folder());
    ASSERT_FALSE(unreadable);
    // Unlike an empty keystore, a failed read must not be reported as no certificate: the chain is
    // still there and the key may come back on another try. The keystore's own words are kept
    // inside the sentence.
    EXPECT_EQ(
        unreadable.error(),
        "read signing certificate key from keystore: the Secret Service is not running — a certificate IS "
        "imported, but its private key could not be retrieved; try again, or re-import the certificate if "
        "this persists");
}

} // namespace
} // namespace signing_identity_store_test
