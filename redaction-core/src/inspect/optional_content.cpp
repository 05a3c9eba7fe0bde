#include "redaction_core/inspect/optional_content.hpp"

#include <algorithm>
#include <expected>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

template <class T> using Checked = std::expected<T, std::string>;
using IdList = std::vector<ObjectId>;
using IdSet = std::set<ObjectId>;

std::string id_text(ObjectId id) {
    return fmt::format("({}, {})", id.number, id.generation);
}

std::string name_text(std::string_view name) {
    return saprel::utf8_lossy(name);
}

const Dictionary* dictionary_object(const PdfDocument& doc, ObjectId id) {
    auto found = saprel::lookup_object(doc, id);
    return found ? (*found)->as_dictionary() : nullptr;
}

bool has_direct_type(const Dictionary& dict, std::string_view type) {
    const PdfObject* value = dict.find("Type");
    const std::optional<std::string_view> name = value != nullptr ? value->as_name() : std::nullopt;
    return name && *name == type;
}

Checked<IdList> collect_ocg_references(const PdfDocument& doc, const PdfObject& value,
                                       std::string_view context) {
    const Array* array = saprel::dict_get_array(doc, value);
    if (array == nullptr) return std::unexpected(fmt::format("{} is not an array", context));
    IdList ids;
    for (const PdfObject& entry : *array) {
        const std::optional<ObjectId> ref = entry.as_reference();
        if (!ref) return std::unexpected(fmt::format("{} contains a non-reference entry", context));
        if (!saprel::lookup_object(doc, *ref))
            return std::unexpected(
                fmt::format("{} contains unresolved reference {}", context, id_text(*ref)));
        ids.push_back(*ref);
    }
    return ids;
}

struct DefaultVisibility {
    IdSet off;
    IdSet on;
    bool base_off = false;

    bool is_visible(ObjectId id) const { return !off.contains(id) && (!base_off || on.contains(id)); }
};

// Every dictionary object whose /Type is the direct name /OCG, with the /OCProperties /OCGs ids.
IdList known_groups(const PdfDocument& doc, const IdList& listed) {
    IdSet ids(listed.begin(), listed.end());
    for (const auto& [id, object] : doc.objects)
        if (const Dictionary* dict = object.as_dictionary(); dict != nullptr && has_direct_type(*dict, "OCG"))
            ids.insert(id);
    return {ids.begin(), ids.end()};
}

// Applies one /AS entry with /Event /View to the groups it targets.
Checked<void> apply_view_usage(const PdfDocument& doc, const Dictionary& entry, const IdList& known,
                               DefaultVisibility& visibility) {
    const PdfObject* category = entry.find("Category");
    if (category == nullptr) return std::unexpected(std::string("/OCProperties/D/AS entry has no /Category"));
    const Array* categories = saprel::dict_get_array(doc, *category);
    if (categories == nullptr)
        return std::unexpected(std::string("/OCProperties/D/AS entry /Category is not an array"));
    bool for_view = false;
    for (const PdfObject& c : *categories) {
        const std::optional<std::string_view> name = c.as_name();
        if (!name)
            return std::unexpected(
                std::string("/OCProperties/D/AS entry /Category contains a non-name entry"));
        for_view = for_view || *name == "View";
    }
    if (!for_view) return {};
    IdList targets = known;
    if (const PdfObject* ocgs = entry.find("OCGs")) {
        auto listed = collect_ocg_references(doc, *ocgs, "/OCProperties/D/AS entry /OCGs");
        if (!listed) return std::unexpected(std::move(listed.error()));
        targets = std::move(*listed);
    }
    for (ObjectId id : targets) {
        const Dictionary* group = dictionary_object(doc, id);
        if (group == nullptr)
            return std::unexpected(fmt::format("unresolved OCG {} in /OCProperties/D/AS", id_text(id)));
        const PdfObject* usage_value = group->find("Usage");
        if (usage_value == nullptr) continue;
        const Dictionary* usage = saprel::dict_get_dictionary(doc, *usage_value);
        if (usage == nullptr)
            return std::unexpected(std::string("an /AS-targeted OCG's /Usage is not a dictionary"));
        const PdfObject* view_value = usage->find("View");
        if (view_value == nullptr) continue;
        const Dictionary* view = saprel::dict_get_dictionary(doc, *view_value);
        if (view == nullptr)
            return std::unexpected(std::string("an /AS-targeted OCG's /Usage /View is not a dictionary"));
        const PdfObject* state = view->find("ViewState");
        if (state == nullptr) continue;
        const std::optional<std::string_view> name = saprel::dict_get_name(doc, state);
        if (!name) return std::unexpected(std::string("/Usage /View /ViewState is not a name"));
        if (*name == "OFF")
            visibility.off.insert(id);
        else if (*name != "ON")
            return std::unexpected(fmt::format("unsupported /Usage /View /ViewState /{}", name_text(*name)));
    }
    return {};
}

