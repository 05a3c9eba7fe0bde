#pragma once
// Handing the edited document to qpdf's final write.
//
// The pipeline holds the samples of every image it cut plain. qpdf's final write recompresses every
// Flate-encoded stream and compresses every plain one, so what it writes does not depend on whether an
// image reaches it plain or Flate-encoded. Large plain images are therefore Flate-encoded here, quickly and
// on a few threads, so that the edited file is a fraction of the size to write and for qpdf to read.

#include <cstddef>

#include "saprel/document.hpp"

namespace redaction_core::engine {

// Plain image streams of at least this many bytes are encoded for the hand-over.
inline constexpr std::size_t kHandoffEncodeFrom = 256 * 1024;

// Flate-encodes the data of every image XObject stream of `doc` that holds at least kHandoffEncodeFrom
// plain bytes (no /Filter, /DecodeParms, /DP or /F), and marks it /FlateDecode. An image whose encoding
// fails (memory) stays plain. Answers how many were encoded.
std::size_t encode_plain_images_for_final_write(saprel::PdfDocument& doc);

} // namespace redaction_core::engine
