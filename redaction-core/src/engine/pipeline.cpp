// run_redaction: the stages in their order, what passes between them, and the assembly of the result.

#include "redaction_core/engine/pipeline.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/secure_buffer.hpp"
#include "pipeline_handoff.hpp"
#include "pipeline_hooks.hpp"
#include "pipeline_jpeg.hpp"
#include "pipeline_workdir.hpp"
#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/engine/cut_originals.hpp"
#include "redaction_core/engine/expansion.hpp"
#include "redaction_core/engine/hidden_content.hpp"
#include "redaction_core/engine/page_content_write.hpp"
#include "redaction_core/engine/paint_groups.hpp"
#include "redaction_core/engine/placement.hpp"
#include "redaction_core/engine/resource_cleanup.hpp"
#include "redaction_core/engine/resource_renames.hpp"
#include "redaction_core/engine/semantic_text.hpp"
#include "redaction_core/engine/unshown_fonts.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "redaction_core/inflate/filter_shape.hpp"
#include "redaction_core/inspect/geom_verify.hpp"
#include "redaction_core/inspect/page_geometry.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "redaction_core/inspect/removed_spellings.hpp"
#include "redaction_core/inspect/verify_output.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "redaction_core/qpdf_background.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/digest.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"
#include "saprel/writer.hpp"
#include "value_walk.hpp"

namespace redaction_core::engine {
namespace {

namespace fs = std::filesystem;
using saprel::ObjectId;
using saprel::PdfDocument;

constexpr std::string_view kInputName = "input.pdf";
constexpr std::string_view kRawName = "raw";
constexpr std::string_view kEditedName = "edited.pdf";
constexpr std::string_view kFinalName = "final.pdf";
// Declared objects up to which the description and the normalising run go side by side (qpdf then holds
// about 100 MiB in each).
constexpr std::uint64_t kObjectsForSideBySideRuns = 25'000;

// Pages whose JPEG cuts are decoded together (and whose decoded images are held at once).

// A page whose content held inline images when it was rewritten.
struct InlineImagePage {
    std::uint64_t page = 0;
    std::uint64_t region_index = 0;
    std::uint64_t count = 0;
    // What the rewrite kept: inline images that meet no region stay as they were.
    std::uint64_t kept = 0;
    std::uint64_t kept_operators = 0;
};

// Annotations found under a page's regions before anything was removed.
struct AnnotationSelection {
    std::vector<content::RegionRect> regions;
    std::uint64_t page = 0;
    ObjectId page_id;
    std::vector<saprel::PdfObject> objects;
    bool full_page = false; // a full-page region: every annotation of the page goes
};

// What a full-page region covers while the page is rewritten: everything the page can draw, beyond its
// boxes too, so that whatever it held is recorded as removed.
constexpr content::Rect kWholePlane{-1e15, -1e15, 1e15, 1e15};

// The value a selected field shows (its own or inherited /V: a text string, or an array of them), as
// removed-text records of `region` with no code and no place: what a region took away with the field is
// looked for among the document's labels and strings like text removed from the page.
void add_removed_field_values(const PdfDocument& doc, const saprel::PdfObject& entry, std::uint64_t region,
                              std::uint32_t source, RemovedGlyphList& out) {
    constexpr std::size_t kParentSteps = 32;
    const saprel::Dictionary* node = saprel::dict_get_dictionary(doc, entry);
    for (std::size_t step = 0; step < kParentSteps && node != nullptr; ++step) {
        if (const saprel::PdfObject* value = node->find("V")) {
            std::vector<const saprel::PdfObject*> texts{value};
            if (const saprel::Array* many = saprel::dict_get_array(doc, *value)) {
                texts.clear();
                for (const saprel::PdfObject& element : *many) texts.push_back(&element);
            }
            std::vector<content::RemovedGlyph> records;
            for (const saprel::PdfObject* text : texts) {
                labels::LabelText decoded = labels::decode_label_text(doc, text);
                if (decoded.kind != labels::LabelText::Kind::Text) continue;
                content::RemovedGlyph g;
                g.text = std::move(decoded.text);
                g.region_index = region;
                g.source_number = source;
                records.push_back(std::move(g));
            }
            out.append(records);
            wipe_removed_text(records);
            return;
        }
        node = saprel::dict_get_dictionary(doc, node->find("Parent"));
    }
}

// Every /Annots entry of the page that is a dictionary, as it stands.
std::vector<saprel::PdfObject> all_page_annotations(const PdfDocument& doc, ObjectId page) {
    std::vector<saprel::PdfObject> out;
    const auto dict = saprel::lookup_dictionary(doc, page);
    const saprel::Array* annots = dict ? saprel::dict_get_array(doc, **dict, "Annots") : nullptr;
    if (annots == nullptr) return out;
    for (const saprel::PdfObject& entry : *annots)
        if (saprel::dict_get_dictionary(doc, entry) != nullptr) out.push_back(entry);
    return out;
}

EngineFinding page_finding(std::uint64_t page, std::string message, EngineFindingKind kind) {
    return EngineFinding{page, std::move(message), kind};
}

EngineFinding document_finding(std::string message, EngineFindingKind kind) {
    return EngineFinding{std::nullopt, std::move(message), kind};
}

void wipe_bytes(std::vector<std::uint8_t>& bytes) noexcept {
    kivora_base::secure_wipe(std::span<std::uint8_t>(bytes));
    bytes.clear();
    bytes.shrink_to_fit();
}

// Whether any dictionary of the document (direct or indirect, at any depth) has a /Subtype that reads as
// Type3, as the font loaders read it.
bool holds_type3_font(PdfDocument& doc) {
    bool found = false;
    for_each_document_dictionary(doc, [&](const saprel::Dictionary& dict) {
        if (!found && saprel::dict_get_name(doc, dict, "Subtype") == std::optional<std::string_view>("Type3"))
            found = true;
    });
    return found;
}

// The trailer's file identifier goes when one of its strings holds text a region removed, in a spelling
// the search of the output looks for: the final write then makes a fresh one, where it would keep the
// first string as it stands.
void drop_identifier_holding_removed_text(PdfDocument& doc, std::span<const content::RemovedGlyph> removed,
                                          std::uint64_t region_count) {
    const saprel::Array* id = saprel::dict_get_array(doc, doc.trailer, "ID");
    if (id == nullptr) return;
    const auto spellings = inspect::removed_spellings_by_region(region_count, removed, inspect::kMinSearchedCodeBytes);
    const auto words =
        inspect::removed_words_by_region(region_count, removed, inspect::kMinSearchedCodeBytes);
    const auto holds_word = [&](std::string_view bytes) {
        const saprel::ByteView text = saprel::as_bytes(bytes);
        for (const auto& [region, list] : words)
            for (const inspect::Spelling& word : list)
                for (std::size_t at = bytes.find(word.bytes.view()); at != std::string_view::npos;
                     at = bytes.find(word.bytes.view(), at + 1))
                    if (inspect::stands_as_word(text, at, word.bytes.size(), word.word_unit, false))
                        return true;
        return false;
    };
    for (const saprel::PdfObject& element : *id) {
        const saprel::PdfString* text = element.as_string();
        if (text == nullptr) continue;
        const bool holds = holds_word(text->bytes) ||
                           std::any_of(spellings.begin(), spellings.end(), [&](const auto& region) {
                               return inspect::holds_spelling(text->bytes, region.second);
                           });
        if (holds) {
            doc.trailer.remove("ID");
            return;
        }
    }
}

// The shortest word of removed text whose spelling in a name left in the output fails its region: shorter
// words stand inside ordinary names (a font's "Bold").
constexpr std::size_t kMinCheckedWordBytes = 5;

// What the input declares of its size, read before qpdf runs.
qpdf::DeclaredSize declared_size(std::span<const std::uint8_t> input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    return {inflate::declared_object_count(text).value_or(0), input.size()};
}

// One call of the pipeline.
class Redaction {
public:
    Redaction(std::span<const std::uint8_t> input, std::span<const RegionInput> regions,
              const qpdf::QpdfSettings& settings, std::string_view timestamp, const RedactionOptions& options,
              std::span<const ReplacementLabel> labels, const OcrLayerInput* ocr_layer, const PipelineHooks& hooks)
        : input_(input), regions_(regions), declared_(declared_size(input)),
          settings_(qpdf::sized_for_document(settings, declared_, qpdf::machine_memory_free())),
          timestamp_(timestamp), options_(options), labels_(labels), ocr_input_(ocr_layer), hooks_(hooks) {}