Checked<void> apply_auto_states(const PdfDocument& doc, const PdfObject& as, const IdList& known,
                                DefaultVisibility& visibility) {
    const Array* entries = saprel::dict_get_array(doc, as);
    if (entries == nullptr) return std::unexpected(std::string("/OCProperties/D/AS is not an array"));
    for (const PdfObject& value : *entries) {
        const Dictionary* entry = saprel::dict_get_dictionary(doc, value);
        if (entry == nullptr)
            return std::unexpected(std::string("/OCProperties/D/AS entry is not a dictionary"));
        const PdfObject* event = entry->find("Event");
        if (event == nullptr) return std::unexpected(std::string("/OCProperties/D/AS entry has no /Event"));
        const std::optional<std::string_view> event_name = saprel::dict_get_name(doc, event);
        if (!event_name) return std::unexpected(std::string("/OCProperties/D/AS entry /Event is not a name"));
        if (*event_name != "View") continue;
        if (auto applied = apply_view_usage(doc, *entry, known, visibility); !applied) return applied;
    }
    return {};
}

// What the configuration leaves for evaluation: the visibility, the known groups, a non-fatal error.
struct Configuration {
    DefaultVisibility visibility;
    IdList known;
    std::optional<std::string> error;
};

// None when the document has no optional content; an error ends the inspection.
Checked<std::optional<Configuration>> read_configuration(const PdfDocument& doc) {
    auto cat = saprel::catalog(doc);
    if (!cat)
        return std::unexpected(fmt::format("document catalog could not be read ({})", cat.error().message()));
    const PdfObject* properties_value = (*cat)->find("OCProperties");
    if (properties_value == nullptr) return std::nullopt;
    const Dictionary* properties = saprel::dict_get_dictionary(doc, *properties_value);
    if (properties == nullptr) return std::unexpected(std::string("/OCProperties is not a dictionary"));
    IdList listed;
    if (const PdfObject* ocgs = properties->find("OCGs")) {
        auto read = collect_ocg_references(doc, *ocgs, "/OCProperties/OCGs");
        if (!read) return std::unexpected(std::move(read.error()));
        listed = std::move(*read);
    }
    Configuration config;
    config.known = known_groups(doc, listed);
    const PdfObject* d_value = properties->find("D");
    if (d_value == nullptr) return config;
    const Dictionary* d = saprel::dict_get_dictionary(doc, *d_value);
    if (d == nullptr) return std::unexpected(std::string("/OCProperties/D is not a dictionary"));
    if (d->contains("VE"))
        return std::unexpected(std::string("/OCProperties/D/VE visibility expression is unsupported"));
    if (const PdfObject* base = d->find("BaseState")) {
        const std::optional<std::string_view> name = saprel::dict_get_name(doc, base);
        if (!name) return std::unexpected(std::string("/BaseState is not a name"));
        if (*name == "OFF")
            config.visibility.base_off = true;
        else if (*name != "ON")
            return std::unexpected(fmt::format("unsupported /BaseState /{}", name_text(*name)));
    }
    for (auto [key, context, target] : {std::tuple{"OFF", "/OCProperties/D/OFF", &config.visibility.off},
                                        std::tuple{"ON", "/OCProperties/D/ON", &config.visibility.on}}) {
        const PdfObject* value = d->find(key);
        if (value == nullptr) continue;
        auto ids = collect_ocg_references(doc, *value, context);
        if (!ids) return std::unexpected(std::move(ids.error()));
        target->insert(ids->begin(), ids->end());
    }
    if (const PdfObject* rb = d->find("RBGroups")) {
        // Radio-button groups do not change visibility; a malformed one is only recorded.
        const Array* groups = saprel::dict_get_array(doc, *rb);
        if (groups == nullptr) {
            config.error = "/OCProperties/D/RBGroups is not an array";
        } else {
            for (const PdfObject& group : *groups) {
                auto ids = collect_ocg_references(doc, group, "/OCProperties/D/RBGroups entry");
                if (!ids) {
                    config.error = std::move(ids.error());
                    break;
                }
            }
        }
    }
    if (const PdfObject* as = d->find("AS")) {
        if (auto applied = apply_auto_states(doc, *as, config.known, config.visibility); !applied)
            return std::unexpected(std::move(applied.error()));
    }
    return config;
}

