// Each file carries a name in one hidden channel; after the document-wide steps and the final qpdf write,
// independent tools (qpdf, pdfinfo, pdfdetach, pdftotext) must not find it, while the page text stays.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "platform/child_process.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/engine/hidden_content.hpp"
#include "redaction_core/engine/semantic_text.hpp"
#include "redaction_core/qpdf.hpp"
#include "saprel/writer.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_hidden_oracle_test {

namespace {

using hidden_test::BaseDoc;
using hidden_test::Obj;

// The fixtures below spell this name out in their own literals, except the thumbnail, which uses
// the constant. The search is for one contiguous run of bytes, so a changed name has to be changed
// in each fixture too.
constexpr std::string_view kName = "Jonathan Quarrington";

// The whole file with every stream decoded and no object streams.
std::string qdf_view(const std::filesystem::path& file) {
    // Without object streams each object is written out as plain text, so a name inside a
    // dictionary can be found by a byte search just like one inside a decoded stream. The final
    // "-" sends the result to standard output, which run_tool returns.
    return hidden_test::run_tool("qpdf", {"--qdf", "--object-streams=disable", file.string(), "-"});
}

// What the tools report about a file: the uncompressed file, its XMP, its attachments and its objects.
std::string oracle_view(const std::filesystem::path& file) {
    const std::string path = file.string();
    // One search over the joined text covers all the tools at once. The newlines between the parts
    // keep a match from forming out of the end of one output and the start of the next.
    return qdf_view(file) + "\n" + hidden_test::run_tool("pdfinfo", {"-meta", path}) + "\n" +
           hidden_test::run_tool("pdfdetach", {"-list", path}) + "\n" +
           hidden_test::run_tool("pdftotext", {path, "-"}) + "\n" +
           hidden_test::run_tool("qpdf", {"--json", path});
}

class HiddenChannels : public qpdf_test::QpdfFixture {
protected:
    // Runs the document-wide steps on the file and writes the result as the pipeline does.
    std::filesystem::path cleaned(const std::string& input) {
        // A failed load is reported inside load, which then hands back a new document, so the
        // steps below still run although the test has already failed.
        saprel::PdfDocument doc = hidden_test::load(input);
        using namespace redaction_core::engine;
        remove_metadata(doc);
        remove_comment_annotations(doc);
        strip_signature_identity(doc);
        remove_thumbnails(doc);
        remove_actions(doc);
        remove_inert_links(doc);
        remove_embedded_files(doc);
        // The checks here are EXPECT, not ASSERT: a fatal gtest assertion returns without a value,
        // which a function returning a path cannot do. After a failure the remaining steps
        // therefore still run.
        EXPECT_TRUE(remove_semantic_text(doc).failures.empty());
        saprel::Bytes out;
        EXPECT_TRUE(saprel::save_document(doc, out).has_value());
        // The view takes its length from the vector, because PDF bytes can contain zeros that
        // would end a C string early.
        write_file("edited.pdf", std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
        auto written = redaction_core::qpdf::qpdf_final_write(redaction_core::qpdf::QpdfSettings{},
                                                              dir_ / "edited.pdf", dir_ / "final.pdf", "1.7");
        EXPECT_TRUE(written.has_value());
        return dir_ / "final.pdf";
    }
};

struct Channel {
    const char* what;
    BaseDoc doc;
};

// The position in the returned vector is the test parameter, so the number of entries has to agree
// with the range given to INSTANTIATE_TEST_SUITE_P.
std::vector<Channel> one_channel_files() {
    const std::string xmp =
        "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator><rdf:Seq><rdf:li>Jonathan "
        "Quarrington</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></"
        "x:xmpmeta><?xpacket end='w'?>";
    std::vector<Channel> channels;
    {
        BaseDoc d;
        d.trailer_extra = "/Info 10 0 R";
        d.objects = {Obj(10, "<< /Author (Jonathan Quarrington) /Title (Quarterly) >>")};
        channels.push_back({"Info author", d});
    }
    {
        BaseDoc d;
        d.catalog_extra = "/Metadata 10 0 R";
        d.objects = {Obj(10, "<< /Type /Metadata /Subtype /XML >>", xmp)};
        channels.push_back({"XMP dc:creator", d});
    }
    {
        BaseDoc d;
        d.page_extra = "/Thumb 10 0 R";
        // 20 by 1 pixels at 8 bits of gray need 20 bytes, exactly the length of the name, so the
        // pixel data is the name itself.
        d.objects = {Obj(10, "<< /Width 20 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                         std::string(kName))};
        channels.push_back({"page thumbnail", d});
    }
    {
        BaseDoc d;
        // Two scripts are reached by different routes: the open action holds its code as a string,
        // the name tree entry points to a stream. Clearing just one of them leaves the name in the
        // file.
        d.catalog_extra = "/OpenAction 10 0 R /Names << /JavaScript << /Names [(init) 11 0 R] >> >>";
        d.objects = {Obj(10, "<< /S /JavaScript /JS (app.alert('Jonathan Quarrington')) >>"),
                     Obj(11, "<< /S /JavaScript /JS 12 0 R >>"),
                     Obj(12, "<< >>", "console.println('Jonathan Quarrington');")};
        channels.push_back({"OpenAction and document JavaScript", d});
    }
    {
        BaseDoc d;
        // The name appears as the key in the name tree, in both file name entries and in the
        // attached data.
        d.catalog_extra = "/Names << /EmbeddedFiles << /Names [(Jonathan Quarrington.txt) 10 0 R] >> >>";
        d.objects = {Obj(10,
                         "<< /Type /Filespec /F (Jonathan Quarrington.txt) /UF (Jonathan Quarrington.txt) "
                         "/EF << /F 11 0 R >> >>"),
                     Obj(11, "<< /Type /EmbeddedFile >>", "Statement of Jonathan Quarrington")};
        channels.push_back({"embedded file", d});
    }
    {
        BaseDoc d;
        // This file is reached from the page, not from the catalog's name tree, and its file name
        // is neutral, so the attached data alone gives the name away.
        d.page_extra = "/AF [10 0 R]";
        d.objects = {Obj(10, "<< /Type /Filespec /F (notes.txt) /EF << /F 11 0 R >> >>"),
                     Obj(11, "<< /Type /EmbeddedFile >>", "Jonathan Quarrington")};
        channels.push_back({"associated file of a page", d});
    }
    {
        BaseDoc d;
        // The popup is not listed in /Annots. It hangs on the text annotation and points back to
        // it, so the two objects refer to each other.
        d.page_extra = "/Annots [10 0 R 11 0 R]";
        d.objects = {Obj(10, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Jonathan "
                             "Quarrington) /Popup 12 0 R >>"),
                     Obj(11, "<< /Type /Annot /Subtype /FreeText /Rect [40 40 200 60] /DA (/Helv 12 Tf 0 g) "
                             "/Contents (Jonathan Quarrington) >>"),
                     Obj(12, "<< /Type /Annot /Subtype /Popup /Rect [10 10 30 30] /Parent 10 0 R >>")};
        channels.push_back({"comment annotations", d});
    }
    {
        BaseDoc d;
        d.page_extra = "/Annots [10 0 R]";
        d.objects = {Obj(10, "<< /Type /Annot /Subtype /Link /Rect [10 10 30 30] /A << /S /URI /URI "
                             "(https://example.com/Jonathan Quarrington) >> >>")};
        channels.push_back({"link with URI", d});
    }
    {
        BaseDoc d;
        // The glyphs drawn are just "J. Q.", so the name exists only in the property list. This
        // content replaces the default of BaseDoc and must repeat the "Keep this text" line that
        // the test looks for.
        d.content =
            "/Span << /ActualText (Jonathan Quarrington) >> BDC BT /F1 12 Tf 72 650 Td (J. Q.) Tj ET EMC "
            "BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET";
        channels.push_back({"ActualText on marked content", d});
    }
    {
        BaseDoc d;
        d.catalog_extra = "/StructTreeRoot 10 0 R /MarkInfo << /Marked true >>";
        d.objects = {Obj(10, "<< /Type /StructTreeRoot /K 11 0 R >>"),
                     Obj(11,
                         "<< /Type /StructElem /S /Figure /P 10 0 R /Pg 3 0 R /K 0 /Alt (Photo of Jonathan "
                         "Quarrington) >>")};
        channels.push_back({"Alt on a figure tag", d});
    }
    return channels;
}

// The base fixture is already a gtest Test, so the parameter is mixed in through
// WithParamInterface instead of TestWithParam, which would bring in a second Test base.
class HiddenChannel : public HiddenChannels, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HiddenChannel, NameIsGoneFromEveryToolAndPageTextStays) {
    static const std::vector<Channel> channels = one_channel_files();
    const Channel& c = channels.at(GetParam());
    SCOPED_TRACE(c.what);
    const std::string input = hidden_test::pdf_of(c.doc);
    write_file("input.pdf", input);
    // The name has to be visible before cleaning. Otherwise its absence afterwards would prove
    // nothing, so the test stops here.
    ASSERT_NE(qdf_view(dir_ / "input.pdf").find(kName), std::string::npos) << "fixture carries no name";
    const std::filesystem::path out = cleaned(input);
    const std::string view = oracle_view(out);
    EXPECT_EQ(view.find(kName), std::string::npos);
    // The search includes the Tj operator, so it is met by the page content in the uncompressed
    // file and not by the plain words from pdftotext.
    EXPECT_NE(view.find("(Keep this text) Tj"), std::string::npos);
}

// The range is half open: 0 to 9 for the ten channels. A channel added without raising the 10
// would not be run, and a larger bound makes channels.at throw.
INSTANTIATE_TEST_SUITE_P(OneChannelEach, HiddenChannel, ::testing::Range<std::size_t>(0, 10));

} // namespace

} // namespace engine_hidden_oracle_test
