#pragma once
// Running the external qpdf program, and the fixed qpdf command lines the rest of the system uses.
//
// Every run goes through run_qpdf, which starts qpdf as a confined child process (kivora_platform's
// child-process layer: own process group, address-space limit set before exec, killed with its group on
// any stop, always reaped, never through a shell) and bounds it four ways: a wall-clock time limit, the
// memory limit of the settings, a cap on each output stream and a cap on the standard-input payload.
// A run that breaks a bound is stopped and fails with a fixed, readable message. Failures are EngineError
// values of the qpdf kind, except qpdf_path_arg's, which are of the I/O kind.
//
// Exit codes: qpdf exits 3 after warnings (Debian's 11.3 does so even with --no-warn). The checked runs
// take 0 and 3 as success; qpdf_normalise refuses a document on 3. A qpdf that dies from a signal is
// reported with exit code 128 + the signal number (never 0 or 3).
//
// Memory: while qpdf runs, its mapped size is read at every 5 ms wake-up and a size above the memory limit
// stops it with the memory message (the kernel's RLIMIT_AS is set four times higher, as a backstop for
// single huge reservations). qpdf survives an allocation the kernel refuses by warning and exiting 3 with
// the stream left undecoded, silently under --no-warn, so a limit enforced only by the kernel would pass
// for success. A run also counts as having hit the limit when its peak resident size exceeded it, when its
// standard error reports a refused allocation ("std::bad_alloc", "out of memory", "Cannot allocate
// memory", "MemoryError") or when something other than the runner killed it with SIGKILL (the kernel's
// out-of-memory killer); such a run fails with the memory message whatever its exit code.

#include "base/json.hpp"
#include "platform/child_process.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/inflate/qpdf_description.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::qpdf {

inline constexpr std::size_t kQpdfStdinLimit = 8192;
inline constexpr std::size_t kQpdfStdoutCap = 536870912;      // 512 MiB
inline constexpr std::size_t kQpdfStderrCap = 65536;          // 64 KiB
inline constexpr std::uint64_t kQpdfMemoryLimit = 1073741824; // 1 GiB
inline constexpr std::uint64_t kQpdfDefaultTimeoutSecs = 120;

// What a document declares of its own size, read from the file before qpdf runs: the /Size of its newest
// cross-reference section and its length in bytes.
struct DeclaredSize {
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
};

// What qpdf 11 holds in memory for a document it reads, at most: it resolves every object of the file in any
// run over it (measured at 4 to 5 KiB an object, 5 KiB for 2,000 pages of 100 link annotations each packed
// in object streams), and keeps the file's bytes and the buffers of its largest streams besides. Both
// figures leave room above what was measured.
inline constexpr std::uint64_t kQpdfBytesPerObject = 8192;
inline constexpr std::uint64_t kQpdfBytesPerFileByte = 16;
// The fewest bytes of the file one declared object is taken to occupy (real files use 20 and more, packed in
// compressed object streams): a count declared beyond the file's bytes / this is not believed.
inline constexpr std::uint64_t kFileBytesPerDeclaredObject = 8;

// Why a run's memory limit is what it is, for a limit raised above the default for a large document.
struct MemoryBudget {
    DeclaredSize declared;
    std::uint64_t need = 0;     // what qpdf needs for a document of the declared size
    std::uint64_t machine = 0;  // the memory the machine had free for it (0: could not be read)
    bool machine_short = false; // the limit is below `need`: the machine cannot give what the document needs
};

// How to run qpdf.
struct QpdfSettings {
    // The qpdf executable: a path, or a name looked up along PATH.
    std::filesystem::path program = "qpdf";
    // Memory limit of the qpdf process (its mapped size), in bytes.
    std::uint64_t memory_limit = kQpdfMemoryLimit;
    // Set when memory_limit was raised for a large document (sized_for_document); it decides what a run
    // over the limit is reported as.
    std::optional<MemoryBudget> budget;
    // Set by the application's qpdf locator; the runner and the jobs do not read it.
    bool located = false;
    // A stop asked for through this token stops a run at its next wake-up, which then fails with
    // kQpdfStoppedMessage: for a run started beside other work whose result is no longer needed.
    std::stop_token stop;
    // Most bytes of standard output one run may write; a run that writes more is stopped and fails.
    std::size_t stdout_cap = kQpdfStdoutCap;
};

