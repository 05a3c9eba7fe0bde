#pragma once
// Handing the edited document to qpdf's final write.
//
// The pipeline holds the samples of every image it cut plain. qpdf's final write recompresses every
// Flate-encoded stream and compresses every plain one, so what it writes does not depend on whether an
// image reaches it plain or Flate-encoded. Plain is the quicker way: nothing is encoded here, and qpdf has
// nothing to decode first. But the edited file then holds every sample unencoded in the working folder,
// which may be a small memory-backed one, so past a total size the large plain images are Flate-encoded
// here, quickly and on a few threads, and the edited file is a fraction of the size.

#include <cstddef>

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

} // namespace redaction_core::engine
