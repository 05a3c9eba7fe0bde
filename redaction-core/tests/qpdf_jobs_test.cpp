/*
 * Checks the qpdf jobs from both sides: the command line a job builds, and what it makes of the
 * output, warnings and exit code that come back. The first group points the settings at small
 * scripts in the test's folder dir_, so a chosen answer can be produced without qpdf; the second
 * group runs an installed qpdf and is skipped if none answers. A script is written before the job
 * runs, and the traces it leaves, such as its arguments, are read afterwards. Failures are
 * compared by their display text, so the wording is part of what is tested.
 */
#include "redaction_core/qpdf.hpp"

#include "qpdf_test_support.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace qpdf_jobs_test {

namespace {

using namespace redaction_core;
using namespace redaction_core::qpdf;
using qpdf_test::text_of;

const std::string kDescriptionMessage =
    "qpdf sidecar failed: qpdf's description of the document could not be read; it cannot be redacted safely";
// Stops at the open bracket because the count follows it; a case's tail begins with that count,
// such as "2 qpdf warnings)".
const std::string kDamagePrefix = "qpdf sidecar failed: the document contains damaged or undecodable data (";

// ---- Command lines and answers, with fake qpdf programs.

class QpdfJobsFakeTest : public qpdf_test::QpdfFixture {};

// The argument list is compared whole, so an option that is added, dropped or moved fails the
// test. It is read right after a run and before the next fake is made, so that it speaks of that
// run.
TEST_F(QpdfJobsFakeTest, CommandLinesWithAbsolutePaths) {
    // Relative paths (even ones that look like options or response files) reach qpdf joined to the
    // current folder.
    const std::string cwd = std::filesystem::current_path().string();

    auto describe = recording_fake("printf '{\"qpdf\": []}'");
    ASSERT_TRUE(qpdf_describe(describe, "-in.pdf", "@prefix").has_value());
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"--json=2", "--json-key=qpdf", "--json-stream-data=file",
                                        "--json-stream-prefix=" + cwd + "/@prefix", "--decode-level=none",
                                        "--no-warn", cwd + "/-in.pdf"}));

    auto expand = recording_fake("printf expanded");
    auto expanded = qpdf_expand_to_stdout(expand, dir_ / "in.pdf");
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(text_of(expanded->bytes()), "expanded");
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"--qdf", "--object-streams=disable", "--decode-level=all",
                                        "--no-warn", (dir_ / "in.pdf").string(), "-"}));

    auto normalise = recording_fake("printf normalised");
    auto normalised = qpdf_normalise(normalise, "in.pdf");
    ASSERT_TRUE(normalised.has_value());
    EXPECT_EQ(text_of(*normalised), "normalised");
    // --no-warn is absent here: normalisation judges a document by the warnings qpdf prints, and
    // silencing them would leave damage without a count or a reason.
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--qdf", "--object-streams=disable",
                                                         "--decode-level=all", cwd + "/in.pdf", "-"}));

    auto keeping = recording_fake("printf normalised");
    // Differs from plain normalisation in the decode level: "all" also undoes lossy filters such
    // as JPEG's, while "specialized" leaves those streams as they are.
    auto kept = qpdf_normalise_keeping_jpeg(keeping, "in.pdf");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(text_of(*kept), "normalised");
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"--qdf", "--object-streams=disable", "--decode-level=specialized",
                                        cwd + "/in.pdf", "-"}));

    auto final_write = recording_fake("printf ignored; exit 3");
    // The fake exits 3, qpdf's code for success with warnings, and the job still succeeds; the
    // printed text goes unused because the result is the output file. The space in the version
    // shows that it stays within one argument.
    ASSERT_TRUE(qpdf_final_write(final_write, dir_ / "edited.pdf", "out/final.pdf", "1.7 extra").has_value());
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{
                                   "--object-streams=generate", "--compress-streams=y", "--recompress-flate",
                                   "--deterministic-id", "--force-version=1.7 extra", "--no-warn",
                                   (dir_ / "edited.pdf").string(), cwd + "/out/final.pdf"}));

    auto version = recording_fake("echo 'qpdf version 11.3.0'");
    EXPECT_EQ(qpdf_version(version), "qpdf version 11.3.0");
    EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--version"}));
}

