// Applicability decided from the delivered file: the signature-only form, the object walk's surfaces,
// the content probe over pages and other streams, and the byte scanners.
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "saprel/bounded_load.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace applicability_surfaces_test {

namespace {

using namespace kivora_seal::audit_v2;
using kivora_testing::PdfBuilder;
using State = ApplicabilityState;

// The three checks whose answers depend on the contents of the file. On an unreadable file they
// become indeterminate unless the report's own facts already settle them.
constexpr std::string_view kForm = "kivora.check.form-values";
constexpr std::string_view kSemantic = "kivora.check.semantic-content";
constexpr std::string_view kOcr = "kivora.check.ocr-layer";

// Copies nothing, so the text must outlive the returned span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An id that is not in the list gives a default entry, which then shows up in the caller's
// comparison of state and evidence code.
ApplicabilityEntry entry_for(const RecomputedApplicability& all, std::string_view id) {
    for (const auto& e : all)
        if (e.check_id == id) return e;
    return {};
}

// Every case is also decided from the document loaded beforehand, as verification shares its one load,
// and from the file's derivations made ahead of the facts, as the redaction road makes them: every road
// must give the same fifteen entries.
ApplicabilityEntry inspect(const std::string& pdf, std::string_view id, ApplicabilityFacts facts = {}) {
    const auto from_bytes = inspect_applicability_surfaces(bytes_of(pdf), facts);
    // A file that does not load skips this comparison. The junk input is therefore compared over
    // two roads, from the bytes and from the derivations.
    if (const auto loaded = saprel::load_pdf_bounded(pdf)) {
        EXPECT_EQ(inspect_loaded_applicability_surfaces(*loaded, facts), from_bytes) << id;
    }
    EXPECT_EQ(applicability_from_derivations(derive_applicability_surfaces(bytes_of(pdf)), facts), from_bytes)
        << id;
    return entry_for(from_bytes, id);
}

// The pieces of a small PDF with fixed numbers: 1 is the catalog, 2 the page tree, 3 the page and
// 4 its content stream. The defaults alone give a valid page with no form, no labels and no marked
// content, so a test changes just the piece it is about.
struct Doc {
    std::string catalog_extra{}; // inside the catalog
    std::string page_extra{};    // inside the page
    std::string content = "q Q";
    std::vector<std::pair<int, std::string>> objects{}; // numbered from 5
    std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
};

std::string make_pdf(const Doc& d) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + d.catalog_extra + " >>");
    b.add_object(2, d.pages);
    // A test that brings its own /Contents replaces the default, so the key does not occur twice
    // in the page. Object 4 is still written but the page no longer refers to it.
    const std::string contents =
        d.page_extra.find("/Contents") == std::string::npos ? "/Contents 4 0 R " : "";
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + contents + d.page_extra + " >>");
    b.add_stream(4, "<< >>", d.content);
    for (const auto& [num, body] : d.objects) {
        // A body of the form "stream:DICT|DATA" becomes a stream object. The split is at the first
        // bar, so the dictionary must not contain one, and 7 is the length of the prefix.
        if (body.starts_with("stream:")) {
            const auto split = body.find('|');
            b.add_stream(num, body.substr(7, split - 7), body.substr(split + 1));
        } else {
            b.add_object(num, body);
        }
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A form made of one invisible signature field, as a signing step writes it; `change` edits one piece.
struct SigParts {
    std::string form = "<< /Fields [6 0 R] /SigFlags 3 >>";
    // Holds eight keys, which is why the variant that adds /Ff is called the ninth key.
    std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0 0] /T (Signature1) /V 7 0 R "
                         "/F 132 /P 3 0 R >>";
    // /Contents is ten bytes: a DER sequence of five, 30 03 01 02 03, followed by five zero bytes
    // of padding. The gap in /ByteRange runs from 100 to 120, which is 20 bytes and equals the
    // number of hex digits.
    std::string value =
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
        "/M (D:20250131235959Z) /ByteRange [0 100 120 50] /Contents <30030102030000000000> >>";
    std::string acroform = "/AcroForm 5 0 R";
};

