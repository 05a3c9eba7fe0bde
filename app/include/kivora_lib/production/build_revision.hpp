#pragma once
// The source revision this program was built from, fixed when it was configured: 40 lowercase hexadecimal
// digits (the configure step refuses anything else).

#include <string_view>

namespace kivora_lib::production {

std::string_view engine_commit();

} // namespace kivora_lib::production
