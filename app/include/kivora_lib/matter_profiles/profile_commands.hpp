#pragma once
// The matter-profile commands of the front end: list, get, save, delete, duplicate, effective fingerprints,
// export, and the import's preview and commit. All run on the main thread; save, delete, duplicate and the
// import commit hold the profile store lock from before they read until after they have fingerprinted what
// they wrote. Each first resolves the profiles folder inside the data folder.

#include "kivora_lib/dispatcher.hpp"

namespace kivora_lib::matter_profiles {

void register_matter_profile_commands(Dispatcher& commands);

} // namespace kivora_lib::matter_profiles
