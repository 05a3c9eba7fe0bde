/*
 * Answers which form, if any, an XObject name stands for, given resource dictionaries that are
 * searched in order. A page context takes its dictionaries from the page tree and starts a new
 * form cache; a form with resources of its own gets a child context that holds just that
 * dictionary but shares the parent's cache, so a form referenced from several places is parsed
 * once. Lookups keep three outcomes apart: the name is not a form, it is or may be a form that
 * cannot be used, or it is a form with parsed operations.
 */
#include "redaction_core/detect/paint_resource_context.hpp"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "redaction_core/detect/page_fonts.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::detect {

namespace {

// The boolean entry `key` of the transparency group dictionary `group_entry` (a /Group value): false when
// absent, none when the group or the entry cannot be read as such.
std::optional<bool> group_flag(const saprel::PdfDocument& doc, const saprel::PdfObject& group_entry,
                               std::string_view key) {
    const saprel::PdfObject* group = saprel::resolve_reference(doc, group_entry);
    if (group == nullptr || group->as_dictionary() == nullptr) {
        return std::nullopt;
    }
    const saprel::PdfObject* entry = group->as_dictionary()->find(key);
    if (entry == nullptr) {
        return false;
    }
    const saprel::PdfObject* value = saprel::resolve_reference(doc, *entry);
    return value != nullptr ? value->as_bool() : std::nullopt;
}

// Whether the page's transparency group is not a knockout group.
bool page_not_knockout(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    // A page that cannot be read gives false, the same answer as a knockout group: true is
    // returned only when the absence of knockout is established.
    auto dict = saprel::lookup_dictionary(doc, page);
    if (!dict) {
        return false;
    }
    const saprel::PdfObject* group_entry = (*dict)->find("Group");
    if (group_entry == nullptr) {
        return true;
    }
    const std::optional<bool> knockout = group_flag(doc, *group_entry, "K");
    // An unreadable /K is treated like a knockout group, while a group without /K counts as not
    // knockout because group_flag reports false for it.
    return knockout ? !*knockout : false;
}

// Whether the page's resources can be told: found as a dictionary, or known to be absent all the way up.
bool page_resources_known(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    // Holding the page itself from the start lets a /Parent chain that leads back to it be
    // recognised as a loop, which ends in false instead of further walking.
    std::set<saprel::ObjectId> visited{page};
    saprel::ObjectId current = page;
    for (std::size_t examined = 0; examined < kMaxResourceWalk; ++examined) {
        auto node = saprel::lookup_dictionary(doc, current);
        if (!node) {
            return false;
        }
        if (const saprel::PdfObject* resources = (*node)->find("Resources")) {
            const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *resources);
            // The nearest /Resources entry decides alone. If it does not resolve to a dictionary
            // the answer is unknown, even when an ancestor has a readable one.
            return resolved != nullptr && resolved->as_dictionary() != nullptr;
        }
        const saprel::PdfObject* parent = (*node)->find("Parent");
        std::optional<saprel::ObjectId> parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
        if (!parent_id) {
            return true; // no level has resources: a known answer
        }
        if (visited.contains(*parent_id)) {
            return false;
        }
        visited.insert(*parent_id);
        current = *parent_id;
    }
    return false;
}

} // namespace

// Only the address of the document is kept, so it must outlive the context. A null cache is
// replaced by a new one because lookup_form_xobject dereferences form_cache() without a check.
PaintResourceContext::PaintResourceContext(const saprel::PdfDocument& doc,
                                           std::vector<saprel::Dictionary> levels, SharedFormCache cache,
                                           Kind kind, std::optional<saprel::ObjectId> page, bool not_knockout,
                                           bool resources_known)
    : levels_(std::move(levels)), doc_(&doc),
      cache_(cache ? std::move(cache) : std::make_shared<FormCache>()), kind_(kind), page_(page),
      not_knockout_(not_knockout), resources_known_(resources_known) {}

// The detect:: qualifier is needed: the bare name would find this member, not the free function.
content::FormLookup PaintResourceContext::lookup_form_xobject(std::string_view name, bool may_parse) {
    return detect::lookup_form_xobject(*this, name, may_parse);
}

PaintResourceContext load_page_resources(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    return PaintResourceContext(doc, collect_inherited_resources(doc, page), std::make_shared<FormCache>(),
                                PaintResourceContext::Kind::Page, page, page_not_knockout(doc, page),
                                page_resources_known(doc, page));
}

std::shared_ptr<PaintResourceContext>
form_child_context(const std::optional<saprel::Dictionary>& form_resources, const saprel::PdfDocument& doc,
                   const PaintResourceContext& parent) {
    // Null tells the caller that the form has no readable resource dictionary of its own.
    if (!form_resources) {
        return nullptr;
    }
    return std::make_shared<PaintResourceContext>(doc, std::vector<saprel::Dictionary>{*form_resources},
                                                  parent.form_cache(), PaintResourceContext::Kind::Form,
                                                  std::nullopt, false, true);
}

