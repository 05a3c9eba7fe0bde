/*
 * Removes the values of the semantic keys from a parsed document, both from its dictionaries and
 * from property lists written inside content. remove_semantic_text runs the dictionary pass first,
 * then the trailer, the page contents and the other content streams, and adds counts and failures
 * to one result. Both content passes and the read-only semantic_text_stripped rest on
 * strip_marked_content_payloads, whose outcome tells whether content needs no change, has new
 * bytes or could not be rewritten. Content that fails is left as it stands and named in the
 * failures.
 */
#include "redaction_core/engine/semantic_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "document_lookups.hpp"
#include "redaction_core/analysis/marked_content_text.hpp"
#include "redaction_core/analysis/nesting.hpp"
#include "redaction_core/engine/page_content_write.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/parser.hpp"
#include "saprel/walks.hpp"
#include "semantic_splice.hpp"
#include "value_walk.hpp"

namespace redaction_core::engine {

namespace {

// Largest decoded size of a form, pattern or glyph procedure that is examined.
constexpr std::uint64_t kStreamDecodeLimit = 33554432;

bool is_inline_image_operator(const saprel::ContentOperation& op) {
    return op.operator_ == "BI" || op.operator_ == "ID" || op.operator_ == "EI";
}

// The result is a view, so the bytes have to outlive it and whatever is still reading from it.
std::string_view as_text(const saprel::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void strip_page_pass(saprel::PdfDocument& doc, SemanticTextRemoval& result) {
    const PageContentUsers users(doc);
    for (const auto& [number, page] : saprel::numbered_page_ids(doc)) {
        // A page's content streams form one program: the operands may end one stream and their
        // operator start the next. They are joined before lexing for that reason.
        const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
        saprel::DecodedStream joined = join_content_streams(doc, ids);
        if (joined.status != saprel::DecodeStatus::Complete) continue;
        auto parsed = saprel::lex_content_stream(as_text(joined.bytes));
        if (!parsed) continue;
        // No raw bytes are passed, because d0 and d1 belong to glyph procedures. Page content is
        // therefore changed by encoding its operations again.
        PayloadStrip strip = strip_marked_content_payloads(std::move(parsed->operations), std::nullopt);
        if (strip.outcome == PayloadStrip::Outcome::NothingToDo) continue;
        if (strip.outcome == PayloadStrip::Outcome::Failed) {
            result.failures.push_back(fmt::format("page {}: {}", number, strip.reason));
            continue;
        }
        // The count rises only once the new bytes are stored, so removed never includes a page
        // that is also listed as a failure.
        if (write_page_content(doc, page, std::move(strip.bytes), users))
            result.removed += strip.removed;
        else
            result.failures.push_back(fmt::format("page {}", number));
    }
}

// What the stream pass makes of one form, pattern or glyph procedure.
PayloadStrip strip_stream(const saprel::PdfDocument& doc, const saprel::Stream& stream) {
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, stream, kStreamDecodeLimit);
    // An empty result here is the same one that content without any payload gives, so both callers
    // pass over the stream.
    if (decoded.status != saprel::DecodeStatus::Complete) return {};
    const std::string_view text = as_text(decoded.bytes);
    auto parsed = saprel::lex_content_stream(text);
    if (!parsed) return {};
    std::optional<std::string_view> raw;
    // Content with d0 or d1 is edited in its original bytes instead of being encoded from the
    // parsed operations. The view into the local decoded bytes is used only during the call, and
    // the result owns its own bytes.
    if (has_glyph_metric_token(text)) raw = text;
    return strip_marked_content_payloads(std::move(parsed->operations), raw);
}

void strip_stream_pass(saprel::PdfDocument& doc, SemanticTextRemoval& result) {
    for (saprel::ObjectId id : saprel::collect_content_stream_ids(doc)) {
        auto it = doc.objects.find(id);
        if (it == doc.objects.end()) continue;
        const saprel::Stream* stream = it->second.as_stream();
        if (stream == nullptr) continue;
        PayloadStrip strip = strip_stream(doc, *stream);
        if (strip.outcome == PayloadStrip::Outcome::NothingToDo) continue;
        if (strip.outcome == PayloadStrip::Outcome::Failed) {
            result.failures.push_back(
                fmt::format("content stream ({}, {}) (Form XObject, pattern, or Type3 glyph): {}", id.number,
                            id.generation, strip.reason));
            continue;
        }
        saprel::replace_stream_content(doc, id, std::move(strip.bytes));
        result.removed += strip.removed;
    }
}

} // namespace

void strip_semantic_keys(saprel::PdfObject& object, const std::set<saprel::ObjectId>& string_ids,
                         std::size_t& removed) {
    for_each_dictionary(object, [&](saprel::Dictionary& dict) {
        for (std::string_view key : kSemanticKeys) {
            const saprel::PdfObject* value = dict.find(key);
            if (value == nullptr) continue;
            std::optional<saprel::ObjectId> ref = value->as_reference();
            // The type test keeps entries that use the same key for something else, such as the
            // number under /E in a linearization dictionary. A reference counts when its target is
            // one of the string objects gathered beforehand.
            if (value->is(saprel::ObjectKind::String) || (ref && string_ids.contains(*ref))) {
                dict.remove(key);
                ++removed;
            }
        }
    });
}

// Looks for d0 or d1 as a whole token: "0 0 d0" matches, while "d01" and "bd0" do not. The text is
// not parsed, so a name such as /d0 also matches and selects the splice route.
bool has_glyph_metric_token(std::string_view bytes) {
    auto bounded = [&](std::size_t pos) {
        if (pos >= bytes.size()) return true;
        const auto c = static_cast<unsigned char>(bytes[pos]);
        return (c != 0 && saprel::is_pdf_white_space(c)) || saprel::is_pdf_delimiter(c);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 'd' || (bytes[i + 1] != '0' && bytes[i + 1] != '1')) continue;
        if ((i == 0 || bounded(i - 1)) && bounded(i + 2)) return true;
    }
    return false;
}

