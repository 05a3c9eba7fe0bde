#pragma once
// The command channel's base64 is the base library's strict codec.

#include "base/base64.hpp"

namespace kivora_lib {

using kivora_base::base64_decode;
using kivora_base::base64_encode;

} // namespace kivora_lib
