#pragma once
// The records through which the redaction workflow calls the engine and through which the engine answers:
// the request (regions, options, replacement labels), the result EngineOutput with one AuditEntry per
// region, the engine findings with their 24 kinds, and the small rules over them (all_passed, label
// counting, wiping the removed text).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure_buffer.hpp"
#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/engine_error.hpp"

namespace redaction_core::inspect {
struct RegionProofRecord;
} // namespace redaction_core::inspect

namespace redaction_core::engine {

// One redaction region as the engine reads it. A negative extent is allowed: the region covers x to
// x + width and y to y + height whichever way round.
struct RegionInput {
    std::string reason_code; // exactly "FULL_PAGE" is special; otherwise only copied into the audit entry
    std::uint64_t page = 0;  // zero-based; a page not below the page count is applied to no page
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const RegionInput&, const RegionInput&) = default;
};

// The rectangle a region spans, corners ordered whichever way its extent points; an extent that is not a
// number spans nothing (the far edge collapses onto the near one). The engine cuts this rectangle and the
// region proof judges it. Edges may still be infinite, or not numbers where the start is none: a reader
// that cannot place such a region takes it as meeting everything.
content::Rect region_span(const RegionInput& region);

inline constexpr std::string_view kFullPageReason = "FULL_PAGE";

struct RedactionOptions {
    bool draw_box = false;          // paint an opaque box over every region of a rewritten page
    bool preserve_metadata = false; // skip the document-metadata removal
    bool remove_labels = false;     // run the label scrub

    friend bool operator==(const RedactionOptions&, const RedactionOptions&) = default;
};

struct ReplacementLabel {
    std::string text; // empty: no label for that region (skipped, counted nowhere)
    std::uint64_t region_index = 0;
    bool fit = false; // shrink the label so that it fits the region's width

    friend bool operator==(const ReplacementLabel&, const ReplacementLabel&) = default;
};

// A label that passed sizing.
struct PlacedLabel {
    std::string text;
    std::uint64_t region_index = 0;
    double font_size = 0;
    // Drawn over an opaque black box: the text is white, so that it stays visible.
    bool over_box = false;

    friend bool operator==(const PlacedLabel&, const PlacedLabel&) = default;
};

struct BBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const BBox&, const BBox&) = default;
};

// "pass", or "fail" with the verification's failure text for the region.
struct Verification {
    bool passed = true;
    std::string detail; // only with a failure

    static Verification pass() { return {}; }
    static Verification fail(std::string detail) { return {false, std::move(detail)}; }

    friend bool operator==(const Verification&, const Verification&) = default;
};

// One region's result, as the audit reports write it.
struct AuditEntry {
    std::uint64_t page = 0;
    BBox bbox; // the effective region
    std::string timestamp;
    std::string reason_code;
    Verification verification;

    friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// What kind of residual risk a finding reports. 0 to 9 are the ten hidden-content checks of the output
// verification, in that report's order.
enum class EngineFindingKind : std::uint8_t {
    HiddenContentThumbnails = 0,
    HiddenContentDocumentActions = 1,
    HiddenContentEmbeddedFiles = 2,
    HiddenContentIncrementalRevisions = 3,
    HiddenContentHiddenLayers = 4,
    HiddenContentCommentAnnotations = 5,
    HiddenContentSignatureIdentity = 6,
    HiddenContentSemanticText = 7,
    HiddenContentLabels = 8,
    HiddenContentRedactedTextInStrings = 9,
    EmbeddedFilesUninspectable = 10,
    FullPageMediaBoxUnreadable = 11,
    FontResourcesUnresolved = 12,
    ContentDecodeIncomplete = 13,
    ContentUnparseable = 14,
    InlineImageOnRegionPage = 15,
    AppearanceUnderRegion = 16,
    XObjectUnresolvable = 17,
    FormXObjectNotRemoved = 18,
    GlyphPositionEstimated = 19,
    PageResourcesUnresolved = 20,
    OrphanhoodUnprovable = 21,
    SemanticTextUnremovable = 22,
    PageTreeUnreadable = 23,
};
inline constexpr std::size_t kEngineFindingKindCount = 24;

// The kind's written code ("engine_hidden_content_thumbnails", ...).
std::string_view engine_finding_code(EngineFindingKind kind);
// The kind written as `code`, none for an unknown code.
std::optional<EngineFindingKind> engine_finding_kind_from_code(std::string_view code);
// The name of hidden-content category 0..9 ("thumbnails", ..., "redacted-text-in-strings"); none above 9.
std::optional<std::string_view> hidden_content_category_name(std::uint8_t category);

struct EngineFinding {
    std::optional<std::uint64_t> page; // zero-based; absent for document-wide findings
    std::string message;               // one whole sentence (pages numbered from 1)
    EngineFindingKind kind = EngineFindingKind::PageTreeUnreadable;

    friend bool operator==(const EngineFinding&, const EngineFinding&) = default;
};

// An image that met a region and was removed whole.
struct ImageRemoval {
    std::string name;   // resource name, without the slash
    std::string reason; // why it could not be redacted in place
    std::uint64_t page = 0;
    std::uint64_t region_index = 0;

    friend bool operator==(const ImageRemoval&, const ImageRemoval&) = default;
};

// A page whose inline images were removed and found gone on re-reading.
struct InlineImagesRemoved {
    std::uint64_t page = 0;
    std::uint64_t region_index = 0; // the first region of the page
    std::uint64_t count = 0;        // at least 1

    friend bool operator==(const InlineImagesRemoved&, const InlineImagesRemoved&) = default;
};

// A Form XObject that met a region and was removed whole.
struct FormRemoval {
    std::string name; // resource name, without the slash
    std::uint64_t page = 0;
    std::uint64_t region_index = 0;

