#pragma once
// The byte sequences under which the text a region removed may still stand in a file: the codes the page
// showed it with, and the text as a reader reads it, in each form a PDF file stores text.

#include "base/secure_buffer.hpp"
#include "redaction_core/content/rewrite.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace redaction_core::inspect {

// The spellings of one removed text (UTF-8): the text itself, in PDFDocEncoding (when every character has
// a byte there), in UTF-16BE, and as a name's bytes (every byte that a name must escape written "#xx",
// lower and upper case) of the UTF-8 and the PDFDocEncoding bytes. Each spelling is listed once, in that
// order; spellings shorter than `min_bytes` are left out.
std::vector<kivora_base::SecureBytes> text_spellings(std::string_view text, std::size_t min_bytes);

// Whether `bytes` hold any of the (non-empty) `spellings`.
bool holds_spelling(std::string_view bytes, std::span<const kivora_base::SecureBytes> spellings);

// qpdf's expansion of a file with the data of its font programs (streams a /FontFile, /FontFile2 or
// /FontFile3 entry names whose data reads as a TrueType, OpenType, CFF or Type 1 program) set to zero
// bytes but for the texts in which a reader may read a word (font::program_name_text: the programs' names,
// license texts and glyph names other than the standard ones, decrypted), written at the start of the
// program's place: the outlines and tables around them are binary data in which a short spelling would be
// met by chance.
kivora_base::SecureBytes without_font_programs(std::span<const std::uint8_t> expanded);

// Each region's removed text, as searched for in an output: the region's removed code bytes joined in list
// order, then the spellings (text_spellings) of the text of the glyphs that have codes joined in list order,
// then those of the text of each content stream whose glyphs have no code but are marked `text_searched`
// (what was cut from a form), each stream's text joined on its own; each at least `min_bytes` long and
// listed once. Glyphs whose region index is not below the region count are
// ignored; regions with nothing to search for are absent.
std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>>
removed_spellings_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                            std::size_t min_bytes);

} // namespace redaction_core::inspect
