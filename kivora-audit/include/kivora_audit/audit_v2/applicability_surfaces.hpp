#pragma once
// Applicability of every check decided from the delivered file and the four report facts: one walk over
// the loaded document's objects that sets eight surface flags, tests on the catalog, and a content probe
// over page content and the other content streams. Never fails: what cannot be read comes back
// indeterminate with the code that says why.

#include "kivora_audit/audit_v2/applicability.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kivora_seal::audit_v2 {

struct SurfaceFlags {
    bool widget_annotation = false;
    bool form_field = false;
    bool form_labels = false;
    bool alternate_text = false;
    bool expansion_text = false;
    bool structure_reference = false;
    bool accessible_name = false;
    bool object_unreadable = false;
};

enum class ContentProbe : std::uint8_t { Found, NotFound, ContentUnreadable, PageTreeUnreadable };

using ContentPredicate = std::function<bool(std::span<const std::uint8_t>)>;

// The fifteen entries in registry order.
RecomputedApplicability inspect_applicability_surfaces(std::span<const std::uint8_t> delivered,
                                                       const ApplicabilityFacts& facts);
// The same from the document the caller already loaded from the delivered bytes with
// saprel::load_pdf_bounded, so a large file is not parsed twice.
RecomputedApplicability inspect_loaded_applicability_surfaces(const saprel::PdfDocument& loaded,
                                                              const ApplicabilityFacts& facts);

// The three derivations those entries take from the delivered file (form surface, semantic surface, OCR
// layer sequence), made apart from the four facts; each code is a fixed text.
struct SurfaceDerivations {
    struct Derived {
        ApplicabilityState state = ApplicabilityState::indeterminate;
        std::string_view code;
    };
    Derived form;
    Derived semantic;
    Derived ocr;
};
SurfaceDerivations derive_applicability_surfaces(std::span<const std::uint8_t> delivered);
// The fifteen entries from the derivations of a delivered file: what inspect_applicability_surfaces gives
// for the same bytes and facts.
RecomputedApplicability applicability_from_derivations(const SurfaceDerivations& derived,
                                                       const ApplicabilityFacts& facts);

// The name /KivoraOCR anywhere in the bytes (#xx escapes resolved).
bool has_ocr_marker(std::span<const std::uint8_t> bytes);
// One of the tokens MP, DP, BMC, BDC standing alone between white space, delimiters or the data's ends.
bool has_marked_content_operators(std::span<const std::uint8_t> bytes);

ContentProbe probe_page_contents(const saprel::PdfDocument& doc, const saprel::Dictionary& catalog,
                                 const ContentPredicate& predicate);

void probe_object_surfaces(const saprel::PdfDocument& doc, const saprel::PdfObject& object,
                           SurfaceFlags& flags);
void probe_dictionary_surfaces(const saprel::PdfDocument& doc, const saprel::Dictionary& dict,
                               SurfaceFlags& flags);

// False when the key is missing or Null; a Reference is looked up once and counts as present unless its
// object exists and is Null.
bool dict_has_non_null(const saprel::PdfDocument& doc, const saprel::Dictionary& dict, std::string_view key);
bool dict_keys_exactly(const saprel::Dictionary& dict, std::initializer_list<std::string_view> keys);
// The value is directly a Name with these bytes (no Reference followed).
bool dict_name_equals(const saprel::Dictionary& dict, std::string_view key, std::string_view name);
bool all_numbers_zero(std::span<const saprel::PdfObject> values);
bool array_has_reference(std::span<const saprel::PdfObject> values, saprel::ObjectId id);
// "D:" fourteen digits "Z".
bool is_utc_pdf_date(std::string_view bytes);
// Empty, all zero, or one DER SEQUENCE with a minimal length followed only by zero bytes.
bool is_zero_padded_der(std::string_view bytes);

} // namespace kivora_seal::audit_v2
