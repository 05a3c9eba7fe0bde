/*
 * Drives the candidate commands through the fixture's invoke and checks their answers, the state
 * they keep and the published file. A preparation answers an id and a digest; the id fetches or
 * aborts the candidate, and the digest ties a text layer to those bytes when the candidate is
 * finalised. Finalising turns the candidate into a pending delivery, which is committed with gate
 * outcomes that name the digest of the staged bytes. The refusal tests feed inputs with several
 * faults at once, so the answer that comes back shows which check runs first. The last test
 * follows the successful path to the file on disk and reads it with qpdf, pdftotext and the seal
 * verifier.
 */
#include "kivora_lib/candidate.hpp"

#include "kivora_lib/delivery_commit.hpp"
#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/pending_delivery.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "redaction_commands_fixture.hpp"
#include "saprel/digest.hpp"
#include "testing/tool_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace candidate_test {

namespace {

using namespace kivora_lib;
using namespace redaction_commands_fixture;
using kivora_base::JsonValue;
using kivora_testing::run_tool_with;
namespace fs = std::filesystem;

// Held as a std::string so that it can be joined to "error: " and compared with what bytes_of
// returns.
const std::string unknown = std::string(candidate::unknown_candidate);

JsonValue list(std::initializer_list<JsonValue> items) {
    JsonValue out = JsonValue::array();
    for (const JsonValue& item : items)
        out.push_back(item);
    return out;
}

JsonValue word(std::string text, double x, double y, double w, double h) {
    JsonValue v = JsonValue::object();
    v.add_member("text", JsonValue(std::move(text)));
    v.add_member("x", JsonValue(x));
    v.add_member("y", JsonValue(y));
    v.add_member("width", JsonValue(w));
    v.add_member("height", JsonValue(h));
    return v;
}

struct LayerWord {
    const char* text;
    double x, y, width, height;
};
// Two words the recogniser "found" on the page, placed well away from the region over the secret line.
const std::vector<LayerWord> layer_words = {{"Invoice", 300, 300, 70, 16}, {"Total", 300, 200, 50, 16}};

// One gate result as commit_delivery takes it, with passed fixed to true. The digest has to be
// that of the staged delivery, and targets is the count the gate covered, such as 1 scanned region
// or 2 layer words.
JsonValue outcome(std::string_view gate, const std::string& sha, std::uint64_t targets) {
    JsonValue g = JsonValue::object();
    g.add_member("gate", JsonValue(std::string(gate)));
    g.add_member("passed", JsonValue(true));
    g.add_member("bytes_sha256", JsonValue(sha));
    g.add_member("targets", JsonValue(targets));
    return g;
}

// Builds the arguments of the candidate commands and unwraps their answers. Helpers that return a
// plain value turn a refusal into empty strings or an "error: " text, while finalize hands back
// the raw result because the tests need both its refusals and its answers.
class Candidates : public RedactionCommandsTest {
protected:
    // prepare_candidate's arguments: the fixture's input with these regions (and labels when given).
    JsonValue prepare_args(JsonValue regions, std::optional<JsonValue> labels = {}) {
        // Without labels the member is left out altogether, which differs from passing an empty
        // array; the substitution case in the finalisation test relies on that.
        JsonValue a = JsonValue::object();
        a.add_member("input", bytes_arg(input));
        a.add_member("sourceFilename", JsonValue("scan.pdf"));
        a.add_member("regions", std::move(regions));
        a.add_member("drawBox", JsonValue(true));
        a.add_member("preserveMetadata", JsonValue(false));
        if (labels) a.add_member("labels", std::move(*labels));
        return a;
    }
    // The secret line marked as a scanned target.
    JsonValue scanned_regions() { return list({region(0, 60, 690, 200, 30, "OCR")}); }

    // prepare_candidate: the id and the answered digest.
    std::pair<std::string, std::string> prepare(JsonValue args) {
        // A refusal is recorded as a test failure and yields two empty strings, so the test goes
        // on. Callers that need a real candidate assert that the id is not empty before they use
        // it.
        auto r = invoke("prepare_candidate", std::move(args));
        EXPECT_TRUE(r.has_value()) << r.error();
        if (!r) return {};
        const JsonValue& answer = std::get<JsonValue>(*r);
        return {answer.find("candidate_id")->as_string(), answer.find("sha256")->as_string()};
    }
    std::pair<std::string, std::string> prepare() { return prepare(prepare_args(scanned_regions())); }

