/*
 * Encrypts and decrypts a one-page PDF in memory and then lets the qpdf tool itself judge the
 * results, so the code under test is not its own witness. Encryption returns the bytes or an error
 * together with the name of a folder it could not remove; decryption returns the bytes or an
 * error, with WRONG_PASSWORD kept apart from other failures. The tests end by looking through the
 * shared temporary base, since a working folder left there could hold the document or its
 * password.
 */
#include "redaction_core/qpdf_password.hpp"

#include "platform/data_folders.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace qpdf_password_test {

namespace {

namespace fs = std::filesystem;
using namespace redaction_core::qpdf;
using kivora_testing::bytes_of;
using kivora_testing::run_tool_with;
using kivora_testing::text_of;

// Working folders of this process left in the private temporary base.
std::vector<std::string> leftover_folders() {
    // A base that cannot be found or opened gives an empty list: the error code makes the iterator
    // start at its end instead of throwing.
    std::vector<std::string> names;
    auto base = kivora_platform::private_temp_base_dir(redaction_core::engine::kEngineTempFolderId);
    if (!base) return names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*base, ec)) {
        const std::string name = entry.path().filename().string();
        // The process number keeps folders of other running processes out of the list, and the
        // dash after it keeps process 41 from matching a folder of process 412.
        for (std::string prefix : {"kivora-encrypt-", "kivora-decrypt-"})
            if (name.rfind(prefix + std::to_string(::getpid()) + "-", 0) == 0) names.push_back(name);
    }
    return names;
}

class PasswordProtection : public kivora_testing::ChildFolderTest {
protected:
    PasswordProtection() : ChildFolderTest("kivora-qpdf-password") {}
    const QpdfSettings settings = qpdf_settings_from_env();
    const std::string plain = kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Confidential) Tj ET");
};

TEST_F(PasswordProtection, AwkwardPasswordsRoundTripUnderAes256) {
    // These would go wrong if they were treated as options, as an argument file or as quoted text,
    // or if they were trimmed; the last one is a single space.
    for (std::string password :
         {"pw", "--", "-x", "@foo", "a\"b\\c", "p\xC3\xA4ss w\xC3\xB6rd \xE2\x9C\x93", " "}) {
        const EncryptionOutcome encrypted = qpdf_encrypt(settings, bytes_of(plain), password);
        EXPECT_FALSE(encrypted.leftover_folder.has_value());
        ASSERT_TRUE(encrypted.bytes.has_value()) << password << ": " << encrypted.bytes.error();
        const std::string file = put("encrypted.pdf", text_of(*encrypted.bytes));
        // qpdf takes the first line of the file as the password, so the line feed ends it and is
        // not part of it.
        const std::string password_file = put("password.txt", password + "\n");

        // qpdf itself opens it with the password and reports revision 6 with AES-256.
        const auto shown =
            run_tool_with("qpdf", {"--password-file=" + password_file, "--show-encryption", file});
        EXPECT_EQ(shown.exit_code, 0) << password << shown.err;
        EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << password << shown.out;
        EXPECT_NE(shown.out.find("AESv3"), std::string::npos) << password << shown.out;
        // Without the password it does not open.
        EXPECT_EQ(run_tool_with("qpdf", {"--check", file}).exit_code, 2) << password;

        auto decrypted = qpdf_decrypt(settings, *encrypted.bytes, password);
        ASSERT_TRUE(decrypted.has_value()) << password << ": " << decrypted.error();
        const std::string clear = put("clear.pdf", text_of(*decrypted));
        EXPECT_EQ(run_tool_with("qpdf", {"--show-encryption", clear}).out, "File is not encrypted\n");
        EXPECT_EQ(run_tool_with("qpdf", {"--check", clear}).exit_code, 0);

        auto wrong = qpdf_decrypt(settings, *encrypted.bytes, password + "x");
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error(), "WRONG_PASSWORD");
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(PasswordProtection, ControlCharactersAreRefusedAndNothingRemains) {
    // The length 3 is needed because a plain literal would end at the NUL and leave the harmless
    // password "a".
    for (std::string password : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        const EncryptionOutcome encrypted = qpdf_encrypt(settings, bytes_of(plain), password);
        ASSERT_FALSE(encrypted.bytes.has_value());
        EXPECT_EQ(encrypted.bytes.error(), "encryption password must not contain newline or NUL characters");
        EXPECT_FALSE(encrypted.leftover_folder.has_value());
    }
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(PasswordProtection, DecryptingAPlainFileWithAnEmptyPasswordGivesItBack) {
    auto decrypted = qpdf_decrypt(settings, bytes_of(plain), "");
    ASSERT_TRUE(decrypted.has_value()) << decrypted.error();
    EXPECT_EQ(run_tool_with("qpdf", {"--check", put("out.pdf", text_of(*decrypted))}).exit_code, 0);

    // Unreadable input must not be reported as a wrong password, or a caller would ask for another
    // one in vain.
    auto broken = qpdf_decrypt(settings, bytes_of("not a pdf at all"), "");
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error(), "WRONG_PASSWORD");
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

} // namespace

} // namespace qpdf_password_test
