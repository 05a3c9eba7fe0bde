#pragma once
// The one entry through which the rest of the system opens a PDF held in memory: the loader runs with
// fixed limits, one load at a time in the whole process, and with a filter that size-checks every object
// stream before it is expanded (refused ones become Null). Everything the limits stopped and everything
// the filter refused comes back as notes; load_pdf_bounded turns any note into a failure. Objects are
// loaded on demand (LoadOptions::on_demand): checked during the load, parsed when first reached.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/parser.hpp"

namespace saprel {

// One diagnostic of a bounded load; id 0 0 when it concerns no object.
struct LoadNote {
    ObjectId id;
    std::string text;
    friend bool operator==(const LoadNote&, const LoadNote&) = default;
};

struct LoadReport {
    PdfResult<PdfDocument> result;
    // Refused object streams in ascending id, then the budget's notes ("the PDF library stopped
    // reading: " + note) in the order recorded.
    std::vector<LoadNote> notes;
};

// Sees every object stream before it is checked; called outside this module's small locks.
using ObjectStreamObserver =
    std::function<void(std::uint32_t number, std::uint16_t generation, const Stream& object_stream)>;

// Limits of every bounded load.
inline constexpr std::uint64_t kBoundedPerStageLimit = 134217728;     // 128 MiB
inline constexpr std::uint64_t kBoundedDecodedTotalLimit = 570425344; // 544 MiB
inline constexpr std::uint64_t kBoundedObjectTotalLimit = 1107296256; // 1056 MiB
inline constexpr std::uint64_t kObjectStreamTotalLimit = 536870912;   // 512 MiB of object streams

// The document, or the loader's own error when there are no notes, or InvalidObjectStream built by
// refused_object_streams_error when there are.
PdfResult<PdfDocument> load_pdf_bounded(ByteView bytes);
inline PdfResult<PdfDocument> load_pdf_bounded(std::string_view bytes) {
    return load_pdf_bounded(as_bytes(bytes));
}

// load_pdf_bounded, the document reading the objects it left pending from `bytes` themselves rather than
// from a copy (LoadOptions::borrow_input): the caller keeps them alive and unchanged while the document or
// any copy of its table lives. For a caller that holds the file for as long as it reads the document.
PdfResult<PdfDocument> load_pdf_bounded_in_place(ByteView bytes);

// The loader's result with every note beside it.
LoadReport load_with_diagnostics(ByteView bytes, ObjectStreamObserver observer = {});

// InvalidObjectStream: "refused to inflate an object stream: " + the first three notes joined by "; "
// (" (and N more)" beyond three) + " (the file also failed to load: <error>)" when a load error is given.
PdfError refused_object_streams_error(std::span<const LoadNote> notes,
                                      const std::optional<PdfError>& load_error);

// The loader filter of bounded loads: object streams that cannot be size-checked, that decode past the
// per-stage limit or that would pass the load's object-stream total become Null. Thread-safe.
std::optional<std::pair<ObjectId, PdfObject>>
expand_object_streams(std::uint32_t number, std::uint16_t generation, PdfObject& object);

} // namespace saprel
