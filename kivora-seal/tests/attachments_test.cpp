/*
 * Tests the attachment code on small PDFs built from text. Results are examined in three ways: by
 * outside programs, by searching the saved bytes, and through the parsed objects. Most tests go
 * through make_pdf for the input, attach for the change and load for the result; these helpers
 * mark a failure and carry on with an empty value. Many error texts are compared whole, so
 * rewording a message in the library means changing it here as well.
 */
#include "kivora_seal/attachments.hpp"

#include "platform/child_process.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/writer.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <zlib.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace attachments_test {

namespace {

using namespace kivora_seal;
using kivora_testing::PdfBuilder;
using saprel::Bytes;
using saprel::ObjectId;

Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
std::string to_text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A one-page document; `catalog_extra` goes into the catalog, `more` adds objects from number 5 on.
Bytes make_pdf(std::string_view catalog_extra = "",
               const std::vector<std::pair<int, std::string>>& more = {}) {
    // Objects 1 to 4 are the catalog, the page tree, the page and its content, which is why
    // callers number their own objects from 5 and can refer to them in catalog_extra.
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.add_stream(4, "<< >>", "BT ET");
    for (const auto& [num, body] : more) {
        // A body with this prefix becomes an embedded-file stream holding the rest of the text:
        // substr(7) drops the seven characters, so "stream:keep me" stores "keep me".
        if (body.starts_with("stream:"))
            b.add_stream(num, "<< /Type /EmbeddedFile >>", body.substr(7));
        else
            b.add_object(num, body);
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return to_bytes(b.bytes());
}

// The defaults are those of an audit report. A failure is recorded with EXPECT, because the ASSERT
// macros can only be used in functions that return void, and the empty result then makes the
// caller's checks fail too.
Bytes attach(const Bytes& pdf, std::string_view name, std::string_view data,
             std::string_view mime = "application/json",
             std::string_view description = "Kivora verifiable-redaction audit report") {
    auto attached = attach_file_to_pdf(pdf, name, mime, description, to_bytes(data));
    EXPECT_TRUE(attached.has_value()) << (attached ? "" : attached.error().message);
    return attached ? attached->bytes : Bytes{};
}

saprel::PdfDocument load(const Bytes& pdf) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    // Falls back to an empty document so that the caller has something to work on after the
    // recorded failure.
    return doc ? std::move(*doc) : saprel::new_document();
}

// The tree's flat pair list of a saved file.
std::vector<saprel::PdfObject> tree_pairs(const Bytes& pdf) {
    // Names and file specifications alternate in this list, so for a single attachment element 0
    // is its name and element 1 its file specification.
    auto doc = load(pdf);
    auto pairs = saprel::collect_embedded_files(doc, *catalog_reference(doc));
    EXPECT_TRUE(pairs.has_value());
    return pairs ? *pairs : std::vector<saprel::PdfObject>{};
}

// Hands the files to independent PDF programs, so that a mistake shared by this library's writer
// and reader would still show.
class AttachmentOracleTest : public kivora_testing::ChildFolderTest {
protected:
    AttachmentOracleTest() : ChildFolderTest("kivora-attach") {}

    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        auto path = dir_ / name;
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // flushed and closed before another program opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    kivora_platform::ChildRun run(const std::string& program, std::vector<std::string> args) {
        kivora_platform::ChildOptions options;
        options.program = program;
        options.args = std::move(args);
        // Keeps a program that hangs from blocking the whole test run.
        options.time_limit = std::chrono::seconds(30);
        auto ran = kivora_platform::run_child(options);
        EXPECT_TRUE(ran.has_value()) << program;
        return ran ? std::move(*ran) : kivora_platform::ChildRun{};
    }
};

