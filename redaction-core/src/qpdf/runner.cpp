#include "redaction_core/qpdf.hpp"

#include "platform/child_process.hpp"
#include "qpdf/text.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace redaction_core::qpdf {
namespace {

using kivora_platform::ChildEnd;
using kivora_platform::ChildError;
using kivora_platform::ChildErrorKind;
using kivora_platform::ChildRun;

// Longest time limit passed on; longer limits are clamped so the deadline stays representable (the
// message still names the requested seconds).
constexpr std::uint64_t kLongestSeconds = 3'000'000'000ULL; // about 95 years

// The kernel's address-space limit sits this far above the memory limit: qpdf survives a refused
// allocation by warning (silently under --no-warn) and exiting 3 with the stream left undecoded, so a
// refusal at the limit itself would pass for success. Growth up to the backstop is seen by the memory
// watch instead, which stops the run; the backstop bounds what a single allocation may reserve.
constexpr std::uint64_t kAddressSpaceFactor = 4;

// The C library's allocator settings qpdf runs under. By default glibc returns freed memory at the top of
// its heap to the system at once and moves its mmap threshold as blocks come and go; qpdf collects every
// stream's data in a buffer that grows by doubling and is freed after the stream is written, so a document
// of many large decoded streams (a scanned file: ~2 MB per page) had every buffer's pages mapped, faulted
// in and given back again, stream after stream (the expansion of a 50-page scan spent three quarters of its
// time so). These are the limits glibc's own moving thresholds rise to (32 MiB for mmap, twice that kept
// at the top), fixed from the start: qpdf's output and its exit are unchanged, and the heap keeps at most
// 64 MiB more mapped than it uses, well inside the address-space backstop.
constexpr std::string_view kAllocatorTunables =
    "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864";

// Texts with which common runtimes report an allocation the address-space limit refused (lower case).
constexpr std::string_view kAllocationFailurePhrases[] = {
    "bad_alloc",              // C++ (qpdf: "std::bad_alloc")
    "out of memory",          // C libraries, zlib, libjpeg
    "cannot allocate memory", // strerror(ENOMEM)
    "memoryerror",            // Python
};

std::string program_text(const std::filesystem::path& program) {
    return detail::utf8_lossy(program.native());
}

std::string mib(std::uint64_t bytes) {
    return std::to_string(bytes / 1048576) + " MiB";
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The first unsigned decimal number in `text` after `key`, or none.
std::optional<std::uint64_t> number_after(std::string_view text, std::string_view key) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::uint64_t value = 0;
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == first) return std::nullopt;
    return value;
}

// The start of a small file of the kernel's, or none.
std::optional<std::string> read_kernel_file(const char* path) {
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return std::nullopt;
    std::string text(4096, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    text.resize(got);
    return text;
}

std::string output_exceeded(std::size_t cap) {
    return "qpdf output exceeded " + std::to_string(cap) + " bytes";
}
std::string stderr_exceeded() {
    return "qpdf stderr exceeded " + std::to_string(kQpdfStderrCap) + " bytes";
}

bool memory_limit_hit(const ChildRun& run, std::uint64_t memory_limit) {
    if (run.peak_resident_bytes > memory_limit) return true;
    if (run.end == ChildEnd::Signaled && run.signal == SIGKILL) return true;
    std::string err = detail::lossy_lower(detail::as_chars(run.stderr_bytes));
    return std::any_of(std::begin(kAllocationFailurePhrases), std::end(kAllocationFailurePhrases),
                       [&](std::string_view phrase) { return err.find(phrase) != std::string::npos; });
}

EngineError from_child_error(const ChildError& error, const std::filesystem::path& program) {
    switch (error.kind) {
    case ChildErrorKind::Spawn:
        return EngineError::qpdf("spawn " + program_text(program) + ": " + error.system_text());
    case ChildErrorKind::Confine:
        return EngineError::qpdf("qpdf's memory limit could not be applied (" + error.step + ": " +
                                 error.system_text() + "), so it was not run");
    case ChildErrorKind::StdinWrite:
        return EngineError::qpdf("write stdin: " + error.system_text());
    case ChildErrorKind::Wait:
        return EngineError::qpdf("wait " + program_text(program) + ": " + error.system_text());
    case ChildErrorKind::Measure:
        return EngineError::qpdf("qpdf's memory use could not be measured (" + error.step + ": " +
                                 error.system_text() + "), so it was stopped");
    case ChildErrorKind::Internal:
        break;
    }
    if (error.os_error != 0)
        return EngineError::qpdf(error.step + " " + program_text(program) + ": " + error.system_text());
    return EngineError::qpdf("qpdf could not be run: " + error.step);
}

} // namespace