    JsonValue with_id(const std::string& id) {
        JsonValue a = JsonValue::object();
        a.add_member("candidateId", JsonValue(id));
        return a;
    }
    // candidate_bytes: the bytes, or "error: " and the refusal.
    std::string bytes_of(const std::string& id) {
        // Bytes and refusal share one string. They cannot be confused, since a candidate's bytes
        // start with "%PDF-" and a refusal with "error: ".
        auto r = invoke("candidate_bytes", with_id(id));
        if (!r) return "error: " + r.error();
        const Bytes& b = std::get<Bytes>(*r);
        return std::string(b.begin(), b.end());
    }
    // Call this only after a successful preparation. Before one the state is null, as the
    // preparation refusal test expects, and this dereferences it unchecked.
    std::size_t stored() {
        return t.app.states().get<candidate::Candidates>()->with(
            [](candidate::Candidates& s) { return s.size(); });
    }

    // The layer: examined page 0 with the words, read from the bytes named by sha, with the added
    // languages (codes after "eng") and their declared digests.
    JsonValue layer(const std::string& sha, std::vector<std::pair<std::string, std::string>> files = {}) {
        // Codes are joined with "+" and each added code gets its own digest entry. With files
        // {{"deu", d}} the result is lang "eng+deu" and one lang_files entry; "eng" itself is
        // never listed there.
        JsonValue asserted = JsonValue::object();
        std::string lang = "eng";
        JsonValue lang_files = JsonValue::array();
        for (const auto& [code, digest] : files) {
            lang += "+" + code;
            JsonValue f = JsonValue::object();
            f.add_member("code", JsonValue(code));
            f.add_member("sha256", JsonValue(digest));
            lang_files.push_back(std::move(f));
        }
        asserted.add_member("engine", JsonValue("tesseract.js"));
        asserted.add_member("version", JsonValue("5.1.1"));
        asserted.add_member("lang", JsonValue(lang));
        asserted.add_member("min_confidence", JsonValue(60u));
        asserted.add_member("render_scale", JsonValue(3.0));
        // Binds the layer to the candidate it was read from. A digest of other bytes makes
        // finalisation refuse, and by then the candidate has been consumed.
        asserted.add_member("candidate_sha256", JsonValue(sha));
        asserted.add_member("lang_files", std::move(lang_files));
        JsonValue words = JsonValue::array();
        for (const LayerWord& w : layer_words)
            words.push_back(word(w.text, w.x, w.y, w.width, w.height));
        JsonValue page = JsonValue::object();
        page.add_member("page", JsonValue(0u));
        page.add_member("examined", JsonValue(true));
        page.add_member("words", std::move(words));
        JsonValue l = JsonValue::object();
        l.add_member("asserted", std::move(asserted));
        l.add_member("pages", list({page}));
        return l;
    }
    CommandResult finalize(const std::string& id, const std::string& output, JsonValue ocr_layer) {
        JsonValue a = with_id(id);
        a.add_member("outputPath", JsonValue(output));
        a.add_member("ocrLayer", std::move(ocr_layer));
        return invoke("finalize_candidate", std::move(a));
    }