TEST_F(QpdfJobsFakeTest, NonUtf8PathFailsBeforeQpdfRuns) {
    auto settings = recording_fake("printf '{}'");
    const std::filesystem::path bad = dir_ / "in\xff.pdf";
    const std::filesystem::path good = dir_ / "in.pdf";
    const std::string quoted = "\"" + dir_.string() + "/in\\xFF.pdf\"";

    // The error names the bad path in quotes with the byte 0xFF written out as \xFF. The calls
    // below put such a path in the other positions, input, stream prefix and output, and expect a
    // refusal there too.
    auto describe_prefix = qpdf_describe(settings, bad, bad);
    ASSERT_FALSE(describe_prefix.has_value());
    EXPECT_EQ(engine_error_display(describe_prefix.error()), "io error: non-utf8 path: " + quoted);
    EXPECT_FALSE(qpdf_describe(settings, good, bad).has_value());
    EXPECT_FALSE(qpdf_describe(settings, bad, good).has_value());
    EXPECT_FALSE(qpdf_expand_to_stdout(settings, bad).has_value());
    EXPECT_FALSE(qpdf_normalise(settings, bad).has_value());
    EXPECT_FALSE(qpdf_final_write(settings, bad, good, "1.7").has_value());
    auto final_bad = qpdf_final_write(settings, good, bad, "1.7");
    ASSERT_FALSE(final_bad.has_value());
    EXPECT_EQ(final_bad.error().kind, EngineErrorKind::Io);
    // The fake would have left its arguments in this file, so its absence proves that none of the
    // calls above started the program.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

// White space after the value is accepted, as the line feed in the first case shows; a second
// value or stray text is not. Empty, malformed and too deeply nested output share one message.
TEST_F(QpdfJobsFakeTest, DescribeNeedsExactlyOneJsonValue) {
    struct Case {
        std::string output;
        bool ok;
    };
    const Case cases[] = {
        {"{\"qpdf\": [{\"jsonversion\": 2}, {}]}\n", true},
        {"", false},
        {"   \n", false},
        {"{\"qpdf\": []} trailing", false},
        {"{\"qpdf\": []}{}", false},
        {"{\"qpdf\": [}", false},
        {std::string(300, '[') + std::string(300, ']'), false}, // nested beyond the limit
    };
    for (const Case& c : cases) {
        // The answer travels through a file and cat, so its quotes, brackets and line feeds reach
        // the job without a shell reading them.
        write_file("out.json", c.output);
        auto settings = fake("describe", "#!/bin/sh\ncat \"" + (dir_ / "out.json").string() + "\"\n");
        auto described = qpdf_describe(settings, dir_ / "in.pdf", dir_ / "prefix");
        EXPECT_EQ(described.has_value(), c.ok) << c.output.substr(0, 40);
        if (!described) {
            EXPECT_EQ(engine_error_display(described.error()), kDescriptionMessage);
        }
    }
    // A list with one entry passes too: the job makes sure that the output is JSON and leaves the
    // shape of the "qpdf" value to its caller.
    auto settings = fake("describe", "#!/bin/sh\nprintf '{\"qpdf\": [{\"jsonversion\": 2}]}'\n");
    auto described = qpdf_describe(settings, dir_ / "in.pdf", dir_ / "prefix");
    ASSERT_TRUE(described.has_value());
    const kivora_base::JsonValue* q = described->find("qpdf");
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(q->is_array());

    // A failed run is passed on unchanged.
    auto failing = fake("describe", "#!/bin/sh\necho 'not a PDF file' >&2\nexit 2\n");
    auto failed = qpdf_describe(failing, dir_ / "in.pdf", dir_ / "prefix");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(engine_error_display(failed.error()),
              "qpdf sidecar failed: qpdf could not process the document (exit 2): the file is not a PDF");
}

// With exit code 3 qpdf has written a document despite problems. Expansion accepts that, but
// normalisation refuses it, since content lost at this step could not be found and redacted later.
TEST_F(QpdfJobsFakeTest, NormaliseRefusesWarnings) {
    struct Case {
        std::string stderr_text;
        std::string tail; // what follows the damage prefix
    };
    // The count is the number of lines that begin with "WARNING:", but at least 1, as the case
    // with empty error output shows. In the first case the third line begins with "qpdf:", so the
    // count is 2. Reasons follow a colon when known phrases are found, and the colon is left out
    // otherwise; the two xref lines of the fourth case give their shared reason once.
    const Case cases[] = {
        {"WARNING: a.pdf (object 4 0): error decoding stream data for object 4 0: inflate\n"
         "WARNING: a.pdf: stream will be re-processed without filtering\nqpdf: operation succeeded with "
         "warnings\n",
         "2 qpdf warnings), so part of a page may have been lost before redaction; refusing to redact it: a "
         "stream could not be decoded"},
        {"qpdf: operation succeeded with warnings\n",
         "1 qpdf warning), so part of a page may have been lost before redaction; refusing to redact it"},
        {"", "1 qpdf warning), so part of a page may have been lost before redaction; refusing to redact it"},
        {"WARNING: bad XREF entry\n  \tWARNING: xref stream damaged\n",
         "2 qpdf warnings), so part of a page may have been lost before redaction; refusing to redact it: "
         "the "
         "cross-reference table is damaged"},
        // Labels in the order the lines and the table give them; lines not beginning with "WARNING:" (after
        // white space) do not count, and the Kelvin sign lower-cases to "k".
        {"WARNING: expected endobj; Duplicated \xe2\x84\xaa"
         "ey\nwarning: expected endstream\n"
         "note WARNING: stream length\nWARNING: recovered Stream Length: 37; input stream is complete\n",
         "2 qpdf warnings), so part of a page may have been lost before redaction; refusing to redact it: an "
         "object is not terminated correctly; a dictionary has a duplicated key; a stream's data is cut "
         "short; a "
         "stream's length is wrong"},
        {"WARNING: content normalization: bad token\r\nWARNING: \xff\xfe expected endstream\n",
         "2 qpdf warnings), so part of a page may have been lost before redaction; refusing to redact it: "
         "page "
         "content has unreadable tokens; a stream is not terminated correctly"},
    };
    for (const Case& c : cases) {
        write_file("err.txt", c.stderr_text);
        // Some output is written before the exit, which shows that it is dropped and does not pass
        // for a whole document.
        auto settings = fake("normalise", "#!/bin/sh\nprintf 'partial document'\ncat \"" +
                                              (dir_ / "err.txt").string() + "\" >&2\nexit 3\n");
        auto result = qpdf_normalise(settings, dir_ / "in.pdf");
        ASSERT_FALSE(result.has_value()) << c.stderr_text;
        EXPECT_EQ(engine_error_display(result.error()), kDamagePrefix + c.tail) << c.stderr_text;
    }

    // Exit code 2 is an ordinary failure: the warning still supplies the reason, but the message
    // carries the exit code in place of the damage prefix and count.
    auto failing = fake("normalise", "#!/bin/sh\necho 'WARNING: xref' >&2\nexit 2\n");
    auto failed = qpdf_normalise(failing, dir_ / "in.pdf");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(
        engine_error_display(failed.error()),
        "qpdf sidecar failed: qpdf could not process the document (exit 2): the cross-reference table is "
        "damaged");
}

// The cap is crossed through a smaller one set for the test (writing 512 MiB through a pipe is slow
// under the sanitizers); every way of making settings keeps 512 MiB.
TEST_F(QpdfJobsFakeTest, NormaliseOutputOverTheCap) {
    EXPECT_EQ(QpdfSettings{}.stdout_cap, 536870912u);
    EXPECT_EQ(qpdf_settings_from_env().stdout_cap, 536870912u);
    EXPECT_EQ(fake("flood", "#!/bin/sh\n").stdout_cap, 536870912u);

    // Output of exactly the cap, 3 * 1048576 = 3145728 bytes, is accepted whole; the flood below
    // writes one byte more and fails, so the limit itself still counts as within bounds.
    auto at_cap = fake("flood", "#!/bin/sh\nhead -c 3145728 /dev/zero\n");
    at_cap.stdout_cap = 3145728;
    auto whole = qpdf_normalise(at_cap, dir_ / "in.pdf");
    ASSERT_TRUE(whole.has_value()) << engine_error_display(whole.error());
    EXPECT_EQ(whole->size(), 3145728u);

    auto flood = fake("flood", "#!/bin/sh\nhead -c 3145729 /dev/zero\n");
    flood.stdout_cap = 3145728;
    // Normalisation puts a message about the document in place of the runner's. Its "3 MiB" is
    // worked out from the cap in the settings, 3145728 / 1048576.
    auto result = qpdf_normalise(flood, dir_ / "in.pdf");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        engine_error_display(result.error()),
        "qpdf sidecar failed: this document expands too much when its compressed streams are decoded (more "
        "than 3 MiB), so it cannot be redacted safely");

    // Other jobs stop at the same cap, with the runner's own message.
    auto expanded = qpdf_expand_to_stdout(flood, dir_ / "in.pdf");
    ASSERT_FALSE(expanded.has_value());
    EXPECT_EQ(engine_error_display(expanded.error()),
              "qpdf sidecar failed: qpdf output exceeded 3145728 bytes");
}

