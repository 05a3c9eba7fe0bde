#pragma once
// Resource keys that spell text a region removed. A key is a name in the file like any other: an image, a
// font or a graphics state filed under the removed word keeps the word in the output although the word
// itself is gone. On the pages the rewrite redacted and on the form and pattern copies it made, such a
// key is filed again under a fresh neutral name, in the resources and in every operation of the content
// that names it. The resources are the holder's own copy from then on (a dictionary other pages or
// streams share keeps the old key for them), and content that may name the holder's resources without
// holding resources of its own (a form or a Type 3 font without /Resources, a soft-mask group without
// them) leaves the holder's keys as they are: the search of the output then finds and lists them.

#include "base/needle_index.hpp"
#include "base/secure_buffer.hpp"
#include "saprel/document.hpp"

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace redaction_core::engine {

// The spellings of removed text looked for in names, indexed once for the many names of a document: a
// test costs the name's length, however many spellings there are (thousands of regions give tens of
// thousands of them).
class NameSpellings {
public:
    explicit NameSpellings(std::span<const kivora_base::SecureBytes> spellings);
    // Whether a name holds one of the spellings, in its bytes or as a file writes it (#xx escapes).
    bool in_name(std::string_view name) const;
    // Whether the bytes hold one of the spellings.
    bool in_bytes(std::string_view bytes) const;

private:
    kivora_base::NeedleIndex index_;
};

// Whether a name holds one of `spellings`, in its bytes or as a file writes it (#xx escapes).
bool name_holds_spelling(std::string_view name, std::span<const kivora_base::SecureBytes> spellings);

// Renames the keys holding one of `spellings` in the resources of `pages` and of `streams` (form or
// pattern streams with resources of their own), and in their content. Content that cannot be read whole
// keeps its keys. Answers how many keys were renamed.
std::size_t rename_keys_holding_removed_text(saprel::PdfDocument& doc,
                                             std::span<const saprel::ObjectId> pages,
                                             std::span<const saprel::ObjectId> streams,
                                             std::span<const kivora_base::SecureBytes> spellings);

// Files every Type 3 font written inline in another object's value (a Font map of a page, a form, a font)
// as an object of its own, so that what its resources reach is walked, repointed and renamed as for any
// other Type 3 font.
void file_inline_type3_fonts(saprel::PdfDocument& doc);

// Renames the keys holding one of `spellings` in the resources of every Type 3 font (with its glyph
// procedures; a font whose procedures some other object also names, or that cannot all be read whole,
// keeps its keys) and of every annotation appearance stream and the forms it draws (each in its content).
// The old keys stay where other content shares or borrows the resources. Answers how many keys were
// renamed.
std::size_t rename_keys_in_glyphs_and_appearances(saprel::PdfDocument& doc,
                                                  std::span<const kivora_base::SecureBytes> spellings);

// Every key of a resources dictionary of the document (a /Resources or an interactive form's /DR), every
// /BaseFont and /FontName, every glyph name of a /Differences array, and the texts of the embedded font
// programs in which a reader may read a word (font::program_name_text: names, license texts, glyph names
// other than the standard ones).
std::set<std::string> resource_keys_and_font_names(const saprel::PdfDocument& doc);

// Fonts whose own names hold one of `spellings`. An embedded font (its program, or a Type 0 font's
// descendant's, is in the file) is named anew: its /BaseFont, its Type 0 parent's and its descriptor's
// /FontName become a neutral name (a subset tag "ABCDEF+" kept) and a /FontFamily holding a spelling goes;
// a Type 3 font's /Name holding one goes. A font that is not embedded keeps its name: renderers choose
// the face they draw it with by that name. Answers how many fonts changed.
std::size_t rename_fonts_holding_removed_text(saprel::PdfDocument& doc,
                                              std::span<const kivora_base::SecureBytes> spellings);

// The names, texts and glyph names of every embedded program (font::program_name_fields) lose the
// spellings, byte for byte (font::scrub_program_names); a glyph name that a /Differences array of the
// document gives a code stays, as renderers look the glyph up by it. Run once the codes only removed text
// used have lost their /Differences names. Answers how many programs changed.
std::size_t scrub_font_programs(saprel::PdfDocument& doc,
                                std::span<const kivora_base::SecureBytes> spellings);

} // namespace redaction_core::engine
