// PAdES-signed copies judged by independent tools: qpdf --check, poppler's pdfsig and `openssl cms -verify`
// over the byte range the file declares; the placeholders' exact layout, the form and page entries the
// signature field adds, and the refusals.
#include "redaction_core/signing/pades.hpp"

#include "saprel/bounded_load.hpp"
#include "saprel/resolve.hpp"
#include "testing/pdf_builder.hpp"
#include "testing/signing_fixture.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace pades_test {
namespace {

using namespace redaction_core::signing;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::system_clock;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

SigningIdentity identity_of(const kivora_testing::TestIdentity& made) {
    auto identity = signing_identity_from_pem(made.cert_pem, bytes_of(made.key_pem));
    EXPECT_TRUE(identity) << (identity ? "" : identity.error());
    return identity ? std::move(*identity) : SigningIdentity{};
}

// A one-page document whose catalog and page carry the given extra entries, with extra objects after.
std::string document(std::string_view catalog_extra, std::string_view page_extra,
                     const std::vector<std::pair<int, std::string>>& extra_objects = {}) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " +
                        std::string(page_extra) + " >>");
    b.add_stream(4, "<< >>", "BT ET");
    for (const auto& [num, body] : extra_objects)
        b.add_object(num, body);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

class Pades : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa_ = new kivora_testing::TestIdentity(kivora_testing::make_test_identity("RSA-2048"));
        p256_ = new kivora_testing::TestIdentity(kivora_testing::make_test_identity("P-256"));
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete p256_;
    }
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivora-pades-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::array<std::size_t, 4> declared_range(const Bytes& signed_pdf) {
        const auto range = kivora_testing::declared_byte_range(text_of(signed_pdf));
        EXPECT_TRUE(range);
        return range.value_or(std::array<std::size_t, 4>{});
    }
    static std::string_view text_of(const Bytes& bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    static inline kivora_testing::TestIdentity* rsa_ = nullptr;
    static inline kivora_testing::TestIdentity* p256_ = nullptr;
    std::filesystem::path dir_;
    const system_clock::time_point when_ = system_clock::now();
};

TEST_F(Pades, SignedCopiesPassQpdfPdfsigAndOpenssl) {
    for (const auto* made : {rsa_, p256_}) {
        const SigningIdentity identity = identity_of(*made);
        auto signed_pdf = sign_pades(bytes_of(document("", "")), identity, when_, std::nullopt, nullptr);
        ASSERT_TRUE(signed_pdf) << signed_pdf.error();
        EXPECT_EQ(signed_pdf->signer_common_name, "Kivora Test Signer");
        EXPECT_FALSE(signed_pdf->timestamped);
        const Bytes& pdf = signed_pdf->bytes;
        const std::string path = write("signed.pdf", pdf);

        // The byte range: [0, gap start, gap end, rest] in zero-padded 10-digit fields, the gap exactly the
        // 32,768 digits.
        EXPECT_TRUE(std::regex_search(std::string(text_of(pdf)),
                                      std::regex("/ByteRange ?\\[\\d{10} \\d{10} \\d{10} \\d{10}\\]")));
        const auto range = declared_range(pdf);
        EXPECT_EQ(range[0], 0u);
        EXPECT_EQ(range[1] + range[3] + 2 * reserved_signature_bytes, pdf.size());
        EXPECT_EQ(range[2] + range[3], pdf.size());
        EXPECT_EQ(pdf[range[1] - 1], '<');
        EXPECT_EQ(pdf[range[2]], '>');

        auto check = kivora_testing::run_tool_with("qpdf", {"--check", path});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        auto sig = kivora_testing::run_tool_with("pdfsig", {path});
        EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out << sig.err;
        EXPECT_NE(sig.out.find("Signer Certificate Common Name: Kivora Test Signer"), std::string::npos)
            << sig.out;

        // The CMS over the two runs, read back from the digits alone.
        EXPECT_EQ(kivora_testing::openssl_verifies_byte_range(text_of(pdf), dir_), "");
        // The signing-time attribute and /M name the same second.
        auto printed = kivora_testing::run_tool_with(
            "openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in",
                        write("sig.der", bytes_of(kivora_testing::signature_cms_of(text_of(pdf))))});
        const std::string m = pdf_date_text(when_);
        const std::string text(pdf.begin(), pdf.end());
        EXPECT_TRUE(text.find("/M(" + m + ")") != std::string::npos ||
                    text.find("/M (" + m + ")") != std::string::npos);
        char utc[64];
        const std::time_t t = system_clock::to_time_t(when_);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(utc, sizeof utc, "UTCTIME:%b %e %H:%M:%S %Y GMT", &tm);
        EXPECT_NE(printed.out.find(utc), std::string::npos) << printed.out;

        // Signing the signed copy again would break the first signature.
        auto again = sign_pades(pdf, identity, when_, std::nullopt, nullptr);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), kAlreadySigned);
    }
}

