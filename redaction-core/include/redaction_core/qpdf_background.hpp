#pragma once
// A qpdf job run on a thread of its own, beside the caller's work. The job receives the settings with this
// run's stop token in them, so that a run whose result is no longer needed ends at its next wake-up.
// take() waits for the result; leaving the scope without it stops the run and waits for the thread. Bytes
// the run gave in memory of ours (which may be decoded document content) are wiped when the object goes;
// a mapped output is unmapped, which returns its pages to the system.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/qpdf.hpp"

namespace redaction_core::qpdf {

template <class Value>
class BasicBackgroundQpdfRun {
public:
    using Result = std::expected<Value, EngineError>;
    using Job = std::function<Result(const QpdfSettings&)>;

    BasicBackgroundQpdfRun(const QpdfSettings& settings, Job job);
    ~BasicBackgroundQpdfRun();
    BasicBackgroundQpdfRun(const BasicBackgroundQpdfRun&) = delete;
    BasicBackgroundQpdfRun& operator=(const BasicBackgroundQpdfRun&) = delete;

    // Waits for the run and hands over what it gave. Once only.
    Result take();

private:
    std::optional<Result> result_;
    std::jthread thread_;
};

extern template class BasicBackgroundQpdfRun<std::vector<std::uint8_t>>;
extern template class BasicBackgroundQpdfRun<kivora_platform::MappedOutput>;

using BackgroundQpdfRun = BasicBackgroundQpdfRun<std::vector<std::uint8_t>>;
using BackgroundQpdfMappedRun = BasicBackgroundQpdfRun<kivora_platform::MappedOutput>;

} // namespace redaction_core::qpdf
