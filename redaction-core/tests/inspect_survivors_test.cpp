// Survivor location: where the removed bytes that still occur in an expanded output lie, page by page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/hex.hpp"
#include "redaction_core/inspect/survivors.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/digest.hpp"
#include "saprel/resolve.hpp"
#include "testing/pdf_builder.hpp"

#include "image_test_support.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace inspect_survivors_test {

namespace {

using redaction_core::content::RemovedGlyph;
using redaction_core::inspect::survivor_evidence;
using redaction_core::inspect::SurvivorEvidence;

const std::string kSecret = "QX7-SECRET";

std::vector<RemovedGlyph> removed_secret() {
    RemovedGlyph g;
    g.code = kSecret;
    g.region_index = 0;
    return {g};
}

// Three pages (objects 3, 4, 5) under the root 2; extra objects from 10 on; `catalog_extra` and the
// per-page extras go into the catalog and the pages.
struct ThreePages {
    std::string catalog_extra;
    std::string root_extra;
    std::vector<std::string> page_extra = {"", "", ""};
    std::vector<std::pair<int, std::string>> objects;
    std::map<int, std::uint64_t> offset_overrides;

    std::string bytes() const {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 " + root_extra + " >>");
        for (int i = 0; i < 3; ++i) {
            b.add_object(3 + i,
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra[i] + " >>");
        }
        for (const auto& [n, body] : objects) {
            if (body.rfind("stream:", 0) == 0)
                b.add_stream(n, "<< >>", body.substr(7));
            else
                b.add_object(n, body);
        }
        b.end_xref_table("<< /Root 1 0 R >>", {.offset_overrides = offset_overrides});
        return b.bytes();
    }
};

SurvivorEvidence evidence_of(const std::string& bytes, bool hit = true,
                             std::uint64_t budget = redaction_core::inspect::kSurvivorPageWalkBudget) {
    const std::vector<std::optional<std::string>> verdicts = {
        hit ? std::optional<std::string>("removed text recoverable in output") : std::nullopt};
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const auto glyphs = removed_secret();
    const std::vector<SurvivorEvidence> out = survivor_evidence(data, verdicts, glyphs, budget);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? SurvivorEvidence{} : out[0];
}

SurvivorEvidence make(std::vector<std::uint64_t> pages, bool unreferenced, bool unlocated) {
    return {std::move(pages), unreferenced, unlocated};
}

TEST(InspectSurvivors, EvidenceTable) {
    ThreePages shared;
    shared.page_extra = {"/Contents 10 0 R", "", "/Contents 10 0 R"};
    shared.objects = {{10, "stream:BT (" + kSecret + ") Tj ET"}};

    ThreePages inherited;
    inherited.root_extra = "/Resources << /XObject << /X 10 0 R >> >>";
    inherited.objects = {{10, "stream:" + kSecret}};

    ThreePages unreferenced;
    unreferenced.catalog_extra = "/Extra 10 0 R";
    unreferenced.objects = {{10, "(" + kSecret + ")"}};

    ThreePages bad_offset = shared;
    bad_offset.offset_overrides = {{10, 20}};

    ThreePages many;
    std::string content;
    for (int i = 0; i < 300; ++i)
        content += "(" + kSecret + ") Tj ";
    many.page_extra = {"/Contents 10 0 R", "", ""};
    many.objects = {{10, "stream:" + content}};

    ThreePages hexed;
    hexed.page_extra = {"", "/Contents 10 0 R", ""};
    hexed.objects = {{10, "stream:BT <" + kivora_base::hex_lower(kSecret) + "> Tj ET"}};

    ThreePages absent = shared;
    absent.objects = {{10, "stream:BT (nothing) Tj ET"}};

    struct Case {
        const char* name;
        std::string bytes;
        bool hit;
        std::uint64_t budget;
        SurvivorEvidence expected;
    };
    const std::uint64_t full = redaction_core::inspect::kSurvivorPageWalkBudget;
    const std::vector<Case> cases = {
        {"no region hit", shared.bytes(), false, full, make({}, false, false)},
        {"object shared by pages 0 and 2", shared.bytes(), true, full, make({0, 2}, false, false)},
        {"resources inherited from the root", inherited.bytes(), true, full, make({0, 1, 2}, false, false)},
        {"only a non-page object refers to it", unreferenced.bytes(), true, full, make({}, true, false)},
        {"page walk budget spent", unreferenced.bytes(), true, 1, make({}, false, true)},
        {"xref offset not at its header", bad_offset.bytes(), true, full, make({}, false, true)},
        {"more than 256 occurrences", many.bytes(), true, full, make({0}, false, true)},
        {"written as a hex string", hexed.bytes(), true, full, make({1}, false, false)},
        {"hit but the bytes are not in this copy", absent.bytes(), true, full, make({}, false, true)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evidence_of(c.bytes, c.hit, c.budget), c.expected) << c.name;
    }
}

// Content a region cut from an image, kept by another object of the staged file: its region's removed
// content is recoverable, placed on the pages that reach the object, or off every page.
TEST(InspectSurvivors, CutContentIsLocatedByItsFingerprint) {
    const std::string image = "<< /Type /XObject /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray >>";
    // The original the region cut, as the engine fingerprinted it before dropping it.
    kivora_testing::PdfBuilder original;
    original.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    original.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    original.add_stream(10, image, "CUT!");
    original.end_xref_table("<< /Root 1 0 R >>");
    const auto cut_doc = saprel::load_pdf_bounded(original.bytes());
    ASSERT_TRUE(cut_doc.has_value());
    auto fingerprint = redaction_core::engine::fingerprint_stream(*cut_doc, {10, 0});
    ASSERT_TRUE(fingerprint.has_value());
    fingerprint->region = 1;
    const std::vector<redaction_core::engine::CutFingerprint> cut = {*fingerprint};

    struct Case {
        const char* name;
        std::string page2_resources; // the second page's
        std::string catalog_extra;
        std::string data; // what object 11 holds
        std::optional<std::string> verdict;
        SurvivorEvidence evidence;
    };
    const std::string recoverable = "image or form content it removed is recoverable in output";
    const std::vector<Case> cases = {
        {"drawn by the second page", "/Resources << /XObject << /Im 11 0 R >> >>", "", "CUT!", recoverable,
         SurvivorEvidence{.pages = {1}}},
        {"held by the catalog", "", "/Extra 11 0 R", "CUT!", recoverable,
         SurvivorEvidence{.pages = {}, .unreferenced = true}},
        {"other content", "/Resources << /XObject << /Im 11 0 R >> >>", "", "KEPT", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        b.add_object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + c.page2_resources + " >>");
        b.add_stream(11, image, c.data);
        b.end_xref_table("<< /Root 1 0 R >>");
        const auto doc = saprel::load_pdf_bounded(b.bytes());
        ASSERT_TRUE(doc.has_value()) << c.name;
        std::vector<std::optional<std::string>> verdicts(2);
        std::vector<SurvivorEvidence> evidence(2);
        redaction_core::inspect::add_cut_content_survivors(*doc, cut, verdicts, evidence);
        EXPECT_EQ(verdicts[1], c.verdict) << c.name;
        EXPECT_EQ(evidence[1], c.evidence) << c.name;
        EXPECT_FALSE(verdicts[0].has_value()) << c.name;
        EXPECT_EQ(evidence[0], SurvivorEvidence{}) << c.name;
    }
}

// The grid of a cut image is the mean grey of the pixels each of the 8 x 8 cells covers, pixel by pixel
// (an image narrower or shorter than the grid repeats its pixels), in every colour space and size.
TEST(InspectSurvivors, TheGridOfACutImageIsTheMeanGreyOfEachCell) {
    struct Case {
        const char* space;
        std::uint32_t components;
        std::uint32_t width;
        std::uint32_t height;
    };
    const std::vector<Case> cases = {
        {"DeviceGray", 1, 37, 21}, {"DeviceRGB", 3, 19, 45}, {"DeviceCMYK", 4, 24, 16},
        {"DeviceGray", 1, 5, 3},   {"DeviceRGB", 3, 1, 9},
    };
    const auto grey = [](const std::uint8_t* p, std::uint32_t components) -> std::uint32_t {
        if (components == 1) return p[0];
        if (components == 3) return (p[0] * 299u + p[1] * 587u + p[2] * 114u) / 1000u;
        const std::uint32_t ink = (p[0] * 30u + p[1] * 59u + p[2] * 11u) / 100u + p[3];
        return ink >= 255 ? 0 : 255 - ink;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        std::string samples;
        for (std::uint32_t i = 0; i < c.width * c.height * c.components; ++i)
            samples.push_back(static_cast<char>((i * 97u + (i / 7) * 31u) % 256));
        // Stored as they are and compressed: the digests of the data as stored, as decoded and of the
        // samples are each those of their own bytes, however many of them are the same bytes.
        std::optional<redaction_core::engine::CutFingerprint> fingerprint;
        for (const bool deflate : {false, true}) {
            kivora_testing::PdfBuilder b;
            b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
            b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
            b.add_stream(10,
                         "<< /Type /XObject /Subtype /Image /Width " + std::to_string(c.width) + " /Height " +
                             std::to_string(c.height) + " /BitsPerComponent 8 /ColorSpace /" + c.space + " >>",
                         samples, {.deflate = deflate});
            b.end_xref_table("<< /Root 1 0 R >>");
            const auto doc = saprel::load_pdf_bounded(b.bytes());
            ASSERT_TRUE(doc.has_value());
            fingerprint = redaction_core::engine::fingerprint_stream(*doc, {10, 0});
            ASSERT_TRUE(fingerprint.has_value());
            const auto stored = saprel::lookup_object(*doc, {10, 0});
            ASSERT_TRUE(stored.has_value() && (*stored)->as_stream() != nullptr);
            EXPECT_EQ(fingerprint->stored, saprel::sha256_hex(saprel::ByteView((*stored)->as_stream()->content)));
            EXPECT_EQ((*stored)->as_stream()->content.size() != samples.size(), deflate);
            EXPECT_EQ(fingerprint->decoded, saprel::sha256_hex(samples));
            EXPECT_EQ(fingerprint->samples, saprel::sha256_hex(samples));
        }
        std::vector<std::uint8_t> expected;
        for (std::uint32_t cy = 0; cy < 8; ++cy) {
            for (std::uint32_t cx = 0; cx < 8; ++cx) {
                const std::uint64_t y0 = std::uint64_t{cy} * c.height / 8;
                const std::uint64_t y1 = std::max(std::uint64_t{cy + 1} * c.height / 8, y0 + 1);
                const std::uint64_t x0 = std::uint64_t{cx} * c.width / 8;
                const std::uint64_t x1 = std::max(std::uint64_t{cx + 1} * c.width / 8, x0 + 1);
                std::uint64_t sum = 0;
                for (std::uint64_t y = y0; y < y1; ++y)
                    for (std::uint64_t x = x0; x < x1; ++x)
                        sum += grey(reinterpret_cast<const std::uint8_t*>(samples.data()) +
                                        (y * c.width + x) * c.components,
                                    c.components);
                expected.push_back(static_cast<std::uint8_t>(sum / ((y1 - y0) * (x1 - x0))));
            }
        }
        EXPECT_EQ(fingerprint->thumbnail, expected);
        EXPECT_EQ(fingerprint->width, c.width);
        EXPECT_EQ(fingerprint->height, c.height);
    }
}

// A staged one-page file whose text holds the secret, in a new folder, and one region over that text.
struct StagedSecret {
    std::filesystem::path dir;
    std::string pdf =
        kivora_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Kept " + kSecret + " words) Tj ET");
    std::vector<redaction_core::engine::RegionInput> regions = {{"", 0, 60, 690, 300, 30}};