TEST_F(AttachmentOracleTest, AttachedFileIsListedWithItsTypeAndReadBackExactlyByOtherReaders) {
    std::string report = "{\"schema\":\"kivora.audit/v1\",\"bytes\":\"\\u0000 ( ) \\\\\"}\n";
    // Pushed as a character because appending a C string stops at the first NUL and would leave it
    // out.
    report.push_back('\0');
    report += "\xFF\r\n(unbalanced";
    Bytes once = attach(make_pdf(), kAuditAttachmentName, report);
    // The second version differs by its ending, so a reader that still finds the first one is
    // noticed.
    Bytes twice = attach(once, kAuditAttachmentName, report + "v2");
    auto path = write("twice.pdf", twice);

    // Checks the structure of the file as a whole before the attachment itself is looked at.
    auto check = run("/usr/bin/qpdf", {"--check", path.string()});
    EXPECT_EQ(check.exit_code, 0) << to_text(check.stdout_bytes) << to_text(check.stderr_bytes);

    auto listed = run("/usr/bin/qpdf", {"--list-attachments", "--verbose", path.string()});
    std::string list = to_text(listed.stdout_bytes);
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(list.find("kivora-audit.json"), std::string::npos) << list;
    EXPECT_NE(list.find("application/json"), std::string::npos) << list;
    EXPECT_NE(list.find("Kivora verifiable-redaction audit report"), std::string::npos) << list;
    // One entry after attaching twice.
    EXPECT_EQ(list.find("kivora-audit.json"), list.find("kivora-audit.json -> "));
    // The first and the last match are at the same place only if the entry occurs exactly once.
    EXPECT_EQ(list.find("kivora-audit.json -> "), list.rfind("kivora-audit.json -> ")) << list;

    auto shown = run("/usr/bin/qpdf", {"--show-attachment=kivora-audit.json", path.string()});
    EXPECT_EQ(shown.exit_code, 0);
    // The comparison includes the NUL and the 0xFF byte, so it would catch a payload cut short or
    // converted as text.
    EXPECT_EQ(to_text(shown.stdout_bytes), report + "v2");

    auto detach = run("/usr/bin/pdfdetach", {"-list", path.string()});
    std::string detached = to_text(detach.stdout_bytes);
    EXPECT_EQ(detach.exit_code, 0);
    EXPECT_NE(detached.find("1 embedded files"), std::string::npos) << detached;
    EXPECT_NE(detached.find("1: kivora-audit.json"), std::string::npos) << detached;
    // The 1 is the number pdfdetach gave the file in the listing checked above.
    auto saved = run("/usr/bin/pdfdetach", {"-save", "1", "-o", (dir_ / "out.json").string(), path.string()});
    EXPECT_EQ(saved.exit_code, 0);
    std::ifstream in(dir_ / "out.json", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              report + "v2");

    // Our own reader agrees, and a second file of another name sits beside it.
    auto found = find_attachment(twice, kAuditAttachmentName);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(to_text(**found), report + "v2");
    // Uses another name, so this attachment has to be added to the report and not replace it.
    Bytes both = attach(twice, kSealAttachmentName, "seal", kSealAttachmentMime, "");
    auto both_path = write("both.pdf", both);
    auto both_list = to_text(run("/usr/bin/pdfdetach", {"-list", both_path.string()}).stdout_bytes);
    EXPECT_NE(both_list.find("2 embedded files"), std::string::npos) << both_list;
    EXPECT_EQ(to_text(*read_seal_attachment(both)), "seal");
    EXPECT_EQ(to_text(*find_audit_attachment(both)), report + "v2");
}

