// The working folder: private, fresh and exclusive, with owner-only files; gone after a success and after
// every refusal, whether the refusal is injected at a stage or comes from a real fault; the output handed
// back is the file that was verified.

#include "pipeline_test_support.hpp"

#include "engine/pipeline_workdir.hpp"
#include "redaction_core/inspect/region_proof.hpp"
#include "saprel/digest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace pipeline_workdir_test {

namespace {

using namespace pipeline_test;
using engine::PipelineStage;

// The fault-injection test walks this list and expects each stage to be reached by the sample
// call. A stage added to the pipeline gets a fault injected only once it is named here, and a
// listed stage that the sample call does not pass through fails the test. The order does not
// matter, because each round makes its own call.
constexpr PipelineStage kAllStages[] = {
    PipelineStage::WorkingFolder,   PipelineStage::InputWritten, PipelineStage::RawFolder,
    PipelineStage::Described,       PipelineStage::DescriptionRead, PipelineStage::ExpansionGuard,
    PipelineStage::Normalised,      PipelineStage::Loaded,       PipelineStage::RequestChecked,
    PipelineStage::PagesRewritten,  PipelineStage::DocumentCleaned, PipelineStage::LabelsDrawn,
    PipelineStage::Saved,           PipelineStage::FinalWritten, PipelineStage::InlineConfirmed,
    PipelineStage::Verified,
};

// Two pages, so that text and an inline image are both present. The image is one 8-bit grey
// sample, scaled by the cm operator to cover 300 to 310 on both axes. The space after \x80 is
// needed twice over: it ends the C++ hex escape, which would otherwise swallow the E of EI as
// another digit, and it separates the image data from the EI operator.
std::string sample_pdf() {
    return text_document({text_lines({"Alpha Bravo Secret Delta", "Echo Foxtrot Golf"}),
                          "BT /F1 12 Tf 72 700 Td (Second page) Tj ET q 10 0 0 10 300 300 cm BI /W 1 /H 1 /CS /G "
                          "/BPC 8 ID \x80 EI Q"});
}

// The region numbers follow the coordinates in sample_pdf. The first spans x 150 to 190 and y 695
// to 710, which meets the line with its baseline at 700 and stays clear of the one at 680. The
// second spans 295 to 315 both ways, around the whole inline image. Moving text or image there
// means moving these too. The label's 0 is an index into the regions.
Call sample_call(const ScratchFolder& base) {
    Call call;
    call.regions = {region(0, 150, 695, 40, 15), region(1, 295, 295, 20, 20)};
    call.labels = {{"REDACTED", 0, true}};
    call.hooks.temp_base = base.path();
    call.hooks.verify = passing_verification();
    return call;
}

// lstat reports on a link itself and not on its target, which the S_ISLNK check below relies on.
// If the call fails, the expectation is recorded and the zeroed struct gives mode 0, so the caller
// carries on.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The folder is gone by the time run returns, so the looking is done inside the stage hook. It
// checks modes on the spot and keeps the names seen at each stage for the comparisons after the
// call.
TEST(PipelineWorkingFolder, IsPrivateFreshAndHoldsOnlyOwnerFilesWhileTheCallRuns) {
    if (!kivora_oracle::on_path("qpdf")) GTEST_SKIP() << "qpdf is needed";
    ScratchFolder base;
    Call call = sample_call(base);
    // A set, so that a size of 1 at the end shows that every stage was handed the same folder.
    std::set<fs::path> folders;
    std::map<PipelineStage, std::set<std::string>> seen;
    call.hooks.at_stage = [&](PipelineStage stage, const fs::path& folder) -> std::optional<EngineError> {
        folders.insert(folder);
        EXPECT_EQ(folder.parent_path(), base.path());
        // The name carries the process id, the call's number and six random characters, for
        // example kivora-redact-4242-7-aB3xYz.
        EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                     std::regex("kivora-redact-" + std::to_string(::getpid()) + "-[0-9]+-[A-Za-z0-9]{6}")))
            << folder;
        const mode_t mode = mode_of(folder);
        EXPECT_TRUE(S_ISDIR(mode));
        // The mask drops the file type bits but keeps setuid, setgid and sticky along with the
        // permissions, so a stray special bit fails as well: 040700 & 07777 is 0700.
        EXPECT_EQ(mode & 07777, 0700U);
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            seen[stage].insert(name);
            const mode_t entry_mode = mode_of(entry.path());
            EXPECT_FALSE(S_ISLNK(entry_mode)) << name;
            if (S_ISDIR(entry_mode)) {
                EXPECT_EQ(entry_mode & 07777, 0700U) << name;
            } else {
                EXPECT_EQ(entry_mode & 07777, 0600U) << name;
            }
        }
        return std::nullopt;
    };
    auto result = run(sample_pdf(), call);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    EXPECT_EQ(folders.size(), 1U);
    // A stage that found no entries never inserted a name, and operator[] then gives an empty set.
    EXPECT_TRUE(seen[PipelineStage::WorkingFolder].empty());
    EXPECT_EQ(seen[PipelineStage::RawFolder], (std::set<std::string>{"input.pdf", "raw"}));
    // The raw stream data is gone as soon as the guard has read it.
    EXPECT_EQ(seen[PipelineStage::ExpansionGuard], (std::set<std::string>{"input.pdf"}));
    EXPECT_EQ(seen[PipelineStage::Verified], (std::set<std::string>{"input.pdf", "edited.pdf", "final.pdf"}));
    EXPECT_TRUE(base.entries().empty());
}

