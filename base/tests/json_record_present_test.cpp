// Record members that may be absent but not null, and maps of values keyed by member name.
#include "base/json.hpp"
#include "base/json_record.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace json_record_present_test {

namespace {

using namespace kivora_base;

struct Rec {
    std::optional<std::string> note;
    std::map<std::string, std::uint64_t> counts;
};

// Parses the text and reads both members, with parse and record errors coming back in the same
// type. The member reads return plain values, so a failed read is reported by finish(), and rec
// may be handed out once that has succeeded.
std::expected<Rec, JsonError> read_rec(std::string_view text) {
    // Duplicates are let through here, so that the record reader refuses a repeated member while
    // the map inside keeps the later value.
    auto v = parse_json(text, {128, false});
    if (!v) return std::unexpected(v.error());
    RecordReader r(*v, "Rec", {UnknownMembers::refuse, false});
    Rec rec;
    rec.note = r.optional_not_null<std::string>("note");
    rec.counts = r.required<std::map<std::string, std::uint64_t>>("counts");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return rec;
}

TEST(JsonRecordPresent, AbsentReadsAsNoneNullIsRefused) {
    auto absent = read_rec(R"({"counts": {}})");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->note.has_value());
    auto given = read_rec(R"({"note": "n", "counts": {}})");
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->note, "n");
    auto null = read_rec(R"({"note": null, "counts": {}})");
    ASSERT_FALSE(null.has_value());
    // The column is that of the last byte of null: the word fills columns 10 to 13.
    EXPECT_EQ(null.error().text, "invalid type: null, expected a string at line 1 column 13");
    auto repeated = read_rec(R"({"note": "a", "note": "b", "counts": {}})");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message, "duplicate field `note`");
}

TEST(JsonRecordPresent, MapKeepsTheLaterOfRepeatedNames) {
    auto r = read_rec(R"({"counts": {"b": 1, "a": 2, "b": 3}})");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    const std::map<std::string, std::uint64_t> expected = {{"a", 2}, {"b", 3}};
    EXPECT_EQ(r->counts, expected);
    // The column depends on the value: for the array it is 11, the byte before its bracket, and
    // for the number 19, the last digit of -1.
    for (const auto& [text, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {R"({"counts": []})", "invalid type: sequence, expected a map at line 1 column 11"},
             {R"({"counts": {"a": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
         }) {
        auto bad = read_rec(text);
        ASSERT_FALSE(bad.has_value()) << text;
        EXPECT_EQ(bad.error().text, message);
    }
}

} // namespace

} // namespace json_record_present_test
