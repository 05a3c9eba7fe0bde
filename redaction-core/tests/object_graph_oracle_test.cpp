// The object-graph check against qpdf as an independent reader: every file in which `qpdf --check` finds
// damage to the cross-reference or stream layout gets at least one finding (or is refused outright), and
// every file qpdf itself wrote passes.

#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/objstm_check/object_graph_check.hpp"
#include "redaction_core/qpdf.hpp"
#include "testing/pdf_builder.hpp"

namespace redaction_core::objstm_check::object_graph_oracle_test {
namespace {

using kivora_testing::PdfBuilder;
using kivora_testing::StreamOptions;
using kivora_testing::XrefOptions;

// `name` appears in the failure message, so each case needs one that tells it from the others.
struct DamagedFile {
    std::string name;
    std::string bytes;
};

// Writes one small page as objects 1 to 4, closed by a cross-reference stream (object 5) or a
// classic table. The options reach just the content stream and the cross-reference section, so a
// case that sets one option leaves the remaining structure as the builder writes it.
std::string one_page(const XrefOptions& xref, const StreamOptions& content, bool xref_stream) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "0 0 m 10 10 l S", content);
    if (xref_stream) {
        b.end_xref_stream(5, "<< /Root 1 0 R >>", xref);
    } else {
        b.end_xref_table("<< /Root 1 0 R >>", xref);
    }
    return b.bytes();
}

// Damage is made in two ways: builder options that write a wrong value from the start, and edits
// to the bytes of a finished file, which leave the recorded offsets and lengths as they were.
std::vector<DamagedFile> damaged_files() {
    std::vector<DamagedFile> files = {
        {"entry_offset", one_page({.offset_overrides = {{2, 40}}}, {}, false)},
        {"entry_offset_in_stream", one_page({.offset_overrides = {{3, 7}}}, {}, true)},
        {"stream_length_short", one_page({}, {.length_text = "3"}, false)},
        {"stream_length_long", one_page({}, {.length_text = "16"}, false)},
        {"startxref", one_page({.startxref = 12}, {}, false)},
        {"missing_entry", one_page({.omit = {3}}, {}, false)},
        {"subsection_count", one_page({.first_subsection_count = 9}, {}, false)},
        {"xref_stream_length", one_page({.length_text = "2"}, {}, true)},
    };
    const std::string clean = one_page({}, {}, false);
    const std::string clean_stream = kivora_testing::one_page_pdf("BT ET", {.object_streams = true});
    // The kept size becomes part of the name, which tells the three cuts apart in a failure
    // message.
    for (const std::size_t keep : {clean.size() - 8, clean.size() * 3 / 4, clean.size() / 2}) {
        files.push_back({"truncated_" + std::to_string(keep), clean.substr(0, keep)});
    }
    files.push_back({"truncated_object_streams", clean_stream.substr(0, clean_stream.size() - 30)});
    std::string stale = clean;
    // The text goes in after the first line and is 33 bytes long, while the cross-reference table
    // is left alone: an object recorded at offset 100 would now start at 133.
    stale.insert(stale.find('\n') + 1, "% a line that moves every object\n");
    files.push_back({"stale_offsets", stale});
    std::string stale_stream = clean_stream;
    stale_stream.insert(stale_stream.find('\n') + 1, "% a line that moves every object\n");
    files.push_back({"stale_offsets_object_streams", stale_stream});
    std::string space = clean;
    // One byte replaces one byte, so all offsets still hold and the lost line break before
    // `endstream` is the sole difference.
    space.replace(space.find("\nendstream"), 1, " ");
    files.push_back({"space_before_endstream", space});

    PdfBuilder overlap;
    overlap.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    overlap.add_object_stream(6, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, "<< /A 1 >>"}});
    overlap.end_xref_stream(5, "<< /Root 1 0 R >>");
    std::string overlapping = overlap.bytes();
    // Object 2 is 36 bytes long plus a separator, which puts object 3 at 37. The new header is
    // also 9 bytes long, padded with a space, so the stream length and file offsets stay right
    // while both members now start at 0. If the header text were not found, `replace` would throw
    // instead of leaving the file undamaged.
    const std::string header = "2 0 3 37\n";
    overlapping.replace(overlapping.find(header), header.size(), "2 0 3 0 \n");
    files.push_back({"overlapping_object_stream_members", overlapping});
    return files;
}

// Gives the tests qpdf in both roles: as the judge of a file's bytes, and as the writer of files
// that the check must accept.
class ObjectGraphOracle : public qpdf_test::QpdfFixture {
protected:
    // qpdf --check: true when it reported damage (an exit other than 0, or a warning).
    bool qpdf_finds_damage(const std::string& bytes) {
        const auto path = write_file("damaged.pdf", bytes);
        qpdf::QpdfCommand command{"qpdf", {"--check", path.string()}};
        const auto run = qpdf::run_qpdf(qpdf::QpdfSettings{}, command, std::nullopt, qpdf::qpdf_timeout());
        // A nonzero exit is an answer here, not an error; just a run that gave no result fails the
        // test. The message is evaluated on failure alone, when `run` does hold an error.
        EXPECT_TRUE(run) << run.error().message;
        if (!run) return false;
        const std::string out = qpdf_test::text_of(run->stdout_bytes) + qpdf_test::text_of(run->stderr_bytes);
        return run->exit_code != 0 || out.find("WARNING") != std::string::npos;
    }

    // Options go first, then input, then output. An `--encrypt` group must therefore close with
    // its own `--`, or qpdf would take the file names as part of the encryption options.
    std::string qpdf_write(const std::vector<std::string>& options) {
        const auto source = write_file("source.pdf", kivora_testing::one_page_pdf("BT /F1 12 Tf (x) Tj ET"));
        const auto out = dir_ / "written.pdf";
        std::vector<std::string> args = options;
        args.push_back(source.string());
        args.push_back(out.string());
        const auto run = qpdf::run_qpdf_checked(qpdf::QpdfSettings{}, args);
        EXPECT_TRUE(run) << run.error().message;
        return read_file(out);
    }
};