    // Adds a language to the store as the add command would leave it: the file and its manifest entry.
    void add_language(const std::string& code, const std::string& contents) {
        // The ASSERT lines return from this helper only, so a failure here is recorded but the
        // calling test carries on with the language missing or half added.
        auto dir = ocr_languages::ocr_languages_dir(t.app.context());
        ASSERT_TRUE(dir.has_value()) << dir.error();
        fs::create_directories(*dir);
        const std::vector<std::uint8_t> bytes(contents.begin(), contents.end());
        ASSERT_TRUE(ocr_languages::save_language_file(ocr_languages::language_file_path(*dir, code), bytes));
        auto entries = ocr_languages::read_ocr_manifest(*dir);
        ASSERT_TRUE(entries.has_value()) << entries.error();
        // Old entries for the code go first, so a second call replaces the language instead of
        // listing it twice. The finalisation test uses this to repair "deu" after overwriting its
        // file.
        ocr_languages::remove_language_entries(*entries, code);
        // Digest and size come from the same bytes that were just saved, so file and manifest
        // agree until a test changes one of them on purpose.
        entries->push_back({code, saprel::sha256_hex(bytes), bytes.size(), "2026-03-03"});
        ASSERT_TRUE(ocr_languages::write_ocr_manifest(*dir, *entries));
    }
    fs::path language_file(const std::string& code) {
        return ocr_languages::language_file_path(*ocr_languages::ocr_languages_dir(t.app.context()), code);
    }
};

// A small language-data container (two components after the header).
std::string language_data(char fill) {
    // A little-endian count of 2, written as a character list because a string literal would end
    // at its first zero byte. The header is this 4-byte count plus two 8-byte offsets, 20 bytes in
    // all, so the first component starts at 20 and the second at 22.
    std::string out = {2, 0, 0, 0};
    for (std::int64_t offset : {20, 22})
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
    // Eight fill bytes make the container 28 bytes long, giving components of 2 and 6 bytes. Two
    // containers with different fills share header and size and differ only here, which is enough
    // to change the digest.
    out.append(8, fill);
    return out;
}

TEST_F(Candidates, PreparationKeepsTwoCandidatesAndHandsOutTheirBytes) {
    // Three preparations with identical arguments still get different ids, so an id names one
    // preparation and not its content. The store holds two, so the third pushes out the first.
    auto [first, first_sha] = prepare();
    auto [second, second_sha] = prepare();
    auto [third, third_sha] = prepare();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_EQ(bytes_of(first), "error: " + unknown) << "the oldest makes room for the third";
    for (const auto& [id, sha] : {std::pair(second, second_sha), std::pair(third, third_sha)}) {
        const std::string bytes = bytes_of(id);
        ASSERT_EQ(bytes.substr(0, 5), "%PDF-");
        EXPECT_EQ(bytes_of(id), bytes) << "the bytes can be fetched again";
        // The answered digest, checked by the system's sha256sum.
        EXPECT_EQ(run_tool_with("sha256sum", {put("candidate.pdf", bytes)}).out.substr(0, 64), sha);
        // The preparation already removed the secret line.
        const std::string text = run_tool_with("pdftotext", {at("candidate.pdf"), "-"}).out;
        EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
        // Finding "Kept" shows that pdftotext did read the page; without it, an empty output would
        // pass the check for the secret line too.
        EXPECT_NE(text.find("Kept"), std::string::npos) << text;
    }
    EXPECT_EQ(stored(), 2u);

    // Aborting drops only that candidate; an id that never existed is no error.
    for (const std::string& id : {third, std::string(32, '0'), std::string("not an id")}) {
        auto aborted = invoke("abort_candidate", with_id(id));
        ASSERT_TRUE(aborted.has_value()) << aborted.error();
        EXPECT_TRUE(std::get<JsonValue>(*aborted).is_null());
    }
    EXPECT_EQ(bytes_of(third), "error: " + unknown);
    // The second candidate has to survive all three aborts, including the two whose ids match
    // nothing.
    EXPECT_EQ(bytes_of(second).substr(0, 5), "%PDF-");
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(Candidates, PreparationRefusesInItsOrderAndStoresNothing) {
    JsonValue bad_profile = JsonValue::object();
    bad_profile.add_member("id", JsonValue("no-such-profile"));
    bad_profile.add_member("terms", JsonValue::array());
    bad_profile.add_member("exclusions", JsonValue::array());
    bad_profile.add_member("exclusions_applied", JsonValue(0u));
    // The box 1, 2, 3, 4 shares no value with the scanned region's 60, 690, 200, 30, so this label
    // cannot match it.
    JsonValue stray_label = region(0, 1, 2, 3, 4, "");
    stray_label.add_member("text", JsonValue("Person A"));

    struct Case {
        const char* what;
        JsonValue args;
        std::string answer; // a prefix for the matter profile, whose reason is its own
    };
    std::vector<Case> cases;
    {
        // This input is wrong in three ways: unknown profile, no regions and a stray label. Only
        // an answer about the profile proves that the profile is checked first.
        JsonValue a = prepare_args(JsonValue::array(), list({stray_label}));
        a.add_member("matterProfile", bad_profile);
        cases.push_back({"the matter profile before the regions", std::move(a),
                         "the matter profile could not be recorded: "});
    }
    // The same input without the profile has two faults left, so the answer about regions shows
    // that they are checked before labels.
    cases.push_back({"the regions before the labels", prepare_args(JsonValue::array(), list({stray_label})),
                     "no redaction regions supplied"});
    cases.push_back({"a label that matches no region", prepare_args(scanned_regions(), list({stray_label})),
                     "a replacement label does not match any redaction region"});
    for (Case& c : cases) {
        auto r = invoke("prepare_candidate", std::move(c.args));
        ASSERT_FALSE(r.has_value()) << c.what;
        // Only the start of the error is compared, so text after a listed answer does not fail the
        // case.
        EXPECT_EQ(r.error().substr(0, c.answer.size()), c.answer) << c.what << ": " << r.error();
    }
    // A null state is stricter than an empty store: no refused preparation even created it.
    EXPECT_EQ(t.app.states().get<candidate::Candidates>(), nullptr) << "nothing was stored";
}

TEST_F(Candidates, FinalisationRefusesInItsOrderAndConsumesTheCandidateOnlyFromTheTake) {
    // Only "deu" is in the store. The cases that name "fra" depend on it never being added.
    add_language("deu", language_data('d'));
    const std::string deu_sha = saprel::sha256_hex(language_data('d'));
    const std::string out = approved("out.pdf");
    const std::string unapproved = at("unapproved.pdf");

    // The cases are filled in by position, so a new field must go at the same place in every
    // entry. consumed tells whether the refusal comes after the candidate was taken out of the
    // store, which makes its id useless from then on.
    struct Case {
        const char* what;
        std::function<void()> setup; // may be empty
        bool fresh = true;           // finalise a newly prepared candidate (else an id never stored)
        std::string output;
        std::function<JsonValue(const std::string& sha)> ocr_layer;
        std::string answer;
        bool consumed;
    };
    // Reversing keeps the length and the hex characters, so the digest is still well formed and is
    // refused for its value, not its shape. It differs unless the digest reads the same backwards.
    auto other_sha = [](const std::string& sha) { return std::string(sha.rbegin(), sha.rend()); };
    // Marks the page as not examined yet gives it both a words array and a reason. The asserted
    // part is taken over from a normal layer, so with the right sha the binding passes and only
    // the page rule can refuse. Page 0 here is named page 1 in the refusal, which counts from one.
    auto mixed_page = [&](const std::string& sha) {
        JsonValue l = layer(sha);
        JsonValue page = JsonValue::object();
        page.add_member("page", JsonValue(0u));
        page.add_member("examined", JsonValue(false));
        page.add_member("words", JsonValue::array());
        page.add_member("reason", JsonValue("timeout"));
        JsonValue replaced = JsonValue::object();
        replaced.add_member("asserted", *l.find("asserted"));
        replaced.add_member("pages", list({page}));
        return replaced;
    };
    // Keep this order, because the cases share one language store. The fourth overwrites the "deu"
    // file and leaves its manifest entry alone, and the fifth adds the language again.
    std::vector<Case> cases = {
        {"the write gate before the languages",
         {},
         true,
         unapproved,
         [&](const std::string& sha) {
             // "fra" would be refused as well, so getting the write refusal shows that the path is
             // checked before the languages.
             return layer(sha, {{"fra", deu_sha}});
         },
         "write refused: this path was not approved via an OS save dialog in this session",
         false},
        {"a language removed since the scan, before the take",
         {},
         false,
         out,
         [&](const std::string& sha) {
             // The id was never stored, yet the answer is about the language. So languages are
             // checked before the candidate is looked up, and a refusal there costs the user no
             // candidate.
             return layer(sha, {{"fra", deu_sha}});
         },
         "the fra language file is no longer added; scan the pages again",
         false},
        {"a language whose recorded digest changed",
         {},
         true,
         out,
         [&](const std::string& sha) {
             // The language is present and its file is intact; only the declared digest disagrees
             // with the manifest.
             return layer(sha, {{"deu", other_sha(deu_sha)}});
         },
         "the deu language file was replaced since the scan; scan the pages again",
         false},
        {"a language file changed on disk after it was declared",
         [&] { std::ofstream(language_file("deu"), std::ios::binary) << language_data('e'); }, true, out,
         [&](const std::string& sha) {
             // Here the declared digest equals the manifest's, so the change can be noticed only
             // by looking at the file's present contents.
             return layer(sha, {{"deu", deu_sha}});
         },
         "the language file no longer matches what was added; scan the pages again", false},
        {"an unknown id before the binding", [&] { add_language("deu", language_data('d')); }, false, out,
         [&](const std::string& sha) { return layer(other_sha(sha)); }, unknown, false},
        {"a layer read from other bytes, before the page rule",
         {},
         true,
         out,
         [&](const std::string& sha) { return mixed_page(other_sha(sha)); },
         std::string(candidate::layer_for_other_bytes),
         true},
        {"a page that mixes examined and unexamined fields",
         {},
         true,
         out,
         mixed_page,
         "text-layer page 1 mixes examined and unexamined fields",
         true},
        {"the digest in upper case binds, and the engine refuses the description",
         {},
         true,
         out,
         [&](const std::string& sha) {
             // A refusal by the engine, and not the one for other bytes, shows that the binding
             // compares digests without regard to case.
             std::string upper = sha;
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             // Without added languages the layer names "eng" alone, so no language check can
             // answer before the binding.
             return layer(upper);
         },
         "pdf parse/edit failed: the recogniser description is not in the allowed form",
         true},
    };
    for (Case& c : cases) {
        if (c.setup) c.setup();
        // A candidate is prepared even for the cases that finalise an unknown id. It supplies a
        // real digest for the layer, and it must still be there afterwards.
        auto [id, sha] = prepare();
        const std::string target = c.fresh ? id : std::string(32, 'f');
        auto r = finalize(target, c.output, c.ocr_layer(sha));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.answer) << c.what;
        // Compares two truths: the candidate is gone exactly when the case consumes and the id was
        // its own. A refusal before the take must leave the bytes available.
        EXPECT_EQ(bytes_of(id) == "error: " + unknown, c.consumed && c.fresh) << c.what;
        if (c.consumed) {
            // The retry uses an approved path and a correct layer, so the lost candidate is the
            // only reason left to refuse.
            auto again = finalize(target, out, layer(sha));
            ASSERT_FALSE(again.has_value()) << c.what;
            EXPECT_EQ(again.error(), unknown) << c.what << ": a consumed candidate cannot be finalised again";
        }
        // Removes what the case left behind, so the two places in the store never fill up and push
        // out a candidate under test. For a consumed id this does nothing.
        invoke("abort_candidate", with_id(id));
    }

    // Substitution regions without labels prepare fine; their finalisation refuses and consumes.
    auto [id, sha] = prepare(prepare_args(list({region(0, 60, 690, 200, 30, "OCR=>Person A")})));
    ASSERT_FALSE(id.empty());
    // Path, layer and digest are all in order here, which leaves the missing labels as the only
    // fault.
    auto r = finalize(id, out, layer(sha));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "substitution regions need their replacement labels, but none were supplied");
    EXPECT_EQ(bytes_of(id), "error: " + unknown);

