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
// With `keep_program_texts` false, nothing of the programs stays (the search of a word on its own leaves
// the programs' texts to the check of names, which reads them word by word).
kivora_base::SecureBytes without_font_programs(std::span<const std::uint8_t> expanded,
                                               bool keep_program_texts = true);

// Each region's removed text, as searched for in an output: the region's removed code bytes joined in list
// order, then the spellings (text_spellings) of the text of the glyphs that have codes joined in list order,
// then those of the text of each content stream whose glyphs have no code but are marked `text_searched`
// (what was cut from a form), each stream's text joined on its own; each at least `min_bytes` long and
// listed once. Glyphs whose region index is not below the region count are
// ignored; regions with nothing to search for are absent.
std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>>
removed_spellings_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                            std::size_t min_bytes);

// A spelling of removed text, and where it counts: anywhere (`word_unit` 0), or only where it stands as a
// word (stands_as_word) in characters of one byte (1: UTF-8 or PDFDocEncoding) or two (2: UTF-16BE).
struct Spelling {
    kivora_base::SecureBytes bytes;
    std::uint8_t word_unit = 0;
};

// The spellings of a removed text as a word on its own: the text without the spaces and punctuation a
// region took in beside it (and with each run of white space inside it one space), in UTF-8, in
// PDFDocEncoding (when every character has a byte there) and in UTF-16BE, each at least `min_bytes` long and
// listed once. None when nothing was taken in beside it (the text itself is searched everywhere), and none
// for a word the file's own syntax writes (a keyword or content operator, such as "stream" or "EMC") or a
// number shorter than kMinSearchedNumberDigits digits (lengths, offsets and coordinates stand as such
// everywhere in a file).
inline constexpr std::size_t kMinSearchedNumberDigits = 7;
std::vector<Spelling> word_spellings(std::string_view text, std::size_t min_bytes);

// Each region's removed text as words (word_spellings), from the same texts as removed_spellings_by_region:
// the text of the glyphs that have codes, and the text cut from each form's content stream on its own.
std::map<std::uint64_t, std::vector<Spelling>>
removed_words_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                        std::size_t min_bytes);

// Each region's spellings as the search of an output looks for them: those of removed_spellings_by_region
// (counted anywhere), then its words (removed_words_by_region).
std::map<std::uint64_t, std::vector<Spelling>>
searched_spellings_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed,
                             std::size_t min_bytes);

// Whether `at` lies in a line qpdf writes of its own into its expansion of a file: the header, "%QDF-1.0",
// "%% Original object ID: 3 0", "%% Page 1", "%% Contents for page 1", "%QDF: ignore_newline" or "%%EOF".
// What the search of removed text finds there is not the file's.
bool in_qpdf_comment_line(std::span<const std::uint8_t> text, std::size_t at);

// Whether `length` bytes at `at` lie inside one name token that is a name of PDF's own vocabulary
// (saprel::is_standard_name: "/Page", "/Catalog"), which is the file's syntax, never its text.
bool in_standard_name(std::span<const std::uint8_t> text, std::size_t at, std::size_t length);

// Whether `length` bytes at `at` in qpdf's expansion of a file stand there as a word of its text, in
// characters of `unit` bytes (written as a hex string's digits when `hex`): neither neighbour is a letter
// or digit (a string's escape such as "\n" counts as none), and they are not part of the file's own syntax
// as qpdf writes it: a name of PDF's vocabulary (in_standard_name), a font's name (read word by word by the
// check of names), an XML element or attribute name or entity of a metadata packet, or one of qpdf's own
// comment lines ("%% Page 1").
bool stands_as_word(std::span<const std::uint8_t> text, std::size_t at, std::size_t length, std::uint8_t unit,
                    bool hex);

} // namespace redaction_core::inspect