inline constexpr std::string_view kQpdfStoppedMessage = "qpdf was stopped because its result was no longer needed";

// A time limit of one run.
struct QpdfTimeLimit {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// The program and its arguments, passed as they are (one argv entry each).
struct QpdfCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Standard output goes to a memory file and comes back mapped (QpdfRun::stdout_mapped), under the same
    // cap: for runs that write hundreds of megabytes.
    bool stdout_to_memory_file = false;
};

// The outcome of a run that ended by itself.
struct QpdfRun {
    std::vector<std::uint8_t> stdout_bytes; // at most the settings' stdout_cap bytes
    kivora_platform::MappedOutput stdout_mapped; // instead, for a command with stdout_to_memory_file
    std::vector<std::uint8_t> stderr_bytes; // at most kQpdfStderrCap bytes
    std::int32_t exit_code = 0;
};

// program: the environment variable QPDF_BIN taken whole when it is an absolute path, else the first
// of /usr/bin/qpdf, /usr/local/bin/qpdf and /bin/qpdf that is an executable file, else /usr/bin/qpdf;
// never looked up along PATH or relative to the current folder. Memory limit 1 GiB.
QpdfSettings qpdf_settings_from_env();

// The settings for runs over a document of the declared size when the machine has `machine_free` bytes of
// memory free. The memory qpdf needs for it is kQpdfBytesPerObject for each declared object (at most the
// file's bytes / kFileBytesPerDeclaredObject of them) and kQpdfBytesPerFileByte for each byte. A need within
// settings.memory_limit leaves the settings as they are; a larger one becomes the limit when three quarters
// of the free memory hold it (the rest is left to the program itself and the machine's other work), and is
// otherwise cut to those three quarters (never below settings.memory_limit) and marked machine_short. Either
// way `budget` is set.
QpdfSettings sized_for_document(const QpdfSettings& settings, DeclaredSize declared,
                                std::uint64_t machine_free);

// The memory the machine has free for a new process, in bytes: the kernel's estimate of available memory
// (/proc/meminfo's MemAvailable), lowered to what the control group's limit leaves (cgroup v2 memory.max less
// memory.current) when one is set; 0 when it cannot be read.
std::uint64_t machine_memory_free();

// What a run that went over settings.memory_limit fails with. Within the default limit, or within one raised
// to what the document needs: qpdf needed more memory than a document of its size does, so it may be built to
// exhaust memory (a decompression bomb). Under a limit the machine cut short: the document is too large for
// this machine.
std::string qpdf_memory_message(const QpdfSettings& settings);

// The QPDF_TIMEOUT_SECS rule: an optional "+" followed by one or more decimal digits that fit in 64 bits
// gives that many seconds; anything else (unset = nullptr, empty, a sign alone, "-", spaces, letters,
// overflow) gives 120.
std::uint64_t parse_qpdf_timeout_secs(const char* value);

// The time limit of checked runs and normalisation: QPDF_TIMEOUT_SECS, read on first use and kept for the
// life of the process.
QpdfTimeLimit qpdf_timeout();

// One run of the command under settings.memory_limit, the output caps and the time limit, with the
// standard-input payload (at most kQpdfStdinLimit bytes) written to qpdf and then closed; without one,
// standard input is closed at once.
// `inherited_fds` are handed to qpdf as descriptors 3, 4, ... (named to it as /proc/self/fd/3, ...): a
// job file held in memory, never written to disk.
std::expected<QpdfRun, EngineError> run_qpdf(const QpdfSettings& settings, const QpdfCommand& command,
                                             std::optional<std::span<const std::uint8_t>> stdin_payload,
                                             QpdfTimeLimit time_limit, std::span<const int> inherited_fds = {});

// settings.program with args, no standard input, the QPDF_TIMEOUT_SECS limit (or the given one). Exit 0 or
// 3 gives standard output; any other code fails with qpdf_failure_message.
std::expected<std::vector<std::uint8_t>, EngineError> run_qpdf_checked(const QpdfSettings& settings,
                                                                       const std::vector<std::string>& args);
std::expected<std::vector<std::uint8_t>, EngineError> run_qpdf_checked(const QpdfSettings& settings,
                                                                       const std::vector<std::string>& args,
                                                                       QpdfTimeLimit time_limit);
