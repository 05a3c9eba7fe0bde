#include "redaction_core/inflate/filter_shape.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/qpdf.hpp"
#include "testing/pdf_builder.hpp"

namespace redaction_core::inflate::filter_shape_test {
namespace {

using kivora_base::JsonValue;

JsonValue json(std::string_view text) {
    auto parsed = kivora_base::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : JsonValue();
}

// A plain one-page file whose chain the screen can walk.
std::string plain_file() {
    return kivora_testing::one_page_pdf("BT ET");
}

// A description holding object 5 as a stream with the given dictionary, and any further entries.
JsonValue description_with(std::string_view dict, std::string_view more = "") {
    return json(R"({"qpdf": [{"jsonversion": 2}, {"obj:5 0 R": {"stream": {"dict": )" + std::string(dict) +
                R"(}})" + std::string(more) + "}]}");
}

constexpr const char* kMismatch5 =
    "stream 5 0 R has a /Filter and /DecodeParms of different shapes (array vs single dictionary); PDF "
    "readers disagree on what it contains, so it cannot be redacted safely";

TEST(FilterShape, ShapeTable) {
    struct Case {
        const char* dict;
        bool mismatch;
    };
    const Case cases[] = {
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": 12}})", true},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": [{"/Predictor": 12}]})", false},
        {R"({"/Filter": "/FlateDecode", "/DecodeParms": [null, {"/Predictor": 12}]})", true},
        {R"({"/Filter": "/FlateDecode", "/DecodeParms": [null, null, null, null, {"/Predictor": 12}]})",
         false},
        {R"({"/Filter": "/FlateDecode", "/DecodeParms": {"/Predictor": 12}})", false},
        {R"({"/Filter": ["/DCTDecode"], "/DecodeParms": {"/Predictor": 12}})", false},
        {R"({"/Filter": ["/DCT", "/A85", "/AHx", "/RL", "/CCF"], "/DecodeParms": {"/Predictor": 12}})", true},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": 1}})", false},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": 1.0}})", true},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": 2}})", true},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": null}})", false},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": "9 0 R"}})", false},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Predictor": "/Name"}})", true},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": {"/Columns": 4}})", false},
        {R"({"/Filter": ["/FlateDecode"]})", false},
        {R"({"/Filter": "7 0 R", "/DecodeParms": {"/Predictor": 12}})", true},
        {R"({"/Filter": ["/FlateDecode"], "/DecodeParms": "8 0 R"})", true},
        {R"({"/Filter": ["8 0 R"], "/DecodeParms": {"/Predictor": 12}})", true},
        {R"({"/Filter": ["/DCTDecode"], "/DecodeParms": {"/Predictor": "6 0 R"}})", false},
        {R"({"/Filter": 3, "/DecodeParms": {"/Predictor": 12}})", false},
    };
    const std::string objects =
        R"(, "obj:7 0 R": {"value": ["/FlateDecode"]}, "obj:8 0 R": {"value": {"/Predictor": 12}},
            "obj:6 0 R": {"value": 12})";
    for (const Case& c : cases) {
        const auto result = read_qpdf_description(description_with(c.dict, objects), plain_file());
        if (c.mismatch) {
            EXPECT_EQ(result, std::unexpected(std::string(kMismatch5))) << c.dict;
        } else {
            EXPECT_TRUE(result) << c.dict << result.error();
        }
    }
}

TEST(FilterShape, ResolverFollowsAtMostEightSteps) {
    std::string chain;
    for (int i = 11; i <= 19; ++i) {
        chain +=
            ", \"obj:" + std::to_string(i) + " 0 R\": {\"value\": \"" + std::to_string(i + 1) + " 0 R\"}";
    }
    const JsonValue description = description_with("{}", chain + R"(, "obj:20 0 R": {"value": 42})");
    const DescriptionObjects objects(description.find("qpdf")->as_array()[1]);
    EXPECT_EQ(resolve_description_reference(objects, JsonValue("13 0 R")), JsonValue(42));
    EXPECT_EQ(resolve_description_reference(objects, JsonValue("11 0 R")), JsonValue("19 0 R"));
    EXPECT_EQ(resolve_description_reference(objects, JsonValue("99 0 R")), JsonValue());
    EXPECT_EQ(resolve_description_reference(objects, JsonValue("/Name")), JsonValue("/Name"));
}

