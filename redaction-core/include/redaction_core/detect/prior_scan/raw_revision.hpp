#pragma once
// Tools that read one revision of an incrementally updated file straight from its bytes: object headers
// found by their "number generation obj" shape (never through the revision's own cross-reference
// offsets), grouped into layers in which each object number occurs once, each layer rebuilt as a
// stand-alone file the object layer can load with object streams left unexpanded, stream lengths that
// point into older revisions repaired, the byte span of every loaded object, and the object numbers a
// revision's cross-reference sections mark free.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/error.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::detect {

struct ObjectHeader {
    std::uint64_t start = 0; // first digit of the object number, within the bytes searched
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    std::uint64_t keyword = 0; // the "obj" keyword, within the same bytes

    friend bool operator==(const ObjectHeader&, const ObjectHeader&) = default;
};

// Headers in which each object number occurs at most once.
using HeaderLayer = std::vector<ObjectHeader>;

// A complete PDF file: "%PDF-1.7\n", the revision bytes unchanged, then a cross-reference table listing
// the layer's headers and a trailer with only /Size.
struct RebuiltLayer {
    std::string buffer;
    static constexpr std::uint64_t kBaseOffset = 9; // where the revision bytes begin in the buffer
};

struct ObjectSpan {
    std::uint64_t start = 0; // the object's header in the rebuilt buffer
    std::uint64_t end = 0;   // just behind the object's body in the rebuilt buffer
    std::uint64_t layer = 0; // index of the header layer whose loaded document holds the object
    saprel::ObjectId id;

    friend bool operator==(const ObjectSpan&, const ObjectSpan&) = default;
};

using RepairedObjects = std::unordered_map<saprel::ObjectId, saprel::PdfObject, saprel::ObjectIdHash>;

struct FreedNumbers {
    std::unordered_set<std::uint32_t> numbers;
    bool complete = true;
};

// Limits of rebuilding one revision.
inline constexpr std::uint64_t kMaxRevisionHeaders = 2'000'000;
inline constexpr std::uint64_t kMaxHeaderLayers = 8;
inline constexpr std::uint64_t kXrefStreamDecodeLimit = 16 * 1024 * 1024;

// A decimal number in bytes [from, to): an optional "+" and at least one digit, at most 4,294,967,295.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view bytes, std::uint64_t from, std::uint64_t to);

// Pieces between PDF white space and comments, each a decimal u64 (optional "+"); none when any piece fails.
std::optional<std::vector<std::uint64_t>> parse_whitespace_u64s(std::string_view bytes);

// Each element resolved in `doc` must be a non-negative integer; none otherwise.
std::optional<std::vector<std::uint64_t>> array_u64s(std::span<const saprel::PdfObject> elements,
                                                     const saprel::PdfDocument& doc);

// The ids of the elements that are references, in order.
std::vector<saprel::ObjectId> reference_ids(std::span<const saprel::PdfObject> elements);

// Every object header in `bytes`, stable-sorted by start. Each "obj" keyword is read back in four ways
// (white space only, or white space and line-end comments, before the generation and before the number),
// and every distinct header they give is kept.
std::vector<ObjectHeader> find_object_headers(std::string_view bytes);

// Layer c holds the (c+1)-th header of every object number, in header order.
std::vector<HeaderLayer> split_header_layers(std::span<const ObjectHeader> headers);

// The layer as a stand-alone file; each header becomes a one-entry cross-reference subsection.
RebuiltLayer rebuild_revision_layer(std::string_view bytes, const HeaderLayer& layer);

// The load vetter of rebuilt layers: a stream of /Type /ObjStm gets /Type /KivoraObjStm (in place), so the
// object layer leaves it unexpanded. Never drops an object.
void hide_object_streams(saprel::ObjectId id, saprel::PdfObject& object);

// load_document on the rebuilt buffer with hide_object_streams as the vetter.
saprel::PdfResult<saprel::PdfDocument> load_revision_layer(const RebuiltLayer& layer);

struct LengthRepair {
    RepairedObjects repaired;
    bool all_succeeded = true;
};

// Streams of the loaded layer whose data came back empty because /Length is a reference the layer does
// not hold: the length is looked up in `length_document` and the data read from the buffer when
// "endstream" follows it there.
LengthRepair repair_indirect_length(const RebuiltLayer& layer, const saprel::PdfDocument& loaded,
                                    const HeaderLayer& headers, const saprel::PdfDocument* length_document);

// Offset just behind the object's body in the rebuilt buffer.
std::uint64_t object_body_end(std::string_view buffer, std::uint64_t header_start, std::uint64_t keyword,
                              const saprel::PdfObject& object);

// One loaded layer of a revision: its headers, its rebuilt file, its document and its repairs.
struct LoadedLayer {
    std::uint64_t index = 0;
    const HeaderLayer* headers = nullptr;
    const RebuiltLayer* rebuilt = nullptr;
    const saprel::PdfDocument* document = nullptr;
    const RepairedObjects* repaired = nullptr;
};

struct LayerSpans {
    std::vector<ObjectSpan> kept;         // sorted, none inside another kept span
    std::vector<std::uint64_t> uncovered; // headers that did not load and lie inside no kept span
};

// The object under `id` of a loaded layer: its repaired copy first, else the loaded object; nullptr.
const saprel::PdfObject* layer_object(const LoadedLayer& layer, saprel::ObjectId id);

// Spans of every header of the loaded layers, with objects nested in another object's body dropped, and
// the header positions that failed to load and are not inside any kept span.
LayerSpans layer_spans(std::span<const LoadedLayer> layers);

// Object numbers the revision's classic tables and cross-reference streams mark free; complete is false
// when some section could not be read.
FreedNumbers freed_object_numbers(std::string_view bytes);

} // namespace redaction_core::detect
