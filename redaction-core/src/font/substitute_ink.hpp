#pragma once
// Where renderers put the ink of a simple text font that is not embedded: each draws a face of its own in
// its place, chosen by the font's name and flags (substitute_faces_data.hpp).

#include "redaction_core/font/base_encodings.hpp"
#include "redaction_core/font/font.hpp"
#include "redaction_core/font/standard_fonts.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <optional>

namespace redaction_core::font::detail {

// Sets an ink box for each code of `names` (the glyph name of each code, empty for none) from the faces
// renderers may draw for the font: glyph boxes of those faces, stretched to the code's width where a
// renderer stretches, narrowed where poppler narrows, grown by a margin for faces not measured. A code
// whose name some face lacks gets no box. `standard` is the standard font the dictionary names exactly.
// False, with nothing set, where the face cannot be told: a symbolic font of a name no face stands for.
bool read_face_ink(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, const EncodingTable& names,
                   std::optional<StandardFont> standard, Font& font);

} // namespace redaction_core::font::detail
