#include "redaction_core/qpdf.hpp"

#include "base/unicode_props.hpp"
#include "qpdf/memory_file.hpp"
#include "qpdf/path_operand.hpp"
#include "qpdf/text.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace redaction_core::qpdf {

namespace {

constexpr std::string_view kUnreadableDescription =
    "qpdf's description of the document could not be read; it cannot be redacted safely";

// The description's text, in a memory file: it is read where it lies, never copied as it grows.
std::expected<kivora_platform::MappedOutput, EngineError> describe_text(const QpdfSettings& settings,
                                                                        const std::filesystem::path& input,
                                                                        const std::filesystem::path& stream_prefix) {
    auto prefix_arg = detail::qpdf_path_operand(stream_prefix);
    if (!prefix_arg) return std::unexpected(std::move(prefix_arg.error()));
    auto input_arg = detail::qpdf_path_operand(input);
    if (!input_arg) return std::unexpected(std::move(input_arg.error()));
    return run_qpdf_checked_mapped(settings, {"--json=2", "--json-key=qpdf", "--json-stream-data=file",
                                              "--json-stream-prefix=" + *prefix_arg, "--decode-level=none",
                                              "--no-warn", *input_arg});
}

} // namespace

std::expected<kivora_base::JsonValue, EngineError> qpdf_describe(const QpdfSettings& settings,
                                                                 const std::filesystem::path& input,
                                                                 const std::filesystem::path& stream_prefix) {
    auto out = describe_text(settings, input, stream_prefix);
    if (!out) return std::unexpected(std::move(out.error()));
    auto parsed = kivora_base::parse_json(detail::as_chars(out->bytes()), inflate::qpdf_json_read_options());
    if (!parsed) return std::unexpected(EngineError::qpdf(std::string(kUnreadableDescription)));
    return std::move(*parsed);
}

std::expected<inflate::QpdfDescription, EngineError> qpdf_describe_indexed(const QpdfSettings& settings,
                                                                         const std::filesystem::path& input,
                                                                         const std::filesystem::path& stream_prefix) {
    auto out = describe_text(settings, input, stream_prefix);
    if (!out) return std::unexpected(std::move(out.error()));
    auto text = std::make_shared<kivora_platform::MappedOutput>(std::move(*out));
    const std::string_view chars = detail::as_chars(text->bytes());
    auto read = inflate::QpdfDescription::read(chars, std::move(text));
    if (!read) return std::unexpected(EngineError::qpdf(std::string(kUnreadableDescription)));
    return std::move(*read);
}

std::expected<kivora_platform::MappedOutput, EngineError>
qpdf_expand_to_stdout(const QpdfSettings& settings, const std::filesystem::path& file) {
    auto file_arg = detail::qpdf_path_operand(file);
    if (!file_arg) return std::unexpected(std::move(file_arg.error()));
    return run_qpdf_checked_mapped(
        settings, {"--qdf", "--object-streams=disable", "--decode-level=all", "--no-warn", *file_arg, "-"});
}

std::expected<void, EngineError> qpdf_final_write(const QpdfSettings& settings,
                                                  const std::filesystem::path& edited,
                                                  const std::filesystem::path& final_path,
                                                  std::string_view version, FinalFlate flate) {
    auto edited_arg = detail::qpdf_path_operand(edited);
    if (!edited_arg) return std::unexpected(std::move(edited_arg.error()));
    auto final_arg = detail::qpdf_path_operand(final_path);
    if (!final_arg) return std::unexpected(std::move(final_arg.error()));
    std::vector<std::string> args{"--object-streams=generate", "--compress-streams=y"};
    if (flate == FinalFlate::Recompress) args.emplace_back("--recompress-flate");
    for (std::string arg : {std::string("--deterministic-id"), "--force-version=" + std::string(version),
                            std::string("--no-warn"), *edited_arg, *final_arg})
        args.push_back(std::move(arg));
    auto out = run_qpdf_checked(settings, args);
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

namespace {

// The program file a version line was read from: its path as given and the identity and last change of
// the file it names (links followed), so that a program replaced or changed in place is asked again.
struct ProgramIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const ProgramIdentity&, const ProgramIdentity&) = default;
};

std::optional<ProgramIdentity> program_identity(const std::filesystem::path& program) {
    struct stat st {};
    if (!program.is_absolute() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return ProgramIdentity{program.native(), st.st_dev,      st.st_ino,
                           st.st_size,       ns(st.st_mtim), ns(st.st_ctim)};
}

// The last version line read, for the program it was read from (a run of qpdf per output otherwise).
std::mutex g_version_mutex;
std::optional<std::pair<ProgramIdentity, std::string>> g_version;

} // namespace

std::optional<std::string> qpdf_version(const QpdfSettings& settings) {
    const std::optional<ProgramIdentity> identity = program_identity(settings.program);
    if (identity) {
        std::lock_guard lock(g_version_mutex);
        if (g_version && g_version->first == *identity) return g_version->second;
    }
    auto run =
        run_qpdf(settings, QpdfCommand{settings.program, {"--version"}}, std::nullopt, QpdfTimeLimit{10, 0});
    if (!run) return std::nullopt;
    std::string text = detail::utf8_lossy(detail::as_chars(run->stdout_bytes));
    std::string_view first_line = text;
    if (auto lf = first_line.find('\n'); lf != std::string_view::npos) first_line = first_line.substr(0, lf);
    std::string version(kivora_base::trim_white_space(first_line));
    // Kept only when the file did not change while it ran.
    if (identity && program_identity(settings.program) == identity) {
        std::lock_guard lock(g_version_mutex);
        g_version.emplace(*identity, version);
    }
    return version;
}

std::expected<std::vector<std::uint8_t>, EngineError>
qpdf_select_pages(const QpdfSettings& settings, std::span<const std::uint8_t> pdf,
                  std::span<const std::uint32_t> pages) {
    std::string numbers;
    for (std::uint32_t page : pages)
        numbers += (numbers.empty() ? "" : ",") + std::to_string(page);
    if (numbers.empty()) return std::unexpected(EngineError::qpdf("no pages were chosen"));
    detail::MemoryFile input("kivora-qpdf-pages");
    if (input.fd() < 0 || !detail::write_all(input.fd(), pdf.data(), pdf.size()))
        return std::unexpected(EngineError::io("memory file: " + std::string(std::strerror(errno))));
    const int handed[] = {input.fd()};
    auto ran =
        run_qpdf(settings,
                 QpdfCommand{settings.program,
                             {"--no-warn", "--empty", "--pages", "/proc/self/fd/3", numbers, "--", "-"},
                             false},
                 std::nullopt, qpdf_timeout(), handed);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (ran->exit_code != 0 && ran->exit_code != 3)
        return std::unexpected(EngineError::qpdf(qpdf_failure_message(ran->exit_code, ran->stderr_bytes)));
    return std::move(ran->stdout_bytes);
}

} // namespace redaction_core::qpdf
