/*
 * Tests QpdfDescription, which gives access to the entries, streams and content keys in qpdf's
 * JSON description of a PDF. Such an object is made either by read, straight from the text, or by
 * over, on top of a tree that parse_json has built. One test runs many accepted and refused texts
 * through both ways and demands the same answers. The other pins exact results for reference
 * chains, repeated lookups and missing objects.
 */
#include "redaction_core/inflate/qpdf_description.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace redaction_core::inflate::qpdf_description_test {
namespace {

using kivora_base::JsonValue;

// For example, nested(3) gives [[[1]]].
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
}

// The map becomes the second element of the "qpdf" array. `before` is inserted as it stands ahead
// of that member, so it must bring its own trailing comma.
std::string description(const std::string& map, const std::string& before = "") {
    return R"({"version": 2, )" + before + R"("qpdf": [{"jsonversion": 2}, )" + map + "]}";
}

// The description read from text, against the strict reader's tree of the same text: refused exactly when
// the tree is, and otherwise the same entries, streams and /Contents keys.
void expect_as_tree(const std::string& text) {
    const auto tree = kivora_base::parse_json(text, qpdf_json_read_options(128));
    const auto read = QpdfDescription::read(text, nullptr);
    // A failed ASSERT leaves just this function, so the caller's loop still goes on to the next
    // text. The message shows at most 200 characters because the nested texts are longer than
    // that.
    ASSERT_EQ(read.has_value(), tree.has_value()) << text.substr(0, 200);
    if (!tree) return;
    const QpdfDescription over = QpdfDescription::over(*tree);
    EXPECT_EQ(read->shaped(), over.shaped());
    EXPECT_EQ(read->content_keys(), over.content_keys());
    ASSERT_EQ(read->streams().size(), over.streams().size());
    for (std::size_t i = 0; i < over.streams().size(); ++i) {
        EXPECT_EQ(read->streams()[i].key, over.streams()[i].key);
        EXPECT_EQ(*read->streams()[i].entry, *over.streams()[i].entry);
    }
    // The loop below takes the second element of "qpdf" as an object without checking, which is
    // possible only for a description that has this shape.
    if (!over.shaped()) return;
    for (const auto& member : tree->find("qpdf")->as_array()[1].as_object()) {
        const JsonValue* entry = read->entry(member.key);
        ASSERT_NE(entry, nullptr) << member.key;
        EXPECT_EQ(*entry, *over.entry(member.key)) << member.key;
    }
    // A key that is not in the map gives a null pointer. No text passed to this function may
    // therefore define object 404.
    EXPECT_EQ(read->entry("obj:404 0 R"), nullptr);
}

