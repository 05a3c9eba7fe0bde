#include "platform/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "owned_fd.hpp"

extern char** environ;

namespace kivora_platform {
namespace {

using Clock = std::chrono::steady_clock;

// Longest time limit honoured; anything above is clamped so that the deadline stays representable.
constexpr std::chrono::nanoseconds kLongestTimeLimit = std::chrono::hours(24 * 365 * 100);
// Reads per stream and wake-up, so that a flooding stream cannot starve the state checks.
constexpr int kReadsPerWakeup = 16;
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kWholeCapFrom = 16 * 1024 * 1024;
constexpr std::size_t kLargePipe = 1024 * 1024;
constexpr std::size_t kDirectRead = 1024 * 1024;

// Both ends close-on-exec, so children started concurrently by other threads never inherit them.
int make_pipe(OwnedFd& read_end, OwnedFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read_end = OwnedFd(fds[0]);
    write_end = OwnedFd(fds[1]);
    return 0;
}

int set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

// What the child reports through the status pipe when it fails before (or at) execve.
enum ChildStep : int { StepSetpgid = 1, StepPrctl, StepSetrlimit, StepDup2, StepExecve, StepCloseFds };

struct ChildReport {
    int step;
    int os_error;
};

// Everything the child needs, prepared before it is started: the child shares this process's memory until
// it runs the program, so it only reads the plan, writes its own stack and makes system calls.
struct ExecPlan {
    std::vector<std::string> candidates; // full paths to try with execve, in order
    std::vector<char*> argv;             // null-terminated
    std::vector<std::string> env_storage;
    std::vector<char*> envp; // null-terminated
    bool limit_address_space = false;
    rlimit address_space{};
    bool limit_file_size = false;
    rlimit file_size{};
    pid_t parent = 0;
    int stdin_read = -1;
    int stdout_write = -1;
    int stderr_write = -1;
    int status_write = -1;
    std::vector<int> inherited; // become descriptors 3, 4, ... in the child
};

// The child's own functions leave the sanitizer's shadow of the borrowed stack alone: the stack is
// unmapped once the child has started the program, and marks left in its shadow would outlive it.
#if defined(__clang__) || defined(__GNUC__)
#define KIVORA_CHILD_CODE __attribute__((no_sanitize_address))
#else
#define KIVORA_CHILD_CODE
#endif

[[noreturn]] KIVORA_CHILD_CODE void child_fail(int status_fd, int step, int os_error) {
    ChildReport report{step, os_error};
    const char* p = reinterpret_cast<const char*>(&report);
    std::size_t left = sizeof report;
    while (left > 0) {
        ssize_t n = ::write(status_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(127);
}

[[noreturn]] KIVORA_CHILD_CODE void child_main(const ExecPlan& plan) {
    // Keep the status pipe and the three stream ends away from 0..2, and from the descriptors handed on,
    // before they are rearranged.
    const int first_free = 3 + static_cast<int>(plan.inherited.size());
    int status_fd = ::fcntl(plan.status_write, F_DUPFD_CLOEXEC, first_free);
    if (status_fd < 0) child_fail(plan.status_write, StepDup2, errno);
    if (::setpgid(0, 0) != 0) child_fail(status_fd, StepSetpgid, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(status_fd, StepPrctl, errno);
    if (::getppid() != plan.parent) ::_exit(127); // the starting process is already gone
    if (plan.limit_address_space && ::setrlimit(RLIMIT_AS, &plan.address_space) != 0)
        child_fail(status_fd, StepSetrlimit, errno);
    if (plan.limit_file_size && ::setrlimit(RLIMIT_FSIZE, &plan.file_size) != 0)
        child_fail(status_fd, StepSetrlimit, errno);
    // No core file of a child that read a confidential document, and nothing it creates readable by others.
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) child_fail(status_fd, StepSetrlimit, errno);
    ::umask(077);

    // The program starts with default signal handling: nothing ignored, nothing blocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

    int in = ::fcntl(plan.stdin_read, F_DUPFD_CLOEXEC, first_free);
    int out = ::fcntl(plan.stdout_write, F_DUPFD_CLOEXEC, first_free);
    int err = ::fcntl(plan.stderr_write, F_DUPFD_CLOEXEC, first_free);
    if (in < 0 || out < 0 || err < 0) child_fail(status_fd, StepDup2, errno);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) child_fail(status_fd, StepDup2, errno);
    // Descriptors the rest of the program opened without O_CLOEXEC do not reach the child either. Where
    // the kernel lacks close_range's flag, every possible descriptor is marked one by one; a descriptor
    // that cannot be marked ends the run before the program starts.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0) child_fail(status_fd, StepCloseFds, errno);
        rlim_t last = files.rlim_cur == RLIM_INFINITY ? 1048576 : files.rlim_cur;
        for (rlim_t fd = 3; fd < last; ++fd) {
            int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags < 0) {
                if (errno == EBADF) continue;
                child_fail(status_fd, StepCloseFds, errno);
            }
            if ((flags & FD_CLOEXEC) == 0 && ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) != 0)
                child_fail(status_fd, StepCloseFds, errno);
        }
    }

