#pragma once
// Small predicates over name-tree entries and language-code lists.

#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "saprel/object.hpp"

namespace saprel {

// One key/value pair of a name tree's /Names array matches `wanted` when it holds exactly two objects,
// the first a String whose bytes, read as UTF-8 with invalid sequences replaced by U+FFFD, equal
// `wanted` byte for byte. The string format does not matter; UTF-16 keys are not decoded.
bool name_tree_pair_matches(std::span<const PdfObject> pair, std::string_view wanted);

// Advances `it` past the next code that is not exactly "eng" and returns that code; none at the end.
template <std::input_iterator It, std::sentinel_for<It> End>
std::optional<std::iter_value_t<It>> next_non_eng_language(It& it, End end) {
    while (it != end) {
        std::iter_value_t<It> code = *it;
        ++it;
        if (std::string_view(code) != "eng") return code;
    }
    return std::nullopt;
}

} // namespace saprel