// run_qpdf_checked with standard output written to a memory file and given back mapped.
std::expected<kivora_platform::MappedOutput, EngineError>
run_qpdf_checked_mapped(const QpdfSettings& settings, const std::vector<std::string>& args);

// "qpdf could not process the document (exit N)" with ": " + a reason when standard error (read as UTF-8,
// lower-cased) contains one of the known phrases.
std::string qpdf_failure_message(std::int32_t exit_code, std::span<const std::uint8_t> stderr_bytes);

// The path as argument text when it is valid UTF-8; otherwise an I/O error "non-utf8 path: " followed by
// the path quoted with its invalid bytes as \xNN.
std::expected<std::string, EngineError> qpdf_path_arg(const std::filesystem::path& path);

// --- The fixed jobs. Every path is made absolute before it is handed to qpdf (so that no path can be
// read as an option or a response file), then converted with qpdf_path_arg.

// qpdf's JSON description (version 2) of input without decoding any stream; stream data is written to
// files named after stream_prefix. Fails with "qpdf's description of the document could not be read; it
// cannot be redacted safely" when the output is not exactly one JSON value (nesting limit 128).
std::expected<kivora_base::JsonValue, EngineError> qpdf_describe(const QpdfSettings& settings,
                                                                 const std::filesystem::path& input,
                                                                 const std::filesystem::path& stream_prefix);
// The same run and refusal, read into an index of the object map that keeps only the stream entries parsed
// (inflate::QpdfDescription): for a document of many objects a fraction of the parsed tree's memory.
std::expected<inflate::QpdfDescription, EngineError> qpdf_describe_indexed(const QpdfSettings& settings,
                                                                         const std::filesystem::path& input,
                                                                         const std::filesystem::path& stream_prefix);

// The document fully expanded (QDF form, no object streams, every stream decoded), from standard output:
// written to a memory file and mapped, not copied (a scanned document expands to hundreds of megabytes).
std::expected<kivora_platform::MappedOutput, EngineError>
qpdf_expand_to_stdout(const QpdfSettings& settings, const std::filesystem::path& file);

// The document normalised for editing (as qpdf_expand_to_stdout, but with warnings on). A normalisation
// that qpdf finished with warnings (exit 3) is refused, naming the kinds of damage it reported.
std::expected<std::vector<std::uint8_t>, EngineError> qpdf_normalise(const QpdfSettings& settings,
                                                                     const std::filesystem::path& input);

// qpdf_normalise with every lossless filter decoded and JPEG (DCT) data left as it is stored: the same
// run, refusals and messages, with --decode-level=specialized in place of --decode-level=all.
std::expected<std::vector<std::uint8_t>, EngineError>
qpdf_normalise_keeping_jpeg(const QpdfSettings& settings, const std::filesystem::path& input);

// What the final write does with the streams it is handed Flate-encoded: decodes and encodes them again
// (--recompress-flate), which drops whatever follows the end of the compressed data, or keeps them as
// handed (for a caller that hands no Flate stream but those it encoded itself).
enum class FinalFlate : std::uint8_t { Recompress, KeepAsHanded };

// Writes final from edited: object streams generated, plain streams compressed, Flate streams as `flate`
// says, deterministic /ID, the given PDF version forced.
std::expected<void, EngineError> qpdf_final_write(const QpdfSettings& settings,
                                                  const std::filesystem::path& edited,
                                                  const std::filesystem::path& final_path,
                                                  std::string_view version,
                                                  FinalFlate flate = FinalFlate::Recompress);

// The pages of pdf whose numbers (from 1) are given, in that order, as a document of their own: qpdf
// copies each page with what it inherits and what it uses (annotations and form fields included) into an
// empty document, so nothing of the other pages is written. qpdf reads the document from a memory file,
// never from disk. Refusals: the runner's text, or qpdf_failure_message.
std::expected<std::vector<std::uint8_t>, EngineError> qpdf_select_pages(const QpdfSettings& settings,
                                                                        std::span<const std::uint8_t> pdf,
                                                                        std::span<const std::uint32_t> pages);

// qpdf's version line (the first line of "qpdf --version", trimmed; possibly empty), or none when qpdf
// could not be run within 10 seconds. A program named by an absolute path is asked once per process while
// its file stays the same (the same file, size and change times); another program or a changed file is
// asked again, and so is a program that gave no answer.
std::optional<std::string> qpdf_version(const QpdfSettings& settings);

} // namespace redaction_core::qpdf
