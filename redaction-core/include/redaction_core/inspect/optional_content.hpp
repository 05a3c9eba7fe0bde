#pragma once
// Optional content (layers) hidden when a document opens. The default configuration is evaluated as a
// conforming viewer would (/BaseState, /ON, /OFF, /AS for viewing), every optional-content group that it
// hides is listed, and so is every membership dictionary (OCMD) that evaluates to hidden. Whatever cannot
// be evaluated with certainty is reported as an error, never passed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::inspect {

// Nesting of an object's value tree searched for membership dictionaries, and of visibility expressions.
inline constexpr std::uint32_t kOptionalContentMaxDepth = 32;
// Ids written out by describe_hidden_layers before the rest is counted.
inline constexpr std::size_t kHiddenLayersListed = 16;

struct HiddenLayerItem {
    std::uint32_t kind = 0; // 0: a group hidden by default; 1: a membership dictionary evaluating to hidden
    saprel::ObjectId id;    // the group itself, or the indirect object that holds the membership dictionary
    friend bool operator==(const HiddenLayerItem&, const HiddenLayerItem&) = default;
};

struct OptionalContentFindings {
    // Groups first in ascending id order, then membership dictionaries in ascending holder order.
    std::vector<HiddenLayerItem> hidden;
    // The first problem met. When the configuration itself cannot be read, `hidden` is empty.
    std::optional<std::string> error;
};

// Never fails as a call.
OptionalContentFindings inspect_optional_content(const saprel::PdfDocument& doc);

// "N G" for the first 16 items, then "and K more", joined by ", ".
std::string describe_hidden_layers(std::span<const HiddenLayerItem> items);

} // namespace redaction_core::inspect