// Evaluates visibility expressions and membership dictionaries under one default configuration. The
// value of an expression object does not depend on where it is entered from, so results are kept for
// the whole inspection (many membership dictionaries sharing one large expression cost one evaluation)
// together with the nesting they need, so that a result reused deeper down still meets the depth cap. An
// object still being evaluated when it is entered again is a cycle.
class Evaluator {
public:
    Evaluator(const PdfDocument& doc, const DefaultVisibility& visibility)
        : doc_(doc), visibility_(visibility) {}

    Checked<bool> membership_visible(const Dictionary& ocmd) {
        if (const PdfObject* ve = ocmd.find("VE")) {
            auto result = expression(*ve, 0);
            if (!result) return std::unexpected(std::move(result.error()));
            return result->visible;
        }
        const PdfObject* ocgs = ocmd.find("OCGs");
        if (ocgs == nullptr || ocgs->is_null()) return true;
        IdList groups;
        if (saprel::dict_get_array(doc_, *ocgs) != nullptr) {
            auto listed = collect_ocg_references(doc_, *ocgs, "an OCMD /OCGs");
            if (!listed) return std::unexpected(std::move(listed.error()));
            groups = std::move(*listed);
        } else if (const std::optional<ObjectId> ref = ocgs->as_reference()) {
            auto target = saprel::lookup_object(doc_, *ref);
            if (target && (*target)->is_null()) return true;
            if (!target || (*target)->as_dictionary() == nullptr)
                return std::unexpected(
                    fmt::format("an OCMD /OCGs references unresolvable {}", id_text(*ref)));
            groups.push_back(*ref);
        } else {
            return std::unexpected(std::string("an OCMD /OCGs is neither an array nor an OCG reference"));
        }
        std::string_view policy = "AllOn";
        if (const PdfObject* p = ocmd.find("P")) {
            const std::optional<std::string_view> name = saprel::dict_get_name(doc_, p);
            if (!name) return std::unexpected(std::string("an OCMD /P is not a name"));
            policy = *name;
        }
        const auto visible = [this](ObjectId id) { return visibility_.is_visible(id); };
        if (policy == "AllOn") return std::all_of(groups.begin(), groups.end(), visible);
        if (policy == "AnyOn") return std::any_of(groups.begin(), groups.end(), visible);
        if (policy == "AnyOff") return !std::all_of(groups.begin(), groups.end(), visible);
        if (policy == "AllOff") return std::none_of(groups.begin(), groups.end(), visible);
        return std::unexpected(fmt::format("unsupported OCMD visibility policy /{}", name_text(policy)));
    }

private:
    // A value and the levels of nesting below the expression that gave it.
    struct Evaluated {
        bool visible = false;
        std::uint32_t height = 0;
    };

    Checked<Evaluated> expression(const PdfObject& value, std::uint32_t depth) {
        if (depth > kOptionalContentMaxDepth)
            return std::unexpected(std::string("visibility expression exceeds maximum depth"));
        if (const std::optional<ObjectId> ref = value.as_reference()) return referenced(*ref, depth);
        const Array* array = value.as_array();
        if (array == nullptr)
            return std::unexpected(
                std::string("a visibility-expression operand is neither an OCG reference nor an array"));
        const std::optional<std::string_view> op = array->empty() ? std::nullopt : array->front().as_name();
        if (!op)
            return std::unexpected(
                std::string("a visibility expression does not begin with an operator name"));
        const std::size_t operands = array->size() - 1;
        if (*op == "Not" && operands != 1)
            return std::unexpected(std::string("visibility-expression /Not takes exactly one operand"));
        if (*op != "Not" && *op != "And" && *op != "Or")
            return std::unexpected(
                fmt::format("unsupported visibility-expression operator /{}", name_text(*op)));
        if (operands == 0)
            return std::unexpected(
                fmt::format("visibility-expression operator /{} has no operands", name_text(*op)));
        bool all = true;
        bool any = false;
        std::uint32_t height = 0;
        for (std::size_t i = 1; i < array->size(); ++i) {
            const PdfObject& operand = (*array)[i];
            if (!operand.as_reference() && operand.as_array() == nullptr)
                return std::unexpected(
                    std::string("a visibility-expression operand is neither an OCG reference nor an array"));
            auto result = expression(operand, depth + 1);
            if (!result) return result;
            all = all && result->visible;
            any = any || result->visible;
            height = std::max(height, result->height + 1);
        }
        if (*op == "Not") return Evaluated{!all, height};
        return Evaluated{*op == "And" ? all : any, height};
    }

