// The attachment check of a finished output through its command, with pdfdetach as the independent
// count of the embedded files of every fixture.
#include "test_support.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/production/output_attachments.hpp"
#include "kivora_seal/attachments.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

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
        production::register_output_attachment_command(commands);
    }
    std::string call(JsonValue pdf) {
        JsonValue args = JsonValue::object();
        args.add_member("pdf", std::move(pdf));
        kivora_test::AnswerBox box;
        if (!commands.invoke_handler(
                Invocation{"output_attachments_clean", std::move(args), "main", true, box.resolver()}))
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
        const auto path = dir_ / "probe.pdf";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
        const std::string command = "pdfdetach -list '" + path.string() + "' 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) return -1;
        int count = -1;
        if (std::fscanf(out, "%d embedded files", &count) != 1) count = -1;
        ::pclose(out);
        return count;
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

} // namespace

} // namespace output_attachments_test
