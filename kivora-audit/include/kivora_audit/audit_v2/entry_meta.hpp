#pragma once
// One redaction region as the report builder is told it.

#include <cstdint>
#include <string>

namespace kivora_seal::audit_v2 {

struct EntryMeta {
    std::string timestamp;   // when the region was applied, canonical RFC 3339
    std::string reason_code; // the whole reason code text
    std::uint64_t page = 0;  // zero-based
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

} // namespace kivora_seal::audit_v2
