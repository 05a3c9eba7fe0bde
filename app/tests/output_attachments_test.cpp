// The commands that read one finished output: its attachment check, with pdfdetach as the independent
// count of the embedded files of every fixture, and its privilege-log rows.
#include "test_support.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/production/output_attachments.hpp"
#include "kivora_lib/production/privilege_log.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "kivora_seal/attachments.hpp"
#include "platform/memory_keystore.hpp"
#include "saprel/digest.hpp"
#include "store_test_support.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>

namespace output_attachments_test {

namespace {

using namespace kivora_lib;
using kivora_base::JsonValue;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters one for one, with no terminator added, so digests and lengths match the
// text exactly.
Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The content is derived from the name, so attachments with different names also differ in their
// bytes. The result is unwrapped without a check, so pdf must be a file that can take an
// attachment.
Bytes attach(const Bytes& pdf, const std::string& name) {
    const Bytes data = bytes_of("attached " + name);
    return kivora_seal::attach_file_to_pdf(pdf, name, "application/octet-stream", "", data).value().bytes;
}

// Runs commands through a real Dispatcher on a test app, with files kept in the test's own folder.
// Answers are compared as compact JSON or refusal text, and attachment counts are checked against
// pdfdetach so that the command is not its own witness.
class OutputAttachments : public kivora_testing::ChildFolderTest {
protected:
    OutputAttachments() : ChildFolderTest("kivora-attachments"), commands(t.app, t.pool) {
        // The path states must be registered before any test records a dialog choice, because
        // approved_read_paths is dereferenced without a check.
        register_path_states(t.app);
        production::register_output_attachment_command(commands);
        production::register_privilege_log_command(commands);
    }
    // Takes any JSON value, not just a byte list, so that malformed arguments can be sent too.
    std::string call(JsonValue pdf) {
        JsonValue args = JsonValue::object();
        args.add_member("pdf", std::move(pdf));
        return invoke("output_attachments_clean", std::move(args));
    }
    // A name the dispatcher does not handle becomes the error "not found" at once; waiting on the
    // box in that case would be waiting for an answer nobody gives. Otherwise the handler answers
    // through the resolver and wait() collects it.
    CommandResult run(const std::string& name, JsonValue args) {
        kivora_test::AnswerBox box;
        if (!commands.invoke_handler(Invocation{name, std::move(args), "main", true, box.resolver()}))
            return std::unexpected(std::string("not found"));
        return box.wait();
    }
    // Success and refusal both come back as plain text. This works only for commands that answer
    // with JSON: one that answers with bytes, such as pending_delivery_bytes, must go through run,
    // since std::get would throw here.
    std::string invoke(const std::string& name, JsonValue args) {
        auto r = run(name, std::move(args));
        if (!r) return r.error();
        return kivora_base::write_json_compact(std::get<JsonValue>(*r));
    }
    // Spells a file as a JSON array of numbers from 0 to 255, the form in which the commands take
    // bytes.
    static JsonValue bytes_value(const Bytes& bytes) {
        JsonValue list = JsonValue::array();
        for (std::uint8_t b : bytes)
            list.push_back(JsonValue(std::uint64_t{b}));
        return list;
    }
    std::string check(const Bytes& pdf) { return call(bytes_value(pdf)); }
    // The names of the embedded files pdfdetach lists, in its order; none when it cannot read the file.
    std::optional<std::vector<std::string>> pdfdetach_names(const Bytes& pdf) {
        // The file is rewritten under the same name on each call, so a listing always belongs to
        // the bytes just passed in.
        const auto listed =
            kivora_testing::run_tool_with("pdfdetach", {"-list", place("probe.pdf", pdf).string()});
        std::istringstream lines(listed.out);
        std::size_t count = 0;
        std::string line;
        // The first line must give the total, as in "2 embedded files"; a failed run or any other
        // first line means there is no usable listing.
        if (listed.exit_code != 0 || !std::getline(lines, line) ||
            std::sscanf(line.c_str(), "%zu embedded files", &count) != 1)
            return std::nullopt;
        std::vector<std::string> names;
        while (std::getline(lines, line)) {
            // An entry such as "1: minutes.txt" is cut after the first ": ", so a name that itself
            // contains ": " stays whole.
            const auto colon = line.find(": ");
            if (colon != std::string::npos) names.push_back(line.substr(colon + 2));
        }
        // The names found must add up to the announced total; otherwise a misread line could pass
        // for a real listing.
        if (names.size() != count) return std::nullopt;
        return names;
    }
    // The number of embedded files pdfdetach lists, or -1 when it cannot read the file.
    int pdfdetach_count(const Bytes& pdf) {
        // Zero means a readable PDF without attachments and must stay distinct from -1, because
        // the tests equate "clean" with exactly zero.
        const auto names = pdfdetach_names(pdf);
        return names ? static_cast<int>(names->size()) : -1;
    }

