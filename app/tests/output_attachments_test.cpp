// The commands that read one finished output: its attachment check, with pdfdetach as the independent
// count of the embedded files of every fixture, and its privilege-log rows.
#include "test_support.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/production/output_attachments.hpp"
#include "kivora_lib/production/privilege_log.hpp"
#include "kivora_seal/attachments.hpp"
#include "saprel/digest.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>

namespace output_attachments_test {

namespace {

using namespace kivora_lib;
using kivora_base::JsonValue;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

Bytes attach(const Bytes& pdf, const std::string& name) {
    const Bytes data = bytes_of("attached " + name);
    return kivora_seal::attach_file_to_pdf(pdf, name, "application/octet-stream", "", data).value().bytes;
}

class OutputAttachments : public kivora_testing::ChildFolderTest {
protected:
    OutputAttachments() : ChildFolderTest("kivora-attachments"), commands(t.app, t.pool) {
        register_path_states(t.app);
        production::register_output_attachment_command(commands);
        production::register_privilege_log_command(commands);
    }
    std::string call(JsonValue pdf) {
        JsonValue args = JsonValue::object();
        args.add_member("pdf", std::move(pdf));
        return invoke("output_attachments_clean", std::move(args));
    }
    std::string invoke(const std::string& name, JsonValue args) {
        kivora_test::AnswerBox box;
        if (!commands.invoke_handler(Invocation{name, std::move(args), "main", true, box.resolver()}))
            return "not found";
        auto r = box.wait();
        if (!r) return r.error();
        return kivora_base::write_json_compact(std::get<JsonValue>(*r));
    }
    std::string check(const Bytes& pdf) {
        JsonValue list = JsonValue::array();
        for (std::uint8_t b : pdf)
            list.push_back(JsonValue(std::uint64_t{b}));
        return call(std::move(list));
    }
    // The number of embedded files pdfdetach lists, or -1 when it cannot read the file.
    int pdfdetach_count(const Bytes& pdf) {
        const auto path = place("probe.pdf", pdf);
        const std::string command = "pdfdetach -list '" + path.string() + "' 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) return -1;
        int count = -1;
        if (std::fscanf(out, "%d embedded files", &count) != 1) count = -1;
        ::pclose(out);
        return count;
    }

    std::filesystem::path place(const std::string& name, const Bytes& bytes) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string privilege_log(const std::filesystem::path& path, const std::string& expected,
                              bool approve = true) {
        if (approve) record_open_dialog_choice(*approved_read_paths(t.app), path.string());
        JsonValue args = JsonValue::object();
        args.add_member("path", JsonValue(path.string()));
        args.add_member("expectedSha256", JsonValue(expected));
        return invoke("privilege_log_entries", std::move(args));
    }

    kivora_test::TestApp t;
    Dispatcher commands;
};

TEST_F(OutputAttachments, OnlyUnvouchedOwnAttachmentsOrNoneAreClean) {
    const Bytes plain = bytes_of(kivora_testing::one_page_pdf("BT /F1 12 Tf 72 720 Td (Hello) Tj ET"));
    const struct {
        const char* name;
        Bytes pdf;
        std::string answer;
        int attachments; // as pdfdetach counts them; -1: not a PDF it reads
    } cases[] = {
        {"nothing", {}, "false", -1},
        {"not a PDF", bytes_of("hello"), "false", -1},
        {"no attachment", plain, "true", 0},
        {"a user attachment", attach(plain, "minutes.txt"), "false", 1},
        {"a seal attachment without a seal", attach(plain, "kivora-seal.env"), "false", 1},
        {"a report attachment without a seal", attach(plain, "kivora-audit.json"), "false", 1},
        {"a user attachment beside a report", attach(attach(plain, "kivora-audit.json"), "notes.txt"),
         "false", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.pdf), c.answer) << c.name;
        if (c.attachments >= 0) {
            EXPECT_EQ(pdfdetach_count(c.pdf), c.attachments) << c.name;
        }
        // The oracle agrees: clean exactly when pdfdetach lists nothing.
        EXPECT_EQ(c.answer == "true", pdfdetach_count(c.pdf) == 0) << c.name;
    }
}

TEST_F(OutputAttachments, TheArgumentIsBytes) {
    for (const char* bad : {"[256]", "[-1]", "[1.5]", "[\"a\"]", "{}"}) {
        const std::string answer = call(kivora_base::parse_json(bad).value());
        EXPECT_TRUE(answer.starts_with("invalid args `pdf` for command `output_attachments_clean`: "))
            << bad << ": " << answer;
    }
    EXPECT_EQ(call(kivora_base::parse_json("[255]").value()), "false");
}

TEST_F(OutputAttachments, PrivilegeLogRefusals) {
    const Bytes plain = bytes_of(kivora_testing::one_page_pdf("BT /F1 12 Tf 72 720 Td (Hello) Tj ET"));
    const auto report = [&](const std::string& json) {
        const Bytes data = bytes_of(json);
        return kivora_seal::attach_file_to_pdf(plain, "kivora-audit.json", "application/json", "", data)
            .value()
            .bytes;
    };
    const std::string plain_digest = saprel::sha256_hex(plain);
    std::string upper = plain_digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Bytes other_schema = report(R"({"schema":"kivora.audit/v3"})");
    const Bytes unverifiable_v2 = report(R"({"schema":"kivora.audit/v2","entries":[]})");
    const struct {
        const char* name;
        Bytes file;
        std::string expected, answer;
    } cases[] = {
        {"digest in upper case", plain, upper, "the expected SHA-256 is not 64 lowercase hex characters"},
        {"63 digits", plain, plain_digest.substr(1),
         "the expected SHA-256 is not 64 lowercase hex characters"},
        {"65 digits", plain, plain_digest + "0", "the expected SHA-256 is not 64 lowercase hex characters"},
        {"another file", plain, std::string(64, '0'),
         "this file is not the one the sealed production manifest records"},
        {"no report", plain, plain_digest, "no single embedded Kivora audit report found in this file"},
        {"another schema", other_schema, saprel::sha256_hex(other_schema),
         "the audit report in this file is not kivora.audit/v2"},
        {"a version 2 report that does not verify", unverifiable_v2, saprel::sha256_hex(unverifiable_v2),
         "the audit report in this file could not be verified"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(privilege_log(place("given.pdf", c.file), c.expected), c.answer) << c.name;

    EXPECT_EQ(privilege_log(place("unchosen.pdf", plain), plain_digest, false),
              std::string(read_not_approved_refusal));
    EXPECT_TRUE(privilege_log(dir_ / "gone.pdf", plain_digest).starts_with("stat failed: "));
    std::filesystem::create_directory(dir_ / "folder.pdf");
    EXPECT_EQ(privilege_log(dir_ / "folder.pdf", plain_digest), "refusing to check: not a regular file");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.pdf").c_str(), 0600), 0);
    EXPECT_EQ(privilege_log(dir_ / "fifo.pdf", plain_digest), "refusing to check: not a regular file");
}

} // namespace

} // namespace output_attachments_test
