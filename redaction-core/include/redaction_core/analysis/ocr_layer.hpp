#pragma once
// The recognised-text layer: the words an OCR run found on scanned pages, checked against the pages and
// the redaction regions and turned into invisible text (render mode 3) inside one /KivoraOCR
// marked-content sequence per page, with a digest per page declaring what the layer holds. The output
// inspection rebuilds the streams and digests with the same functions, so their output is a format.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/ocr_assertion.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

struct OcrLayerWordInput {
    std::string text; // UTF-8
    double x = 0;     // PDF user space of the page, like the regions
    double y = 0;
    double width = 0;
    double height = 0;
};

struct OcrLayerPageInput {
    std::uint64_t page = 0; // zero-based
    bool examined = false;  // not consulted: a page is examined exactly when `words` is present
    std::optional<std::vector<OcrLayerWordInput>> words;
    std::optional<std::uint8_t>
        reason; // 0 render_failed, 1 malformed_rotate, 2 cancelled, 3 timeout, 4 unknown
    bool low_coverage = false;
};

struct OcrLayerInput {
    OcrAssertionInput asserted;
    std::vector<OcrLayerPageInput> pages;
};

struct PreparedOcrWord {
    std::string text;          // the WinAnsi bytes drawn
    std::string received_text; // as received
    double size = 0;
    double scale = 0; // horizontal scaling in percent
    std::array<double, 6> matrix{};

    friend bool operator==(const PreparedOcrWord&, const PreparedOcrWord&) = default;
};

struct PreparedOcrPage {
    std::vector<PreparedOcrWord> words;
    std::uint64_t page = 0;

    friend bool operator==(const PreparedOcrPage&, const PreparedOcrPage&) = default;
};

struct PreparedOcrLayer {
    OcrAssertionInput asserted;               // copied unchanged from the input
    std::vector<OcrPageDeclaration> declared; // one per input page, input order
    std::vector<PreparedOcrPage> drawn;       // one per examined page, input order
    std::uint64_t drawn_words = 0;
    std::uint64_t unencodable_words = 0;
};

struct OcrLayerError {
    enum class Kind : std::uint8_t {
        WordInsideRegion = 0,
        WordOutsidePage = 1,
        WordWithoutBox = 2,
        PageMissing = 3,
        PageListedTwice = 4,
        PagesOutOfOrder = 5,
        PageFieldsMixed = 6,
        PageTooManyWords = 7,
        AssertionInvalid = 8,
        PageBoxUnreadable = 9,
    };
    Kind kind = Kind::AssertionInvalid;
    std::uint64_t page = 0; // zero-based, where the kind names one
    std::uint64_t word = 0; // zero-based, where the kind names one

    friend bool operator==(const OcrLayerError&, const OcrLayerError&) = default;
};

inline constexpr std::size_t kMaxOcrWordsPerPage = 100000;
inline constexpr std::string_view kOcrFontName = "KivoraOcr";
inline constexpr std::string_view kOcrMarkerTag = "KivoraOCR";

// Validates the layer against the pages and the regions (the first problem refuses it whole) and places
// every usable word. A region with a negative extent keeps words off the rectangle it spans.
std::expected<PreparedOcrLayer, OcrLayerError> insert_ocr_layer(std::span<const RegionInput> regions,
                                                                std::span<const std::optional<PageBox>> boxes,
                                                                std::uint64_t page_count,
                                                                const OcrLayerInput& input);

// The error's sentence, pages and words numbered from 1.
std::string ocr_layer_error_text(const OcrLayerError& error);

// The page's layer stream: the /KivoraOCR BDC line, one "BT ... Tj ET" line per word, "EMC".
std::string build_ocr_layer_stream(std::span<const PreparedOcrWord> words, std::string_view engine,
                                   std::string_view version, std::string_view lang);

// SHA-256 (64 lowercase hex digits) over "kivora.ocr-layer/1", 0x00, the page (BE32), the count (BE32)
// and each text as its length (BE32) and bytes.
std::string ocr_layer_digest(std::uint64_t page, std::span<const std::string> texts);

std::vector<std::string> ocr_word_texts(std::span<const PreparedOcrWord> words);

std::vector<PreparedOcrPage> select_layer_pages(std::span<const PreparedOcrPage> pages, std::uint64_t page);

// The bytes of the entry when it is a String (references are not followed); else none.
std::optional<std::string> dict_text_string(const saprel::Dictionary& dict, std::string_view key);

// True for any Integer and for a finite Real.
bool is_finite_number(const saprel::PdfObject& object);

// The bounding box of a word drawn at this size, scale and matrix, as (x, y, width, height).
BBox text_box_bounds(double text_width, double size, double scale, const std::array<double, 6>& m);

} // namespace redaction_core::engine