TEST(AttachFile, WritesTheObjectsAndRemovesTheReplacedOnes) {
    Bytes once = attach(make_pdf(), kAuditAttachmentName, "one");
    std::string text = to_text(once);
    // A slash cannot stand in a PDF name as it is, so it is written as #2F, the escape with its
    // hexadecimal code.
    EXPECT_NE(text.find("/Subtype/application#2Fjson"), std::string::npos) << text;
    // The size is that of the data, three bytes for "one".
    EXPECT_NE(text.find("/Params<</Size 3>>"), std::string::npos) << text;
    EXPECT_NE(text.find("/AFRelationship/Supplement"), std::string::npos);
    EXPECT_NE(text.find("/Desc(Kivora verifiable-redaction audit report)"), std::string::npos);

    auto first = load(once);
    // Remembered to show that attaching again does not let the file grow by leftover objects.
    std::size_t objects_once = first.objects.size();
    Bytes twice = attach(once, kAuditAttachmentName, "two");
    auto second = load(twice);
    // Replaced: the old stream, filespec, tree root and names dictionary; added: their four successors.
    EXPECT_EQ(second.objects.size(), objects_once);
    // Attached data is stored uncompressed, so the old payload would be visible in the raw bytes
    // if its stream had been left behind.
    EXPECT_EQ(to_text(twice).find("one"), std::string::npos);
    auto pairs = tree_pairs(twice);
    // Two list elements are one attachment: its name and its file specification.
    ASSERT_EQ(pairs.size(), 2u);
    const auto* catalog = *saprel::lookup_dictionary(second, *catalog_reference(second));
    const auto* af = catalog->find("AF")->as_array();
    ASSERT_NE(af, nullptr);
    ASSERT_EQ(af->size(), 1u);
    // The catalog's /AF and the name tree must refer to the same file specification object, not to
    // two copies.
    EXPECT_EQ(af->front(), pairs[1]);

    // No description: no /Desc.
    Bytes plain = attach(make_pdf(), kSealAttachmentName, "x", kSealAttachmentMime, "");
    EXPECT_EQ(to_text(plain).find("/Desc"), std::string::npos);
    EXPECT_NE(to_text(plain).find("/Subtype/application#2Foctet-stream"), std::string::npos);
}