    // Replaces an earlier file of the same name. The stream is a temporary that closes at the end
    // of its statement, so the bytes are written out before the path is handed to a command or
    // tool.
    std::filesystem::path place(const std::string& name, const Bytes& bytes) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The command reads only paths chosen in an open dialog, so the choice is recorded first;
    // approve = false leaves it out to reach that refusal.
    std::string privilege_log(const std::filesystem::path& path, const std::string& expected,
                              bool approve = true) {
        if (approve) record_open_dialog_choice(*approved_read_paths(t.app), path.string());
        JsonValue args = JsonValue::object();
        args.add_member("path", JsonValue(path.string()));
        args.add_member("expectedSha256", JsonValue(expected));
        return invoke("privilege_log_entries", std::move(args));
    }

    // Must stay declared before commands: members are built in declaration order, and the
    // dispatcher is constructed from this app and its pool.
    kivora_test::TestApp t;
    Dispatcher commands;
};

// Kivora's own attachment names earn nothing by themselves: without a seal in the file,
// kivora-seal.env and kivora-audit.json are answered "false" just like minutes.txt.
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
        // Rows marked -1 skip the exact count but still take part in the comparison below, where
        // an unreadable file counts as not clean.
        if (c.attachments >= 0) {
            EXPECT_EQ(pdfdetach_count(c.pdf), c.attachments) << c.name;
        }
        // The oracle agrees: clean exactly when pdfdetach lists nothing.
        EXPECT_EQ(c.answer == "true", pdfdetach_count(c.pdf) == 0) << c.name;
    }
}

// Outputs of the redaction road: made by redact_pdf and taken as they would be delivered.
class SealedOutputAttachments : public OutputAttachments {
protected:
    // Adds the redaction commands to the dispatcher the base class has already built; keystore,
    // being a member, exists before this body runs.
    SealedOutputAttachments() { register_redaction_commands(commands, keystore); }
    void SetUp() override {
        OutputAttachments::SetUp();
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }

    // A one-page file with a secret line under one region, redacted and sealed.
    Bytes sealed_output() {
        // The output path must be recorded as a save dialog choice before redact_pdf is asked to
        // write there.
        const std::string output = (dir_ / "out.pdf").string();
        record_save_dialog_choice(*approved_write_paths(t.app), output);
        // The region spans x 60 to 260 and y 690 to 720, which takes in the secret line starting
        // at 72, 700 and leaves out the kept line at y 500. The page is sent as an integer, while
        // the coordinates are sent as floating point.
        JsonValue region = JsonValue::object();
        for (const auto& [name, value] :
             {std::pair{"page", 0.0}, {"x", 60.0}, {"y", 690.0}, {"width", 200.0}, {"height", 30.0}})
            region.add_member(name, name == std::string_view("page") ? JsonValue(std::uint64_t{0})
                                                                     : JsonValue(value));
        region.add_member("reason_code", JsonValue("MANUAL"));
        JsonValue regions = JsonValue::array();
        regions.push_back(std::move(region));
        JsonValue request = JsonValue::object();
        request.add_member("input", bytes_value(bytes_of(kivora_testing::one_page_pdf(
                                        "BT /F1 14 Tf 72 700 Td (Secret Name) Tj ET BT /F1 14 Tf 72 500 Td "
                                        "(Kept words) Tj ET"))));
        request.add_member("outputPath", JsonValue(output));
        request.add_member("sourceFilename", JsonValue("brief.pdf"));
        request.add_member("regions", std::move(regions));
        request.add_member("drawBox", JsonValue(true));
        request.add_member("preserveMetadata", JsonValue(false));
        // Delivery takes two steps: redact_pdf answers with a delivery_id, and
        // pending_delivery_bytes exchanges that id for the finished file. Failures throw because
        // GoogleTest's ASSERT macros cannot be used in a function that returns a value.
        auto redacted = run("redact_pdf", std::move(request));
        if (!redacted) throw std::runtime_error(redacted.error());
        JsonValue id = JsonValue::object();
        id.add_member("deliveryId", *std::get<JsonValue>(*redacted).find("delivery_id"));
        auto bytes = run("pending_delivery_bytes", std::move(id));
        if (!bytes) throw std::runtime_error(bytes.error());
        return std::get<Bytes>(*bytes);
    }
    // pdf rewritten by qpdf with the extra arguments.
    Bytes through_qpdf(const Bytes& pdf, std::vector<std::string> args) {
        // The command line becomes input, extra arguments, "--", output. An option group such as
        // --add-attachment needs its own closing "--" inside args, in addition to the one appended
        // here.
        const std::string in = place("qpdf-in.pdf", pdf).string();
        const std::string out = (dir_ / "qpdf-out.pdf").string();
        args.insert(args.begin(), in);
        args.push_back("--");
        args.push_back(out);
        const auto run = kivora_testing::run_tool_with("qpdf", std::move(args));
        // qpdf exits with 3 when it only has warnings, so even a rewrite that merely warns fails
        // the test.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::ifstream file(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    kivora_test::EnvGuard data_home{"XDG_DATA_HOME"}; // the seal keys are made under the test's folder
    kivora_platform::MemoryKeystore keystore;
};

// The answer is "true" only for the sealed bytes exactly as delivered. Both ways of adding a file,
// a full rewrite and an incremental update, turn it to "false", and so does a change that adds no
// attachment at all.
TEST_F(SealedOutputAttachments, ASealedOutputIsCleanUntilAnythingIsAdded) {
    const Bytes sealed = sealed_output();
    ASSERT_EQ(std::string(sealed.begin(), sealed.begin() + 5), "%PDF-");
    const std::string user_file = place("minutes.txt", bytes_of("minutes of the meeting")).string();
    // One digit of the page's width changed: the file still loads, its seal no longer holds.
    Bytes changed = sealed;
    // Turns the first "612 792" into "613 792". Replacing one digit by another keeps the file
    // length and all byte offsets, so the file still loads. The search must succeed before
    // width[2] is written, hence the assertion.
    const std::string_view box = "612 792";
    const auto width = std::search(changed.begin(), changed.end(), box.begin(), box.end());
    ASSERT_NE(width, changed.end());
    width[2] = '3';
    const std::vector<std::string> own = {"kivora-audit.json", "kivora-seal.env"};
    const struct {
        const char* name;
        Bytes pdf;
        std::string answer;
        std::vector<std::string> listed; // by pdfdetach, in its order
    } cases[] = {
        {"as sealed", sealed, "true", own},
        {"with a user attachment added by qpdf",
         through_qpdf(sealed, {"--add-attachment", user_file, "--"}),
         "false",
         {"kivora-audit.json", "kivora-seal.env", "minutes.txt"}},
        {"with a user attachment added incrementally",
         attach(sealed, "minutes.txt"),
         "false",
         {"kivora-audit.json", "kivora-seal.env", "minutes.txt"}},
        // Nothing added, yet the seal no longer vouches for its own attachments.
        {"one byte of the page changed", changed, "false", own},
        {"rewritten by qpdf", through_qpdf(sealed, {}), "false", own},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.pdf), c.answer) << c.name;
        auto listed = pdfdetach_names(c.pdf);
        ASSERT_TRUE(listed) << c.name;
        // Names are compared in sorted order, so the expected lists must be written alphabetically
        // and pdfdetach's own order does not matter.
        std::sort(listed->begin(), listed->end());
        EXPECT_EQ(*listed, c.listed) << c.name;
    }
}

