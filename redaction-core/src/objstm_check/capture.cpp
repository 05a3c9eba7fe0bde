// The process-wide object-stream capture slot.

#include <mutex>

#include "redaction_core/objstm_check/object_graph_check.hpp"

namespace redaction_core::objstm_check {

namespace {

// The lock guards both the flag and the map; streams are recorded only while on is set.
struct CaptureSlot {
    std::mutex lock;
    bool on = false;
    CapturedObjectStreams streams;
};

CaptureSlot& slot() {
    static CaptureSlot instance;
    return instance;
}

} // namespace

// The loader's callback for load_with_capture. It copies the filter, parameters and data before
// locking, so the lock is held only for the insert. A later stream with the same id replaces the
// earlier one.
void capture_object_stream(std::uint32_t number, std::uint16_t generation, const saprel::Stream& stream) {
    CapturedObjectStream record;
    if (const saprel::PdfObject* filter = stream.dict.find("Filter")) record.filter = *filter;
    if (const saprel::PdfObject* parms = stream.dict.find("DecodeParms")) record.decode_parms = *parms;
    record.data = stream.content;
    CaptureSlot& s = slot();
    std::lock_guard guard(s.lock);
    if (s.on) s.streams.insert_or_assign(saprel::ObjectId{number, generation}, std::move(record));
}

std::pair<saprel::LoadReport, CapturedObjectStreams> load_with_capture(saprel::ByteView bytes) {
    CaptureSlot& s = slot();
    {
        std::lock_guard guard(s.lock);
        s.on = true;
        s.streams.clear(); // whatever an interrupted capture left behind
    }
    // Runs without the lock, because the callback takes the same non-recursive mutex and would
    // deadlock.
    saprel::LoadReport report = saprel::load_with_diagnostics(bytes, capture_object_stream);
    CapturedObjectStreams captured;
    {
        std::lock_guard guard(s.lock);
        // Swapping with an empty map hands over the streams and leaves the slot empty.
        if (s.on) captured.swap(s.streams);
        s.on = false;
    }
    return {std::move(report), std::move(captured)};
}

std::optional<std::pair<saprel::ObjectId, saprel::PdfObject>>
ids_only_filter(std::uint32_t number, std::uint16_t generation, saprel::PdfObject& object) {
    // Nulls the object in place as well as in the returned pair, so only the id survives.
    object = saprel::PdfObject::null();
    return std::make_pair(saprel::ObjectId{number, generation}, saprel::PdfObject::null());
}

} // namespace redaction_core::objstm_check