// The answer is the first line, trimmed at both ends, with invalid UTF-8 replaced by U+FFFD. An
// empty first line gives an empty string, which is not the same as no answer, and a nonzero exit
// code is ignored.
TEST_F(QpdfJobsFakeTest, VersionLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"printf 'qpdf version 11.3.0\\nRun qpdf --copyright\\n'", "qpdf version 11.3.0"},
        {"printf '\\nqpdf version 11.3.0\\n'", ""},
        {"printf '  \\t spaced out \\r\\n'", "spaced out"},
        {"printf 'no line feed'", "no line feed"},
        {"printf 'v\\377x\\n'", "v\xef\xbf\xbdx"},
        {"printf 'exit code ignored\\n'; exit 9", "exit code ignored"},
    };
    for (const auto& [body, line] : cases) {
        // The script keeps its name while its text changes from case to case, so this relies on a
        // changed program file being asked again.
        auto settings = fake("version", "#!/bin/sh\n" + body + "\n");
        EXPECT_EQ(qpdf_version(settings), std::optional<std::string>(line)) << body;
    }
    // No answer comes from a program that cannot be started, nor from one that writes 70000 bytes
    // to standard error, over the runner's cap of 65536.
    QpdfSettings missing;
    missing.program = dir_ / "not-there";
    EXPECT_EQ(qpdf_version(missing), std::nullopt);
    auto crashing = fake("version", "#!/bin/sh\nhead -c 70000 /dev/zero >&2\n");
    EXPECT_EQ(qpdf_version(crashing), std::nullopt);
}

