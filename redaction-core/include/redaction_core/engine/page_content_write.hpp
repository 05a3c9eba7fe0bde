#pragma once
// Storing rewritten content as a page's content.

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::engine {

// Stores `bytes` (plain, unfiltered content) as the page's whole content:
// - one content stream that another page also draws: a new stream object for this page alone;
// - /Contents a Reference to a stream: that stream's data is replaced;
// - /Contents an array (inline, or a Reference to an array object) of exactly one Reference to a stream:
//   that stream's data is replaced; any other array: a new stream object, and /Contents points at it (an
//   array held in its own object, which other pages may share, is never changed).
// Never succeeds without having written the bytes: a page that cannot be read or changed, a missing
// /Contents, and a /Contents of any other shape fail with the PdfError.
saprel::PdfResult<void> write_page_content(saprel::PdfDocument& doc, saprel::ObjectId page,
                                           saprel::Bytes bytes);

} // namespace redaction_core::engine
