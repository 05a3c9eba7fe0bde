#pragma once
// Whether a finished output carries nothing embedded besides Kivora's own two attachments, and those only
// where the file's own seal and report vouch for them: the seal attachment when the file's version 2 seal
// verifies and the attachment holds exactly its sealed region, the report attachment when the file carries
// a trusted report. Anything else, a file that does not load and a part that cannot be read answer false:
// false means "not proven clean", not "a foreign attachment was found".

#include "kivora_lib/dispatcher.hpp"

#include <cstdint>
#include <span>

namespace kivora_lib::production {

bool check_output_attachments(std::span<const std::uint8_t> pdf);

// Registers output_attachments_clean.
void register_output_attachment_command(Dispatcher& commands);

} // namespace kivora_lib::production
