#pragma once
// The never-failing stream decoder for loaded documents: FlateDecode, ASCIIHexDecode and ASCII85Decode
// (full names only, at most four stages) with the TIFF and PNG predictors after FlateDecode, decoded
// under byte limits chosen by the caller. Every answer carries a DecodeStatus, the caller's only signal
// of whether the bytes are the stream's whole decoded data. Nothing here charges a load budget or
// changes the document; every function may run on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/parser.hpp"
#include "saprel/resolve.hpp"

namespace saprel {

enum class DecodeStatus : std::uint8_t {
    Complete = 0,     // the whole decoded data
    Truncated = 1,    // a prefix or partial result (a limit, damaged data, an unusable predictor)
    NotDecoded = 2,   // the stored bytes (at most the limit): unknown filter, or the first stage failed
    ExternalFile = 3, // decoded completely, but /F says the real data lives in an external file
};

struct DecodedStream {
    Bytes bytes;
    DecodeStatus status = DecodeStatus::Complete;
};

enum class FilterCode : std::uint8_t { Flate = 0, AsciiHex = 1, Ascii85 = 2 };

struct PredictorParms {
    enum class Kind : std::uint8_t { None, Tiff, Png, Unsupported, Invalid };
    Kind kind = Kind::None;
    std::uint64_t colors = 0;  // Tiff, Png
    std::uint64_t bits = 0;    // Png
    std::uint64_t columns = 0; // Tiff, Png

    static PredictorParms none() { return {}; }
    static PredictorParms tiff(std::uint64_t colors, std::uint64_t columns) {
        return {Kind::Tiff, colors, 0, columns};
    }
    static PredictorParms png(std::uint64_t colors, std::uint64_t bits, std::uint64_t columns) {
        return {Kind::Png, colors, bits, columns};
    }
    static PredictorParms unsupported() { return {Kind::Unsupported, 0, 0, 0}; }
    static PredictorParms invalid() { return {Kind::Invalid, 0, 0, 0}; }
    friend bool operator==(const PredictorParms&, const PredictorParms&) = default;
};

// Byte caps of one filter stage.
struct StageLimits {
    std::uint64_t inflate_cap = 0;      // a FlateDecode stage's output (under trim: the last stage's cut)
    std::uint64_t last_inflate_cap = 0; // under trim, the last FlateDecode stage inflates up to the larger
    std::uint64_t decoded_cap = 0;      // ASCII stages and PNG predictor output; stage 0 also caps NotDecoded
};

struct FilterCodes {
    std::vector<FilterCode> codes;
    bool was_array = false;
};

// Bytes of all streams of one decode_contents_bounded call together, and the most streams it reads.
inline constexpr std::uint64_t kContentsLimit = 33554432; // 32 MiB
inline constexpr std::size_t kContentsMaxStreams = 4096;
// Output chunk of one inflate step.
inline constexpr std::size_t kInflateStep = 65536;

// The filter a name (full or short) stands for, among those decoded here.
std::optional<FilterCode> filter_code(std::string_view name);
// The /Filter value (as found in the stream dictionary): none when it is not a recognised list.
std::optional<FilterCodes> stream_filter_codes(const PdfDocument& doc, const PdfObject& filter);
PredictorParms read_predictor_parms(const PdfDocument& doc, const Dictionary& parms);
// One entry per filter.
std::vector<PredictorParms> stream_decode_parms(const PdfDocument& doc, const Stream& stream,
                                                std::size_t filter_count, bool filter_was_array);

DecodedStream copy_capped(ByteView bytes, std::uint64_t cap, DecodeStatus status);

struct InflateResult {
    Bytes bytes;
    bool cut = false;
};
// zlib data inflated in 64 KiB steps, keeping at most `cap` bytes. Damaged or unfinished data that gave
// some output is answered cut; none when it gave nothing.
std::optional<InflateResult> inflate_bounded(ByteView bytes, std::uint64_t cap);
std::optional<Bytes> decode_ascii_hex_bounded(ByteView bytes, std::uint64_t cap);
std::optional<Bytes> decode_ascii85_bounded(ByteView bytes, std::uint64_t cap);

// The chain of `codes` over the stored bytes, stage by stage.
DecodedStream run_filter_chain_bounded(ByteView stored, std::span<const FilterCode> codes,
                                       std::span<const PredictorParms> parms,
                                       std::span<const StageLimits> limits, bool trim_last_stage);

// The stream's data decoded under `limit` bytes.
DecodedStream decode_stream_bounded(const PdfDocument& doc, const Stream& stream, std::uint64_t limit);
// The streams of `ids` (a page's /Contents) decoded and joined, each followed by a line feed, under one
// shared limit of 32 MiB and at most 4,096 ids.
DecodedStream decode_contents_bounded(const PdfDocument& doc, std::span<const ObjectId> ids);

// /F present in the stream dictionary and not resolving to Null (an unresolvable /F counts as present).
bool stream_has_external_file(const PdfDocument& doc, const Stream& stream);

} // namespace saprel