// The references in SigParts rely on this numbering: 5 is the form, 6 the widget and 7 the
// signature value. The widget is reached both from the form's /Fields and from the page's /Annots.
std::string signature_pdf(const SigParts& p) {
    Doc d;
    d.catalog_extra = p.acroform;
    d.page_extra = "/Annots [6 0 R]";
    d.objects = {{5, p.form}, {6, p.widget}, {7, p.value}};
    return make_pdf(d);
}

// Changes the first occurrence. Text that is not found fails the test, since the variant would
// otherwise equal the plain document and prove nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The file cannot be parsed, so whatever depends on it is indeterminate, while entries decided
// from the facts of the report keep their answers.
TEST(ApplicabilitySurfaces, UnreadableFileLeavesReportDerivedEntries) {
    const std::string junk = "not a pdf at all";
    const auto all = inspect_applicability_surfaces(bytes_of(junk), {true, true, false, false});
    // One entry is expected for each registered check, even when the file gives nothing to go on.
    ASSERT_EQ(all.size(), check_registry().size());
    for (auto id : {kForm, kSemantic, kOcr})
        EXPECT_EQ(entry_for(all, id),
                  (ApplicabilityEntry{std::string(id), State::indeterminate, "pdf_unreadable"}));
    EXPECT_EQ(entry_for(all, "kivora.check.region-emptiness").evidence_code,
              "report_derived_regions_present");
    // Here the last fact alone is set, and the declared OCR layer makes the check applicable
    // although the file is unreadable.
    const auto declared = inspect(junk, kOcr, {false, false, false, true});
    EXPECT_EQ(declared.state, State::applicable);
    EXPECT_EQ(declared.evidence_code, "report_derived_ocr_layer_declared");
}

// The exact shape a signing step writes counts as no form at all. Each variant departs from it in
// one detail, and that one detail is enough to make the form count, and its field title count as a
// label.
TEST(ApplicabilitySurfaces, SignatureOnlyFormIsNoFormSurface) {
    const auto plain = inspect(signature_pdf({}), kForm);
    EXPECT_EQ(plain.state, State::absent);
    EXPECT_EQ(plain.evidence_code, "no_form_surface");
    EXPECT_EQ(inspect(signature_pdf({}), kSemantic).evidence_code, "no_semantic_surface");

    struct Variant {
        const char* name;
        SigParts parts;
    };
    SigParts sigflags, rect, ninth, literal, direct, range, date, title;
    sigflags.form = replaced(sigflags.form, "/SigFlags 3", "/SigFlags 1");
    rect.widget = replaced(rect.widget, "[0 0 0 0]", "[0 0 10 10]");
    ninth.widget = replaced(ninth.widget, "/F 132", "/F 132 /Ff 0");
    // Spells the same ten bytes as the hex string, with the character 0 standing for 0x30. The
    // value is identical and just the notation differs, which already leaves the accepted shape.
    literal.value =
        replaced(literal.value, "<30030102030000000000>", "(0\\003\\001\\002\\003\\000\\000\\000\\000\\000)");
    // Places the same dictionary directly in the catalog. Object 5 stays in the file without a
    // reference from there.
    direct.acroform = "/AcroForm << /Fields [6 0 R] /SigFlags 3 >>";
    // Makes the gap 21 bytes while /Contents keeps its 20 hex digits.
    range.value = replaced(range.value, "[0 100 120 50]", "[0 100 121 50]");
    date.value = replaced(date.value, "D:20250131235959Z", "D:20250131235959+01'00");
    title.widget = replaced(title.widget, "(Signature1)", "(Signature2)");
    const Variant variants[] = {{"SigFlags 1", sigflags},      {"visible rect", rect},  {"ninth key", ninth},
                                {"literal contents", literal}, {"direct form", direct}, {"byte range", range},
                                {"offset date", date},         {"other title", title}};
    for (const auto& v : variants) {
        const auto e = inspect(signature_pdf(v.parts), kForm);
        EXPECT_EQ(e.state, State::applicable) << v.name;
        EXPECT_EQ(e.evidence_code, "acroform_present") << v.name;
        EXPECT_EQ(inspect(signature_pdf(v.parts), kSemantic).evidence_code, "form_labels_present") << v.name;
    }
}

