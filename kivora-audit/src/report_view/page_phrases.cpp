/*
 * Words page numbers and counts for result lines. page_list_phrase prints its numbers as given,
 * while page_range_phrase takes indices from 0 and adds 1 for display. fill_on_pages puts the list
 * wording into a sentence's {on_pages} slot and keeps the same pages on the line.
 */
#include "kivora_audit/report_view/page_phrases.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kivora_seal::report_view {

std::vector<std::uint64_t> sorted_distinct(std::vector<std::uint64_t> pages) {
    std::ranges::sort(pages);
    // std::unique only drops equal neighbours, so the sort has to come first: 5, 2, 5 becomes 2,
    // 5.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(placeholder, from);
        // An empty placeholder would match without moving forward and loop for ever, so the text
        // is returned unchanged.
        if (at == std::string_view::npos || placeholder.empty()) {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, at - from));
        out.append(value);
        // The search goes on behind the placeholder in the source text, so a placeholder inside
        // the inserted value is not expanded.
        from = at + placeholder.size();
    }
}

std::optional<std::string> page_list_phrase(std::span<const std::uint64_t> pages) {
    if (pages.empty()) {
        return std::nullopt;
    }
    if (pages.size() == 1) {
        return fmt::format("page {}", pages.front());
    }
    if (pages.size() > 10) {
        return fmt::format("{} pages", pages.size());
    }
    std::string out = "pages ";
    // The last page is left for the "and": 2, 4, 7 gives "pages 2, 4 and 7".
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        out += fmt::format("{}", pages[i]);
    }
    out += fmt::format(" and {}", pages.back());
    return out;
}

std::string page_range_phrase(std::span<const std::uint64_t> indices, bool capitals) {
    std::string out = capitals ? "Page" : "page";
    out += indices.size() == 1 ? " " : "s ";
    std::size_t i = 0;
    bool first = true;
    while (i < indices.size()) {
        std::size_t j = i;
        // Runs are found only in ascending, distinct indices: 0, 1, 2, 4 gives pages 1–3, 5. The
        // test for the largest index keeps the + 1 from wrapping to 0.
        while (j + 1 < indices.size() && indices[j] != UINT64_MAX && indices[j + 1] == indices[j] + 1) {
            ++j;
        }
        if (!first) {
            out += ", ";
        }
        first = false;
        // Shown from 1; the largest index shows as 18446744073709551616 without wrapping.
        const auto shown = [](std::uint64_t index) {
            return index == UINT64_MAX ? std::string("18446744073709551616") : fmt::format("{}", index + 1);
        };
        out += shown(indices[i]);
        if (j > i) {
            out += "\u2013";
            out += shown(indices[j]);
        }
        i = j + 1;
    }
    return out;
}

std::string page_count_phrase(std::uint64_t count) {
    return fmt::format("{} {}", count, count == 1 ? "page" : "pages");
}

ResultLine fill_on_pages(std::string_view sentence, std::optional<std::vector<std::uint64_t>> pages) {
    // Stays empty without pages. The leading space belongs to the phrase, so an empty slot leaves
    // no double space.
    std::string on_pages;
    if (pages.has_value()) {
        if (auto phrase = page_list_phrase(*pages)) {
            on_pages = " on " + *phrase;
        }
    }
    return new_result_line(replace_all(sentence, "{on_pages}", on_pages), std::move(pages));
}

} // namespace kivora_seal::report_view
