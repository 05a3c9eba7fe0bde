#pragma once
// The proof, on a finished output, that every redaction region is empty: nothing but the region's own
// black fill and its own declared replacement label paints inside it. Each page is traced again by the
// geometric verification (the engine's label stream is set apart only when it is byte for byte what the
// labels declare), and every mark is tested against every region. A second, independent proof searches a
// fully expanded copy of the output for the code bytes of the removed glyphs. A region with no reason is
// proven.

#include "base/secure_buffer.hpp"
#include "platform/child_process.hpp"
#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/pixel_rect.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/inspect/removed_spellings.hpp"
#include "redaction_core/qpdf.hpp"

#include "saprel/document.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace redaction_core::inspect {

inline constexpr std::size_t kMaxReasonsPerRegion = 8;
inline constexpr std::size_t kMinSearchedCodeBytes = 3;

// The verdict of a region whose removed text the output still holds.
inline constexpr std::string_view kRemovedTextRecoverable = "removed text recoverable in output";

struct RegionProof {
    std::vector<std::optional<std::string>> reasons;                    // per region; absent = proven
    std::vector<std::pair<std::uint64_t, std::uint8_t>> label_outcomes; // sorted, unique
    std::vector<std::uint64_t> own_label_regions;                       // sorted
};

// Proves each region of the document empty; never fails as a whole. `labels` are the replacement labels
// the engine placed (with their sizes), as its output records them.
RegionProof verify_regions(const saprel::PdfDocument& doc, std::span<const engine::RegionInput> regions,
                           std::span<const engine::PlacedLabel> labels);

// Largest qpdf expansion of a verified file kept beside its region proof (a small file's: a large one's
// would hold its memory from the verification to the survivor search).
inline constexpr std::size_t kKeptExpansionBytes = 4u << 20;

// qpdf's full expansion of a file, with the qpdf that wrote it.
struct KeptExpansion {
    std::filesystem::path program;
    kivora_platform::MappedOutput bytes;
};

// A region proof with what it was made over: the SHA-256 of the file's bytes, whose load found nothing
// ambiguous (no load note, so that every loader of those bytes reads the same objects), the regions and
// the placed labels. The proof reads nothing else, so a proof of the same bytes, regions and labels
// answers the same.
struct RegionProofRecord {
    std::string bytes_sha256; // lower-case hex
    std::vector<engine::RegionInput> regions;
    std::vector<engine::PlacedLabel> labels;
    RegionProof proof;
    // qpdf's full expansion of the same file, kept only when it is at most kKeptExpansionBytes.
    std::shared_ptr<const KeptExpansion> expansion;
    // The qpdf that expanded the same file for the verification (empty when none did) and the size of
    // that expansion, kept or not.
    std::filesystem::path expanded_by;
    std::size_t expanded_size = 0;
    // The samples the engine's search of cut content read of the same file's images (loaded by
    // saprel::load_pdf_bounded), when it read any.
    std::shared_ptr<const engine::ImageSampleReads> image_reads;
};

// The expansion of `prior` when there is one, written by `settings.program` within `settings.stdout_cap`,
// of bytes of the same SHA-256 as `bytes`; otherwise none.
const kivora_platform::MappedOutput* kept_expansion_of(const RegionProofRecord* prior, std::string_view bytes,
                                                       const qpdf::QpdfSettings& settings);

// Whether `prior` records that `settings.program` expanded bytes of the same SHA-256 as `bytes` within
// `settings.stdout_cap`.
bool expanded_before(const RegionProofRecord* prior, std::string_view bytes,
                     const qpdf::QpdfSettings& settings);

// The image sample reads of `prior` when there are some, made over bytes of the same SHA-256 as `bytes`;
// otherwise none.
const engine::ImageSampleReads* image_reads_of(const RegionProofRecord* prior, std::string_view bytes);

// The proof of `prior` when it was made over bytes of the same SHA-256 as `bytes`, the same regions and
// the same labels (compared exactly: a region with a coordinate that is not a number never matches);
// otherwise verify_regions over `doc`, which is loaded from `bytes`.
RegionProof proof_of_regions(const RegionProofRecord* prior, std::string_view bytes,
                             const saprel::PdfDocument& doc, std::span<const engine::RegionInput> regions,
                             std::span<const engine::PlacedLabel> labels);

// Follows a text forward and tells whether a hex string's digit pair starts at a position: qpdf writes a
// string that holds control bytes (two-byte font codes, for one) as "<" and two lower-case hex digits a
// byte, so removed codes stand in its expansion in that form as well as spelt out. Positions are asked in
// ascending order; the whole text is followed once however many are asked.
class HexStringPairs {
public:
    explicit HexStringPairs(std::span<const std::uint8_t> text) noexcept : text_(text) {}
    // True when `at` is an even distance into a run of hex digits opened by "<".
    bool starts_pair(std::size_t at) noexcept;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::span<const std::uint8_t> text_;
    std::size_t next_ = 0;          // the first position not yet followed
    std::size_t run_start_ = kNone; // the first digit of the hex string being followed
};