// The scripts append to one shared file whenever they really run, so its growth tells a fresh
// question from a remembered answer.
TEST_F(QpdfJobsFakeTest, VersionIsAskedOnceWhileTheProgramFileStaysTheSame) {
    const std::string count = (dir_ / "count").string();
    auto asked = [&] { return read_file(count).size(); }; // two bytes a question
    auto first = fake("counted", "#!/bin/sh\necho x >> '" + count + "'\necho 'qpdf version 11.3.0'\n");
    EXPECT_EQ(qpdf_version(first), "qpdf version 11.3.0");
    EXPECT_EQ(qpdf_version(first), "qpdf version 11.3.0");
    EXPECT_EQ(asked(), 2u) << "asked once";
    // The same file changed in place is asked again.
    auto changed = fake("counted", "#!/bin/sh\necho x >> '" + count + "'\necho 'qpdf version 12.0.0'\n");
    EXPECT_EQ(qpdf_version(changed), "qpdf version 12.0.0");
    EXPECT_EQ(asked(), 4u);
    // Another program is asked, and the first one again after it.
    auto other = fake("other", "#!/bin/sh\necho x >> '" + count + "'\necho 'other'\n");
    // One answer is remembered at a time: asking "other" takes the file from 4 to 6 bytes and
    // displaces the earlier answer, so going back to "counted" runs that script again and gives 8.
    EXPECT_EQ(qpdf_version(other), "other");
    EXPECT_EQ(qpdf_version(changed), "qpdf version 12.0.0");
    EXPECT_EQ(asked(), 8u);
    // A program that gave no answer is asked every time.
    auto failing = fake("failing", "#!/bin/sh\necho x >> '" + count + "'\nhead -c 70000 /dev/zero >&2\n");
    // A failure is not remembered: two calls add four bytes, from 8 to 12, so a program that
    // failed once can still answer later.
    EXPECT_EQ(qpdf_version(failing), std::nullopt);
    EXPECT_EQ(qpdf_version(failing), std::nullopt);
    EXPECT_EQ(asked(), 12u);
}