TEST(AttachFile, RebuildsTheTreeFlatAndKeepsOtherEntries) {
    // A tree with /Kids holding two old pairs (one of our name), another names tree, and a catalog /AF
    // listing another file first and the old attachment second.
    Bytes pdf = make_pdf(
        "/Names 5 0 R /AF [8 0 R 9 0 R]",
        {{5, "<< /Dests 12 0 R /EmbeddedFiles 6 0 R >>"},
         {6, "<< /Kids [7 0 R] >>"},
         {7, "<< /Limits [(a.txt) (kivora-audit.json)] /Names [(a.txt) 8 0 R (kivora-audit.json) 9 0 R] >>"},
         {8, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 10 0 R >> >>"},
         {9, "<< /Type /Filespec /UF (kivora-audit.json) /EF << /F 11 0 R >> >>"},
         {10, "stream:keep me"},
         {11, "stream:old report"},
         {12, "<< /Names [] >>"}});
    // Attaching a report under the existing name has to touch all three places at once: the tree,
    // the names dictionary around it and /AF.
    Bytes out = attach(pdf, kAuditAttachmentName, "new report");
    auto doc = load(out);
    // Objects 5, 6 and 7 are the old names dictionary, the tree's root and its leaf; 9 and 11 are
    // the replaced file specification and its stream.
    for (std::uint32_t gone : {5u, 6u, 7u, 9u, 11u})
        EXPECT_FALSE(doc.objects.contains(ObjectId{gone, 0})) << gone;
    // Objects 8 and 10 belong to a.txt, and 12 is the /Dests tree, which has nothing to do with
    // attachments.
    for (std::uint32_t kept : {8u, 10u, 12u})
        EXPECT_TRUE(doc.objects.contains(ObjectId{kept, 0})) << kept;

    auto catalog_id = *catalog_reference(doc);
    auto names = saprel::catalog_names_dictionary(doc, catalog_id);
    ASSERT_TRUE(names.has_value());
    // The names dictionary is written as a new object, so its other entries have to be carried
    // over with their references unchanged.
    EXPECT_EQ(*names->find("Dests"), saprel::PdfObject::reference(12));
    const auto* root = *saprel::lookup_dictionary(doc, *names->find("EmbeddedFiles")->as_reference());
    // A flat root holds its pairs directly in /Names. /Limits belongs to the lower nodes of a name
    // tree, so it must not be carried up from the old leaf.
    EXPECT_FALSE(root->contains("Kids"));
    EXPECT_FALSE(root->contains("Limits"));
    const auto& flat = *root->find("Names")->as_array();
    ASSERT_EQ(flat.size(), 4u);
    // Readers may search a name tree by order, so the names must be sorted: a.txt stands before
    // kivora-audit.json.
    EXPECT_EQ(flat[0], saprel::PdfObject::string("a.txt"));
    EXPECT_EQ(flat[1], saprel::PdfObject::reference(8));
    EXPECT_EQ(flat[2], saprel::PdfObject::string("kivora-audit.json"));
    const auto& af = *(*saprel::lookup_dictionary(doc, catalog_id))->find("AF")->as_array();
    ASSERT_EQ(af.size(), 2u);
    // The other file keeps its first place, and the new report comes after it where the old entry
    // 9 was taken out.
    EXPECT_EQ(af[0], saprel::PdfObject::reference(8));
    EXPECT_EQ(af[1], flat[3]);
    EXPECT_EQ(to_text(**find_attachment(out, "a.txt")), "keep me");
    EXPECT_EQ(to_text(*find_audit_attachment(out)), "new report");
}

TEST(AttachFile, CatalogShapes) {
    // /AF as a reference to an array counts as no /AF (the old array is left, not copied).
    Bytes indirect_af = attach(make_pdf("/AF 5 0 R", {{5, "[6 0 R]"}, {6, "<< /Type /Filespec /F (x) >>"}}),
                               kAuditAttachmentName, "r");
    auto doc = load(indirect_af);
    const auto& af = *(*saprel::lookup_dictionary(doc, *catalog_reference(doc)))->find("AF")->as_array();
    // Only the new report is listed. Had the array in object 5 been merged, there would be two
    // entries.
    EXPECT_EQ(af.size(), 1u);

    // Without /Names: a names dictionary with only /EmbeddedFiles.
    auto fresh = load(attach(make_pdf(), kAuditAttachmentName, "r"));
    auto names = saprel::catalog_names_dictionary(fresh, *catalog_reference(fresh));
    ASSERT_TRUE(names.has_value());
    // A single key shows that no empty entries for other name trees are made up.
    EXPECT_EQ(names->size(), 1u);
    EXPECT_TRUE(names->contains("EmbeddedFiles"));

    // A malformed tree and a catalog that is no dictionary are Pdf errors.
    auto bad_tree = attach_file_to_pdf(make_pdf("/Names << /EmbeddedFiles << /Names [(a)] >> >>"),
                                       kAuditAttachmentName, "application/json", "", to_bytes("r"));
    ASSERT_FALSE(bad_tree.has_value());
    // The array [(a)] has a name but no value to go with it, so it cannot be split into pairs.
    EXPECT_EQ(bad_tree.error(), EngineError::pdf("odd-length EmbeddedFiles /Names array"));
    // A document built in memory lets attach_file be tested without a catalog; the error shows
    // that the missing /Root is met before anything is attached.
    auto no_root = saprel::new_document();
    auto refused = attach_file(no_root, "n", "m", "", to_bytes("r"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), EngineError::pdf("no /Root in trailer"));
    // Only the kind is compared, which leaves the wording of the parse error open.
    EXPECT_EQ(attach_file_to_pdf(to_bytes("not a pdf"), "n", "m", "", to_bytes("r")).error().kind,
              redaction_core::EngineErrorKind::Pdf);
}

TEST(FindAttachment, ChecksInOrder) {
    // Writes the tree straight into the catalog, so that a case only has to spell out its pairs.
    auto tree = [](std::string names) { return "/Names << /EmbeddedFiles << /Names [" + names + "] >> >>"; };
    const std::string n = "kivora-audit.json";
    // The cases follow the order of the checks: parsing, /Names, duplicates, the file
    // specification, /EF, its /F entry and last the stream object. Each faulty input passes the
    // checks before its own. A null /Names, a reference to a missing object and a reference to
    // null all count as absent, since PDF treats a missing object as null.
    struct Case {
        Bytes pdf;
        std::string error; // empty: absent
    } cases[] = {
        {to_bytes("garbage"), "the PDF structure could not be parsed"},
        {make_pdf(), ""},
        {make_pdf("/Names null"), ""},
        {make_pdf("/Names 9 0 R"), ""},
        {make_pdf("/Names 5 0 R", {{5, "null"}}), ""},
        {make_pdf("/Names [1]"), "the catalog's /Names entry is malformed"},
        {make_pdf(tree("(" + n + ") 5 0 R (" + n + ") 5 0 R"), {{5, "<< >>"}}),
         "2 entries claim the name kivora-audit.json \u2014 refusing to pick one"},
        {make_pdf(tree("(" + n + ") 5"), {}), "kivora-audit.json's filespec is malformed"},
        {make_pdf(tree("(" + n + ") << /F (x) >>")), "kivora-audit.json's filespec has no /EF entry"},
        {make_pdf(tree("(" + n + ") << /EF 3 >>")), "kivora-audit.json's /EF dictionary is malformed"},
        {make_pdf(tree("(" + n + ") << /EF << /UF 5 0 R >> >>"), {{5, "stream:x"}}),
         "kivora-audit.json's /EF /F entry is malformed"},
        {make_pdf(tree("(" + n + ") << /EF << /F << /Length 0 >> >> >>")),
         "kivora-audit.json's /EF /F entry is malformed"},
        {make_pdf(tree("(" + n + ") << /EF << /F 5 0 R >> >>"), {{5, "<< /Type /EmbeddedFile >>"}}),
         "kivora-audit.json's /EF stream object is malformed"},
        {make_pdf(tree("(" + n + ") << /EF << /F 5 0 R >> >>"), {{5, "<< /Kids [5 0 R] >>"}}),
         "kivora-audit.json's /EF stream object is malformed"},
    };
    for (const auto& c : cases) {
        // Adds the expected text to any failure message, which tells the cases of the loop apart.
        SCOPED_TRACE(c.error);
        auto found = find_attachment(c.pdf, n);
        if (c.error.empty()) {
            ASSERT_TRUE(found.has_value()) << found.error();
            // Absence is a successful answer holding nothing, unlike the malformed cases, where
            // there is an error.
            EXPECT_FALSE(found->has_value());
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(), c.error);
        }
        // The shorter reader gives nothing in either situation, so it cannot be used to tell an
        // absent report from a malformed one.
        EXPECT_FALSE(find_audit_attachment(c.pdf).has_value());
    }
}

