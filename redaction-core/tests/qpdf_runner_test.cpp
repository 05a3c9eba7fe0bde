/*
 * Tests the layer that starts qpdf: its settings, environment, path arguments and standard input,
 * its limits on time, memory and error output, and the translation of exit codes and messages into
 * errors. run_qpdf returns the raw outcome of a process, while run_qpdf_checked, which most tests
 * here use, turns it into output or an error. Short shell and Python scripts play qpdf, so that a
 * crash, a flood or a long sleep can be produced at will. Tests that change environment variables
 * work on the whole process and put the values back or unset them.
 */
#include "redaction_core/qpdf.hpp"
#include "redaction_core/qpdf_background.hpp"

#include "qpdf_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace qpdf_runner_test {

namespace {

using namespace redaction_core;
using namespace redaction_core::qpdf;
using qpdf_test::bytes_of;
using qpdf_test::text_of;

class QpdfRunnerTest : public qpdf_test::QpdfFixture {
protected:
    static constexpr QpdfTimeLimit kQuick{20, 0};

    // Reduces a run without extra arguments to one string, "succeeded" or the display text of its
    // error, so that a case needs a single comparison. The output of a successful run is dropped.
    std::string run_failure(const QpdfSettings& settings, QpdfTimeLimit limit = kQuick) {
        auto run = run_qpdf_checked(settings, {}, limit);
        if (run) return "succeeded";
        return engine_error_display(run.error());
    }
};

TEST_F(QpdfRunnerTest, StdinPayloadUpToTheLimitIsFed) {
    // The script leaves a file named "started" beside itself before it copies its input, which
    // shows later whether it ran at all.
    auto settings = fake("cat", "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\ncat\n");
    std::vector<std::uint8_t> payload(kQpdfStdinLimit, 'p');
    auto run = run_qpdf(settings, QpdfCommand{settings.program, {}}, payload, kQuick);
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->stdout_bytes, payload);
    EXPECT_EQ(run->exit_code, 0);

    // The marker of the first run has to go, or it would look as if the refused run had started
    // the program.
    std::filesystem::remove(dir_ / "started");
    payload.push_back('p');
    auto refused = run_qpdf(settings, QpdfCommand{settings.program, {}}, payload, kQuick);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(engine_error_display(refused.error()),
              "qpdf sidecar failed: qpdf stdin payload of 8193 bytes exceeds 8192");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
}

TEST_F(QpdfRunnerTest, TimeoutVariableRule) {
    // The rule is at most one "+" and then ASCII digits to the end. What breaks it gives the
    // default of 120, including white space and the non-ASCII digit in "3\xd9\xa3". Zero is a real
    // value and not a request for the default. The largest 64-bit number is taken as it is, and
    // one more falls back to 120 instead of wrapping round to 0.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"+30", 30},
        {"30", 30},
        {"0", 0},
        {"007", 7},
        {"30x", 120},
        {"-30", 120},
        {" 30", 120},
        {"30 ", 120},
        {"", 120},
        {"+", 120},
        {"-", 120},
        {"++3", 120},
        {"+-3", 120},
        {"\xff", 120},
        {"3\xd9\xa3", 120},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 120},
        {"99999999999999999999999", 120},
    };
    for (auto [text, secs] : cases)
        EXPECT_EQ(parse_qpdf_timeout_secs(text), secs) << text;
    EXPECT_EQ(parse_qpdf_timeout_secs(nullptr), 120u);

    // Read once: a later change of the variable does not move the limit.
    QpdfTimeLimit first = qpdf_timeout();
    ::setenv("QPDF_TIMEOUT_SECS", first.seconds == 7 ? "8" : "7", 1);
    // The variable was set to a number that differs from the first reading (8 if that was 7,
    // otherwise 7), so a second reading would show here.
    EXPECT_EQ(qpdf_timeout().seconds, first.seconds);
    ::unsetenv("QPDF_TIMEOUT_SECS");
}

TEST_F(QpdfRunnerTest, TimeLimitStopsQpdf) {
    auto settings = fake("sleepy", "#!/bin/sh\nexec sleep 60\n");
    // The limit is seconds plus nanoseconds, here 0.3 s. The message gives the whole seconds,
    // which is why it says 0s.
    EXPECT_EQ(run_failure(settings, {0, 300'000'000}), "qpdf sidecar failed: qpdf timed out after 0s");
    EXPECT_EQ(run_failure(settings, {1, 0}), "qpdf sidecar failed: qpdf timed out after 1s");
    // A limit too large for a deadline is clamped, and still named as given.
    auto quick = fake("quick", "#!/bin/sh\nprintf done\n");
    // Added to the current time without clamping, such a limit would overflow and could lie in the
    // past, and the quick script would be stopped at once.
    auto run = run_qpdf_checked(quick, {}, {UINT64_MAX, 999'999'999});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(text_of(*run), "done");
}

