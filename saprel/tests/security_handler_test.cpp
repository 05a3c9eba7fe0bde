// The standard security handler: reading the encryption dictionary (its order of checks and errors), the
// password checks, and file keys compared with the ones qpdf derives for files it encrypted itself.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypt_test_support.hpp"
#include "encryption/document_encryption.hpp"
#include "encryption/security_handler.hpp"
#include "saprel/parser.hpp"

namespace saprel::security_handler_test {
namespace {

using crypt_test::Fixture;
using crypt_test::TempDir;

// Encryption dictionaries are written as PDF text, parsed, and handed to the security handler
// through a trailer and an object lookup, which allows malformed input that no ordinary writer
// would produce. The first tests cover reading and its errors, then key derivation on its own. The
// later ones take files made by qpdf along the full path: authenticate a password, read the
// parameters, derive the key from the accepted password, and compare it with the key qpdf reports.
// The order matters, because authentication may hand back a different password from the one
// supplied.
std::string hex_string(std::size_t bytes, char digit = 'a') {
    return "<" + std::string(bytes * 2, digit) + ">";
}

// A parse failure is recorded without stopping the test, and a default object is returned, so the
// error message of the case that follows may be only a consequence of it.
PdfObject parse_value(const std::string& text) {
    const ByteView input(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto parsed = parse_direct_object(input, 100);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(parsed->value) : PdfObject();
}

// A trailer with /Encrypt 9 0 R (or the given value) and an /ID, and object 9 holding the dictionary.
struct HandWritten {
    // Public so that a test can change or remove entries, such as /ID, between calls without
    // building the file again.
    Dictionary trailer;
    std::map<ObjectId, PdfObject> objects;

    // The default reference "9 0 R" matches the ObjectId{9, 0} under which the dictionary is
    // stored. A test that passes another encrypt_value still gets object 9, but nothing points to
    // it.
    explicit HandWritten(const std::string& encrypt_dictionary, const std::string& encrypt_value = "9 0 R") {
        trailer.set("Encrypt", parse_value(encrypt_value));
        // Two strings of 16 bytes and 1 byte, giving the MD5 derivation a usable /ID unless a test
        // replaces it.
        trailer.set("ID", parse_value("[<0123456789abcdef0123456789abcdef> <00>]"));
        objects.insert_or_assign(ObjectId{9, 0}, parse_value(encrypt_dictionary));
    }

    // The lookup captures this, so the HandWritten object must outlive the returned source and
    // must not be moved while the source is in use.
    EncryptionSource source() const {
        return EncryptionSource{trailer, [this](ObjectId id) -> PdfResult<const Dictionary*> {
                                    const auto found = objects.find(id);
                                    // An unknown number is an error carrying its id, not a null
                                    // dictionary; the dangling reference test relies on this for
                                    // its message.
                                    if (found == objects.end()) {
                                        return std::unexpected(PdfError(PdfError::ObjectNotFound{id}));
                                    }
                                    if (found->second.as_dictionary() == nullptr) {
                                        return std::unexpected(PdfError(PdfError::ObjectType{
                                            "Dictionary", object_kind_name(found->second)}));
                                    }
                                    return found->second.as_dictionary();
                                }};
    }
};

// Entries for revisions 2 to 4: /O and /U of 32 bytes each, filled with 0xAA. They satisfy the
// reader's length checks but come from no real password, so they serve tests that stop before a
// password match.
std::string old_revision_entries(int revision) {
    return "/R " + std::to_string(revision) + " /O " + hex_string(32) + " /U " + hex_string(32) + " /P -4";
}

// Entries for revisions 5 and 6. The 48 bytes of /O and /U are a 32-byte hash, an 8-byte
// validation salt and an 8-byte key salt; /OE and /UE hold 32 bytes and /Perms 16.
std::string new_revision_entries(int revision) {
    return "/R " + std::to_string(revision) + " /O " + hex_string(48) + " /OE " + hex_string(32) + " /U " +
           hex_string(48) + " /UE " + hex_string(32) + " /P -4 /Perms " + hex_string(16);
}

// Each refused dictionary is acceptable up to the entry under test, and often lacks the later
// ones, so the message also shows which check runs first.
TEST(ReadSecurityParams, EntriesAreCheckedInOrder) {
    struct Case {
        std::string dictionary;
        std::string message; // empty: accepted
    };
    // The bounds on /Length depend on /V. For /V 2, 41 is no multiple of 8 and 136 exceeds 128,
    // while 56 passes and the next complaint is the missing /R. /V 1 refuses 128, /V 4 refuses 40
    // and /V 5 refuses 128. The row with /EncryptMetadata 1 has no /R and yet reports the type, so
    // that entry is read before the revision. A missing /OE is reported as a ciphertext length,
    // not as a missing key.
    const Case cases[] = {
        {"<< /V 3 " + old_revision_entries(3) + " >>", "decryption error: invalid version"},
        {"<< /V 0 " + old_revision_entries(3) + " >>", "decryption error: invalid version"},
        {"<< /V 6 " + old_revision_entries(3) + " >>",
         "decryption error: the encryption version is not implemented in Saprel"},
        {"<< /V -1 " + old_revision_entries(3) + " >>",
         "decryption error: the encryption version is not implemented in Saprel"},
        {"<< /O " + hex_string(32) + " >>", "decryption error: missing encryption version"},
        {"<< /V (2) >>", "decryption error: unexpected type; document does not comply with the PDF format"},
        // The key length is checked against /V before /R is read.
        {"<< /V 2 /Length 41 >>", "decryption error: invalid key length"},
        {"<< /V 2 /Length 136 " + old_revision_entries(3) + " >>", "decryption error: invalid key length"},
        {"<< /V 1 /Length 128 " + old_revision_entries(2) + " >>", "decryption error: invalid key length"},
        {"<< /V 4 /Length 40 " + old_revision_entries(4) + " >>", "decryption error: invalid key length"},
        {"<< /V 5 /Length 128 " + new_revision_entries(6) + " >>", "decryption error: invalid key length"},
        {"<< /V 2 /Length -8 >>", "converting integer: number too small to fit in target type"},
        {"<< /V 2 /Length /L >>", "object has wrong type; expected type Integer but found type Name"},
        {"<< /EncryptMetadata 1 /V 2 >>",
         "decryption error: unexpected type; document does not comply with the PDF format"},
        {"<< /V 2 /Length 56 >>", "decryption error: missing encryption revision"},
        {"<< /V 2 /R 3 /U " + hex_string(32) + " /P -4 >>",
         "decryption error: missing the owner password (/O)"},
        {"<< /V 2 /R 3 /O 5 >>", "decryption error: unexpected type; document does not comply with the PDF format"},
        {"<< /V 2 /R 3 /O " + hex_string(31) + " >>", "decryption error: invalid hash length"},
        {"<< /V 2 /R 3 /O " + hex_string(32) + " /P -4 >>",
         "decryption error: missing the user password (/U)"},
        {"<< /V 2 /R 3 /O " + hex_string(32) + " /U " + hex_string(32) + " >>",
         "decryption error: missing the permissions field (/P)"},
        // Revisions 5 and 6: 48 bytes or more for /O and /U, exact lengths for /OE, /UE and /Perms.
        {"<< /V 5 /R 6 /O " + hex_string(127) + " /OE " + hex_string(32) + " /U " + hex_string(127) +
             " /UE " + hex_string(32) + " /P -4 /Perms " + hex_string(16) + " >>",
         ""},
        {"<< /V 5 /R 6 /O " + hex_string(48) + " /OE " + hex_string(32) + " /U " + hex_string(47) + " >>",
         "decryption error: invalid hash length"},
        {"<< /V 5 /R 6 /O " + hex_string(48) + " /U " + hex_string(48) + " >>",
         "decryption error: invalid ciphertext length"},
        {"<< /V 5 /R 6 /O " + hex_string(48) + " /OE " + hex_string(32) + " /U " + hex_string(48) + " /UE " +
             hex_string(32) + " /P -4 /Perms " + hex_string(15) + " >>",
         "decryption error: invalid ciphertext length"},
        {"<< /V 4 /Length 128 " + old_revision_entries(4) + " >>", ""},
        {"<< /V 2 " + old_revision_entries(3) + " >>", ""},
        // No range check of /R when reading.
        {"<< /V 2 " + new_revision_entries(7) + " >>", ""},
    };
    for (const Case& c : cases) {
        HandWritten file(c.dictionary);
        auto params = read_security_params(file.source());
        if (c.message.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(params.has_value()) << c.dictionary << ": " << params.error().message();
        } else {
            // Has to be an ASSERT: error() on the next line may only be read when no value is
            // present. The price is that the first wrongly accepted dictionary ends the test and
            // the later cases do not run.
            ASSERT_FALSE(params.has_value()) << c.dictionary;
            EXPECT_EQ(params.error().message(), c.message) << c.dictionary;
        }
    }
}

// Every byte string gets its own fill digit, so two swapped fields would show up as the wrong
// byte, for example 0xCC where 0xEE is expected.
TEST(ReadSecurityParams, ValuesAsRead) {
    HandWritten file("<< /V 5 /R 6 /Length 256 /O " + hex_string(60, 'b') + " /OE " + hex_string(32, 'c') +
                     " /U " + hex_string(48, 'd') + " /UE " + hex_string(32, 'e') + " /P 4294967292 /Perms " +
                     hex_string(16, 'f') + " /EncryptMetadata false >>");
    auto params = read_security_params(file.source());
    ASSERT_TRUE(params.has_value()) << params.error().message();
    EXPECT_EQ(params->key_length, 256u);
    EXPECT_EQ(params->owner_value, Bytes(48, 0xBB)); // cut to 48
    EXPECT_EQ(params->owner_key, Bytes(32, 0xCC));
    EXPECT_EQ(params->user_value, Bytes(48, 0xDD));
    EXPECT_EQ(params->user_key, Bytes(32, 0xEE));
    EXPECT_EQ(params->permissions_block, Bytes(16, 0xFF));
    EXPECT_EQ(params->version, 5);
    EXPECT_EQ(params->revision, 6);
    // 4294967292 is 2^32 - 4, the unsigned spelling of -4. Reading keeps it as written and does
    // not fold it to the negative form.
    EXPECT_EQ(params->permissions, 4294967292);
    EXPECT_FALSE(params->encrypt_metadata);

    // For revision 3 the entries /OE and /UE are not validated: the integer reads as empty and the
    // one-byte string is kept at its odd length. A missing /Length stays unset instead of taking a
    // default here, and a missing /EncryptMetadata means true.
    HandWritten old("<< /V 2 " + old_revision_entries(3) + " /OE 5 /UE (x) >>");
    params = read_security_params(old.source());
    ASSERT_TRUE(params.has_value());
    EXPECT_FALSE(params->key_length.has_value());
    EXPECT_TRUE(params->owner_key.empty());
    EXPECT_EQ(params->user_key, Bytes{'x'});
    EXPECT_TRUE(params->encrypt_metadata);
}

// The same direct dictionary gets three different answers: the lookup names the type it found, the
// parameter reader reports the dictionary as missing, and authentication treats the document as
// not encrypted.
TEST(EncryptDictionary, MustBeAReferenceToADictionary) {
    HandWritten direct("<< >>", "<< /V 2 >>");
    auto dict = encrypt_dictionary(direct.source());
    ASSERT_FALSE(dict.has_value());
    EXPECT_EQ(dict.error().message(),
              "object has wrong type; expected type Reference but found type Dictionary");
    EXPECT_FALSE(has_encrypt_dictionary(direct.source()));
    EXPECT_EQ(read_security_params(direct.source()).error().message(),
              "decryption error: the /Encrypt dictionary is missing");
    EXPECT_EQ(authenticate_password(direct.source(), "").error().message(), "PDF document is not encrypted");

    // The trailer holds a reference, so the type check passes and the error comes from the object
    // lookup: only object 9 exists.
    HandWritten dangling("<< >>", "12 0 R");
    EXPECT_EQ(encrypt_dictionary(dangling.source()).error().message(), "object ID 12 0 not found");

    // The lookup can be left empty because the missing trailer key is reported before any object
    // is looked up.
    Dictionary trailer;
    EXPECT_EQ(encrypt_dictionary(EncryptionSource{trailer, {}}).error().message(),
              "missing required dictionary key \"Encrypt\"");
}

// Takes the nearest revision on each side of the range. Reading accepts both, so the refusal has
// to come from the later steps.
TEST(AuthenticatePassword, RevisionOutsideTwoToSixIsUnsupported) {
    for (int revision : {1, 7}) {
        HandWritten file("<< /V 2 " +
                         (revision < 5 ? old_revision_entries(revision) : new_revision_entries(revision)) +
                         " >>");
        auto result = authenticate_password(file.source(), "");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "decryption error: the encryption revision is not implemented in Saprel");
    }
    // Key derivation is called without authenticating first, to show that it checks the revision
    // itself and does not rely on its caller.
    HandWritten file("<< /V 2 " + new_revision_entries(7) + " >>");
    auto params = read_security_params(file.source());
    ASSERT_TRUE(params.has_value());
    const std::uint8_t password[1] = {'x'};
    EXPECT_EQ(derive_file_key(*params, file.source(), password).error().kind,
              DecryptionError::Kind::UnsupportedRevision);
}

// The parameters are read once and reused while only the trailer's /ID changes, so each outcome
// depends on the /ID alone.
TEST(DeriveFileKeyMd5, FileIdRulesAndKeyLength) {
    HandWritten file("<< /V 2 /Length 128 " + old_revision_entries(3) + " >>");
    auto params = read_security_params(file.source());
    ASSERT_TRUE(params.has_value());
    const std::uint8_t password[1] = {'x'};
    struct Case {
        // nullopt removes /ID altogether, which is a different error kind from an /ID that is
        // present but malformed.
        std::optional<std::string> id;
        DecryptionError::Kind kind;
    };
    // An /ID must be an array whose first element is a string. In "[1 (abc)]" the string in second
    // place does not make up for the number in first.
    const Case cases[] = {
        {std::nullopt, DecryptionError::Kind::MissingFileID},
        {"(abc)", DecryptionError::Kind::InvalidType},
        {"[]", DecryptionError::Kind::InvalidType},
        {"[1 (abc)]", DecryptionError::Kind::InvalidType},
    };
    for (const Case& c : cases) {
        if (c.id) {
            file.trailer.set("ID", parse_value(*c.id));
        } else {
            file.trailer.remove("ID");
        }
        auto key = derive_file_key_md5(*params, file.source(), password);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind, c.kind);
    }
    // One string is enough: the second /ID element is not required. The /Length of 128 bits then
    // gives 128 / 8 = 16 bytes.
    file.trailer.set("ID", parse_value("[(abc)]"));
    EXPECT_EQ(derive_file_key_md5(*params, file.source(), password)->size(), 16u);
    params->key_length.reset(); // no /Length: a 5-byte key for revision 3
    EXPECT_EQ(derive_file_key_md5(*params, file.source(), password)->size(), 5u);
    // 256 bits would need 32 bytes, but an MD5 digest has only 16, so the derivation refuses the
    // length instead of returning a shorter key. The value is set directly in the parameters
    // because reading /V 2 would already have refused it.
    params->key_length = 256;
    EXPECT_EQ(derive_file_key_md5(*params, file.source(), password).error().kind,
              DecryptionError::Kind::InvalidKeyLength);
}

TEST(HashPasswordR5R6, RevisionFiveIsPlainSha256) {
    // SHA-256 of "abc" split over password, salt and user data.
    const std::uint8_t a[1] = {'a'};
    // With no user data given, the digest covers the password followed by the salt, "a" then "bc",
    // which is the well-known SHA-256 value of "abc".
    const std::uint8_t bc[2] = {'b', 'c'};
    auto hash = hash_password_r5_r6(5, a, bc, std::nullopt);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(crypt_test::to_hex(hash->span()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// --- files encrypted by qpdf ------------------------------------------------------------------------

struct KeyCase {
    // Initialised in the order name, qpdf options, user password, owner password and a last list
    // that stays empty in these cases.
    Fixture fixture;
    std::vector<std::string> passwords; // each must open the file
};

// Covers revisions 2 to 6, with RC4 and AES variants for revision 4 and with encrypted and
// cleartext metadata. The empty user passwords check that "" opens a file, and the non-ASCII ones
// check that the password is converted as qpdf does it, for the old revisions as well as for
// revision 6.
std::vector<KeyCase> key_cases() {
    const std::string nonascii = "p\u00E4ssw\u00F6rd";
    return {
        {{"r2", {"40"}, "", "owner", {}}, {"", "owner"}},
        {{"r2u", {"40"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r3", {"128", "--use-aes=n"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r3e", {"128", "--use-aes=n"}, "", "owner", {}}, {"", "owner"}},
        {{"r3n", {"128", "--use-aes=n"}, nonascii, "\u00DCberowner", {}}, {nonascii, "\u00DCberowner"}},
        {{"r4rc4", {"128", "--use-aes=n", "--force-V4"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r4aes", {"128", "--use-aes=y"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r4meta", {"128", "--use-aes=y", "--cleartext-metadata"}, "", "owner", {}}, {"", "owner"}},
        {{"r5", {"256", "--force-R5"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r6", {"256"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r6e", {"256"}, "", "owner", {}}, {"", "owner"}},
        {{"r6meta", {"256", "--cleartext-metadata"}, "user", "owner", {}}, {"user", "owner"}},
        {{"r6n", {"256"}, nonascii, "\u00DCberowner\u00E9", {}}, {nonascii, "\u00DCberowner\u00E9"}},
    };
}

// One temporary directory serves the whole suite. The tests share it, so a new fixture should take
// a name that no other test uses.
class QpdfKeys : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so dir_ is valid in every test body; it is
    // null before that and again after the teardown.
    static void SetUpTestSuite() { dir_ = new TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* QpdfKeys::dir_ = nullptr;

TEST_F(QpdfKeys, DerivedKeysMatchQpdf) {
    for (const KeyCase& c : key_cases()) {
        const auto file = crypt_test::make_encrypted(*dir_, c.fixture);
        ASSERT_TRUE(file.has_value()) << c.fixture.name;
        const std::string bytes = crypt_test::read_file(*file);
        auto doc = crypt_test::security_view(bytes);
        ASSERT_TRUE(doc.has_value()) << c.fixture.name;
        for (const std::string& password : c.passwords) {
            SCOPED_TRACE(c.fixture.name + " with password '" + password + "'");
            const std::string expected = crypt_test::qpdf_file_key(*file, password);
            // Stops with a clear cause when qpdf yields no key; otherwise the failure would appear
            // as a mismatch against an empty string.
            ASSERT_FALSE(expected.empty());
            auto accepted = authenticate_password(*doc, password);
            ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
            auto params = read_security_params(*doc);
            ASSERT_TRUE(params.has_value());
            // Takes the accepted password, not the one typed: for an owner password of revision 3
            // the accepted one is the user password recovered from /O, and the key is derived from
            // that.
            auto key = derive_file_key(*params, *doc, *accepted);
            ASSERT_TRUE(key.has_value()) << key.error().message();
            EXPECT_EQ(crypt_test::to_hex(key->span()), expected);
        }
        auto wrong = authenticate_password(*doc, "wrong");
        // Where the user password is empty, the outcome of "wrong" is left unchecked.
        if (!c.fixture.user.empty()) {
            ASSERT_FALSE(wrong.has_value()) << c.fixture.name;
            EXPECT_EQ(wrong.error().message(), "decryption error: the supplied password is incorrect");
        }
    }
}

TEST_F(QpdfKeys, OldRevisionsDropCharactersPdfDocEncodingLacks) {
    const auto file =
        crypt_test::make_encrypted(*dir_, {"r3drop", {"128", "--use-aes=n"}, "user", "owner", {}});
    ASSERT_TRUE(file.has_value());
    auto doc = crypt_test::security_view(crypt_test::read_file(*file));
    ASSERT_TRUE(doc.has_value());
    // Puts the dropped character in the middle, at the end and at the start. Each time "user"
    // remains, and authentication returns that reduced text, not the input.
    for (const std::string password : {"us\ter", "user\u4E2D", "\U0001F600user"}) {
        auto accepted = authenticate_password(*doc, password);
        ASSERT_TRUE(accepted.has_value()) << password;
        EXPECT_EQ(accepted->view(), "user");
    }
    // A revision 6 file refuses the tab instead.
    const auto r6 = crypt_test::make_encrypted(*dir_, {"r6tab", {"256"}, "user", "owner", {}});
    ASSERT_TRUE(r6.has_value());
    auto doc6 = crypt_test::security_view(crypt_test::read_file(*r6));
    ASSERT_TRUE(doc6.has_value());
    EXPECT_EQ(authenticate_password(*doc6, "us\ter").error().message(),
              "decryption error: prohibited character `\t`");
}

// The accepted value is not "owner": for this revision /O stores the user password in encrypted
// form, and the owner password serves to decrypt it.
TEST_F(QpdfKeys, OwnerPasswordOfRevisionThreeGivesBackTheUserPassword) {
    const auto file =
        crypt_test::make_encrypted(*dir_, {"r3own", {"128", "--use-aes=n"}, "user", "owner", {}});
    ASSERT_TRUE(file.has_value());
    auto doc = crypt_test::security_view(crypt_test::read_file(*file));
    ASSERT_TRUE(doc.has_value());
    auto accepted = authenticate_password(*doc, "owner");
    ASSERT_TRUE(accepted.has_value());
    // The user password recovered from /O, padded to 32 bytes.
    kivora_base::SecureBytes expected(std::string_view("user"));
    // "user" takes 4 of the 32 bytes, so the first 28 bytes of the standard padding fill the rest.
    // The padding stays on the recovered password, whereas a typed user password comes back
    // without it.
    expected.append(std::span<const std::uint8_t>(kPasswordPadding, 28));
    EXPECT_EQ(*accepted, expected);
}

// qpdf does not cut long passwords the same way when it encrypts and when it opens a file, so the /U
// value here is made from the hash itself: validation salt 1..8, key salt 9..16.
TEST(AuthenticatePassword, LongRevisionSixPasswordsCountTheirFirst127Bytes) {
    const std::string password(200, 'k');
    // The validation salt must equal the eight bytes written after the hash in /U below, or no
    // password would match.
    const std::uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto hash = hash_password_r5_r6(
        6, CryptBytes(reinterpret_cast<const std::uint8_t*>(password.data()), 127), salt, std::nullopt);
    ASSERT_TRUE(hash.has_value());
    // 64 hex digits of hash and 16 for each salt make 96 digits, the 48 bytes that revision 6
    // needs.
    std::string user = "<" + crypt_test::to_hex(hash->span()) + "0102030405060708" + "090a0b0c0d0e0f10>";
    // /O is filled with 0xAA and matches no password used here, so every acceptance below comes
    // through /U.
    HandWritten file("<< /V 5 /R 6 /O " + hex_string(48) + " /OE " + hex_string(32) + " /U " + user +
                     " /UE " + hex_string(32) + " /P -4 /Perms " + hex_string(16) + " >>");
    // Lengths 200, 127 and 132 share the same first 127 bytes and therefore the same hash; the
    // different ending "other" lies beyond the cut.
    for (const std::string& accepted : {password, std::string(127, 'k'), std::string(127, 'k') + "other"}) {
        auto result = authenticate_password(file.source(), accepted);
        ASSERT_TRUE(result.has_value()) << accepted.size();
    }
    // One byte fewer changes the hash, which shows that byte 127 still counts.
    EXPECT_FALSE(authenticate_password(file.source(), std::string(126, 'k')).has_value());
}

TEST_F(QpdfKeys, PermsIsCheckedOnTheUserPathOnly) {
    const auto file = crypt_test::make_encrypted(*dir_, {"r6perms", {"256"}, "user", "owner", {}});
    ASSERT_TRUE(file.has_value());
    auto doc = crypt_test::security_view(crypt_test::read_file(*file));
    ASSERT_TRUE(doc.has_value());
    auto params = read_security_params(*doc);
    ASSERT_TRUE(params.has_value());
    // Flips one bit in the parameters only. The file, and with it the /U, /UE, /O and /OE values,
    // stays intact, so a failure can come only from the /Perms check.
    params->permissions_block[3] ^= 0x01;
    const std::string user = "user";
    const std::string owner = "owner";
    const auto bytes = [](const std::string& s) {
        return CryptBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // The password is right, yet a /Perms block that does not verify is reported with the same
    // text as a wrong password.
    auto by_user = derive_file_key(*params, *doc, bytes(user));
    ASSERT_FALSE(by_user.has_value());
    EXPECT_EQ(PdfError(PdfError::Decryption{by_user.error()}).message(),
              "decryption error: the supplied password is incorrect");
    // The owner path succeeds with the same altered block, and its key still equals the one qpdf
    // derives from the untouched file.
    auto by_owner = derive_file_key(*params, *doc, bytes(owner));
    ASSERT_TRUE(by_owner.has_value());
    EXPECT_EQ(crypt_test::to_hex(by_owner->span()), crypt_test::qpdf_file_key(*file, owner));
}

} // namespace
} // namespace saprel::security_handler_test