// A chain of kids `levels` deep below the root, the leaf holding the attachment.
Bytes deep_tree(int levels, bool cycle = false) {
    std::vector<std::pair<int, std::string>> objects;
    // Numbering starts at 10 to stay clear of object 6, the stream. With 3 levels, 10 points to
    // 11, 11 to 12 and 12 to 13, the leaf; with cycle set, 13 points back to 10.
    for (int i = 0; i < levels; ++i)
        objects.emplace_back(10 + i, "<< /Kids [" + std::to_string(11 + i) + " 0 R] >>");
    std::string leaf =
        cycle ? "<< /Kids [10 0 R] >>" : "<< /Names [(kivora-audit.json) << /EF << /F 6 0 R >> >>] >>";
    objects.emplace_back(10 + levels, leaf);
    objects.emplace_back(6, "stream:deep");
    return make_pdf("/Names << /EmbeddedFiles 10 0 R >>", objects);
}

TEST(FindAttachment, TreeWalkLimitsAndDecodeLimit) {
    // The two depths fix the limit from both sides: a leaf 32 steps below the root is still found,
    // and one step more is refused.
    auto at32 = find_attachment(deep_tree(32), kAuditAttachmentName);
    ASSERT_TRUE(at32.has_value()) << at32.error();
    EXPECT_EQ(to_text(**at32), "deep");
    EXPECT_EQ(find_attachment(deep_tree(33), kAuditAttachmentName).error(),
              "pdf parse/edit failed: EmbeddedFiles name tree exceeds maximum depth");
    // The loop has just four nodes, so it must be recognised as a cycle and not run on until the
    // depth limit reports it.
    EXPECT_EQ(find_attachment(deep_tree(3, true), kAuditAttachmentName).error(),
              "pdf parse/edit failed: cyclic EmbeddedFiles name tree");

    // More than 16 MiB decoded from a small deflated stream.
    Bytes big = attach(make_pdf(), kAuditAttachmentName, "x");
    // attach does not compress, so a deflated stream is put into the saved document by hand. The
    // lines below follow the path a reader takes: the pair in the tree, its file specification,
    // /EF, /F and then the stream.
    auto doc = load(big);
    auto catalog_id = *catalog_reference(doc);
    auto pairs = saprel::collect_embedded_files(doc, catalog_id);
    auto filespec = *saprel::lookup_dictionary(doc, *(*pairs)[1].as_reference());
    auto stream_id = *filespec->find("EF")->as_dictionary()->find("F")->as_reference();
    auto* stream = (*saprel::lookup_object_mut(doc, stream_id))->as_stream();
    // One byte above the limit is the smallest size that has to be refused. Zeros deflate very
    // well, so the stored stream stays small.
    Bytes zeros(kAttachmentDecodeLimit + 1, 0);
    uLongf packed_size = compressBound(zeros.size());
    Bytes packed(packed_size);
    ASSERT_EQ(compress(packed.data(), &packed_size, zeros.data(), zeros.size()), Z_OK);
    // compress wrote the real length into packed_size; the buffer was made for the worst case and
    // would otherwise keep unused bytes at its end.
    packed.resize(packed_size);
    // The filter entry has to match the new content, or the reader would take the deflated bytes
    // for the data itself.
    stream->dict.set("Filter", saprel::PdfObject::name("FlateDecode"));
    saprel::stream_set_content(*stream, packed);
    Bytes saved;
    ASSERT_TRUE(saprel::save_document(doc, saved).has_value());
    auto refused = find_attachment(saved, kAuditAttachmentName);
    ASSERT_FALSE(refused.has_value());
    // Only the beginning is compared, which leaves the rest of the message free to change.
    EXPECT_TRUE(refused.error().starts_with("kivora-audit.json's /EF stream: a prefix or partial result"))
        << refused.error();
    // A compressed seal stream is no seal data.
    EXPECT_FALSE(read_seal_attachment(saved).has_value());
}

