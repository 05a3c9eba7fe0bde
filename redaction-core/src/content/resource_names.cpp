/*
 * Finds the operands by which content operators name resources, and renames them in place on
 * request. One set of position rules serves both the mutable and the read-only walk, so a rename
 * reaches the same operands that a listing reports. Positions are chosen by operator alone; the
 * two public walkers then pass on an operand only when it is a name.
 */
#include "redaction_core/content/resource_names.hpp"

#include <optional>
#include <type_traits>

namespace redaction_core::content {

namespace {

// The category of the resource an operator names by its first operand.
std::optional<std::string_view> first_operand_category(std::string_view op) {
    if (op == "Do") return "XObject";
    if (op == "Tf") return "Font";
    if (op == "gs") return "ExtGState";
    if (op == "sh") return "Shading";
    if (op == "cs" || op == "CS") return "ColorSpace";
    return std::nullopt;
}

template <class Op, class Visit> void visit_operands(Op& op, const Visit& visit) {
    auto& operands = op.operands;
    if (operands.empty()) return;
    if (const auto category = first_operand_category(op.operator_)) {
        visit(*category, operands.front());
    } else if (op.operator_ == "scn" || op.operator_ == "SCN") {
        // The pattern name follows any colour components, as in `0.5 /P1 scn`, so the last operand
        // is taken; in `0.1 0.2 0.3 scn` that is a number, which the walkers drop.
        visit("Pattern", operands.back());
    } else if ((op.operator_ == "BDC" || op.operator_ == "DP") && operands.size() >= 2) {
        // The tag comes first, as in `/Span /MC0 BDC`; an inline property dictionary in second
        // place is no name and is dropped.
        visit("Properties", operands[1]);
    } else if (op.operator_ == "BI") {
        auto* image = operands.front().as_stream();
        if (image == nullptr) return;
        for (const std::string_view key : {std::string_view("CS"), std::string_view("ColorSpace")}) {
            auto* space = image->dict.find(key);
            if (space == nullptr) continue;
            // In `[/Indexed /CS0 255 ...]` the base space at index 1 is the operand to visit, not
            // the array.
            if (auto* indexed = space->as_array(); indexed && indexed->size() >= 2) {
                visit("ColorSpace", (*indexed)[1]);
            } else {
                visit("ColorSpace", *space);
            }
        }
    }
}

} // namespace

void for_each_resource_operand(
    saprel::ContentOperation& op,
    const std::function<void(std::string_view category, saprel::PdfObject& name)>& visit) {
    visit_operands(op, [&](std::string_view category, saprel::PdfObject& operand) {
        if (operand.as_name()) visit(category, operand);
    });
}

void for_each_resource_operand(
    const saprel::ContentOperation& op,
    const std::function<void(std::string_view category, std::string_view name)>& visit) {
    visit_operands(op, [&](std::string_view category, const saprel::PdfObject& operand) {
        if (const auto name = operand.as_name()) visit(category, *name);
    });
}

std::size_t rename_resource_operands(std::span<saprel::ContentOperation> operations,
                                     const ResourceRenames& renames) {
    std::size_t changed = 0;
    if (renames.empty()) return changed;
    for (saprel::ContentOperation& op : operations)
        for_each_resource_operand(op, [&](std::string_view category, saprel::PdfObject& operand) {
            const auto map = renames.find(category);
            if (map == renames.end()) return;
            const auto renamed = map->second.find(*operand.as_name());
            if (renamed == map->second.end()) return;
            // The new name is not looked up again, so a map of A to B and B to A swaps the two.
            operand = saprel::PdfObject::name(renamed->second);
            ++changed;
        });
    return changed;
}

} // namespace redaction_core::content
