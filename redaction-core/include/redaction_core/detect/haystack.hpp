#pragma once
// Page text flattening: the laid-out text shows of a page become one byte string (the haystack) in which
// word gaps are a space and line changes a line feed, every byte mapped back to the page-space box of the
// glyph it came from and to the operation that showed it. Patterns and search terms run over the bytes;
// a match is turned back into boxes and operations through the two parallel lists.

#include "redaction_core/detect/form_text.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redaction_core::detect {

struct Haystack {
    std::string text;
    std::vector<Rect> boxes;               // entry i: the page-space box byte i belongs to
    std::vector<std::uint64_t> op_indices; // entry i: the operation of the show byte i belongs to (for a
                                           // separator, of the show that follows it)
};

// Gaps inside one show, in ems: above kWordGapEms a space, above kLineGapEms a line feed.
inline constexpr double kWordGapEms = 0.15;
inline constexpr double kLineGapEms = 4.0;

// Flattens the shows in order. Never fails; no show gives an empty haystack.
Haystack flatten_page(std::span<const TextShow> shows);

// The haystack with every line feed taken out, together with a soft hyphen just before it or a
// hyphen-minus between letters, as readers join a word hyphenated or wrapped at a line end ("Kowal-" and
// "czyk", an address or a number cut by the margin). `origins` receives, per byte, the index of the byte of
// `page` it is.
Haystack join_line_ends(const Haystack& page, std::vector<std::size_t>& origins);

// One show to flatten and the operation index its bytes are recorded with.
struct ShowSource {
    const TextShow* show = nullptr;
    std::uint64_t op_index = 0;
};
// As flatten_page, over shows given by reference with their own operation indices.
Haystack flatten_shows(std::span<const ShowSource> shows);

// One entry of a page's drawing order: a show of the page content (key = [operation index]) or a run
// found inside a form (key = its path).
struct GlyphSource {
    std::span<const std::uint64_t> key;
    const TextShow* show = nullptr;
};
// The page's shows and the form runs, sorted by drawing-order key (element by element, a key that is a
// prefix of a longer one first; equal keys keep their order, page shows first). The spans refer into the
// arguments and `page_keys`, which receives one key per page show.
std::vector<GlyphSource> glyph_sources(std::span<const TextShow> page_shows,
                                       std::span<const FormTextRun> runs,
                                       std::vector<std::uint64_t>& page_keys);

// The page's text in drawing order, forms included: the page shows and form runs flattened together.
// Bytes of a form run are recorded with the page operation that placed the outermost form (the first
// element of the run's path).
Haystack flatten_page_with_forms(std::span<const TextShow> page_shows, std::span<const FormTextRun> runs);

// UTF-16 code units of the characters of `bytes` (read as UTF-8, each invalid sequence one U+FFFD) that
// are not Unicode white space.
std::uint64_t count_visible_utf16(std::string_view bytes);

} // namespace redaction_core::detect