// A run beside other work: take() gives what qpdf wrote; a run left without take() is stopped through the
// settings' stop token (its fake would sleep for a minute) and the job sees the stopped run's message.
TEST_F(QpdfRunnerTest, BackgroundRunGivesItsOutputOrIsStopped) {
    auto quick = fake("quick", "#!/bin/sh\nprintf done\n");
    {
        BackgroundQpdfRun run(quick, [](const QpdfSettings& settings) { return run_qpdf_checked(settings, {}); });
        auto out = run.take();
        ASSERT_TRUE(out.has_value()) << engine_error_display(out.error());
        EXPECT_EQ(text_of(*out), "done");
    }
    auto sleepy = fake("sleepy", "#!/bin/sh\nprintf started\nexec sleep 60\n");
    // Declared outside the block because the job writes it from the background. It is read after
    // the block, so the end of the run's life has to wait for the job to finish.
    std::string seen;
    const auto started = std::chrono::steady_clock::now();
    {
        BackgroundQpdfRun run(sleepy, [&seen](const QpdfSettings& settings) {
            // The job must run with the settings handed to it, as these carry the stop token;
            // without it the sleep would go on.
            auto out = run_qpdf_checked(settings, {});
            seen = out ? "succeeded" : out.error().message;
            return out;
        });
    }
    // Thirty seconds leaves ample room for a slow machine and is still well below the script's
    // sleep of 60, so passing means that the run was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(seen, kQpdfStoppedMessage);
}

TEST_F(QpdfRunnerTest, StderrCapIsExact) {
    auto at_cap = fake("at-cap", "#!/bin/sh\nhead -c 65536 /dev/zero >&2\n");
    auto run = run_qpdf(at_cap, QpdfCommand{at_cap.program, {}}, std::nullopt, kQuick);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->stderr_bytes.size(), 65536u);

    // Over the cap while qpdf still runs, and just before it ends.
    for (const char* tail : {"exec sleep 60", "exit 0"}) {
        // One byte over the cap is enough. With "exit 0" the script may be gone before the excess
        // is noticed, and the run must fail all the same and not count as a success.
        auto over = fake("over", std::string("#!/bin/sh\nhead -c 65537 /dev/zero >&2\n") + tail + "\n");
        EXPECT_EQ(run_failure(over), "qpdf sidecar failed: qpdf stderr exceeded 65536 bytes") << tail;
    }
}

TEST_F(QpdfRunnerTest, MemoryLimit) {
    const std::string message_1024 =
        "qpdf sidecar failed: qpdf needed more than 1024 MiB of memory reading this document, so it was "
        "stopped; the document may be built to exhaust memory (a decompression bomb) and cannot be redacted "
        "safely";
    // A blow-up the watch sees, one the kernel refuses outright, and a qpdf that reports a refused
    // allocation yet exits 3 as if it had only warned.
    auto grows = fake("grows", "#!/usr/bin/python3\nimport time\nb = bytearray(2 << 30)\ntime.sleep(30)\n");
    EXPECT_EQ(run_failure(grows), message_1024);
    auto huge = fake("huge", "#!/usr/bin/python3\nb = bytearray(64 << 30)\n");
    EXPECT_EQ(run_failure(huge), message_1024);
    // Exit code 3 normally counts as success, so the text std::bad_alloc in the error output has
    // to be noticed first; otherwise a document with a missing stream would be accepted.
    auto warned =
        fake("warned", "#!/bin/sh\necho 'WARNING: x.pdf: error decoding stream data: std::bad_alloc' >&2\n"
                       "exit 3\n");
    EXPECT_EQ(run_failure(warned), message_1024);

    // The number in the message follows the settings: 256ull << 20 bytes is reported as 256 MiB.
    QpdfSettings small = grows;
    small.memory_limit = 256ull << 20;
    auto failure = run_failure(small);
    EXPECT_NE(failure.find("needed more than 256 MiB of memory"), std::string::npos) << failure;
}

