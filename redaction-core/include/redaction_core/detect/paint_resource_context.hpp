#pragma once
// The resources context through which the paint interpreter sees a page or a form: the resource levels to
// search, the document, the page's transparency-group and resources flags, the page's shared FormCache,
// the lookup of the forms that Do draws, and the incomplete mark the interpreter sets.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "redaction_core/content/paint_resources.hpp"
#include "redaction_core/detect/form_cache.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::detect {

// Most page-tree objects examined when deciding whether a page's resources are known.
inline constexpr std::size_t kMaxResourceWalk = 65;

class PaintResourceContext final : public content::PaintResources {
public:
    enum class Kind : std::uint32_t { Form = 0, Page = 1 };

    // The document must outlive the context.
    PaintResourceContext(const saprel::PdfDocument& doc, std::vector<saprel::Dictionary> levels,
                         SharedFormCache cache, Kind kind, std::optional<saprel::ObjectId> page,
                         bool not_knockout, bool resources_known);

    std::span<const saprel::Dictionary> resource_levels() const override { return levels_; }
    const saprel::PdfDocument& document() const override { return *doc_; }
    bool resources_found() const override { return resources_known_; }
    std::optional<saprel::ObjectId> page_id() const override { return page_; }

    bool page_group_not_knockout() const override { return not_knockout_; }
    content::FormLookup lookup_form_xobject(std::string_view name, bool may_parse) override;
    void mark_paint_incomplete() override { marked_ = true; }

    Kind kind() const { return kind_; }
    // Set by mark_paint_incomplete: some paint of the page was not recorded faithfully.
    bool marked() const { return marked_; }
    const SharedFormCache& form_cache() const { return cache_; }

private:
    std::vector<saprel::Dictionary> levels_;
    const saprel::PdfDocument* doc_;
    SharedFormCache cache_;
    Kind kind_;
    std::optional<saprel::ObjectId> page_;
    bool not_knockout_;
    bool resources_known_;
    bool marked_ = false;
};

// The context of a page, with a new, empty FormCache.
PaintResourceContext load_page_resources(const saprel::PdfDocument& doc, saprel::ObjectId page);

// The context of a form's content: null when the form has no /Resources dictionary (its content then uses
// the context that asked); otherwise a form context whose only level is a copy of that dictionary, sharing
// the parent's document and form cache.
std::shared_ptr<PaintResourceContext>
form_child_context(const std::optional<saprel::Dictionary>& form_resources, const saprel::PdfDocument& doc,
                   const PaintResourceContext& parent);

// Looks `name` up in the /XObject dictionaries of the context's levels (first hit wins) and answers not a
// form, unusable, or the parsed form (through the shared cache when it was reached by reference).
content::FormLookup lookup_form_xobject(PaintResourceContext& context, std::string_view name, bool may_parse);

// Sets the context's incomplete mark.
void mark_paint_incomplete(PaintResourceContext& context);

} // namespace redaction_core::detect
