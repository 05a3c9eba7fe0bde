// The term-list MAC: checked against an independent Python computation (RFC 5869 HKDF-SHA-512 and HMAC-
// SHA-256 from the standard library, the encoding written from its description), and its properties:
// order does not matter, repeats, flags, labels and the section of a text do.
#include "kivora_seal/production/terms_mac.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <fmt/format.h>

#include "../../testing/tests/run_tool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace production_terms_mac_test {

namespace {

using namespace kivora_seal::production;

std::array<std::uint8_t, 32> test_seed(std::uint8_t first) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t k = 0; k < seed.size(); ++k)
        seed[k] = static_cast<std::uint8_t>(first + k * 7);
    return seed;
}

std::string mac(const std::vector<RunTerm>& terms, const std::vector<std::string>& exclusions,
                std::uint8_t seed = 1) {
    const auto s = test_seed(seed);
    return compute_terms_mac_from_seed(s, terms, exclusions);
}

const std::vector<RunTerm> kTerms = {
    {"aa", "LABEL", true, false, false},
    {"b", "", false, true, false},
    {"J\xC3\xBCrgen M\xC3\xBCller", "[NAME]", false, false, true},
};
const std::vector<std::string> kExclusions = {"Mr. aa", "\xF0\x9F\x93\x84 note"};

const char* kPython = R"PY(
import hashlib, hmac, json, struct, sys

seed = bytes.fromhex(sys.argv[1])
tag, salt, info = (a.encode() for a in sys.argv[2:5])
cases = json.loads(open(sys.argv[5], encoding='utf-8').read())

def hkdf_sha512(ikm, salt, info, length):
    prk = hmac.new(salt, ikm, hashlib.sha512).digest()
    okm, block, counter = b'', b'', 1
    while len(okm) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha512).digest()
        okm += block
        counter += 1
    return okm[:length]

def text(t):
    b = t.encode('utf-8')
    return struct.pack('>Q', len(b)) + b

key = hkdf_sha512(seed, salt, info, 32)
out = []
for case in cases:
    terms = sorted(text(t['text']) + text(t['label']) + bytes([t['case_sensitive'], t['whole_word'], t['regex']])
                   for t in case['terms'])
    excl = sorted(text(x) for x in case['exclusions'])
    msg = tag + b'\0' + struct.pack('>Q', len(terms)) + b''.join(terms) + struct.pack('>Q', len(excl)) + b''.join(excl)
    out.append('%d:%s' % (len(msg), hmac.new(key, msg, hashlib.sha256).hexdigest()))
print(' '.join(out))
)PY";

std::string cases_json(const std::vector<std::pair<std::vector<RunTerm>, std::vector<std::string>>>& cases) {
    kivora_base::JsonValue list = kivora_base::JsonValue::array();
    for (const auto& [terms, exclusions] : cases) {
        kivora_base::JsonValue t = kivora_base::JsonValue::array();
        for (const RunTerm& term : terms) {
            kivora_base::JsonValue v = kivora_base::JsonValue::object();
            v.add_member("text", term.text);
            v.add_member("label", term.label);
            v.add_member("case_sensitive", term.case_sensitive);
            v.add_member("whole_word", term.whole_word);
            v.add_member("regex", term.regex);
            t.push_back(std::move(v));
        }
        kivora_base::JsonValue x = kivora_base::JsonValue::array();
        for (const std::string& e : exclusions)
            x.push_back(e);
        kivora_base::JsonValue c = kivora_base::JsonValue::object();
        c.add_member("terms", std::move(t));
        c.add_member("exclusions", std::move(x));
        list.push_back(std::move(c));
    }
    return kivora_base::write_json_compact(list);
}

