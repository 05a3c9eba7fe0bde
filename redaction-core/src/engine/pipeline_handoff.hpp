#pragma once
// Handing the edited document to qpdf's final write.
//
// The pipeline holds the samples of every image it cut plain. qpdf's final write recompresses every
// Flate-encoded stream and compresses every plain one, so what it writes does not depend on whether an
// image reaches it plain or Flate-encoded. Plain is the quicker way when qpdf is to compress them: nothing
// is encoded here, and qpdf has nothing to decode first. But the edited file then holds every sample
// unencoded in the working folder, which may be a small memory-backed one, so past a total size the large
// plain images are Flate-encoded here, quickly and on a few threads, and the edited file is a fraction of
// the size. Quicker still is to encode them here for good and have qpdf keep them as handed (see
// hand_over_for_final_write).

#include <cstddef>

#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// Plain image streams of at least this many bytes are large.
inline constexpr std::size_t kHandoffEncodeFrom = 256 * 1024;
// Large plain images that hold no more than this many bytes together are handed over plain.
inline constexpr std::size_t kHandoffPlainBudget = 256 * 1024 * 1024;

// The large plain images of `doc` are its image XObject streams with at least kHandoffEncodeFrom bytes of
// data and no /Filter, /DecodeParms, /DP or /F. When they hold more than `plain_budget` bytes together,
// Flate-encodes the data of each and marks it /FlateDecode; an image whose encoding fails (memory) stays
// plain. Answers how many were encoded.
std::size_t encode_plain_images_for_final_write(saprel::PdfDocument& doc,
                                                std::size_t plain_budget = kHandoffPlainBudget);

// How the edited document is handed to the final write.
struct FinalWriteHandoff {
    qpdf::FinalFlate flate = qpdf::FinalFlate::Recompress;
    std::size_t encoded = 0; // large plain images Flate-encoded here
    std::size_t decoded = 0; // Flate streams handed plain
    // What the images encoded for good read as, under their encoded data (see EncodedImageReads).
    EncodedImageReads reads;
};

// qpdf's final write spends most of its time compressing the samples of the images the pipeline cut, on
// one core. They can be encoded here instead, on a few threads and with a quicker encoder (libdeflate, in
// zlib's format, making data a little smaller than qpdf's zlib at its default level), provided qpdf then
// keeps every Flate stream as handed, which it does only when told not to recompress any. So this road is
// taken only when every other stream whose /Filter is the name FlateDecode (or Fl) has no /DecodeParms,
// /DP or /F and inflates here through its end: those are handed plain, so qpdf compresses them as its
// recompression would have, and whatever followed the end of their compressed data is gone as it would
// have been. qpdf then writes the same objects and the same stream data once inflated (what its expansion
// shows is the same apart from the /ID taken from the file's bytes); the encoded images' compressed bytes,
// the order of the keys in their dictionaries (qpdf writes /Filter after /Length for a stream it
// compresses, in key order for one it keeps) and so the file's size and offsets differ.
// Otherwise (no large plain image, or a Flate stream that cannot be handed plain) nothing is decoded,
// encode_plain_images_for_final_write's road is taken and qpdf recompresses.
// The reads are made only of the images whose samples `lookups` (the matcher the output's cut content is
// searched with) reads, when given: no other is ever looked up.
FinalWriteHandoff hand_over_for_final_write(saprel::PdfDocument& doc,
                                            std::size_t plain_budget = kHandoffPlainBudget,
                                            const FingerprintMatcher* lookups = nullptr);

} // namespace redaction_core::engine