    std::expected<EngineOutput, EngineError> run();

private:
    std::optional<EngineError> stage(PipelineStage stage) const {
        if (!hooks_.at_stage) return std::nullopt;
        return hooks_.at_stage(stage, folder_ ? folder_->path() : fs::path());
    }

    std::expected<void, EngineError> prepare_working_copies();
    std::expected<void, EngineError> check_request();
    std::expected<void, EngineError> rewrite_pages();
    std::expected<void, EngineError> rewrite_page(const RegionMapPage& entry, const PageContentUsers& users);
    void clean_document();
    bool cut_from_form(const content::RemovedGlyph& glyph) const;
    void search_text_of_cut_forms();
    void leave_text_of_forms_found(const CutSurvivors& survivors);
    std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>> name_spellings(std::size_t min_word) const;
    std::vector<kivora_base::SecureBytes> all_name_spellings() const;
    void rename_telling_keys(std::span<const ObjectId> region_pages,
                             std::span<const kivora_base::SecureBytes> spellings);
    void check_names_left(const PdfDocument& output);
    std::vector<ObjectId> forecast_jpeg_cuts(const PdfDocument& doc) const;
    std::expected<void, EngineError> write_output();
    std::optional<EngineError> lost_structure(const PdfDocument& doc) const;
    void confirm_inline_images(const std::expected<PdfDocument, std::string>& reloaded);
    std::expected<OutputVerification, EngineError> verify();
    EngineOutput assemble(OutputVerification verification);

    // The request.
    std::span<const std::uint8_t> input_;
    std::span<const RegionInput> regions_;
    // qpdf resolves every object of the document in each run over it (the output holds about as many), so
    // its memory limit follows the size the input declares, within what the machine has free.
    const qpdf::DeclaredSize declared_;
    const qpdf::QpdfSettings settings_;
    std::string_view timestamp_;
    RedactionOptions options_;
    std::span<const ReplacementLabel> labels_;
    const OcrLayerInput* ocr_input_;
    const PipelineHooks& hooks_;

