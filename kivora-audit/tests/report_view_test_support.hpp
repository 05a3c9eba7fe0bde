#pragma once
// Builds report JSON for the check-view tests from short check descriptions.

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace report_view_test {

inline kivora_base::JsonValue json(std::string_view text) {
    auto parsed = kivora_base::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.has_value() ? *parsed : kivora_base::JsonValue{};
}

// `checks` is the text of the elements of the checks array.
inline kivora_base::JsonValue report_with(std::string_view checks, std::string_view page_count = "1") {
    return json("{\"page_count\": " + std::string(page_count) + ", \"release_check\": {\"checks\": [" +
                std::string(checks) + "]}}");
}

inline std::string check(std::string_view id, std::string_view status, std::string_view evidence = "") {
    return "{\"id\": \"" + std::string(id) + "\", \"status\": \"" + std::string(status) +
           "\", \"evidence\": [" + std::string(evidence) + "]}";
}

} // namespace report_view_test
