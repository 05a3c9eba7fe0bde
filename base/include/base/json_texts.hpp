#pragma once
// A list of texts as a JSON array of strings, in order: how answers and records carry names, warnings
// and reasons.

#include "base/json.hpp"

#include <span>
#include <string>

namespace kivora_base {

inline JsonValue json_text_array(std::span<const std::string> texts) {
    return JsonValue(JsonArray(texts.begin(), texts.end()));
}

} // namespace kivora_base
