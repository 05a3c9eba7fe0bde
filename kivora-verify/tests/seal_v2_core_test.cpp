/*
 * Checks the step that turns a decoded CBOR map into a seal core: which fields it needs, what
 * shape each has, and which problem is reported first. The fixture keeps a well-formed core as a
 * key-to-value map; a test edits that map, and core() rebuilds the CBOR value for
 * parse_seal_v2_core. Results fall into three groups: a clean core, an accepted core with an
 * unsupported note, and an error starting with "core: ". Key 9 changes meaning with the JSON flag,
 * so PDF and JSON cores are tested apart. Keys and digests are filler bytes, since no signature is
 * checked here.
 */
#include "kivora_verify/v2/core.hpp"

#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_verify/v2/cbor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_v2_core_test {

namespace {

using kivora_seal::CborValue;
using kivora_verify::v2::parse_seal_v2_core;
using kivora_verify::v2::SealSubject;
using Bytes = std::vector<std::uint8_t>;

CborValue u(std::uint64_t v) {
    return CborValue::unsigned_int(v);
}
CborValue arr(std::vector<CborValue> items) {
    return CborValue::array(std::move(items));
}

// A core as minting writes it, held as key -> value so that tests can change, add or drop one field.
class SealV2CoreTest : public ::testing::Test {
protected:
    // A compressed P-384 point takes 49 bytes: one prefix byte, 0x02 or 0x03, and a 48-byte
    // coordinate.
    Bytes p384_key = Bytes(49, 0x02);
    Bytes mldsa_key = Bytes(2592, 0x07);
    Bytes digest = Bytes(64, 0xDD);
    Bytes binding = Bytes(48, 0xBB);
    // One byte short of the 48 that a report binding needs, so only the length is wrong.
    Bytes short_binding = Bytes(47, 0xBB);
    std::map<std::uint64_t, CborValue> fields;

    // Fills in the five fields that PDF cores need. Keys 6 and 8 are optional there and are left
    // for the tests to add.
    void SetUp() override {
        fields[1] = u(2);
        fields[2] = arr({u(1), u(2)});
        fields[3] = arr({CborValue::bytes(p384_key), CborValue::bytes(mldsa_key)});
        fields[4] = arr({u(1234), u(16384)});
        fields[5] = arr({u(2), CborValue::bytes(digest)});
    }

    // The std::map is walked in ascending key order, so the CBOR entries come out sorted whatever
    // order a test set them in. The tests on which note wins depend on this.
    CborValue core() const {
        CborValue::Map entries;
        for (const auto& [key, value] : fields)
            entries.push_back({key, value});
        return CborValue::map(std::move(entries));
    }

    // Returns the error text, or "(accepted)" when parsing succeeds. That word matches no expected
    // error, so a core accepted by mistake fails the comparison with a readable message.
    std::string failure(bool json, SealSubject expected = SealSubject::CheckReport) const {
        auto result = parse_seal_v2_core(core(), json, expected);
        return result ? std::string("(accepted)") : result.error();
    }
};

TEST_F(SealV2CoreTest, ReadsAWrittenPdfCoreThroughItsEncoding) {
    // The outer array is the list of exclusions, and its single entry holds offset 300, length
    // 8000 and kind 1.
    fields[6] = arr({arr({u(300), u(8000), u(1)})});
    fields[8] = CborValue::bytes(binding);
    const Bytes encoded = kivora_seal::encode_cbor(core());
    const auto decoded = kivora_verify::v2::decode_cbor(encoded);
    ASSERT_TRUE(decoded.has_value());
    const auto result = parse_seal_v2_core(*decoded, false);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->version, 2u);
    EXPECT_EQ(result->suite, (std::vector<std::uint64_t>{1, 2}));
    ASSERT_EQ(result->keys.size(), 2u);
    EXPECT_EQ(result->keys[1].size(), 2592u);
    // The key must point into the encoded buffer, which shows that decoding and parsing hand out
    // views instead of copies. The buffer therefore has to outlive the parsed core.
    EXPECT_TRUE(result->keys[1].data() >= encoded.data() &&
                result->keys[1].data() < encoded.data() + encoded.size());
    EXPECT_EQ(result->region_offset, 1234u);
    EXPECT_EQ(result->region_length, 16384u);
    EXPECT_EQ(result->digest_algorithm, 2u);
    EXPECT_EQ(result->digest.size(), 64u);
    ASSERT_TRUE(result->excluded.has_value());
    EXPECT_EQ(*result->excluded, (kivora_seal::seal_v2::ExcludedRange{300, 8000}));
    ASSERT_TRUE(result->report_binding.has_value());
    EXPECT_EQ(result->report_binding->size(), 48u);
    // Without the JSON flag no subject is read, so a PDF core leaves it empty.
    EXPECT_FALSE(result->subject.has_value());
    EXPECT_FALSE(result->unsupported_note.has_value());
}

