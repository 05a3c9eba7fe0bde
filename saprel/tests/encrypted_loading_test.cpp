// Loading encrypted files: qpdf-encrypted fixtures of every revision come out plain, with the password
// rules, the document shell, the span scan by object header, and the note recorded for an object that
// cannot be decrypted.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypt_test_support.hpp"
#include "encryption/crypt_filter.hpp"
#include "encryption/decryption_state.hpp"
#include "encryption/encrypted_loading.hpp"
#include "reader_context.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/parser.hpp"
#include "saprel/reader.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::encrypted_loading_test {
namespace {

using crypt_test::Fixture;
using crypt_test::TempDir;

// Serves two sides: the text that the plain fixture's page content must decrypt to, and the stream
// body of the file written by hand in the last test. It is 42 bytes long, and both uses take
// /Length from its size, so the text can change without a second edit.
const std::string kContent = "BT /F1 12 Tf 72 700 Td (Secret text) Tj ET";

// Leaving the password out is not the same as passing a wrong one. With no value the loader may
// answer with a document shell, while a value that does not fit gives an error, so the optional is
// handed on as it is.
PdfResult<PdfDocument> load_encrypted(const std::string& file, std::optional<std::string> password = {}) {
    LoadOptions options;
    options.password = std::move(password);
    return load_document(crypt_test::view_of(file), std::move(options));
}

// Goes from reference to reference until it meets a direct value. Null going in, or a reference to
// an object that the document does not hold, comes out as null, so callers can chain lookups and
// check once. The result points into `doc`, or is the pointer passed in.
const PdfObject* follow(const PdfDocument& doc, const PdfObject* value) {
    while (value != nullptr && value->as_reference()) {
        auto found = doc.objects.find(*value->as_reference());
        value = found == doc.objects.end() ? nullptr : &found->second;
    }
    return value;
}

// Returns the bytes as the document holds them, without running any stream filter. A missing
// object or a non-stream gives a marker text instead of an empty string, so that it cannot pass
// for a stream with no data.
std::string stream_text(const PdfObject* object) {
    return object != nullptr && object->as_stream() != nullptr
               ? std::string(object->as_stream()->content.begin(), object->as_stream()->content.end())
               : std::string("<no stream>");
}

// The plain fixture's strings and stream data, found from the trailer.
void expect_plain_contents(const PdfDocument& doc) {
    // A fatal assertion in here leaves this helper but not the test that called it; the caller
    // carries on with its next line or case.
    const PdfObject* root = follow(doc, doc.trailer.find("Root"));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->as_dictionary(), nullptr);
    const Dictionary& catalog = *root->as_dictionary();

    const PdfObject* pages = follow(doc, catalog.find("Pages"));
    ASSERT_NE(pages, nullptr);
    const PdfObject* page = follow(doc, &(*pages->as_dictionary()->find("Kids")->as_array())[0]);
    ASSERT_NE(page, nullptr);
    const PdfObject* content = follow(doc, page->as_dictionary()->find("Contents"));
    EXPECT_EQ(stream_text(content), kContent);
    // /Length has to describe the plain data, not the ciphertext. Under AES the 42 bytes are
    // padded to 48 and preceded by a 16-byte initialization vector, so a length left over from the
    // encrypted file would be 64.
    EXPECT_EQ(*content->as_stream()->dict.find("Length"),
              PdfObject::integer(static_cast<std::int64_t>(kContent.size())));

