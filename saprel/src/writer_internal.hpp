#pragma once
// Pieces shared by the file writer and the object writer.

#include "saprel/object.hpp"

namespace saprel {

// "<<" entries ">>" exactly as write_object writes a dictionary.
void write_dictionary_bytes(Bytes& out, const Dictionary& dict);

} // namespace saprel
