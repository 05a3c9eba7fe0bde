// The two signature inventories (the loaded document's and qpdf's description of the same bytes) on
// documents that exercise each matching rule, with qpdf as the second parser; and descriptions changed
// by hand for the shapes qpdf itself never writes.
#include "kivora_verify/signature/inventories.hpp"
#include "platform/data_folders.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

using namespace kivora_verify::signature;
using kivora_base::JsonValue;

// A one-page document with the given extra objects (numbered from 10) and the catalog's extra entries.
std::string document_with(const std::vector<std::string>& extra, const std::string& catalog_extra = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + ">>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (std::size_t i = 0; i < extra.size(); ++i)
        b.add_object(static_cast<int>(10 + i), extra[i]);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A field whose /FT /Sig sits `levels` /Parent steps above it, with a /V that is no signature dictionary
// by its own entries.
std::string field_chain(int levels) {
    std::vector<std::string> objects;
    objects.push_back("<< /T (f) /V 11 0 R /Parent 12 0 R >>");
    objects.push_back("<< /Filter /Adobe.PPKLite >>");
    for (int i = 0; i < levels; ++i) {
        const int number = 12 + i;
        objects.push_back(i + 1 == levels ? "<< /FT /Sig >>"
                                          : "<< /Parent " + std::to_string(number + 1) + " 0 R >>");
    }
    return document_with(objects);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The working folders of qpdf_json_describe this process left in the private temporary base.
std::vector<std::string> leftover_describe_folders() {
    std::vector<std::string> names;
    auto base = kivora_platform::private_temp_base_dir(redaction_core::engine::kEngineTempFolderId);
    if (!base) return names;
    const std::string prefix = std::string(kSigDiscoverFolderPrefix) + std::to_string(::getpid()) + "-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*base, ec))
        if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
    return names;
}

enum class Search { none, one, several };
Search search_of(const SignatureSearch& s) {
    if (std::holds_alternative<SingleSignature>(s)) return Search::one;
    if (std::holds_alternative<SeveralSignatures>(s)) return Search::several;
    return Search::none;
}

TEST(SignatureInventories, DocumentAndQpdfSidesAgreeOnTheSameBytes) {
    const std::string sig_literal = "<< /Type /Sig /ByteRange [0 1 2 3] /Contents (hello world) >>";
    struct Case {
        const char* name;
        std::string pdf;
        std::size_t candidates;
        Search search;
    };
    const std::vector<Case> cases = {
        {"printable literal contents (qpdf's u: form)", document_with({sig_literal}), 1, Search::one},
        {"hexadecimal binary contents (b: form)",
         document_with({"<< /Type /Sig /ByteRange [0 1 2 3] /Contents <3082000100ff> >>"}), 1, Search::one},
        {"utf-16 contents with its byte order mark",
         document_with({"<< /Type /Sig /ByteRange [0 1 2 3] /Contents <FEFF00680069> >>"}), 1, Search::one},
        {"a real number in /ByteRange",
         document_with({"<< /Type /Sig /ByteRange [0 1.5 2 3] /Contents (x) >>"}), 1, Search::none},
        {"two identical dictionaries", document_with({sig_literal, sig_literal}), 2, Search::several},
        {"/V of a /Sig field",
         document_with({"<< /FT /Sig /T (s) /V << /ByteRange [0 1 2 3] /Contents (v) >> >>"}), 1,
         Search::one},
        {"/FT 63 steps up", field_chain(63), 1, Search::none},
        {"/FT 64 steps up", field_chain(64), 0, Search::none},
        {"no signature", document_with({}), 0, Search::none},
    };
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = saprel::load_pdf_bounded(c.pdf);
        ASSERT_TRUE(doc.has_value()) << doc.error().message();
        EXPECT_EQ(collect_signature_dictionaries(*doc).size(), c.candidates);
        EXPECT_EQ(search_of(parse_byte_range(*doc)), c.search);
        EXPECT_TRUE(missing_in_use_objects(*doc).empty());
        const auto description = qpdf_json_describe(bytes_of(c.pdf), settings);
        ASSERT_TRUE(description.has_value());
        EXPECT_EQ(cross_check_signature_inventories(*doc, *description), CrossCheck::agree);
    }
    EXPECT_EQ(leftover_describe_folders(), std::vector<std::string>{});
}

TEST(SignatureInventories, DescriptionsThatDifferOrHaveAnotherShape) {
    const std::string pdf = document_with({"<< /Type /Sig /ByteRange [0 1 2 3] /Contents (hello world) >>"});
    auto doc = saprel::load_pdf_bounded(pdf);
    ASSERT_TRUE(doc.has_value());
    const auto description =
        qpdf_json_describe(bytes_of(pdf), redaction_core::qpdf::qpdf_settings_from_env());
    ASSERT_TRUE(description.has_value());

    // One more signature dictionary on qpdf's side, then the same one with other /Contents.
    auto with_object = [&](const std::string& contents, bool replace) {
        JsonValue changed = *description;
        JsonValue& objects = const_cast<JsonValue&>(changed.find("qpdf")->as_array()[1]);
        JsonValue dict = JsonValue::object();
        dict.add_member("/Type", JsonValue("/Sig"));
        dict.add_member("/Contents", JsonValue(contents));
        JsonValue entry = JsonValue::object();
        entry.add_member("value", std::move(dict));
        if (replace) {
            for (auto& m : objects.as_object())
                if (m.key == "obj:10 0 R") m.value = std::move(entry);
        } else {
            objects.add_member("obj:99 0 R", std::move(entry));
        }
        return changed;
    };
    EXPECT_EQ(cross_check_signature_inventories(*doc, with_object("u:hello world", false)),
              CrossCheck::disagree);
    EXPECT_EQ(cross_check_signature_inventories(*doc, with_object("u:hello world!", true)),
              CrossCheck::disagree);
    EXPECT_EQ(cross_check_signature_inventories(*doc, with_object("b:68656c6c6f20776f726c64", true)),
              CrossCheck::disagree); // same contents, but the byte range is gone on qpdf's side

    for (const char* text : {R"({"other": []})", R"({"qpdf": [1]})", R"({"qpdf": [1, []]})", "[]"}) {
        SCOPED_TRACE(text);
        auto shape = kivora_base::parse_json(text);
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(cross_check_signature_inventories(*doc, *shape), CrossCheck::unexpected_shape);
    }
}

TEST(SignatureInventories, NoDescriptionWithoutQpdf) {
    redaction_core::qpdf::QpdfSettings settings;
    settings.program = "/nonexistent/qpdf";
    EXPECT_FALSE(qpdf_json_describe(bytes_of(document_with({})), settings).has_value());
    EXPECT_EQ(leftover_describe_folders(), std::vector<std::string>{});
}

} // namespace
