#include "redaction_core/qpdf.hpp"

#include "qpdf/path_operand.hpp"
#include "base/unicode_props.hpp"
#include "qpdf/text.hpp"

#include <algorithm>

namespace redaction_core::qpdf {
namespace {

struct Damage {
    std::string_view phrase;
    std::string_view label;
};

// Looked for in each lower-cased warning line, in this order; each label is named once.
constexpr Damage kDamage[] = {
    {"error decoding stream data", "a stream could not be decoded"},
    {"input stream is complete", "a stream's data is cut short"},
    {"content normalization", "page content has unreadable tokens"},
    {"stream length", "a stream's length is wrong"},
    {"expected endstream", "a stream is not terminated correctly"},
    {"expected endobj", "an object is not terminated correctly"},
    {"xref", "the cross-reference table is damaged"},
    {"duplicated key", "a dictionary has a duplicated key"},
};

std::string warnings_message(std::span<const std::uint8_t> stderr_bytes) {
    std::string text = detail::utf8_lossy(detail::as_chars(stderr_bytes));
    std::vector<std::string_view> warnings;
    std::string_view rest = text;
    while (true) {
        std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // A warning line begins with "WARNING:" once its leading white space is removed.
        if (kivora_base::trim_white_space(line).starts_with("WARNING:")) warnings.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    std::size_t n = warnings.empty() ? 1 : warnings.size();
    std::string message = "the document contains damaged or undecodable data (" + std::to_string(n) +
                          " qpdf warning" + (n == 1 ? "" : "s") +
                          "), so part of a page may have been lost before redaction; refusing to redact it";

    std::vector<std::string_view> labels;
    for (std::string_view line : warnings) {
        std::string lower = detail::lossy_lower(line);
        for (const Damage& d : kDamage) {
            if (lower.find(d.phrase) != std::string::npos &&
                std::find(labels.begin(), labels.end(), d.label) == labels.end())
                labels.push_back(d.label);
        }
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        message += i == 0 ? ": " : "; ";
        message += labels[i];
    }
    return message;
}

std::expected<std::vector<std::uint8_t>, EngineError>
normalise_at(const QpdfSettings& settings, const std::filesystem::path& input, std::string_view level) {
    auto input_arg = detail::qpdf_path_operand(input);
    if (!input_arg) return std::unexpected(std::move(input_arg.error()));
    auto run = run_qpdf(settings,
                        QpdfCommand{settings.program,
                                    {"--qdf", "--object-streams=disable", std::string(level), *input_arg, "-"}},
                        std::nullopt, qpdf_timeout());
    if (!run) {
        if (run.error().kind == EngineErrorKind::Qpdf &&
            run.error().message.starts_with("qpdf output exceeded")) {
            return std::unexpected(EngineError::qpdf(
                "this document expands too much when its compressed streams are decoded (more than " +
                std::to_string(settings.stdout_cap / 1048576) + " MiB), so it cannot be redacted safely"));
        }
        return std::unexpected(std::move(run.error()));
    }
    if (run->exit_code == 0) return std::move(run->stdout_bytes);
    if (run->exit_code == 3) return std::unexpected(EngineError::qpdf(warnings_message(run->stderr_bytes)));
    return std::unexpected(EngineError::qpdf(qpdf_failure_message(run->exit_code, run->stderr_bytes)));
}

} // namespace

std::expected<std::vector<std::uint8_t>, EngineError> qpdf_normalise(const QpdfSettings& settings,
                                                                     const std::filesystem::path& input) {
    return normalise_at(settings, input, "--decode-level=all");
}

std::expected<std::vector<std::uint8_t>, EngineError>
qpdf_normalise_keeping_jpeg(const QpdfSettings& settings, const std::filesystem::path& input) {
    return normalise_at(settings, input, "--decode-level=specialized");
}

} // namespace redaction_core::qpdf
