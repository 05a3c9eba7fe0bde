#pragma once
// The front end's files compiled into the program (generated from frontend/dist at build time).

#include "kivora_lib/asset_table.hpp"

namespace kivora_lib {

const AssetTable& embedded_assets();

} // namespace kivora_lib