QpdfSettings sized_for_document(const QpdfSettings& settings, DeclaredSize declared,
                                std::uint64_t machine_free) {
    const std::uint64_t objects = std::min(declared.objects, declared.bytes / kFileBytesPerDeclaredObject);
    const std::uint64_t for_objects = saturating_product(objects, kQpdfBytesPerObject);
    const std::uint64_t for_bytes = saturating_product(declared.bytes, kQpdfBytesPerFileByte);
    const std::uint64_t need = for_objects > UINT64_MAX - for_bytes ? UINT64_MAX : for_objects + for_bytes;
    if (need <= settings.memory_limit) return settings;
    QpdfSettings sized = settings;
    const std::uint64_t usable = machine_free / 4 * 3;
    const bool short_of_need = need > usable;
    sized.memory_limit = short_of_need ? std::max(settings.memory_limit, usable) : need;
    sized.budget = MemoryBudget{declared, need, machine_free, short_of_need};
    return sized;
}

std::uint64_t machine_memory_free() {
    const auto meminfo = read_kernel_file("/proc/meminfo");
    const auto available_kib = meminfo ? number_after(*meminfo, "MemAvailable:") : std::nullopt;
    if (!available_kib) return 0;
    std::uint64_t free = saturating_product(*available_kib, 1024);
    // A control group's limit ("max" when there is none) bounds what this process and its children may take.
    const auto max = read_kernel_file("/sys/fs/cgroup/memory.max");
    const auto current = read_kernel_file("/sys/fs/cgroup/memory.current");
    const auto max_bytes = max ? number_after(*max, "") : std::nullopt;
    const auto current_bytes = current ? number_after(*current, "") : std::nullopt;
    if (max_bytes && current_bytes)
        free = std::min(free, *max_bytes > *current_bytes ? *max_bytes - *current_bytes : 0);
    return free;
}

std::string qpdf_memory_message(const QpdfSettings& settings) {
    const std::string used =
        "qpdf needed more than " + mib(settings.memory_limit) + " of memory reading this document";
    const std::string bomb = ", so it was stopped; the document may be built to exhaust memory (a "
                             "decompression bomb) and cannot be "
                             "redacted safely";
    if (!settings.budget) return used + bomb;
    const MemoryBudget& budget = *settings.budget;
    if (!budget.machine_short)
        return used + ", more than a document of its declared size (" +
               std::to_string(budget.declared.objects) + " objects in " +
               std::to_string(budget.declared.bytes) + " bytes) needs" + bomb;
    return used + ", so it was stopped: the document declares " + std::to_string(budget.declared.objects) +
           " objects in " + std::to_string(budget.declared.bytes) + " bytes, for which qpdf may need up to " +
           mib(budget.need) + ", and this machine " +
           (budget.machine == 0 ? std::string("did not say how much memory it has free")
                                : "has " + mib(budget.machine) + " free") +
           "; the document is too large to be redacted on this machine (free memory by closing other "
           "programs, "
           "or use a machine with more)";
}

std::uint64_t parse_qpdf_timeout_secs(const char* value) {
    if (value == nullptr) return kQpdfDefaultTimeoutSecs;
    std::string_view text(value);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return kQpdfDefaultTimeoutSecs;
    std::uint64_t seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kQpdfDefaultTimeoutSecs;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (UINT64_MAX - digit) / 10) return kQpdfDefaultTimeoutSecs;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

QpdfTimeLimit qpdf_timeout() {
    static const QpdfTimeLimit limit{parse_qpdf_timeout_secs(std::getenv("QPDF_TIMEOUT_SECS")), 0};
    return limit;
}

QpdfSettings qpdf_settings_from_env() {
    QpdfSettings settings;
    if (const char* bin = std::getenv("QPDF_BIN"); bin != nullptr && bin[0] == '/') {
        settings.program = std::string(bin);
        return settings;
    }
    settings.program = "/usr/bin/qpdf";
    for (const char* candidate : {"/usr/bin/qpdf", "/usr/local/bin/qpdf", "/bin/qpdf"}) {
        if (::access(candidate, X_OK) == 0) {
            settings.program = candidate;
            break;
        }
    }
    return settings;
}