TEST(LocateObjectOffset, PointsAtTheStreamData) {
    auto attached =
        attach_file_to_pdf(make_pdf(), kSealAttachmentName, kSealAttachmentMime, "", to_bytes("PLACEHOLDER"));
    ASSERT_TRUE(attached.has_value());
    auto offset = locate_object_offset(attached->bytes, attached->stream_id.number, 0);
    ASSERT_TRUE(offset.has_value());
    // Eleven is the length of PLACEHOLDER. The offset has to point at the first data byte, not at
    // the object header or the stream keyword, because sealing overwrites the region from there.
    EXPECT_EQ(to_text(attached->bytes).substr(*offset, 11), "PLACEHOLDER");
    EXPECT_EQ(*require_embedded_stream_offset(offset), *offset);
    // The generation is part of an object's identity, so a known number with the wrong generation
    // is as unknown as the number 999.
    EXPECT_FALSE(locate_object_offset(attached->bytes, attached->stream_id.number, 1).has_value());
    EXPECT_FALSE(locate_object_offset(attached->bytes, 999, 0).has_value());
    EXPECT_EQ(require_embedded_stream_offset(std::nullopt).error(),
              EngineError::pdf("embedded-file stream offset could not be located from the xref"));

    // CR LF after "stream", nested dictionaries, white space before "<<"; NUL is white space as well.
    const std::string nul(1, '\0');
    // Built by hand to get layouts of white space and line ends that the attach path does not
    // produce.
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The nested dictionaries put several >> in a row, so a search that stopped at the first one
    // would look for the stream keyword too early.
    b.add_object(3, "\r\n<< /Length 4 /P << /Q << >> >> >>\r\nstream\r\nDATAendstream");
    b.add_object(4, "<< /Length 4 >>stream\rDATAendstream");
    b.add_object(5, nul + "<< /Length 4 >>" + nul + "stream\nNULSendstream");
    b.end_xref_table("<< /Root 1 0 R >>");
    Bytes built = to_bytes(b.bytes());
    auto crlf = locate_object_offset(built, 3, 0);
    ASSERT_TRUE(crlf.has_value());
    EXPECT_EQ(to_text(built).substr(*crlf, 4), "DATA");
    auto after_nul = locate_object_offset(built, 5, 0);
    ASSERT_TRUE(after_nul.has_value());
    EXPECT_EQ(to_text(built).substr(*after_nul, 4), "NULS");
    EXPECT_FALSE(locate_object_offset(built, 4, 0).has_value()); // a lone CR is no stream line end
    // Object 2 exists but is a plain dictionary, so there is no stream data to point at.
    EXPECT_FALSE(locate_object_offset(built, 2, 0).has_value());
}

