#pragma once
// Content streams: the operations of a page's (already filter-decoded) drawing instructions, read from
// bytes and written back to bytes.
//
// decode_content is lenient: it reads operations until it meets something that is neither an operation
// nor an inline image and answers what it read, together with how many bytes that was, so that a caller
// can tell a stream read whole from one that stopped early. decode_content_strict refuses the latter.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/parser.hpp"

namespace saprel {

// One operation: its operands in stream order, then the operator ("cm", "Tj", "T*", "'", "BI", ...).
// An inline image is the operator "BI" with one Stream operand (dictionary and data) or none at all.
struct ContentOperation {
    std::string operator_; // ASCII operator bytes
    Array operands;

    friend bool operator==(const ContentOperation&, const ContentOperation&) = default;
};

struct PdfContent {
    std::vector<ContentOperation> operations;

    friend bool operator==(const PdfContent&, const PdfContent&) = default;
};

// The lenient parse of a content stream.
struct DecodedContent {
    PdfContent content;
    // Bytes read: the operations and the white space and comments around them. Less than the input's
    // size when the parse stopped in front of something it could not read.
    std::size_t consumed = 0;
    // consumed equals the input's size.
    bool complete = false;
};

// Nesting allowance of array and dictionary operands and of inline-image dictionaries.
inline constexpr std::uint32_t kContentNestingAllowance = 100;

// Fails (Parse/InvalidContentStream) only for an inline image that was started and cannot be completed,
// or for a fatal failure of a value parser inside an operand (nesting allowance exhausted, an element
// refused by the budget of the thread's limit scope).
PdfResult<DecodedContent> decode_content(ByteView bytes);
inline PdfResult<DecodedContent> decode_content(std::string_view bytes) {
    return decode_content(as_bytes(bytes));
}

// As decode_content, and Parse/InvalidContentStream when the parse stops before the last byte.
PdfResult<PdfContent> decode_content_strict(ByteView bytes);
inline PdfResult<PdfContent> decode_content_strict(std::string_view bytes) {
    return decode_content_strict(as_bytes(bytes));
}

// Operations separated by one line feed; each operand written by write_object and followed by one space,
// then the operator. A Stream anywhere inside an operand fails with InvalidStream. An inline image is
// written as "BI", its entries (keys as read), "ID", one space, the data, a line feed and "EI", when
// check_inline_image allows it; otherwise the call fails with InvalidInlineImage.
PdfResult<Bytes> encode_content(const PdfContent& content);

// Whether an operation "BI" has a written form that every reader ends where its data ends: one Stream
// operand of unfiltered data whose length its entries give (each under one name only; /L or /Length,
// when present, agree), not empty, not beginning with white space, and not holding the bytes "EI".
// InvalidInlineImage otherwise.
PdfResult<void> check_inline_image(const ContentOperation& op);

ContentOperation new_operation(std::string_view operator_text, Array operands);

} // namespace saprel
