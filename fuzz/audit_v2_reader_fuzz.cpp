// Audit report readers: any input either reads or gives a positioned message. A report that reads is
// written in its canonical form, which reads back to the same report and writes the same bytes again; the
// key-only view of any report that reads answers the same key; the intake never fails on a report that
// reads (it hands it back unread, or reads it as version 1 when its schema says so).
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/report_dispatch.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = kivora_verify::audit_v2::report_text({data, size});
    auto key = kivora_verify::audit_v2::read_report_key(bytes);
    if (!key) check(!key.error().message.empty());
    (void)kivora_verify::dispatch_audit_report(bytes);

    auto report = kivora_verify::audit_v2::read_audit_v2(bytes);
    if (!report) {
        check(!report.error().message.empty() && report.error().line >= 1);
        return 0;
    }
    check(key.has_value() && *key == report->signature.public_key);
    const std::string doc = kivora_seal::audit_v2::write_audit_document(report->serialize());
    auto again = kivora_verify::audit_v2::read_audit_v2(doc);
    check(again.has_value());
    // A non-finite number cannot be read, so every number read is written back as the same number.
    check(*again == *report);
    check(kivora_seal::audit_v2::write_audit_document(again->serialize()) == doc);
    return 0;
}
