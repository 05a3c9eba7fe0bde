#pragma once
// Form XObjects decoded and parsed once per page: the parsed form (operations, /Matrix, /BBox, whether the
// content was cut or passed the strict lexer) and the per-page cache that shares parsed forms between the
// paint interpretation and the form text walk of a page, under one decoding budget.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "redaction_core/content/geometry.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"
#include "saprel/object.hpp"
#include "saprel/object_id.hpp"

namespace redaction_core::detect {

// Decoded form content per page, all forms together, and per form stream.
inline constexpr std::uint64_t kFormPageDecodeLimit = 33554432;   // 32 MiB
inline constexpr std::uint64_t kFormStreamDecodeLimit = 16777216; // 16 MiB

struct ParsedForm {
    bool bbox_present = false; // /BBox is an array of exactly four finite numbers
    content::Rect bbox{};      // normalised /BBox; all zero when not present
    std::shared_ptr<const std::vector<saprel::ContentOperation>> operations;
    content::Matrix matrix{};  // /Matrix, identity when absent
    bool strict_ok = false;    // decoded completely and accepted by the strict lexer
    bool cut_at_limit = false; // decoding stopped at the per-stream limit; operations are from the cut bytes
};
using SharedParsedForm = std::shared_ptr<const ParsedForm>;

// Made once per page and shared (by reference counting) by every form walk and paint interpretation of it.
struct FormCache {
    // Forms reached through a reference; a failed parse is stored as null so it is not retried.
    std::map<saprel::ObjectId, SharedParsedForm> forms;
    // Bytes decoded for forms of this page so far (budget counter, limit 32 MiB).
    std::uint64_t decoded_bytes = 0;
};
using SharedFormCache = std::shared_ptr<FormCache>;

// Decodes and parses one form stream under the cache's budget; null when the form cannot be used (the
// budget is spent, the content cannot be decoded or parsed, /Matrix is not six finite numbers).
SharedParsedForm parse_form_xobject(const saprel::PdfDocument& doc, const saprel::Stream& form,
                                    FormCache& cache);

} // namespace redaction_core::detect
