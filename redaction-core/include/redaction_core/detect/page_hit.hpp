#pragma once
// One located text hit on a page: a personal-data match of the page scan, or a run of text that later
// paint hides (the covered-text check). Boxes are in default user space.

#include <cstdint>
#include <string>

namespace redaction_core::detect {

// Cover code of a page scan hit: no cover grading.
inline constexpr std::uint8_t kNoCoverCode = 255;

struct PageHit {
    std::string kind; // a personal-data kind of the pattern file, or "text"
    std::string text;
    std::uint64_t page = 0; // zero-based page index
    double x = 0.0;         // left edge
    double y = 0.0;         // bottom edge
    double width = 0.0;
    double height = 0.0;
    bool covered = false;
    // 0 page-sized paint, 1 white-out, 2 other cover, 3 dark fill; kNoCoverCode for page scan hits.
    std::uint8_t cover_code = kNoCoverCode;

    friend bool operator==(const PageHit&, const PageHit&) = default;
};

} // namespace redaction_core::detect