    const PdfObject* info = follow(doc, doc.trailer.find("Info"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->as_dictionary()->find("Title")->as_string()->bytes, "Quarterly report");
    EXPECT_EQ(info->as_dictionary()->find("Author")->as_string()->bytes, "Jane Doe");

    // Strings directly in an array and one inside a dictionary in that array: decryption has to
    // descend into nested containers, not just look at the top level of an object.
    const PdfObject* secrets = follow(doc, catalog.find("Secrets"));
    ASSERT_NE(secrets, nullptr);
    ASSERT_NE(secrets->as_array(), nullptr);
    const Array& array = *secrets->as_array();
    ASSERT_EQ(array.size(), 4u);
    EXPECT_EQ(array[0].as_string()->bytes, "alpha");
    EXPECT_EQ(array[1].as_string()->bytes, "beta");
    EXPECT_EQ(array[2].as_dictionary()->find("Nested")->as_string()->bytes, "gamma");

    // This must hold for both kinds of fixture. With --cleartext-metadata the stream is stored
    // unencrypted, and running the cipher over it anyway would garble the text; without that
    // option it has to be decrypted like other streams.
    const std::string metadata = stream_text(follow(doc, catalog.find("Metadata")));
    EXPECT_NE(metadata.find("confidential metadata"), std::string::npos) << metadata;

    // Since 37 is odd, the first 256 steps give each byte value once (0, 37, 74, ... with 7 * 37 =
    // 259 wrapping to 3), and 44 more follow. The data thus contains zero bytes and line ends, and
    // its 300 bytes are not a multiple of the 16-byte AES block, so padding must be removed
    // exactly.
    std::string binary;
    for (int i = 0; i < 300; ++i) {
        binary.push_back(static_cast<char>((i * 37) & 0xFF));
    }
    EXPECT_EQ(stream_text(follow(doc, catalog.find("Blob"))), binary);
}

// Keeps one temporary directory for a whole suite, since making a fixture means running an
// external program. The derived suite inherits the set-up and tear-down and uses the same static
// pointer, which works because the suites run one after the other.
class EncryptedLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Uses a non-fatal check because gtest's fatal assertions need a function that returns void.
    // If the fixture cannot be made, the test continues with an empty string and fails at its next
    // assertion.
    static std::string encrypted(const Fixture& fixture) {
        const auto path = crypt_test::make_encrypted(*dir_, fixture);
        EXPECT_TRUE(path.has_value()) << fixture.name;
        return path ? crypt_test::read_file(*path) : std::string();
    }
    static TempDir* dir_;
};
TempDir* EncryptedLoading::dir_ = nullptr;

