#pragma once
// Verifying a file someone received: verify_audit answers what its embedded report says and whether its
// seal lets anyone trust it (and whether it came from a given source); export_certificate prints that
// verification as a one-page certificate at a destination the user chose.

#include "kivora_lib/dispatcher.hpp"

namespace kivora_lib {

// Registers verify_audit and export_certificate.
void register_verify_commands(Dispatcher& commands);

} // namespace kivora_lib
