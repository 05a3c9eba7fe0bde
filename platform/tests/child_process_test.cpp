#include "platform/child_process.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace child_process_test {

namespace {

using kivora_platform::ChildEnd;
using kivora_platform::ChildErrorKind;
using kivora_platform::ChildOptions;
using kivora_platform::exec_candidates;
using kivora_platform::run_child;
using namespace std::chrono_literals;

using kivora_testing::bytes_of;
using kivora_testing::text_of;

// True when the process is gone or only a zombie waiting for its (new) parent.
bool process_dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

bool eventually_dead(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (process_dead(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class ChildProcessTest : public kivora_testing::ChildFolderTest {
protected:
    ChildProcessTest() : ChildFolderTest("kivora-child") {}

    ChildOptions options(const std::filesystem::path& program, std::vector<std::string> args = {}) {
        ChildOptions o;
        o.program = program;
        o.args = std::move(args);
        o.time_limit = 20s;
        return o;
    }

    pid_t read_pid(const std::string& name) {
        std::ifstream in(dir_ / name);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
};

TEST_F(ChildProcessTest, PassesArgumentsVerbatimAndFeedsStdin) {
    auto prog = script("echo.sh", "#!/bin/sh\ncat\nfor a in \"$@\"; do printf '[%s]' \"$a\" >&2; done\n");
    std::vector<std::string> args = {"a b", "$(touch pwned)", "; exit 9", "@resp", "-x", ""};
    auto run = run_child(options(prog, args), bytes_of("fed bytes"));
    ASSERT_TRUE(run.has_value()) << run.error().step;
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(text_of(run->stdout_bytes), "fed bytes");
    EXPECT_EQ(text_of(run->stderr_bytes), "[a b][$(touch pwned)][; exit 9][@resp][-x][]");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(ChildProcessTest, FindsProgramsAlongPath) {
    auto run = run_child(options("sh", {"-c", "printf ok"}));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(text_of(run->stdout_bytes), "ok");
}

// An empty or relative PATH entry would run a program of the current folder: a fake "./sh" must not run.
TEST_F(ChildProcessTest, RelativePathEntriesAreNeverSearched) {
    script("sh", "#!/bin/sh\nprintf fake\n");
    const char* saved = std::getenv("PATH");
    std::string saved_value = saved ? saved : "";
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    for (const char* path : {":/usr/bin:/bin", ".:/usr/bin:/bin", "/usr/bin::/bin", "sub:/bin:/usr/bin"}) {
        ::setenv("PATH", path, 1);
        for (const auto& candidate : exec_candidates("sh")) EXPECT_EQ(candidate.front(), '/') << path;
        auto run = run_child(options("sh", {"-c", "printf real"}));
        ASSERT_TRUE(run.has_value()) << path;
        EXPECT_EQ(text_of(run->stdout_bytes), "real") << path;
    }
    ::setenv("PATH", "", 1);
    EXPECT_TRUE(exec_candidates("sh").empty());
    ASSERT_EQ(::chdir(cwd), 0);
    ::setenv("PATH", saved_value.c_str(), 1);
}

// The child gets a small fixed environment (none of our variables), no core files and umask 077.
TEST_F(ChildProcessTest, ChildRunsWithAMinimalEnvironmentNoCoreAndPrivateUmask) {
    ::setenv("KIVORA_SECRET_FOR_TEST", "do-not-pass", 1);
    auto prog = script("env.sh", "#!/bin/sh\nenv | sort\necho \"core=$(ulimit -c) umask=$(umask)\" >&2\n");
    auto run = run_child(options(prog));
    ::unsetenv("KIVORA_SECRET_FOR_TEST");
    ASSERT_TRUE(run.has_value());
    std::string env = text_of(run->stdout_bytes);
    EXPECT_EQ(env.find("KIVORA_SECRET_FOR_TEST"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH=/usr/local/bin:/usr/bin:/bin\n"), std::string::npos) << env;
    EXPECT_EQ(text_of(run->stderr_bytes), "core=0 umask=0077\n");

    ChildOptions given = options(prog);
    given.environment = std::vector<std::string>{"ONLY=this"};
    auto custom = run_child(given);
    ASSERT_TRUE(custom.has_value());
    EXPECT_NE(text_of(custom->stdout_bytes).find("ONLY=this"), std::string::npos);
    EXPECT_EQ(text_of(custom->stdout_bytes).find("KIVORA"), std::string::npos);
}

TEST_F(ChildProcessTest, ReportsHowTheChildEnded) {
    struct Case {
        const char* body;
        ChildEnd end;
        int code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", ChildEnd::Exited, 0, 0},
        {"exit 3", ChildEnd::Exited, 3, 0},
        {"exit 255", ChildEnd::Exited, 255, 0},
        {"kill -SEGV $$", ChildEnd::Signaled, 0, SIGSEGV},
        {"kill -ABRT $$", ChildEnd::Signaled, 0, SIGABRT},
    };
    for (const Case& c : cases) {
        auto prog = script("end.sh", std::string("#!/bin/sh\n") + c.body + "\n");
        auto run = run_child(options(prog));
        ASSERT_TRUE(run.has_value()) << c.body;
        EXPECT_EQ(run->end, c.end) << c.body;
        EXPECT_EQ(run->exit_code, c.code) << c.body;
        EXPECT_EQ(run->signal, c.signal) << c.body;
    }
}

TEST_F(ChildProcessTest, OutputCapsAreExactAndStopTheRun) {
    auto prog = script("flood.sh",
                       "#!/bin/sh\nhead -c \"$1\" /dev/zero\nhead -c \"$2\" /dev/zero >&2\nexec sleep 30\n");
    ChildOptions o = options(prog, {"1000", "10"});
    o.stdout_cap = 1000;
    o.stderr_cap = 10;
    // Long enough for the script to write both streams on a loaded machine before the limit.
    o.time_limit = 2s;
    // Exactly at the caps: nothing is over, the run ends at the time limit with everything kept.
    auto at_cap = run_child(o);
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(at_cap->end, ChildEnd::TimedOut);
    EXPECT_EQ(at_cap->stdout_bytes.size(), 1000u);
    EXPECT_EQ(at_cap->stderr_bytes.size(), 10u);

    o.time_limit = 20s;
    o.args = {"1001", "10"};
    auto out_over = run_child(o);
    ASSERT_TRUE(out_over.has_value());
    EXPECT_EQ(out_over->end, ChildEnd::StdoutOverCap);
    EXPECT_LE(out_over->stdout_bytes.size(), 1000u);

    o.args = {"5", "11"};
    auto err_over = run_child(o);
    ASSERT_TRUE(err_over.has_value());
    EXPECT_EQ(err_over->end, ChildEnd::StderrOverCap);
}

TEST_F(ChildProcessTest, OutputOverCapAfterTheChildEndedIsFlagged) {
    auto prog = script("burst.sh", "#!/bin/sh\nhead -c 11 /dev/zero >&2\n");
    ChildOptions o = options(prog);
    o.stderr_cap = 10;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    // Noticed while it ran or after it ended, depending on timing; never a clean result.
    EXPECT_TRUE(run->end == ChildEnd::StderrOverCap ||
                (run->end == ChildEnd::Exited && run->stderr_over_cap));
    EXPECT_LE(run->stderr_bytes.size(), 10u);
}

TEST_F(ChildProcessTest, LargeOutputUnderTheCapIsKeptWhole) {
    auto prog =
        script("big.sh", "#!/bin/sh\nhead -c 3000000 /dev/urandom | od -An -v -tx1 | head -c 5000000\n");
    ChildOptions o = options(prog);
    o.stdout_cap = 5000000;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_FALSE(run->stdout_over_cap);
    EXPECT_EQ(run->stdout_bytes.size(), 5000000u);
}

TEST_F(ChildProcessTest, OutputPastTheWholeCapReservationIsKeptExactly) {
    // Output of tens of MiB, read through the pipe (into space reserved for the whole cap once it passes
    // 16 MiB) or written to a memory file and mapped: every byte kept in order up to the cap, and one byte
    // more is still over it.
    auto prog = script("pattern.py", "#!/usr/bin/python3\nimport sys\nn = int(sys.argv[1])\n"
                                     "block = bytes(i % 251 for i in range(251 * 4096))\n"
                                     "out = sys.stdout.buffer\nwhile n > 0:\n"
                                     "    out.write(block[:n])\n    n -= len(block)\n");
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Case {
        std::size_t size;
        std::size_t cap;
        bool over;
    };
    const Case cases[] = {
        {40 * kMiB + 7, 64 * kMiB, false},
        {24 * kMiB, 24 * kMiB, false},
        {24 * kMiB + 1, 24 * kMiB, true},
        {16 * kMiB + 1, 17 * kMiB, false},
        {5, 4, true},
        {0, 4, false},
    };
    for (const bool to_memory : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (to_memory ? "memory file, " : "pipe, ") << c.size);
            ChildOptions o = options(prog, {std::to_string(c.size)});
            o.stdout_cap = c.cap;
            o.stdout_to_memory_file = to_memory;
            o.time_limit = 60s;
            auto run = run_child(o);
            ASSERT_TRUE(run.has_value());
            const std::span<const std::uint8_t> out =
                to_memory ? run->stdout_mapped.bytes() : std::span<const std::uint8_t>(run->stdout_bytes);
            if (to_memory) {
                EXPECT_TRUE(run->stdout_bytes.empty());
            }
            if (c.over) {
                EXPECT_TRUE(run->end == ChildEnd::StdoutOverCap || run->stdout_over_cap);
                EXPECT_LE(out.size(), c.cap);
                continue;
            }
            EXPECT_EQ(run->end, ChildEnd::Exited);
            EXPECT_FALSE(run->stdout_over_cap);
            EXPECT_EQ(run->stdout_read_error, 0);
            ASSERT_EQ(out.size(), c.size);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < c.size; ++i)
                if (out[i] != static_cast<std::uint8_t>(i % 251)) ++wrong;
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST_F(ChildProcessTest, MemoryFileOutputIsCappedForAChildThatIgnoresTheFileSizeSignal) {
    // The file-size limit ends a writer with SIGXFSZ; one that ignores it sees its writes fail and may go
    // on: either way the run reports the output over its cap, and nothing past the cap is kept.
    const std::pair<std::string, std::string> writers[] = {
        {"plain", "#!/bin/sh\nhead -c 100000 /dev/zero\n"},
        {"ignoring", "#!/bin/sh\ntrap '' XFSZ\nhead -c 100000 /dev/zero\necho after >&2\n"},
    };
    for (const auto& [name, body] : writers) {
        SCOPED_TRACE(name);
        ChildOptions o = options(script(name + ".sh", body));
        o.stdout_cap = 4096;
        o.stdout_to_memory_file = true;
        o.time_limit = 30s;
        auto run = run_child(o);
        ASSERT_TRUE(run.has_value());
        EXPECT_TRUE(run->end == ChildEnd::StdoutOverCap || run->stdout_over_cap);
        EXPECT_EQ(run->stdout_mapped.size(), 0u);
    }
}

TEST_F(ChildProcessTest, TimeLimitKillsTheWholeGroup) {
    auto prog =
        script("slow.sh", "#!/bin/sh\nsleep 60 &\necho $! > \"$(dirname \"$0\")/grandchild\"\nsleep 60\n");
    ChildOptions o = options(prog);
    // Long enough for the script to record its background child on a loaded machine.
    o.time_limit = 2s;
    auto started = std::chrono::steady_clock::now();
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    pid_t grandchild = read_pid("grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_dead(grandchild));
}

// A stop asked for from another thread ends the run as the time limit would: the whole group is killed.
TEST_F(ChildProcessTest, AStopFromAnotherThreadKillsTheWholeGroup) {
    auto prog = script("stopped.sh",
                       "#!/bin/sh\nsleep 60 &\necho $! > \"$(dirname \"$0\")/grandchild\"\necho started\nsleep 60\n");
    ChildOptions o = options(prog);
    o.time_limit = 120s;
    std::stop_source stop;
    o.stop = stop.get_token();
    const auto started = std::chrono::steady_clock::now();
    std::thread asker([&] {
        // After the script has recorded its background child (or at the latest after 20 s).
        for (int i = 0; i < 200 && read_pid("grandchild") <= 0; ++i) std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto run = run_child(o);
    asker.join();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    pid_t grandchild = read_pid("grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_dead(grandchild));
}

TEST_F(ChildProcessTest, ZeroTimeLimitStopsARunningChild) {
    auto prog = script("nap.sh", "#!/bin/sh\nexec sleep 60\n");
    ChildOptions o = options(prog);
    o.time_limit = 0ns;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::TimedOut);
}

TEST_F(ChildProcessTest, GrandchildHoldingThePipesDoesNotStallTheRun) {
    // The background sleep inherits stdout and stderr; the run must not wait for it.
    auto prog = script(
        "leave.sh", "#!/bin/sh\nsleep 60 &\necho $! > \"$(dirname \"$0\")/grandchild\"\necho done\nexit 0\n");
    auto started = std::chrono::steady_clock::now();
    auto run = run_child(options(prog));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_EQ(text_of(run->stdout_bytes), "done\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    pid_t grandchild = read_pid("grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually_dead(grandchild));
}

TEST_F(ChildProcessTest, AddressSpaceLimitRefusesLargeAllocations) {
    auto prog = script("hog.py", "#!/usr/bin/python3\nb = bytearray(2 << 30)\nprint('allocated')\n");
    ChildOptions o = options(prog);
    o.address_space_limit = 1ull << 30;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_NE(run->exit_code, 0);
    EXPECT_EQ(text_of(run->stdout_bytes), "");
    EXPECT_NE(text_of(run->stderr_bytes).find("MemoryError"), std::string::npos);
}

TEST_F(ChildProcessTest, MemoryWatchStopsAChildGrowingPastItsLimit) {
    // The allocation fits under the kernel's limit, so only the watch can notice it.
    auto prog =
        script("grow.py", "#!/usr/bin/python3\nimport time\nb = bytearray(2 << 30)\ntime.sleep(30)\n");
    ChildOptions o = options(prog);
    o.address_space_limit = 4ull << 30;
    o.memory_watch_limit = 1ull << 30;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::OverMemory);
    EXPECT_GT(run->peak_mapped_bytes, 1ull << 30);
}

TEST_F(ChildProcessTest, ReportsPeakResidentSize) {
    auto prog = script("touch.py",
                       "#!/usr/bin/python3\nb = bytearray(64 << 20)\nb[::4096] = b'x' * len(b[::4096])\n");
    ChildOptions o = options(prog);
    o.memory_watch_limit = 1ull << 30;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_EQ(run->exit_code, 0) << text_of(run->stderr_bytes);
    EXPECT_GE(run->peak_resident_bytes, 64ull << 20);
    EXPECT_LT(run->peak_resident_bytes, 1ull << 30);
    EXPECT_GT(run->peak_mapped_bytes, 0u);
}

TEST_F(ChildProcessTest, ASmallChildOfALargeProcessReportsItsOwnPeak) {
    // This process holds 320 MiB resident; the child starts in its memory, and the kernel counts our peak
    // into the child's. The child itself stays small.
    std::vector<char> held(320u << 20);
    for (std::size_t k = 0; k < held.size(); k += 4096)
        held[k] = 1;
    auto prog = script("small.py", "#!/usr/bin/python3\nimport time\ntime.sleep(0.3)\n");
    ChildOptions o = options(prog);
    o.memory_watch_limit = 256ull << 20;
    auto run = run_child(o);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_EQ(run->exit_code, 0) << text_of(run->stderr_bytes);
    EXPECT_GT(run->peak_mapped_bytes, 0u);
    EXPECT_LT(run->peak_resident_bytes, 256ull << 20);
    EXPECT_GT(held[4096], 0);
}

TEST_F(ChildProcessTest, SpawnFailuresAreReportedWithoutAShellFallback) {
    auto not_executable = script("plain.sh", "#!/bin/sh\ntouch ran\n", false);
    auto no_interpreter = script("raw", "touch ran\n");
    struct Case {
        std::filesystem::path program;
        int os_error;
    };
    const Case cases[] = {
        {dir_ / "missing", ENOENT},
        {"kivora-no-such-program-anywhere", ENOENT},
        {"", ENOENT},
        {not_executable, EACCES},
        {no_interpreter, ENOEXEC},
    };
    for (const Case& c : cases) {
        auto run = run_child(options(c.program));
        ASSERT_FALSE(run.has_value()) << c.program;
        EXPECT_EQ(run.error().kind, ChildErrorKind::Spawn) << c.program;
        EXPECT_EQ(run.error().step, "execve") << c.program;
        EXPECT_EQ(run.error().os_error, c.os_error) << c.program;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
    EXPECT_EQ(kivora_platform::os_error_text(ENOENT), "No such file or directory");
}

TEST_F(ChildProcessTest, WritingToAChildThatClosedStdinFailsWithoutKillingUs) {
    // More than a pipe holds, to a child that closed its standard input: the write fails with EPIPE and
    // the SIGPIPE it raises neither kills this process nor stays pending.
    auto prog = script("deaf.sh", "#!/bin/sh\nexec 0<&-\nexec sleep 30\n");
    std::vector<std::uint8_t> payload(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) {
        auto run = run_child(options(prog), payload);
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().kind, ChildErrorKind::StdinWrite);
        EXPECT_EQ(run.error().os_error, EPIPE);
    }
    // A child that is gone before (or while) it is fed: a clean end or the same failure.
    auto quit = script("quit.sh", "#!/bin/sh\nexit 0\n");
    for (int i = 0; i < 3; ++i) {
        auto run = run_child(options(quit), payload);
        if (!run) {
            EXPECT_EQ(run.error().kind, ChildErrorKind::StdinWrite);
        }
    }
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(ChildProcessTest, ChildDoesNotInheritOtherDescriptors) {
    // Opened deliberately without O_CLOEXEC, at a number nothing else uses.
    int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    int leaked = ::fcntl(opened, F_DUPFD, 77);
    ::close(opened);
    ASSERT_GE(leaked, 77);
    auto prog = script("fds.sh", "#!/bin/sh\nfor f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done\n");
    auto run = run_child(options(prog));
    ::close(leaked);
    ASSERT_TRUE(run.has_value());
    std::istringstream listed(text_of(run->stdout_bytes));
    std::string fd;
    std::vector<int> seen;
    while (listed >> fd)
        seen.push_back(std::stoi(fd));
    EXPECT_NE(std::find(seen.begin(), seen.end(), 1), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), leaked), seen.end()) << text_of(run->stdout_bytes);
}

TEST_F(ChildProcessTest, ConcurrentRunsKeepTheirOwnOutput) {
    auto prog = script("id.sh", "#!/bin/sh\nsleep 0.1\nprintf '%s' \"$1\"\n");
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            auto run = run_child(options(prog, {std::to_string(i)}));
            results[i] = run ? text_of(run->stdout_bytes) : "error";
        });
    }
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], std::to_string(i));
}

} // namespace

} // namespace child_process_test