// Both folders ask for number 7, so only the random end of the name can keep them apart.
TEST(PipelineWorkingFolder, TwoFoldersWithTheSameNumberAreDistinctAndNeverReused) {
    ScratchFolder base;
    auto first = engine::WorkingFolder::create(base.path(), 7);
    auto second = engine::WorkingFolder::create(base.path(), 7);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first->path(), second->path());
    // Files are created exclusively: an existing name (or a link planted under it) is refused.
    ASSERT_TRUE(first->write_new_file("input.pdf", as_span("x")).has_value());
    EXPECT_FALSE(first->write_new_file("input.pdf", as_span("y")).has_value());
    // The link dangles on purpose. Creating final.pdf has to fail because the name is taken, even
    // though the link's target does not exist, and the target must not come into being through the
    // link.
    fs::create_symlink(base.path() / "elsewhere", first->path() / "final.pdf");
    EXPECT_FALSE(first->create_file("final.pdf").has_value());
    EXPECT_FALSE(fs::exists(base.path() / "elsewhere"));
    auto read = first->read_file("final.pdf");
    ASSERT_FALSE(read.has_value()); // a link is never followed when reading either
    EXPECT_EQ(read.error().kind, EngineErrorKind::Io);
    // The path is copied before the folder object is moved from. The moved-to object dies at the
    // end of its own block while first is still alive, so the check after it shows that removal
    // goes with ownership.
    const fs::path kept = first->path();
    { auto moved = std::move(*first); }
    EXPECT_FALSE(fs::exists(kept));
    // A base that is not there is an I/O refusal with the system's text.
    auto missing = engine::WorkingFolder::create(base.path() / "missing", 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), EngineError::io("No such file or directory"));
}

