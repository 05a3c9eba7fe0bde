// Broken files built at test time, each loaded through the bounded entry and walked: every one must
// answer a document or a PdfError, never crash or hang (the sanitizer build runs this too). Each is also
// loaded in full and on demand: the two must answer the same error, or documents that hold the same
// objects and write the same bytes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "saprel/bounded_load.hpp"
#include "saprel/reader.hpp"
#include "saprel/writer.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::load_robustness_test {
namespace {

using kivora_testing::PdfBuilder;
using kivora_testing::XrefOptions;

struct BrokenFile {
    std::string name;
    std::string bytes;
};

// Loads and, when a document comes back, walks its pages the way callers do.
void load_and_walk(const BrokenFile& file) {
    SCOPED_TRACE(file.name);
    auto doc = load_pdf_bounded(file.bytes);
    if (!doc) {
        EXPECT_FALSE(doc.error().message().empty());
        return;
    }
    EXPECT_GE(doc->max_id, highest_object_number(*doc));
    for (const auto& [number, page] : page_map(*doc)) {
        (void)page_content_ids(*doc, page);
        (void)page_fonts(*doc, page);
    }
}

// What the writer makes of a document; the document's cross-reference form is kept.
std::string written(PdfDocument& doc) {
    Bytes out;
    if (auto saved = save_document(doc, out); !saved) return "save failed: " + saved.error().message;
    return std::string(out.begin(), out.end());
}

// Answers how many objects the on-demand load left pending.
std::size_t expect_on_demand_load_agrees(const BrokenFile& file) {
    SCOPED_TRACE(file.name);
    // Limits well below the bounded load's, so that the expansion bomb stops early in both loads.
    const LimitSettings limits{16u << 20, 64u << 20, 256u << 20, true};
    LoadOptions plain;
    plain.limits = new_limit_budget(limits);
    LoadOptions on_demand;
    on_demand.limits = new_limit_budget(limits);
    on_demand.on_demand = true;
    LoadOptions one_by_one = on_demand;
    one_by_one.limits = new_limit_budget(limits);
    auto full = load_document(as_bytes(file.bytes), std::move(plain));
    auto deferred = load_document(as_bytes(file.bytes), std::move(on_demand));
    auto single = load_document(as_bytes(file.bytes), std::move(one_by_one));
    EXPECT_EQ(full.has_value(), deferred.has_value());
    if (!full || !deferred) {
        if (!full && !deferred) {
            EXPECT_EQ(full.error().message(), deferred.error().message());
        }
        return 0;
    }
    // Objects asked for one at a time are read one at a time; a walk reads all that are left at once.
    if (single) {
        for (const auto& [id, object] : full->objects) {
            const auto read = single->objects.find(id);
            EXPECT_TRUE(read != single->objects.end() && read->second == object) << id.number;
        }
    }
    const std::size_t pending = deferred->objects.pending_count();
    EXPECT_EQ(full->max_id, deferred->max_id);
    EXPECT_EQ(full->trailer, deferred->trailer);
    EXPECT_EQ(full->reference_table.entries, deferred->reference_table.entries);
    // Comparing reads every pending object; a copy reads on its own, through the same reader.
    const ObjectMap copy = deferred->objects;
    EXPECT_TRUE(full->objects == deferred->objects);
    EXPECT_EQ(deferred->objects.pending_count(), 0u);
    EXPECT_TRUE(copy == full->objects);
    EXPECT_TRUE(written(*full) == written(*deferred)); // not printed: the files are large
    return pending;
}

PdfBuilder rich_builder() {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf (Hello) Tj ET", {.deflate = true});
    b.end_xref_table("<< /Root 1 0 R >>");
    b.add_object_stream(8,
                        {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                         {6, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 7 0 R] >>"}},
                        {.deflate = true});
    b.add_stream(7, "<< /Length 9 0 R >>", "q Q", {.omit_length = true});
    b.add_object(9, "3");
    b.end_xref_stream(10, "<< /Root 1 0 R >>", {.deflate = true});
    return b;
}

std::string rich_file() {
    return rich_builder().bytes();
}

// The rich file, with a later update that replaces an object stream's member by a plain object and a plain
// object by a member of a new object stream.
std::string updated_file() {
    PdfBuilder u = rich_builder();
    u.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    u.add_object_stream(11, {{3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Rotate 90 >>"}},
                        {.deflate = true});
    u.end_xref_stream(12, "<< /Root 1 0 R >>", {.deflate = true});
    return u.bytes();
}

std::vector<BrokenFile> broken_files() {
    std::vector<BrokenFile> files;
    const std::string rich = rich_file();
    files.push_back({"intact", rich});
    files.push_back({"objects replaced by a later update", updated_file()});
    {
        // Members written with no space between them: each is read up to the next member's place.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 0 R 6 0 R] >>");
        b.add_object_stream(4, {{5, "612"}, {6, "792"}, {7, "/Ab"}, {8, "12"}}, {.separator = ""});
        b.end_xref_stream(9, "<< /Root 1 0 R >>");
        files.push_back({"object stream members with no space between them", b.bytes()});
    }

    // Truncated at many points, and with the tail cut off but a fresh end marker.
    for (std::size_t cut = 0; cut < rich.size(); cut += 13) {
        files.push_back({"truncated at " + std::to_string(cut), rich.substr(0, cut)});
        files.push_back({"truncated with end marker at " + std::to_string(cut),
                         rich.substr(0, cut) + "\nstartxref\n" + std::to_string(cut / 2) + "\n%%EOF\n"});
    }

    {
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [] >>");
        b.add_object(3, "(x)");
        b.end_xref_table("<< /Root 1 0 R >>",
                         {.offset_overrides = {{2, 4294967295u}, {3, 1000000}}, .startxref = std::nullopt});
        files.push_back({"offsets past the end", b.bytes()});
        PdfBuilder c;
        c.add_object(1, "<< /Type /Catalog >>");
        c.end_xref_table("<< /Root 1 0 R >>", {.startxref = 99999999});
        files.push_back({"startxref past the end", c.bytes()});
    }
    {
        // /Prev loops: back to itself, and two sections pointing at each other.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.end_xref_table("<< /Root 1 0 R >>");
        const std::uint64_t first = *b.last_xref_offset();
        b.add_object(2, "(two)");
        b.end_xref_table("<< /Root 1 0 R >>");
        b.add_object(3, "(three)");
        b.end_xref_table("<< /Root 1 0 R >>", {.prev_text = std::to_string(first)});
        files.push_back({"prev chain skipping back", b.bytes()});
        PdfBuilder s;
        s.add_object(1, "<< /Type /Catalog >>");
        std::string self = s.bytes();
        const std::size_t at = self.size();
        self += "xref\n1 1\n0000000015 00000 n \ntrailer << /Size 2 /Root 1 0 R /Prev " + std::to_string(at) +
                " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        files.push_back({"prev pointing at itself", self});
        for (const std::string prev : {"-5", "99999999999", "(text)", "1.5"}) {
            PdfBuilder p;
            p.add_object(1, "<< /Type /Catalog >>");
            p.end_xref_table("<< /Root 1 0 R >>", {.prev_text = prev});
            files.push_back({"prev " + prev, p.bytes()});
        }
    }
    {
        // /Kids loops and a very deep page tree.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
        b.add_object(4, "<< /Type /Pages /Kids [2 0 R 4 0 R] /Parent 4 0 R >>");
        b.end_xref_table("<< /Root 1 0 R >>");
        files.push_back({"kids loops", b.bytes()});
        PdfBuilder d;
        d.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        const int depth = 5000;
        for (int i = 2; i < 2 + depth; ++i) {
            d.add_object(i, "<< /Type /Pages /Parent " + std::to_string(i) + " 0 R /Kids [" +
                                std::to_string(i + 1) + " 0 R 1 0 R] /Resources " + std::to_string(i) +
                                " 0 R >>");
        }
        d.add_object(2 + depth, "<< /Type /Page /Parent " + std::to_string(1 + depth) + " 0 R >>");
        d.end_xref_table("<< /Root 1 0 R >>");
        files.push_back({"deep page tree", d.bytes()});
    }
    {
        // Object streams that contain themselves: as a member, through their own /Length, and through a
        // cross-reference entry that puts the container inside itself.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.add_object_stream(10, {{10, "<< /Type /ObjStm /N 1 /First 4 >>"}, {11, "(member)"}});
        b.end_xref_stream(20, "<< /Root 1 0 R >>");
        files.push_back({"object stream listing itself", b.bytes()});

        PdfBuilder l;
        l.add_object(1, "<< /Type /Catalog >>");
        l.add_stream(5, "<< /Length 11 0 R >>", "abc", {.omit_length = true});
        l.add_object_stream(10, {{11, "3"}, {12, "(x)"}}, {.extra_entries = "/Length 11 0 R"});
        l.end_xref_stream(20, "<< /Root 1 0 R >>");
        files.push_back({"object stream length inside itself", l.bytes()});

        // Entry 10 says: object 10 lives in object stream 10; object 5's /Length asks for it.
        std::string self = "%PDF-1.7\n";
        const std::size_t five = self.size();
        self += "5 0 obj\n<< /Length 10 0 R >>\nstream\nabc\nendstream\nendobj\n";
        const std::size_t xref_at = self.size();
        std::string entries;
        auto entry = [&](int type, std::uint32_t f1, std::uint16_t f2) {
            entries += static_cast<char>(type);
            for (int s = 24; s >= 0; s -= 8)
                entries += static_cast<char>((f1 >> s) & 0xFF);
            entries += static_cast<char>(f2 >> 8);
            entries += static_cast<char>(f2 & 0xFF);
        };
        entry(1, static_cast<std::uint32_t>(five), 0);
        entry(2, 10, 0);
        entry(1, static_cast<std::uint32_t>(xref_at), 0);
        self += "30 0 obj\n<< /Type /XRef /Size 31 /W [1 4 2] /Index [5 1 10 1 30 1] /Length " +
                std::to_string(entries.size()) + " >>\nstream\n" + entries +
                "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        files.push_back({"container inside itself", self});
    }
    {
        // Huge /Length, /N, /First, /Size and /Index values.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.add_stream(2, "<< >>", "data", {.length_text = "999999999999999"});
        b.add_stream(3, "<< >>", "data", {.length_text = "-1"});
        b.add_object_stream(4, {{5, "(x)"}}, {.n_text = "99999999999999", .first_text = "99999999"});
        b.add_object_stream(6, {{7, "(x)"}}, {.n_text = "-3"});
        b.end_xref_stream(8, "<< /Root 1 0 R >>", {.size_text = "2147483647"});
        files.push_back({"huge lengths and counts", b.bytes()});
        PdfBuilder i;
        i.add_object(1, "<< /Type /Catalog >>");
        i.end_xref_stream(8, "<< /Root 1 0 R /Index [0 4294967295 4294967295 2] >>");
        files.push_back({"huge index", i.bytes()});
        std::string header;
        for (int k = 0; k < 300000; ++k)
            header += "1 0 ";
        PdfBuilder t;
        t.add_object(1, "<< /Type /Catalog >>");
        t.add_stream(9, "<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " >>",
                     header + "5");
        t.end_xref_stream(8, "<< /Root 1 0 R >>");
        files.push_back({"object stream header of many tokens", t.bytes()});
    }
    {
        // Deep nesting: arrays, dictionaries, strings, and a long chain of /Length references.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.add_object(2, std::string(100000, '[') + std::string(100000, ']'));
        std::string dicts;
        for (int k = 0; k < 20000; ++k)
            dicts += "<< /A ";
        for (int k = 0; k < 20000; ++k)
            dicts += ">> ";
        b.add_object(3, dicts);
        b.add_object(4, std::string(50000, '(') + std::string(50000, ')'));
        const int chain = 2000;
        for (int k = 0; k < chain; ++k) {
            b.add_stream(100 + k, "<< >>", "xy", {.length_text = std::to_string(101 + k) + " 0 R"});
        }
        b.add_object(100 + chain, "2");
        b.end_xref_table("<< /Root 1 0 R >>");
        files.push_back({"deep nesting", b.bytes()});
    }
    {
        // Compressed data that expands far beyond its size, in a cross-reference stream and an object
        // stream.
        PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.add_object_stream(4, {{5, "(x)"}}, {.deflate = true});
        b.end_xref_stream(8, "<< /Root 1 0 R >>", {.deflate = true});
        std::string bomb = b.bytes();
        files.push_back({"plain compressed file", bomb});
        PdfBuilder x;
        x.add_object(1, "<< /Type /Catalog >>");
        x.add_stream(2, "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode >>",
                     kivora_testing::deflate_bytes(std::string(150u << 20, ' ')));
        x.end_xref_table("<< /Root 1 0 R >>");
        files.push_back({"object stream bomb", x.bytes()});
    }
    return files;
}

TEST(LoadRobustness, EveryBrokenFileAnswers) {
    for (const BrokenFile& file : broken_files()) {
        load_and_walk(file);
    }
}

TEST(LoadRobustness, OnDemandLoadsAgreeWithFullLoads) {
    std::size_t left_pending = 0;
    for (const BrokenFile& file : broken_files()) {
        left_pending += expect_on_demand_load_agrees(file);
    }
    EXPECT_GT(left_pending, 0u); // the on-demand loads did leave objects to be read later
}

TEST(LoadRobustness, OnDemandWalkOverManyObjectStreamsAgrees) {
    // Enough objects, in and out of object streams, for a walk to read them in several pieces at once.
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    int next = 3;
    for (int stream = 0; stream < 24; ++stream) {
        std::vector<std::pair<int, std::string>> members;
        for (int k = 0; k < 150; ++k, ++next)
            members.emplace_back(next, "<< /N " + std::to_string(next) + " /A [" + std::to_string(k) + " (s" +
                                           std::to_string(next) + ")] >>");
        const int container = next++;
        b.add_object_stream(container, members, {.deflate = stream % 2 == 0});
        for (int k = 0; k < 60; ++k, ++next)
            b.add_object(next, "[" + std::to_string(next) + " /Direct]");
    }
    b.end_xref_stream(next, "<< /Root 1 0 R >>", {.deflate = true});
    EXPECT_GT(expect_on_demand_load_agrees({"many object streams", b.bytes()}), 4000u);

    // A walk over the only table that shares the reader lets the reader wipe and drop its copy of the file:
    // what is written and copied afterwards needs nothing from it.
    LoadOptions on_demand;
    on_demand.on_demand = true;
    auto walked = load_document(as_bytes(b.bytes()), std::move(on_demand));
    auto full = load_document(as_bytes(b.bytes()), LoadOptions{});
    ASSERT_TRUE(walked.has_value() && full.has_value());
    EXPECT_TRUE(walked->objects == full->objects);
    const ObjectMap copy = walked->objects;
    EXPECT_TRUE(copy == full->objects);
    EXPECT_TRUE(written(*walked) == written(*full));
}

TEST(LoadRobustness, SelectedOutcomes) {
    // The intact file loads whole, with the stream whose /Length is a reference completed.
    auto doc = load_pdf_bounded(rich_file());
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(page_map(*doc).size(), 2u);
    EXPECT_EQ(doc->objects.at(ObjectId{7, 0}).as_stream()->content, (Bytes{'q', ' ', 'Q'}));

    // The objects a later update replaced read as replaced, wherever each version lies.
    auto replaced = load_pdf_bounded(updated_file());
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(replaced->objects.at(ObjectId{5, 0}).as_dictionary()->find("BaseFont")->as_name(), "Courier");
    EXPECT_EQ(*replaced->objects.at(ObjectId{3, 0}).as_dictionary()->find("Rotate"), PdfObject::integer(90));
}

} // namespace
} // namespace saprel::load_robustness_test