// The user password is empty in each case, so the load must succeed with no password given. The
// cases differ in key length, cipher, metadata handling and object streams.
TEST_F(EncryptedLoading, EveryRevisionLoadsPlain) {
    const std::vector<std::string> no_object_streams = {"--object-streams=disable"};
    // Objects inside an object stream are encrypted as part of that stream and not one by one.
    // Their strings must therefore be left alone once the container is decrypted, a path that the
    // other option does not reach.
    const std::vector<std::string> object_streams = {"--object-streams=generate"};
    struct Case {
        Fixture fixture;
        std::int64_t revision;
    };
    // A fixture gives its name, the qpdf encryption arguments, the user password, the owner
    // password and further options; the number after it is the revision expected. The flags matter
    // for that number: 128 bits without AES is revision 3, and adding --force-V4 makes it 4 with
    // the same cipher.
    const Case cases[] = {
        {{"l2", {"40"}, "", "owner", no_object_streams}, 2},
        {{"l3", {"128", "--use-aes=n"}, "", "owner", no_object_streams}, 3},
        {{"l4rc4", {"128", "--use-aes=n", "--force-V4"}, "", "owner", no_object_streams}, 4},
        {{"l4rc4meta",
          {"128", "--use-aes=n", "--force-V4", "--cleartext-metadata"},
          "",
          "owner",
          no_object_streams},
         4},
        {{"l4aes", {"128", "--use-aes=y"}, "", "owner", no_object_streams}, 4},
        {{"l4meta", {"128", "--use-aes=y", "--cleartext-metadata"}, "", "owner", no_object_streams}, 4},
        {{"l4os", {"128", "--use-aes=y"}, "", "owner", object_streams}, 4},
        {{"l5", {"256", "--force-R5"}, "", "owner", no_object_streams}, 5},
        {{"l6", {"256"}, "", "owner", no_object_streams}, 6},
        {{"l6meta", {"256", "--cleartext-metadata"}, "", "owner", no_object_streams}, 6},
        {{"l6os", {"256"}, "", "owner", object_streams}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture.name);
        const std::string file = encrypted(c.fixture);
        const auto view = crypt_test::security_view(file);
        ASSERT_TRUE(view.has_value());
        // The id has to be read from the encrypted file itself, because the loaded document no
        // longer has an /Encrypt entry to read it from.
        const ObjectId encrypt_id = *view->trailer.find("Encrypt")->as_reference();

        auto doc = load_encrypted(file);
        ASSERT_TRUE(doc.has_value()) << doc.error().message();
        // The decrypted document must look like a plain one. If the entry stayed, plain data would
        // be labelled as encrypted, and the dictionary object would be left with nothing using it.
        EXPECT_FALSE(doc->trailer.contains("Encrypt"));
        EXPECT_FALSE(doc->objects.contains(encrypt_id));
        ASSERT_NE(doc->encryption_state, nullptr);
        EXPECT_EQ(doc->encryption_state->revision, c.revision);
        // Compares the derived key with the one qpdf reports for the same file, so an error in the
        // derivation is seen directly and not just through garbled contents.
        EXPECT_EQ(crypt_test::to_hex(doc->encryption_state->file_key.span()),
                  crypt_test::qpdf_file_key(dir_->path() / (c.fixture.name + ".pdf"), ""));
        // An object that fails to decrypt does not fail the load but leaves a note, so success
        // alone proves little; the list must be empty too.
        EXPECT_TRUE(doc->limits->notes().empty()) << ::testing::PrintToString(doc->limits->notes());
        // An upper bound is what is asked for, not equality: the encryption dictionary has been
        // removed and may have had the highest number. The check also covers objects taken out of
        // object streams.
        for (const auto& [id, object] : doc->objects) {
            EXPECT_LE(id.number, doc->max_id);
        }
        expect_plain_contents(*doc);
    }
}

// Here the user password is not empty, which separates three outcomes: no password gives a shell,
// a wrong one gives an error, and either of the two right ones gives the plain document.
TEST_F(EncryptedLoading, PasswordsAndTheDocumentShell) {
    const std::string file =
        encrypted({"pw3", {"128", "--use-aes=n"}, "user", "owner", {"--object-streams=disable"}});
    const auto view = crypt_test::security_view(file);
    ASSERT_TRUE(view.has_value());
    const ObjectId encrypt_id = *view->trailer.find("Encrypt")->as_reference();

    // A shell is a successful load that still waits for its password. It is recognized by /Encrypt
    // in the trailer together with a null encryption_state. Of the objects it holds just the
    // encryption dictionary, while the reference table is filled in.
    auto shell = load_encrypted(file);
    ASSERT_TRUE(shell.has_value()) << shell.error().message();
    EXPECT_TRUE(shell->trailer.contains("Encrypt"));
    EXPECT_EQ(shell->encryption_state, nullptr);
    ASSERT_EQ(shell->objects.size(), 1u);
    EXPECT_TRUE(shell->objects.contains(encrypt_id));
    EXPECT_FALSE(shell->reference_table.entries.empty());

    auto wrong = load_encrypted(file, "wrong");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "invalid password for encrypted PDF");

    // The owner password has to lead to the same contents as the user password, although the file
    // key is reached by another route.
    for (const std::string password : {"user", "owner"}) {
        auto doc = load_encrypted(file, password);
        ASSERT_TRUE(doc.has_value()) << password;
        expect_plain_contents(*doc);
    }

    // A file that opens with the empty password is opened with it, whatever else is supplied; the
    // loader's per-object filter plays no part on this path.
    const std::string open = encrypted({"pw6", {"256"}, "", "owner", {"--object-streams=generate"}});
    int filter_calls = 0;
    LoadOptions options;
    options.password = "not the password";
    // The filter counts its calls and returns an empty optional. A count of zero at the end shows
    // that it was not consulted, which the contents alone would not prove.
    options.filter = [&](std::uint32_t, std::uint16_t, PdfObject&) {
        ++filter_calls;
        return std::optional<std::pair<ObjectId, PdfObject>>();
    };
    auto doc = load_document(crypt_test::view_of(open), std::move(options));
    ASSERT_TRUE(doc.has_value());
    expect_plain_contents(*doc);
    EXPECT_EQ(filter_calls, 0);
}

