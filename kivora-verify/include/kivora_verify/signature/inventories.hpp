#pragma once
// Two independent inventories of the signature dictionaries of a file, and their comparison: one from
// the system's own loaded document, one from the JSON description qpdf writes of the same bytes. A second
// signature that one parser sees and the other does not makes them disagree. Also the single signature
// dictionary an inspection verifies, and the objects the cross-reference table promises but the loaded
// document lacks.
//
// Nothing here fails: malformed values make a candidate invalid or an entry's field absent, and every
// failure of the qpdf run is "no description". When unsure the answers lean to disagree, never to agree.

#include "base/json.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kivora_verify::signature {

// Name prefix of the working folders of qpdf_json_describe (in the private temporary base).
inline constexpr std::string_view kSigDiscoverFolderPrefix = "kivora-sigdiscover-";

// Every signature dictionary candidate of the document, each once (by identity, not by content): the
// dictionaries the document holds directly that look like signature dictionaries, and the /V value (a
// dictionary, or a stream's dictionary) of every field whose /FT, found on it or at most 63 /Parent steps
// up, is /Sig.
std::vector<const saprel::Dictionary*> collect_signature_dictionaries(const saprel::PdfDocument& doc);

// The one signature an inspection verifies.
struct SingleSignature {
    std::int64_t a = 0, b = 0, c = 0, d = 0; // /ByteRange
    std::string contents;                    // /Contents bytes
};
struct NoSignature {};
struct SeveralSignatures {};
using SignatureSearch = std::variant<NoSignature, SingleSignature, SeveralSignatures>;

// The first valid candidate (/ByteRange one reference level away from an array of four integers,
// /Contents a string); a second valid one answers several.
SignatureSearch parse_byte_range(const saprel::PdfDocument& doc);

// Non-zero object numbers the cross-reference table marks in use (normal or compressed) that the object
// table lacks.
std::vector<std::uint32_t> missing_in_use_objects(const saprel::PdfDocument& doc);

// qpdf's JSON description of the bytes (version 2, stream data left out), staged in a fresh owner-only
// working folder that is removed whatever the outcome; none on any failure.
std::optional<kivora_base::JsonValue> qpdf_json_describe(std::span<const std::uint8_t> bytes,
                                                         const redaction_core::qpdf::QpdfSettings& settings);

enum class CrossCheck { agree, disagree, unexpected_shape };

// Compares the document's candidates with those of qpdf's description.
CrossCheck cross_check_signature_inventories(const saprel::PdfDocument& doc,
                                             const kivora_base::JsonValue& description);

} // namespace kivora_verify::signature
