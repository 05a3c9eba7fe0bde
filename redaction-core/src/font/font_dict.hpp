#pragma once
// Font dictionary entries every font reader looks up, read through indirect references with saprel's
// resolving readers (saprel/resolve.hpp): an entry that does not resolve, or is of another kind than
// asked for, counts as absent.

#include <string_view>

#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::font::detail {

// The font's /FontDescriptor dictionary.
const saprel::Dictionary* font_descriptor(const saprel::PdfDocument& doc, const saprel::Dictionary& font);

// /BaseFont as a name, empty when absent or of another kind.
std::string_view base_font_name(const saprel::PdfDocument& doc, const saprel::Dictionary& font);

} // namespace redaction_core::font::detail