std::expected<QpdfRun, EngineError> run_qpdf(const QpdfSettings& settings, const QpdfCommand& command,
                                             std::optional<std::span<const std::uint8_t>> stdin_payload,
                                             QpdfTimeLimit time_limit, std::span<const int> inherited_fds) {
    if (stdin_payload && stdin_payload->size() > kQpdfStdinLimit) {
        return std::unexpected(EngineError::qpdf("qpdf stdin payload of " +
                                                 std::to_string(stdin_payload->size()) + " bytes exceeds " +
                                                 std::to_string(kQpdfStdinLimit)));
    }

    kivora_platform::ChildOptions options;
    options.program = command.program;
    options.args = command.args;
    options.environment = kivora_platform::minimal_child_environment();
    options.environment->emplace_back(kAllocatorTunables);
    options.memory_watch_limit = settings.memory_limit;
    options.address_space_limit = settings.memory_limit > UINT64_MAX / kAddressSpaceFactor
                                      ? UINT64_MAX
                                      : settings.memory_limit * kAddressSpaceFactor;
    options.stdout_cap = settings.stdout_cap;
    options.stdout_to_memory_file = command.stdout_to_memory_file;
    options.stderr_cap = kQpdfStderrCap;
    std::uint64_t seconds = std::min(time_limit.seconds, kLongestSeconds);
    options.time_limit =
        std::chrono::seconds(seconds) +
        std::chrono::nanoseconds(std::min<std::uint32_t>(time_limit.nanoseconds, 999'999'999));
    options.poll_interval = std::chrono::milliseconds(5);
    options.stop = settings.stop;
    options.inherited_fds.assign(inherited_fds.begin(), inherited_fds.end());

    auto child = kivora_platform::run_child(options, stdin_payload.value_or(std::span<const std::uint8_t>{}));
    if (!child) return std::unexpected(from_child_error(child.error(), command.program));

    ChildRun& run = *child;
    switch (run.end) {
    case ChildEnd::StdoutOverCap:
        return std::unexpected(EngineError::qpdf(output_exceeded(settings.stdout_cap)));
    case ChildEnd::StderrOverCap:
        return std::unexpected(EngineError::qpdf(stderr_exceeded()));
    case ChildEnd::OverMemory:
        return std::unexpected(EngineError::qpdf(qpdf_memory_message(settings)));
    case ChildEnd::TimedOut:
        return std::unexpected(
            EngineError::qpdf("qpdf timed out after " + std::to_string(time_limit.seconds) + "s"));
    case ChildEnd::Stopped:
        return std::unexpected(EngineError::qpdf(std::string(kQpdfStoppedMessage)));
    case ChildEnd::Exited:
    case ChildEnd::Signaled:
        break;
    }

    // A run whose memory use may have reached the limit never counts as a success.
    if (memory_limit_hit(run, settings.memory_limit))
        return std::unexpected(EngineError::qpdf(qpdf_memory_message(settings)));
    if (run.stdout_over_cap) return std::unexpected(EngineError::qpdf(output_exceeded(settings.stdout_cap)));
    if (run.stdout_read_error != 0)
        return std::unexpected(
            EngineError::qpdf("read stdout: " + kivora_platform::os_error_text(run.stdout_read_error)));
    if (run.stderr_over_cap) return std::unexpected(EngineError::qpdf(stderr_exceeded()));
    if (run.stderr_read_error != 0)
        return std::unexpected(
            EngineError::qpdf("read stderr: " + kivora_platform::os_error_text(run.stderr_read_error)));

    QpdfRun result;
    result.stdout_bytes = std::move(run.stdout_bytes);
    result.stdout_mapped = std::move(run.stdout_mapped);
    result.stderr_bytes = std::move(run.stderr_bytes);
    result.exit_code = run.end == ChildEnd::Signaled ? 128 + run.signal : run.exit_code;
    return result;
}

namespace {

// A run of the command that ended with exit code 0 or 3 (warnings); any other code fails with
// qpdf_failure_message.
std::expected<QpdfRun, EngineError> run_checked(const QpdfSettings& settings, QpdfCommand command,
                                                QpdfTimeLimit time_limit) {
    auto run = run_qpdf(settings, command, std::nullopt, time_limit);
    if (!run) return std::unexpected(std::move(run.error()));
    if (run->exit_code == 0 || run->exit_code == 3) return std::move(*run);
    return std::unexpected(EngineError::qpdf(qpdf_failure_message(run->exit_code, run->stderr_bytes)));
}

} // namespace

std::expected<std::vector<std::uint8_t>, EngineError> run_qpdf_checked(const QpdfSettings& settings,
                                                                       const std::vector<std::string>& args,
                                                                       QpdfTimeLimit time_limit) {
    auto run = run_checked(settings, QpdfCommand{settings.program, args}, time_limit);
    if (!run) return std::unexpected(std::move(run.error()));
    return std::move(run->stdout_bytes);
}

std::expected<kivora_platform::MappedOutput, EngineError>
run_qpdf_checked_mapped(const QpdfSettings& settings, const std::vector<std::string>& args) {
    auto run = run_checked(settings, QpdfCommand{settings.program, args, true}, qpdf_timeout());
    if (!run) return std::unexpected(std::move(run.error()));
    return std::move(run->stdout_mapped);
}

std::expected<std::vector<std::uint8_t>, EngineError> run_qpdf_checked(const QpdfSettings& settings,
                                                                       const std::vector<std::string>& args) {
    return run_qpdf_checked(settings, args, qpdf_timeout());
}

} // namespace redaction_core::qpdf