    // The handed-on descriptors: each first moved above the targets (a source may sit on a target), then
    // placed on its number without the close-on-exec mark.
    for (std::size_t i = 0; i < plan.inherited.size(); ++i) {
        int moved = ::fcntl(plan.inherited[i], F_DUPFD_CLOEXEC, first_free);
        if (moved < 0) child_fail(status_fd, StepDup2, errno);
        if (::dup2(moved, 3 + static_cast<int>(i)) < 0) child_fail(status_fd, StepDup2, errno);
    }

    int failure = ENOENT;
    bool denied = false;
    for (const std::string& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
        int e = errno;
        if (e == EACCES) {
            denied = true;
        } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
            failure = e;
            denied = false;
            break;
        }
    }
    child_fail(status_fd, StepExecve, denied ? EACCES : failure);
}

KIVORA_CHILD_CODE int child_entry(void* plan) {
    child_main(*static_cast<const ExecPlan*>(plan));
}

// The stack the child runs on until execve: address space only, its pages taken as the child uses them.
constexpr std::size_t kChildStack = 512 * 1024;

// Starts the child without copying this process: it runs in our memory on a stack of its own
// (CLONE_VM) while this thread waits (CLONE_VFORK) until the program has started or the child has given
// up. A process holding hundreds of megabytes starts it as fast as a small one, and memory it could not
// have committed twice is no reason to fail. Every signal stays blocked here meanwhile, so that no
// handler of ours runs in the child; the child resets dispositions and mask before it unblocks them.
// The child's process id, or an errno.
std::expected<pid_t, int> start_child(ExecPlan& plan) {
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(errno);
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kChildStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kChildStack);
    if (pid < 0) return std::unexpected(error);
    return pid;
}

} // namespace

