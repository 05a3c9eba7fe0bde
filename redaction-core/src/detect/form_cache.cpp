/*
 * Decodes and parses the content of a form XObject into a shared ParsedForm, charging the decoded
 * bytes to a budget kept in the FormCache. Content that decodes completely must also parse to its
 * end, while content cut at the stream limit goes through the lenient parser and is marked as cut.
 * A null result means the form cannot be used. Parsed forms are neither looked up nor stored in
 * the cache here; that is left to the caller.
 */
#include "redaction_core/detect/form_cache.hpp"

#include <algorithm>
#include <string_view>

#include "redaction_core/content/form_dict.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/strict_lex.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::detect {

namespace {

// The view borrows the bytes, so it must not outlive them.
std::string_view as_text(const saprel::Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The operations of completely decoded form content; none unless the stream parses to its end.
std::optional<std::vector<saprel::ContentOperation>> parse_complete(const saprel::Bytes& bytes) {
    auto parsed = saprel::lex_content_stream(saprel::ByteView(bytes.data(), bytes.size()));
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed->operations);
}

// The operations of content cut at the decode limit: as many as the lenient parser reads.
std::optional<std::vector<saprel::ContentOperation>> parse_cut(const saprel::Bytes& bytes) {
    auto parsed = saprel::decode_content(saprel::ByteView(bytes.data(), bytes.size()));
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed->content.operations);
}

} // namespace

SharedParsedForm parse_form_xobject(const saprel::PdfDocument& doc, const saprel::Stream& form,
                                    FormCache& cache) {
    if (cache.decoded_bytes >= kFormPageDecodeLimit) {
        return nullptr;
    }
    std::uint64_t remaining = kFormPageDecodeLimit - cache.decoded_bytes;
    std::uint64_t limit = std::min(remaining, kFormStreamDecodeLimit);
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, form, limit);
    // Charged before parsing, so a form that later fails still costs its bytes. The cap keeps the
    // total from passing kFormPageDecodeLimit, which the unsigned subtraction above relies on.
    cache.decoded_bytes += std::min<std::uint64_t>(decoded.bytes.size(), remaining);

    auto parsed = std::make_shared<ParsedForm>();
    if (decoded.status == saprel::DecodeStatus::Complete) {
        auto operations = parse_complete(decoded.bytes);
        if (!operations) {
            return nullptr;
        }
        parsed->operations =
            std::make_shared<const std::vector<saprel::ContentOperation>>(std::move(*operations));
        parsed->strict_ok = strict_lex::lex_content_strict(as_text(decoded.bytes));
        parsed->cut_at_limit = false;
    } else {
        // Here the limit passed to the decoder was the page's remainder, not the stream's own
        // limit.
        if (remaining < kFormStreamDecodeLimit) {
            // The page's shared budget ran out: no further form of this page is decoded.
            cache.decoded_bytes = kFormPageDecodeLimit;
            return nullptr;
        }
        if (decoded.status != saprel::DecodeStatus::Truncated || decoded.bytes.empty()) {
            return nullptr;
        }
        auto operations = parse_cut(decoded.bytes);
        if (!operations) {
            return nullptr;
        }
        parsed->operations =
            std::make_shared<const std::vector<saprel::ContentOperation>>(std::move(*operations));
        parsed->cut_at_limit = true;
        // Cut text may end in the middle of a token, so it is not given to the strict lexer.
        parsed->strict_ok = false;
    }

    // An unreadable matrix drops the form even though its operations parsed; an absent box only
    // leaves bbox_present unset.
    const auto matrix = content::form_matrix(doc, form.dict);
    if (!matrix) {
        return nullptr;
    }
    parsed->matrix = *matrix;
    if (const auto bbox = content::form_bbox(doc, form.dict)) {
        parsed->bbox_present = true;
        parsed->bbox = *bbox;
    }
    return parsed;
}

} // namespace redaction_core::detect