TEST(AttachmentHelpers, NamesAndRemovalErrors) {
    EXPECT_TRUE(contains_seal_attachment_name(to_bytes("xx kivora-seal.env yy")));
    // The name lacks its last letter, which shows that a partial match is not enough.
    EXPECT_FALSE(contains_seal_attachment_name(to_bytes("kivora-seal.en")));
    // No output error means the save went well, and the result is then a success without a value.
    EXPECT_TRUE(removal_save_error(std::nullopt).has_value());
    EXPECT_EQ(
        removal_save_error(saprel::OutputError{saprel::OutputError::Kind::Os, 28, "No space left on device"})
            .error(),
        EngineError::pdf("remove attachments: save: No space left on device"));

    // Object 5 carries two different names, 6 has /F alone, and 7 is not a dictionary and so can
    // have no name.
    auto doc = load(make_pdf("", {{5, "<< /UF (a) /F (b) >>"}, {6, "<< /F (b) >>"}, {7, "[1]"}}));
    std::vector<saprel::PdfObject> objects = {
        saprel::PdfObject::reference(5), saprel::PdfObject::reference(6), saprel::PdfObject::reference(7)};
    const std::string_view wanted[] = {"b"};
    auto [others, named] = split_by_attachment_names(doc, objects, wanted);
    // /F is consulted when /UF does not name the file.
    EXPECT_EQ(others, (std::vector<saprel::PdfObject>{objects[2]}));
    // Both lists keep the order of the input.
    EXPECT_EQ(named, (std::vector<saprel::PdfObject>{objects[0], objects[1]}));
    EXPECT_NE(as_array(saprel::PdfObject(saprel::Array{})), nullptr);
    EXPECT_EQ(as_array(saprel::PdfObject::integer(1)), nullptr);
}

// A hex string of the bytes.
std::string hex_string(std::string_view bytes) {
    std::string out = "<";
    // Where char is signed, a byte such as 0xFE would be a negative number; the cast makes it
    // print as FE.
    for (char c : bytes)
        out += fmt::format("{:02X}", static_cast<unsigned char>(c));
    return out + ">";
}

// The ASCII text as UTF-16 after a byte-order mark, as a hex string.
std::string utf16_hex(std::string_view text, bool big_endian) {
    // The mark is FE FF for big-endian and FF FE for little-endian text, and it tells a reader how
    // to pair up the bytes that follow.
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        // Each ASCII character becomes two bytes, so k (0x6B) is 00 6B in big-endian order and 6B
        // 00 in little-endian. The braces build a string of exactly two characters, so the zero is
        // not taken for its end.
        bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return hex_string(bytes);
}