std::vector<std::string> exec_candidates(const std::string& program) {
    std::vector<std::string> out;
    if (program.empty()) return out;
    if (program.find('/') != std::string::npos) {
        out.push_back(program);
        return out;
    }
    const char* env_path = std::getenv("PATH");
    std::string path = env_path != nullptr ? env_path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (true) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Only absolute entries: an empty or relative entry would run whatever the current folder holds.
        if (!dir.empty() && dir.front() == '/') {
            if (dir.back() != '/') dir.push_back('/');
            out.push_back(dir + program);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

std::vector<std::string> minimal_child_environment() {
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const char* name : {"TMPDIR", "LANG", "LC_ALL", "LC_CTYPE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

namespace {

// Kills and reaps the child on every path that does not reap it itself.
class ChildGuard {
public:
    ChildGuard() = default;
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (pid_ > 0 && !reaped_) stop();
    }

    void adopt(pid_t pid, bool leads_group) {
        pid_ = pid;
        leads_group_ = leads_group;
    }
    void set_leads_group() { leads_group_ = true; }

    // SIGKILL to the child's whole process group (and the child itself), then reap it.
    int stop() {
        kill_group();
        ::kill(pid_, SIGKILL);
        return reap();
    }
    // Ends whatever else is left in the group; the child itself is untouched (it may be a zombie that
    // has not been reaped, which keeps the group id from being reused).
    void kill_group() {
        if (leads_group_) ::kill(-pid_, SIGKILL);
    }
    int reap() {
        int status = 0;
        rusage usage{};
        while (::wait4(pid_, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                status = 0;
                usage = rusage{};
                break;
            }
        }
        reaped_ = true;
        peak_resident_ = usage.ru_maxrss > 0 ? static_cast<std::uint64_t>(usage.ru_maxrss) * 1024 : 0;
        return status;
    }
    std::uint64_t peak_resident() const { return peak_resident_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool leads_group_ = false;
    bool reaped_ = false;
    std::uint64_t peak_resident_ = 0;
};

// The mapped size of a process in bytes (first field of /proc/<pid>/statm, in pages), or an errno.
std::expected<std::uint64_t, int> mapped_size(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/statm";
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    char text[128];
    ssize_t n;
    do {
        n = ::read(fd.get(), text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errno);
    std::uint64_t pages = 0;
    ssize_t i = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (i == 0) return std::unexpected(EINVAL);
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// This process's peak resident size (getrusage's ru_maxrss), 0 when it cannot be read.
std::uint64_t own_peak_resident() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss <= 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Blocks SIGPIPE in this thread while a run lasts and consumes the SIGPIPE its own writes raised.
class SigpipeBlock {
public:
    SigpipeBlock() {
        ::sigemptyset(&set_);
        ::sigaddset(&set_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
        sigset_t pending;
        ::sigemptyset(&pending);
        ::sigpending(&pending);
        already_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() {
        if (!already_pending_) {
            sigset_t pending;
            ::sigemptyset(&pending);
            ::sigpending(&pending);
            if (::sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                while (::sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t set_{};
    sigset_t old_{};
    bool already_pending_ = false;
};

// Large output (qpdf's expansion of a scanned document runs to hundreds of megabytes) is written into
// fresh memory page by page; where the system backs advised memory with huge pages, the whole 2 MiB
// stretches of the new space are advised so, and are faulted in a few hundred times instead of tens of
// thousands. Only advice: the memory and its contents are the same either way.
void advise_huge_pages(std::uint8_t* start, std::size_t length) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct Capture {
    OwnedFd fd;
    std::vector<std::uint8_t> bytes;
    std::size_t cap = 0;
    bool over = false;
    int read_error = 0;

    void append(const std::uint8_t* data, std::size_t n) {
        const std::size_t limit = cap == SIZE_MAX ? SIZE_MAX : cap + 1;
        std::size_t take = std::min(n, limit - bytes.size());
        if (bytes.size() + take > bytes.capacity()) {
            // Grow geometrically but never past cap + 1, so a capped stream never holds more. Past
            // kWholeCapFrom a capped stream reserves its whole cap at once: address space only, the pages
            // are taken as the output fills them, and nothing already read is moved again.
            std::size_t want = std::max({bytes.capacity() * 2, bytes.size() + take, kReadPiece});
            if (want > kWholeCapFrom && limit != SIZE_MAX) want = limit;
            bytes.reserve(std::min(want, limit));
            advise_huge_pages(bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
        }
        bytes.insert(bytes.end(), data, data + take);
        if (bytes.size() > cap) {
            over = true;
            bytes.resize(cap);
        }
    }

    // One read: once the whole cap is reserved, straight into its place; before, through a piece.
    ssize_t read_once(std::uint8_t* piece) {
        if (bytes.capacity() > kWholeCapFrom && bytes.capacity() - bytes.size() >= kReadPiece) {
            const std::size_t old = bytes.size();
            // Growing the vector zero-fills what it adds, so it grows by what the pipe holds now (a
            // read takes no more), not by a whole direct read each time.
            int available = 0;
            std::size_t want = kReadPiece;
            if (::ioctl(fd.get(), FIONREAD, &available) == 0 && available > 0)
                want = static_cast<std::size_t>(available);
            bytes.resize(old + std::min({bytes.capacity() - old, want, kDirectRead}));
            const ssize_t n = ::read(fd.get(), bytes.data() + old, bytes.size() - old);
            bytes.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (bytes.size() > cap) {
                over = true;
                bytes.resize(cap);
            }
            return n;
        }
        const ssize_t n = ::read(fd.get(), piece, kReadPiece);
        if (n > 0) append(piece, static_cast<std::size_t>(n));
        return n;
    }

    // Reads what is available without blocking; closes the stream at its end, at an error, or when
    // it went over its cap.
    void pump() {
        std::uint8_t piece[kReadPiece];
        for (int i = 0; i < kReadsPerWakeup && fd; ++i) {
            const ssize_t n = read_once(piece);
            if (n > 0) {
                if (over) fd.reset();
            } else if (n == 0) {
                fd.reset();
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                read_error = errno;
                fd.reset();
            }
        }
    }
};

// The size of the memory file (0 when it cannot be read: the check at the end answers for that).
std::uint64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The memory file sealed against any further write, change of size or seal, and mapped read-only whole;
// none when it holds more than `cap` bytes; errno when it cannot be sealed (someone holds a writable
// mapping of it), sized or mapped.
std::expected<std::optional<MappedOutput>, int> map_sealed(int fd, std::size_t cap) {
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > cap) return std::optional<MappedOutput>();
    if (size == 0) return std::optional<MappedOutput>(MappedOutput());
    void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (base == MAP_FAILED) return std::unexpected(errno);
    return std::optional<MappedOutput>(MappedOutput(base, static_cast<std::size_t>(size)));
}

timespec to_timespec(std::chrono::nanoseconds d) {
    if (d.count() < 0) d = std::chrono::nanoseconds(0);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{static_cast<time_t>(secs.count()), static_cast<long>((d - secs).count())};
}

ChildError failure(ChildErrorKind kind, std::string step, int os_error) {
    return ChildError{kind, std::move(step), os_error};
}

std::expected<ChildRun, ChildError> run_child_impl(const ChildOptions& options,
                                                   std::span<const std::uint8_t> stdin_bytes) {
    SigpipeBlock sigpipe_block;

    // Everything the child uses is built before it starts.
    ExecPlan plan;
    const std::string program = options.program.native();
    plan.candidates = exec_candidates(program);
    std::vector<std::string> argv_storage;
    argv_storage.reserve(options.args.size() + 1);
    argv_storage.push_back(program);
    for (const std::string& arg : options.args)
        argv_storage.push_back(arg);
    for (std::string& arg : argv_storage)
        plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    // The child sees a small fixed environment, never the whole of ours.
    plan.env_storage = options.environment ? *options.environment : minimal_child_environment();
    for (std::string& entry : plan.env_storage)
        plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    if (options.address_space_limit) {
        rlimit current{};
        ::getrlimit(RLIMIT_AS, &current);
        rlim_t limit = static_cast<rlim_t>(*options.address_space_limit);
        if (current.rlim_max != RLIM_INFINITY) limit = std::min(limit, current.rlim_max);
        plan.limit_address_space = true;
        plan.address_space = rlimit{limit, limit};
    }
    plan.parent = ::getpid();

    OwnedFd stdin_read, stdin_write, stdout_read, stdout_write, stderr_read, stderr_write, status_read,
        status_write, memory_file;
    for (auto [r, w] : {std::pair{&stdin_read, &stdin_write}, std::pair{&stdout_read, &stdout_write},
                        std::pair{&stderr_read, &stderr_write}, std::pair{&status_read, &status_write}}) {
        if (r == &stdout_read && options.stdout_to_memory_file) continue;
        if (int e = make_pipe(*r, *w); e != 0)
            return std::unexpected(failure(ChildErrorKind::Spawn, "pipe2", e));
    }
    for (int fd : {stdin_write.get(), stdout_read.get(), stderr_read.get()}) {
        if (fd < 0) continue;
        if (int e = set_nonblocking(fd); e != 0)
            return std::unexpected(failure(ChildErrorKind::Spawn, "fcntl", e));
    }
    if (options.stdout_to_memory_file) {
        memory_file = OwnedFd(::memfd_create("kivora-child-output", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!memory_file) return std::unexpected(failure(ChildErrorKind::Spawn, "memfd_create", errno));
        rlimit current{};
        ::getrlimit(RLIMIT_FSIZE, &current);
        const rlim_t wanted = options.stdout_cap >= RLIM_INFINITY - 1 ? RLIM_INFINITY
                                                                       : static_cast<rlim_t>(options.stdout_cap) + 1;
        rlim_t limit = wanted;
        if (current.rlim_max != RLIM_INFINITY) limit = std::min(limit, current.rlim_max);
        if (limit != RLIM_INFINITY) {
            plan.limit_file_size = true;
            plan.file_size = rlimit{limit, limit};
        }
    }
    // A child that may write a lot to a pipe gets a larger one (where the system allows it), so that it
    // and this reader take turns far less often. Only a tuning: the pipe works as before at its default
    // size.
    if (stdout_read && options.stdout_cap > kWholeCapFrom)
        ::fcntl(stdout_read.get(), F_SETPIPE_SZ, static_cast<int>(kLargePipe));
    plan.stdin_read = stdin_read.get();
    plan.stdout_write = memory_file ? memory_file.get() : stdout_write.get();
    plan.stderr_write = stderr_write.get();
    plan.status_write = status_write.get();
    plan.inherited = options.inherited_fds;

    const Clock::time_point start = Clock::now();
    ChildGuard child;
    const auto started = start_child(plan);
    if (!started) return std::unexpected(failure(ChildErrorKind::Spawn, "clone", started.error()));
    const pid_t pid = *started;
    child.adopt(pid, false);

    stdin_read.reset();
    stdout_write.reset();
    stderr_write.reset();
    status_write.reset();

    // The status pipe closes at execve; a report before that means the program never ran.
    ChildReport report{};
    std::size_t got = 0;
    while (got < sizeof report) {
        ssize_t n = ::read(status_read.get(), reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    status_read.reset();
    if (got == sizeof report) {
        child.reap();
        switch (report.step) {
        case StepSetpgid:
            return std::unexpected(failure(ChildErrorKind::Confine, "setpgid", report.os_error));
        case StepPrctl:
            return std::unexpected(
                failure(ChildErrorKind::Confine, "prctl(PR_SET_PDEATHSIG)", report.os_error));
        case StepSetrlimit:
            return std::unexpected(failure(ChildErrorKind::Confine, "setrlimit", report.os_error));
        case StepDup2:
            return std::unexpected(failure(ChildErrorKind::Spawn, "dup2", report.os_error));
        case StepCloseFds:
            return std::unexpected(
                failure(ChildErrorKind::Confine, "close inherited descriptors", report.os_error));
        default:
            return std::unexpected(failure(ChildErrorKind::Spawn, "execve", report.os_error));
        }
    }
    if (got != 0) {
        child.stop();
        return std::unexpected(failure(ChildErrorKind::Spawn, "execve", EIO));
    }
    // The child ran setpgid before execve succeeded.
    child.set_leads_group();
    // This process's peak resident size once the child has started: the kernel counted our peak at the
    // child's execve into the child's own peak.
    const std::uint64_t own_peak_at_start = own_peak_resident();

    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = start + std::min(*options.time_limit, kLongestTimeLimit);

    std::size_t fed = 0;
    std::uint64_t peak_mapped = 0;
    if (stdin_bytes.empty()) stdin_write.reset();

    Capture out{std::move(stdout_read), {}, options.stdout_cap};
    Capture err{std::move(stderr_read), {}, options.stderr_cap};

    auto stopped = [&](ChildEnd end) {
        child.stop();
        ChildRun run;
        run.end = end;
        run.stdout_bytes = std::move(out.bytes);
        run.stderr_bytes = std::move(err.bytes);
        return run;
    };
    auto wait_time = [&]() {
        std::chrono::nanoseconds wait = options.poll_interval;
        if (deadline) wait = std::min<std::chrono::nanoseconds>(wait, *deadline - Clock::now());
        return to_timespec(wait);
    };

    // While the child runs.
    while (true) {
        pollfd fds[3];
        nfds_t count = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        if (stdin_write) {
            in_slot = static_cast<int>(count);
            fds[count++] = pollfd{stdin_write.get(), POLLOUT, 0};
        }
        if (out.fd) {
            out_slot = static_cast<int>(count);
            fds[count++] = pollfd{out.fd.get(), POLLIN, 0};
        }
        if (err.fd) {
            err_slot = static_cast<int>(count);
            fds[count++] = pollfd{err.fd.get(), POLLIN, 0};
        }
        timespec wait = wait_time();
        int ready = ::ppoll(fds, count, &wait, nullptr);
        if (ready < 0 && errno != EINTR)
            return std::unexpected(failure(ChildErrorKind::Internal, "ppoll", errno));

        if (ready > 0 && in_slot >= 0 && fds[in_slot].revents != 0) {
            while (fed < stdin_bytes.size()) {
                ssize_t n = ::write(stdin_write.get(), stdin_bytes.data() + fed, stdin_bytes.size() - fed);
                if (n > 0) {
                    fed += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    int e = n < 0 ? errno : EIO;
                    child.stop();
                    return std::unexpected(failure(ChildErrorKind::StdinWrite, "write", e));
                }
            }
            if (fed == stdin_bytes.size()) stdin_write.reset();
        }
        if (ready > 0 && out_slot >= 0 && fds[out_slot].revents != 0) out.pump();
        if (ready > 0 && err_slot >= 0 && fds[err_slot].revents != 0) err.pump();

        if (out.over || (memory_file && file_size(memory_file.get()) > options.stdout_cap))
            return stopped(ChildEnd::StdoutOverCap);
        if (err.over) return stopped(ChildEnd::StderrOverCap);

        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            child.stop();
            return std::unexpected(failure(ChildErrorKind::Wait, "waitid", e));
        }
        if (info.si_pid == pid) break;

        if (options.memory_watch_limit) {
            auto size = mapped_size(pid);
            if (!size) {
                // A child that ended meanwhile has no size to read: that is not a failure.
                siginfo_t again{};
                if (::waitid(P_PID, static_cast<id_t>(pid), &again, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    again.si_pid == pid)
                    break;
                child.stop();
                return std::unexpected(failure(ChildErrorKind::Measure,
                                               "read /proc/" + std::to_string(pid) + "/statm", size.error()));
            }
            peak_mapped = std::max(peak_mapped, *size);
            if (*size > *options.memory_watch_limit) {
                ChildRun run = stopped(ChildEnd::OverMemory);
                run.peak_mapped_bytes = peak_mapped;
                return run;
            }
        }

        if (deadline && Clock::now() >= *deadline) return stopped(ChildEnd::TimedOut);
        if (options.stop.stop_requested()) return stopped(ChildEnd::Stopped);
    }

    // The child has ended (it is a zombie until reaped, so its group id stays ours): end whatever it
    // left running in its group, then read what is still in the pipes.
    child.kill_group();
    stdin_write.reset();
    while (out.fd || err.fd) {
        if (deadline && Clock::now() >= *deadline) return stopped(ChildEnd::TimedOut);
        pollfd fds[2];
        nfds_t count = 0;
        if (out.fd) fds[count++] = pollfd{out.fd.get(), POLLIN, 0};
        if (err.fd) fds[count++] = pollfd{err.fd.get(), POLLIN, 0};
        timespec wait = wait_time();
        int ready = ::ppoll(fds, count, &wait, nullptr);
        if (ready < 0 && errno != EINTR)
            return std::unexpected(failure(ChildErrorKind::Internal, "ppoll", errno));
        if (ready > 0) {
            if (out.fd) out.pump();
            if (err.fd) err.pump();
        }
    }

    int status = child.reap();
    ChildRun run;
    if (WIFSIGNALED(status)) {
        run.end = ChildEnd::Signaled;
        run.signal = WTERMSIG(status);
    } else {
        run.end = ChildEnd::Exited;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    run.stdout_bytes = std::move(out.bytes);
    run.stderr_bytes = std::move(err.bytes);
    run.stdout_over_cap = out.over;
    run.stderr_over_cap = err.over;
    run.stdout_read_error = out.read_error;
    if (memory_file) {
        auto mapped = map_sealed(memory_file.get(), options.stdout_cap);
        if (!mapped) {
            run.stdout_read_error = mapped.error();
        } else if (!*mapped) {
            run.stdout_over_cap = true;
        } else {
            run.stdout_mapped = std::move(**mapped);
        }
    }
    run.stderr_read_error = err.read_error;
    run.peak_resident_bytes = child.peak_resident();
    if (options.memory_watch_limit && run.peak_resident_bytes <= own_peak_at_start)
        run.peak_resident_bytes = std::min(run.peak_resident_bytes, peak_mapped);
    run.peak_mapped_bytes = peak_mapped;
    return run;
}

} // namespace

MappedOutput::MappedOutput(MappedOutput&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedOutput& MappedOutput::operator=(MappedOutput&& other) noexcept {
    if (this != &other) {
        if (base_ != nullptr) ::munmap(const_cast<void*>(base_), size_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedOutput::~MappedOutput() {
    if (base_ != nullptr) ::munmap(const_cast<void*>(base_), size_);
}

std::string os_error_text(int os_error) {
    char buffer[256];
    // GNU strerror_r: gives a pointer to the text, which may or may not be buffer.
    const char* text = ::strerror_r(os_error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(os_error);
}

std::string ChildError::system_text() const {
    if (os_error != 0) return os_error_text(os_error);
    return step;
}

std::expected<ChildRun, ChildError> run_child(const ChildOptions& options,
                                              std::span<const std::uint8_t> stdin_bytes) {
    try {
        return run_child_impl(options, stdin_bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(failure(ChildErrorKind::Internal, "out of memory for the child's output", 0));
    } catch (const std::exception& e) {
        return std::unexpected(failure(ChildErrorKind::Internal, e.what(), 0));
    } catch (...) {
        return std::unexpected(failure(ChildErrorKind::Internal, "unknown failure", 0));
    }
}

} // namespace kivora_platform