TEST(FilterShape, DescriptionAndChainRefusals) {
    const std::string plain = plain_file();
    const JsonValue described = description_with("{}");
    EXPECT_EQ(read_qpdf_description(json(R"({"qpdf": [{}]})"), plain),
              std::unexpected(
                  std::string("qpdf's description of the document had an unexpected shape; it cannot be "
                              "redacted safely")));
    EXPECT_EQ(parse_qpdf_description(json(R"({"qpdf": [{}, []]})"), plain).kind,
              ScreenOutcome::Kind::Refused);
    EXPECT_EQ(parse_qpdf_description(json("[]"), plain).kind, ScreenOutcome::Kind::Refused);

    const std::string refused =
        "the file's cross-reference chain could not be read; it cannot be redacted safely";
    std::string no_startxref = plain;
    no_startxref.replace(no_startxref.rfind("startxref"), 9, "startxrex");
    EXPECT_EQ(read_qpdf_description(described, no_startxref), std::unexpected(refused));

    kivora_testing::PdfBuilder null_prev;
    null_prev.add_object(1, "<< /Type /Catalog >>");
    null_prev.end_xref_table("<< /Root 1 0 R >>");
    null_prev.add_object(2, "<< >>");
    null_prev.end_xref_table("<< /Root 1 0 R >>", {.prev_text = "null"});
    EXPECT_EQ(read_qpdf_description(described, null_prev.bytes()), std::unexpected(refused));

    // A /Prev back to the newest section ends that branch quietly.
    kivora_testing::PdfBuilder loop;
    loop.add_object(1, "<< /Type /Catalog >>");
    loop.end_xref_table("<< /Root 1 0 R >>");
    loop.add_object(2, "<< >>");
    const std::string before_update = loop.bytes();
    loop.end_xref_table("<< /Root 1 0 R >>", {.prev_text = std::to_string(before_update.size())});
    EXPECT_TRUE(read_qpdf_description(described, loop.bytes()));

    std::string bad_row = plain;
    bad_row.replace(bad_row.find(" 65535 f"), 8, " 65535 q");
    EXPECT_EQ(read_qpdf_description(described, bad_row), std::unexpected(refused));
}

TEST(FilterShape, CrossReferenceStreamsOfTheChainAreScreened) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.end_xref_stream(2,
                      "<< /Root 1 0 R /Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 4 >> >>");
    const std::string bytes = b.bytes();
    EXPECT_EQ(
        parse_qpdf_description(description_with("{}"), bytes),
        (ScreenOutcome{ScreenOutcome::Kind::Mismatch,
                       "(cross-reference stream at byte " + std::to_string(*b.last_xref_offset()) + ")"}));
    // A stream's references resolve through qpdf's object map, not through the file.
    kivora_testing::PdfBuilder c;
    c.add_object(1, "<< /Type /Catalog >>");
    c.end_xref_stream(2, "<< /Root 1 0 R /Filter /FlateDecode /DecodeParms 8 0 R >>");
    EXPECT_TRUE(read_qpdf_description(description_with("{}"), c.bytes()));
    EXPECT_FALSE(read_qpdf_description(
        description_with("{}", R"(, "obj:8 0 R": {"value": [{"/Predictor": 12}]})"), c.bytes()));
}

class FilterShapeQpdf : public qpdf_test::QpdfFixture {};

// qpdf's own description of files it wrote passes the screen.
TEST_F(FilterShapeQpdf, QpdfDescriptionsOfCleanFilesPass) {
    const auto source = write_file("in.pdf", kivora_testing::one_page_pdf("BT /F1 12 Tf (x) Tj ET"));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--object-streams=generate"}, std::vector<std::string>{"--linearize"},
          std::vector<std::string>{"--object-streams=disable"}}) {
        const auto out = dir_ / "out.pdf";
        std::vector<std::string> args = options;
        args.push_back(source.string());
        args.push_back(out.string());
        ASSERT_TRUE(qpdf::run_qpdf_checked(qpdf::QpdfSettings{}, args));
        const auto description = qpdf::qpdf_describe(qpdf::QpdfSettings{}, out, dir_ / "stream");
        ASSERT_TRUE(description) << description.error().message;
        EXPECT_TRUE(read_qpdf_description(*description, read_file(out))) << options[0];
    }
}

// The newest section's /Size, against qpdf's highest object number (qpdf writes /Size one above it), for a
// classic table and a cross-reference stream; nothing for a section that cannot be read.
TEST_F(FilterShapeQpdf, DeclaredObjectCountIsTheNewestSectionsSize) {
    const auto source = write_file("in.pdf", kivora_testing::one_page_pdf("BT /F1 12 Tf (x) Tj ET"));
    for (const char* option : {"--object-streams=generate", "--object-streams=disable"}) {
        const auto out = dir_ / "out.pdf";
        ASSERT_TRUE(qpdf::run_qpdf_checked(qpdf::QpdfSettings{}, {option, source.string(), out.string()}));
        const auto description = qpdf::qpdf_describe(qpdf::QpdfSettings{}, out, dir_ / "stream");
        ASSERT_TRUE(description);
        const JsonValue* highest = description->find("qpdf")->as_array()[0].find("maxobjectid");
        ASSERT_NE(highest, nullptr);
        EXPECT_EQ(declared_object_count(read_file(out)), highest->as_number().unsigned_value() + 1) << option;
    }
    std::string no_startxref = plain_file();
    no_startxref.replace(no_startxref.rfind("startxref"), 9, "startxrex");
    EXPECT_EQ(declared_object_count(no_startxref), std::nullopt);
    std::string no_size = plain_file();
    no_size.replace(no_size.rfind("/Size"), 5, "/Sise");
    EXPECT_EQ(declared_object_count(no_size), std::nullopt);
}

} // namespace
} // namespace redaction_core::inflate::filter_shape_test
