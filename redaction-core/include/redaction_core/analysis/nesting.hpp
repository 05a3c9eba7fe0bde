#pragma once
// How a page's existing content leaves the graphics-state stack, the text object, compatibility sections
// and marked-content sequences, and whether its operators read the same however the content is read
// (joined or stream by stream, by the object layer's lexer or by the strict operator scanner here).
// Appended page content relies on this answer to balance what the page left open.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "saprel/decode_bounded.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

enum class NestingVerdict : std::uint8_t {
    Clean = 0,
    // Read unambiguously, and some operator other than q and Q runs while the state depth is below 1.
    OperatorsOutsideState = 1,
    // The content could not be read unambiguously; the other fields carry no meaning.
    Ambiguous = 2,
};

struct ContentNesting {
    std::int64_t min_state_depth = 0; // q adds 1, Q subtracts 1
    std::int64_t end_state_depth = 0;
    std::int64_t min_marked_depth = 0; // BMC and BDC add 1, EMC subtracts 1
    std::int64_t end_marked_depth = 0;
    std::int64_t min_compat_depth = 0; // BX adds 1, EX subtracts 1
    std::int64_t end_compat_depth = 0;
    bool in_text = false; // the last of BT and ET seen was BT
    NestingVerdict verdict = NestingVerdict::Clean;

    friend bool operator==(const ContentNesting&, const ContentNesting&) = default;
};

using OperatorTokens = std::vector<std::string>;

// The decoded content of the streams in order, each followed by one line feed, under 32 MiB in all and
// at most 4,096 streams; Null objects are skipped.
saprel::DecodedStream join_content_streams(const saprel::PdfDocument& doc,
                                           std::span<const saprel::ObjectId> ids);

// One content stream decoded under 32 MiB and followed by one line feed (none when cut at the limit); a
// Null object gives empty bytes, Complete.
saprel::DecodedStream decode_content_stream_capped(const saprel::PdfDocument& doc, saprel::ObjectId id);

struct ScannedTokens {
    OperatorTokens tokens;
    bool ends_in_comment = false;
};

// The strict operator scanner: the operators of the text in order; none when the text is not acceptable
// (an unclosed string or container, a stray closing delimiter, a bad name escape, an operator inside an
// array or dictionary, an inline image whose end readers could find elsewhere, an operator that is not
// UTF-8). An inline image reads as the one operator "BI".
std::optional<ScannedTokens> scan_content_tokens(std::string_view bytes);

// scan_content_tokens, and none also when the text ends inside a comment.
std::optional<OperatorTokens> operator_tokens(std::string_view bytes);

bool same_token_lists(std::span<const std::string> a, std::span<const std::string> b);

// The nesting of a page's content; never fails: every failure of reading gives Ambiguous.
ContentNesting marked_content_spans(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> ids);

} // namespace redaction_core::engine
