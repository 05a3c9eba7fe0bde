#pragma once
// Form-field values: a field value is text the document carries that no region test can place, so its
// presence is always reported as lying outside what the geometric verification proves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "saprel/document.hpp"

namespace redaction_core::inspect {

// Most /Parent levels followed from an annotation, and most /Kids levels below /AcroForm /Fields.
inline constexpr std::size_t kFieldChainLength = 16;

// Empty when no form field carries a value (a set /V, /DV or /RV of its own); otherwise one note with the
// number of such fields, reached from the pages' /Annots and their /Parent chains and from the AcroForm
// /Fields and /Kids.
std::vector<std::string> form_value_scope_notes(const saprel::PdfDocument& doc);

// The valued form fields that no widget on any page shows, or nothing when the form also carries XFA
// data (held in XML packets that no widget places, so whether it is shown cannot be established). A text or
// choice field that a shown widget places counts too when some text it holds is drawn by no appearance of
// its shown widgets: its value (a widget without an appearance draws nothing), a default value other than
// its value, or an option of its list. Text extraction reads such values; no reader shows them.
std::optional<std::uint64_t> unplaced_valued_field_count(const saprel::PdfDocument& doc);

} // namespace redaction_core::inspect
