#pragma once
// The PDF writer: a whole PdfDocument as one complete file (header, binary-mark line, every indirect
// object in ascending id, a classic cross-reference table or an uncompressed cross-reference stream, and
// the end of file), plus the byte form of single objects.
//
// The output is exact and repeatable: the same document always gives the same bytes. Nothing is
// compressed, encrypted or validated; stream data and /Length are written exactly as held.
//
// Saving changes the document: the classic path sets the trailer's /Size; the stream path takes a new
// object number for the cross-reference stream (max_id grows by one) and sets /Type, /Size, /W, /Index
// and /Length and removes /Filter in the trailer; both paths remove /XRefStm, which pointed into the file the
// document was loaded from. A document holding an infinite or NaN Real is refused. max_id is first raised to the highest object number
// present, so that /Size covers every object and the new stream's number is free.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/parser.hpp"
#include "saprel/xref.hpp"

namespace saprel {

// Why writing stopped.
struct OutputError {
    enum class Kind : std::uint8_t {
        InvalidData, // the writer's own refusal (invalid binary mark, a file past the 32-bit offsets)
        Os,          // the output failed; `code` is the errno value
    };
    Kind kind = Kind::Os;
    int code = 0;
    std::string message;

    friend bool operator==(const OutputError&, const OutputError&) = default;
};

using WriteResult = std::expected<void, OutputError>;

inline constexpr std::string_view kInvalidBinaryMark = "Invalid binary mark";
inline constexpr std::string_view kOffsetsPast32Bits =
    "the file is larger than cross-reference offsets can describe (4 GiB)";
inline constexpr std::string_view kObjectNumbersExhausted =
    "no object number is left for the cross-reference stream";
inline constexpr std::string_view kNonFiniteReal = "a real number that is infinite or not a number cannot be written";

// The error as the object layer reports it: IO carrying the message (EINVAL for the writer's own).
PdfError output_error_to_pdf_error(const OutputError& error);

// Where written bytes go.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Takes every byte or fails.
    virtual WriteResult write(ByteView bytes) = 0;
};

// Appends to a byte buffer; never fails.
class BufferOutput final : public OutputSink {
public:
    explicit BufferOutput(Bytes& out) : out_(out) {}
    WriteResult write(ByteView bytes) override;

private:
    Bytes& out_;
};

// Writes to an open file descriptor owned by the caller (retries short writes and EINTR).
class FileDescriptorOutput final : public OutputSink {
public:
    explicit FileDescriptorOutput(int fd) : fd_(fd) {}
    WriteResult write(ByteView bytes) override;

private:
    int fd_;
};

// The cross-reference table built while a file is written: in-use entries by object number and the
// size (one more than the largest number written, at least the document's max_id + 1).
struct NewXrefTable {
    std::map<std::uint32_t, XrefNormal> entries;
    std::uint32_t size = 0;

    // Records an in-use entry and grows the size to cover `number` (kept at 4294967295 at the top).
    void record(std::uint32_t number, std::uint32_t offset, std::uint16_t generation);
};

// --- single objects ------------------------------------------------------------------------------------

// The byte form of one object, appended to `out` (memory never fails). This form writes a non-finite Real
// as format_real gives it: callers check with holds_non_finite_real first.
void write_object(Bytes& out, const PdfObject& object);
// The same through an output; an object holding a non-finite Real is refused (kNonFiniteReal).
WriteResult write_object(OutputSink& out, const PdfObject& object);

// The text of a Real: the shortest decimal that reads back as the same float, positional notation,
// "-0"; a whole number outside the signed 64-bit range gets ".0" so that it reads back as a number at
// all; "NaN", "inf", "-inf" for the values no file may hold.
std::string format_real(float value);

// --- file parts ----------------------------------------------------------------------------------------

// "xref", the subsections (object 0 as the free head) and their 20-byte lines.
void write_xref_table(Bytes& out, const NewXrefTable& table);

struct XrefStreamData {
    Bytes data;  // 7 bytes per in-use entry: 1, offset (4 bytes BE), generation (2 bytes BE)
    Array index; // first number and count of each subsection
};
// The entries of a cross-reference stream (no entry for object 0).
XrefStreamData build_xref_stream(const NewXrefTable& table);

// Sets the trailer's /Size to max_id + 1 and appends "trailer\n" and the trailer dictionary.
void write_trailer(PdfDocument& doc, Bytes& out);

// --- whole files -----------------------------------------------------------------------------------------

// Appends the file to `out`. On failure what was written before stays in `out`.
WriteResult save_document(PdfDocument& doc, Bytes& out);
// The same bytes through any output (each object is handed over as it is written).
WriteResult save_document_to(PdfDocument& doc, OutputSink& out);
// The same bytes to an open, writable file descriptor (not closed, not synced).
WriteResult save_document_to_file(PdfDocument& doc, int fd);

} // namespace saprel
