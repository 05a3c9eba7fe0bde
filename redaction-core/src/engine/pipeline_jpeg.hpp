#pragma once
// JPEG images the pipeline keeps compressed. qpdf's normalising run leaves DCT-encoded streams as they are
// stored; before the pipeline works on the document, every such stream is checked to decode whole (as
// qpdf's decode would) and loses what a JPEG carries beside its picture: application segments (EXIF, XMP,
// ICC profiles, Photoshop records, thumbnails), comments and anything after the end marker. The picture
// data (frame, tables, scans) is copied byte for byte, so every decoder draws the same samples. A stream
// that cannot be kept that way sends the pipeline back to a normalising run that decodes JPEG data.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/analysis/image_analysis.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// The JPEG data with only its picture segments: SOI, frame, the tables the decoding reads (DHT, DQT: a
// table never named, or defined again before any scan read it, is left out), DRI, DNL, every scan with its
// entropy-coded data, EOI; a JFIF header and an Adobe segment (which tell decoders the colour transform)
// are written again with only that from them. None when the data is not one clean marker sequence from SOI
// to EOI holding a Huffman-coded sequential or progressive frame and a scan, defines a quantisation table
// twice, or has a line count or restart interval longer than its two bytes.
std::optional<std::vector<std::uint8_t>> jpeg_picture_only(std::span<const std::uint8_t> data);

enum class KeptJpegs : std::uint8_t {
    Ready,         // every DCT-encoded stream decodes whole and holds its picture segments only
    NeedsDecoding, // a stream has DCT after other filters, or does not decode, or its markers are unclear
};

// Checks and cleans every DCT-encoded stream of `doc` as above; stops at the first that cannot be kept
// (the document is then to be dropped, part cleaned). The images named in `wanted` (those the regions are
// expected to cut) are decoded whole by the check, and when it keeps every stream their samples go to
// `ahead`, under the data they hold once cleaned; nothing is added when it does not. Their sample reads
// (what a fingerprint of the image takes from its samples) go to `reads` the same way, when given.
KeptJpegs keep_jpeg_streams(saprel::PdfDocument& doc, std::span<const saprel::ObjectId> wanted = {},
                            JpegDecodesAhead* ahead = nullptr, JpegSampleReads* reads = nullptr);

// The JPEG images the placement pass of `page` is expected to cut: those its content places, upright, over
// a region, read without fonts. Only a forecast, made before the pages around it are rewritten: an image
// decoded ahead that no cut asks for is dropped unused, and one not forecast is decoded where it is cut.
// Pages whose resources name no JPEG image are not read at all.
std::vector<saprel::ObjectId> jpeg_images_to_cut(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                                 std::span<const content::RegionRect> regions);

} // namespace redaction_core::engine
