#pragma once
// Measuring a benchmark's own work and a tool's run beside it: CPU time of this process, the peak resident
// memory a piece of work adds (VmHWM restarted through /proc/self/clear_refs), and a tool run without a
// shell under GNU time for its wall time, CPU time and peak.

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kivora_bench {

// Runs a tool without a shell, its output thrown away: exit status, wall time, and the CPU time and peak
// memory that GNU time measures. (The rusage of a child spawned from here would count this process's own
// resident memory, which the child shares until it executes the tool.)
struct ChildRun {
    bool ok = false;
    double wall_ms = 0;
    double cpu_ms = 0;
    long peak_kib = 0;
};

inline ChildRun run_child(std::vector<std::string> tool, const std::filesystem::path& dir,
                          bool any_exit = false) {
    const std::filesystem::path report = dir / "time.txt";
    std::vector<std::string> args{"/usr/bin/time", "-q", "-f", "%x %M %U %S", "-o", report.string()};
    args.insert(args.end(), tool.begin(), tool.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(report);
    int exit_code = -1;
    double user_s = 0;
    double system_s = 0;
    if (!(in >> exit_code >> run.peak_kib >> user_s >> system_s)) return run;
    run.cpu_ms = (user_s + system_s) * 1e3;
    run.ok = WIFEXITED(status) && (any_exit || exit_code == 0);
    return run;
}

inline double process_cpu_ms() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Resident-set figures of this process, in KiB ("VmHWM" or "VmRSS").
inline long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Hands freed memory back to the system, then restarts the peak from the present resident size.
inline void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A private folder under $TMPDIR (or /tmp), removed with everything in it when the value goes.
struct TempFolder {
    std::filesystem::path dir;

    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivora-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

} // namespace kivora_bench
