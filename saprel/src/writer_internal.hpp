#pragma once
// Pieces shared by the file writer and the object writer.

#include "saprel/object.hpp"

namespace saprel {

// "<<" entries ">>" exactly as write_object writes a dictionary.
void write_dictionary_bytes(Bytes& out, const Dictionary& dict);

// Kinds written as a bare token (null, booleans, numbers, references): a space must stand between one and
// the token before it, as between "obj" and the value.
bool needs_leading_space(const PdfObject& object);

} // namespace saprel
