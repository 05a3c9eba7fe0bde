#include "redaction_core/qpdf_background.hpp"

#include <new>
#include <span>
#include <stop_token>
#include <utility>

#include "base/secure_buffer.hpp"

namespace redaction_core::qpdf {

BackgroundQpdfRun::BackgroundQpdfRun(const QpdfSettings& settings, Job job)
    : thread_([this, settings = QpdfSettings(settings), job = std::move(job)](std::stop_token stop) mutable {
          settings.stop = std::move(stop);
          try {
              result_.emplace(job(settings));
          } catch (const std::bad_alloc&) {
              result_.emplace(std::unexpected(EngineError::qpdf("out of memory for qpdf's output")));
          }
      }) {}

BackgroundQpdfRun::~BackgroundQpdfRun() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (result_ && result_->has_value()) kivora_base::secure_wipe(std::span<std::uint8_t>(**result_));
}

BackgroundQpdfRun::Result BackgroundQpdfRun::take() {
    if (thread_.joinable()) thread_.join();
    if (!result_) return std::unexpected(EngineError::qpdf("qpdf's run gave no result"));
    Result out = std::move(*result_);
    result_.reset();
    return out;
}

} // namespace redaction_core::qpdf
