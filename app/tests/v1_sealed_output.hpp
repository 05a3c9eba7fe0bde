#pragma once
// A version 1 output as an earlier release sealed it: a one-page file carrying a version 1 report that
// records the seal's key and the digest of kSourceText, then the version 1 seal line.

#include "base/hex.hpp"
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "saprel/digest.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace v1_sealed_output_fixture {

inline const std::string kSecret(32, '\x07');
inline const std::string kSourceText = "%PDF-1.7 the document that was redacted";

// The Ed25519 public key of a 32-byte secret.
inline std::vector<std::uint8_t> v1_public_key(std::string_view secret) {
    return *kivora_seal::ed25519_public_key(
        std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
}

// The report records the key of kSecret; the line (when sealed) is signed with seal_secret, so a secret other
// than kSecret gives a seal that verifies under a key the report does not name.
inline std::string v1_sealed_output(std::string kivora_version, bool sealed = true,
                                    std::string_view seal_secret = kSecret) {
    const auto public_key = v1_public_key(kSecret);
    kivora_seal::audit_v1::AuditReport r;
    r.created_at = "2025-02-03T04:05:06Z";
    r.all_passed = true;
    r.metadata_scrubbed = true;
    r.provenance.kivora_version = std::move(kivora_version);
    r.provenance.engine_version = "engine-7";
    r.provenance.platform = "linux";
    r.provenance.decision_channel = "human-desktop";
    r.document = {std::string("brief.pdf"), "brief-redacted.pdf",
                  saprel::sha256_hex(saprel::ByteView(
                      reinterpret_cast<const std::uint8_t*>(kSourceText.data()), kSourceText.size())),
                  std::string(64, 'd'), "whole file"};
    r.region_count = 3;
    r.page_count = 1;
    r.summary_by_reason = {{"PII", 2}, {"HR", 1}};
    r.warnings = {"a warning the report wrote"};
    r.signature =
        kivora_seal::audit_v1::SignatureBlock{"ed25519", kivora_base::hex_lower(public_key),
                                              kivora_seal::key_fingerprint(public_key), "whole file"};
    const std::string json = kivora_base::write_json_compact(r.serialize());
    const std::string plain = kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Kept) Tj ET");
    auto attached = kivora_seal::attach_file_to_pdf(
        std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
        kivora_seal::kAuditAttachmentName, kivora_seal::kAuditAttachmentMime,
        kivora_seal::kAuditAttachmentDescription,
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    EXPECT_TRUE(attached.has_value());
    if (!attached) return {};
    if (!sealed) return std::string(attached->bytes.begin(), attached->bytes.end());
    const std::vector<std::uint8_t> secret(seal_secret.begin(), seal_secret.end());
    auto out = kivora_seal::append_seal_v1(attached->bytes, secret, v1_public_key(seal_secret));
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    return std::string(out->begin(), out->end());
}

} // namespace v1_sealed_output_fixture
