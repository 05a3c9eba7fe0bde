#pragma once
// Label scrubbing: removes every label that the label sweep finds, whatever it holds - the whole outline
// (by removing the catalog's /Outlines, and the /Title of every item held in its own object, since the
// unreachable items stay in the object table until the file is rewritten), /TU and /TM of fields, /T of
// structure elements and /Contents of annotations that are not comments - and counts what was removed per
// kind. Never fails: what cannot be
// changed is left in place and not counted (the verification of the written file sweeps again).

#include <cstdint>
#include <map>

#include "redaction_core/labels/label_sweep.hpp"
#include "saprel/document.hpp"

namespace redaction_core::labels {

// Kinds with at least one removal, ascending.
using ScrubCounts = std::map<LabelKind, std::uint64_t>;

ScrubCounts scrub_labels(saprel::PdfDocument& doc);

} // namespace redaction_core::labels
