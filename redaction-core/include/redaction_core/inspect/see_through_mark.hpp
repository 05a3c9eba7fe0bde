#pragma once
// A highlight that is only a reader's mark: it holds no text of its own and lets the text beneath show.

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::inspect {

// A /Highlight annotation with no note, author, subject, rich text or popup of its own, whose normal
// appearance is plain fills, each one either composited normally at no more than half alpha (the fill's
// /ca: renderers draw a given appearance without the annotation's /CA) or multiplied in a colour of at least
// half luminance. Anything else, or anything that does not read, is no such mark.
bool see_through_highlight(const saprel::PdfDocument& doc, const saprel::Dictionary& annot);

} // namespace redaction_core::inspect
