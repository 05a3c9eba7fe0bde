#pragma once
// What a form XObject's dictionary says about where its content lands: its kind, its /Matrix and its
// /BBox. Every reader that places a form's content reads them here, so they agree on what is usable: an
// entry that is not all finite numbers is unusable (a caller removes, lists or refuses), never read as
// something else.

#include <optional>

#include "redaction_core/content/geometry.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::content {

// The dictionary's /Subtype, references followed, is the name Form.
bool is_form_xobject(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

// The identity when /Matrix is absent; its six numbers when it is an array of six finite numbers; none
// otherwise.
std::optional<Matrix> form_matrix(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

// /BBox as a normalised rectangle when it is an array of four finite numbers; none otherwise.
std::optional<Rect> form_bbox(const saprel::PdfDocument& doc, const saprel::Dictionary& dict);

// The matrix that fits an annotation's appearance form to the annotation's /Rect: it maps the form's
// /BBox, transformed by its /Matrix, onto `rect` (the form is drawn with its /Matrix, then this). None
// when the transformed /BBox has no width or no height.
std::optional<Matrix> appearance_fit(const Rect& bbox, const Matrix& matrix, const Rect& rect);

} // namespace redaction_core::content