PayloadStrip strip_marked_content_payloads(std::vector<saprel::ContentOperation> operations,
                                           std::optional<std::string_view> raw) {
    PayloadStrip out;
    bool any_payload = false;
    for (const saprel::ContentOperation& op : operations)
        any_payload = any_payload || marked_content_semantic_text(op);
    if (!any_payload) return out;
    // Failed is set in advance, so each early return below only has to add its reason. The payload
    // test comes first so that content with inline images but nothing to remove is not reported.
    out.outcome = PayloadStrip::Outcome::Failed;
    for (const saprel::ContentOperation& op : operations) {
        if (is_inline_image_operator(op)) {
            out.reason = kReasonInlineImage;
            return out;
        }
    }
    if (raw) {
        std::optional<SplicedContent> spliced = splice_semantic_payloads(*raw);
        // The parsed operations do hold a payload at this point, so a splice that finds nothing is
        // a failure and not an empty success.
        if (!spliced) {
            out.reason = kReasonGlyphMetrics;
            return out;
        }
        out.outcome = PayloadStrip::Outcome::Rewritten;
        out.bytes = std::move(spliced->bytes);
        out.removed = spliced->removed;
        return out;
    }
    std::size_t removed = 0;
    for (saprel::ContentOperation& op : operations) {
        if (!marked_content_semantic_text(op)) continue;
        for (saprel::PdfObject& operand : op.operands) {
            saprel::Dictionary* dict = operand.as_dictionary();
            if (dict == nullptr) continue;
            for (std::string_view key : kSemanticKeys)
                if (dict->remove(key)) ++removed;
        }
    }
    // The operations are moved into the encoder, so the count is kept apart and nothing may read
    // them after this.
    auto encoded = saprel::encode_content(saprel::PdfContent{std::move(operations)});
    if (!encoded) {
        out.reason = kReasonNotEncodable;
        return out;
    }
    out.outcome = PayloadStrip::Outcome::Rewritten;
    out.bytes = std::move(*encoded);
    out.removed = removed;
    return out;
}

// The result runs parallel to ids. A slot stays empty when the id is not a content stream, when
// there is nothing to remove and also when the rewrite failed, so an empty slot alone does not
// tell these apart.
std::vector<std::optional<saprel::Bytes>> semantic_text_stripped(const saprel::PdfDocument& doc,
                                                                 std::span<const saprel::ObjectId> ids) {
    std::vector<std::optional<saprel::Bytes>> out(ids.size());
    if (ids.empty()) return out;
    std::vector<saprel::ObjectId> streams = saprel::collect_content_stream_ids(doc);
    std::sort(streams.begin(), streams.end());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (!std::binary_search(streams.begin(), streams.end(), ids[k])) continue;
        const auto it = doc.objects.find(ids[k]);
        const saprel::Stream* stream = it != doc.objects.end() ? it->second.as_stream() : nullptr;
        if (stream == nullptr) continue;
        PayloadStrip strip = strip_stream(doc, *stream);
        if (strip.outcome == PayloadStrip::Outcome::Rewritten) out[k] = std::move(strip.bytes);
    }
    return out;
}

SemanticTextRemoval remove_semantic_text(saprel::PdfDocument& doc) {
    SemanticTextRemoval result;
    // Gathered once before any key is removed, and used for both the objects and the trailer.
    const std::set<saprel::ObjectId> string_ids = indirect_string_ids(doc);
    for (auto& [id, object] : doc.objects)
        strip_semantic_keys(object, string_ids, result.removed);
    {
        // The walk takes a PdfObject, so the trailer is moved into one and moved back afterwards.
        // Without the last step the document would be left without its trailer entries.
        saprel::PdfObject trailer(std::move(doc.trailer));
        strip_semantic_keys(trailer, string_ids, result.removed);
        doc.trailer = std::move(*trailer.as_dictionary());
    }
    strip_page_pass(doc, result);
    strip_stream_pass(doc, result);
    return result;
}

} // namespace redaction_core::engine
