#pragma once
// Survivor location at release: before a sealed output is built, the staged output is proven region by
// region, searched for the removed bytes in a fully expanded copy, every surviving occurrence is placed on
// the pages whose objects reach it, and the whole inspection battery runs over the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/analysis/records.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/inspect/inspection_report.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "redaction_core/qpdf.hpp"

namespace redaction_core::inspect {

// Occurrences of one region's removed bytes that are located; one more sets `unlocated`.
inline constexpr std::size_t kMaxSurvivorOccurrences = 256;
// Visits of the page walk that maps objects to pages, for the whole document.
inline constexpr std::uint64_t kSurvivorPageWalkBudget = 2000000;
// /Parent steps followed from one page.
inline constexpr std::size_t kSurvivorParentSteps = 64;
// Largest staged file read.
inline constexpr std::uint64_t kMaxStagedFileBytes = 4294967296;

// Where each region's removed bytes survive in the expanded copy. Regions whose verdict is absent get empty
// evidence; the expanded copy is loaded only when some verdict is present. `page_walk_budget` is the visit
// budget of the page walk. `searched_spellings`, when given, holds the spellings searched_spellings_by_region
// gives of the regions and `removed`, made once by a caller that needs them too.
std::vector<SurvivorEvidence> survivor_evidence(
    std::span<const std::uint8_t> expanded, std::span<const std::optional<std::string>> verdicts,
    std::span<const content::RemovedGlyph> removed, std::uint64_t page_walk_budget = kSurvivorPageWalkBudget,
    const std::map<std::uint64_t, std::vector<Spelling>>* searched_spellings = nullptr);

// Adds to `verdicts` and `evidence` the content cut from images and forms that `doc` still holds: every
// stream matching a fingerprint makes its region's removed content recoverable, placed on the pages whose
// objects reach it (or off every page, or not placed when the page walk could not finish). The samples of
// images `known` holds are taken from there (they must have been read over a load of the same bytes).
void add_cut_content_survivors(const saprel::PdfDocument& doc, std::span<const engine::CutFingerprint> cut,
                               std::vector<std::optional<std::string>>& verdicts,
                               std::vector<SurvivorEvidence>& evidence,
                               std::uint64_t page_walk_budget = kSurvivorPageWalkBudget,
                               const engine::ImageSampleReads* known = nullptr);

// The battery's report of the staged output with the release-time members filled: region proofs, the
// removed-byte search (with the content cut from images and forms, found by `cut`), survivor evidence and
// the per-region flags. `placed_labels` are the labels as drawn (what the region proof checks), `labels`
// the replacement labels of the request. The region proof of `prior` stands for the file's own when it was
// made over the staged bytes read here, the same regions and the same placed labels (proof_of_regions).
std::expected<InspectionReport, EngineError>
locate_survivors(const std::filesystem::path& staged, std::span<const engine::RegionInput> regions,
                 std::span<const content::RemovedGlyph> removed, const qpdf::QpdfSettings& settings,
                 std::span<const engine::ReplacementLabel> labels,
                 std::span<const engine::PlacedLabel> placed_labels,
                 std::optional<DeclaredOcrLayer> declared_layer,
                 std::span<const engine::CutFingerprint> cut = {}, const RegionProofRecord* prior = nullptr);

} // namespace redaction_core::inspect