// Hand-built files around an R4 AES-128 encryption dictionary taken from a qpdf-encrypted file (empty
// user password), with its /ID and the file key qpdf reports.
class HandBuiltEncrypted : public EncryptedLoading {
protected:
    // Runs before each test and cuts the pieces out of the file as raw text. The dictionary can be
    // reused under another object number because its own strings are not encrypted, but the key
    // derivation takes in the file's /ID, so dictionary, /ID and key must stay together.
    void SetUp() override {
        const auto path = crypt_test::make_encrypted(
            *dir_, {"hand4", {"128", "--use-aes=y"}, "", "owner", {"--object-streams=disable"}});
        ASSERT_TRUE(path.has_value());
        const std::string file = crypt_test::read_file(*path);
        const auto view = crypt_test::security_view(file);
        ASSERT_TRUE(view.has_value());
        const ObjectId id = *view->trailer.find("Encrypt")->as_reference();
        // The leading line break keeps a short number from matching the tail of a longer one:
        // without it, "2 0 obj" would also be found inside "12 0 obj".
        const std::string header = "\n" + std::to_string(id.number) + " 0 obj\n";
        const std::size_t start = file.find(header) + header.size();
        dictionary_ = file.substr(start, file.find("\nendobj", start) - start);
        // The slice runs from "/ID [" through the closing bracket, hence the + 1, so that it can
        // be pasted into a trailer as a complete key and value.
        const std::size_t id_at = file.rfind("/ID [");
        file_id_ = file.substr(id_at, file.find(']', id_at) + 1 - id_at);
        const std::string key_hex = crypt_test::qpdf_file_key(*path, "");
        // Two hex digits make one byte, for example "1f" becomes 31. The 32 digits of an AES-128
        // key give the 16 bytes asserted below.
        for (std::size_t i = 0; i < key_hex.size(); i += 2) {
            file_key_.push_back(static_cast<std::uint8_t>(std::stoi(key_hex.substr(i, 2), nullptr, 16)));
        }
        ASSERT_EQ(file_key_.size(), 16u);
    }

    // Hex string of `plain` AES-encrypted for object `number`.
    std::string encrypted_hex(int number, std::string_view plain) const {
        // The object key is derived from the file key, the object number and generation 0. The
        // result is therefore readable only when placed in the object with that same number.
        auto key =
            aes128_crypt_filter()->object_key(file_key_, ObjectId{static_cast<std::uint32_t>(number), 0});
        auto data = aes128_crypt_filter()->encrypt(*key, Bytes(plain.begin(), plain.end()));
        // Written as a hex string, ciphertext can stand in an object body without escaping
        // parentheses, backslashes or line ends.
        return "<" + crypt_test::to_hex(*data) + ">";
    }
    // Takes the same steps as encrypted_hex but returns the raw bytes, as needed for stream data,
    // which is stored without string syntax.
    std::string encrypted_bytes(int number, std::string_view plain) const {
        auto key =
            aes128_crypt_filter()->object_key(file_key_, ObjectId{static_cast<std::uint32_t>(number), 0});
        auto data = aes128_crypt_filter()->encrypt(*key, Bytes(plain.begin(), plain.end()));
        return std::string(data->begin(), data->end());
    }

    std::string dictionary_;
    std::string file_id_;
    Bytes file_key_;
};

