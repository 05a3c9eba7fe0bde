#pragma once
// Running an outside program as a confined child process.
//
// The child is started with clone + execve (never through a shell; the arguments are passed as a vector,
// one argv entry each); until execve it shares our memory, so nothing of a large process is copied. It is
// confined before it runs a single instruction of the program:
//   - it leads its own process group (setpgid), so the whole group can be killed at once;
//   - its address space is limited with RLIMIT_AS when a limit is given;
//   - it receives SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG); runs are synchronous,
//     so that thread is the one waiting for the child;
//   - it sees only its three standard streams: every pipe is created close-on-exec and every other
//     descriptor is marked close-on-exec before execve; ignored signals and the signal mask are reset.
//
// Standard input is fed from the caller's bytes (then closed); standard output and standard error are
// captured up to a cap each. One poll loop on the calling thread does all of it, waking at least every
// poll interval. The run stops (the whole process group is killed with SIGKILL and the child reaped) when
// an output exceeds its cap or the time limit passes. When the child ends by itself, whatever is left in
// its process group is killed too, so a grandchild holding the pipes open cannot stall the run; output
// still buffered in the pipes is then read to its end (still under the caps and the time limit).
// Every child is reaped on every path, failures and exceptions included.
//
// SIGPIPE: writing to a child that has already gone raises SIGPIPE. Rather than changing the
// process-wide disposition, a run blocks SIGPIPE in the calling thread while it lasts and consumes a
// SIGPIPE that its own write raised; the write then fails with EPIPE, reported as a stdin failure.
//
// Limits of the confinement: a descendant that leaves the process group (setsid) escapes the group kill;
// the time limit still bounds how long a run waits for it to release the pipes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace kivora_platform {

struct ChildOptions {
    // The program: a path when it contains a slash, otherwise looked up along the absolute entries of
    // PATH (empty and relative entries are skipped; never a shell fallback for non-executables).
    std::filesystem::path program;
    // argv[1..]; argv[0] is the program as given.
    std::vector<std::string> args;
    // The child's whole environment ("NAME=value" entries); unset = minimal_child_environment().
    std::optional<std::vector<std::string>> environment;
    // RLIMIT_AS of the child (soft and hard limit; never raised above the current hard limit). The kernel
    // refuses allocations beyond it; the child sees the refusal, the run does not.
    std::optional<std::uint64_t> address_space_limit;
    // Memory watch: at every wake-up while the child runs, its mapped size (/proc/<pid>/statm) is read, and
    // a size above this stops the run (ChildEnd::OverMemory). Set address_space_limit well above it so that
    // growth past the watch is seen rather than refused where the run cannot notice.
    std::optional<std::uint64_t> memory_watch_limit;
    // Bytes of each output kept; writing one byte more stops the run (or, after the child has ended,
    // stops reading that stream and sets its over-cap flag).
    std::size_t stdout_cap = 64 * 1024 * 1024;
    std::size_t stderr_cap = 64 * 1024;
    // Standard output goes to an anonymous memory file instead of a pipe, and comes back mapped
    // (ChildRun::stdout_mapped) rather than copied: for a child that writes hundreds of megabytes. The file
    // is held to stdout_cap + 1 bytes by the child's file-size limit (RLIMIT_FSIZE, which bounds every
    // file the child and its descendants write); more than stdout_cap is reported as stdout_over_cap.
    // Once the child has ended and its group is killed, the file is sealed against writes before it is
    // mapped, so its bytes cannot change under the reader.
    bool stdout_to_memory_file = false;
    // Wall-clock limit from the start of the run (monotonic clock); none = unlimited. Values too large
    // to form a deadline are clamped to about a century.
    std::optional<std::chrono::nanoseconds> time_limit;
    // Longest wait between two checks of the child's state.
    std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(5);
    // A stop asked for through this token ends the run at the next wake-up (ChildEnd::Stopped), as the
    // time limit does: for a run whose result its caller no longer needs.
    std::stop_token stop;
    // Descriptors handed to the child, the first as descriptor 3, the next as 4 and so on (the child can
    // name them as /proc/self/fd/3, ...); no other descriptor of this process reaches it.
    std::vector<int> inherited_fds;
};

