#pragma once
// The complete geometric picture of one page for the region proof: the marks of its content and, for each
// annotation, the marks of its appearance streams or a coarse finding over its /Rect where the appearance
// cannot be interpreted or the annotation carries content that geometry cannot inspect (a field value, a
// comment, rich text, an attached file). An annotation problem without a /Rect to scope it fails the page.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/inspect/geom_verify.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

#include <expected>
#include <optional>
#include <vector>

namespace redaction_core::inspect {

inline constexpr unsigned kAppearanceDepthBound = 4;

// The page content's marks in operation order, then per annotation its appearance marks and findings.
std::expected<std::vector<GeomMark>, GeomError> verify_page_content(const saprel::PdfDocument& doc,
                                                                    saprel::ObjectId page,
                                                                    std::vector<saprel::ObjectId> contents);

// The page's merged /Font, /XObject and /ExtGState (in this order, each a dictionary; the nearest source
// holding a name wins). Never fails.
saprel::Dictionary page_resource_dicts(const saprel::PdfDocument& doc, saprel::ObjectId page);

// The annotation's /Rect as a normalised box when it is exactly four finite numbers.
std::optional<content::Rect> annotation_scope(const saprel::PdfDocument& doc,
                                              const saprel::Dictionary& annot);

// An appearance fitted to the annotation's /Rect `scope`, then carried by `turn` (where viewers draw an
// annotation flagged NoRotate on a turned page).
GeomResult trace_appearance_entry(const saprel::PdfDocument& doc, const saprel::PdfObject& value,
                                  const std::optional<content::Rect>& scope, std::vector<GeomMark>& marks,
                                  std::vector<saprel::ObjectId>& visited, unsigned depth,
                                  const content::Matrix& turn = content::Matrix::identity());

std::expected<std::vector<GeomMark>, GeomError>
trace_appearance_stream(const saprel::PdfDocument& doc, const saprel::PdfObject& value,
                        std::optional<saprel::ObjectId> id, const std::optional<content::Rect>& scope,
                        const content::Matrix& turn = content::Matrix::identity());

} // namespace redaction_core::inspect
