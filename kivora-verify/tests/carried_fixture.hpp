#pragma once
// Sealed deliveries for the carried-report and delivery-binding tests: a one-page PDF carrying a version 2
// audit report as "kivora-audit.json", sealed with fixed keys through the production sealer, and the
// reports and seal summaries those tests vary.

#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_audit/audit_v2/records.hpp"
#include "kivora_seal/seal_v2/keys.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "testing/child_folder_fixture.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace carried_fixture {

using Bytes = std::vector<std::uint8_t>;
using kivora_seal::audit_v2::OverallStatus;

// The fixed keys of the verifier's seal fixture, and a second, different set.
const kivora_seal::seal_v2::SealKeys& keys();
const kivora_seal::seal_v2::SealKeys& other_keys();

// A one-page document with no attachments and no seal.
Bytes plain_pdf();

// A version 2 report that records the given keys as its sealing key, with that overall status.
kivora_seal::audit_v2::AuditV2 v2_report(const kivora_seal::seal_v2::SealKeys& recorded,
                                         OverallStatus overall = OverallStatus::pass);
std::string v2_report_json(const kivora_seal::seal_v2::SealKeys& recorded,
                           OverallStatus overall = OverallStatus::pass);
// A version 1 report recording the public key text and the program version.
std::string v1_report_json(std::string public_key, std::string kivora_version,
                           std::vector<std::string> warnings = {"report warning"});

// plain_pdf with the report attached, sealed with `sealer` binding the report.
Bytes sealed_delivery(const std::string& report, const kivora_seal::seal_v2::SealKeys& sealer);
// The delivery whose report records keys() and which keys() sealed (made once).
const Bytes& standard_delivery();
const std::string& standard_report();

// A valid summary of the given key.
kivora_verify::SealSummary summary_for(const kivora_seal::seal_v2::SealKeys& keys, bool valid = true);

// The bytes with the first occurrence of `from` replaced by `to` (same length).
Bytes replace_once(Bytes bytes, std::string_view from, std::string_view to);

std::span<const std::uint8_t> as_span(const std::string& text);

// The output of a program run without a shell; empty on any failure to start.
struct Run {
    int status = -1;
    std::string out;
};
Run run_tool(const std::vector<std::string>& argv);

// A private folder for the files the oracle tools read.
class ToolFolderTest : public kivora_testing::ChildFolderTest {
protected:
    ToolFolderTest() : ChildFolderTest("kivora-carried") {}
    std::string put_bytes(const std::string& name, std::span<const std::uint8_t> bytes) const {
        return put(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};

} // namespace carried_fixture