enum class ChildEnd {
    Exited,        // ended by itself with an exit status
    Signaled,      // ended by itself through a signal it did not handle
    StdoutOverCap, // stopped by the run: standard output exceeded its cap while the child ran
    StderrOverCap, // stopped by the run: standard error exceeded its cap while the child ran
    TimedOut,      // stopped by the run: the time limit passed
    OverMemory,    // stopped by the run: the child's mapped size went above memory_watch_limit
    Stopped,       // stopped by the run: a stop was asked for through ChildOptions::stop
};

// Bytes mapped read-only from a sealed memory file; unmapped when the object goes.
class MappedOutput {
public:
    MappedOutput() = default;
    MappedOutput(const void* base, std::size_t size) noexcept : base_(base), size_(size) {}
    MappedOutput(MappedOutput&& other) noexcept;
    MappedOutput& operator=(MappedOutput&& other) noexcept;
    MappedOutput(const MappedOutput&) = delete;
    MappedOutput& operator=(const MappedOutput&) = delete;
    ~MappedOutput();

    std::span<const std::uint8_t> bytes() const noexcept {
        return {static_cast<const std::uint8_t*>(base_), size_};
    }
    std::size_t size() const noexcept { return size_; }

private:
    const void* base_ = nullptr;
    std::size_t size_ = 0;
};

struct ChildRun {
    ChildEnd end = ChildEnd::Exited;
    int exit_code = 0;                      // the exit status when end is Exited
    int signal = 0;                         // the signal number when end is Signaled
    std::vector<std::uint8_t> stdout_bytes; // at most stdout_cap bytes (empty with stdout_to_memory_file)
    MappedOutput stdout_mapped;             // with stdout_to_memory_file: at most stdout_cap bytes
    std::vector<std::uint8_t> stderr_bytes; // at most stderr_cap bytes
    // Set when more than the cap arrived after the child had ended (while the rest was read).
    bool stdout_over_cap = false;
    bool stderr_over_cap = false;
    // errno of a failed read of the stream (0 = none); that stream is not read any further.
    int stdout_read_error = 0;
    int stderr_read_error = 0;
    // The child's peak resident size (wait4's ru_maxrss) when it ended by itself, and the largest mapped
    // size the memory watch saw (0 without a watch). The child starts in this process's memory, and the
    // kernel counts this process's peak resident size at the child's execve into the child's figure; a
    // figure no larger than this process's own peak then may not be the child's, and with a memory watch
    // the smaller of it and the largest mapped size the watch saw stands for it.
    std::uint64_t peak_resident_bytes = 0;
    std::uint64_t peak_mapped_bytes = 0;
};

enum class ChildErrorKind {
    Spawn,      // the pipes, clone, descriptor set-up or execve failed
    Confine,    // a confinement step failed in the child before execve; the program did not run
    StdinWrite, // writing the standard-input bytes failed (the child was stopped)
    Wait,       // asking whether the child has ended failed (the child was stopped)
    Measure,    // the memory watch could not read the running child's size (the child was stopped)
    Internal,   // a failure of the run itself (for example no memory for the output)
};

struct ChildError {
    ChildErrorKind kind = ChildErrorKind::Internal;
    // The system call that failed: "pipe2", "clone", "dup2", "execve", "setpgid", "setrlimit",
    // "prctl(PR_SET_PDEATHSIG)", "write", "waitid", "read /proc/<pid>/statm"; for Internal a short
    // description.
    std::string step;
    int os_error = 0; // errno, 0 when there is none

    // The system's text for os_error (strerror), or the step for Internal failures without one.
    std::string system_text() const;
};

// The system's error text for an errno value ("No such file or directory").
std::string os_error_text(int os_error);

// Runs the child to its end (or until the run stops it) and gives what it wrote. stdin_bytes are written
// to its standard input, which is then closed; with none (or empty) the pipe is closed at once.
std::expected<ChildRun, ChildError> run_child(const ChildOptions& options,
                                              std::span<const std::uint8_t> stdin_bytes = {});

// The full paths execve tries for program, in order: program itself when it contains a slash, otherwise
// program in each absolute PATH entry.
std::vector<std::string> exec_candidates(const std::string& program);

// The environment a child gets unless told otherwise: PATH=/usr/local/bin:/usr/bin:/bin, and TMPDIR,
// LANG, LC_ALL and LC_CTYPE where we have them. A child also starts with umask 077 and no core files.
std::vector<std::string> minimal_child_environment();

} // namespace kivora_platform