// Failure is contained within the object: the load succeeds, object 3 is readable, and objects 4
// and 5 are each named in a note.
TEST_F(HandBuiltEncrypted, AnObjectThatCannotBeDecryptedIsReported) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_stream(3, "<< >>", encrypted_bytes(3, "good stream"));
    b.add_stream(4, "<< >>", std::string(17, 'x')); // AES data must be whole blocks
    // The middle string has 34 hex digits, which is 17 bytes, one more than an AES block, so it
    // fails between two strings that are valid.
    b.add_object(5, "[" + encrypted_hex(5, "kept") + " <" + std::string(34, 'a') + "> " +
                        encrypted_hex(5, "after") + "]");
    b.add_object(9, dictionary_);
    b.end_xref_table("<< /Root 1 0 R /Encrypt 9 0 R " + file_id_ + " >>");

    auto doc = load_encrypted(b.bytes());
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // A stream that fails keeps its bytes as they were in the file, so 17 times 'x' comes back
    // unchanged.
    EXPECT_EQ(stream_text(&doc->objects.at({3, 0})), "good stream");
    EXPECT_EQ(stream_text(&doc->objects.at({4, 0})), std::string(17, 'x'));
    const Array& array = *doc->objects.at({5, 0}).as_array();
    // Decryption works through the array in place and stops at the first failure. The string
    // before it stays decrypted and the one after it stays ciphertext; nothing is rolled back.
    EXPECT_EQ(array[0].as_string()->bytes, "kept");
    EXPECT_NE(array[2].as_string()->bytes, "after");
    EXPECT_EQ(doc->limits->notes(), (std::vector<std::string>{
                                        "object 4 0 could not be decrypted: invalid ciphertext length",
                                        "object 5 0 could not be decrypted: invalid ciphertext length",
                                    }));
}

TEST_F(HandBuiltEncrypted, DecryptionNotesAreCapped) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // Five objects more than the cap, so that the result differs both from an unlimited list and
    // from one that just stops at the cap.
    const int broken = static_cast<int>(kMaxDecryptionNotes) + 5;
    for (int i = 0; i < broken; ++i) {
        // Five bytes are less than one AES block, so each of these objects fails. Numbering from
        // 10 keeps them clear of the encryption dictionary at 9.
        b.add_object(10 + i, "(" + std::string(5, 'x') + ")");
    }
    b.add_object(9, dictionary_);
    b.end_xref_table("<< /Root 1 0 R /Encrypt 9 0 R " + file_id_ + " >>");
    auto doc = load_encrypted(b.bytes());
    ASSERT_TRUE(doc.has_value());
    const auto notes = doc->limits->notes();
    // The extra entry is the closing sentence that stands for the remaining objects; the five
    // beyond the cap do not get a note each.
    ASSERT_EQ(notes.size(), kMaxDecryptionNotes + 1);
    EXPECT_EQ(notes.front(), "object 10 0 could not be decrypted: invalid ciphertext length");
    EXPECT_EQ(notes.back(), kFurtherObjectsNotDecrypted);
}

// The object key depends on the object number, so the number must come from the header found at
// the offset and not from the table entry that led there. Object 7's bytes read as object 8 would
// be decrypted with the wrong key.
TEST_F(HandBuiltEncrypted, SpansAreFoundByTheirObjectHeaders) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(7, encrypted_hex(7, "seven"));
    b.add_object(8, encrypted_hex(8, "eight"));
    b.add_object(9, dictionary_);
    const auto offset7 = *b.offset_of(7);
    // Entry 8 points at object 7's header too: 7 0 is loaded once, and no object 8 appears.
    b.end_xref_table("<< /Root 1 0 R /Encrypt 9 0 R " + file_id_ + " >>",
                     {.offset_overrides = {{8, offset7}}});
    std::string file = b.bytes();
    auto doc = load_encrypted(file);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->objects.at({7, 0}).as_string()->bytes, "seven");
    EXPECT_FALSE(doc->objects.contains({8, 0}));
}