// Our attachments are recognised by their name however a writer encoded it, as the inspections
// recognise them: UTF-16 either way round after a mark, UTF-8 after a mark, trailing NULs, a name under
// any of the five keys, a name held by reference.
TEST(AttachmentHelpers, NamesInEveryEncodingAreRecognised) {
    const std::string name(kAuditAttachmentName);
    struct Case {
        std::string filespec;
        bool named;
    };
    // The cases expected not to match mark the borders: a last letter that differs, a byte-order
    // mark with no text after it, and the right name under /Desc, which is no file name key. The
    // doubled backslashes put the PDF escape \000 into the string, not a NUL into the source text.
    const std::vector<Case> cases = {
        {"<< /UF (" + name + ") >>", true},
        {"<< /UF " + utf16_hex(name, true) + " >>", true},
        {"<< /F " + utf16_hex(name, false) + " >>", true},
        {"<< /UF " + hex_string("\xEF\xBB\xBF" + name) + " >>", true},
        {"<< /F (" + name + "\\000\\000) >>", true},
        {"<< /UF (other.json) /DOS (" + name + ") >>", true},
        {"<< /Unix " + utf16_hex(name, true) + " >>", true},
        {"<< /UF 6 0 R >>", true},
        {"<< /UF " + utf16_hex("kivora-audit.jsom", true) + " >>", false},
        {"<< /UF <FEFF> >>", false},
        {"<< /Desc (" + name + ") >>", false},
        {"<< /UF /" + name + " >>", false}, // a name object is not a file name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filespec);
        // Object 6 is the bare string that the case with /UF 6 0 R points to; the other cases do
        // not use it.
        auto doc = load(make_pdf("", {{5, c.filespec}, {6, "(" + name + ")"}}));
        const std::vector<saprel::PdfObject> objects = {saprel::PdfObject::reference(5)};
        const std::string_view wanted[] = {kAuditAttachmentName};
        auto [others, named] = split_by_attachment_names(doc, objects, wanted);
        // Both lists are counted, so an object that was dropped or put into both would be noticed.
        EXPECT_EQ(named.size(), c.named ? 1u : 0u);
        EXPECT_EQ(others.size(), c.named ? 0u : 1u);
    }
}

// A report attached again replaces the earlier one in the catalog's /AF even when the earlier filespec
// dictionary wrote its name in UTF-16: the stale entry and its objects go, another file stays.
TEST(AttachFile, ReplacesAnEarlierReportNamedInUtf16) {
    // The catalog has no /Names, so /AF is the only way to the old report. The two names are
    // written in opposite byte orders, which covers both on the way.
    Bytes pdf = make_pdf("/AF [5 0 R 7 0 R]",
                         {{5, "<< /Type /Filespec /UF " + utf16_hex(kAuditAttachmentName, true) +
                                  " /EF << /F 6 0 R >> >>"},
                          {6, "stream:old report"},
                          {7, "<< /Type /Filespec /UF " + utf16_hex("notes.txt", false) + " /EF << /F 8 0 R >> >>"},
                          {8, "stream:keep me"}});
    Bytes out = attach(pdf, kAuditAttachmentName, "new report");
    auto doc = load(out);
    // Finding object 5 depends on decoding its name; a comparison of the raw bytes would leave it
    // and its stream 6 in the file beside the new report.
    EXPECT_FALSE(doc.objects.contains(ObjectId{5, 0}));
    EXPECT_FALSE(doc.objects.contains(ObjectId{6, 0}));
    // A name in UTF-16 alone must not be enough for removal: notes.txt is decoded, does not match
    // and stays.
    EXPECT_TRUE(doc.objects.contains(ObjectId{7, 0}));
    const auto& af = *(*saprel::lookup_dictionary(doc, *catalog_reference(doc)))->find("AF")->as_array();
    ASSERT_EQ(af.size(), 2u);
    EXPECT_EQ(af[0], saprel::PdfObject::reference(7));
    // The new entry is the very object the name tree refers to, listed after the file that was
    // kept.
    EXPECT_EQ(af[1], tree_pairs(out)[1]);
    EXPECT_EQ(to_text(*find_audit_attachment(out)), "new report");
}

} // namespace

} // namespace attachments_test