    Checked<Evaluated> referenced(ObjectId ref, std::uint32_t depth) {
        auto target = saprel::lookup_object(doc_, ref);
        if (target) {
            if (const Dictionary* dict = (*target)->as_dictionary();
                dict != nullptr && has_direct_type(*dict, "OCG"))
                return Evaluated{visibility_.is_visible(ref), 0};
        }
        if (auto known = results_.find(ref); known != results_.end()) {
            if (depth + known->second.height > kOptionalContentMaxDepth)
                return std::unexpected(std::string("visibility expression exceeds maximum depth"));
            return known->second;
        }
        if (!target)
            return std::unexpected(
                std::string("a visibility-expression operand is neither an OCG reference nor an array"));
        if (!entered_.insert(ref).second) return std::unexpected(std::string("cyclic visibility expression"));
        auto result = expression(**target, depth);
        entered_.erase(ref);
        if (result) results_.emplace(ref, *result);
        return result;
    }

    const PdfDocument& doc_;
    const DefaultVisibility& visibility_;
    std::map<ObjectId, Evaluated> results_;
    IdSet entered_;
};

bool is_membership_dictionary(const Dictionary& dict) {
    return has_direct_type(dict, "OCMD") || dict.contains("VE") ||
           (dict.contains("OCGs") && dict.contains("P"));
}

struct FoundMembership {
    ObjectId holder;
    const Dictionary* dict = nullptr;
};

// The membership dictionaries in one object's value tree, searched at most 32 levels deep; false when
// the object nests deeper than that.
bool find_memberships(ObjectId holder, const PdfObject& root, std::vector<FoundMembership>& out) {
    std::vector<std::pair<const PdfObject*, std::uint32_t>> stack{{&root, 0}};
    bool complete = true;
    while (!stack.empty()) {
        auto [object, depth] = stack.back();
        stack.pop_back();
        const Dictionary* dict = object->as_dictionary();
        if (const saprel::Stream* stream = object->as_stream()) dict = &stream->dict;
        const Array* array = object->as_array();
        if (dict == nullptr && array == nullptr) continue;
        if (depth > kOptionalContentMaxDepth) {
            complete = false;
            continue;
        }
        if (dict != nullptr) {
            if (is_membership_dictionary(*dict)) out.push_back({holder, dict});
            for (std::size_t i = dict->size(); i-- > 0;)
                stack.emplace_back(&dict->value_at(i), depth + 1);
        } else {
            for (std::size_t i = array->size(); i-- > 0;)
                stack.emplace_back(&(*array)[i], depth + 1);
        }
    }
    return complete;
}

} // namespace

OptionalContentFindings inspect_optional_content(const PdfDocument& doc) {
    OptionalContentFindings findings;
    auto config = read_configuration(doc);
    if (!config) {
        findings.error = std::move(config.error());
        return findings;
    }
    if (!config->has_value()) return findings;
    Configuration& c = **config;
    findings.error = std::move(c.error);
    const auto record = [&findings](std::string text) {
        if (!findings.error) findings.error = std::move(text);
    };

    for (ObjectId id : c.known) {
        if (c.visibility.is_visible(id)) continue;
        if (dictionary_object(doc, id) != nullptr)
            findings.hidden.push_back({0, id});
        else
            record(fmt::format("unresolved OCG {}", id_text(id)));
    }

    std::vector<FoundMembership> memberships;
    for (const auto& [id, object] : doc.objects) {
        if (!find_memberships(id, object, memberships))
            record(
                fmt::format("object {} {} nests deeper than the {}-level cap; an optional-content membership "
                            "dictionary cannot be ruled out",
                            id.number, id.generation, kOptionalContentMaxDepth));
    }
    Evaluator evaluator(doc, c.visibility);
    for (const FoundMembership& m : memberships) {
        auto visible = evaluator.membership_visible(*m.dict);
        if (!visible)
            record(std::move(visible.error()));
        else if (!*visible)
            findings.hidden.push_back({1, m.holder});
    }
    return findings;
}

std::string describe_hidden_layers(std::span<const HiddenLayerItem> items) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < items.size() && i < kHiddenLayersListed; ++i)
        parts.push_back(fmt::format("{} {}", items[i].id.number, items[i].id.generation));
    if (items.size() > kHiddenLayersListed)
        parts.push_back(fmt::format("and {} more", items.size() - kHiddenLayersListed));
    return fmt::format("{}", fmt::join(parts, ", "));
}

} // namespace redaction_core::inspect