// ---- The five jobs with Debian's qpdf.

class QpdfJobsRealTest : public qpdf_test::QpdfFixture {
protected:
    void SetUp() override {
        qpdf_test::QpdfFixture::SetUp();
        // A skip raised in SetUp keeps the test body from running, so a machine without qpdf
        // reports these tests as skipped and not as failed.
        if (!qpdf_version(settings_)) GTEST_SKIP() << "qpdf is not installed";
    }
    QpdfSettings settings_;
    const std::string content_ = "BT /F1 12 Tf 72 700 Td (Hello qpdf) Tj ET";
};

TEST_F(QpdfJobsRealTest, Version) {
    auto version = qpdf_version(settings_);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->rfind("qpdf version ", 0), 0u) << *version;
}

TEST_F(QpdfJobsRealTest, DescribeWritesJsonAndStreamFiles) {
    // The input has to be compressed: with a plain stream, the comparison at the end could not
    // tell untouched data from decoded data.
    auto input = write_file("in.pdf", kivora_testing::one_page_pdf(content_, {.deflate = true}));
    auto described = qpdf_describe(settings_, input, dir_ / "stream");
    ASSERT_TRUE(described.has_value()) << engine_error_display(described.error());
    const kivora_base::JsonValue* version = described->find("version");
    ASSERT_NE(version, nullptr);
    ASSERT_TRUE(version->is_number());
    EXPECT_EQ(version->as_number().unsigned_value(), 2u);
    const kivora_base::JsonValue* q = described->find("qpdf");
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(q->is_array());
    EXPECT_EQ(q->as_array().size(), 2u);
    // Stream data went to files named after the prefix, still compressed (no decoding).
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        // qpdf adds "-" and a number to the prefix. The input lies in the same folder, so files
        // with other names are passed over.
        if (entry.path().filename().string().rfind("stream-", 0) != 0) continue;
        found = true;
        EXPECT_EQ(read_file(entry.path()), kivora_testing::deflate_bytes(content_));
    }
    // Without this the test would also pass if no stream file had been written, as the loop would
    // have compared nothing.
    EXPECT_TRUE(found);
}

TEST_F(QpdfJobsRealTest, ExpandAndNormaliseDecodeStreams) {
    // Object streams hide the objects and compression hides the page content, so plain text found
    // in the output must come from qpdf's decoding.
    auto input = write_file(
        "in.pdf", kivora_testing::one_page_pdf(content_, {.object_streams = true, .deflate = true}));
    auto expanded = qpdf_expand_to_stdout(settings_, input);
    ASSERT_TRUE(expanded.has_value()) << engine_error_display(expanded.error());
    EXPECT_NE(text_of(expanded->bytes()).find(content_), std::string::npos);
    EXPECT_EQ(text_of(expanded->bytes()).find("/ObjStm"), std::string::npos);

    auto normalised = qpdf_normalise(settings_, input);
    ASSERT_TRUE(normalised.has_value()) << engine_error_display(normalised.error());
    EXPECT_NE(text_of(*normalised).find(content_), std::string::npos);
}