    // Null means that no refusal above got as far as creating the delivery state.
    EXPECT_EQ(t.app.states().get<pending_delivery::PendingDeliveries>(), nullptr) << "nothing was registered";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

TEST_F(Candidates, ThePreparedScanIsPublishedWithItsLayerAndItsSeal) {
    add_language("deu", language_data('d'));
    const std::string deu_sha = saprel::sha256_hex(language_data('d'));
    const fs::path out_dir = dir_ / "out";
    fs::create_directory(out_dir);
    const std::string out = (out_dir / "scan.redacted.pdf").string();
    // Stands for the user's choice in the save dialog. Without it finalisation refuses the path
    // before it looks at anything else.
    record_save_dialog_choice(*approved_write_paths(t.app), out);

    // The page's order of calls: prepare, read the candidate, finalise with the layer read from it.
    auto [candidate_id, sha] = prepare();
    ASSERT_FALSE(candidate_id.empty());
    // Hashes the fetched bytes independently: the layer below is bound by this digest, so it has
    // to describe exactly what the page would read.
    ASSERT_EQ(saprel::sha256_hex(bytes_of(candidate_id)), sha);
    auto finalised = finalize(candidate_id, out, layer(sha, {{"deu", deu_sha}}));
    ASSERT_TRUE(finalised.has_value()) << finalised.error();
    const std::string delivery_id = std::get<JsonValue>(*finalised).find("delivery_id")->as_string();
    const JsonValue& summary = *std::get<JsonValue>(*finalised).find("summary");
    EXPECT_TRUE(summary.find("sealed")->as_bool());
    EXPECT_EQ(bytes_of(candidate_id), "error: " + unknown) << "the candidate became the delivery";
    // The arguments are the same as in the successful call, so the refusal comes from the
    // candidate having been used up.
    auto again = finalize(candidate_id, out, layer(sha, {{"deu", deu_sha}}));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), unknown);

    // The commit requires the scanned re-check and the layer's, the latter for every word drawn.
    auto held = t.app.states().get<pending_delivery::PendingDeliveries>()->with(
        [&](pending_delivery::PendingDeliveries& s) { return *s.find(delivery_id); });
    // Order matters in this comparison: the scanned re-check comes first, then the layer's.
    EXPECT_EQ(held.required_gates,
              (std::vector<GateKind>{GateKind::scanned_reocr, GateKind::ocr_layer_bound}));
    EXPECT_EQ(held.scanned_regions, 1u);
    EXPECT_EQ(held.ocr_words, layer_words.size());

    // The gate outcomes must describe the bytes waiting to be published, so their digest is taken
    // from the delivery and not from the candidate's sha.
    const std::string staged = bytes_of_delivery(delivery_id);
    const std::string staged_sha = saprel::sha256_hex(staged);
    JsonValue commit = JsonValue::object();
    commit.add_member("deliveryId", JsonValue(delivery_id));
    commit.add_member("gates", list({outcome("scanned_reocr", staged_sha, 1),
                                     outcome("ocr_layer_bound", staged_sha, layer_words.size())}));
    auto committed = invoke("commit_delivery", std::move(commit));
    ASSERT_TRUE(committed.has_value()) << committed.error();
    // Equal digests mean that the commit publishes the staged bytes unchanged, the same ones the
    // outcomes were given for.
    EXPECT_EQ(std::get<JsonValue>(*committed).find("published_sha256")->as_string(), staged_sha);

    // The published file as independent tools see it.
    const auto checked = run_tool_with("qpdf", {"--check", out});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    const std::string bbox = run_tool_with("pdftotext", {"-bbox", out, "-"}).out;
    EXPECT_EQ(bbox.find("Secret"), std::string::npos) << bbox;
    EXPECT_NE(bbox.find(">Kept<"), std::string::npos) << bbox;
    // Captures the four box edges and then the word. The raw string needs its own delimiter, since
    // the pattern contains a closing parenthesis followed by a quote, which would end a plain one.
    const std::regex word_line(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    // Keyed by the word's text, so a word that occurs twice keeps only its last box. The layer
    // words have to be distinct from each other and from the page's own text.
    std::map<std::string, std::array<double, 4>> found;
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word_line); it != std::sregex_iterator();
         ++it)
        found[(*it)[5]] = {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                           std::stod((*it)[4])};
    for (const LayerWord& w : layer_words) {
        ASSERT_TRUE(found.contains(w.text)) << w.text << " is not in the text layer:\n" << bbox;
        const auto& box = found[w.text];
        // poppler's boxes are top-down on the 792-point page; the layer word fills its box's width.
        EXPECT_NEAR(box[0], w.x, 1.5) << w.text;
        EXPECT_NEAR(box[2], w.x + w.width, 1.5) << w.text;
        // PDF heights run upwards, so the edges are turned over. "Invoice" spans 300 to 316 from
        // the bottom, which is 476 to 492 from the top; with the tolerance its box must lie
        // between 474.5 and 493.5.
        EXPECT_GE(box[1], 792 - (w.y + w.height) - 1.5) << w.text;
        EXPECT_LE(box[3], 792 - w.y + 1.5) << w.text;
    }

    // The seal verifies on the published bytes.
    const std::string published = read_text(out);
    const std::vector<std::uint8_t> file(published.begin(), published.end());
    const auto verdict = kivora_verify::verify_sealed_file(file);
    // Must stop the test on failure, because std::get on another alternative would throw. Holding
    // this alternative does not yet mean a valid seal; the state checked below decides that.
    ASSERT_TRUE(std::holds_alternative<kivora_seal::seal_v2::V2Seal>(verdict));
    const auto& report = std::get<kivora_seal::seal_v2::V2Seal>(verdict).report;
    EXPECT_EQ(report.state, kivora_seal::seal_v2::SealV2State::Valid) << report.message.value_or("");
    EXPECT_EQ(leftover_folders(), std::vector<std::string>{});
}

} // namespace

} // namespace candidate_test
