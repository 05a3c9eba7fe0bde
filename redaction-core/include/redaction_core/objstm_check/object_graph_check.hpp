#pragma once
// The object-graph integrity check: loads a PDF from its bytes and proves, independently of the object
// layer's reader, that what the layer loaded is what the file holds - no object stream refused or cut
// short, every object stream decodes and lists its members at sane offsets, members are the objects their
// stream really holds, every object the cross-reference table names was read from its own place, every
// stream's data ends where its /Length says, and an independently parsed cross-reference chain agrees with
// the one the loader used. Every problem becomes one finding text; nothing is repaired.
//
// Locks, always taken in this order: the check's own process-wide lock (one check at a time), the object
// layer's bounded-load lock (held by each bounded load), the capture slot's lock (taken briefly, also from
// the loader's worker threads). Never call check_object_graph while holding the bounded-load lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "saprel/error.hpp"

namespace redaction_core::objstm_check {

// At most this many findings are stored; the rest are counted in a final "and N more".
inline constexpr std::size_t kMaxStoredFindings = 5;

struct ObjectGraphCheck {
    saprel::PdfDocument document;      // as the first, captured load gave it
    std::vector<std::string> findings; // empty: the object graph passed
};

// One object stream as the file holds it (data still encoded, and still encrypted when the file is).
struct CapturedObjectStream {
    std::optional<saprel::PdfObject> filter;
    std::optional<saprel::PdfObject> decode_parms;
    saprel::Bytes data;
};

using CapturedObjectStreams = std::map<saprel::ObjectId, CapturedObjectStream>;

// Fails only when the first load fails: with the load's error, or with the InvalidObjectStream error
// built from its notes when it left any.
saprel::PdfResult<ObjectGraphCheck> check_object_graph(saprel::ByteView bytes);

// A bounded load (saprel::load_with_diagnostics) that records every object stream it meets.
std::pair<saprel::LoadReport, CapturedObjectStreams> load_with_capture(saprel::ByteView bytes);

// The observer of load_with_capture: records the stream while a capture is switched on.
void capture_object_stream(std::uint32_t number, std::uint16_t generation, const saprel::Stream& stream);

// The per-object filter of the ids-only load: keeps every id, with Null in place of its object.
std::optional<std::pair<saprel::ObjectId, saprel::PdfObject>>
ids_only_filter(std::uint32_t number, std::uint16_t generation, saprel::PdfObject& object);

} // namespace redaction_core::objstm_check
