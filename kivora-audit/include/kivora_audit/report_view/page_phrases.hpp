#pragma once
// How pages are named in the lines a reader sees. Reports store zero-based page indices; every phrase
// shows pages numbered from 1.

#include "kivora_audit/report_view/check_result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::report_view {

// Pages already numbered from 1, sorted and distinct: "page 4", "pages 1, 2 and 5", or "14 pages" for
// more than ten. Nothing for an empty list.
std::optional<std::string> page_list_phrase(std::span<const std::uint64_t> pages);

// Sorted distinct ZERO-based indices as runs shown from 1: "Pages 1–3, 5" (en dash), "page 7".
std::string page_range_phrase(std::span<const std::uint64_t> indices, bool capitals);

// "1 page", "3 pages".
std::string page_count_phrase(std::uint64_t count);

// The sentence with every "{on_pages}" replaced by " on " and the page list phrase, or by nothing when
// there are no pages; the line carries the given pages.
ResultLine fill_on_pages(std::string_view sentence, std::optional<std::vector<std::uint64_t>> pages);

// The page numbers sorted ascending with repeats removed.
std::vector<std::uint64_t> sorted_distinct(std::vector<std::uint64_t> pages);

// Every occurrence of `placeholder` in `text` replaced by `value`.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value);

} // namespace kivora_seal::report_view