TEST(ProductionTermsMac, EqualsAnIndependentComputation) {
    const std::vector<std::pair<std::vector<RunTerm>, std::vector<std::string>>> cases = {
        {{}, {}},
        {kTerms, kExclusions},
        {{kTerms[0], kTerms[0]}, {}},
        {{}, {"", ""}},
    };
    kivora_testing_tests::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto script = dir.write("mac.py", kPython);
    const auto input = dir.write("cases.json", cases_json(cases));
    const auto seed = test_seed(1);
    std::string seed_hex;
    for (std::uint8_t b : seed)
        seed_hex += fmt::format("{:02x}", b);
    const auto result = kivora_testing_tests::run_tool({"python3", script.string(), seed_hex,
                                                        std::string(kTermsMacTag), std::string(kTermsMacSalt),
                                                        std::string(kTermsMacInfo), input.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::string ours;
    for (const auto& [terms, exclusions] : cases)
        ours += (ours.empty() ? "" : " ") +
                fmt::format("{}:{}", encode_term_list(terms, exclusions).size(), mac(terms, exclusions));
    EXPECT_EQ(result.output, ours + "\n");
    EXPECT_EQ(encode_term_list({}, {}).size(), 37u);
}

TEST(ProductionTermsMac, OrderDoesNotMatterButEveryDetailDoes) {
    const std::string base = mac(kTerms, kExclusions);
    EXPECT_EQ(base.size(), 64u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mac({kTerms[2], kTerms[0], kTerms[1]}, {kExclusions[1], kExclusions[0]}), base);

    std::vector<std::vector<RunTerm>> changed;
    changed.push_back({kTerms[0], kTerms[1], kTerms[2], kTerms[2]}); // a repeat
    for (int flag = 0; flag < 3; ++flag) {
        auto t = kTerms;
        bool& f = flag == 0 ? t[1].case_sensitive : flag == 1 ? t[1].whole_word : t[1].regex;
        f = !f;
        changed.push_back(t);
    }
    auto labelled = kTerms;
    labelled[1].label = "X"; // empty label against a label
    changed.push_back(labelled);
    auto cased = kTerms;
    cased[0].text = "AA";
    changed.push_back(cased);
    auto decomposed = kTerms;
    decomposed[2].text = "Ju\xCC\x88rgen M\xC3\xBCller"; // the same text in another normalisation form
    changed.push_back(decomposed);
    for (const auto& t : changed)
        EXPECT_NE(mac(t, kExclusions), base);
    // A text moved from the terms to the exclusions.
    EXPECT_NE(mac({kTerms[0], kTerms[2]}, {kExclusions[0], kExclusions[1], "b"}), base);
    // Another installation's keys.
    EXPECT_NE(mac(kTerms, kExclusions, 2), base);
}

TEST(ProductionTermsMac, EntriesSortByTextLengthFirst) {
    const std::vector<RunTerm> terms = {{"aa", "", false, false, false}, {"b", "", false, false, false}};
    const std::vector<std::uint8_t> message = encode_term_list(terms, {});
    const std::string text(message.begin(), message.end());
    ASSERT_NE(text.find('b'), std::string::npos);
    EXPECT_LT(text.find("b"), text.find("aa"));
}

TEST(ProductionTermsMac, RunTermsReadExactlyTheirMembers) {
    const auto read = [](const std::string& text) -> std::string {
        auto tree = kivora_base::parse_json(text);
        if (!tree) return tree.error().message;
        auto terms = run_terms_from_value(*tree);
        return terms ? std::string("ok") : terms.error().message;
    };
    EXPECT_EQ(read(R"([{"text":"a","label":"","case_sensitive":true,"whole_word":false,"regex":false}])"),
              "ok");
    EXPECT_EQ(read(R"([{"text":"a","label":"","case_sensitive":true,"whole_word":false}])"),
              "missing field `regex`");
    EXPECT_EQ(read(R"([{"text":"a","label":null,"case_sensitive":true,"whole_word":false,"regex":false}])"),
              "invalid type: null, expected a string");
    EXPECT_EQ(
        read(R"([{"text":"a","label":"","case_sensitive":true,"whole_word":false,"regex":false,"x":1}])"),
        "unknown field `x`, expected one of `text`, `label`, `case_sensitive`, `whole_word`, `regex`");
}

} // namespace

} // namespace production_terms_mac_test
