#include "redaction_core/inspect/ocr_layer_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "base/hex.hpp"
#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/analysis/nesting.hpp"
#include "redaction_core/analysis/ocr_layer.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/ocr_assertion.hpp"
#include "saprel/char_class.hpp"
#include "saprel/content.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/parser.hpp"
#include "saprel/walks.hpp"
#include "saprel/win_ansi.hpp"

namespace redaction_core::inspect {
namespace {

using engine::OcrPageDeclaration;
using engine::PreparedOcrWord;

constexpr std::string_view kMarker = "KivoraOCR";
constexpr std::size_t kMaxMarkerName = 10;
constexpr double kPageBoxTolerance = 0.05 + 1e-6;
constexpr double kRegionMargin = 0.5;
constexpr std::uint64_t kOtherStreamLimit = 33554432;
constexpr std::size_t kMaxWordBytes = 256;
constexpr std::size_t kOpsPerWord = 7;
constexpr std::size_t kNumbersPerWord = 9; // size, render mode, scale, six matrix numbers

OcrLayerIssue page_issue(std::uint64_t page, std::uint8_t code) {
    return {OcrIssueScope::Page, page, code};
}

// The number tokens of a content stream in order, as written (strings, names and comments skipped). The
// object layer holds reals in single precision, which cannot carry every 4-decimal value the layer writes,
// so the rebuild reads the numbers from their text.
std::optional<std::vector<double>> number_tokens(std::string_view bytes) {
    std::vector<double> numbers;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (saprel::is_pdf_white_space(c)) {
            ++i;
        } else if (c == '%') {
            while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r')
                ++i;
        } else if (c == '(') {
            int depth = 0;
            for (; i < bytes.size(); ++i) {
                if (bytes[i] == '\\') {
                    ++i;
                } else if (bytes[i] == '(') {
                    ++depth;
                } else if (bytes[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            if (depth != 0) return std::nullopt;
        } else if (c == '/') {
            ++i;
            while (i < bytes.size() && saprel::is_pdf_regular(bytes[i]))
                ++i;
        } else if (saprel::is_pdf_delimiter(c)) {
            ++i;
        } else {
            const std::size_t start = i;
            while (i < bytes.size() && saprel::is_pdf_regular(bytes[i]))
                ++i;
            const std::string_view token = bytes.substr(start, i - start);
            if ((token[0] >= '0' && token[0] <= '9') || token[0] == '-' || token[0] == '+' ||
                token[0] == '.') {
                double value = 0;
                const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
                if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
                numbers.push_back(value);
            }
        }
    }
    return numbers;
}

bool is_op(const saprel::ContentOperation& op, std::string_view name, std::size_t operands) {
    return op.operator_ == name && op.operands.size() == operands;
}

struct ParsedLayer {
    std::string engine, version, lang;
    std::vector<PreparedOcrWord> words;
    std::vector<saprel::ContentOperation> operations;
};

// The layer stream read back by its grammar and rebuilt byte for byte; none on any difference.
std::optional<ParsedLayer> parse_layer_stream(std::string_view body) {
    auto decoded = saprel::decode_content(body);
    if (!decoded || !decoded->complete) return std::nullopt;
    auto& ops = decoded->content.operations;
    const std::size_t n = ops.size();
    if (n < 2 || (n - 2) % kOpsPerWord != 0) return std::nullopt;
    if (!is_op(ops[0], "BDC", 2) || ops[0].operands[0].as_name() != kMarker) return std::nullopt;
    const saprel::Dictionary* props = ops[0].operands[1].as_dictionary();
    if (props == nullptr || props->size() != 3) return std::nullopt;
    ParsedLayer layer;
    const auto engine = engine::dict_text_string(*props, "Engine");
    const auto version = engine::dict_text_string(*props, "Ver");
    const auto lang = engine::dict_text_string(*props, "Lang");
    if (!engine || !version || !lang) return std::nullopt;
    layer.engine = *engine, layer.version = *version, layer.lang = *lang;
    if (!is_op(ops[n - 1], "EMC", 0)) return std::nullopt;
    const std::size_t words = (n - 2) / kOpsPerWord;
    for (std::size_t w = 0; w < words; ++w) {
        const saprel::ContentOperation* g = &ops[1 + w * kOpsPerWord];
        if (!is_op(g[0], "BT", 0) || !is_op(g[1], "Tf", 2) ||
            g[1].operands[0].as_name() != engine::kOcrFontName ||
            !engine::is_finite_number(g[1].operands[1]) || !is_op(g[2], "Tr", 1) ||
            g[2].operands[0].as_integer() != 3 || !is_op(g[3], "Tz", 1) ||
            !engine::is_finite_number(g[3].operands[0]) || !is_op(g[4], "Tm", 6) || !is_op(g[5], "Tj", 1) ||
            !is_op(g[6], "ET", 0))
            return std::nullopt;
        for (const saprel::PdfObject& m : g[4].operands)
            if (!engine::is_finite_number(m)) return std::nullopt;
        const saprel::PdfString* text = g[5].operands[0].as_string();
        if (text == nullptr || text->bytes.empty() || text->bytes.size() > kMaxWordBytes) return std::nullopt;
        auto received = saprel::decode_win_ansi(text->bytes);
        if (!received) return std::nullopt;
        layer.words.push_back({text->bytes, std::move(*received), 0, 0, {}});
    }
    if (words > engine::kMaxOcrWordsPerPage) return std::nullopt;
    const auto numbers = number_tokens(body);
    if (!numbers || numbers->size() != words * kNumbersPerWord) return std::nullopt;
    for (std::size_t w = 0; w < words; ++w) {
        const double* v = &(*numbers)[w * kNumbersPerWord];
        PreparedOcrWord& word = layer.words[w];
        word.size = v[0];
        word.scale = v[2];
        std::copy(v + 3, v + 9, word.matrix.begin());
    }
    if (engine::build_ocr_layer_stream(layer.words, layer.engine, layer.version, layer.lang) != body)
        return std::nullopt;
    layer.operations = std::move(ops);
    return layer;
}

// A copy-free view of the dictionary under `value`, direct or by reference.
const saprel::Dictionary* dictionary_at(const saprel::PdfDocument& doc, const saprel::PdfObject* value) {
    if (value == nullptr) return nullptr;
    if (const saprel::Dictionary* d = value->as_dictionary()) return d;
    if (const auto id = value->as_reference()) {
        const auto looked = saprel::lookup_dictionary(doc, *id);
        return looked ? *looked : nullptr;
    }
    return nullptr;
}

bool layer_font_installed(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    const auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return false;
    const saprel::Dictionary* resources = dictionary_at(doc, (*page_dict)->find("Resources"));
    const saprel::Dictionary* fonts = resources ? dictionary_at(doc, resources->find("Font")) : nullptr;
    const saprel::Dictionary* font = fonts ? dictionary_at(doc, fonts->find(engine::kOcrFontName)) : nullptr;
    return font != nullptr && engine::is_label_font_dictionary(*font);
}

bool balanced(const engine::ContentNesting& n, bool require_min_zero) {
    if (n.verdict == engine::NestingVerdict::Ambiguous || n.in_text) return false;
    if (n.end_state_depth != 0 || n.end_marked_depth != 0 || n.end_compat_depth != 0) return false;
    return !require_min_zero ||
           (n.min_state_depth == 0 && n.min_marked_depth == 0 && n.min_compat_depth == 0);
}

// The layer stream runs alone, balanced, after content that leaves every nesting closed.
bool layer_nesting_clean(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> ids,
                         std::size_t at) {
    return balanced(engine::marked_content_spans(doc, ids.subspan(at, 1)), true) &&
           balanced(engine::marked_content_spans(doc, ids.first(at)), true);
}

bool glyphs_clear(const saprel::PdfDocument& doc, saprel::ObjectId page_id, std::uint64_t page,
                  std::span<const engine::RegionInput> regions,
                  std::span<const saprel::ContentOperation> ops) {
    const auto box = engine::read_page_box(doc, page_id);
    if (!box) return false;
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page_id);
    if (fonts.unresolved) return false;
    const detect::DefaultTextWalk walk = detect::walk_text_default(ops, fonts.fonts);
    if (walk.incomplete) return false;
    for (const detect::TextShow& show : walk.shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* g = glyph.shown();
            if (g == nullptr) continue;
            if (g->position_slack != 0) return false;
            const content::Rect& b = g->bbox;
            if (!(b.x0 >= box->x0 - kPageBoxTolerance && b.y0 >= box->y0 - kPageBoxTolerance &&
                  b.x1 <= box->x1 + kPageBoxTolerance && b.y1 <= box->y1 + kPageBoxTolerance))
                return false;
            for (const engine::RegionInput& r : regions) {
                if (r.page != page) continue;
                const content::Rect span = engine::region_span(r);
                if (content::rect_has_non_finite(span) ||
                    (b.y1 + kRegionMargin > span.y0 && b.x1 + kRegionMargin > span.x0 &&
                     b.x0 - kRegionMargin < span.x1 && b.y0 - kRegionMargin < span.y1))
                    return false;
            }
        }
    }
    return true;
}

bool well_formed(const OcrPageDeclaration& r) {
    if (r.examined) return r.words && r.text_sha256 && !r.reason;
    return !r.words && !r.text_sha256 && !r.low_coverage && r.reason;
}

} // namespace

bool has_ocr_marker(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '/') {
            ++i;
            continue;
        }
        ++i;
        std::string name;
        bool abandoned = false;
        while (i < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (saprel::is_pdf_token_boundary(c)) break;
            char byte = static_cast<char>(c);
            if (c == '#') {
                const int hi = i + 1 < bytes.size() ? kivora_base::hex_digit_value(bytes[i + 1]) : -1;
                const int lo = i + 2 < bytes.size() ? kivora_base::hex_digit_value(bytes[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    abandoned = true;
                    break;
                }
                byte = static_cast<char>(hi * 16 + lo);
                i += 3;
            } else {
                ++i;
            }
            if (name.size() == kMaxMarkerName) {
                abandoned = true;
                break;
            }
            name.push_back(byte);
        }
        if (!abandoned && name == kMarker) return true;
    }
    return false;
}

