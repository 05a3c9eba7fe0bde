#include "redaction_core/qpdf_background.hpp"

#include <new>
#include <span>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "base/secure_buffer.hpp"

namespace redaction_core::qpdf {

template <class Value>
BasicBackgroundQpdfRun<Value>::BasicBackgroundQpdfRun(const QpdfSettings& settings, Job job)
    : thread_([this, settings = QpdfSettings(settings), job = std::move(job)](std::stop_token stop) mutable {
          settings.stop = std::move(stop);
          try {
              result_.emplace(job(settings));
          } catch (const std::bad_alloc&) {
              result_.emplace(std::unexpected(EngineError::qpdf("out of memory for qpdf's output")));
          }
      }) {}

template <class Value>
BasicBackgroundQpdfRun<Value>::~BasicBackgroundQpdfRun() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if constexpr (std::is_same_v<Value, std::vector<std::uint8_t>>) {
        if (result_ && result_->has_value()) kivora_base::secure_wipe(std::span<std::uint8_t>(**result_));
    }
}

template <class Value>
typename BasicBackgroundQpdfRun<Value>::Result BasicBackgroundQpdfRun<Value>::take() {
    if (thread_.joinable()) thread_.join();
    if (!result_) return std::unexpected(EngineError::qpdf("qpdf's run gave no result"));
    Result out = std::move(*result_);
    result_.reset();
    return out;
}

template class BasicBackgroundQpdfRun<std::vector<std::uint8_t>>;
template class BasicBackgroundQpdfRun<kivora_platform::MappedOutput>;

} // namespace redaction_core::qpdf