// Calls the per-object step directly with a context set up by hand, to cover its cases apart from
// a full load: no state yet, an ordinary object, the encryption dictionary, and a failure.
TEST_F(HandBuiltEncrypted, ObjectsFetchedDuringTheLoadAreDecrypted) {
    ReaderContext context;
    context.document = new_document();
    // This reference tells the function which id belongs to the encryption dictionary; the {9, 0}
    // check further down depends on it.
    context.document.trailer.set("Encrypt", PdfObject::reference(9));
    PdfObject plain = PdfObject::string("as is");
    EXPECT_TRUE(decrypt_fetched_object(context, {5, 0}, plain).has_value()); // no state yet
    EXPECT_EQ(plain.as_string()->bytes, "as is");

    // Holds what the string path needs. The string_filter name must match a key of crypt_filters,
    // since that is how the two are connected.
    auto state = std::make_shared<DecryptionState>();
    state->file_key = kivora_base::SecureBytes(std::span<const std::uint8_t>(file_key_));
    state->version = 4;
    state->crypt_filters["StdCF"] = aes128_crypt_filter();
    state->string_filter = "StdCF";
    context.decryption = state;

    // Going through the parser turns the hex text into a string object holding raw ciphertext. The
    // number 5 must agree with the id passed to the decryption below.
    const std::string hex = encrypted_hex(5, "fetched");
    auto cipher = parse_direct_object(crypt_test::view_of(hex), 100);
    ASSERT_TRUE(cipher.has_value());
    // Decryption changes the object it is given, so it works on a copy and `cipher` keeps the
    // ciphertext for the next check.
    PdfObject fetched = cipher->value;
    ASSERT_TRUE(decrypt_fetched_object(context, {5, 0}, fetched).has_value());
    EXPECT_EQ(fetched.as_string()->bytes, "fetched");

    PdfObject dictionary = cipher->value; // the encryption dictionary's own id is not decrypted
    ASSERT_TRUE(decrypt_fetched_object(context, {9, 0}, dictionary).has_value());
    EXPECT_EQ(dictionary, cipher->value);

    // Unlike the full load, which records a note and goes on, this call hands the failure to its
    // caller as an error.
    PdfObject broken = PdfObject::string("short");
    auto failed = decrypt_fetched_object(context, {5, 0}, broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "decryption error: invalid ciphertext length");
}

// Through the bounded load entry the note is reported, and it refuses the file.
TEST_F(HandBuiltEncrypted, BoundedLoadRefusesAFileWithAnUndecryptableObject) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_stream(4, "<< >>", std::string(17, 'x'));
    b.add_object(9, dictionary_);
    b.end_xref_table("<< /Root 1 0 R /Encrypt 9 0 R " + file_id_ + " >>");
    // The diagnostic load still yields a document and reports the problem beside it. The note
    // carries the id 0 0, and the number of the object concerned appears in its text.
    const LoadReport report = load_with_diagnostics(crypt_test::view_of(b.bytes()));
    ASSERT_TRUE(report.result.has_value()) << report.result.error().message();
    EXPECT_EQ(report.notes,
              (std::vector<LoadNote>{{ObjectId{0, 0}, "the PDF library stopped reading: object 4 0 "
                                                      "could not be decrypted: invalid ciphertext length"}}));
    // The same bytes through the bounded entry give an error instead of a document with an
    // unreadable object, and the message still names that object.
    auto bounded = load_pdf_bounded(b.bytes());
    ASSERT_FALSE(bounded.has_value());
    EXPECT_NE(bounded.error().message().find("object 4 0 could not be decrypted"), std::string::npos)
        << bounded.error().message();
}

