// Renaming resources in content: every operand that names a resource of a renamed category gets the new
// name, and nothing else changes (tags, inline property lists, names that are no resource).

#include "redaction_core/content/resource_names.hpp"

#include "saprel/content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace resource_names_test {
namespace {

TEST(ResourceNames, EveryOperatorNamingAResourceIsRenamedInItsCategory) {
    const redaction_core::content::ResourceRenames renames = {
        {"XObject", {{"Secret", "KvRX1"}}},    {"Font", {{"Secret", "KvRF1"}}},
        {"ExtGState", {{"Secret", "KvRE1"}}},  {"Shading", {{"Secret", "KvRS1"}}},
        {"ColorSpace", {{"Secret", "KvRC1"}}}, {"Pattern", {{"Secret", "KvRP1"}}},
        {"Properties", {{"Secret", "KvRQ1"}}}};
    struct Row {
        std::string content;
        std::vector<std::string> named_after; // category:name of every resource operand, in order
        std::size_t changed;
    };
    const std::vector<Row> rows = {
        {"/Secret Do", {"XObject:KvRX1"}, 1},
        {"/Secret 12 Tf", {"Font:KvRF1"}, 1},
        {"/Secret gs", {"ExtGState:KvRE1"}, 1},
        {"/Secret sh", {"Shading:KvRS1"}, 1},
        {"/Secret cs /Secret CS", {"ColorSpace:KvRC1", "ColorSpace:KvRC1"}, 2},
        {"/Pattern cs /Secret scn 0.5 /Secret SCN 0.5 scn",
         {"ColorSpace:Pattern", "Pattern:KvRP1", "Pattern:KvRP1"},
         2},
        {"/Span /Secret BDC EMC /Span /Secret DP", {"Properties:KvRQ1", "Properties:KvRQ1"}, 2},
        // Tags, inline property lists and names that are no resource stay.
        {"/Secret BMC EMC /Secret << /Secret 1 >> BDC EMC /Secret MP", {}, 0},
        {"/DeviceGray cs 0.5 scn /F1 12 Tf (Secret) Tj", {"ColorSpace:DeviceGray", "Font:F1"}, 0},
        {"/Other Do /Secret Do", {"XObject:Other", "XObject:KvRX1"}, 1},
        // An inline image's colour space, and the base of an indexed one written inline.
        {"BI /W 2 /H 1 /BPC 8 /L 2 /CS /Secret ID \x01\x02 EI\n", {"ColorSpace:KvRC1"}, 1},
        {"BI /W 2 /H 1 /BPC 8 /L 2 /ColorSpace [/I /Secret 1 <000000FFFFFF>] ID \x01\x02 EI\n",
         {"ColorSpace:KvRC1"},
         1},
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI\n", {"ColorSpace:G"}, 0},
    };
    for (const Row& row : rows) {
        auto parsed = saprel::decode_content_strict(row.content);
        ASSERT_TRUE(parsed.has_value()) << row.content;
        EXPECT_EQ(redaction_core::content::rename_resource_operands(parsed->operations, renames), row.changed)
            << row.content;
        std::vector<std::string> named;
        for (const saprel::ContentOperation& op : std::as_const(parsed->operations))
            redaction_core::content::for_each_resource_operand(
                op, [&](std::string_view category, std::string_view name) {
                    named.push_back(std::string(category) + ":" + std::string(name));
                });
        EXPECT_EQ(named, row.named_after) << row.content;
    }
}

} // namespace
} // namespace resource_names_test
