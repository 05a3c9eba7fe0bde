/*
 * Decodes PDF content streams under a size bound and lexes the bytes into operations, with a
 * separate result for each way this can fail. Page content has two routes that never both succeed:
 * parse_stream_content goes on only after a complete decode, parse_truncated_page_content only
 * after a truncated one that left bytes. parse_stream_by_id handles one object and may pass back
 * the raw bytes of a partial decode. contains_operator_token searches such raw bytes without
 * lexing them.
 */
#include "redaction_core/inspect/content_parse.hpp"

#include "saprel/content_check.hpp"
#include "saprel/parser.hpp"

#include <utility>

namespace redaction_core::inspect {

namespace {

// The view borrows the bytes, so the decoded stream must outlive the parse call that reads it.
saprel::ByteView view(const saprel::Bytes& bytes) {
    return saprel::ByteView(bytes.data(), bytes.size());
}

} // namespace

ContentParse parse_stream_content(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> ids) {
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, ids);
    if (decoded.status != saprel::DecodeStatus::Complete) {
        return ContentParse{ContentParse::Incomplete{decoded.status}};
    }
    auto parsed = saprel::lex_content_stream(view(decoded.bytes));
    if (!parsed) {
        return ContentParse{std::move(parsed.error())};
    }
    return ContentParse{std::move(parsed->operations)};
}

std::optional<Operations> parse_truncated_page_content(const saprel::PdfDocument& doc,
                                                       saprel::ObjectId page) {
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, ids);
    if (decoded.status != saprel::DecodeStatus::Truncated || decoded.bytes.empty()) {
        return std::nullopt;
    }
    auto parsed = saprel::decode_content(view(decoded.bytes));
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed->content.operations);
}

StreamParse parse_stream_by_id(const saprel::PdfDocument& doc, saprel::ObjectId id) {
    auto object = saprel::lookup_object(doc, id);
    // A failed lookup and an object that is not a stream both end as Unreadable.
    const saprel::Stream* stream = object ? (*object)->as_stream() : nullptr;
    if (stream == nullptr) {
        return StreamParse{StreamParse::Unreadable{}};
    }
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kStreamParseLimit);
    switch (decoded.status) {
    case saprel::DecodeStatus::Complete: {
        auto parsed = saprel::lex_content_stream(view(decoded.bytes));
        if (!parsed) {
            return StreamParse{std::move(parsed.error())};
        }
        return StreamParse{std::move(parsed->operations)};
    }
    case saprel::DecodeStatus::Truncated:
    case saprel::DecodeStatus::ExternalFile: {
        StreamParse::Incomplete incomplete{decoded.status, std::nullopt};
        // Larger partial output is dropped while its status is still reported, so an absent
        // partial does not mean that nothing was decoded.
        if (decoded.bytes.size() <= kPartialBytesLimit) {
            incomplete.partial = std::move(decoded.bytes);
        }
        return StreamParse{std::move(incomplete)};
    }
    case saprel::DecodeStatus::NotDecoded:
        break;
    }
    return StreamParse{StreamParse::Incomplete{decoded.status, std::nullopt}};
}

bool contains_operator_token(std::string_view data, std::string_view op) {
    // The fixed offset of 2 below relies on a two-byte operator.
    if (data.size() < 2 || op.size() != 2) {
        return false;
    }
    // For "Tj" in "Tjx Tj", the match at 0 fails on the x after it, and the search resumes and
    // accepts the one at 4, which ends the data.
    for (std::size_t i = data.find(op); i != std::string_view::npos; i = data.find(op, i + 1)) {
        if (i + 2 == data.size()) {
            return true;
        }
        const auto next = static_cast<std::uint8_t>(data[i + 2]);
        if (saprel::is_pdf_white_space(next) || saprel::is_pdf_delimiter(next)) {
            return true;
        }
    }
    return false;
}

} // namespace redaction_core::inspect
