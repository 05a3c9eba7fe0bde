#pragma once
// Three small readers of the document scan: a PDF text string as text, the document's embedded-file
// list, and the positions of end-of-file markers in raw bytes.

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace redaction_core::detect {

// UTF-16BE (unpaired surrogates as U+FFFD, an odd last byte ignored) after a leading FE FF, as UTF-8;
// any other bytes unchanged.
std::string decode_text_string(std::string_view bytes);

// The (name, filespec dictionary) pairs of the catalog's embedded-file tree; none when /Root is missing
// or direct, or the tree cannot be listed.
std::optional<std::vector<std::pair<saprel::PdfObject, saprel::PdfObject>>>
document_embedded_files(const saprel::PdfDocument& doc);

// A load failure as the scans report it: the refusal text itself for a refused object stream ("refused to
// inflate an object stream: ..."), the error's message otherwise.
std::string load_error_text(const saprel::PdfError& error);

// The offset just behind every "%%EOF", matches never overlapping (markers inside streams included).
std::vector<std::uint64_t> find_eof_markers(std::string_view bytes);

} // namespace redaction_core::detect
