#pragma once
// Committing a pending delivery once the page has re-checked exactly its staged bytes:
//   commit_delivery { deliveryId, gates: [GateOutcome], refuseIfExists? } -> the completed DeliverySummary.
// The delivery is taken out of the store first (a refused commit cannot be retried with its id). The
// re-check outcomes, the path gates and a re-hash of the staged bytes come before anything is written;
// with refuseIfExists true an existing sidecar beside the destination refuses too. The PDF is then
// published through the staged publisher (never replacing a file when refuseIfExists is true), and its
// sidecars follow: stale ones removed (when replacing), the timestamp anchor (when the delivery asks for
// one), the audit report and the HTML audit page. Problems after the PDF is published are warnings in the
// answer, or, for an internal fault, a refusal that says the output was published without its sidecars.

#include "kivora_lib/dispatcher.hpp"

#include <expected>
#include <string>

namespace kivora_lib {

// Removes a sidecar an earlier export left at path, without following links: false when nothing is
// there; "refusing to remove: existing path is not a regular file" for anything but a regular file;
// "cannot inspect it: " or "cannot remove it: " and the system's text.
std::expected<bool, std::string> remove_stale_sidecar(const std::string& path);

void register_commit_delivery(Dispatcher& commands);

} // namespace kivora_lib