content::FormLookup lookup_form_xobject(PaintResourceContext& context, std::string_view name,
                                        bool may_parse) {
    using content::FormLookup;
    const saprel::PdfDocument& doc = context.document();
    FormLookup answer;

    const saprel::PdfObject* entry = nullptr;
    // The first level that has the name wins, so an entry in level 0 hides one of the same name in
    // level 1. A level whose /XObject is missing or unreadable is passed over and does not end the
    // search.
    for (const saprel::Dictionary& level : context.resource_levels()) {
        const saprel::PdfObject* xobjects_entry = level.find("XObject");
        if (xobjects_entry == nullptr) {
            continue;
        }
        const saprel::PdfObject* xobjects = saprel::resolve_reference(doc, *xobjects_entry);
        if (xobjects == nullptr || xobjects->as_dictionary() == nullptr) {
            continue;
        }
        entry = xobjects->as_dictionary()->find(name);
        if (entry != nullptr) {
            break;
        }
    }
    if (entry == nullptr) {
        answer.kind = FormLookup::Kind::NotForm;
        return answer;
    }

    // Taken from the unresolved entry, since the reference is lost once resolved. It is the cache
    // key; a direct entry has none and is parsed on each lookup.
    std::optional<saprel::ObjectId> id = entry->as_reference();
    const saprel::PdfObject* resolved = saprel::resolve_reference(doc, *entry);
    if (resolved == nullptr) {
        answer.kind = FormLookup::Kind::Unusable;
        return answer;
    }
    const saprel::Stream* stream = resolved->as_stream();
    if (stream == nullptr) {
        answer.kind = FormLookup::Kind::NotForm;
        return answer;
    }

    // A stream without a readable /Subtype might still be a form, so it is reported as unusable
    // and not as something other than a form.
    std::optional<std::string_view> subtype_name = saprel::dict_get_name(doc, stream->dict, "Subtype");
    if (!subtype_name) {
        answer.kind = FormLookup::Kind::Unusable;
        return answer;
    }
    if (*subtype_name != "Form") {
        answer.kind = FormLookup::Kind::NotForm;
        return answer;
    }
    // Tested after the type checks, so an image is still answered as NotForm when parsing is not
    // allowed. A form is refused here even if the cache already holds it.
    if (!may_parse) {
        answer.kind = FormLookup::Kind::Unusable;
        return answer;
    }

    SharedParsedForm parsed;
    FormCache& cache = *context.form_cache();
    if (id) {
        auto cached = cache.forms.find(*id);
        if (cached != cache.forms.end()) {
            parsed = cached->second;
        } else {
            parsed = parse_form_xobject(doc, *stream, cache);
            // A failed parse is stored as well, as a null entry, so a broken form is not parsed
            // again at its next use.
            cache.forms.emplace(*id, parsed);
        }
    } else {
        parsed = parse_form_xobject(doc, *stream, cache);
    }
    if (!parsed) {
        answer.kind = FormLookup::Kind::Unusable;
        return answer;
    }

    // Read from the stream dictionary on each lookup, not from the cached parse. An entry that
    // does not resolve to a dictionary is treated like a missing one, and the answer then carries
    // no child context.
    std::optional<saprel::Dictionary> form_resources;
    if (const saprel::PdfObject* res_entry = stream->dict.find("Resources")) {
        const saprel::PdfObject* res = saprel::resolve_reference(doc, *res_entry);
        if (res != nullptr && res->as_dictionary() != nullptr) {
            form_resources = *res->as_dictionary();
        }
    }

    answer.kind = FormLookup::Kind::Form;
    answer.operations = parsed->operations;
    if (parsed->bbox_present) {
        answer.bbox = parsed->bbox;
    }
    answer.matrix = parsed->matrix;
    answer.resources = form_child_context(form_resources, doc, context);
    answer.id = id;
    answer.cut_at_limit = parsed->cut_at_limit;
    answer.strict_ok = parsed->strict_ok;
    if (const saprel::PdfObject* group = stream->dict.find("Group")) {
        // Set by the mere presence of /Group, before anything is known about whether the group can
        // be read.
        answer.has_group = true;
        // Renderers take a group whose /I cannot be read as one that is not isolated.
        answer.isolated = group_flag(doc, *group, "I").value_or(false);
    }
    return answer;
}

void mark_paint_incomplete(PaintResourceContext& context) {
    context.mark_paint_incomplete();
}

} // namespace redaction_core::detect