TEST(PipelineWorkingFolder, DefaultBaseIsThePrivateRuntimeFolder) {
    if (!kivora_oracle::on_path("qpdf")) GTEST_SKIP() << "qpdf is needed";
    ScratchFolder runtime;
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
    fs::path used;
    Call call = sample_call(runtime);
    // Drops the base that sample_call set, so the pipeline has to choose one itself from the
    // environment.
    call.hooks.temp_base.reset();
    call.hooks.at_stage = [&](PipelineStage, const fs::path& folder) -> std::optional<EngineError> {
        used = folder;
        return std::nullopt;
    };
    auto result = run(sample_pdf(), call);
    ASSERT_TRUE(result.has_value()) << redaction_core::engine_error_display(result.error());
    // The working folder itself is already removed here; only its recorded path is used. Its
    // app.kivora parent stays behind, empty and owner-only.
    EXPECT_EQ(used.parent_path(), runtime.path() / "app.kivora");
    EXPECT_EQ(mode_of(runtime.path() / "app.kivora") & 07777, 0700U);
    EXPECT_TRUE(fs::is_empty(runtime.path() / "app.kivora"));
    // The public entry takes the same road.
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    const std::string pdf = sample_pdf();
    auto plain = engine::run_redaction(as_span(pdf), call.regions, settings, "t", {}, {}, nullptr);
    ASSERT_TRUE(plain.has_value()) << redaction_core::engine_error_display(plain.error());
    EXPECT_TRUE(fs::is_empty(runtime.path() / "app.kivora"));
    // The verification's region proof comes with what it was made over: the bytes handed back.
    ASSERT_NE(plain->region_proof, nullptr);
    EXPECT_EQ(plain->region_proof->bytes_sha256, saprel::sha256_hex(saprel::ByteView(plain->output)));
    EXPECT_EQ(plain->region_proof->regions.size(), call.regions.size());
    EXPECT_EQ(plain->region_proof->proof.reasons.size(), call.regions.size());
    // A small file's expansion comes with it: qpdf's own expansion of the bytes handed back, by that qpdf.
    ASSERT_NE(plain->region_proof->expansion, nullptr);
    EXPECT_EQ(plain->region_proof->expansion->program, settings.program);
    const fs::path returned = runtime.path() / "returned.pdf";
    // The temporary stream is closed at the end of this statement, so all the bytes are in the
    // file before qpdf opens it by path.
    std::ofstream(returned, std::ios::binary) << std::string_view(
        reinterpret_cast<const char*>(plain->output.data()), plain->output.size());
    const auto expanded = redaction_core::qpdf::qpdf_expand_to_stdout(settings, returned);
    ASSERT_TRUE(expanded.has_value());
    // qpdf makes the second word of the trailer's /ID from the clock (to the second) whenever it writes
    // without --deterministic-id, so two expansions of the same file made a second apart differ there and
    // nowhere else.
    const auto without_id = [](std::span<const std::uint8_t> bytes) {
        std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Keeps the first word and empties the second: /ID [<ab12><cd34>] becomes /ID [<ab12><>].
        return std::regex_replace(text, std::regex("/ID \\[<([0-9a-f]+)><[0-9a-f]+>\\]"), "/ID [<$1><>]");
    };
    const std::string kept = without_id(plain->region_proof->expansion->bytes.bytes());
    const std::string fresh = without_id(expanded->bytes());
    // Shows that the pattern really matched. If qpdf wrote the /ID in another form, nothing would
    // be replaced and the comparison below would depend on the clock.
    EXPECT_NE(kept.find("><>]"), std::string::npos);
    EXPECT_EQ(kept, fresh);
}

TEST(PipelineRefusals, AFaultAtEveryStageRefusesWithItsErrorAndLeavesNothingBehind) {
    if (!kivora_oracle::on_path("qpdf")) GTEST_SKIP() << "qpdf is needed";
    ScratchFolder base;
    const std::string pdf = sample_pdf();
    for (const PipelineStage fault : kAllStages) {
        SCOPED_TRACE(static_cast<int>(fault));
        Call call = sample_call(base);
        bool reached = false;
        fs::path folder;
        // The folder is noted before the stage is compared, so it is known whichever stage fails.
        // Stages before the chosen one return nullopt and let the real work go on, so each round
        // leaves more on disk to be cleared away.
        call.hooks.at_stage = [&](PipelineStage stage, const fs::path& at) -> std::optional<EngineError> {
            folder = at;
            if (stage != fault) return std::nullopt;
            reached = true;
            return EngineError::io("injected");
        };
        auto result = run(pdf, call);
        EXPECT_TRUE(reached);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), EngineError::io("injected"));
        EXPECT_FALSE(fs::exists(folder));
        // The base is shared by all rounds, so it must be empty again after each one.
        EXPECT_TRUE(base.entries().empty());
    }
}