TEST_F(ObjectGraphOracle, EveryFileQpdfFindsDamagedGetsAFinding) {
    int damaged = 0;
    for (const DamagedFile& file : damaged_files()) {
        // A file that qpdf accepts proves nothing about the check, so it is skipped and not
        // counted.
        if (!qpdf_finds_damage(file.bytes)) continue;
        ++damaged;
        const auto check = check_object_graph(saprel::as_bytes(file.bytes));
        if (!check) continue; // refused outright: nothing was passed as clean
        EXPECT_FALSE(check->findings.empty()) << file.name;
    }
    // `damaged_files` gives 16 files, so qpdf may accept up to four. Without this floor the test
    // would pass even if qpdf reported no damage at all and each file were skipped.
    EXPECT_GE(damaged, 12);
}

TEST_F(ObjectGraphOracle, FilesQpdfWroteGetNone) {
    // The empty string after `--encrypt` is the user password, so these files open without one
    // being supplied.
    const std::vector<std::vector<std::string>> layouts = {
        {"--object-streams=disable"},
        {"--object-streams=generate"},
        {"--qdf", "--object-streams=generate"}, // a comment line between object stream members
        {"--linearize"},
        {"--linearize", "--object-streams=generate"},
        {"--encrypt", "", "owner", "256", "--"},
        {"--object-streams=generate", "--encrypt", "", "owner", "256", "--"},
    };
    for (const auto& layout : layouts) {
        const std::string bytes = qpdf_write(layout);
        const auto check = check_object_graph(saprel::as_bytes(bytes));
        // This has to stop the test, because the next line dereferences `check`.
        ASSERT_TRUE(check) << layout[0] << ": " << check.error().message();
        // The option count is printed because first options repeat: `--object-streams=generate`
        // opens both a layout of one entry and one of six.
        EXPECT_TRUE(check->findings.empty())
            << layout[0] << " " << layout.size() << ": " << check->findings[0];
    }
}

// PyMuPDF saves a file it opened with generation 65536 in the free-list head's row (a free row's
// generation no reader heeds); qpdf reads the file without a warning, and so must the check.
TEST_F(ObjectGraphOracle, FileSavedByPyMuPdfGetsNone) {
    const auto source = write_file("source.pdf", kivora_testing::one_page_pdf("BT /F1 12 Tf (x) Tj ET"));
    const auto saved = dir_ / "saved.pdf";
    kivora_platform::ChildOptions options;
    options.program = "/usr/bin/python3";
    // With `-c`, Python puts the next arguments in `sys.argv[1]` and `sys.argv[2]`, here the
    // source and the target. `fitz` is the import name of PyMuPDF.
    options.args = {"-c", "import fitz, sys\nfitz.open(sys.argv[1]).save(sys.argv[2])", source.string(),
                    saved.string()};
    options.time_limit = std::chrono::seconds(60);
    const auto run = kivora_platform::run_child(options);
    ASSERT_TRUE(run && run->end == kivora_platform::ChildEnd::Exited && run->exit_code == 0)
        << "python3-fitz (scripts/setup.sh) did not save the file";
    const std::string bytes = read_file(saved);
    // Guards the premise: if the saved file had an ordinary free-list head, the expectations below
    // would pass without having tried the unusual generation.
    ASSERT_NE(bytes.find("\n0000000000 65536 f"), std::string::npos)
        << "PyMuPDF wrote another free-list head";
    EXPECT_FALSE(qpdf_finds_damage(bytes));
    const auto check = check_object_graph(saprel::as_bytes(bytes));
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_TRUE(check->findings.empty()) << check->findings[0];
}

TEST_F(ObjectGraphOracle, EncryptedFiles) {
    // The user password is not empty, so the file cannot be opened without it; the check must say
    // so in a finding and not return an empty list.
    const std::string locked = qpdf_write({"--encrypt", "secret", "owner", "256", "--"});
    auto check = check_object_graph(saprel::as_bytes(locked));
    ASSERT_TRUE(check) << check.error().message();
    ASSERT_FALSE(check->findings.empty());
    EXPECT_EQ(check->findings[0],
              "the file is encrypted and could not be opened (a password is needed), so none of it was read");

    // The /Encrypt key written only with an escape: nothing can be set aside for the encrypted view.
    std::string escaped = qpdf_write({"--object-streams=generate", "--encrypt", "", "owner", "256", "--"});
    const std::size_t key = escaped.rfind("/Encrypt");
    ASSERT_NE(key, std::string::npos);
    // The last `/Encrypt` must come after the last object header, otherwise the edit would change
    // some other object.
    ASSERT_GT(key, escaped.rfind(" obj"))
        << "the key must be in the last cross-reference stream's dictionary";
    // `#79` is the hex escape for `y`, so a PDF reader sees the same name while a byte search for
    // `/Encrypt` finds nothing. The text grows by two bytes, but objects that start before it,
    // including the one that holds it, keep their offsets.
    escaped.replace(key, 8, "/Encr#79pt");
    check = check_object_graph(saprel::as_bytes(escaped));
    ASSERT_TRUE(check) << check.error().message();
    ASSERT_FALSE(check->findings.empty());
    EXPECT_NE(
        check->findings[0].find("is in an encrypted file and could not be read in encrypted form: no plain "
                                "/Encrypt entry to set aside, so it could not be checked"),
        std::string::npos)
        << check->findings[0];
}

} // namespace
} // namespace redaction_core::objstm_check::object_graph_oracle_test