TEST_F(Pades, TheFieldJoinsTheFormAndThePage) {
    struct Case {
        std::string name;
        std::string document;
        std::string field_name;
        std::size_t annots; // widgets in the page's direct /Annots afterwards
        bool keeps_da;      // the earlier /AcroForm's /DA survives
        std::size_t fields;
    };
    const Case cases[] = {
        {"no form", document("", ""), "Signature1", 1, false, 1},
        {"names taken",
         document("/AcroForm << /Fields [5 0 R 6 0 R] /DA (/Helv 0 Tf) >>", "",
                  {{5, "<< /FT /Tx /T (Signature1) >>"}, {6, "<< /FT /Tx /T (Signature3) >>"}}),
         "Signature2", 1, true, 3},
        {"indirect form and fields",
         document(
             "/AcroForm 5 0 R", "",
             {{5, "<< /Fields 6 0 R /DA (/Helv 0 Tf) >>"}, {6, "[7 0 R]"}, {7, "<< /FT /Tx /T (Name) >>"}}),
         "Signature1", 1, true, 2},
        {"indirect annots",
         document("", "/Annots 5 0 R",
                  {{5, "[6 0 R]"}, {6, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"}}),
         "Signature1", 2, false, 1},
    };
    const SigningIdentity identity = identity_of(*p256_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto signed_pdf = sign_pades(bytes_of(c.document), identity, when_, std::nullopt, nullptr);
        ASSERT_TRUE(signed_pdf) << signed_pdf.error();
        auto check =
            kivora_testing::run_tool_with("qpdf", {"--check", write("signed.pdf", signed_pdf->bytes)});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

        auto doc =
            saprel::load_pdf_bounded(saprel::ByteView(signed_pdf->bytes.data(), signed_pdf->bytes.size()));
        ASSERT_TRUE(doc);
        const auto* catalog = *saprel::catalog(*doc);
        ASSERT_TRUE(catalog->find("AcroForm")->as_reference()); // always a new object
        const auto* form = saprel::dict_get_dictionary(*doc, *catalog, "AcroForm");
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(saprel::dict_get_integer(*doc, *form, "SigFlags"), 3);
        EXPECT_EQ(form->contains("DA"), c.keeps_da);
        const auto* fields = saprel::dict_get_array(*doc, *form, "Fields");
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(fields->size(), c.fields);
        const auto* widget = saprel::dict_get_dictionary(*doc, fields->back());
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(saprel::dict_get_resolved(*doc, *widget, "T")->as_string()->bytes, c.field_name);
        EXPECT_EQ(saprel::dict_get_integer(*doc, *widget, "F"), 132);
        const auto* page = *saprel::lookup_dictionary(*doc, saprel::page_map(*doc).at(1));
        const auto* annots = page->find("Annots");
        ASSERT_TRUE(annots && annots->as_array()) << "written directly in the page";
        EXPECT_EQ(annots->as_array()->size(), c.annots);
        EXPECT_EQ(annots->as_array()->back(), fields->back());
    }
}

TEST_F(Pades, RefusalsNameTheirStep) {
    const SigningIdentity identity = identity_of(*p256_);
    kivora_testing::PdfBuilder pageless;
    pageless.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pageless.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    pageless.end_xref_table("<< /Root 1 0 R >>");
    auto no_pages = sign_pades(bytes_of(pageless.bytes()), identity, when_, std::nullopt, nullptr);
    ASSERT_FALSE(no_pages);
    EXPECT_EQ(no_pages.error(), "embed signature placeholder: pdf parse/edit failed: page 0 out of range");

    // The certificate must be valid at the signing time.
    const auto late = when_ + std::chrono::hours(24 * 30);
    auto expired = sign_pades(bytes_of(document("", "")), identity, late, std::nullopt, nullptr);
    ASSERT_FALSE(expired);
    EXPECT_TRUE(std::regex_match(
        expired.error(),
        std::regex(
            "the signing certificate's validity window \\(.+ UTC to .+ UTC\\) does not include the signing "
            "time \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d+)? UTC\\) — re-import a current "
            "certificate")))
        << expired.error();

    // An object number that is also the tail of a longer one is ambiguous.
    const std::string ambiguous = "12 0 obj\n<< /Contents <00> >>\nendobj\n112 0 obj\n<< >>\nendobj\n";
    auto located = locate_signature_placeholders(bytes_of(ambiguous), 12, 1);
    ASSERT_FALSE(located);
    EXPECT_EQ(
        redaction_core::engine_error_display(located.error()),
        "pdf parse/edit failed: signature placeholder object token is ambiguous (2 occurrences) — refusing "
        "to sign");

    Bytes gap(2 * reserved_signature_bytes + 2, '0');
    auto overflow =
        write_signature_hex(gap, 1, 2 * reserved_signature_bytes, Bytes(reserved_signature_bytes + 1, 0x30));
    ASSERT_FALSE(overflow);
    EXPECT_EQ(redaction_core::engine_error_display(overflow.error()),
              "pdf parse/edit failed: CMS signature (16385 bytes) exceeds the reserved 16384 bytes — raise "
              "reserved_signature_bytes");
}

} // namespace
} // namespace pades_test