// Each case builds one small document and asks for a single check. Designated initializers name
// the pieces that differ, and the rest keep the defaults of Doc.
TEST(ApplicabilitySurfaces, SurfaceDerivations) {
    struct Case {
        const char* name;
        Doc doc;
        std::string_view id;
        State state;
        std::string_view code;
    };
    // Some outcomes are easy to misread. A structure tree that resolves to null counts as absent,
    // but a reference to an object that does not exist makes the answer indeterminate. In names
    // #4F is an escape for O, so the marker is found, while #4G is no escape. A page count that
    // disagrees leaves the OCR check undecided, unless a marker turns up in another stream: one
    // found marker settles the question however incomplete the page walk is.
    const Case cases[] = {
        {"link with contents",
         {.page_extra = "/Annots [5 0 R]",
          .objects = {{5, "<< /Type /Annot /Subtype /Link "
                          "/Rect [0 0 1 1] /Contents (x) >>"}}},
         kSemantic,
         State::applicable,
         "accessible_name_present"},
        {"widget without form",
         {.page_extra = "/Annots [5 0 R]",
          .objects = {{5, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] >>"}}},
         kForm,
         State::applicable,
         "widget_annotation_present"},
        {"form field only",
         {.objects = {{5, "<< /FT /Tx /T (a) >>"}}},
         kForm,
         State::applicable,
         "form_field_present"},
        {"form without labels",
         {.objects = {{5, "<< /FT /Tx /T (a) >>"}}},
         kSemantic,
         State::applicable,
         "form_labels_present"},
        {"field label",
         {.objects = {{5, "<< /TU (Name) >>"}}},
         kSemantic,
         State::applicable,
         "form_labels_present"},
        {"struct tree",
         {.catalog_extra = "/StructTreeRoot 5 0 R", .objects = {{5, "<< /Type /StructTreeRoot >>"}}},
         kSemantic,
         State::applicable,
         "structure_tree_present"},
        {"struct tree null",
         {.catalog_extra = "/StructTreeRoot 5 0 R", .objects = {{5, "null"}}},
         kSemantic,
         State::absent,
         "no_semantic_surface"},
        {"expansion",
         {.objects = {{5, "<< /E (expansion) >>"}}},
         kSemantic,
         State::applicable,
         "expansion_text_present"},
        {"dangling reference",
         {.objects = {{5, "<< /Foo 99 0 R >>"}}},
         kForm,
         State::indeterminate,
         "object_unreadable"},
        {"dangling reference, semantic",
         {.objects = {{5, "<< /Foo 99 0 R >>"}}},
         kSemantic,
         State::indeterminate,
         "object_unreadable"},
        {"marked content q/MP",
         {.content = "q/MP Q"},
         kSemantic,
         State::applicable,
         "marked_content_present"},
        {"marked content in string",
         {.content = "(BDC) Tj"},
         kSemantic,
         State::applicable,
         "marked_content_present"},
        {"BDCx is no operator", {.content = "BDCx xMP"}, kSemantic, State::absent, "no_semantic_surface"},
        {"escaped marker",
         {.content = "/Kivora#4FCR MP"},
         kOcr,
         State::applicable,
         "ocr_layer_sequence_present"},
        {"longer name", {.content = "/KivoraOCRx BMC EMC"}, kOcr, State::absent, "no_ocr_layer_sequence"},
        // The semantic probe stops at marked content before parsing it; the OCR probe parses it itself.
        {"marked content that parses, OCR",
         {.content = "q/MP Q"},
         kOcr,
         State::absent,
         "no_ocr_layer_sequence"},
        {"marked content that does not parse, OCR",
         {.content = "BDC (unterminated"},
         kOcr,
         State::indeterminate,
         "content_stream_unreadable"},
        {"marked content that does not parse, semantic",
         {.content = "BDC (unterminated"},
         kSemantic,
         State::applicable,
         "marked_content_present"},
        {"bad escape", {.content = "/Kivora#4GCR BMC EMC"}, kOcr, State::absent, "no_ocr_layer_sequence"},
        {"missing content stream",
         {.page_extra = "/Contents 9 0 R"},
         kOcr,
         State::indeterminate,
         "content_stream_unreadable"},
        {"count disagrees",
         {.objects = {{5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"}},
          .pages = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 3 >>"},
         kOcr,
         State::indeterminate,
         "page_tree_unreadable"},
        {"count disagrees, marker in a form xobject",
         {.page_extra = "/Resources << /XObject << /X 5 0 R >> >>",
          .objects = {{5, "stream:<< /Type /XObject "
                          "/Subtype /Form /BBox [0 0 1 1] >>|/KivoraOCR BMC EMC"}},
          .pages = "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"},
         kOcr,
         State::applicable,
         "ocr_layer_sequence_present"},
    };
    for (const auto& c : cases) {
        const auto e = inspect(make_pdf(c.doc), c.id);
        EXPECT_EQ(e.state, c.state) << c.name;
        EXPECT_EQ(e.evidence_code, c.code) << c.name;
    }
}

// The catalog has no /Pages, so no page can be reached from it. The form stream is still probed as
// an object of the file: with the marker the check is applicable, and without it the unreadable
// page tree leaves the question open.
TEST(ApplicabilitySurfaces, MissingPagesWithAndWithoutMarker) {
    const auto pdf = [](std::string_view form_content) {
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.add_object(2, "<< /Type /Page /MediaBox [0 0 1 1] /Resources << /XObject << /X 3 0 R >> >> >>");
        b.add_stream(3, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", form_content);
        b.end_xref_table("<< /Root 1 0 R >>");
        return b.bytes();
    };
    const auto found = inspect(pdf("/KivoraOCR BMC EMC"), kOcr);
    EXPECT_EQ(found.state, State::applicable);
    EXPECT_EQ(found.evidence_code, "ocr_layer_sequence_present");
    const auto missing = inspect(pdf("q Q"), kOcr);
    EXPECT_EQ(missing.state, State::indeterminate);
    EXPECT_EQ(missing.evidence_code, "page_tree_unreadable");
}

// The scanners work on raw bytes and know nothing of strings or comments, so "(BDC)" and "%DP"
// count as operators and "(/KivoraOCR)" as a marker. What matters is the neighbouring byte: a
// slash or bracket ends a name or operator, while a further letter makes it a different one, as in
// "/KivoraOCRx" and "xMP".
TEST(ApplicabilitySurfaces, ByteScanners) {
    struct Case {
        std::string_view bytes;
        bool marker;
        bool marked;
    };
    const Case cases[] = {
        {"/KivoraOCR", true, false},    {"/Kivora#4fCR", true, false},
        {"/Kivora#4GCR", false, false}, {"/KivoraOCRx", false, false},
        {"//KivoraOCR", true, false},   {"/KivoraOCR/x", true, false},
        {"/Kivora#4", false, false},    {"(/KivoraOCR)", true, false},
        {"q/MP", false, true},          {"MP", false, true},
        {"xMP", false, false},          {"BDCx", false, false},
        {"(BDC)", false, true},         {"%DP\n", false, true},
        {"/Tag BMC", false, true},      {"/KivoraOCRKivoraOCR", false, false},
    };
    // Both scanners run on each input, so a marker name must not pass for an operator, nor an
    // operator for a marker.
    for (const auto& c : cases) {
        EXPECT_EQ(has_ocr_marker(bytes_of(c.bytes)), c.marker) << c.bytes;
        EXPECT_EQ(has_marked_content_operators(bytes_of(c.bytes)), c.marked) << c.bytes;
    }
}

TEST(ApplicabilitySurfaces, DerAndDatePredicates) {
    using namespace std::string_literals;
    struct Der {
        std::string bytes;
        bool ok;
    };
    // The s suffix keeps embedded zero bytes, which a plain literal would end at. Accepted are an
    // empty value, zeros alone, and one sequence followed by zeros. Refused are a nonzero byte in
    // the padding, a body cut short, and another tag. Lengths must use their shortest form: 81 05
    // is refused because 5 fits in one byte, and 82 00 80 because 81 80 is enough for 128.
    const Der der[] = {
        {"", true},
        {"\0\0\0"s, true},
        {"\x30\x81\x05\x01\x02\x03\x04\x05"s, false},
        {"\x30\x03\x01\x02\x03\0\0"s, true},
        {"\x30\x03\x01\x02\x03\0\x01"s, false},
        {"\x30\x03\x01\x02"s, false},
        {"\x30\x81\x80"s + std::string(0x80, '\x01') + "\0"s, true},
        {"\x30\x82\x00\x80"s + std::string(0x80, '\x01'), false},
        {"\x30\x84\x00\x00\x00\x01\x01"s, false},
        {"\x31\x00"s, false},
    };
    // The size stands in for the bytes in the message, since they are not printable.
    for (const auto& d : der)
        EXPECT_EQ(is_zero_padded_der(d.bytes), d.ok) << d.bytes.size();
    // Exactly fourteen digits and a closing Z pass. An offset, two extra digits or a letter among
    // the digits each fail.
    EXPECT_TRUE(is_utc_pdf_date("D:20250131235959Z"));
    EXPECT_FALSE(is_utc_pdf_date("D:20250131235959+01'00"));
    EXPECT_FALSE(is_utc_pdf_date("D:2025013123595900Z"));
    EXPECT_FALSE(is_utc_pdf_date("D:2025013123595aZ"));
}

TEST(ApplicabilitySurfaces, ValuePredicates) {
    using saprel::PdfObject;
    // Negative zero compares equal to zero and so passes. An empty list passes as well, having no
    // number that could differ, while NaN equals nothing and fails.
    const std::vector<PdfObject> zeros{PdfObject::integer(0), PdfObject::real(0.0F), PdfObject::real(-0.0F)};
    EXPECT_TRUE(all_numbers_zero(zeros));
    EXPECT_TRUE(all_numbers_zero({}));
    const std::vector<PdfObject> nan{PdfObject::real(std::numeric_limits<float>::quiet_NaN())};
    EXPECT_FALSE(all_numbers_zero(nan));
    // The generation takes part in the match: 4 1 is found but 4 0 is not.
    const std::vector<PdfObject> refs{PdfObject::reference(4, 1)};
    EXPECT_TRUE(array_has_reference(refs, {4, 1}));
    EXPECT_FALSE(array_has_reference(refs, {4, 0}));
    saprel::PdfDocument doc = saprel::new_document();
    // Object 1 exists and is null, while no object 9 is added. A reference to the first counts as
    // null, but a reference that leads nowhere counts as non-null, so a broken link is not
    // mistaken for an empty value.
    doc.objects[{1, 0}] = PdfObject::null();
    saprel::Dictionary dict;
    dict.set("Missing", PdfObject::reference(9));
    dict.set("Null", PdfObject::reference(1));
    dict.set("Direct", PdfObject::null());
    dict.set("Name", PdfObject::name("Sig"));
    EXPECT_TRUE(dict_has_non_null(doc, dict, "Missing"));
    EXPECT_FALSE(dict_has_non_null(doc, dict, "Null"));
    EXPECT_FALSE(dict_has_non_null(doc, dict, "Direct"));
    EXPECT_FALSE(dict_has_non_null(doc, dict, "Absent"));
    EXPECT_TRUE(dict_name_equals(dict, "Name", "Sig"));
    EXPECT_FALSE(dict_name_equals(dict, "Null", "Sig"));
    // The second call passes the same number of keys with one name changed, so comparing the count
    // alone would not be enough.
    EXPECT_TRUE(dict_keys_exactly(dict, {"Missing", "Null", "Direct", "Name"}));
    EXPECT_FALSE(dict_keys_exactly(dict, {"Missing", "Null", "Direct", "Other"}));
}

} // namespace

} // namespace applicability_surfaces_test
