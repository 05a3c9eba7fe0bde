#include "kivora_lib/redaction_request.hpp"

#include <gtest/gtest.h>

#include <cmath>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace redaction_request_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
using G = GateKind;

namespace {

JsonValue json(std::string_view text) {
    auto parsed = kivora_base::parse_json(text);
    if (!parsed) throw std::runtime_error(parsed.error().text);
    return *parsed;
}

RegionInput region(std::string code, double x = 10, std::uint64_t page = 0) {
    return {page, x, 20, 30, 40, std::move(code)};
}

TEST(RedactionRequest, ReasonCodesGiveTheirProvenanceAndGates) {
    struct Case {
        std::string code;
        std::string_view provenance;
        std::vector<GateKind> gates;
        std::uint32_t scanned;
    } cases[] = {
        {"MANUAL|PRIV-1=>[REDACTED]", "MANUAL", {G::stamp_tally}, 0},
        {"OCR=>", "OCR", {G::scanned_reocr, G::stamp_tally}, 1},
        {"OCR_CORRECTED|X", "OCR_CORRECTED", {G::scanned_reocr}, 1},
        {"=>Name", "", {G::stamp_tally}, 0},
        {"SSN|A|B", "SSN", {G::pii_survivors}, 0},
        {"MEDICARE", "MEDICARE", {G::pii_survivors}, 0},
        {"EMAIL", "EMAIL", {G::pii_survivors}, 0},
        {"email", "email", {}, 0}, // the comparison is case-sensitive
        {"Medicare", "Medicare", {}, 0},
        {"REPLACE=>Jane", "REPLACE", {G::text_survivors, G::stamp_tally}, 0},
        {"NAME_LIST", "NAME_LIST", {G::text_survivors}, 0},
        {"FULL_PAGE", "FULL_PAGE", {}, 0},
        {"AI_PROPOSAL|CODE", "AI_PROPOSAL", {}, 0},
        {"OCR|X=>a|b", "OCR", {G::scanned_reocr, G::stamp_tally}, 1},
        {"X=>OCR|Y", "X", {G::stamp_tally}, 0},
        {"", "", {}, 0},
    };
    for (const Case& c : cases) {
        RegionInput regions[] = {region(c.code)};
        EXPECT_EQ(reason_code_provenance(c.code), c.provenance) << c.code;
        EXPECT_EQ(required_gates(regions), c.gates) << c.code;
        EXPECT_EQ(scanned_target_count(regions), c.scanned) << c.code;
    }
    // Across regions: each gate once, in gate order whatever the region order.
    std::vector<RegionInput> mixed = {region("MANUAL=>x"), region("NAME_LIST"),     region("OCR"),
                                      region("TFN"),       region("OCR_CORRECTED"), region("SSN")};
    EXPECT_EQ(required_gates(mixed),
              (std::vector<GateKind>{G::scanned_reocr, G::pii_survivors, G::text_survivors, G::stamp_tally}));
    EXPECT_EQ(scanned_target_count(mixed), 2u);
}

TEST(RedactionRequest, LabelsBindToTheFirstFreeRegionWithTheSameBox) {
    const double next_after_ten = std::nextafter(10.0, 11.0);
    std::vector<RegionInput> regions = {region("MANUAL=>A"), region("MANUAL=>B"), region("MANUAL", 50, 1),
                                        region("MANUAL", -0.0, 2)};
    auto label = [](double x, std::uint64_t page = 0, std::optional<std::string> fit = std::nullopt) {
        return LabelInput{page, x, 20, 30, 40, "[X]", std::move(fit)};
    };
    using Labels = std::vector<LabelInput>;
    struct Case {
        const char* name;
        std::vector<RegionInput> regions;
        Labels labels;
        std::vector<std::uint64_t> bound; // region indexes, or empty with a refusal
        std::string refusal;
    } cases[] = {
        {"two identical regions", regions, Labels{label(10), label(10)}, {0, 1}, ""},
        {"a third label",
         regions,
         Labels{label(10), label(10), label(10)},
         {},
         "a replacement label does not "
         "match any redaction region"},
        {"another page", regions, Labels{label(50, 1, "shrink"), label(10)}, {2, 0}, ""},
        {"-0.0 equals 0.0", regions, Labels{label(0.0, 2)}, {3}, ""},
        {"last bit differs",
         regions,
         Labels{label(next_after_ten)},
         {},
         "a replacement label does not match any redaction region"},
        {"no regions", {}, Labels{label(10)}, {}, "a replacement label does not match any redaction region"},
        {"no labels", regions, Labels{}, {}, ""},
        {"fit Shrink",
         regions,
         Labels{label(10, 0, "Shrink")},
         {},
         R"(unknown replacement label fit "Shrink")"},
        {"fit grow, unmatched",
         regions,
         Labels{label(99, 0, "grow")},
         {},
         R"(unknown replacement label fit "grow")"},
        {"fit escaped",
         regions,
         Labels{label(10, 0, "a\"b\\c\n")},
         {},
         R"(unknown replacement label fit "a\"b\\c\n")"},
    };
    for (const Case& c : cases) {
        auto bound = build_replacement_labels(c.regions, c.labels);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(bound) << c.name;
            EXPECT_EQ(bound.error(), c.refusal) << c.name;
            continue;
        }
        ASSERT_TRUE(bound) << c.name << ": " << bound.error();
        std::vector<std::uint64_t> indexes;
        for (const auto& l : *bound)
            indexes.push_back(l.region_index);
        EXPECT_EQ(indexes, c.bound) << c.name;
    }
    auto fitted = build_replacement_labels(regions, Labels{label(50, 1, "shrink"), label(10)});
    ASSERT_TRUE(fitted);
    EXPECT_EQ((*fitted)[0], (redaction_core::engine::ReplacementLabel{"[X]", 2, true}));
    EXPECT_EQ((*fitted)[1], (redaction_core::engine::ReplacementLabel{"[X]", 0, false}));
}

