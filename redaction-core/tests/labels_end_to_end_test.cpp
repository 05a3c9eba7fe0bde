// End to end: a name is removed from a page by the content rewriter but stays in a bookmark, a field
// tooltip, a structure element's /Alt, a link's /Contents and /Dest, a named destination and the XMP
// title. The sweeps find each copy with its location; after scrubbing, qpdf (its JSON description and its
// uncompressed rewrite) and pdftotext find it in none of the scrubbed surfaces, and exactly in the
// surfaces that scrubbing does not cover.

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/labels/label_sweep.hpp"
#include "redaction_core/labels/metadata_sweep.hpp"
#include "redaction_core/labels/needles.hpp"
#include "redaction_core/labels/scrub.hpp"

#include "labels_support.hpp"

#include "platform/child_process.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"
#include "saprel/writer.hpp"
#include "testing/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace labels_end_to_end_test {

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
namespace fs = std::filesystem;
using namespace redaction_core::labels;
using saprel::ObjectId;

// Spelled exactly as in fixture(), because occurrences() compares bytes; the needle checked in the
// test is the lower-cased form of the same text.
constexpr std::string_view kName = "Jonathan Quarrington";

// Builds a one-page file with eight copies of the name: one in the page's content, which
// redact_first_page takes out, and seven elsewhere, in objects 11, 20, 21 (two copies), 31, 41 and
// 50. The test's expected hits repeat these object numbers and depend on the key order inside
// object 21, so a change here has to be carried over there.
std::string fixture() {
    const std::string name = "(Jonathan Quarrington)";
    const std::string xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
                            "22-rdf-syntax-ns#'><rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/"
                            "1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Jonathan Quarrington</rdf:li>"
                            "</rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [20 0 R] >> "
                    "/StructTreeRoot 40 0 R /MarkInfo << /Marked true >> /Names << /Dests 31 0 R >> "
                    "/Metadata 50 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> /Annots [20 0 R 21 0 R] /StructParents 0 >>");
    // The second line's baseline lies 50 units below the first, outside the region the test
    // redacts, so it must survive and shows later that the rest of the page was left alone.
    b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (Jonathan Quarrington) Tj ET\n"
                             "BT /F1 12 Tf 72 650 Td (Case summary) Tj ET\n");
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_object(10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>");
    b.add_object(11, "<< /Title " + name + " /Parent 10 0 R /Dest [3 0 R /XYZ 0 792 0] >>");
    b.add_object(20, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (client) /TU " + name +
                         " /Rect [300 600 500 620] /P 3 0 R >>");
    // The string /Dest equals the key in object 31, which makes this a link to a named destination
    // and puts the name twice into one object.
    b.add_object(21, "<< /Type /Annot /Subtype /Link /Rect [72 640 200 660] /Border [0 0 0] /Contents " + name +
                         " /Dest " + name + " >>");
    b.add_object(31, "<< /Names [" + name + " [3 0 R /XYZ 0 700 0]] >>");
    b.add_object(40, "<< /Type /StructTreeRoot /K 41 0 R >>");
    b.add_object(41, "<< /Type /StructElem /S /Figure /P 40 0 R /Pg 3 0 R /Alt " + name + " >>");
    b.add_stream(50, "<< /Type /Metadata /Subtype /XML >>", xmp);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Removes what lies under `region` from the first page's content; the glyphs taken out.
std::vector<content::RemovedGlyph> redact_first_page(saprel::PdfDocument& doc, content::Rect region) {
    const saprel::ObjectId page = saprel::page_ids_with_fallback(doc).ids.at(0);
    const std::vector<ObjectId> streams = saprel::page_content_ids(doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, streams);
    auto parsed = saprel::decode_content_strict(saprel::ByteView(decoded.bytes.data(), decoded.bytes.size()));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return {};
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    const detect::PaintResourceContext resources = detect::load_page_resources(doc, page);
    const std::vector<content::RegionRect> regions = {{0, region}};
    // The rewriter gets a pointer to `resources`, which therefore has to live until the call
    // returns. The parsed operations are moved in, and the rewritten sequence comes back in
    // out.operations.
    content::RewriteOutput out = content::rewrite_content(std::move(parsed->operations), fonts.fonts, regions,
                                                          {.paint_context = &resources});
    auto encoded = saprel::encode_content(saprel::PdfContent{out.operations});
    EXPECT_TRUE(encoded.has_value());
    // The fixture's page has a single content stream, so writing the encoded operations into the
    // first one replaces all of the page's content. If encoding failed, the stream stays as it was
    // and the failure is already recorded.
    if (encoded) saprel::replace_stream_content(doc, streams.front(), *encoded);
    // Moved explicitly: a member of a local object is not moved on return by itself, so the vector
    // would be copied.
    return std::move(out.removed_glyphs);
}

// Owns a temporary directory for one test: created in the constructor, removed with its contents
// in the destructor. It is passed by reference, as in qpdf_counts, since the destructor of a copy
// would delete the directory under the original.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kivora-labels-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `pattern` holds the real path only once
        // the call has succeeded. On failure dir_ stays empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    fs::path write(const std::string& name, saprel::PdfDocument& doc) const {
        saprel::Bytes bytes;
        EXPECT_TRUE(saprel::save_document(doc, bytes).has_value());
        const fs::path path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to qpdf or pdftotext.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path path(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// Runs a command line tool for at most 60 seconds and returns its standard output. A child that
// could not be run is recorded as a failure and yields an empty string, in which every later
// search finds nothing.
std::string run(const std::string& program, std::vector<std::string> args) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(60);
    auto result = kivora_platform::run_child(options);
    EXPECT_TRUE(result.has_value()) << program;
    if (!result) return {};
    EXPECT_EQ(result->end, kivora_platform::ChildEnd::Exited);
    // qpdf exits with 3 when it finished its work but had warnings, so that counts as success
    // here.
    EXPECT_TRUE(result->exit_code == 0 || result->exit_code == 3) << program;
    return {result->stdout_bytes.begin(), result->stdout_bytes.end()};
}

using kivora_testing::read_file;

// The search resumes one byte after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The name cannot overlap itself, so for it this is the plain number of copies.
std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Occurrences of the name in the JSON description and in the uncompressed rewrite by qpdf.
std::pair<std::size_t, std::size_t> qpdf_counts(const Scratch& dir, const fs::path& pdf) {
    const std::string json = run("qpdf", {"--json=2", "--json-key=qpdf", pdf.string()});
    // Named after the input's stem, so before.pdf and after.pdf get separate rewrites in the same
    // directory.
    const fs::path qdf = dir.path(pdf.stem().string() + ".qdf.pdf");
    // Compressed streams and object streams would hide the name from a byte search; this form
    // writes both out in plain bytes.
    run("qpdf", {"--qdf", "--object-streams=disable", pdf.string(), qdf.string()});
    return {occurrences(json, kName), occurrences(read_file(qdf), kName)};
}

TEST(LabelsEndToEnd, RemovedNameFoundInLabelsAndScrubbed) {
    auto loaded = saprel::load_pdf_bounded(fixture());
    ASSERT_TRUE(loaded.has_value());
    saprel::PdfDocument doc = std::move(*loaded);
    // The name's baseline at y = 700 falls between 695 and 715, while the other line at y = 650
    // lies below the region.
    const std::vector<content::RemovedGlyph> removed = redact_first_page(doc, {70, 695, 250, 715});
    const auto needles = removed_text_needles(removed);
    ASSERT_TRUE(needles.has_value());
    ASSERT_EQ(needles->singles.size(), 1U);
    // The glyphs of the one text show join into a single needle, lower-cased and with its space
    // kept.
    EXPECT_EQ(needles->singles[0].view(), "jonathan quarrington");

    // The labels that hold the name.
    const LabelSweep sweep = sweep_labels(doc);
    EXPECT_TRUE(sweep.notes.empty());
    // One budget is handed to both the label matching and the metadata sweep below, so the two
    // draw on the same allowance.
    MatchBudget budget;
    EXPECT_EQ(count_label_matches(sweep.entries, &*needles, budget), (LabelMatchCount{false, 3}));
    std::vector<std::pair<LabelKind, std::optional<ObjectId>>> found;
    for (const LabelEntry& e : sweep.entries) {
        // Pages count from 1. The bookmark gets its page through its /Dest, the widget and the
        // link through the page they are placed on.
        EXPECT_EQ(e.page, 1U);
        found.emplace_back(e.kind, e.object);
    }
    const std::vector<std::pair<LabelKind, std::optional<ObjectId>>> expected_labels = {
        {LabelKind::BookmarkTitle, ObjectId{11, 0}},
        {LabelKind::FormTooltip, ObjectId{20, 0}},
        {LabelKind::AnnotationDescription, ObjectId{21, 0}}};
    EXPECT_EQ(found, expected_labels);

    // Every string and the XMP title, each with its location.
    const auto strings = sweep_metadata_labels(doc, &*needles, budget);
    ASSERT_TRUE(strings.has_value());
    EXPECT_FALSE(strings->note.has_value()) << *strings->note;
    // Hits come in object order, and in object 21 the later key /Dest precedes /Contents. Only the
    // two annotations carry a page: unlike the label sweep, this one gives none for the bookmark.
    // The last field is true just for the document metadata.
    const std::vector<MetadataHit> expected_hits = {
        {"/Title", std::nullopt, ObjectId{11, 0}, false},
        {"/TU", 1, ObjectId{20, 0}, false},
        {"/Dest", 1, ObjectId{21, 0}, false},
        {"/Contents", 1, ObjectId{21, 0}, false},
        {"/Names[0] (name-tree key)", std::nullopt, ObjectId{31, 0}, false},
        {"/Alt", std::nullopt, ObjectId{41, 0}, false},
        {"document metadata (XMP)", std::nullopt, ObjectId{50, 0}, true},
    };
    EXPECT_EQ(strings->hits, expected_hits);

    Scratch dir;
    const fs::path before = dir.write("before.pdf", doc);
    // Seven copies: title, tooltip, link description and target, name-tree key, /Alt, XMP (the JSON
    // description leaves stream data out).
    EXPECT_EQ(qpdf_counts(dir, before), (std::pair<std::size_t, std::size_t>{6, 7}));

    // scrub_labels receives no needles, so it goes by kind of label and not by whether a label
    // matched. It takes away three of the seven copies, which turns the counts of 6 and 7 above
    // into 3 and 4.
    const ScrubCounts counts = scrub_labels(doc);
    const ScrubCounts expected_counts = {{LabelKind::BookmarkTitle, 1},
                                         {LabelKind::FormTooltip, 1},
                                         {LabelKind::AnnotationDescription, 1}};
    EXPECT_EQ(counts, expected_counts);
    const fs::path after = dir.write("after.pdf", doc);
    // Left: the link target, the name-tree key, /Alt and XMP, which scrubbing does not cover. The JSON
    // description lists every object of the saved file, the unreachable outline item included.
    EXPECT_EQ(qpdf_counts(dir, after), (std::pair<std::size_t, std::size_t>{3, 4}));
    const std::string json = run("qpdf", {"--json=2", "--json-key=qpdf", after.string()});
    // The colon restricts the search to dictionary keys, so an object that merely has /Outlines as
    // its /Type value does not count.
    EXPECT_EQ(json.find("\"/Outlines\":"), std::string::npos);
    EXPECT_EQ(json.find("\"/TU\":"), std::string::npos);

    const std::string text = run("pdftotext", {after.string(), "-"});
    // Looking for the surname alone also catches a name that was removed only in part.
    EXPECT_EQ(text.find("Quarrington"), std::string::npos);
    // Text that must still be there proves that pdftotext really produced output; the search
    // before it would succeed on an empty string as well.
    EXPECT_NE(text.find("Case summary"), std::string::npos);
    EXPECT_TRUE(sweep_labels(doc).entries.empty());
}

} // namespace

} // namespace labels_end_to_end_test