    explicit StagedSecret(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "staged.pdf", std::ios::binary) << pdf;
    }
    ~StagedSecret() { std::filesystem::remove_all(dir); }
};

TEST(InspectSurvivors, LocateOnAStagedFile) {
    const StagedSecret staged("kivora-survivors");
    const std::filesystem::path& dir = staged.dir;
    const auto& regions = staged.regions;
    const auto glyphs = removed_secret();
    const auto report = redaction_core::inspect::locate_survivors(dir / "staged.pdf", regions, glyphs, {}, {},
                                                                  {}, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error().message;
    ASSERT_EQ(report->survivor_evidence.size(), 1u);
    EXPECT_EQ(report->survivor_evidence[0].pages, (std::vector<std::uint64_t>{0}));
    ASSERT_EQ(report->byte_search_verdicts.size(), 1u);
    EXPECT_TRUE(report->byte_search_verdicts[0].has_value());
    ASSERT_EQ(report->region_verdicts.size(), 1u);
    EXPECT_TRUE(report->region_verdicts[0].has_value()); // the text still lies in the region
    EXPECT_EQ(report->region_searchable, std::vector<bool>{true});
    EXPECT_NE(report->label_state, redaction_core::inspect::kLabelsNotCompared);

    const auto missing = redaction_core::inspect::locate_survivors(dir / "missing.pdf", regions, glyphs, {},
                                                                   {}, {}, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, redaction_core::EngineErrorKind::Io);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

// An earlier region proof stands for the staged file's only when it was made over the same bytes, regions
// and placed labels; any other is proven again.
TEST(InspectSurvivors, AnEarlierRegionProofIsTakenOnlyForTheSameBytesRegionsAndLabels) {
    const StagedSecret staged("kivora-survivors-proof");
    const std::filesystem::path& dir = staged.dir;
    const std::string& pdf = staged.pdf;
    const auto& regions = staged.regions;
    const std::vector<redaction_core::engine::PlacedLabel> labels = {{"[A]", 0, 9, true}};
    const auto glyphs = removed_secret();
    // The proof this file really gets: its region still holds the text.
    const auto fresh = redaction_core::inspect::locate_survivors(dir / "staged.pdf", regions, glyphs, {}, {},
                                                                 labels, std::nullopt);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
    ASSERT_EQ(fresh->region_verdicts.size(), 1u);
    ASSERT_TRUE(fresh->region_verdicts[0].has_value());

    // A record whose proof no real proof of this file gives, so that taking it shows.
    const auto record = [&](std::string bytes, std::vector<redaction_core::engine::RegionInput> proved,
                            std::vector<redaction_core::engine::PlacedLabel> placed) {
        redaction_core::inspect::RegionProofRecord r;
        r.bytes_sha256 = saprel::sha256_hex(bytes);
        r.regions = std::move(proved);
        r.labels = std::move(placed);
        r.proof.reasons = {std::string("taken from the record")};
        return r;
    };
    std::string changed = pdf;
    changed[changed.find("Kept") + 3] = 'p';
    auto moved = regions;
    moved[0].x += 1;
    auto other_labels = labels;
    other_labels[0].text = "[B]";
    struct Case {
        const char* name;
        redaction_core::inspect::RegionProofRecord prior;
        bool taken;
    };
    const Case cases[] = {
        {"same bytes, regions and labels", record(pdf, regions, labels), true},
        {"one byte changed", record(changed, regions, labels), false},
        {"a region moved", record(pdf, moved, labels), false},
        {"a label changed", record(pdf, regions, other_labels), false},
        {"a label fewer", record(pdf, regions, {}), false},
    };
    for (const Case& c : cases) {
        const auto report = redaction_core::inspect::locate_survivors(dir / "staged.pdf", regions, glyphs, {},
                                                                      {}, labels, std::nullopt, {}, &c.prior);
        ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
        EXPECT_EQ(report->region_verdicts, c.taken ? c.prior.proof.reasons : fresh->region_verdicts)
            << c.name;
    }
}


// qpdf's expansion kept with an earlier proof stands for the staged file's only when it was made over bytes
// of the same SHA-256 by the same qpdf, within this run's output cap; any other file is expanded again.
TEST(InspectSurvivors, AKeptExpansionIsTakenOnlyForTheSameBytesAndQpdf) {
    const StagedSecret staged("kivora-survivors-expansion");
    const auto glyphs = removed_secret();
    // An expansion without the secret, which no real expansion of this file is: taking it shows.
    const auto record = [](const std::string& bytes, const std::filesystem::path& program) {
        const std::string fake = "%PDF-1.7\n% nothing removed is here\n";
        void* base = ::mmap(nullptr, fake.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        std::memcpy(base, fake.data(), fake.size());
        redaction_core::inspect::RegionProofRecord r;
        r.bytes_sha256 = saprel::sha256_hex(bytes);
        r.expansion = std::make_shared<const redaction_core::inspect::KeptExpansion>(
            redaction_core::inspect::KeptExpansion{program, kivora_platform::MappedOutput(base, fake.size())});
        return r;
    };
    std::string changed = staged.pdf;
    changed[changed.find("Kept") + 3] = 'p';
    redaction_core::qpdf::QpdfSettings small_cap;
    small_cap.stdout_cap = 8;
    struct Case {
        const char* name;
        redaction_core::inspect::RegionProofRecord prior;
        redaction_core::qpdf::QpdfSettings settings;
        bool taken;
    };
    const Case cases[] = {
        {"same bytes and qpdf", record(staged.pdf, "qpdf"), {}, true},
        {"one byte changed", record(changed, "qpdf"), {}, false},
        {"another qpdf", record(staged.pdf, "/opt/other/qpdf"), {}, false},
        {"larger than this run's cap", record(staged.pdf, "qpdf"), small_cap, false},
    };
    for (const Case& c : cases) {
        const auto report = redaction_core::inspect::locate_survivors(
            staged.dir / "staged.pdf", staged.regions, glyphs, c.settings, {}, {}, std::nullopt, {}, &c.prior);
        if (c.settings.stdout_cap == small_cap.stdout_cap) {
            EXPECT_FALSE(report.has_value()) << c.name; // qpdf itself ran, and wrote more than the cap
            continue;
        }
        ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
        ASSERT_EQ(report->byte_search_verdicts.size(), 1u) << c.name;
        EXPECT_EQ(report->byte_search_verdicts[0].has_value(), !c.taken) << c.name;
    }
}

// The samples the engine's search read of the output's images stand for the survivor search's only when the
// staged file is the very bytes they were read over: a file whose image was rewritten since is read again.
// Taken, they give the answer a fresh read gives, without decoding the images again.
TEST(InspectSurvivors, ImageReadsOfAnEarlierSearchAreTakenOnlyForTheSameBytes) {
    using redaction_core::engine::ImageSampleReads;
    // A cut image known by its samples only, as a JPEG original is: "CUT!" in a 4 x 1 grey image.
    const std::string image =
        "<< /Type /XObject /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray";
    const saprel::PdfDocument cut_doc = image_test::image_doc(image + " >>", "CUT!");
    auto fingerprint = redaction_core::engine::fingerprint_stream(cut_doc, {10, 0});
    ASSERT_TRUE(fingerprint.has_value() && fingerprint->samples.has_value());
    fingerprint->stored = "stored otherwise";
    fingerprint->decoded.reset();
    const std::vector<redaction_core::engine::CutFingerprint> cut = {*fingerprint};

    // A staged file whose page draws object 10, compressed, holding `samples`.
    const auto staged_with = [&](const std::string& samples) {
        const image_test::Bytes data(samples.begin(), samples.end());
        return image_test::one_page_pdf(
            "q 40 0 0 10 140 20 cm /Im Do Q", "/Im 10 0 R",
            {{10, image + " /Filter /FlateDecode >>", image_test::text_of(image_test::zlib_of(data))}});
    };
    const std::string survivor = staged_with("CUT!");
    const std::string rewritten_since = staged_with("KEPT");
    // What a search of cut content reads of a file's images, as the engine's search records it.
    const auto reads_of = [&](const std::string& bytes) {
        const auto doc = saprel::load_pdf_bounded(bytes);
        EXPECT_TRUE(doc.has_value());
        auto reads = std::make_shared<ImageSampleReads>();
        const redaction_core::engine::FingerprintMatcher matcher(cut);
        for (const auto& [id, object] : doc->objects)
            if (const saprel::Stream* stream = object.as_stream())
                (void)matcher.matches(*doc, id, *stream, nullptr, reads.get());
        EXPECT_EQ(reads->size(), 1u);
        return reads;
    };
    const std::string recoverable = "image or form content it removed is recoverable in output";
    const std::vector<redaction_core::engine::RegionInput> regions = {{"", 0, 20, 150, 100, 30}};

    const StagedSecret staged("kivora-survivors-image-reads");
    std::ofstream(staged.dir / "staged.pdf", std::ios::binary | std::ios::trunc) << survivor;
    const auto record = [](const std::string& bytes, std::shared_ptr<const ImageSampleReads> reads) {
        redaction_core::inspect::RegionProofRecord r;
        r.bytes_sha256 = saprel::sha256_hex(bytes);
        r.image_reads = std::move(reads);
        return r;
    };
    struct Case {
        const char* name;
        std::optional<redaction_core::inspect::RegionProofRecord> prior;
        std::optional<std::string> verdict;
        bool decoded; // whether the survivor search decoded the image itself
    };
    const Case cases[] = {
        {"no earlier search", std::nullopt, recoverable, true},
        {"the same bytes", record(survivor, reads_of(survivor)), recoverable, false},
        // Reads no search of these bytes gives: taking them shows.
        {"the same bytes, other reads", record(survivor, reads_of(rewritten_since)), std::nullopt, false},
        {"the image rewritten since", record(rewritten_since, reads_of(rewritten_since)), recoverable, true},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = redaction_core::engine::image_decode_work();
        const auto report =
            redaction_core::inspect::locate_survivors(staged.dir / "staged.pdf", regions, {}, {}, {}, {},
                                                      std::nullopt, cut, c.prior ? &*c.prior : nullptr);
        const std::uint64_t decodes = redaction_core::engine::image_decode_work() - before;
        ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error().message;
        ASSERT_EQ(report->byte_search_verdicts.size(), 1u) << c.name;
        EXPECT_EQ(report->byte_search_verdicts[0], c.verdict) << c.name;
        EXPECT_EQ(decodes > 0, c.decoded) << c.name << ": " << decodes << " decode(s)";
    }
}

// With no removed text to look for, the survivor search does not expand the staged file again when the
// verification expanded the very same bytes with the same qpdf; otherwise it runs qpdf (here a program that
// does not exist, so that a run shows as a refusal).
TEST(InspectSurvivors, AnUnsearchedFileIsNotExpandedAgainAfterTheVerificationExpandedIt) {
    const StagedSecret staged("kivora-survivors-expanded");
    redaction_core::qpdf::QpdfSettings missing_qpdf;
    missing_qpdf.program = staged.dir / "no-such-qpdf";
    const auto record = [&](const std::string& bytes) {
        redaction_core::inspect::RegionProofRecord r;
        r.bytes_sha256 = saprel::sha256_hex(bytes);
        r.expanded_by = missing_qpdf.program;
        r.expanded_size = 1000;
        return r;
    };
    std::string changed = staged.pdf;
    changed[changed.find("Kept") + 3] = 'p';
    const auto nothing = std::vector<RemovedGlyph>{};
    const auto secret = removed_secret();
    struct Case {
        const char* name;
        std::optional<redaction_core::inspect::RegionProofRecord> prior;
        const std::vector<RemovedGlyph>* removed;
        bool expanded;
    };
    const Case cases[] = {
        {"nothing removed, the same bytes expanded", record(staged.pdf), &nothing, false},
        {"nothing removed, no verification", std::nullopt, &nothing, true},
        {"nothing removed, other bytes expanded", record(changed), &nothing, true},
        {"removed text to look for", record(staged.pdf), &secret, true},
    };
    for (const Case& c : cases) {
        const auto report = redaction_core::inspect::locate_survivors(
            staged.dir / "staged.pdf", staged.regions, *c.removed, missing_qpdf, {}, {}, std::nullopt, {},
            c.prior ? &*c.prior : nullptr);
        EXPECT_EQ(report.has_value(), !c.expanded) << c.name;
    }
}

} // namespace

} // namespace inspect_survivors_test
