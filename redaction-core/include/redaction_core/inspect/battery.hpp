#pragma once
// The inspection battery: every residual-content inspection over one finished PDF, in three phases
// (0 structure, 1 page text, 2 semantic content and labels), collected into one InspectionReport. It runs
// on the caller's thread (the page-by-page work inside a phase is spread over helper threads that are
// joined before the phase ends), never changes the document, and observes cancellation only at the three
// phase boundaries.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/engine_error.hpp"
#include "redaction_core/inspect/inspection_report.hpp"
#include "saprel/document.hpp"

namespace redaction_core::inspect {

// Phases reported to the progress callable.
inline constexpr std::uint8_t kPhaseStructure = 0;
inline constexpr std::uint8_t kPhasePageText = 1;
inline constexpr std::uint8_t kPhaseSemantic = 2;

// Called with the phase about to run; false cancels before anything of that phase runs.
using BatteryProgress = std::function<bool(std::uint8_t phase)>;

struct BatteryOutcome {
    struct Cancelled {};
    struct ScanFailed {
        EngineError error; // the document scan's error, unchanged
    };
    std::variant<Cancelled, ScanFailed, InspectionReport> value;

    bool cancelled() const { return std::holds_alternative<Cancelled>(value); }
    const ScanFailed* scan_failed() const { return std::get_if<ScanFailed>(&value); }
    const InspectionReport* report() const { return std::get_if<InspectionReport>(&value); }
    InspectionReport* report() { return std::get_if<InspectionReport>(&value); }
};

// `doc` is loaded from `bytes`. `removed` (may be empty) feeds only the label sweep. The two flags allow the
// system's own seal and audit attachments.
BatteryOutcome inspect_residual_content(std::string_view bytes, const saprel::PdfDocument& doc,
                                        InspectionInput input, std::span<const content::RemovedGlyph> removed,
                                        bool allow_seal_attachment, bool allow_audit_attachment,
                                        const BatteryProgress& progress);

} // namespace redaction_core::inspect
