#include "redaction_core/qpdf.hpp"

#include "qpdf/path_operand.hpp"
#include "base/unicode_props.hpp"
#include "qpdf/text.hpp"

namespace redaction_core::qpdf {

std::expected<kivora_base::JsonValue, EngineError> qpdf_describe(const QpdfSettings& settings,
                                                                 const std::filesystem::path& input,
                                                                 const std::filesystem::path& stream_prefix) {
    auto prefix_arg = detail::qpdf_path_operand(stream_prefix);
    if (!prefix_arg) return std::unexpected(std::move(prefix_arg.error()));
    auto input_arg = detail::qpdf_path_operand(input);
    if (!input_arg) return std::unexpected(std::move(input_arg.error()));

    auto out = run_qpdf_checked(settings, {"--json=2", "--json-key=qpdf", "--json-stream-data=file",
                                           "--json-stream-prefix=" + *prefix_arg, "--decode-level=none",
                                           "--no-warn", *input_arg});
    if (!out) return std::unexpected(std::move(out.error()));

    kivora_base::JsonReadOptions options;
    options.max_depth = 128;
    auto parsed = kivora_base::parse_json(detail::as_chars(*out), options);
    if (!parsed) {
        return std::unexpected(EngineError::qpdf(
            "qpdf's description of the document could not be read; it cannot be redacted safely"));
    }
    return std::move(*parsed);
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
                                                  std::string_view version) {
    auto edited_arg = detail::qpdf_path_operand(edited);
    if (!edited_arg) return std::unexpected(std::move(edited_arg.error()));
    auto final_arg = detail::qpdf_path_operand(final_path);
    if (!final_arg) return std::unexpected(std::move(final_arg.error()));
    auto out =
        run_qpdf_checked(settings, {"--object-streams=generate", "--compress-streams=y", "--recompress-flate",
                                    "--deterministic-id", "--force-version=" + std::string(version),
                                    "--no-warn", *edited_arg, *final_arg});
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

std::optional<std::string> qpdf_version(const QpdfSettings& settings) {
    auto run =
        run_qpdf(settings, QpdfCommand{settings.program, {"--version"}}, std::nullopt, QpdfTimeLimit{10, 0});
    if (!run) return std::nullopt;
    std::string text = detail::utf8_lossy(detail::as_chars(run->stdout_bytes));
    std::string_view first_line = text;
    if (auto lf = first_line.find('\n'); lf != std::string_view::npos) first_line = first_line.substr(0, lf);
    return std::string(kivora_base::trim_white_space(first_line));
}

} // namespace redaction_core::qpdf