TEST_F(HandBuiltEncrypted, EncryptionDictionaryProblems) {
    // `dictionary` becomes the body of object 9, while `encrypt` is the text put after /Encrypt.
    // Separate parameters allow a reference, a dictionary written straight into the trailer, or a
    // value of the wrong type.
    const auto build = [&](const std::string& dictionary, const std::string& encrypt) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.add_object(9, dictionary);
        b.end_xref_table("<< /Root 1 0 R /Encrypt " + encrypt + " " + file_id_ + " >>");
        return b.bytes();
    };
    // Both variants change a single value in an otherwise valid dictionary, so the outcome can be
    // traced to that value. The counts passed to replace are the lengths of the text found: 9 for
    // "/Standard" and 4 for "/V 4".
    std::string foo = dictionary_;
    foo.replace(foo.find("/Standard"), 9, "/FooBar");
    std::string v6 = dictionary_;
    v6.replace(v6.find("/V 4"), 4, "/V 6");

    struct Case {
        std::string file;
        std::optional<std::string> password;
        std::string message; // empty: a document shell
    };
    // A dictionary written directly in the trailer, or one with version 6, gives a shell without a
    // password and "invalid password" with one. An unknown handler or a value of the wrong type is
    // an error even when no password is given.
    const Case cases[] = {
        {build(dictionary_, dictionary_), std::nullopt, ""},
        {build(dictionary_, dictionary_), "secret", "invalid password for encrypted PDF"},
        {build(foo, "9 0 R"), std::nullopt, "unsupported security handler"},
        {build(v6, "9 0 R"), std::nullopt, ""},
        {build(v6, "9 0 R"), "secret", "invalid password for encrypted PDF"},
        {build(dictionary_, "(not a reference)"), std::nullopt,
         "object has wrong type; expected type Dictionary but found type String"},
        {build("[1 2 3]", "9 0 R"), std::nullopt,
         "object has wrong type; expected type Dictionary but found type Array"},
    };
    for (const Case& c : cases) {
        auto doc = load_encrypted(c.file, c.password);
        if (c.message.empty()) {
            ASSERT_TRUE(doc.has_value()) << doc.error().message();
            EXPECT_TRUE(doc->trailer.contains("Encrypt"));
            EXPECT_EQ(doc->encryption_state, nullptr);
            // The count is one at most, since a dictionary that stands in the trailer need not
            // appear among the objects.
            EXPECT_LE(doc->objects.size(), 1u);
        } else {
            ASSERT_FALSE(doc.has_value());
            EXPECT_EQ(doc.error().message(), c.message);
        }
    }

    // No object header can be read, and the table has no entry for /Encrypt: a file that is not encrypted.
    kivora_testing::PdfBuilder junk;
    junk.raw("garbage\n");
    junk.end_xref_table("<< /Root 1 0 R /Encrypt 9 0 R " + file_id_ + " >>");
    // The entry must be dropped here: kept beside a null encryption_state it would make the result
    // look like a shell waiting for a password.
    auto missing = load_encrypted(junk.bytes());
    ASSERT_TRUE(missing.has_value()) << missing.error().message();
    EXPECT_FALSE(missing->trailer.contains("Encrypt"));
    EXPECT_EQ(missing->encryption_state, nullptr);
}

