#pragma once
// The second, invisible copy of text that marked content carries for accessibility and extraction
// (/ActualText, /Alt, /E), recognised the same way by its removal and by the inspection.

#include <array>
#include <string_view>

#include "saprel/content.hpp"

namespace redaction_core::engine {

inline constexpr std::array<std::string_view, 3> kSemanticKeys = {"ActualText", "Alt", "E"};

// A BDC or DP operation whose inline property dictionary holds /ActualText, /Alt or /E as a string.
bool marked_content_semantic_text(const saprel::ContentOperation& op);

} // namespace redaction_core::engine