    // What passes between the stages.
    SizedLabels sized_;
    std::optional<WorkingFolder> folder_;
    std::optional<PdfDocument> doc_;
    saprel::PageList pages_;
    std::optional<PreparedOcrLayer> layer_;
    std::vector<RegionInput> effective_;
    std::vector<EngineFinding> findings_;
    std::vector<InlineImagePage> inline_pages_;
    std::vector<AnnotationSelection> selections_;
    std::vector<CutFingerprint> cut_fingerprints_;
    std::vector<ObjectId> cut_originals_; // the object each fingerprint was taken of
    CutSurvivors cut_survivors_;
    // Per region: why a name of the output fails it.
    std::vector<std::optional<std::string>> names_left_;
    RemovedGlyphList removed_glyphs_;
    // Codes of simple fonts that the rewrite took off the pages with regions.
    FontCodes retired_codes_;
    PlacementRecords placement_;
    JpegDecodesAhead jpegs_ahead_;
    // What the images encoded for the final write read as, for the survivor search of cut content.
    EncodedImageReads encoded_reads_;
    // What the check of the JPEG data read from the samples of the images it decoded whole, for the
    // fingerprints of the cut originals.
    JpegSampleReads jpeg_reads_;
    std::uint32_t stream_counter_ = 0;
    // The form each content stream's removed text was cut from, by source number.
    std::map<std::uint32_t, ObjectId> form_text_sources_;
    std::vector<std::string> document_disclosures_;
    std::vector<std::string> inline_notes_;
    std::vector<InlineImagesRemoved> inline_removed_;
    AnnotationRemoval annotation_removal_;
    std::uint64_t annotations_before_ = 0;
    std::uint64_t annotations_removed_ = 0;
    std::vector<std::uint8_t> output_;
    std::string output_digest_;
    // qpdf's expansion of the output for the verification, started once the output is written so that it
    // runs beside the reload and the survivor search. Declared last: it is stopped and waited for before
    // the working folder goes.
    std::optional<qpdf::BackgroundQpdfMappedRun> expansion_;
};

std::expected<void, EngineError> Redaction::prepare_working_copies() {
    const std::uint64_t number = next_working_folder_number();
    fs::path base;
    if (hooks_.temp_base) {
        base = *hooks_.temp_base;
    } else {
        auto found = engine_temp_base();
        if (!found) return std::unexpected(found.error());
        base = std::move(*found);
    }
    auto created = WorkingFolder::create(base, number);
    if (!created) return std::unexpected(created.error());
    folder_.emplace(std::move(*created));
    if (auto e = stage(PipelineStage::WorkingFolder)) return std::unexpected(*e);

    if (auto written = folder_->write_new_file(kInputName, input_); !written) return written;
    if (auto e = stage(PipelineStage::InputWritten)) return std::unexpected(*e);
    if (auto made = folder_->create_folder(kRawName); !made) return made;
    if (auto e = stage(PipelineStage::RawFolder)) return std::unexpected(*e);

    const fs::path input_path = folder_->entry(kInputName);
    // The normalising run reads only input.pdf, so it runs beside the description and the guard. Its
    // output is looked at only after the guard has passed, and every refusal below comes in the order of
    // a run one after the other. The run is bounded as any qpdf run is (its output at the same 512 MiB the
    // guard allows in all); leaving this function any other way stops it and waits for it, and its
    // output is wiped on every way out.
    // JPEG data stays as stored (see keep_jpeg_streams below), so that images no region meets are neither
    // decoded nor compressed again.
    // qpdf holds every object of the file in memory while it describes or normalises it (some 4 KiB an
    // object), so for a file that declares many objects the normalising run starts only once the
    // description has been read and let go: two such copies are never held at once.
    std::optional<qpdf::BackgroundQpdfRun> normaliser;
    const auto start_normaliser = [&] {
        normaliser.emplace(settings_, [&input_path](const qpdf::QpdfSettings& settings) {
            return qpdf::qpdf_normalise_keeping_jpeg(settings, input_path);
        });
    };
    const std::string_view input_text(reinterpret_cast<const char*>(input_.data()), input_.size());
    if (declared_.objects <= kObjectsForSideBySideRuns) start_normaliser();

    // The description is held only until the guard has measured every stream.
    std::optional<EngineError> held_back;
    std::expected<void, EngineError> guarded;
    {
        auto description = qpdf::qpdf_describe_indexed(settings_, input_path, folder_->entry(kRawName) / "s");
        if (!description) return std::unexpected(description.error());
        if (auto e = stage(PipelineStage::Described)) return std::unexpected(*e);

        // A cross-reference chain that cannot be read is answered only after the guard and the normalising
        // run, so that their refusals (which say more) come first.
        if (auto read = inflate::read_qpdf_description(*description, input_text); !read) {
            EngineError error = EngineError::pdf(read.error());
            if (read.error() != fmt::format("{}; it cannot be redacted safely", inflate::kUnreadableChain))
                return std::unexpected(std::move(error));
            held_back = std::move(error);
        }
        if (auto e = stage(PipelineStage::DescriptionRead)) return std::unexpected(*e);

        guarded = check_expansion(*description, folder_->entry(kRawName));
    }
    folder_->remove_entry(kRawName);
    if (!guarded) return std::unexpected(guarded.error());
    if (auto e = stage(PipelineStage::ExpansionGuard)) return std::unexpected(*e);

    if (!normaliser) start_normaliser();
    auto normalised_bytes = normaliser->take();
    if (!normalised_bytes) return std::unexpected(normalised_bytes.error());
    if (auto e = stage(PipelineStage::Normalised)) {
        wipe_bytes(*normalised_bytes);
        return std::unexpected(*e);
    }
    if (held_back) {
        wipe_bytes(*normalised_bytes);
        return std::unexpected(std::move(*held_back));
    }

    auto loaded = saprel::load_pdf_bounded(saprel::ByteView(*normalised_bytes));
    wipe_bytes(*normalised_bytes);
    if (!loaded) return std::unexpected(EngineError::pdf(loaded.error().message()));
    const std::vector<ObjectId> cuts = forecast_jpeg_cuts(*loaded);
    if (keep_jpeg_streams(*loaded, cuts, &jpegs_ahead_, &jpeg_reads_) == KeptJpegs::NeedsDecoding) {
        // A JPEG that cannot be kept as stored (DCT behind another filter, data that does not decode whole,
        // markers that cannot be followed): the document is normalised again with JPEG data decoded, and
        // qpdf's decode answers for it, refusals included.
        loaded = saprel::PdfDocument();
        auto decoded_bytes = qpdf::qpdf_normalise(settings_, input_path);
        if (!decoded_bytes) return std::unexpected(decoded_bytes.error());
        loaded = saprel::load_pdf_bounded(saprel::ByteView(*decoded_bytes));
        wipe_bytes(*decoded_bytes);
        if (!loaded) return std::unexpected(EngineError::pdf(loaded.error().message()));
    }
    doc_.emplace(std::move(*loaded));
    return {};
}

// The JPEG images the regions are expected to cut, page by page, in the document as loaded: the check of
// its JPEG data decodes them whole, so that a cut does not decode them a second time. Only a forecast: an
// image forecast that no cut asks for is dropped unused, and a cut not forecast decodes for itself.
std::vector<ObjectId> Redaction::forecast_jpeg_cuts(const PdfDocument& doc) const {
    std::vector<ObjectId> cuts;
    if (regions_.empty()) return cuts;
    const saprel::PageList pages = saprel::page_ids_with_fallback(doc);
    std::vector<EngineFinding> unused;
    const std::vector<RegionInput> effective = expand_full_page_regions(regions_, pages.ids, doc, unused);
    for (const RegionMapPage& entry : build_region_map(effective, pages.ids.size())) {
        const ObjectId page = pages.ids[static_cast<std::size_t>(entry.page)];
        const std::vector<ObjectId> found = jpeg_images_to_cut(doc, page, entry.regions);
        cuts.insert(cuts.end(), found.begin(), found.end());
    }
    return cuts;
}

std::expected<void, EngineError> Redaction::check_request() {
    PdfDocument& doc = *doc_;
    pages_ = saprel::page_ids_with_fallback(doc);
    const std::uint64_t page_count = pages_.ids.size();
    annotations_before_ = count_page_annotations(doc, pages_.ids);
    if (auto e = stage(PipelineStage::Loaded)) return std::unexpected(*e);

    if (ocr_input_ != nullptr) {
        const std::vector<std::optional<PageBox>> boxes = page_boxes(doc, pages_.ids);
        auto prepared = insert_ocr_layer(regions_, boxes, page_count, *ocr_input_);
        if (!prepared) return std::unexpected(EngineError::pdf(ocr_layer_error_text(prepared.error())));
        layer_.emplace(std::move(*prepared));
    }

    std::vector<std::uint64_t> region_pages = region_page_list(regions_);
    std::sort(region_pages.begin(), region_pages.end());
    region_pages.erase(std::unique(region_pages.begin(), region_pages.end()), region_pages.end());
    // The trace below refuses only a text show in a font whose /Subtype reads as Type3; without such a
    // font dictionary anywhere in the document there is nothing for it to find.
    if (!holds_type3_font(doc)) region_pages.clear();
    for (const std::uint64_t page : region_pages) {
        if (page >= page_count) continue;
        const ObjectId id = pages_.ids[static_cast<std::size_t>(page)];
        // Type 3 glyphs are located by the ink their procedures paint, and the rewrite removes those whose
        // ink meets a region like any other glyph. A page is refused only when a Type 3 glyph's ink is not
        // known: it may paint anywhere. A full-page region leaves the page nothing, whatever its glyphs
        // paint.
        const bool located_regions = std::any_of(regions_.begin(), regions_.end(), [&](const RegionInput& r) {
            return r.page == page && r.reason_code != kFullPageReason;
        });
        if (!located_regions) continue;
        const auto verified = inspect::verify_page_content(doc, id, saprel::page_content_ids(doc, id));
        if (!verified && verified.error().kind == inspect::GeomError::Kind::Type3Font)
            return std::unexpected(
                EngineError::pdf(fmt::format("page {} uses the Type3 font /{}, whose characters Kivora "
                                             "cannot locate, so it cannot confirm "
                                             "that the text under the redaction box is gone; the document "
                                             "cannot be redacted safely, and no "
                                             "file was written",
                                             page + 1, verified.error().payload)));
    }

    if (pages_.incomplete || pages_.ids.empty())
        findings_.push_back(document_finding(
            "the page tree could not be read completely (or holds no page); a page may have been left "
            "unexamined and unredacted \u2014 review manually",
            EngineFindingKind::PageTreeUnreadable));

    if (const saprel::PdfObject* root = doc.trailer.find("Root")) {
        if (const auto catalog_id = root->as_reference()) {
            auto files = saprel::collect_embedded_files(doc, *catalog_id);
            if (!files)
                findings_.push_back(document_finding(
                    fmt::format("embedded-file attachments could not be fully inspected ({}) \u2014 review manually",
                                format_pdf_edit_error(files.error())),
                    EngineFindingKind::EmbeddedFilesUninspectable));
        }
    }

    effective_ = expand_full_page_regions(regions_, pages_.ids, doc, findings_);
    if (auto e = stage(PipelineStage::RequestChecked)) return std::unexpected(*e);
    return {};
}

std::expected<void, EngineError> Redaction::rewrite_page(const RegionMapPage& entry, const PageContentUsers& users) {
    PdfDocument& doc = *doc_;
    const ObjectId page = pages_.ids[static_cast<std::size_t>(entry.page)];
    const std::uint64_t number = entry.page + 1;

    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    if (fonts.unresolved)
        findings_.push_back(page_finding(
            entry.page,
            fmt::format("page {}: font resources could not be resolved; glyph widths and multi-byte font "
                        "detection fall back to defaults on this page \u2014 verify redaction coverage manually",
                        number),
            EngineFindingKind::FontResourcesUnresolved));

    inspect::ContentParse parsed = page_content_operations(doc, page);
    if (const auto* incomplete = parsed.incomplete()) {
        findings_.push_back(page_finding(
            entry.page,
            fmt::format("page {}: content stream decode was incomplete ({}); NOT redacted \u2014 review manually",
                        number, inflate::decode_status_text(incomplete->status)),
            EngineFindingKind::ContentDecodeIncomplete));
        return {};
    }
    if (const auto* failed = parsed.failed()) {
        findings_.push_back(page_finding(
            entry.page,
            fmt::format("page {}: content could not be parsed ({}); NOT redacted \u2014 review manually", number,
                        failed->message()),
            EngineFindingKind::ContentUnparseable));
        return {};
    }
    inspect::Operations operations = std::move(std::get<inspect::Operations>(parsed.value));

    // A full-page region leaves the page nothing: no content wherever it draws (beyond the media box
    // too), no annotation wherever it lies, no resource. The page is rewritten under a region over the
    // whole plane, so that what it held is recorded as removed, and then left empty.
    std::vector<content::RegionRect> regions = entry.regions;
    bool full_page = false;
    for (content::RegionRect& region : regions) {
        if (region.index < regions_.size() && regions_[region.index].reason_code == kFullPageReason) {
            region.rect = kWholePlane;
            full_page = true;
        }
    }

    const std::uint64_t inline_images =
        count_inline_image_operators(operations) > 0
            ? std::max<std::uint64_t>(1, count_inline_image_starts(operations))
            : 0;

    std::vector<saprel::PdfObject> selected =
        full_page ? all_page_annotations(doc, page) : annotations_under_regions(doc, page, regions);
    for (const saprel::PdfObject& annotation : selected)
        add_removed_field_values(doc, annotation, entry.regions.front().index, ++stream_counter_, removed_glyphs_);
    if (!selected.empty())
        selections_.push_back(AnnotationSelection{regions, entry.page, page, std::move(selected), full_page});

    const detect::TextWalk walk =
        detect::walk_text_operations(operations, fonts.fonts, content::Matrix::identity(), detect::default_text_state());
    const saprel::Dictionary resources = inspect::page_resource_dicts(doc, page);

    PlacementPass pass = new_placement_pass(regions, stream_counter_);
    pass.jpegs_ahead = &jpegs_ahead_;
    const PlacementPage placement_page{page, entry.page, walk.placements, walk.placement_states, regions,
                                       &resources};
    run_placement_pass(doc, placement_page, pass, placement_);
    run_paint_group_pass(doc, PaintGroupPage{page, entry.page, walk, regions, resources}, pass.form_context,
                         placement_);
    stream_counter_ = pass.form_context.content_stream_counter;
    for (const auto& [number, form] : pass.form_context.text_sources)
        form_text_sources_.emplace(number, form);
    for (const CutObject& cut : pass.form_context.cut_objects)
        placement_.cut_objects.push_back(cut);
    // What the page reaches below its own resources (its Type3 fonts, patterns, soft masks, appearances)
    // leads to the copies too, never to an original a region cut.
    std::unordered_map<ObjectId, ObjectId, saprel::ObjectIdHash> copies;
    for (const auto& [name, original] : pass.page_originals)
        if (const auto copy = pass.page_copies.find(name); copy != pass.page_copies.end())
            copies.emplace(original, copy->second);
    for (const CutObject& cut : pass.form_context.cut_objects)
        if (cut.copy) copies.emplace(cut.original, *cut.copy);
    repoint_kept_referrers(doc, page, pages_.ids, copies);
    for (EngineFinding& finding : placement_.findings) findings_.push_back(std::move(finding));
    placement_.findings.clear();

    const detect::PaintResourceContext paint = detect::load_page_resources(doc, page);
    const FontUses used_before = font_uses(operations, &fonts.fonts);
    content::RewriteOutput rewritten =
        content::rewrite_content(std::move(operations), fonts.fonts, regions,
                                 {.draw_boxes = options_.draw_box && !full_page,
                                  .dropped_operations = std::move(pass.drop_set),
                                  .xobject_retargets = std::move(pass.rename_map),
                                  .paint_context = &paint});
    removed_glyphs_.append(rewritten.removed_glyphs);
    wipe_removed_text(rewritten.removed_glyphs);
    removed_glyphs_.append(pass.form_context.removed_glyphs);
    wipe_removed_text(pass.form_context.removed_glyphs);
    if (full_page) {
        // Nothing of the page stays: only the boxes, when asked for, over the regions as requested.
        content::RewriteOutput empty = content::rewrite_content({}, fonts.fonts, entry.regions,
                                                                {.draw_boxes = options_.draw_box});
        rewritten.operations = std::move(empty.operations);
        rewritten.slack_flips = 0;
        pass.form_context.estimated_glyphs = 0;
        rewritten.kept_under_region.clear();
        if (auto page_dict = saprel::lookup_dictionary_mut(doc, page))
            (*page_dict)->set("Resources", saprel::PdfObject(saprel::Dictionary{}));
    }

    const std::uint64_t estimated = rewritten.slack_flips + pass.form_context.estimated_glyphs;
    if (estimated > 0)
        findings_.push_back(page_finding(
            entry.page,
            fmt::format("page {}: {} glyph(s) sit at a position this build had to estimate, because the font gives "
                        "no widths for earlier glyphs on their line \u2014 whether they fall inside a redaction "
                        "region could not be determined, so they may have been missed (or neighbouring text removed "
                        "instead). Embed the font's /Widths, or verify this page visually.",
                        number, estimated),
            EngineFindingKind::GlyphPositionEstimated));
    // What the rewrite had to keep under a region is reported, never kept silently. A Do the text walk placed
    // was judged by the placement pass (kept, redacted through a page copy, or removed, with its own
    // findings), so the rewrite's listing of it says nothing new.
    std::unordered_set<std::uint64_t> placed_operations;
    for (const detect::XObjectPlacement& placement : walk.placements) placed_operations.insert(placement.op_index);
    std::vector<content::KeptOperation> kept;
    for (const content::KeptOperation& op : rewritten.kept_under_region)
        if (op.reason != content::KeptReason::XObjectUnderRegion || !placed_operations.contains(op.operation_index))
            kept.push_back(op);
    if (!kept.empty())
        findings_.push_back(page_finding(
            entry.page,
            fmt::format("page {}: {} drawing operation(s) that may paint inside a redaction region were kept "
                        "unchanged, because where renderers draw them could not be determined exactly (first: {}) "
                        "\u2014 the region may not be empty; verify this page visually",
                        number, kept.size(), content::kept_reason_name(kept.front().reason)),
            EngineFindingKind::GlyphPositionEstimated));

    // A font that drew only what the regions removed is no longer selected: its name and the font go with
    // the resource cleanup. Where the page's resources cannot be copied the font stays, and the search of the
    // output for the removed text judges what it holds.
    if (!full_page) {
        const FontUses used_after = font_uses(rewritten.operations, &fonts.fonts);
        note_retired_codes(doc, page, used_before, used_after, fonts.fonts, retired_codes_);
        (void)retire_unshown_fonts(doc, page, used_before, used_after, rewritten.operations, fonts.fonts);
    }

    if (inline_images > 0)
        inline_pages_.push_back(InlineImagePage{entry.page, entry.regions.front().index, inline_images,
                                                count_inline_image_starts(rewritten.operations),
                                                count_inline_image_operators(rewritten.operations)});

    auto encoded = saprel::encode_content(saprel::PdfContent{std::move(rewritten.operations)});
    if (!encoded) return std::unexpected(EngineError::pdf(fmt::format("encode content: {}", encoded.error().message())));
    if (auto written = write_page_content(doc, page, std::move(*encoded), users); !written)
        return std::unexpected(EngineError::pdf(written.error().message()));
    return {};
}

std::expected<void, EngineError> Redaction::rewrite_pages() {
    const std::vector<RegionMapPage> map = build_region_map(effective_, pages_.ids.size());
    if (!map.empty()) file_inline_type3_fonts(*doc_);
    // Rewriting a page changes no other page's /Contents, and the placement pass changes none.
    const PageContentUsers users(*doc_);
    // Each cut takes its JPEG decode from what the load decoded ahead (the images the regions were expected
    // to cut), or decodes the image itself.
    for (const RegionMapPage& entry : map) {
        if (auto done = rewrite_page(entry, users); !done) {
            jpegs_ahead_.clear();
            return done;
        }
    }
    jpegs_ahead_.clear();
    removed_glyphs_.append(placement_.placement_glyphs);
    placement_.placement_glyphs.wipe_and_clear();
    if (auto e = stage(PipelineStage::PagesRewritten)) return std::unexpected(*e);
    return {};
}

// The spellings under which a name may hold each region's removed text: what the search of the output
// looks for, the text taken from forms (which has no codes) on its own and joined with the rest, and each
// word of them (a region over a word takes the spaces beside it too; a name holds none). Words shorter
// than `min_word` bytes are left out.
std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>>
Redaction::name_spellings(std::size_t min_word) const {
    std::map<std::uint64_t, std::vector<kivora_base::SecureBytes>> out = inspect::removed_spellings_by_region(
        effective_.size(), removed_glyphs_, inspect::kMinSearchedCodeBytes);
    std::map<std::uint64_t, std::array<kivora_base::SecureBytes, 2>> texts; // without codes, all
    // The words of each show's removed text on their own too: a glyph another show draws in the region
    // (another font's) would otherwise join the word.
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>, kivora_base::SecureBytes> shows;
    for (const content::RemovedGlyph& glyph : removed_glyphs_) {
        if (!glyph.text || glyph.region_index >= effective_.size()) continue;
        auto& text = texts[glyph.region_index];
        if (glyph.code.empty()) text[0].append(std::string_view(*glyph.text));
        text[1].append(std::string_view(*glyph.text));
        shows[{glyph.region_index, glyph.source_number, glyph.operation_index}].append(
            std::string_view(*glyph.text));
    }
    // The text whole, unless only its words are asked for, and each word of it.
    const auto add_text = [&](std::uint64_t region, std::string_view all, bool words_only) {
        std::vector<kivora_base::SecureBytes>& list = out[region];
        const auto add = [&](std::string_view one, std::size_t min_bytes) {
            for (kivora_base::SecureBytes& spelling : inspect::text_spellings(one, min_bytes))
                list.push_back(std::move(spelling));
        };
        if (!words_only) add(all, inspect::kMinSearchedCodeBytes);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = std::min(all.find_first_of(" \t\r\n", at), all.size());
            if (end > at && (words_only || at > 0 || end < all.size()))
                add(all.substr(at, end - at), min_word);
            at = end + 1;
        }
    };
    for (const auto& [region, text] : texts)
        for (const kivora_base::SecureBytes& one : text)
            add_text(region, one.view(), false);
    for (const auto& [key, text] : shows)
        if (text.view() != texts[std::get<0>(key)][1].view()) add_text(std::get<0>(key), text.view(), true);
    return out;
}

// Every region's spellings (name_spellings) in one list.
std::vector<kivora_base::SecureBytes> Redaction::all_name_spellings() const {
    std::vector<kivora_base::SecureBytes> spellings;
    for (auto& [region, list] : name_spellings(inspect::kMinSearchedCodeBytes))
        for (kivora_base::SecureBytes& spelling : list)
            spellings.push_back(std::move(spelling));
    return spellings;
}

// Resource keys that spell text a region removed are filed under fresh names on the redacted pages and
// the form and pattern copies the rewrite made; the old key then goes with the resource cleanup where no
// other user of a shared dictionary names it. Embedded fonts named for it are named anew (their programs
// lose it once the codes only removed text used are forgotten: scrub_font_programs).
void Redaction::rename_telling_keys(std::span<const ObjectId> region_pages,
                                    std::span<const kivora_base::SecureBytes> spellings) {
    if (spellings.empty()) return;
    std::vector<ObjectId> copies;
    for (const CutObject& cut : placement_.cut_objects)
        if (cut.copy) copies.push_back(*cut.copy);
    rename_keys_holding_removed_text(*doc_, region_pages, copies, spellings);
    rename_keys_in_glyphs_and_appearances(*doc_, spellings);
    rename_fonts_holding_removed_text(*doc_, spellings);
}

// A resource key, a font name, a /Differences glyph name or an embedded program's name, license text or
// glyph name of the output that still spells a region's removed text or one of its words (a dictionary
// another page shares and draws it from, a font that is not embedded, a glyph kept text reaches by that
// name) fails the region.
void Redaction::check_names_left(const PdfDocument& output) {
    names_left_.assign(effective_.size(), std::nullopt);
    const auto spellings = name_spellings(kMinCheckedWordBytes);
    if (spellings.empty()) return;
    const std::set<std::string> names = resource_keys_and_font_names(output);
    for (const auto& [region, list] : spellings) {
        if (region >= names_left_.size()) continue;
        const NameSpellings indexed(list);
        if (std::any_of(names.begin(), names.end(), [&](const std::string& name) { return indexed.in_name(name); }))
            names_left_[region] = std::string(inspect::kRemovedTextRecoverable);
    }
}

// Text cut from a form is searched for in the output as readers read it, but where the output still holds
// the form's content as it was (the original, or a copy of it): the search of cut content judges that, and
// notes content a page still draws away from the regions (its text stays shown there) or fails content no
// page draws.
bool Redaction::cut_from_form(const content::RemovedGlyph& glyph) const {
    return glyph.code.empty() && glyph.text && form_text_sources_.contains(glyph.source_number);
}

void Redaction::search_text_of_cut_forms() {
    for (content::RemovedGlyph& glyph : removed_glyphs_)
        if (cut_from_form(glyph)) glyph.text_searched = true;
}

void Redaction::leave_text_of_forms_found(const CutSurvivors& survivors) {
    std::set<ObjectId> found;
    for (std::size_t k = 0; k < survivors.found.size() && k < cut_originals_.size(); ++k)
        if (survivors.found[k]) found.insert(cut_originals_[k]);
    if (found.empty()) return;
    for (content::RemovedGlyph& glyph : removed_glyphs_)
        if (cut_from_form(glyph) && found.contains(form_text_sources_.at(glyph.source_number)))
            glyph.text_searched = false;
}

void Redaction::clean_document() {
    PdfDocument& doc = *doc_;

    // What was cut from images and forms is fingerprinted while the originals are still in the file.
    CutPrints cut_prints = fingerprint_cut_originals(doc, placement_.cut_objects, &jpeg_reads_);
    add_semantic_stripped_originals(doc, cut_prints);
    jpeg_reads_.clear();
    std::vector<ObjectId> region_pages;
    for (const RegionMapPage& entry : build_region_map(effective_, pages_.ids.size()))
        region_pages.push_back(pages_.ids[static_cast<std::size_t>(entry.page)]);
    // The removed text's spellings, for the keys, the fonts' names and their programs.
    const std::vector<kivora_base::SecureBytes> spellings = all_name_spellings();
    rename_telling_keys(region_pages, spellings);
    drop_unused_region_page_names(doc, pages_.ids, region_pages);
    forget_retired_codes(doc, pages_.ids, retired_codes_);
    scrub_font_programs(doc, spellings);
    ResourceCleanup cleanup = apply_resource_cleanup(doc, pages_.ids, placement_.replaced_originals,
                                                     placement_.removed_whole_ids, !regions_.empty());
    for (EngineFinding& finding : cleanup.findings) findings_.push_back(std::move(finding));

    std::vector<PageAnnotationHits> hits;
    hits.reserve(selections_.size());
    for (const AnnotationSelection& selection : selections_)
        hits.push_back(PageAnnotationHits{selection.page_id, selection.objects});
    annotation_removal_ = remove_annotations(doc, flatten_annotation_hits(hits));
    // A page under a full-page region keeps no annotation, even one the removal had to leave in the file.
    for (const AnnotationSelection& selection : selections_) {
        if (!selection.full_page) continue;
        const std::size_t left = all_page_annotations(doc, selection.page_id).size();
        auto page_dict = saprel::lookup_dictionary_mut(doc, selection.page_id);
        if (left == 0 || !page_dict) continue;
        (*page_dict)->remove("Annots");
        annotation_removal_.annotations_removed += left;
    }
    if (annotation_removal_.still_reachable)
        findings_.push_back(document_finding(
            "annotation/form-field content under a redaction region was removed, but part of it is still reachable "
            "from elsewhere in the document (a shared value or appearance, or a field that still points at it) "
            "\u2014 this output is not proven clean; flatten or remove these fields in the source and re-verify",
            EngineFindingKind::AppearanceUnderRegion));
    for (const AnnotationSelection& selection : selections_) {
        const std::size_t left = annotations_under_regions(doc, selection.page_id, selection.regions).size();
        if (left > 0)
            findings_.push_back(page_finding(
                selection.page,
                fmt::format("page {}: {} annotation/form-field value(s) intersect a redaction region and were NOT "
                            "redacted (content lives in the annotation or field /V, not the page) \u2014 flatten or "
                            "remove these fields and re-verify",
                            selection.page + 1, left),
                EngineFindingKind::AppearanceUnderRegion));
    }

    if (!options_.preserve_metadata) remove_metadata(doc);
    const std::size_t comments = remove_comment_annotations(doc);
    strip_signature_identity(doc);
    remove_thumbnails(doc);
    if (const std::size_t actions = remove_actions(doc); actions > 0)
        document_disclosures_.push_back(
            fmt::format("removed {} link/bookmark action(s) (/A) that could carry redacted text in a URI \u2014 "
                        "clickable links and outline bookmarks in this output are now inert",
                        actions));
    const std::size_t links = remove_inert_links(doc);
    if (links > 0)
        document_disclosures_.push_back(fmt::format(
            "removed {} now-functionless link annotation(s) left over after the /A strip above", links));
    annotations_removed_ = annotation_removal_.annotations_removed + comments + links;
    remove_embedded_files(doc);
    const SemanticTextRemoval semantic = remove_semantic_text(doc);
    if (semantic.removed > 0)
        document_disclosures_.push_back(fmt::format(
            "removed {} accessibility/replacement-text value(s) (/ActualText, /Alt, /E) document-wide to stop "
            "redacted text surviving as semantic text \u2014 this output is no longer PDF/UA conformant and any alt "
            "text it carried is gone, including on pages you did not redact",
            semantic.removed));
    for (const std::string& failure : semantic.failures)
        findings_.push_back(document_finding(
            fmt::format("{}, so its inline semantic-text payload (/ActualText, /Alt, or /E on a direct BDC/DP "
                        "operand) could not be safely removed \u2014 verify manually",
                        failure),
            EngineFindingKind::SemanticTextUnremovable));

    if (options_.remove_labels) {
        const labels::ScrubCounts counts = labels::scrub_labels(doc);
        if (auto text = summarize_label_scrub(counts)) document_disclosures_.push_back(std::move(*text));
    }
    search_text_of_cut_forms();
    drop_identifier_holding_removed_text(doc, removed_glyphs_, effective_.size());
    // An original the steps above rewrote is known to the survivor search as the output holds it too.
    add_rewritten_originals(doc, cut_prints);
    cut_fingerprints_ = std::move(cut_prints.fingerprints);
    cut_originals_ = std::move(cut_prints.originals);
}

std::expected<void, EngineError> Redaction::write_output() {
    PdfDocument& doc = *doc_;
    // The samples of an encoded image are read for the search of cut content only where it looks them up.
    const FingerprintMatcher lookups(cut_fingerprints_);
    FinalWriteHandoff handoff = hand_over_for_final_write(doc, kHandoffPlainBudget, &lookups);
    encoded_reads_ = std::move(handoff.reads);
    {
        auto file = folder_->create_file(kEditedName);
        if (!file) return std::unexpected(file.error());
        if (auto saved = saprel::save_document_to_file(doc, file->get()); !saved) return std::unexpected(map_save_error(saved.error().message));
        if (auto closed = file->close(); !closed) return std::unexpected(map_save_error(closed.error().message));
    }
    if (auto e = stage(PipelineStage::Saved)) return std::unexpected(*e);

    // qpdf writes into a file made here, so that the output too is created exclusively and owner-only.
    if (auto made = folder_->create_file(kFinalName); !made) return std::unexpected(made.error());
    if (auto written = qpdf::qpdf_final_write(settings_, folder_->entry(kEditedName), folder_->entry(kFinalName),
                                              doc.version, handoff.flate);
        !written)
        return std::unexpected(written.error());
    // The output is read once; the verification must find the file unchanged afterwards.
    auto read = folder_->read_file(kFinalName);
    if (!read) return std::unexpected(read.error());
    output_ = std::move(*read);
    output_digest_ = saprel::sha256_hex(saprel::ByteView(output_));
    if (auto e = stage(PipelineStage::FinalWritten)) return std::unexpected(*e);
    return {};
}

// Whether `doc` keeps every page, and every annotation no removal step took away.
std::optional<EngineError> Redaction::lost_structure(const PdfDocument& doc) const {
    const std::vector<ObjectId> kept_pages = saprel::page_ids_with_fallback(doc).ids;
    const std::uint64_t expected_annotations =
        annotations_before_ > annotations_removed_ ? annotations_before_ - annotations_removed_ : 0;
    return lost_structure_error(kept_pages.size(), pages_.ids.size(), count_page_annotations(doc, kept_pages),
                                expected_annotations);
}

void Redaction::confirm_inline_images(const std::expected<PdfDocument, std::string>& reloaded) {
    if (inline_pages_.empty()) return;
    for (const InlineImagePage& record : inline_pages_) {
        const std::uint64_t number = record.page + 1;
        std::expected<std::uint64_t, std::string> left = reloaded ? recount_inline_images(*reloaded, record.page)
                                                                  : std::unexpected(reloaded.error());
        if (!left) {
            findings_.push_back(page_finding(
                record.page,
                fmt::format("page {}: inline images were dropped but the output page could not be re-read to "
                            "confirm none remain ({}); verify manually",
                            number, left.error()),
                EngineFindingKind::InlineImageOnRegionPage));
        } else if (*left > record.kept_operators) {
            findings_.push_back(page_finding(
                record.page,
                fmt::format("page {}: {} inline image operator(s) (BI/ID/EI) are STILL in the output after redaction "
                            "\u2014 the inline image was NOT removed; verify manually",
                            number, *left - record.kept_operators),
                EngineFindingKind::InlineImageOnRegionPage));
        } else if (record.count > record.kept) {
            const std::uint64_t removed = record.count - record.kept;
            if (record.kept == 0)
                inline_notes_.push_back(fmt::format(
                    "page {}: {} removed whole \u2014 the engine cannot redact inside an inline image, so every "
                    "inline image on a page with a redaction region is removed; the output's page content was "
                    "re-read and holds none",
                    number, inline_image_phrase(removed)));
            else
                inline_notes_.push_back(fmt::format(
                    "page {}: {} removed whole \u2014 the engine cannot redact inside an inline image, so every "
                    "inline image that meets a redaction region is removed; the output's page content was re-read "
                    "and holds only the {} kept unchanged away from every region",
                    number, inline_image_phrase(removed), record.kept));
            inline_removed_.push_back(InlineImagesRemoved{record.page, record.region_index, removed});
        }
    }
}

std::expected<OutputVerification, EngineError> Redaction::verify() {
    const fs::path final_path = folder_->entry(kFinalName);
    VerifyRequest request{&final_path, effective_, removed_glyphs_, &settings_, sized_.placed,
                          expansion_ ? &*expansion_ : nullptr};
    auto verification = hooks_.verify ? hooks_.verify(request) : verify_final_output(request);
    if (!verification) return verification;
    if (auto e = stage(PipelineStage::Verified)) return std::unexpected(*e);
    // The bytes handed back must be the bytes the verification read.
    auto again = folder_->read_file(kFinalName);
    if (!again) return std::unexpected(again.error());
    const bool same = saprel::sha256_hex(saprel::ByteView(*again)) == output_digest_;
    wipe_bytes(*again);
    if (!same) return std::unexpected(EngineError::io("the output file changed while it was being verified"));
    return verification;
}

EngineOutput Redaction::assemble(OutputVerification verification) {
    for (const OutputVerification::Check& check : verification.hidden_checks)
        if (check.failure) findings_.push_back(hidden_check_finding(check.category, *check.failure));

    EngineOutput out;
    out.entries = build_audit_entries(effective_, verification.regions, timestamp_);
    out.metadata_scrubbed = verification.metadata_scrubbed;
    out.metadata_preserved_by_request = options_.preserve_metadata;
    out.all_passed = all_passed(options_.preserve_metadata, verification.metadata_scrubbed, findings_, out.entries);
    out.output = std::move(output_);
    out.warnings = finding_messages(findings_);
    out.findings = std::move(findings_);

    for (std::string& note : verification.notes) out.disclosures.push_back(std::move(note));
    for (std::string& notice : placement_.notices) out.disclosures.push_back(std::move(notice));
    for (std::string& note : inline_notes_) out.disclosures.push_back(std::move(note));
    if (auto text = annotation_removal_disclosure(annotation_removal_.annotations_removed,
                                                  annotation_removal_.fields_removed))
        out.disclosures.push_back(std::move(*text));
    for (std::string& text : document_disclosures_) out.disclosures.push_back(std::move(text));

    out.image_removals = std::move(placement_.image_removals);
    out.inline_images_removed = std::move(inline_removed_);
    out.form_removals = std::move(placement_.form_removals);
    out.removed_glyphs = std::move(removed_glyphs_);
    out.placed_labels = sized_.placed;
    out.cut_fingerprints = cut_fingerprints_;
    out.region_proof = std::move(verification.region_proof);
    if (layer_) {
        out.ocr_layer = clone_ocr_declaration(*layer_);
        out.ocr_words_drawn = layer_->drawn_words;
        out.ocr_words_unencodable = layer_->unencodable_words;
    }
    out.labels_applied = sized_.placed.size();
    out.labels_unencodable = sized_.unencodable;
    out.labels_overflow = sized_.overflow;
    return out;
}

std::expected<EngineOutput, EngineError> Redaction::run() {
    auto sized = check_and_size_labels(regions_, labels_);
    if (!sized) return std::unexpected(sized.error());
    sized_ = std::move(*sized);
    for (PlacedLabel& label : sized_.placed) label.over_box = options_.draw_box;

    if (auto done = prepare_working_copies(); !done) return std::unexpected(done.error());
    if (auto done = check_request(); !done) return std::unexpected(done.error());
    if (auto done = rewrite_pages(); !done) return std::unexpected(done.error());
    clean_document();
    if (auto e = stage(PipelineStage::DocumentCleaned)) return std::unexpected(*e);
    if (auto drawn = draw_labels(*doc_, pages_.ids, effective_, sized_.placed, layer_ ? &*layer_ : nullptr); !drawn)
        return std::unexpected(drawn.error());
    if (auto e = stage(PipelineStage::LabelsDrawn)) return std::unexpected(*e);
    // What goes out keeps every page, and every annotation no removal step took away: the edited document,
    // and the file qpdf wrote from it, which is what the user gets.
    if (auto lost = lost_structure(*doc_)) return std::unexpected(std::move(*lost));

    if (auto done = write_output(); !done) return std::unexpected(done.error());
    doc_.reset();
    // The expansion reads only the output file; the verification checks afterwards that the file is still
    // the one read here.
    if (!hooks_.verify) expansion_.emplace(settings_, inspect::expand_output_job(folder_->entry(kFinalName)));
    auto reloaded = reload_output_document(output_);
    if (!reloaded) return std::unexpected(EngineError::verify(fmt::format("reload output: {}", reloaded.error())));
    if (auto lost = lost_structure(*reloaded)) return std::unexpected(std::move(*lost));
    confirm_inline_images(reloaded);
    if (reloaded) check_names_left(*reloaded);
    // The survivor search of cut content works on the reloaded copy alone (it takes names nothing draws out
    // of its maps) and only reads the fingerprints and the regions, which nothing changes any more; the
    // verification reads the output file for itself. So, when something was cut, the search runs beside
    // the verification, and the copy is let go as soon as it is done. The thread is declared after the
    // copy, so every way out waits for it before the copy goes.
    std::exception_ptr search_failed;
    const auto search_survivors = [&] {
        try {
            cut_survivors_ = find_cut_survivors(*reloaded, cut_fingerprints_, effective_, &encoded_reads_);
        } catch (...) {
            search_failed = std::current_exception();
        }
        reloaded = std::unexpected(std::string());
    };
    // Text cut from forms is searched for as readers read it only where the cut content is not found, so
    // then the verification waits for the search.
    const bool form_text =
        std::any_of(removed_glyphs_.begin(), removed_glyphs_.end(),
                    [&](const content::RemovedGlyph& glyph) { return glyph.text_searched; });
    std::jthread search;
    if (cut_fingerprints_.empty() || form_text) {
        search_survivors();
        leave_text_of_forms_found(cut_survivors_);
    } else {
        search = std::jthread(search_survivors);
    }
    if (auto e = stage(PipelineStage::InlineConfirmed)) return std::unexpected(*e);

    auto verification = verify();
    if (search.joinable()) search.join();
    if (search_failed) std::rethrow_exception(search_failed);
    if (!verification) return std::unexpected(verification.error());
    // Content cut from images and forms that the file still holds where no page draws it fails its
    // region; what pages still draw away from every region is noted.
    for (std::size_t i = 0; i < cut_survivors_.reasons.size() && i < verification->regions.size(); ++i)
        if (!verification->regions[i] && cut_survivors_.reasons[i])
            verification->regions[i] = std::move(cut_survivors_.reasons[i]);
    for (std::size_t i = 0; i < names_left_.size() && i < verification->regions.size(); ++i)
        if (!verification->regions[i] && names_left_[i]) verification->regions[i] = std::move(names_left_[i]);
    for (std::string& note : cut_survivors_.notes)
        verification->notes.push_back(std::move(note));
    // The search read the images of the bytes the proof was made over: the survivor search of the same
    // file takes those reads instead of decoding the images again.
    if (verification->region_proof != nullptr && cut_survivors_.image_reads.size() > 0 &&
        verification->region_proof->bytes_sha256 == output_digest_) {
        auto record = std::make_shared<inspect::RegionProofRecord>(*verification->region_proof);
        record->image_reads = std::make_shared<const ImageSampleReads>(std::move(cut_survivors_.image_reads));
        verification->region_proof = std::move(record);
    }
    return assemble(std::move(*verification));
}

} // namespace

std::expected<EngineOutput, EngineError> run_redaction_with_hooks(std::span<const std::uint8_t> input,
                                                                  std::span<const RegionInput> regions,
                                                                  const qpdf::QpdfSettings& settings,
                                                                  std::string_view timestamp,
                                                                  const RedactionOptions& options,
                                                                  std::span<const ReplacementLabel> labels,
                                                                  const OcrLayerInput* ocr_layer,
                                                                  const PipelineHooks& hooks) {
    // The working folder and everything built so far go with the Redaction on every way out.
    Redaction redaction(input, regions, settings, timestamp, options, labels, ocr_layer, hooks);
    return redaction.run();
}

std::expected<EngineOutput, EngineError> run_redaction(std::span<const std::uint8_t> input,
                                                       std::span<const RegionInput> regions,
                                                       const qpdf::QpdfSettings& settings,
                                                       std::string_view timestamp,
                                                       const RedactionOptions& options,
                                                       std::span<const ReplacementLabel> labels,
                                                       const OcrLayerInput* ocr_layer) {
    static const PipelineHooks kNoHooks;
    return run_redaction_with_hooks(input, regions, settings, timestamp, options, labels, ocr_layer, kNoHooks);
}

} // namespace redaction_core::engine
