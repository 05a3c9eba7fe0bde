#pragma once
// Whether a PDF mentions one of our attachments by name anywhere a reader could find it: a key of the
// embedded-files tree, or any dictionary of the file (or the trailer) that is a filespec dictionary of
// that name, lists one in /AF, or holds the name as a key of a /Names array. A file that does not load
// answers by a byte search for the name (and always true when object streams were refused, since what
// they hold cannot be inspected).

#include <cstdint>
#include <span>
#include <string_view>

namespace kivora_seal {

bool pdf_mentions_attachment(std::span<const std::uint8_t> pdf, std::string_view name);

} // namespace kivora_seal