// Removed codes in the forms the byte search looks for: as they are, then as a hex string's digits (lower
// case as qpdf writes them, and upper case when that differs), which count only where HexStringPairs says
// a digit pair starts. A word's spelling (`word_unit` not 0) counts only where it stands as a word
// (stands_as_word).
struct RemovedCodeForm {
    kivora_base::SecureBytes bytes;
    bool hex = false;
    std::uint8_t word_unit = 0;
};
std::vector<RemovedCodeForm> removed_code_forms(std::string_view codes, std::uint8_t word_unit = 0);

// Whether an occurrence of `form` at `at` in qpdf's expansion counts: never in a line qpdf writes of its
// own (in_qpdf_comment_line) or inside a name of PDF's vocabulary (in_standard_name), and a word's only
// where it stands as a word. (Hex digit pairs are HexStringPairs' to tell.)
bool counts_at(std::span<const std::uint8_t> haystack, std::size_t at, const RemovedCodeForm& form);

// Per region: "removed text recoverable in output" when the region's removed text occurs in the expanded
// output in one of its spellings (removed_spellings_by_region: its code bytes, and its text as readers
// read it, as text strings and names store it), spelt out or as a hex string's digits from a byte boundary
// (fewer than 3 bytes are never searched), anywhere but in the tables of font programs. Glyphs whose region
// index is not below the region count are ignored.
std::vector<std::optional<std::string>> removed_byte_search(std::span<const std::uint8_t> expanded,
                                                            std::uint64_t region_count,
                                                            std::span<const content::RemovedGlyph> removed);

// The spellings of each region's removed text that removed_byte_search finds in `expanded`: those of
// removed_spellings_by_region, then its words (removed_words_by_region), looked for where they stand as
// words, everywhere but in font programs (regions where it finds none are absent).
std::map<std::uint64_t, std::vector<Spelling>>
removed_spellings_found(std::span<const std::uint8_t> expanded, std::uint64_t region_count,
                        std::span<const content::RemovedGlyph> removed);
// The same, of the spellings searched_spellings_by_region gives (`searched`) when the caller made them.
std::map<std::uint64_t, std::vector<Spelling>>
removed_spellings_found(std::span<const std::uint8_t> expanded,
                        const std::map<std::uint64_t, std::vector<Spelling>>& searched);

// Each region's removed code bytes, joined in list order (regions without removed glyphs are absent).
std::map<std::uint64_t, kivora_base::SecureBytes>
removed_codes_by_region(std::uint64_t region_count, std::span<const content::RemovedGlyph> removed);

// Where the removed code bytes `codes` of one region still stand when every occurrence of them in the
// expanded output (in any of removed_code_forms) lies in a page content stream, inside a string a
// text-showing operation shows, and is either text a reader is shown on that page outside every one of its
// regions (not hidden: hidden_text.hpp, seen_page_shows), or, when `removed` gives the region's removed
// glyphs whose codes `codes` joins, glyphs that read other text than they did (another font's text written
// with the same codes). The numbers of the pages of the first kind (e.g. 2: a content stream one page
// shares with a redacted page keeps the text the other page rightly shows); empty when every occurrence is
// other text. None when any occurrence is elsewhere (another object, a form, a comment, text under a
// region, a copy no reader sees), or when the pages cannot all be read. A word's spelling (`word_unit` not
// 0) is counted only where it stands as a word.
std::optional<std::vector<std::uint32_t>>
kept_as_page_text_elsewhere(const saprel::PdfDocument& doc, std::span<const std::uint8_t> expanded,
                            std::string_view codes, std::span<const engine::RegionInput> regions,
                            std::uint8_t word_unit = 0,
                            std::span<const content::RemovedGlyph* const> removed = {});

// The search for each region's removed text in the expanded output (`expanded`) of `doc`: the verdicts of
// removed_byte_search, except that a region whose every spelling found stands only as page text as
// kept_as_page_text_elsewhere allows passes (regions `settled` already gives a verdict are not looked at;
// codes that are a stored spelling of the removed text count wherever they stand, whatever glyphs draw
// them); `shown_elsewhere` gives, for each such region whose removed text a page still shows, those pages.
// `searched`, when given, holds the spellings searched_spellings_by_region gives of the regions and
// `removed`, made once by a caller that needs them too.
struct RemovedTextSearch {
    std::vector<std::optional<std::string>> verdicts; // per region
    std::map<std::uint64_t, std::vector<std::uint32_t>> shown_elsewhere;
};
RemovedTextSearch
search_removed_text(const saprel::PdfDocument& doc, std::span<const std::uint8_t> expanded,
                    std::span<const engine::RegionInput> regions,
                    std::span<const content::RemovedGlyph> removed,
                    std::span<const std::optional<std::string>> settled = {},
                    const std::map<std::uint64_t, std::vector<Spelling>>* searched = nullptr);

// The pixel mapping of an upright image placement, shared with the engine's image redaction.
using content::PixelRect;
using content::region_pixel_rect;

} // namespace redaction_core::inspect
