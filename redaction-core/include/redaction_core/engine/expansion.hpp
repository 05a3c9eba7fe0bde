#pragma once
// The expansion guard: before anything decodes the input's compressed streams, measure or bound how far
// each filtered stream expands, working only from qpdf's JSON description (version 2, stream data
// written undecoded into files under the working folder's raw folder), and refuse the document when one
// stream passes its cap (64 MiB for a stream some dictionary names as /Contents, 256 MiB otherwise), all
// measured streams together pass 512 MiB, or a stream that must be measured cannot be.
//
// No decoder ever holds more than limit + 1 bytes: the last stage of every chain is counted or estimated,
// earlier stages decode into one bounded buffer, and a stream is abandoned as soon as it passes its limit.
// Streams without filters, or with a filter or parameter combination not modelled, add nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "redaction_core/engine_error.hpp"

namespace redaction_core::inflate {
class QpdfDescription;
}

namespace redaction_core::engine {

inline constexpr std::uint64_t kExpansionTotalLimit = 536870912; // 512 MiB
inline constexpr std::uint64_t kContentStreamCap = 67108864;     // 64 MiB
inline constexpr std::uint64_t kOtherStreamCap = 268435456;      // 256 MiB

// One stream the guard measured and accepted: its name ("12 0 R") and the size it counted.
struct MeasuredStream {
    std::string name;
    std::uint64_t size = 0;

    friend bool operator==(const MeasuredStream&, const MeasuredStream&) = default;
};

// Success, or a Pdf error with one of the guard's refusal texts, or an Io error when the raw folder
// cannot be resolved.
std::expected<void, EngineError> check_expansion(const inflate::QpdfDescription& description,
                                                 const std::filesystem::path& raw_folder);
std::expected<void, EngineError> check_expansion(const kivora_base::JsonValue& description,
                                                 const std::filesystem::path& raw_folder);

// As check_expansion, also listing every stream it measured and accepted, in the order visited.
std::expected<void, EngineError> check_expansion(const kivora_base::JsonValue& description,
                                                 const std::filesystem::path& raw_folder,
                                                 std::vector<MeasuredStream>& measured);

} // namespace redaction_core::engine
