/*
 * Runs the publishing functions of kivora_publish against a temporary folder and pins what each
 * call answers and what it leaves on disk. The fixture supplies that folder, a helper that has
 * qpdf attach a file to a PDF, and a sorted listing of what remains. The first test drives a table
 * of cases through one loop that resets the destination every time. The second works on sealed
 * outputs, where success returns a record and a file published early on serves as the existing
 * destination for a later case.
 */
#include "kivora_publish/output_kinds.hpp"
#include "kivora_verify/carried/carried_report.hpp"

#include "../../kivora-verify/tests/check_report_fixture.hpp"
#include "platform/child_process.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace output_kinds_test {

using namespace kivora_publish;
using check_report_fixture::Bytes;
namespace fs = std::filesystem;

namespace {

// Prefix of refusals about the content being published. The refusal over an existing destination
// starts with "refusing to publish: " instead, so it is spelled out in full where it is expected.
const std::string refused = "refusing to publish the output: ";

class OutputKinds : public kivora_testing::ChildFolderTest {
protected:
    OutputKinds() : ChildFolderTest("kivora-output-kinds") {}

    // pdf with a file attached under name by qpdf (an independent writer).
    Bytes with_attachment(const Bytes& pdf, const std::string& name, std::string_view contents) {
        std::string in = put("in.pdf", std::string(pdf.begin(), pdf.end()));
        // The attachment is written under its real name because qpdf takes the embedded file name
        // from the last part of the path, while --key sets the name it is listed under.
        std::string attached = put(name, contents);
        kivora_platform::ChildOptions options;
        options.program = "qpdf";
        options.args = {"--add-attachment", attached, "--key=" + name, "--", in, at("attached.pdf")};
        auto run = kivora_platform::run_child(options, {});
        // EXPECT rather than ASSERT, since the fatal form needs a function returning void. Testing
        // run first keeps a failed start from being dereferenced.
        EXPECT_TRUE(run && run->exit_code == 0);
        std::string out = read_text(at("attached.pdf"));
        // The tests compare the whole folder listing, so these working files must be gone before
        // the caller goes on.
        for (const char* leftover : {"in.pdf", "attached.pdf"})
            fs::remove(dir_ / leftover);
        fs::remove(attached);
        return Bytes(out.begin(), out.end());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            out.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, so sorting makes the comparison with an
        // expected list stable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Folds success and refusal into one string, so a single table column can hold either outcome.
std::string answer(const std::expected<void, std::string>& r) {
    return r ? "published" : r.error();
}

TEST_F(OutputKinds, EachKindPublishesWithItsModeAndCheck) {
    const Bytes plain = check_report_fixture::pdf_saying("Quarterly figures");
    // One input serves two refusals: the audit certificate case rejects it for carrying evidence
    // at all, the written file and print copy cases because that evidence is broken. It also acts
    // as the different file for the check report case.
    const Bytes carrying = with_attachment(plain, "kivora-audit.json", R"({"schema":"kivora.audit/v2"})");
    const Bytes sealed_report = check_report_fixture::sealed_check_report(plain);
    // A bystander that no case publishes to; it must survive the whole table with its name and
    // content intact.
    const std::string earlier = put("earlier.json", "earlier");
    const std::string never_replaces =
        "refusing to publish: a file already exists at the destination and this output never replaces one";
    auto manifest_reader = [](bool accepts) -> SealedManifestReader {
        // Captures accepts by value because the returned reader outlives this call's parameter.
        // The bytes are ignored, so the verdict depends on the flag alone.
        return [accepts](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
            if (accepts) return {};
            return std::unexpected(std::string("the manifest's seal does not verify"));
        };
    };
    const std::string carries_broken = refused + std::string(kivora_verify::kBrokenEvidenceRefusal);
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>(const std::string&)> publish;
        // Whether a file holding "earlier" already sits at the destination when the case runs.
        bool over_existing;
        std::string answer;
    } cases[] = {
        {"new file", [&](auto& d) { return publish_new_file(d, plain); }, false, "published"},
        {"new file over a file", [&](auto& d) { return publish_new_file(d, plain); }, true, never_replaces},
        {"replacing output", [&](auto& d) { return publish_replacing_output(d, plain); }, true, "published"},
        {"manifest", [&](auto& d) { return publish_batch_manifest(d, plain, manifest_reader(true)); }, true,
         "published"},
        {"manifest whose seal fails",
         [&](auto& d) { return publish_batch_manifest(d, plain, manifest_reader(false)); }, true,
         refused + "the manifest's seal does not verify"},
        {"check report", [&](auto& d) { return publish_check_report(d, sealed_report, plain); }, false,
         "published"},
        {"check report over a file", [&](auto& d) { return publish_check_report(d, sealed_report, plain); },
         true, never_replaces},
        {"check report of another file",
         [&](auto& d) { return publish_check_report(d, sealed_report, carrying); }, false,
         refused + "the check report describes a different file"},
        {"unsealed check report", [&](auto& d) { return publish_check_report(d, plain, plain); }, false,
         refused + "the check report carries no seal"},
        {"check certificate", [&](auto& d) { return publish_check_certificate(d, plain); }, false,
         "published"},
        {"check certificate over a file", [&](auto& d) { return publish_check_certificate(d, plain); }, true,
         never_replaces},
        {"audit certificate",
         [&](auto& d) { return publish_audit_certificate(d, plain, PublishMode::Replace); }, true,
         "published"},
        {"audit certificate carrying a report",
         [&](auto& d) { return publish_audit_certificate(d, carrying, PublishMode::Replace); }, true,
         refused + std::string(certificate_carries_evidence)},
        {"written file", [&](auto& d) { return publish_written_file(d, plain); }, true, "published"},
        {"written file carrying broken evidence", [&](auto& d) { return publish_written_file(d, carrying); },
         true, carries_broken},
        {"print copy", [&](auto& d) { return publish_print_copy(d, plain); }, false, "published"},
        {"print copy carrying broken evidence", [&](auto& d) { return publish_print_copy(d, carrying); },
         true, carries_broken},
    };
    for (const Case& c : cases) {
        // For example, "new file over a file" starts with "earlier" in out, is refused, and must
        // still read "earlier"; "unsealed check report" starts with no out and must read back as
        // empty.
        std::string dest = c.over_existing ? put("out", "earlier") : at("out");
        if (!c.over_existing) fs::remove(dest);
        EXPECT_EQ(answer(c.publish(dest)), c.answer) << c.name;
        if (c.answer == "published")
            EXPECT_NE(read_text(dest), "earlier") << c.name;
        else
            EXPECT_EQ(read_text(dest), c.over_existing ? "earlier" : "") << c.name;
        // Removed before listing, so anything besides earlier.json is a stray left by publishing,
        // such as a temporary file.
        fs::remove(dest);
        EXPECT_EQ(names(), std::vector<std::string>{"earlier.json"}) << c.name;
    }
    EXPECT_EQ(read_text(earlier), "earlier");
}

TEST_F(OutputKinds, SealedPdfsAnswerTheRecordOfTheWrittenFile) {
    const Bytes plain = check_report_fixture::pdf_saying("Quarterly figures");
    // Left at its defaults, so it expects no key and the plain PDF passes; the keyed one below
    // makes the same bytes fail.
    const kivora_verify::DeliveryExpectation nothing;
    kivora_verify::DeliveryExpectation keyed;
    keyed.seal_key = std::string(96, 'a');

    // An empty expectation demands no seal: a password-protected export is published.
    auto unsealed = publish_sealed_pdf(at("export.pdf"), plain, PublishMode::NeverReplace, nothing);
    // Fatal on failure, because the lines below read the record, which exists only on success.
    ASSERT_TRUE(unsealed) << unsealed.error();
    // The record's hash equals that of the input bytes, so the PDF is expected to be published
    // unaltered.
    EXPECT_EQ(unsealed->sha256, saprel::sha256_hex(saprel::ByteView(plain.data(), plain.size())));
    EXPECT_FALSE(unsealed->key_expected);

    // The results are computed while this table is initialised, top to bottom and before the loop
    // starts. The second case relies on export.pdf from the publish above. Its PDF also lacks the
    // expected seal and report, yet the answer concerns the destination, which pins that refusal
    // as the one reported.
    struct Case {
        const char* name;
        std::expected<kivora_verify::ReadBackRecord, std::string> result;
        std::string answer;
    } cases[] = {
        {"expected key missing", publish_sealed_pdf(at("a.pdf"), plain, PublishMode::Replace, keyed),
         refused + "the tamper-evidence seal is missing from the written file"},
        {"never replace over a delivery",
         publish_v2_delivery(at("export.pdf"), plain, PublishMode::NeverReplace, keyed),
         "refusing to publish: a file already exists at the destination and this output never replaces one"},
        {"v2 delivery without its report",
         publish_v2_delivery(at("b.pdf"), plain, PublishMode::Replace, keyed),
         refused + "the written file does not carry a sealed audit report with its session record that "
                   "verifies, so it is not a finished output"},
    };
    for (const Case& c : cases) {
        // Stops before error() is called on a result that holds a value, which would be undefined
        // behaviour.
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error(), c.answer) << c.name;
    }
    // The refused publishes must not have created a.pdf or b.pdf, nor left any temporary file.
    EXPECT_EQ(names(), std::vector<std::string>{"export.pdf"});
}

} // namespace

} // namespace output_kinds_test