// Values outside 0 to 255, fractions, strings and a non-array are refused while the argument is
// decoded. By contrast, [255] is a valid byte list that is not a PDF, so the check itself runs and
// answers "false".
TEST_F(OutputAttachments, TheArgumentIsBytes) {
    for (const char* bad : {"[256]", "[-1]", "[1.5]", "[\"a\"]", "{}"}) {
        const std::string answer = call(kivora_base::parse_json(bad).value());
        EXPECT_TRUE(answer.starts_with("invalid args `pdf` for command `output_attachments_clean`: "))
            << bad << ": " << answer;
    }
    EXPECT_EQ(call(kivora_base::parse_json("[255]").value()), "false");
}

// Each case gets past the checks before the one it targets: the report cases, for example, pass
// the correct digest of their own file so that the refusal can only concern the report.
TEST_F(OutputAttachments, PrivilegeLogRefusals) {
    const Bytes plain = bytes_of(kivora_testing::one_page_pdf("BT /F1 12 Tf 72 720 Td (Hello) Tj ET"));
    // Attaches the given JSON under the audit report's own name, so the file gets past the search
    // for a report and is judged by its content.
    const auto report = [&](const std::string& json) {
        const Bytes data = bytes_of(json);
        return kivora_seal::attach_file_to_pdf(plain, "kivora-audit.json", "application/json", "", data)
            .value()
            .bytes;
    };
    const std::string plain_digest = saprel::sha256_hex(plain);
    std::string upper = plain_digest;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Attaching a report changes the file, so the table hashes these files afresh instead of
    // reusing plain_digest.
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

    // The file exists and its digest is right, so the missing dialog choice is the only reason
    // left to refuse it.
    EXPECT_EQ(privilege_log(place("unchosen.pdf", plain), plain_digest, false),
              std::string(read_not_approved_refusal));
    // Approval covers a path, not a file: this path is approved although nothing is there, and the
    // refusal comes from the later stat.
    EXPECT_TRUE(privilege_log(dir_ / "gone.pdf", plain_digest).starts_with("stat failed: "));
    std::filesystem::create_directory(dir_ / "folder.pdf");
    EXPECT_EQ(privilege_log(dir_ / "folder.pdf", plain_digest), "refusing to check: not a regular file");
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang. The
    // refusal shows that the file type is judged without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.pdf").c_str(), 0600), 0);
    EXPECT_EQ(privilege_log(dir_ / "fifo.pdf", plain_digest), "refusing to check: not a regular file");
}

} // namespace

} // namespace output_attachments_test