TEST(PipelineRefusals, RealFaultsRefuseWithTheirOwnTextsAndLeaveNothingBehind) {
    if (!kivora_oracle::on_path("qpdf")) GTEST_SKIP() << "qpdf is needed";
    ScratchFolder base;
    // A content stream that inflates far beyond the guard's 64 MiB cap for page content.
    const std::string bomb_data = kivora_testing::deflate_bytes(std::string(70u << 20, '\0'));
    // The data is 70 << 20 = 73,400,320 zero bytes against a cap of 67,108,864. Zeros deflate to a
    // tiny fraction of that, so the size shows only on expansion.
    kivora_testing::PdfBuilder bomb;
    bomb.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    bomb.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    bomb.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    bomb.add_stream(4, "<< /Filter /FlateDecode >>", bomb_data);
    bomb.end_xref_table("<< /Root 1 0 R >>");

    const std::string good = sample_pdf();
    struct Case {
        const char* name;
        std::string pdf;
        std::vector<engine::ReplacementLabel> labels;
        bool refuse_verification = false;
        EngineErrorKind kind;
        // An empty string is a prefix of any message, so such a case pins down only the error
        // kind.
        std::string text_start; // the refusal text begins with it
    };
    // The sample call has two regions, numbered 0 and 1, so a label for region 9 names none.
    const std::vector<Case> cases = {
        {"a label naming no region", good, {{"X", 9, false}}, false, EngineErrorKind::Pdf,
         "a replacement label names a region that does not exist"},
        {"not a PDF", "hello", {}, false, EngineErrorKind::Qpdf, "qpdf could not process the document"},
        {"an expansion bomb", bomb.bytes(), {}, false, EngineErrorKind::Pdf, ""},
        {"a verification that cannot run", good, {}, true, EngineErrorKind::Verify, "reload output: broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call call = sample_call(base);
        call.labels = c.labels;
        bool folder_made = false;
        call.hooks.at_stage = [&](PipelineStage, const fs::path&) -> std::optional<EngineError> {
            folder_made = true;
            return std::nullopt;
        };
        if (c.refuse_verification)
            call.hooks.verify = [](const engine::VerifyRequest&)
                -> std::expected<engine::OutputVerification, EngineError> {
                return std::unexpected(EngineError::verify("reload output: broken"));
            };
        auto result = run(c.pdf, call);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
        EXPECT_TRUE(result.error().message.starts_with(c.text_start)) << result.error().message;
        EXPECT_TRUE(base.entries().empty());
        // The label checks refuse before anything touches the disk.
        if (c.labels.size() == 1 && c.labels[0].region_index == 9) {
            // The hook runs from the WorkingFolder stage on, so an untouched flag means the call
            // was refused before any stage.
            EXPECT_FALSE(folder_made);
        }
    }
}

TEST(PipelineRefusals, AnOutputThatChangesWhileItIsVerifiedIsRefused) {
    if (!kivora_oracle::on_path("qpdf")) GTEST_SKIP() << "qpdf is needed";
    ScratchFolder base;
    Call call = sample_call(base);
    call.hooks.at_stage = [](PipelineStage stage, const fs::path& folder) -> std::optional<EngineError> {
        // Appending keeps the verified bytes and adds a PDF comment line, so the change has to be
        // noticed from the bytes or the file's state and not from a broken document. The temporary
        // stream closes before the hook returns.
        if (stage == PipelineStage::Verified) std::ofstream(folder / "final.pdf", std::ios::app) << "%changed\n";
        return std::nullopt;
    };
    auto result = run(sample_pdf(), call);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), EngineError::io("the output file changed while it was being verified"));
    EXPECT_TRUE(base.entries().empty());

    // Unchanged, the bytes handed back are the bytes the verification read from final.pdf.
    std::string verified;
    Call plain = sample_call(base);
    plain.hooks.verify = [&](const engine::VerifyRequest& request) {
        std::ifstream in(*request.final_path, std::ios::binary);
        verified.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return passing_verification()(request);
    };
    auto ok = run(sample_pdf(), plain);
    ASSERT_TRUE(ok.has_value());
    EXPECT_FALSE(verified.empty());
    EXPECT_EQ(as_string(ok->output), verified);
}

TEST(PipelineRefusals, TheCounterMovesOnlyForCallsPastTheLabelChecks) {
    if (!kivora_oracle::on_path("qpdf")) GTEST_SKIP() << "qpdf is needed";
    ScratchFolder base;
    // Reads the number from the right, where the random end holds no hyphen. In
    // kivora-redact-4242-7-aB3xYz the last hyphen is at 20; searching back from 19 finds the one
    // at 18, and the text between them is 7.
    const auto number_of = [](const fs::path& folder) {
        const std::string name = folder.filename().string();
        const std::size_t end = name.rfind('-');
        const std::size_t start = name.rfind('-', end - 1);
        return std::stoull(name.substr(start + 1, end - start - 1));
    };
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < 3; ++i) {
        Call call = sample_call(base);
        // Two labels for the same region are refused by the label checks, so this middle call
        // never reaches the hook and adds no number.
        if (i == 1) call.labels = {{"X", 0, false}, {"Y", 0, false}};
        call.hooks.at_stage = [&](PipelineStage stage, const fs::path& folder) -> std::optional<EngineError> {
            if (stage == PipelineStage::WorkingFolder) numbers.push_back(number_of(folder));
            // Stops each call at its first stage, since the folder's name is all that is needed.
            return EngineError::io("stop");
        };
        auto result = run(sample_pdf(), call);
        ASSERT_FALSE(result.has_value());
    }
    ASSERT_EQ(numbers.size(), 2U);
    // Only the step is compared, because earlier calls in the same process move the counter too.
    // If the first call got 12, the third must get 13; 14 would mean the refused call had used one
    // up.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
}

} // namespace

} // namespace pipeline_workdir_test
