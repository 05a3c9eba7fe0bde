#pragma once
// Reading content streams into operations for the inspections, keeping apart why a read failed (the
// stream could not be read, could not be fully decompressed, or could not be parsed), and the cheap token
// test that spares the interpretation of content that cannot hold an operator.

#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object_id.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace redaction_core::inspect {

using Operations = std::vector<saprel::ContentOperation>;

// Decoded bytes of one stream read by id, and the most partial bytes kept for a lenient parse.
inline constexpr std::uint64_t kStreamParseLimit = 33554432; // 32 MiB
inline constexpr std::uint64_t kPartialBytesLimit = 4194304; // 4 MiB

// The answer of parse_stream_content.
struct ContentParse {
    struct Incomplete {
        saprel::DecodeStatus status = saprel::DecodeStatus::Truncated; // never Complete
    };
    std::variant<Operations, Incomplete, saprel::PdfError> value;

    const Operations* parsed() const { return std::get_if<Operations>(&value); }
    const Incomplete* incomplete() const { return std::get_if<Incomplete>(&value); }
    const saprel::PdfError* failed() const { return std::get_if<saprel::PdfError>(&value); }
};

// The answer of parse_stream_by_id.
struct StreamParse {
    struct Unreadable {};
    struct Incomplete {
        saprel::DecodeStatus status = saprel::DecodeStatus::Truncated; // never Complete
        std::optional<saprel::Bytes> partial; // the decoded bytes, kept only up to kPartialBytesLimit
    };
    std::variant<Operations, Unreadable, Incomplete, saprel::PdfError> value;

    const Operations* parsed() const { return std::get_if<Operations>(&value); }
    bool unreadable() const { return std::holds_alternative<Unreadable>(value); }
    const Incomplete* incomplete() const { return std::get_if<Incomplete>(&value); }
    const saprel::PdfError* failed() const { return std::get_if<saprel::PdfError>(&value); }
};

// The streams decoded and joined (decode_contents_bounded): incomplete with the status unless the
// decoding was complete; otherwise the strict parse of the bytes, parsed or failed.
ContentParse parse_stream_content(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> ids);

// The page's content streams, only when their decoding stopped at its limit and gave at least one byte:
// the operations the lenient parser reads from those bytes. None in every other case.
std::optional<Operations> parse_truncated_page_content(const saprel::PdfDocument& doc, saprel::ObjectId page);

// One stream by id, decoded under 32 MiB: unreadable when the id is missing or not a stream; parsed or
// failed when decoded completely; otherwise incomplete, with the partial bytes of a cut or external
// stream when there are at most 4 MiB of them.
StreamParse parse_stream_by_id(const saprel::PdfDocument& doc, saprel::ObjectId id);

// True when the two operator bytes occur followed by the end of the data, a white-space byte or a
// delimiter. Data shorter than two bytes gives false.
bool contains_operator_token(std::string_view data, std::string_view op);

} // namespace redaction_core::inspect