TEST(QpdfDescription, ReadFromTextAsTheTreeReadsIt) {
    const std::string page = R"("obj:3 0 R": {"value": {"/Type": "/Page", "/Contents": "9 0 R"}})";
    const std::string pages = R"("obj:4 0 R": {"value": {"/Type": "/Page", "/Contents": "7 0 R"}})";
    // Object 4 reaches its content through this array, while object 3 names stream 9 directly, so
    // stream 9 is reached by two routes.
    const std::string array = R"("obj:7 0 R": {"value": ["8 0 R", "9 0 R", 5]})";
    const std::string stream9 =
        R"("obj:9 0 R": {"stream": {"dict": {"/Filter": "/FlateDecode", "/Length": 12}, "datafile": "s-9"}})";
    const std::string stream8 = R"("obj:8 0 R": {"stream": {"dict": {"/Contents": ["10 0 R"]}}})";
    // The escapes spell 1 and e, so the names are obj:1 0 R and /Contents once decoded. The string
    // value holds a quote and closing brackets, which must not be taken for the end of the entry.
    const std::string escaped = R"("obj:\u0031 0 R": {"value": {"/Cont\u0065nts": "12 0 R", "/T": "a\"]}"}})";
    const std::vector<std::string> texts = {
        description("{" + page + ", " + pages + ", " + array + ", " + stream9 + ", " + stream8 + "}"),
        description("{" + escaped + ", " + stream9 + "}", R"("parameters": {"decodelevel": "none"}, )"),
        description("{}"),
        description("[]"),
        R"({"qpdf": [{}]})",
        R"({"qpdf": {}})",
        "[]",
        // What qpdf 11.3 writes for a name that is not UTF-8 and for reals as the file spells them.
        description("{\"obj:3 0 R\": {\"value\": {\"/\xba\xda\": \"/\xba\xda\xcc\xe5,Bold\", \"/MediaBox\": "
                    "[0, 0, 612., 792.], \"/X\": [+.5, -0., 007.50]}}}"),
        // Refused: a repeated name in the map, in an entry, at the top; a broken entry; text after the end.
        description("{" + page + ", " + page + "}"),
        description(R"({"obj:3 0 R": {"value": {"/A": 1, "/A": 2}}})"),
        description("{" + page + "}") + R"(, "qpdf": 1})",
        R"({"qpdf": [{}, {"obj:1 0 R": {"value": 1}}], "qpdf": []})",
        description(R"({"obj:3 0 R": {"value": [1,]}})"),
        description(R"({"obj:3 0 R": {"value": 0x1}})"),
        description("{\"obj:3 0 R\": {\"value\": \"u:\xba\xda\"}}"),
        description(R"({"obj:3 0 R": {"value": "a\x"}})"),
        description(R"({"obj:3 0 R": {"value": {}} "obj:4 0 R": {"value": 1}})"),
        description(R"({"obj:3 0 R": {"value": [1}}]})"),
        description(R"({"obj:3 0 R": {"value": 1},})"),
        description(R"({"obj:3 0 R": {"value": 1}, "obj:\u0033 0 R": {"value": 2}})"),
        description("{\"obj:\t\": {\"value\": 1}}"),
        description(R"({"obj:3 0 R": {"value": 1}, 4: 5})"),
        description("{" + page + "}") + " x",
        description("{" + page + "}").substr(0, 60),
        // Nesting: 127 containers open at once are read, 128 are not, inside an entry as anywhere else.
        description(R"({"obj:3 0 R": )" + nested(124) + "}"),
        description(R"({"obj:3 0 R": )" + nested(125) + "}"),
    };
    for (const std::string& text : texts) expect_as_tree(text);
    // Agreement alone would also hold if both readers refused the text, so this confirms that it
    // is accepted. Index 7 is the text with raw non-UTF-8 names; a text inserted before it would
    // shift the index.
    EXPECT_TRUE(QpdfDescription::read(texts[7], nullptr).has_value());
}

TEST(QpdfDescription, ContentsThroughReferencesAndEntriesLookedUpOnce) {
    const std::string text = description(
        R"({"obj:2 0 R": {"value": {"/Contents": "5 0 R"}}, "obj:5 0 R": {"value": "6 0 R"},)"
        R"( "obj:6 0 R": {"value": ["11 0 R", "/Name"]}, "obj:11 0 R": {"stream": {"dict": {}}}})");
    const auto read = QpdfDescription::read(text, nullptr);
    ASSERT_TRUE(read);
    // The chain runs from object 2 to 5, from 5 to 6, and from 6 to an array holding 11 and a
    // name. The set keeps the reference written in /Contents and the array's reference, but
    // neither the step through 6 nor the name.
    EXPECT_EQ(read->content_keys(), (std::set<std::string>{"obj:5 0 R", "obj:11 0 R"}));
    const JsonValue* first = read->entry("obj:6 0 R");
    ASSERT_NE(first, nullptr);
    // This compares addresses, not values: a second lookup must return the very same object, so a
    // pointer from an earlier call still serves.
    EXPECT_EQ(first, read->entry("obj:6 0 R"));
    // The reference is written without the "obj:" prefix of the map's keys, and the result is what
    // stands under the entry's "value".
    EXPECT_EQ(read->resolve_entry(JsonValue("2 0 R")), *kivora_base::parse_json(R"({"/Contents": "5 0 R"})"));
    EXPECT_TRUE(read->resolve_entry(JsonValue("11 0 R")).is_object());
    // Object 12 is not in the map, and a reference to it resolves to null instead of failing.
    EXPECT_TRUE(read->resolve_entry(JsonValue("12 0 R")).is_null());
}

} // namespace
} // namespace redaction_core::inflate::qpdf_description_test