    friend bool operator==(const FormRemoval&, const FormRemoval&) = default;
};

// The recognised-text layer as recorded in the engine output: the recogniser's description and what was
// declared for each page.
struct OcrLangFile {
    std::string code;
    std::string sha256;

    friend bool operator==(const OcrLangFile&, const OcrLangFile&) = default;
};

struct OcrPageDeclaration {
    std::uint64_t page = 0;
    bool examined = false;
    std::optional<std::uint64_t> words;     // words drawn
    std::optional<std::string> text_sha256; // 64 lowercase hexadecimal digits
    std::optional<bool> low_coverage;       // only ever absent or true
    std::optional<std::uint8_t> reason;     // why the page was not examined, 0..4

    friend bool operator==(const OcrPageDeclaration&, const OcrPageDeclaration&) = default;
};

struct OcrLayerRecord {
    std::string engine;
    std::string version;
    std::string lang;
    std::uint8_t min_confidence = 0;
    double render_scale = 0;
    std::string candidate_sha256;
    std::vector<OcrLangFile> lang_files;
    std::vector<OcrPageDeclaration> declared;

    friend bool operator==(const OcrLayerRecord&, const OcrLayerRecord&) = default;
};

using content::RemovedGlyph;

// Overwrites every byte of every record's code bytes, and of its text when present, with zeros (in a way
// the compiler may not remove). Records, lengths and allocations stay.
void wipe_removed_text(std::span<RemovedGlyph> glyphs) noexcept;

// A list of removed glyphs that wipes its text when it is destroyed, assigned over or cleared. Text held
// inside the records (short codes) is wiped with the list's storage, so growing the list leaves nothing
// behind either. Callers still wipe explicitly (wipe_removed_text) when they are done with an output.
template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U> WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        kivora_base::secure_wipe(static_cast<void*>(p), n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U> friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

class RemovedGlyphList : public std::vector<RemovedGlyph, WipingAllocator<RemovedGlyph>> {
public:
    using Base = std::vector<RemovedGlyph, WipingAllocator<RemovedGlyph>>;
    using Base::Base;
    RemovedGlyphList() = default;
    RemovedGlyphList(const RemovedGlyphList&) = default;
    RemovedGlyphList(RemovedGlyphList&&) noexcept = default;
    RemovedGlyphList& operator=(const RemovedGlyphList& other);
    RemovedGlyphList& operator=(RemovedGlyphList&& other) noexcept;
    ~RemovedGlyphList();

    // Appends copies of the records.
    void append(std::span<const RemovedGlyph> glyphs);
    // Wipes the text and removes every record.
    void wipe_and_clear() noexcept;
};

struct EngineOutput {
    std::vector<std::uint8_t> output;
    std::vector<AuditEntry> entries;
    std::vector<std::string> warnings; // the findings' messages, in order
    std::vector<EngineFinding> findings;
    std::vector<std::string> disclosures;
    std::vector<ImageRemoval> image_removals;
    std::vector<InlineImagesRemoved> inline_images_removed;
    std::vector<FormRemoval> form_removals;
    RemovedGlyphList removed_glyphs;
    bool removed_text_taken = false; // removed_glyphs was moved out by the sealed-output pipeline
    std::vector<PlacedLabel> placed_labels;
    // What the regions cut from images and forms, as digests, for the release-time survivor search.
    std::vector<CutFingerprint> cut_fingerprints;
    // The region proof of the verification, with the SHA-256 of the bytes it read (none when their load was
    // ambiguous): a later proof of the same bytes, regions and labels may take it instead.
    std::shared_ptr<const inspect::RegionProofRecord> region_proof;
    std::optional<OcrLayerRecord> ocr_layer;
    std::uint64_t labels_applied = 0;
    std::uint64_t labels_unencodable = 0;
    std::uint64_t labels_overflow = 0;
    std::uint64_t ocr_words_drawn = 0;
    std::uint64_t ocr_words_unencodable = 0;
    bool metadata_scrubbed = false;
    bool metadata_preserved_by_request = false;
    bool all_passed = false;
};

// True exactly when metadata was scrubbed or its removal was skipped on request, there are no findings,
// and every entry passed.
bool all_passed(bool preserve_metadata, bool metadata_scrubbed, std::span<const EngineFinding> findings,
                std::span<const AuditEntry> entries);

// The findings' messages, in order.
std::vector<std::string> finding_messages(std::span<const EngineFinding> findings);

// "pdf parse/edit failed: " followed by the text: the message of a Pdf error carrying it.
std::string format_pdf_edit_error(std::string_view text);

// How one label fared in sizing. Sizing itself (Part of the label drawing) gives the size; these count.
enum class LabelOutcome : std::uint8_t {
    Skipped,     // empty text: counted nowhere
    Unencodable, // not WinAnsi, or not 1 to 256 bytes once encoded
    Overflow,    // below 4 points after the fit shrink, or outside 4..1000 after rounding to 4 decimals
    Applied,     // became a PlacedLabel
};

struct LabelCounts {
    std::uint64_t applied = 0;
    std::uint64_t unencodable = 0;
    std::uint64_t overflow = 0;

    void add(LabelOutcome outcome);
    friend bool operator==(const LabelCounts&, const LabelCounts&) = default;
};

// The outcome of a label from its text and its size after the optional fit shrink, before rounding.
LabelOutcome classify_label(std::string_view text, double size_after_fit);

// Rounds to 4 decimals: times 10,000, half away from zero, divided by 10,000.
double round_to_4_decimals(double value);

} // namespace redaction_core::engine
