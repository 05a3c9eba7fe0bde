#pragma once
// Resource names in content: the operands that name an entry of the resources dictionary content draws
// with, by category, and renaming them.

#include "saprel/content.hpp"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace redaction_core::content {

// The name operands of one operation that name a resource, with the category whose map holds them: the
// operand of Do (XObject), Tf (Font), gs (ExtGState), sh (Shading), cs and CS (ColorSpace); the last operand
// of scn and SCN (Pattern) and the second of BDC and DP (Properties) when they are names; an inline image's
// /CS or /ColorSpace when it is a name, or the base of an indexed colour space written inline (ColorSpace).
void for_each_resource_operand(
    saprel::ContentOperation& op,
    const std::function<void(std::string_view category, saprel::PdfObject& name)>& visit);
void for_each_resource_operand(
    const saprel::ContentOperation& op,
    const std::function<void(std::string_view category, std::string_view name)>& visit);

// New names by category, then by old name.
using ResourceRenames = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// Gives every resource operand of `operations` whose category and name `renames` holds its new name.
// Answers how many operands changed.
std::size_t rename_resource_operands(std::span<saprel::ContentOperation> operations,
                                     const ResourceRenames& renames);

} // namespace redaction_core::content
