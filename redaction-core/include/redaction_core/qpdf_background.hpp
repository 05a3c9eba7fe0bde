#pragma once
// A qpdf job run on a thread of its own, beside the caller's work. The job receives the settings with this
// run's stop token in them, so that a run whose result is no longer needed ends at its next wake-up.
// take() waits for the result; leaving the scope without it stops the run and waits for the thread. The
// bytes the run gave (which may be decoded document content) are wiped when the object goes.

#include <expected>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "redaction_core/engine_error.hpp"
#include "redaction_core/qpdf.hpp"

namespace redaction_core::qpdf {

class BackgroundQpdfRun {
public:
    using Result = std::expected<std::vector<std::uint8_t>, EngineError>;
    using Job = std::function<Result(const QpdfSettings&)>;

    BackgroundQpdfRun(const QpdfSettings& settings, Job job);
    ~BackgroundQpdfRun();
    BackgroundQpdfRun(const BackgroundQpdfRun&) = delete;
    BackgroundQpdfRun& operator=(const BackgroundQpdfRun&) = delete;

    // Waits for the run and hands over what it gave. Once only.
    Result take();

private:
    std::optional<Result> result_;
    std::jthread thread_;
};

} // namespace redaction_core::qpdf