// The memory limit follows the size a document declares: a large real document is read within what its
// objects need, one that needs more than that is still stopped as a bomb, and one the machine's free memory
// cannot hold is said to be too large for this machine.
TEST_F(QpdfRunnerTest, MemoryLimitSizedForTheDocument) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kGiB = 1ull << 30;
    const DeclaredSize links{206'000, 6'200'000}; // 2,000 pages of 100 link annotations, object streams
    // What qpdf may need grows with the number of objects and with the file's size. The constants
    // are used here too, so the expected limit moves with them.
    const std::uint64_t links_need = 206'000 * kQpdfBytesPerObject + 6'200'000 * kQpdfBytesPerFileByte;
    struct Case {
        const char* what;
        DeclaredSize declared;
        std::uint64_t machine_free;
        std::uint64_t limit;
        bool budget;
        bool machine_short;
    };
    // The limit does not fall below 1 GiB, and a budget is recorded once a document needs more
    // than that. When the machine is short, the limit is three quarters of its free memory: 1536
    // MiB gives 1152, and 16 GiB gives 12. Free memory of 0 means unknown and leaves 1 GiB. In the
    // last case the products would overflow 64 bits, and the result must be the capped limit, not
    // a small wrapped number.
    const Case cases[] = {
        {"small document", {40, 20'000}, 16 * kGiB, kGiB, false, false},
        {"large document, machine with room", links, 16 * kGiB, links_need, true, false},
        {"large document, machine short", links, 1536 * kMiB, kGiB + 128 * kMiB, true, true},
        {"large document, free memory unknown", links, 0, kGiB, true, true},
        // A count the file's bytes cannot hold is taken at bytes / kFileBytesPerDeclaredObject.
        {"count beyond the file's bytes", {10'000'000, 4096}, 16 * kGiB, kGiB, false, false},
        {"count and bytes at the top of the range",
         {UINT64_MAX, UINT64_MAX},
         16 * kGiB,
         12 * kGiB,
         true,
         true},
    };
    for (const Case& c : cases) {
        const QpdfSettings sized = sized_for_document(QpdfSettings{}, c.declared, c.machine_free);
        EXPECT_EQ(sized.memory_limit, c.limit) << c.what;
        // An assertion that ends the test, because the budget is read just below and must exist by
        // then.
        ASSERT_EQ(sized.budget.has_value(), c.budget) << c.what;
        if (c.budget) {
            EXPECT_EQ(sized.budget->machine_short, c.machine_short) << c.what;
        }
    }

    // A fake qpdf that maps 1.5 GiB (untouched) and exits 0, run under each settings.
    auto maps = fake("maps", "#!/usr/bin/python3\nimport mmap, time\nm = mmap.mmap(-1, 1536 << 20)\n"
                             "time.sleep(0.5)\n");
    // The mapped pages count although the script does not touch them: 1536 MiB is over the default
    // of 1024. The half second of sleep gives the watch time to see the mapping.
    EXPECT_EQ(
        run_failure(maps),
        "qpdf sidecar failed: qpdf needed more than 1024 MiB of memory reading this document, so it was "
        "stopped; the document may be built to exhaust memory (a decompression bomb) and cannot be "
        "redacted safely");
    // Free memory is passed in as a number, so the outcome does not depend on the machine running
    // the test. The need of the large document is above 1536 MiB, and the same script now passes.
    EXPECT_EQ(run_failure(sized_for_document(maps, links, 16 * kGiB)), "succeeded");
    // This document is given 1190 MiB, again below the 1536 the script maps. Memory was not short,
    // so the message blames the document and names its declared size.
    EXPECT_EQ(
        run_failure(sized_for_document(maps, {150'000, 1'200'000}, 16 * kGiB)),
        "qpdf sidecar failed: qpdf needed more than 1190 MiB of memory reading this document, more than a "
        "document of its declared size (150000 objects in 1200000 bytes) needs, so it was stopped; the "
        "document may be built to exhaust memory (a decompression bomb) and cannot be redacted safely");
    // Here the machine set the limit: three quarters of 1536 is 1152 MiB, less than the document
    // may need. The message therefore advises freeing memory and does not speak of a bomb.
    EXPECT_EQ(
        run_failure(sized_for_document(maps, links, 1536 * kMiB)),
        "qpdf sidecar failed: qpdf needed more than 1152 MiB of memory reading this document, so it was "
        "stopped: the document declares 206000 objects in 6200000 bytes, for which qpdf may need up to " +
            std::to_string(links_need / kMiB) +
            " MiB, and this machine has 1536 MiB free; the document is too large to be redacted on this "
            "machine (free memory by closing other programs, or use a machine with more)");
}

TEST_F(QpdfRunnerTest, ExitCodes) {
    struct Case {
        const char* body;
        const char* result; // "succeeded" or the display text
    };
    // Codes 0 and 3 are success, 1 and 2 are failures. A script that kills itself with a signal is
    // reported as 128 plus the signal number: 11 for SEGV gives 139, and 15 for TERM gives 143.
    const Case cases[] = {
        {"printf out; exit 0", "succeeded"},
        {"echo 'WARNING: something' >&2; exit 3", "succeeded"},
        {"exit 1", "qpdf sidecar failed: qpdf could not process the document (exit 1)"},
        {"echo 'x.pdf: reconstructing XREF table' >&2; exit 2",
         "qpdf sidecar failed: qpdf could not process the document (exit 2): the cross-reference table is "
         "damaged"},
        {"echo 'invalid password; xref' >&2; exit 2",
         "qpdf sidecar failed: qpdf could not process the document (exit 2): the document's encryption could "
         "not "
         "be handled"},
        {"kill -SEGV $$", "qpdf sidecar failed: qpdf could not process the document (exit 139)"},
        {"kill -TERM $$", "qpdf sidecar failed: qpdf could not process the document (exit 143)"},
    };
    for (const Case& c : cases) {
        auto settings = fake("exits", std::string("#!/bin/sh\n") + c.body + "\n");
        EXPECT_EQ(run_failure(settings), c.result) << c.body;
    }
    // With exit code 3 the output is still handed over whole; refusing a document for its warnings
    // is left to the job that calls the runner.
    auto settings = fake("out", "#!/bin/sh\nprintf 'the document'\nexit 3\n");
    auto out = run_qpdf_checked(settings, {}, kQuick);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(text_of(*out), "the document");
}

TEST_F(QpdfRunnerTest, FailureMessagePhrases) {
    // Phrases are matched without regard to case, and one reason at most is added. Without a match
    // the message ends after the exit code, with no colon.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"qpdf: x.pdf: unable to find trailer dictionary while recovering damaged file",
         ": the document's structure could not be recovered"},
        {"x: NOT A PDF file", ": the file is not a PDF"},
        {"open x.pdf: Permission denied", ": a file could not be accessed"},
        {"unsupported Encryption", ": the document's encryption could not be handled"},
        {"invalid password", ": the document's encryption could not be handled"},
        {"bad xref entry", ": the cross-reference table is damaged"},
        // The earlier entry of the table wins, wherever the phrases stand.
        {"xref broken, and the password is wrong", ": the document's encryption could not be handled"},
        {"xref; trailer dictionary", ": the document's structure could not be recovered"},
        // Invalid UTF-8 around a phrase does not hide it.
        {"\xff\xfeXREF\xc3", ": the cross-reference table is damaged"},
        {"something else entirely", ""},
    };
    for (const auto& [err, reason] : cases) {
        EXPECT_EQ(qpdf_failure_message(2, bytes_of(err)),
                  "qpdf could not process the document (exit 2)" + reason)
            << err;
    }
    // A negative exit code is printed as it is, and empty error output adds no reason.
    EXPECT_EQ(qpdf_failure_message(-1073741819, {}),
              "qpdf could not process the document (exit -1073741819)");
}

// The system's error text follows the full path, so a wrong setting can be told from a document
// that qpdf rejects.
TEST_F(QpdfRunnerTest, SpawnFailureNamesTheProgram) {
    QpdfSettings settings;
    settings.program = dir_ / "no-qpdf-here";
    EXPECT_EQ(run_failure(settings),
              "qpdf sidecar failed: spawn " + settings.program.string() + ": No such file or directory");
}

TEST_F(QpdfRunnerTest, QpdfSeesOnlyTheFixedEnvironment) {
    // The minimal environment plus the allocator's fixed thresholds; nothing else of ours, and no
    // tunables of ours either.
    ::setenv("KIVORA_RUNNER_MARKER", "leaked", 1);
    const char* saved = std::getenv("GLIBC_TUNABLES");
    // Copied before the variable is changed, since setenv may make the text behind the pointer
    // invalid. The pointer itself is used later just to tell whether the variable was set.
    const std::string saved_value = saved ? saved : "";
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.check=3", 1);
    auto settings = fake("env", "#!/usr/bin/python3\nimport os\nfor k in sorted(os.environ): print(k)\n"
                                "print(os.environ.get('GLIBC_TUNABLES', ''))\n");
    auto out = run_qpdf_checked(settings, {}, kQuick);
    ::unsetenv("KIVORA_RUNNER_MARKER");
    // Put back before the assertions, because a failing ASSERT leaves the test at once and would
    // pass the changed value on to later tests.
    if (saved)
        ::setenv("GLIBC_TUNABLES", saved_value.c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const std::string text = text_of(*out);
    EXPECT_EQ(text.find("KIVORA_RUNNER_MARKER"), std::string::npos) << text;
    // The names are printed in sorted order, one on a line. GLIBC_TUNABLES sorts before PATH, so a
    // line feed stands in front of PATH as well.
    EXPECT_NE(text.find("\nPATH\n"), std::string::npos) << text;
    // The script prints the value last. It holds the fixed thresholds, 32 MiB and 64 MiB in bytes,
    // which shows that the inherited value was replaced and not extended.
    EXPECT_TRUE(text.ends_with(
        "\nglibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864\n"))
        << text;
}

TEST_F(QpdfRunnerTest, SettingsFromEnvironmentRunWithoutAShell) {
    const char* saved = std::getenv("QPDF_BIN");
    std::string saved_value = saved ? saved : "";

    ::unsetenv("QPDF_BIN");
    QpdfSettings plain = qpdf_settings_from_env();
    EXPECT_TRUE(plain.program.is_absolute()) << plain.program;
    EXPECT_EQ(plain.program.filename(), "qpdf");
    EXPECT_EQ(plain.memory_limit, 1073741824u);
    EXPECT_FALSE(plain.located);

    // A relative QPDF_BIN is not taken: it would run whatever the current folder holds.
    ::setenv("QPDF_BIN", "qpdf", 1);
    EXPECT_EQ(qpdf_settings_from_env().program, plain.program);
    ::setenv("QPDF_BIN", "./qpdf", 1);
    EXPECT_EQ(qpdf_settings_from_env().program, plain.program);

    // Taken whole, bytes that are not UTF-8 included, and never given to a shell.
    std::string odd = (dir_ / "q\xff; touch pwned").string();
    ::setenv("QPDF_BIN", odd.c_str(), 1);
    // No file of this name exists, so starting it must fail. A shell would have split the name at
    // the semicolon and run "touch pwned", and the file looked for below would be there.
    QpdfSettings from_env = qpdf_settings_from_env();
    EXPECT_EQ(from_env.program.native(), odd);
    auto run = run_qpdf_checked(from_env, {}, kQuick);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message.rfind("spawn ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    if (saved)
        ::setenv("QPDF_BIN", saved_value.c_str(), 1);
    else
        ::unsetenv("QPDF_BIN");
}

TEST_F(QpdfRunnerTest, PathArgument) {
    auto ok = qpdf_path_arg("/tmp/a b/ünïcode.pdf");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "/tmp/a b/ünïcode.pdf");

    // The refusal shows the path in quotes: bytes that are not valid UTF-8 become \xFF and the
    // like, and quotes and line feeds are escaped, so the message stays on one line. The first
    // literal is split because "b" is a hex digit and would be read as part of \xff.
    const std::pair<std::string, std::string> refused[] = {
        {"/tmp/a\xff"
         "b.pdf",
         R"(io error: non-utf8 path: "/tmp/a\xFFb.pdf")"},
        {"/tmp/\"q\"\n\xc3", R"(io error: non-utf8 path: "/tmp/\"q\"\n\xC3")"},
        {"\xed\xa0\x80", R"(io error: non-utf8 path: "\xED\xA0\x80")"}, // an encoded surrogate
        {"\xc0\xaf", R"(io error: non-utf8 path: "\xC0\xAF")"},         // an overlong "/"
    };
    for (const auto& [path, display] : refused) {
        auto r = qpdf_path_arg(std::filesystem::path(path));
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().kind, EngineErrorKind::Io);
        EXPECT_EQ(engine_error_display(r.error()), display);
    }
}

TEST(EngineErrorTest, DisplayTexts) {
    EXPECT_EQ(engine_error_display(EngineError::qpdf("m")), "qpdf sidecar failed: m");
    EXPECT_EQ(engine_error_display(EngineError::verify("m")), "verification could not run: m");
    EXPECT_EQ(engine_error_display(EngineError::pdf("m")), "pdf parse/edit failed: m");
    EXPECT_EQ(engine_error_display(EngineError::io("No such file or directory")),
              "io error: No such file or directory");
    // Fixes the number behind this kind: a new kind placed before it would shift the value and
    // fail here.
    EXPECT_EQ(static_cast<int>(EngineErrorKind::Io), 3);
}

} // namespace

} // namespace qpdf_runner_test