TEST_F(SealV2CoreTest, FailuresInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(std::map<std::uint64_t, CborValue>&)> change;
        const char* text;
    };
    const Case cases[] = {
        {"no version", [](auto& f) { f.erase(1); }, "version is not 2"},
        {"version 3", [](auto& f) { f[1] = u(3); }, "version is not 2"},
        {"empty suite", [](auto& f) { f[2] = arr({}); }, "suite missing or out of bounds"},
        {"nine suites", [](auto& f) { f[2] = arr(std::vector<CborValue>(9, u(1))); },
         "suite missing or out of bounds"},
        {"suite bytes",
         [](auto& f) {
             // The first entry is a proper integer, so the error shows that later entries are
             // checked too.
             f[2] = arr({u(1), CborValue::bytes({})});
         },
         "suite entry is not an integer"},
        {"keys integer", [](auto& f) { f[3] = u(1); }, "keys missing"},
        {"key integer", [](auto& f) { f[3] = arr({u(1)}); }, "key is not a byte string"},
        {"region integer", [](auto& f) { f[4] = u(5); }, "region missing"},
        {"region of three",
         [](auto& f) {
             f[4] = arr({u(1), u(2), u(3)});
         },
         "region is malformed"},
        {"region bytes",
         [](auto& f) {
             // Two items is the right count here; the type of the second is what fails.
             f[4] = arr({u(1), CborValue::bytes({})});
         },
         "region is malformed"},
        {"no digest", [](auto& f) { f.erase(5); }, "digest missing"},
        {"digest swapped",
         [](auto& f) {
             // Both items are present but in the wrong order: the algorithm number has to come
             // before the digest bytes.
             f[5] = arr({CborValue::bytes({}), u(2)});
         },
         "digest is malformed"},
        {"excluded integer", [](auto& f) { f[6] = u(1); }, "excluded is malformed"},
        {"excluded [5]", [](auto& f) { f[6] = arr({u(5)}); }, "excluded must hold at most one entry"},
        {"two excluded",
         [](auto& f) {
             // Each entry would be accepted alone, so the count is the only thing wrong.
             f[6] = arr({arr({u(1), u(2), u(1)}), arr({u(1), u(2), u(1)})});
         },
         "excluded must hold at most one entry"},
        {"excluded kind 2",
         [](auto& f) {
             f[6] = arr({arr({u(10), u(20), u(2)})});
         },
         "excluded entry is malformed or of an unknown kind"},
        {"excluded pair",
         [](auto& f) {
             f[6] = arr({arr({u(10), u(20)})});
         },
         "excluded entry is malformed or of an unknown kind"},
        {"binding 47", [this](auto& f) { f[8] = CborValue::bytes(short_binding); },
         "report binding is malformed"},
        {"binding integer", [](auto& f) { f[8] = u(48); }, "report binding is malformed"},
        // The first failure wins: the version is checked before the suite.
        {"version and suite",
         [](auto& f) {
             f.erase(1);
             f.erase(2);
         },
         "version is not 2"},
    };
    for (const auto& c : cases) {
        // The framework calls SetUp once per test, not per row, so it is repeated here to restore
        // keys 1 to 5. It does not touch keys 6 and 8, which an earlier row may have added, so
        // those are erased by hand. Otherwise a leftover bad key 6 would make the binding rows
        // report the wrong error.
        SetUp();
        fields.erase(6);
        fields.erase(8);
        c.change(fields);
        EXPECT_EQ(failure(false), std::string("core: ") + c.text) << c.name;
    }
    // The fixture can only build maps, so this case passes a bare integer directly.
    EXPECT_EQ(parse_seal_v2_core(u(1), false).error(), "core: not a map");
}

