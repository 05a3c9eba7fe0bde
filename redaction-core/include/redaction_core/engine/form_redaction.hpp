#pragma once
// Redacting a Form XObject for one placement on one page: its content is rewritten under the page's
// regions into a new form object (never in place), nested forms the same way, so that other pages and
// other placements keep the unchanged form. A form that cannot be rewritten with certainty (too deep,
// recursive, malformed, unreadable, over the page's work budget, or painting what the rewrite cannot clear
// exactly) is refused with a one-line reason, and the caller removes the placement whole.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/content/text_state.hpp"
#include "redaction_core/content/tiling.hpp"
#include "redaction_core/engine/cut_originals.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

inline constexpr std::uint32_t kFormMaxDepth = 3;             // the placed form is depth 0
inline constexpr std::uint64_t kFormContentLimit = 33554432;  // decoded bytes per form
inline constexpr std::uint64_t kFormPageBudget = 2000000;     // content operations per page, all forms

// The state of form redaction on one page.
struct FormContext {
    std::vector<saprel::ObjectId> form_stack;              // the forms being redacted, outermost first
    std::vector<content::RemovedGlyph> removed_glyphs;     // records of form rewrites on this page
    std::vector<content::RegionRect> regions;              // the page's regions, in request order
    std::uint64_t budget = kFormPageBudget;
    std::uint64_t estimated_glyphs = 0; // glyphs whose region verdict rests on an estimated position
    std::uint64_t name_counter = 0;     // behind the fresh names "KvFm{}", shared with the page level
    std::uint32_t content_stream_counter = 0; // document-wide numbering of rewritten form contents
    std::vector<CutObject> cut_objects;       // forms (nested ones too) rewritten into copies on this page
    // The form each content stream's removed glyphs were cut from, by the glyphs' source number.
    std::vector<std::pair<std::uint32_t, saprel::ObjectId>> text_sources;
};

// Unchanged (nullopt) or the id of the new redacted copy.
using FormOutcome = std::optional<saprel::ObjectId>;
using FormRefusal = std::string;

// The fresh resource name for a counter value.
std::string fresh_form_name(std::uint64_t counter);

// Redacts the form `form` placed by `placement` on a page whose effective resources are
// `page_resources`. On refusal the context's removed-glyph records and estimated total are as before.
std::expected<FormOutcome, FormRefusal>
redact_form_at_page(saprel::PdfDocument& doc, saprel::ObjectId form, const content::Matrix& placement,
                    const content::TextStateSnapshot& snapshot, const saprel::Dictionary& page_resources,
                    FormContext& context);

// One level of form redaction: the checks, then the rewrite.
std::expected<FormOutcome, FormRefusal> redact_form(saprel::PdfDocument& doc, saprel::ObjectId form,
                                                    const content::Matrix& placement,
                                                    const content::TextStateSnapshot& snapshot,
                                                    const saprel::Dictionary& inherited_resources,
                                                    std::uint32_t depth, FormContext& context);

// Most copies of one region a tiling cell's rewrite works with; past it the whole cell counts as under it.
inline constexpr std::size_t kTilingCopyLimit = 4096;

// Redacts the cell of the tiling pattern `pattern` used on a page, into a new pattern object: what any copy
// of the cell draws into a region is gone from the one content all copies share. The context's regions
// are the page's; its removed-glyph records name, as their box, the region met. On refusal the context is
// as before.
std::expected<FormOutcome, FormRefusal> redact_tiling_cell(saprel::PdfDocument& doc, saprel::ObjectId pattern,
                                                           const content::TilingCell& cell,
                                                           const saprel::Dictionary& page_resources,
                                                           FormContext& context);

// True when the first operand of a gs names an ExtGState of `resources` that resolves to a dictionary
// whose /SMask is absent or the name None.
bool extgstate_without_soft_mask(const saprel::PdfDocument& doc, const saprel::Dictionary& resources,
                                 std::span<const saprel::PdfObject> operands);

// The bytes of a name operand.
std::optional<std::string_view> object_name_bytes(const saprel::PdfObject& operand);

} // namespace redaction_core::engine
