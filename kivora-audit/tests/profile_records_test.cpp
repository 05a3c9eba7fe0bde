// The detection-profile record and the matter-profile object a sealed report carries.

#include "base/json_writer.hpp"
#include "base/sha2.hpp"
#include "kivora_audit/audit_v2/profile_records.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace profile_records_test {

namespace {

using namespace kivora_seal::audit_v2;

TEST(DetectionProfile, EncodingStartsWithSchemeAndFirstParameter) {
    const std::string encoding = detection_profile_encoding();
    std::string expected("\x00\x00\x00\x1B", 4);
    expected += "kivora.detection-profile/v1";
    expected += std::string("\x00\x00\x00\x05\x00\x00\x00\x0A", 8);
    expected += "cover_frac";
    expected += std::string("\x3F\xE0\x00\x00\x00\x00\x00\x00", 8);
    ASSERT_GE(encoding.size(), expected.size());
    EXPECT_EQ(encoding.substr(0, expected.size()), expected);
    // After the five parameters (each a 4-byte length, the name and 8 bytes): the pattern count.
    std::size_t at = 4 + 27 + 4;
    for (std::string_view name :
         {"cover_frac", "dark_fill_max_gray", "kern_hard_break_em", "kern_space_em", "light_fill_min_gray"}) {
        EXPECT_EQ(encoding.substr(at + 4, name.size()), name);
        at += 4 + name.size() + 8;
    }
    const auto count = (std::uint32_t(std::uint8_t(encoding[at])) << 24) |
                       (std::uint32_t(std::uint8_t(encoding[at + 1])) << 16) |
                       (std::uint32_t(std::uint8_t(encoding[at + 2])) << 8) | std::uint8_t(encoding[at + 3]);
    EXPECT_EQ(count, redaction_core::detect::load_pii_spec().size());
}

TEST(DetectionProfile, RecordNamesTheReleasedProfile) {
    const auto record = detection_profile_record();
    EXPECT_EQ(record.entity_profile_id, "kivora.detector.builtin-all-regions");
    // Independent digest of the same encoding.
    const std::string encoding = detection_profile_encoding();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(encoding.data()), encoding.size(), digest);
    std::string hex;
    for (unsigned char b : digest)
        hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(record.entity_profile_sha256, hex);
    // The shipped parameters and patterns are the version 1 profile.
    EXPECT_EQ(record.entity_profile_sha256, kBuiltinProfileV1Sha256);
    EXPECT_EQ(record.entity_profile_revision, "1");
}

TEST(MatterProfile, MembersInByteOrderAndEditedFromTheFingerprints) {
    MatterProfileInput input;
    input.fingerprint.fill(0xAB);
    input.effective_fingerprint.fill(0xAB);
    input.exclusions_applied = 3;
    std::string ab;
    for (int i = 0; i < 32; ++i)
        ab += "ab";
    EXPECT_EQ(kivora_base::write_json_compact(matter_profile_fingerprints(input)),
              "{\"edited\":false,\"effective_fingerprint\":\"" + ab +
                  "\",\"exclusions_applied\":3,\"fingerprint\":\"" + ab +
                  "\",\"scheme\":\"kivora.matter-profile/v1\"}");
    input.effective_fingerprint[31] = 0xAC;
    const auto edited = matter_profile_fingerprints(input);
    EXPECT_EQ(kivora_base::write_json_compact(edited).substr(0, 15), "{\"edited\":true,");
}

} // namespace

} // namespace profile_records_test
