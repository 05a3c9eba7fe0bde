#pragma once
// Storing rewritten content as a page's content.

#include <unordered_map>
#include <vector>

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

// The pages that list each content stream, taken from the page tree once, so that a run of page writes
// does not walk the whole tree for every page. Every page it names is looked at again when asked, so it
// stays exact while pages only stop listing streams or come to list new ones, which is all that
// write_page_content does; build it again after anything else changes a page's /Contents.
class PageContentUsers {
public:
    explicit PageContentUsers(const saprel::PdfDocument& doc);
    // Whether a page other than `page` lists `stream` among its contents now.
    bool drawn_by_another_page(const saprel::PdfDocument& doc, saprel::ObjectId page,
                               saprel::ObjectId stream) const;

private:
    std::unordered_map<saprel::ObjectId, std::vector<saprel::ObjectId>, saprel::ObjectIdHash> users_;
};

// As above, asking `users` (built from this document) whether another page draws the stream.
saprel::PdfResult<void> write_page_content(saprel::PdfDocument& doc, saprel::ObjectId page, saprel::Bytes bytes,
                                           const PageContentUsers& users);

} // namespace redaction_core::engine
