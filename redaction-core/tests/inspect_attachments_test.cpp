/*
 * Feeds small PDFs to the attachment checks and compares the exact refusal text, object id or
 * flags that come back. Most cases take a BaseDoc, alter an entry or two and load it, so a changed
 * result can be traced to that edit. Object numbers tie a fixture to its expectation: in the audit
 * attachment, 10 is the filespec and 11 its stream, and higher numbers are additions. The last
 * test has qpdf write the files and pdfdetach list them, so the expectations do not rest on
 * hand-written PDFs alone.
 */
#include "redaction_core/inspect/attachments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "inspect_test_docs.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/inspect/filespec_names.hpp"
#include "redaction_core/inspect/object_walks.hpp"

namespace redaction_core::inspect::inspect_attachments_test {
namespace {

using hidden_test::BaseDoc;
using hidden_test::Obj;
using inspect_test::Doc;

// The two allowlists used here. Under kNone even the audit attachment counts as a leftover, so the
// same document can pass with one list and fail with the other.
const std::vector<std::string> kAudit = {kAuditAttachmentName};
const std::vector<std::string> kNone = {};

// Folds both outcomes into one string for a single comparison. The word "clean" comes from here;
// any other text is the error of the check itself.
std::string failure_of(const saprel::PdfDocument& doc, const std::vector<std::string>& allowlist) {
    auto checked = check_attachments_clean(doc, allowlist);
    return checked ? std::string("clean") : checked.error();
}

// An audit attachment as the program writes it: filespec 10, stream 11, named in the tree.
BaseDoc audit_attachment(const std::string& names = "(kivora-audit.json) 10 0 R") {
    BaseDoc d;
    // `names` goes between the brackets as it is, in key and value pairs. A caller passes two
    // pairs to get a second tree entry over the same objects.
    d.catalog_extra = "/Names << /EmbeddedFiles << /Names [" + names + "] >> >>";
    // The filespec must stay first: tests replace objects[0] to vary it while the tree keeps
    // pointing at object 10.
    d.objects = {Obj(10, "<< /Type /Filespec /F (kivora-audit.json) /UF (kivora-audit.json) /EF << /F 11 0 R "
                         "/UF 11 0 R >> >>"),
                 Obj(11, "<< /Type /EmbeddedFile >>", "{}")};
    return d;
}

TEST(FilespecNames, DecodingsOfAFileName) {
    const saprel::PdfDocument doc = saprel::new_document();
    struct Case {
        std::string bytes;
        std::string name;
        bool matches;
    };
    // The lengths are given because the data holds NUL bytes, at which a plain literal would end.
    // The big-endian string is 2 mark bytes and 6 units, the last one zero; the little-endian one
    // has 5 units and no zero unit.
    const std::string utf16be = std::string("\xFE\xFF", 2) + std::string("\0a\0.\0t\0x\0t\0\0", 12);
    const std::string utf16le = std::string("\xFF\xFE", 2) + std::string("a\0.\0t\0x\0t\0", 10);
    // An odd last byte counts as the high half of a unit with a zero low half: 04 becomes 0400,
    // which is D0 80 in UTF-8, while 00 becomes a NUL and drops off. The last row shows that case
    // matters.
    const Case cases[] = {
        {"a.txt", "a.txt", true},
        {std::string("a.txt\0\0", 7), "a.txt", true}, // trailing NULs removed
        {utf16be, "a.txt", true},                     // with a trailing zero unit
        {utf16le, "a.txt", true},
        {std::string("\xFE\xFF\x00\x61\x00", 5), "a", true},         // odd zero byte: a NUL unit
        {std::string("\xFE\xFF\x00\x61\x04", 5), "a\xD0\x80", true}, // odd byte completed: U+0400
        {"\xEF\xBB\xBF", "", true},                                  // the mark and nothing else
        {"\xEF\xBB\xBFr\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf", true},
        {"\xFE", "\xEF\xBF\xBD", true}, // one byte: UTF-8 only, replaced
        {"a.txt", "A.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(filespec_string_matches(doc, saprel::PdfObject::string(c.bytes), c.name), c.matches);
    }
    // A PDF name object with the same characters is not a string, so it does not match.
    EXPECT_FALSE(filespec_string_matches(doc, saprel::PdfObject::name("a.txt"), "a.txt"));
}

TEST(FilespecNames, StringsBehindOneReferenceAndPrimaryName) {
    // Object 11 is only a reference to 12, so reaching its string from outside takes two steps,
    // against one for object 10.
    const saprel::PdfDocument doc =
        hidden_test::load(Doc().objs({Obj(10, "(a.txt)"), Obj(11, "12 0 R"), Obj(12, "(a.txt)"),
                                      Obj(13, "<< /UF 10 0 R /F (b.txt) /DOS (a.txt) >>")}));
    EXPECT_TRUE(filespec_string_matches(doc, saprel::PdfObject::reference(10), "a.txt"));
    EXPECT_FALSE(filespec_string_matches(doc, saprel::PdfObject::reference(11), "a.txt")); // two hops
    // Any of the name keys may supply the match. Here a.txt stands in /UF (by reference) and in
    // /DOS, and b.txt only in /F.
    EXPECT_TRUE(filespec_has_name(doc, saprel::PdfObject::reference(13), "a.txt"));
    EXPECT_TRUE(filespec_has_name(doc, saprel::PdfObject::reference(13), "b.txt"));
    EXPECT_EQ(filespec_primary_name(doc, saprel::PdfObject::reference(13)),
              "b.txt"); // /UF is no direct string
}

TEST(Attachments, ViolationsInCheckOrder) {
    struct Case {
        const char* what;
        BaseDoc doc;
        // A reference, so the list must outlive the table of cases. The namespace-level lists do;
        // a temporary written into a row would dangle.
        const std::vector<std::string>& allowlist;
        std::string expected;
    };
    BaseDoc no_names;
    BaseDoc bad_names;
    // The reference resolves, but to an array, so this tests the type check and not a missing
    // object.
    bad_names.catalog_extra = "/Names 10 0 R";
    bad_names.objects = {Obj(10, "[1 2]")};
    BaseDoc cycle;
    // Node 10 has 11 as its kid and 11 has 10, so a walk that did not notice repeats would never
    // end.
    cycle.catalog_extra = "/Names << /EmbeddedFiles 10 0 R >>";
    cycle.objects = {Obj(10, "<< /Kids [11 0 R] >>"), Obj(11, "<< /Kids [10 0 R] >>")};
    // Both keys lead to the same filespec, whose own name is the allowed one. The report still
    // names x.txt, so a tree key is judged by itself.
    BaseDoc stray = audit_attachment("(kivora-audit.json) 10 0 R (x.txt) 10 0 R");
    // Key and filespec are both repeated: entries are counted, not distinct objects.
    BaseDoc twice = audit_attachment("(kivora-audit.json) 10 0 R (kivora-audit.json) 10 0 R");
    BaseDoc own_rf = audit_attachment();
    // The name is allowed, but /RF holds the number 12 under /F where an array belongs, so the
    // allowed name alone does not let the file pass.
    own_rf.objects[0] = Obj(10, "<< /F (kivora-audit.json) /EF << /F 11 0 R >> /RF << /F 12 >> >>");
    BaseDoc af_stray;
    // This filespec hangs on the page's /AF and not on the name tree, so the refusal has to come
    // from the /AF check.
    af_stray.page_extra = "/AF [10 0 R]";
    af_stray.objects = {Obj(10, "<< /Type /Filespec /F (x.txt) /EF << /F 11 0 R >> >>"),
                        Obj(11, "<< /Type /EmbeddedFile >>", "secret")};
    BaseDoc af_unresolved;
    af_unresolved.page_extra = "/AF [10 0 R]";
    // The name is one reference away. filespec_string_matches follows such a reference, but here
    // the entry is reported as unresolved and not as x.txt.
    af_unresolved.objects = {Obj(10, "<< /Type /Filespec /F 12 0 R >>"), Obj(12, "(x.txt)")};
    BaseDoc af_not_array;
    // The /AF sits in a dictionary inside the trailer, so the search must go beyond pages and into
    // nested values.
    af_not_array.trailer_extra = "/Extra << /AF 10 0 R >>";
    af_not_array.objects = {Obj(10, "<< >>")};
    BaseDoc af_own_copy = audit_attachment();
    af_own_copy.page_extra = "/AF [12 0 R]";
    // Object 12 carries the same name and the same stream as object 10, yet it is a second
    // filespec, and that alone breaks the single-holder rule. The next case points /AF at object
    // 10 itself and passes.
    af_own_copy.objects.push_back(Obj(12, "<< /F (kivora-audit.json) /EF << /F 11 0 R >> >>"));
    BaseDoc af_own_same = audit_attachment();
    af_own_same.page_extra = "/AF [10 0 R]";

    const std::vector<Case> cases = {
        {"no /Names, no /AF, empty list", no_names, kNone, "clean"},
        {"no /Names, no /AF, own names", no_names, kAudit, "clean"},
        {"own attachment", audit_attachment(), kAudit, "clean"},
        {"own attachment not allowed", audit_attachment(), kNone,
         "embedded file 'kivora-audit.json' still present in the output"},
        {"names not a dictionary", bad_names, kAudit, "catalog /Names could not be resolved to a dictionary"},
        {"tree cycle", cycle, kAudit, "embedded-files name tree could not be inspected (cyclic name tree)"},
        {"stray file", stray, kAudit, "embedded file 'x.txt' still present in the output"},
        {"twice", twice, kAudit,
         "reserved attachment name 'kivora-audit.json' appears more than once (single-holder violation)"},
        {"own /RF", own_rf, kAudit,
         "embedded file 'kivora-audit.json''s /RF structure could not be proven clean"},
        {"stray /AF", af_stray, kAudit, "associated file 'x.txt' still referenced by a document /AF array"},
        {"/AF name not direct", af_unresolved, kAudit, "a document /AF entry could not be resolved"},
        {"/AF not an array", af_not_array, kNone, "a /AF array could not be resolved"},
        {"/AF names the tree's own filespec", af_own_same, kAudit, "clean"},
        {"/AF names a copy", af_own_copy, kAudit,
         "reserved attachment name 'kivora-audit.json' is not held by a single Kivora attachment (a second "
         "holder, or a filespec Kivora does not write, carries the name)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_of(hidden_test::load(c.doc), c.allowlist), c.expected);
    }
}

TEST(Attachments, FindEmbeddedFileIsStrict) {
    {
        const saprel::PdfDocument doc = hidden_test::load(audit_attachment());
        // The id returned is that of the stream, 11, not of the filespec, 10.
        EXPECT_EQ(find_embedded_file(doc, kAuditAttachmentName), (saprel::ObjectId{11, 0}));
        EXPECT_EQ(find_embedded_file(doc, "other.json"), std::nullopt);
    }
    {
        // /UF in UTF-16BE with a trailing zero unit, /F plain.
        BaseDoc d = audit_attachment();
        // /EF has no /UF here although the filespec does: one key naming the stream is enough.
        d.objects[0] =
            Obj(10, "<< /F (kivora-audit.json) /UF <FEFF006B00690076006F00720061002D00610075006400690074"
                    "002E006A0073006F006E0000> /EF << /F 11 0 R >> >>");
        EXPECT_EQ(find_embedded_file(hidden_test::load(d), kAuditAttachmentName), (saprel::ObjectId{11, 0}));
    }
    struct Refusal {
        const char* what;
        std::string filespec;
    };
    // Each filespec carries the wanted name in some key, and one detail leaves doubt about which
    // file it stands for. Even a well-formed /RF is refused, as it brings in further files. The
    // answer is then no id, never a best guess.
    const Refusal refusals[] = {
        {"F and UF point at different streams",
         "<< /F (kivora-audit.json) /EF << /F 11 0 R /UF 12 0 R >> >>"},
        {"well-formed /RF", "<< /F (kivora-audit.json) /EF << /F 11 0 R >> /RF << /F [(a) 11 0 R] >> >>"},
        {"/DOS disagrees", "<< /F (kivora-audit.json) /DOS (OTHER.TXT) /EF << /F 11 0 R >> >>"},
        {"no /F or /UF", "<< /DOS (kivora-audit.json) /EF << /F 11 0 R >> >>"},
        {"/EF with another key", "<< /F (kivora-audit.json) /EF << /F 11 0 R /DOS 11 0 R >> >>"},
        {"/EF names a dictionary", "<< /F (kivora-audit.json) /EF << /F 13 0 R >> >>"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        BaseDoc d = audit_attachment();
        d.objects[0] = Obj(10, r.filespec);
        // Objects 12 (a stream) and 13 (a plain dictionary) are added for every case so that the
        // references above resolve; a refusal then stems from the filespec and not from a missing
        // object.
        d.objects.push_back(Obj(12, "<< >>", "other"));
        d.objects.push_back(Obj(13, "<< >>"));
        EXPECT_EQ(find_embedded_file(hidden_test::load(d), kAuditAttachmentName), std::nullopt);
    }
    {
        // A second holder: reachable from a page it spoils the lookup; as an orphan only without a set.
        BaseDoc d = audit_attachment();
        // Nothing refers to object 12 yet. With the reachable set it is ignored and 11 is found;
        // without a set every holder of the name counts, and two holders give no result.
        d.objects.push_back(Obj(12, "<< /Type /Filespec /F (kivora-audit.json) /EF << /F 11 0 R >> >>"));
        const saprel::PdfDocument orphan = hidden_test::load(d);
        const ObjectIdSet reachable = reachable_object_ids(orphan);
        EXPECT_EQ(find_embedded_file(orphan, kAuditAttachmentName, &reachable), (saprel::ObjectId{11, 0}));
        EXPECT_EQ(find_embedded_file(orphan, kAuditAttachmentName), std::nullopt);
        // /Extra is no attachment key: being reachable by any path is enough to make object 12
        // count. The set is computed again because it belongs to the newly loaded document.
        d.page_extra = "/Extra 12 0 R";
        const saprel::PdfDocument reached = hidden_test::load(d);
        const ObjectIdSet all = reachable_object_ids(reached);
        EXPECT_EQ(find_embedded_file(reached, kAuditAttachmentName, &all), std::nullopt);
    }
}

TEST(Attachments, AssociatedFileFlags) {
    BaseDoc d;
    // Object 10 hides its /AF in an array inside a dictionary, 11 lists the allowed name with a
    // broken /RF, and 14 refers to an object 99 that is not defined here.
    d.objects = {Obj(10, "<< /A [<< /AF [12 0 R] >>] >>"), Obj(11, "<< /AF [13 0 R] >>"),
                 Obj(12, "<< /F (x.txt) >>"), Obj(13, "<< /F (kivora-audit.json) /RF 9 >>"),
                 Obj(14, "<< /AF 99 0 R >>")};
    const saprel::PdfDocument doc = hidden_test::load(d);
    AssociatedFileFlags flags;
    associated_files_flags(doc, kAudit, doc.objects.at({10, 0}), flags);
    EXPECT_TRUE(flags.found);
    EXPECT_FALSE(flags.unproven);
    // Each call gets a fresh struct, since the function writes into the one passed and a flag set
    // earlier could be taken for a new result.
    AssociatedFileFlags own;
    associated_files_flags(doc, kAudit, doc.objects.at({11, 0}), own);
    // The two flags are separate: an allowed name is not a found leftover, but its numeric /RF
    // cannot be proven harmless.
    EXPECT_TRUE(own.unproven);
    EXPECT_FALSE(own.found);
    AssociatedFileFlags missing;
    associated_files_flags(doc, kAudit, doc.objects.at({14, 0}), missing);
    EXPECT_TRUE(missing.unproven);
    AssociatedFileFlags trailer;
    associated_files_flags(doc, kAudit, doc.trailer, trailer);
    // The flags concern the object passed in: 10, 11 and 14 have /AF entries in this same
    // document, yet the trailer raises neither flag.
    EXPECT_FALSE(trailer.unproven || trailer.found);
}

// qpdf attaches and removes files; pdfdetach confirms what the file holds each time.
class AttachmentOracle : public qpdf_test::QpdfFixture {};

TEST_F(AttachmentOracle, QpdfAttachmentsAsPdfdetachSeesThem) {
    const auto base = write_file("base.pdf", hidden_test::pdf_of(BaseDoc{}));
    const auto payload = write_file("payload.txt", "Statement of Jonathan Quarrington");
    // The key goes into the name tree and the file name into the filespec. Both are set because
    // qpdf would otherwise use payload.txt, and the expected text names x.txt.
    hidden_test::run_tool("qpdf", {base.string(), "--add-attachment", payload.string(), "--key=x.txt",
                                   "--filename=x.txt", "--", (dir_ / "one.pdf").string()});
    // Confirms first that the attachment is really there, so that the refusal below is tested on a
    // file that holds one.
    EXPECT_NE(hidden_test::run_tool("pdfdetach", {"-list", (dir_ / "one.pdf").string()}).find("x.txt"),
              std::string::npos);
    EXPECT_EQ(failure_of(hidden_test::load(read_file(dir_ / "one.pdf")), kAudit),
              "embedded file 'x.txt' still present in the output");

    // Works on one.pdf, so it must follow the step above; own.pdf later starts from the untouched
    // base.pdf again.
    hidden_test::run_tool("qpdf", {(dir_ / "one.pdf").string(), "--remove-attachment=x.txt", "--",
                                   (dir_ / "none.pdf").string()});
    EXPECT_NE(
        hidden_test::run_tool("pdfdetach", {"-list", (dir_ / "none.pdf").string()}).find("0 embedded files"),
        std::string::npos);
    EXPECT_EQ(failure_of(hidden_test::load(read_file(dir_ / "none.pdf")), kAudit), "clean");

    // An attachment under the audit name, as qpdf writes it, is the single holder of that name.
    hidden_test::run_tool("qpdf",
                          {base.string(), "--add-attachment", payload.string(), "--key=kivora-audit.json",
                           "--filename=kivora-audit.json", "--", (dir_ / "own.pdf").string()});
    const saprel::PdfDocument own = hidden_test::load(read_file(dir_ / "own.pdf"));
    EXPECT_EQ(failure_of(own, kAudit), "clean");
    EXPECT_TRUE(find_embedded_file(own, kAuditAttachmentName).has_value());
    // The same loaded document passes with one list and fails with the other, so only the
    // allowlist makes the difference.
    EXPECT_EQ(failure_of(own, kNone), "embedded file 'kivora-audit.json' still present in the output");
}

} // namespace
} // namespace redaction_core::inspect::inspect_attachments_test
