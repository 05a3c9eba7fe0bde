#pragma once
// Replacement labels and the content appended to pages: sizing a label for its region, the operators that
// draw it, the Helvetica font dictionary installed for the text layer and the labels, and draw_labels,
// which encloses a page's existing content between a balancing prefix and suffix and appends the
// text-layer and label streams after it. The output inspection regenerates label operators with
// label_text_ops, so its output is a format.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "redaction_core/analysis/nesting.hpp"
#include "redaction_core/analysis/ocr_layer.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/engine_error.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

struct LabelSizing {
    struct Sized {
        double size = 0;
        friend bool operator==(const Sized&, const Sized&) = default;
    };
    struct Unusable { // not WinAnsi, empty, or longer than 256 bytes once encoded
        friend bool operator==(const Unusable&, const Unusable&) = default;
    };
    struct DoesNotFit {
        friend bool operator==(const DoesNotFit&, const DoesNotFit&) = default;
    };
    std::variant<Sized, Unusable, DoesNotFit> value;

    friend bool operator==(const LabelSizing&, const LabelSizing&) = default;
};

inline constexpr std::string_view kLabelFontName = "KivoraLabel";
// The most bytes a page's content may hold once read joined (a line feed after every stream).
inline constexpr std::uint64_t kAppendedContentLimit = 33554432;

// Size from the region's height (height / 1.45, at least 4), shrunk to the width less 1 when `fit` is set,
// rounded to 4 decimals; DoesNotFit below 4 or above 1000.
LabelSizing size_label(std::string_view text, double width, double height, bool fit);

// "BT /KivoraLabel s Tf 0 Tr 100 Tz 0 Tc 0 Tw 0 Ts 0 g x+1 y+h*6/29 Td (text) Tj ET\n" ("1 g" for a label
// drawn over a box), the text state set
// in full so that nothing drawn before (a text layer's render mode 3 and scaling) carries into the label.
// The region is taken as the rectangle it spans. None when the text is not WinAnsi.
std::optional<std::string> label_text_ops(const PlacedLabel& label, const RegionInput& region);

// << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>
saprel::Dictionary label_font_dictionary();
// Exactly those four entries, each a Name with the expected value.
bool is_label_font_dictionary(const saprel::Dictionary& dict);

// The resources a page uses (its own, or the nearest ancestor's) and their font map, as copies to edit and
// store back on the page with store_page_fonts (the page then holds them as its own).
struct PageFontsCopy {
    saprel::Dictionary resources;
    saprel::Dictionary fonts;
};
std::expected<PageFontsCopy, EngineError> page_fonts_copy(const saprel::PdfDocument& doc, saprel::ObjectId page);
std::expected<void, EngineError> store_page_fonts(saprel::PdfDocument& doc, saprel::ObjectId page,
                                                  PageFontsCopy copy);

// The streams that enclose a page's existing content so that what follows starts in the default state.
std::string balancing_prefix(const ContentNesting& nesting);
std::string balancing_suffix(const ContentNesting& nesting);

// Appends each page's text-layer stream and label stream; failures are Pdf errors with a fixed sentence.
std::expected<void, EngineError> draw_labels(saprel::PdfDocument& doc,
                                             std::span<const saprel::ObjectId> pages,
                                             std::span<const RegionInput> regions,
                                             std::span<const PlacedLabel> labels,
                                             const PreparedOcrLayer* layer);

} // namespace redaction_core::engine