OcrLayerCheck check_ocr_layer(const saprel::PdfDocument& doc, std::span<const engine::RegionInput> regions,
                              const engine::OcrLayerRecord* declared) {
    OcrLayerCheck check;
    std::map<std::uint64_t, const OcrPageDeclaration*> records;
    if (declared != nullptr) {
        const OcrAssertionInput assertion{
            declared->engine,       declared->version,          declared->lang,      declared->min_confidence,
            declared->render_scale, declared->candidate_sha256, declared->lang_files};
        if (!validate_ocr_assertion(assertion)) check.issues.push_back({OcrIssueScope::Document, 0, 6});
        std::optional<std::uint64_t> previous;
        for (const OcrPageDeclaration& record : declared->declared) {
            if (!well_formed(record) || (previous && record.page <= *previous))
                check.issues.push_back(page_issue(record.page, 1));
            previous = record.page;
            records[record.page] = &record;
        }
    }
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    check.page_list_incomplete = pages.incomplete;
    for (const auto& [page, record] : records)
        if (record->examined && page >= pages.ids.size()) check.issues.push_back(page_issue(page, 1));

    for (std::uint64_t p = 0; p < pages.ids.size(); ++p) {
        const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, pages.ids[p]);
        bool unreadable = false;
        std::vector<std::pair<std::size_t, std::string>> markers;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const saprel::DecodedStream decoded = engine::decode_content_stream_capped(doc, ids[i]);
            if (decoded.status != saprel::DecodeStatus::Complete || decoded.bytes.empty() ||
                decoded.bytes.back() != '\n') {
                unreadable = true;
                continue;
            }
            std::string body(decoded.bytes.begin(), decoded.bytes.end() - 1);
            if (has_ocr_marker(body))
                markers.emplace_back(i, std::move(body));
            else if (!saprel::lex_content_stream(body))
                unreadable = true;
        }
        if (unreadable) check.unreadable_pages.push_back(p);
        if (!markers.empty()) check.marker_pages.push_back(p);

        const auto found = records.find(p);
        if (found == records.end()) {
            if (!markers.empty()) check.issues.push_back(page_issue(p, 1));
            continue;
        }
        const OcrPageDeclaration& record = *found->second;
        if (markers.size() != (record.examined ? 1u : 0u)) {
            check.issues.push_back(page_issue(p, 1));
            continue;
        }
        if (!record.examined) continue;

        const auto layer = parse_layer_stream(markers[0].second);
        if (!layer || !layer_font_installed(doc, pages.ids[p]) ||
            !layer_nesting_clean(doc, ids, markers[0].first)) {
            check.issues.push_back(page_issue(p, 2));
            continue;
        }
        bool declared_match = true;
        if (layer->engine != declared->engine || layer->version != declared->version ||
            layer->lang != declared->lang) {
            check.issues.push_back(page_issue(p, 3));
            declared_match = false;
        }
        const std::vector<std::string> texts = engine::ocr_word_texts(layer->words);
        if (record.words != layer->words.size() || record.text_sha256 != engine::ocr_layer_digest(p, texts)) {
            check.issues.push_back(page_issue(p, 4));
            declared_match = false;
        }
        if (!glyphs_clear(doc, pages.ids[p], p, regions, layer->operations))
            check.issues.push_back(page_issue(p, 5));
        else if (declared_match)
            check.verified_words += layer->words.size();
    }

    std::vector<saprel::ObjectId> others = saprel::collect_content_stream_ids(doc);
    const std::vector<saprel::ObjectId> appearances = saprel::collect_appearance_stream_ids(doc);
    others.insert(others.end(), appearances.begin(), appearances.end());
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    bool marker_elsewhere = false;
    for (const saprel::ObjectId id : others) {
        const auto object = saprel::lookup_object(doc, id);
        if (object && (*object)->is_null()) continue;
        const saprel::Stream* stream = object ? (*object)->as_stream() : nullptr;
        if (stream == nullptr) {
            ++check.unreadable_streams;
            continue;
        }
        const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kOtherStreamLimit);
        const std::string_view bytes(reinterpret_cast<const char*>(decoded.bytes.data()),
                                     decoded.bytes.size());
        if (has_ocr_marker(bytes))
            marker_elsewhere = true;
        else if (decoded.status != saprel::DecodeStatus::Complete || !saprel::lex_content_stream(bytes))
            ++check.unreadable_streams;
    }
    if (marker_elsewhere) check.issues.push_back({OcrIssueScope::Document, 0, 1});

    std::sort(check.issues.begin(), check.issues.end());
    check.issues.erase(std::unique(check.issues.begin(), check.issues.end()), check.issues.end());
    return check;
}

} // namespace redaction_core::inspect
