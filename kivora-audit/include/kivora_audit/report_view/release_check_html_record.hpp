#pragma once
// What the HTML sidecar of a version 2 output shows: the check view of its sealed report and the facts of
// the output. The sealed-output pipeline fills it once it verified its own output, the pending delivery
// keeps it, and the commit replaces the view and the verified verdict with those of the written file
// before the page is rendered.

#include "kivora_audit/report_view/check_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora_seal::report_view {

// One redaction region of the output, as its report lists it.
struct ReleaseCheckRegion {
    std::uint64_t page = 0; // 0-based
    std::string reason_code;
    double x = 0, y = 0, width = 0, height = 0; // PDF user space of the page

    friend bool operator==(const ReleaseCheckRegion&, const ReleaseCheckRegion&) = default;
};

struct ReleaseCheckHtmlRecord {
    CheckResult view;                     // state, blocking, summary, pagesTotal, sha256, the line lists
    std::string created_at;               // shown as "generated"
    std::string output_filename;          // page title and output file row
    std::string input_sha256;             // input digest row
    std::string inspected_content_sha256; // inspected-content digest row
    std::string signing_key;              // signing key row
    std::string seal_fingerprint;         // key fingerprint row, as displayed
    std::string kivora_version;           // footer
    std::string engine_version;           // footer
    std::string platform;                 // footer
    std::optional<std::string> source_filename; // source file row
    std::optional<std::string> qpdf_version;    // footer
    std::optional<std::string> build_sha;       // footer: the first 8 hexadecimal digits
    std::uint64_t region_count = 0;             // regions row
    std::vector<ReleaseCheckRegion> regions;    // the regions table, in report order
    bool verified_blocking = false;             // the verdict established when the report was verified
    CheckState verified_state = CheckState::cannot_verify;
    bool one_time_key = false; // the seal used a one-time key

    friend bool operator==(const ReleaseCheckHtmlRecord&, const ReleaseCheckHtmlRecord&) = default;
};

} // namespace kivora_seal::report_view