TEST_F(SealV2CoreTest, UnknownFieldsAreNotesNotFailures) {
    // Key 7 has a note text of its own, while other unknown keys share one that quotes their
    // number.
    fields[7] = u(0);
    auto prior = parse_seal_v2_core(core(), false);
    ASSERT_TRUE(prior.has_value());
    EXPECT_EQ(prior->unsupported_note,
              "the seal carries a prior-seal witness, which this verifier does not support");

    fields.erase(7);
    fields[9] = u(1);
    EXPECT_EQ(parse_seal_v2_core(core(), false)->unsupported_note,
              "the seal uses core field 9, which this verifier does not know");

    // A later note replaces an earlier one: key 0 comes first, key 7 last.
    fields.erase(9);
    fields[0] = u(0);
    fields[7] = u(0);
    EXPECT_EQ(parse_seal_v2_core(core(), false)->unsupported_note,
              "the seal carries a prior-seal witness, which this verifier does not support");
    fields.erase(7);
    EXPECT_EQ(parse_seal_v2_core(core(), false)->unsupported_note,
              "the seal uses core field 0, which this verifier does not know");
}

TEST_F(SealV2CoreTest, JsonSealsNameTheirSubject) {
    // The fixture sets neither key 6 nor key 8, which a JSON core may not carry, so adding the
    // subject is enough to make it acceptable.
    fields[9] = u(1);
    auto same = parse_seal_v2_core(core(), true, SealSubject::CheckReport);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->subject, 1u);
    EXPECT_FALSE(same->unsupported_note.has_value());

    // A known subject other than the expected one still parses; the mismatch comes back as a note
    // and not as an error.
    fields[9] = u(2);
    EXPECT_EQ(parse_seal_v2_core(core(), true, SealSubject::CheckReport)->unsupported_note,
              "this seal is on a batch production manifest, not a Check report");
    fields[9] = u(1);
    EXPECT_EQ(parse_seal_v2_core(core(), true, SealSubject::ProductionManifest)->unsupported_note,
              "this seal is on a Check report, not a batch production manifest");
    fields[9] = u(5);
    EXPECT_EQ(parse_seal_v2_core(core(), true, SealSubject::CheckReport)->unsupported_note,
              "the seal's subject 5 is not one this verifier knows");
    // The subject note replaces an unknown-field note; key 10 is unknown to JSON readers too.
    fields[9] = u(2);
    fields[10] = u(0);
    EXPECT_EQ(parse_seal_v2_core(core(), true, SealSubject::CheckReport)->unsupported_note,
              "this seal is on a batch production manifest, not a Check report");
    fields.erase(10);

    // A subject of the wrong type is an error, unlike the unknown number 5 above, which only gave
    // a note.
    fields[9] = CborValue::bytes({});
    EXPECT_EQ(failure(true), "core: subject is malformed");
    fields.erase(9);
    EXPECT_EQ(failure(true), "core: a JSON seal must name its subject");

    fields[9] = u(1);
    // Even an empty array is refused, although in a PDF core it means no range: the presence of
    // the key is what counts.
    fields[6] = arr({});
    EXPECT_EQ(failure(true), "core: a JSON seal carries a PDF-only field");
    fields.erase(6);
    fields[8] = CborValue::bytes(binding);
    EXPECT_EQ(failure(true), "core: a JSON seal carries a PDF-only field");
    // The shape of key 6 is checked before the JSON rule.
    fields.erase(8);
    fields[6] = u(1);
    EXPECT_EQ(failure(true), "core: excluded is malformed");
}

TEST_F(SealV2CoreTest, AnEmptyExcludedArrayMeansNoRange) {
    fields[6] = arr({});
    auto result = parse_seal_v2_core(core(), false);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->excluded.has_value());
}

} // namespace

} // namespace seal_v2_core_test