TEST_F(QpdfJobsRealTest, DamagedDocuments) {
    // A wrong /Length: qpdf recovers with warnings, which expansion accepts and normalisation refuses.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    // The stream declares 999 bytes while its content has 41, so qpdf cannot trust the length and
    // has to find the end of the stream itself.
    b.add_stream(4, "<< >>", content_, {.length_text = "999"});
    b.end_xref_table("<< /Root 1 0 R >>");
    auto damaged = write_file("damaged.pdf", b.bytes());
    EXPECT_TRUE(qpdf_expand_to_stdout(settings_, damaged).has_value());
    auto refused = qpdf_normalise(settings_, damaged);
    ASSERT_FALSE(refused.has_value());
    std::string message = engine_error_display(refused.error());
    // The number and wording of the warnings depend on the qpdf in use, so the start alone is
    // compared. The colon looked for next appears when a phrase was recognised, which shows that
    // the phrase table fits real warnings.
    EXPECT_EQ(message.rfind(kDamagePrefix, 0), 0u) << message;
    EXPECT_NE(message.find("refusing to redact it: "), std::string::npos) << message;

    auto not_pdf = write_file("not.pdf", "this is plain text\n");
    // Plain text has no trailer dictionary, so qpdf's attempt at recovery fails; the reason is
    // therefore the lost structure and not "the file is not a PDF".
    auto failed = qpdf_expand_to_stdout(settings_, not_pdf);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(
        engine_error_display(failed.error()),
        "qpdf sidecar failed: qpdf could not process the document (exit 2): the document's structure could "
        "not be recovered");
}

// Two writes of one input must give equal bytes although the output names differ.
// --deterministic-id makes that possible by deriving the file's ID from its content and not from
// the time or the file name.
TEST_F(QpdfJobsRealTest, FinalWriteIsDeterministicAndValid) {
    auto edited = write_file("edited.pdf", kivora_testing::one_page_pdf(content_));
    auto first = dir_ / "final1.pdf";
    auto second = dir_ / "final2.pdf";
    ASSERT_TRUE(qpdf_final_write(settings_, edited, first, "1.6").has_value());
    ASSERT_TRUE(qpdf_final_write(settings_, edited, second, "1.6").has_value());
    std::string bytes = read_file(first);
    EXPECT_EQ(bytes, read_file(second));
    // --force-version sets this header whatever version the input had. The object streams looked
    // for next come from --object-streams=generate; PDF has them from 1.5 on, so 1.6 can hold
    // them.
    EXPECT_EQ(bytes.rfind("%PDF-1.6", 0), 0u);
    EXPECT_NE(bytes.find("/ObjStm"), std::string::npos);
    // qpdf itself finds the result sound.
    auto check = run_qpdf_checked(settings_, {"--check", first.string()}, {20, 0});
    ASSERT_TRUE(check.has_value()) << engine_error_display(check.error());
    EXPECT_NE(text_of(*check).find("No syntax or stream encoding errors"), std::string::npos);
}

TEST_F(QpdfJobsRealTest, DecompressionBombHitsTheMemoryLimit) {
    // 16 MiB of zeros compress to about 16 KiB; decoding them takes qpdf far more than 64 MiB.
    auto input =
        write_file("bomb.pdf", kivora_testing::one_page_pdf(std::string(16 << 20, '\0'), {.deflate = true}));
    // A copy, so that settings_ keeps the default limit for the second half of the test. 64ull <<
    // 20 is 67108864 bytes, which the message turns back into 64 MiB.
    QpdfSettings small = settings_;
    small.memory_limit = 64ull << 20;
    auto expanded = qpdf_expand_to_stdout(small, input);
    ASSERT_FALSE(expanded.has_value());
    EXPECT_EQ(engine_error_display(expanded.error()),
              "qpdf sidecar failed: qpdf needed more than 64 MiB of memory reading this document, so it was "
              "stopped; the document may be built to exhaust memory (a decompression bomb) and cannot be "
              "redacted safely");
    // The same document within the default limit expands completely.
    auto full = qpdf_expand_to_stdout(settings_, input);
    ASSERT_TRUE(full.has_value()) << engine_error_display(full.error());
    // The decoded stream alone is 16777216 bytes and the rest of the document comes on top, so
    // output cut off within the stream would fall short.
    EXPECT_GT(full->size(), 16u << 20);
}

} // namespace

} // namespace qpdf_jobs_test
