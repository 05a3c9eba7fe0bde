#pragma once
// Folding of invisible characters out of text, keeping for every kept byte the offset it came from.
// Invisible: general category Cf (format) or the Default_Ignorable_Code_Point property, from the ICU
// character data the whole program uses.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_base {

bool is_invisible_character(char32_t code_point);

struct FoldedText {
    std::string folded;               // the input without invisible characters
    std::vector<std::size_t> offsets; // per folded byte, the input offset it was copied from (increasing)
    // Folded positions before which one or more invisible characters were dropped (ascending, unique);
    // the folded length means "at the end".
    std::vector<std::size_t> seams;
    friend bool operator==(const FoldedText&, const FoldedText&) = default;
};

// Whether fold_invisible would remove anything.
bool has_invisible_characters(std::string_view input);

// Only well-formed UTF-8 is searched for invisible characters; ill-formed bytes are copied unchanged with
// their own offsets. Never fails.
FoldedText fold_invisible(std::string_view input);
// The folded bytes alone.
std::string fold_invisible_text(std::string_view input);

} // namespace kivora_base