TEST(RedactionRequest, TheReaderRefusesWhatTheCommandMustNotSee) {
    const std::string ok = R"("x":1,"y":2.5,"width":3,"height":4,"reason_code":"MANUAL")";
    struct Case {
        std::string regions;
        std::string answer; // "ok" or the start of the refusal
    } cases[] = {
        {"[{\"page\":0," + ok + "}]", "ok"},
        {"[{\"page\":18446744073709551615," + ok + "}]", "ok"},
        {"[{\"page\":0," + ok + ",\"extra\":{\"a\":[1]}}]", "ok"}, // other members are ignored
        {"[{\"page\":1.0," + ok + "}]", "invalid type: floating point `1.0`, expected u64"},
        {"[{\"page\":1.5," + ok + "}]", "invalid type: floating point `1.5`, expected u64"},
        {"[{\"page\":1e0," + ok + "}]", "invalid type: floating point `1.0`, expected u64"},
        {"[{\"page\":-1," + ok + "}]", "invalid value: integer `-1`, expected u64"},
        {"[{\"page\":0,\"page\":1," + ok + "}]", "duplicate field `page`"},
        {R"([{"page":0,"x":1,"y":2,"width":3,"height":4}])", "missing field `reason_code`"},
        {"{}", "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        auto parsed =
            kivora_base::parse_json(c.regions, {.max_depth = 128, .refuse_duplicate_members = false});
        ASSERT_TRUE(parsed) << c.regions;
        auto read = read_regions(*parsed);
        std::string answer = read ? "ok" : read.error().text;
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.regions << " -> " << answer;
    }
    auto read = read_regions(json("[{\"page\":3," + ok + "}]"));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[0], (RegionInput{3, 1, 2.5, 3, 4, "MANUAL"}));

    EXPECT_TRUE(read_labels(nullptr).value().empty());
    JsonValue null_labels;
    EXPECT_TRUE(read_labels(&null_labels).value().empty());
    const JsonValue label_list =
        json(R"([{"page":0,"x":1,"y":2,"width":3,"height":4,"text":"A","fit":null,"note":1},)"
             R"([1,1,2,3,4,"B","shrink"]])");
    auto labels = read_labels(&label_list);
    ASSERT_TRUE(labels) << labels.error().text;
    EXPECT_EQ((*labels)[0].fit, std::nullopt);
    EXPECT_EQ((*labels)[1], (LabelInput{1, 1, 2, 3, 4, "B", std::string("shrink")}));
}

TEST(RedactionRequest, TheMatterProfileRecordsRefuseUnknownMembers) {
    const std::string base = R"("id":"m1","terms":[{"text":"Jane"}],"exclusions":["Jane Street"],)"
                             R"("exclusions_applied":2)";
    struct Case {
        std::string profile;
        std::string answer;
    } cases[] = {
        {"{" + base + "}", "ok"},
        {"{" + base + R"(,"expect":{"fingerprint":"a","effective_fingerprint":"b"}})", "ok"},
        {"{" + base + R"(,"expect":null})", "ok"},
        {"{" + base + R"(,"name":"Matter"})", "unknown field `name`"},
        {"{" + base + R"(,"expect":{"fingerprint":"a","effective_fingerprint":"b","x":1}})",
         "unknown field `x`"},
        {"{" + base + R"(,"expect":{"fingerprint":"a"}})", "missing field `effective_fingerprint`"},
        {R"({"id":"m1","terms":[],"exclusions":[]})", "missing field `exclusions_applied`"},
        {R"({"id":"m1","terms":{},"exclusions":[],"exclusions_applied":0})", "invalid type: map"},
    };
    for (const Case& c : cases) {
        JsonValue value = json(c.profile);
        auto read = read_matter_profile_run(&value);
        std::string answer = read ? "ok" : read.error().text;
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.profile << " -> " << answer;
    }
    JsonValue value = json("{" + base + R"(,"expect":{"fingerprint":"a","effective_fingerprint":"b"}})");
    auto read = read_matter_profile_run(&value);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->exclusions_applied, 2u);
    EXPECT_EQ((*read)->expect, (ExpectedFingerprints{"a", "b"}));
    EXPECT_EQ(read_matter_profile_run(nullptr).value(), std::nullopt);
}

} // namespace

} // namespace redaction_request_test