// A one-page file whose trailer's /Encrypt names nothing (null, an object the table does not hold in use,
// the null object) is not encrypted to qpdf and the renderers: it loads as the plain file it is. An
// /Encrypt that names something else than a dictionary is an error, as it is to qpdf; never an empty
// document that looks like one waiting for a password.
TEST_F(EncryptedLoading, AnEncryptEntryThatNamesNothingIsNoEncryption) {
    // Writes the file byte by byte, because the cases need a table with exactly known entries: 1
    // to 6 in use, with 6 holding the null object, and 7 free.
    const auto build = [](const std::string& encrypt) {
        const std::vector<std::string> bodies = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            "<< /Length " + std::to_string(kContent.size()) + " >>\nstream\n" + kContent + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "null",
        };
        std::string file = "%PDF-1.7\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            // Noted before the body is appended, so it is the position of the first digit of the
            // object header. The first object starts at 9, the length of the "%PDF-1.7" line.
            offsets.push_back(file.size());
            file += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const std::size_t xref = file.size();
        // Eight entries, numbered 0 to 7, in step with /Size 8 below. An entry is exactly 20 bytes
        // long, with the two-byte line end included, because readers find entries by multiplying.
        file += "xref\n0 8\n0000000000 65535 f\r\n";
        for (const std::size_t offset : offsets) {
            const std::string digits = std::to_string(offset);
            // Pads the offset to ten digits: 9 becomes "0000000009".
            file += std::string(10 - digits.size(), '0') + digits + " 00000 n\r\n";
        }
        file += "0000000000 00001 f\r\n"; // object 7: free
        file += "trailer\n<< /Size 8 /Root 1 0 R /Encrypt " + encrypt + " >>\nstartxref\n" +
                std::to_string(xref) + "\n%%EOF\n";
        return file;
    };
    struct Case {
        std::string encrypt;
        std::string message; // empty: loads as a plain file
    };
    const Case cases[] = {
        {"9 0 R", ""}, // beyond the table
        {"7 0 R", ""}, // a free entry
        {"6 0 R", ""}, // the null object
        {"null", ""},
        {"0 0 R", ""},
        {"5", "object has wrong type; expected type Dictionary but found type Integer"},
        {"4 0 R", "object has wrong type; expected type Dictionary but found type Stream"},
    };
    // Another generation than the table's: qpdf and poppler find nothing there, MuPDF takes object 5 and
    // refuses it; not a file to read as plain.
    auto other_generation = load_encrypted(build("5 1 R"));
    // This case fits neither branch of the loop below: the loader refuses the file, yet qpdf would
    // not report the error that the loop expects of refused files.
    ASSERT_FALSE(other_generation.has_value());
    EXPECT_EQ(other_generation.error().message(), "object ID 5 1 not found");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encrypt);
        const std::string file = build(c.encrypt);
        const std::filesystem::path path = dir_->path() / "encrypt-names-nothing.pdf";
        // The external programs read from disk, while the loader gets the same bytes from memory.
        // The path is reused, so each case overwrites the file of the one before.
        crypt_test::write_file(path, file);
        const crypt_test::RunResult shown =
            crypt_test::run_program({"qpdf", "--show-encryption", path.string()});
        auto doc = load_encrypted(file);
        if (!c.message.empty()) {
            // Exit code 2 is how qpdf reports errors, so both sides refuse the file.
            EXPECT_EQ(shown.exit_code, 2);
            ASSERT_FALSE(doc.has_value());
            EXPECT_EQ(doc.error().message(), c.message);
            continue;
        }
        EXPECT_EQ(shown.out, "File is not encrypted\n");
        // The "-" sends the extracted text to standard output. Finding the page's words shows that
        // a renderer reads the file as plain too.
        EXPECT_NE(crypt_test::run_program({"pdftotext", path.string(), "-"}).out.find("Secret text"),
                  std::string::npos);
        ASSERT_TRUE(doc.has_value()) << doc.error().message();
        EXPECT_FALSE(doc->trailer.contains("Encrypt"));
        EXPECT_EQ(doc->encryption_state, nullptr);
        // One page and its content stream must be there, which rules out an empty document that
        // merely lacks /Encrypt.
        EXPECT_EQ(page_map(*doc).size(), 1u);
        EXPECT_TRUE(doc->objects.contains(ObjectId{4, 0}));
        // The bounded entry has to agree: it accepts the file and ends up with the same number of
        // objects.
        auto bounded = load_pdf_bounded(file);
        ASSERT_TRUE(bounded.has_value()) << bounded.error().message();
        EXPECT_EQ(bounded->objects.size(), doc->objects.size());
    }
}

} // namespace
} // namespace saprel::encrypted_loading_test
