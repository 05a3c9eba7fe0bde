/*
 * Drives the store of added OCR languages through its commands, then the request handler that
 * serves the stored files. A test writes a file and makes it the faked dialog's next answer;
 * review checks it and leaves it waiting in the app state, and confirm with its digest writes the
 * file and the manifest. The scheme tests build on the same fixture, so they serve what these
 * commands stored. The last tests need no store: they check the threads that answer requests,
 * using promises to order the steps.
 */
#include "kivora_lib/ocr_languages.hpp"
#include "kivora_lib/ocr_scheme.hpp"
#include "kivora_lib/user_actions.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "store_test_support.hpp"
#include "test_support.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace ocr_languages_test {

using namespace kivora_lib;
using namespace kivora_lib::ocr_languages;
using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

// Only the first store test needs this file, and it is skipped where the file is not installed.
const fs::path real_deu = "/usr/share/tesseract-ocr/5/tessdata/deu.traineddata";

using kivora_test::mode_of;
using kivora_test::slurp;

// The digest from the system's sha256sum, an oracle independent of ours.
std::string sha256sum(const fs::path& p) {
    std::string cmd = "sha256sum '" + p.string() + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (f == nullptr) return {};
    // The tool prints 64 hex digits and then the file name; reading 64 bytes leaves the name out.
    // The result is shorter, or empty, if the command prints less.
    char buf[65] = {};
    std::size_t n = std::fread(buf, 1, 64, f);
    ::pclose(f);
    return std::string(buf, n);
}

// The date is taken in UTC to match the added_at that a confirmation writes; a local date would
// differ from it for part of the day in zones away from UTC.
std::string today_utc() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// A container: count, offsets (-1 = absent), then payload bytes.
std::string container(std::uint32_t count, std::vector<std::int64_t> offsets, std::size_t payload) {
    // Numbers are written lowest byte first: the count in 4 bytes, each offset in 8. The header is
    // thus 4 + 8 * count bytes long, 20 for two offsets. The count is not compared with the
    // offsets given, so a test can build a header that promises more than it holds.
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    // The cast to unsigned turns -1 into eight 0xFF bytes.
    for (std::int64_t o : offsets)
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(o) >> (8 * i)) & 0xFF));
    out.append(payload, 'x');
    return out;
}
// Two components, the first right after the header: a well-formed small file.
std::string good_container(char fill = 'x') {
    // The header takes 4 + 2 * 8 = 20 bytes, so the offsets 20 and 22 point into the 8 payload
    // bytes and the whole is 28 bytes long. Changing the last byte gives another digest with the
    // same size and a header that is still valid.
    std::string c = container(2, {20, 22}, 8);
    c.back() = fill;
    return c;
}

std::string json_of(const JsonValue& v) {
    return kivora_base::write_json_compact(v);
}

// One app with the language commands registered and a file dialog that the test controls. The
// dialog reads next_pick and pick_throws when it is called, so a test can change them between two
// commands.
class OcrStore : public kivora_testing::ChildFolderTest {
protected:
    OcrStore() : ChildFolderTest("kivora-ocr"), commands(t.app, t.pool) {
        register_ocr_language_state(t.app);
        t.app.states().manage<OcrLanguageFileDialog>(OcrLanguageFileDialog{[this]() -> PickAnswer {
            // Tested first, so a throw wins over whatever next_pick holds.
            if (pick_throws) throw std::runtime_error("boom");
            return next_pick;
        }});
        register_ocr_language_commands(commands);
        register_user_actions(t.app);
    }
    using PickAnswer = std::expected<std::optional<fs::path>, std::string>;

    void SetUp() override {
        ChildFolderTest::SetUp();
        data = dir_ / "data";
        store = data / "ocr-languages";
        picks = dir_ / "picks";
        // Only picks is created. The data and store folders stay absent, so a test can tell
        // whether a command made them.
        fs::create_directories(picks);
        ::setenv("KIVORA_DATA_DIR", data.c_str(), 1);
    }

    // "ok:<json>" or the error text.
    std::string answer(std::string name, std::initializer_list<std::pair<std::string, JsonValue>> args = {}) {
        JsonValue payload = JsonValue::object();
        for (const auto& [key, value] : args)
            payload.add_member(key, value);
        kivora_test::AnswerBox box;
        // When the handler is not found, this returns without waiting on the box.
        if (!commands.invoke_handler(Invocation{name, payload, "main", true, box.resolver()}))
            return "not found";
        CommandResult r = box.wait();
        // An error comes back without a prefix, so tests compare its exact text, and "ok:" keeps a
        // success apart from it.
        if (!r) return r.error();
        return "ok:" + json_of(std::get<JsonValue>(*r));
    }

    // The choice stays in next_pick until it is changed, so several reviews in a row pick the same
    // file. Using a name again overwrites the earlier contents.
    fs::path pick_file(const std::string& name, std::string_view contents) {
        fs::path p = picks / name;
        std::ofstream(p, std::ios::binary) << contents;
        next_pick = std::optional<fs::path>(p);
        return p;
    }
    // A sparse file of exactly size bytes that begins with a well-formed header.
    fs::path pick_sized(const std::string& name, std::uint64_t size) {
        // The header is 4 + 8 = 12 bytes, so offset 12 is the first byte after it. That is inside
        // the file only once resize_file has made it longer than 12 bytes.
        fs::path p = pick_file(name, container(1, {12}, 0));
        fs::resize_file(p, size);
        return p;
    }
    // The user's click on "Add language…" opens the file dialog.
    std::string review() {
        note_user_action(t.app);
        return answer("ocr_language_pick_and_review");
    }
    // Boils a review answer down to one word: the kind of the reason when it was refused,
    // otherwise the status. An answer that is not JSON after its first three characters, such as
    // an error text, is returned whole, so a failed comparison shows it.
    std::string kind_of(const std::string& review_answer) {
        auto parsed = kivora_base::parse_json(review_answer.substr(3));
        if (!parsed) return review_answer;
        const JsonValue* reason = parsed->find("reason");
        if (reason == nullptr) return parsed->find("status")->as_string();
        return reason->find("kind")->as_string();
    }
    std::string confirm(const std::string& sha) {
        return answer("ocr_language_confirm_add", {{"sha256", JsonValue(sha)}});
    }
    std::string sha_of(const fs::path& p) { return sha256sum(p); }
    // Looks into the state itself, since asking through confirm would use up the waiting file.
    bool waiting() {
        return t.app.states().get<OcrLanguages>()->with(
            [](OcrLanguages& s) { return s.waiting.has_value(); });
    }

    kivora_test::EnvGuard env{"KIVORA_DATA_DIR"};
    // Must be declared before commands, which is built from its app and pool; members are
    // initialized in the order of declaration.
    kivora_test::TestApp t;
    Dispatcher commands;
    // Three answers are possible: a path for a chosen file, an empty optional for a cancelled
    // dialog, and an error text for a failed one.
    PickAnswer next_pick = std::optional<fs::path>();
    bool pick_throws = false;
    fs::path data, store, picks;
};

// Follows one real file through the whole cycle. The answers are compared as complete strings, so
// the order of the JSON members is fixed here too.
TEST_F(OcrStore, RealGermanFileIsReviewedConfirmedListedAndRemoved) {
    if (!fs::exists(real_deu)) GTEST_SKIP() << "tesseract-ocr-deu is not installed";
    fs::path picked = picks / "deu.traineddata";
    fs::copy_file(real_deu, picked);
    next_pick = std::optional<fs::path>(picked);
    const std::string sha = sha_of(real_deu);
    const std::string size = std::to_string(fs::file_size(real_deu));
    EXPECT_EQ(review(),
              "ok:{\"status\":\"ready\",\"file_name\":\"deu.traineddata\",\"code\":\"deu\",\"size\":" + size +
                  ",\"sha256\":\"" + sha + "\"}");
    EXPECT_FALSE(fs::exists(store)); // nothing is stored before the confirmation
    const std::string entry = "{\"code\":\"deu\",\"sha256\":\"" + sha + "\",\"size\":" + size +
                              ",\"added_at\":\"" + today_utc() + "\"}";
    EXPECT_EQ(confirm(sha), "ok:" + entry);
    // The stored copy must equal the original byte for byte, not just carry the right digest in
    // the manifest.
    EXPECT_EQ(slurp(store / "deu.traineddata"), slurp(real_deu));
    // The manifest is indented by two spaces and ends without a newline, unlike the compact JSON
    // of the command answers.
    EXPECT_EQ(slurp(store / "manifest.json"),
              "{\n  \"entries\": [\n    {\n      \"code\": \"deu\",\n      \"sha256\": \"" + sha +
                  "\",\n      \"size\": " + size + ",\n      \"added_at\": \"" + today_utc() +
                  "\"\n    }\n  ]\n}");
    // Folders are open to their owner only, and so are the files in them, the manifest included.
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(store), 0700u);
    EXPECT_EQ(mode_of(store / "deu.traineddata"), 0600u);
    EXPECT_EQ(mode_of(store / "manifest.json"), 0600u);
    EXPECT_EQ(answer("ocr_languages_list"), "ok:[" + entry + "]");

    // Again: already added; a different German file: a different one is added.
    EXPECT_EQ(review(), "ok:{\"status\":\"refused\",\"file_name\":\"deu.traineddata\",\"reason\":{\"kind\":"
                        "\"already_added\",\"code\":\"deu\"}}");
    // Overwrites the picked copy with other bytes under the same name. The code deu is still
    // taken, but the digest now differs, and that changes the reason.
    pick_file("deu.traineddata", good_container());
    EXPECT_EQ(review(), "ok:{\"status\":\"refused\",\"file_name\":\"deu.traineddata\",\"reason\":{\"kind\":"
                        "\"different_file_added\",\"code\":\"deu\"}}");

    EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("deu")}}), "ok:null");
    EXPECT_FALSE(fs::exists(store / "deu.traineddata"));
    EXPECT_EQ(answer("ocr_languages_list"), "ok:[]");
    // Removing the last language keeps the manifest and writes an empty list to it.
    EXPECT_EQ(slurp(store / "manifest.json"), "{\n  \"entries\": []\n}");
}

// Every file in the table has valid contents, so only its name can decide the answer.
TEST_F(OcrStore, NamesAreCheckedInOrder) {
    struct Case {
        std::string name, kind;
    };
    // The ending is checked before the code in front of it: "traineddata" has no dot and so lacks
    // the ending, while ".traineddata" has it but leaves an empty code. The names eng and osd have
    // the form of a code and are refused for reasons of their own.
    const Case cases[] = {
        {"DEU.traineddata", "name_not_a_code"},
        {"ab.traineddata", "name_not_a_code"},
        {"chi_sim_x.traineddata", "name_not_a_code"},
        {"de1.traineddata", "name_not_a_code"},
        {"deu_.traineddata", "name_not_a_code"},
        {".traineddata", "name_not_a_code"},
        {"chi_sim.traineddata", "ready"},
        {"deu.traineddata", "ready"},
        {"eng.traineddata", "built_in"},
        {"osd.traineddata", "not_a_language"},
        {"deu.txt", "not_a_language_file"},
        {"deu.traineddata.gz", "not_a_language_file"},
        {"traineddata", "not_a_language_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pick_file(c.name, good_container());
        EXPECT_EQ(kind_of(review()), c.kind);
        // A refused review also drops a file left waiting by an earlier one: deu is ready and
        // never confirmed, and after eng is refused nothing waits any more.
        EXPECT_EQ(waiting(), c.kind == "ready");
    }
    // A name is checked before the content: a bad name with bad bytes is refused for its name.
    pick_file("ab.traineddata", "junk");
    EXPECT_EQ(kind_of(review()), "name_not_a_code");
}

TEST_F(OcrStore, SizeLimitAndTheBuiltInNamesWhateverTheirSize) {
    // The limit itself is still accepted and one byte more is refused. The files are sparse, so
    // they take up little disk space.
    pick_sized("deu.traineddata", max_language_file_bytes);
    EXPECT_EQ(kind_of(review()), "ready");
    pick_sized("deu.traineddata", max_language_file_bytes + 1);
    EXPECT_EQ(kind_of(review()), "too_large");
    // The file left waiting by the first review is gone as well.
    EXPECT_FALSE(waiting());
    // This file is too large and also has a built-in name; the answer shows that the name is
    // checked before the size.
    pick_sized("eng.traineddata", max_language_file_bytes + 1);
    EXPECT_EQ(kind_of(review()), "built_in");
}

TEST_F(OcrStore, ContainerCheck) {
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    // Offsets must not decrease, may be equal, and must lie after the header and before the end of
    // the file. With two offsets the header is 20 bytes, so 19 is inside it, and with 8 payload
    // bytes 28 is already the end. Only -1 means absent, and at least one offset must be present.
    // The count runs from 1 to 64: 64 offsets need 4 + 512 = 516 header bytes. "Short offsets"
    // promises two offsets but holds one.
    const Case cases[] = {
        {"well formed", good_container(), true},
        {"equal offsets", container(2, {20, 20}, 4), true},
        {"absent first", container(2, {-1, 20}, 4), true},
        {"count 64", container(64, std::vector<std::int64_t>(64, 516), 1), true},
        {"count 0", container(0, {}, 8), false},
        {"count 65", container(65, std::vector<std::int64_t>(65, 524), 8), false},
        {"decreasing", container(2, {22, 20}, 8), false},
        {"all absent", container(2, {-1, -1}, 8), false},
        {"inside header", container(2, {19, 22}, 8), false},
        {"at the end", container(2, {20, 28}, 8), false},
        {"negative", container(2, {-2, 22}, 8), false},
        {"header only", container(1, {12}, 0), false},
        {"three bytes", std::string("\x01\x00\x00", 3), false},
        {"short offsets", container(2, {20}, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = kivora_testing::bytes_of(c.bytes);
        // The same bytes go through the check directly and then through a review under a valid
        // name, so the two cannot drift apart.
        EXPECT_EQ(is_language_container(bytes), c.accepted);
        pick_file("deu.traineddata", c.bytes);
        EXPECT_EQ(kind_of(review()), c.accepted ? "ready" : "not_a_language_file");
    }
}

TEST_F(OcrStore, UnreadablePicks) {
    // This name lacks the language file ending, yet the answer is "unreadable": whether the pick
    // can be read as a file is settled before its name. The missing file below shows the same, as
    // "missing" is no language code.
    fs::create_directories(picks / "deu.traineddata.d");
    next_pick = std::optional<fs::path>(picks / "deu.traineddata.d");
    EXPECT_EQ(review(), "ok:{\"status\":\"refused\",\"file_name\":\"deu.traineddata.d\",\"reason\":{\"kind\":"
                        "\"unreadable\"}}");
    next_pick = std::optional<fs::path>(picks / "missing.traineddata");
    EXPECT_EQ(kind_of(review()), "unreadable");
    // A link to a regular file counts as that file.
    fs::path target = pick_file("target.bin", good_container());
    // The name that counts is the link's own; target.bin would be refused for its ending.
    fs::create_symlink(target, picks / "fra.traineddata");
    next_pick = std::optional<fs::path>(picks / "fra.traineddata");
    EXPECT_EQ(kind_of(review()), "ready");
    // A cancelled dialog answers cancelled and leaves the waiting file; a failed one its text.
    next_pick = std::optional<fs::path>();
    EXPECT_EQ(review(), "ok:{\"status\":\"cancelled\"}");
    // The file still waiting is fra, from the review just above.
    EXPECT_TRUE(waiting());
    next_pick = std::unexpected(std::string("not a local file"));
    EXPECT_EQ(review(), "resolve chosen file: not a local file");
    EXPECT_TRUE(waiting());
    // A throwing dialog: the task answers its stage text and the process goes on.
    pick_throws = true;
    std::string r = review();
    // Searching with rfind at position 0 tests whether the text starts with this prefix.
    EXPECT_EQ(r.rfind("the command ocr_language_pick_and_review stopped unexpectedly: ", 0), 0u) << r;
    EXPECT_NE(r.find("boom"), std::string::npos) << r;
    pick_throws = false;
    EXPECT_EQ(answer("ocr_language_cancel_add"), "ok:null");
    EXPECT_FALSE(waiting());
}

TEST_F(OcrStore, ConfirmConsumesTheWaitingFile) {
    // A digest of the right form is not enough; without a review before it there is nothing to
    // confirm.
    EXPECT_EQ(confirm(std::string(64, '0')), "there is no file waiting to be added");
    fs::path p = pick_file("deu.traineddata", good_container());
    EXPECT_EQ(kind_of(review()), "ready");
    // A wrong digest uses up the waiting file too, so the right digest sent afterwards comes too
    // late and a new review is needed.
    EXPECT_EQ(confirm(std::string(64, '0')), "that is not the file that was reviewed; nothing was added");
    EXPECT_FALSE(waiting());
    EXPECT_EQ(confirm(sha_of(p)), "there is no file waiting to be added");
    EXPECT_FALSE(fs::exists(store / "deu.traineddata"));

    // The digest is compared byte for byte: upper case is another digest.
    EXPECT_EQ(kind_of(review()), "ready");
    std::string upper = sha_of(p);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(confirm(upper), "that is not the file that was reviewed; nothing was added");

    // What is stored is what was reviewed, even when the picked file changes afterwards.
    EXPECT_EQ(kind_of(review()), "ready");
    // The digest and the bytes are saved before the picked file is rewritten, since both helpers
    // read the file as it is at that moment.
    const std::string reviewed_sha = sha_of(p);
    const std::string reviewed = slurp(p);
    // Only the last byte changes and the size stays at 28. If the confirmation read the picked
    // file again, the stored copy would end in 'y' and the comparison below would fail.
    std::ofstream(p, std::ios::binary) << good_container('y');
    EXPECT_EQ(confirm(reviewed_sha).substr(0, 3), "ok:");
    EXPECT_EQ(slurp(store / "deu.traineddata"), reviewed);
}

TEST_F(OcrStore, ConfirmRefusesACodeAddedMeanwhileAndUndoesAFailedManifestWrite) {
    fs::path p = pick_file("deu.traineddata", good_container());
    const std::string sha = sha_of(p);
    EXPECT_EQ(kind_of(review()), "ready");
    // Another window added deu between review and confirmation.
    fs::create_directories(store);
    // Written straight to the manifest, with no language file beside it. The digest of 64 times
    // 'a' differs from that of the picked file, which makes this a different deu.
    Entry other{"deu", std::string(64, 'a'), 3, "2026-01-01"};
    ASSERT_TRUE(write_ocr_manifest(store, std::span<const Entry>(&other, 1)).has_value());
    EXPECT_EQ(confirm(sha), "a different deu file is already added; remove that one first");
    EXPECT_EQ(kind_of(review()), "different_file_added");
    // The size 3 is not the real 28, yet this entry counts as the same file: the digest decides.
    Entry same{"deu", sha, 3, "2026-01-01"};
    ASSERT_TRUE(write_ocr_manifest(store, std::span<const Entry>(&same, 1)).has_value());
    pick_file("deu.traineddata", good_container());
    // With the manifest gone the review finds no deu and answers ready. Writing it back afterwards
    // places the entry between review and confirmation, where only the check made by confirm can
    // notice it.
    ASSERT_TRUE(fs::remove(store / "manifest.json"));
    EXPECT_EQ(kind_of(review()), "ready");
    ASSERT_TRUE(write_ocr_manifest(store, std::span<const Entry>(&same, 1)).has_value());
    EXPECT_EQ(confirm(sha), "deu is already added");

    // The manifest cannot be replaced (a folder holds its temporary name): the language file goes again.
    ASSERT_TRUE(fs::remove(store / "manifest.json"));
    EXPECT_EQ(kind_of(review()), "ready");
    // The temporary name ends in the process id, for example manifest.tmp1234 for process 1234. A
    // folder of that name cannot be opened for writing, so saving the manifest fails after the
    // review has passed.
    fs::create_directories(store / ("manifest.tmp" + std::to_string(::getpid())));
    std::string r = confirm(sha);
    EXPECT_EQ(r.rfind("could not save the language file: ", 0), 0u) << r;
    // Neither file may stay behind: a language file without an entry would lie in the store
    // without being listed.
    EXPECT_FALSE(fs::exists(store / "deu.traineddata"));
    EXPECT_FALSE(fs::exists(store / "manifest.json"));
}

TEST_F(OcrStore, DamagedManifests) {
    const std::string sha(64, 'a');
    // The members stand in the same order in which the list command writes them, so a valid entry
    // can be compared with the answer unchanged. The extra text goes inside the closing brace.
    auto entry = [&](const std::string& code, const std::string& digest, const std::string& extra = "") {
        return "{\"code\":\"" + code + "\",\"sha256\":\"" + digest + "\",\"size\":1,\"added_at\":\"x\"" +
               extra + "}";
    };
    std::string many = "{\"entries\":[";
    // The codes run from "aaa" for 0 through "aba" for 26 to "ajw" for 256. They are all different
    // and well formed, so the number of entries is the only thing wrong.
    for (int i = 0; i < 257; ++i) {
        std::string code = "a";
        code += static_cast<char>('a' + i / 26 % 26);
        code += static_cast<char>('a' + i % 26);
        many += (i ? "," : "") + entry(code == "eng" ? "zzz" : code, sha);
    }
    many += "]}";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case damaged[] = {
        {"extra member", "{\"entries\":[],\"zzz\":1}"},
        {"257 entries", many},
        {"upper-case digest", "{\"entries\":[" + entry("deu", std::string(64, 'A')) + "]}"},
        {"short digest", "{\"entries\":[" + entry("deu", std::string(63, 'a')) + "]}"},
        {"eng entry", "{\"entries\":[" + entry("eng", sha) + "]}"},
        {"osd entry", "{\"entries\":[" + entry("osd", sha) + "]}"},
        {"bad code", "{\"entries\":[" + entry("DEU", sha) + "]}"},
        {"same code twice", "{\"entries\":[" + entry("deu", sha) + "," + entry("deu", sha) + "]}"},
        {"entries twice", "{\"entries\":[],\"entries\":[]}"},
        {"extra entry member", "{\"entries\":[" + entry("deu", sha, ",\"note\":1") + "]}"},
        {"negative size",
         "{\"entries\":[{\"code\":\"deu\",\"sha256\":\"" + sha + "\",\"size\":-1,\"added_at\":\"x\"}]}"},
        {"missing member", "{\"entries\":[{\"code\":\"deu\",\"sha256\":\"" + sha + "\",\"size\":1}]}"},
        {"entries null", "{\"entries\":null}"},
        {"not JSON", "{\"entries\":["},
        {"an array", "[[]]"},
    };
    fs::create_directories(store);
    // With a damaged manifest all three commands must refuse. Removing fra reports the damage and
    // not an unknown language, so the manifest is judged before the code is looked up in it.
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        std::ofstream(store / "manifest.json", std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(answer("ocr_languages_list"), "the OCR language list is damaged");
        pick_file("fra.traineddata", good_container());
        EXPECT_EQ(kind_of(review()), "unreadable");
        EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("fra")}}),
                  "the OCR language list is damaged");
    }
    // Readable forms: no entries member, 256 entries, any added_at text.
    std::ofstream(store / "manifest.json", std::ios::binary | std::ios::trunc) << "{}";
    // A missing entries member counts as an empty list, whereas a null one is damage, as the table
    // shows.
    EXPECT_EQ(answer("ocr_languages_list"), "ok:[]");
    std::ofstream(store / "manifest.json", std::ios::binary | std::ios::trunc)
        << "{\"entries\":[" + entry("chi_sim", sha) + "]}";
    EXPECT_EQ(answer("ocr_languages_list"), "ok:[" + entry("chi_sim", sha) + "]");
    // The byte 0xFF never occurs in UTF-8. Such a file gets the "could not be read" text, which is
    // kept apart from the one for a damaged list.
    std::ofstream(store / "manifest.json", std::ios::binary | std::ios::trunc) << "\xFF";
    std::string r = answer("ocr_languages_list");
    EXPECT_EQ(r.rfind("the OCR language list could not be read: ", 0), 0u) << r;
}

TEST_F(OcrStore, RemoveAndVerify) {
    EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("eng")}}), "not an added language");
    EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("fra")}}), "not an added language");
    // A code with path characters gets the same answer as an unknown language.
    EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("../x")}}), "not an added language");

    fs::path p = pick_file("fra.traineddata", good_container());
    ASSERT_EQ(kind_of(review()), "ready");
    ASSERT_EQ(confirm(sha_of(p)).substr(0, 3), "ok:");
    auto entries = read_ocr_manifest(store);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    // A copy of the entry as it was added; the cases below change the file while this record stays
    // the same.
    const Entry e = entries->front();
    auto verified = verify_added_language_file(store, e);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(*verified, kivora_testing::bytes_of(good_container()));

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string error;
    };
    const fs::path file = store / "fra.traineddata";
    // The cases run in this order on one path, and each clears away what the one before it left.
    // The edited file keeps its size, so only the digest gives it away. The link leads to the very
    // bytes that were added and is still refused, because the stored file itself must be a regular
    // file. A file one byte over the limit gets that same answer.
    const Case cases[] = {
        {"edited", [&] { std::ofstream(file, std::ios::binary) << good_container('z'); },
         "the language file no longer matches what was added"},
        {"a link",
         [&] {
             fs::remove(file);
             // Calling remove on this link in the next case deletes the link and leaves the picked
             // file alone.
             fs::create_symlink(p, file);
         },
         "the language file is not a regular file"},
        {"a folder",
         [&] {
             fs::remove(file);
             fs::create_directory(file);
         },
         "the language file is not a regular file"},
        {"too large",
         [&] {
             fs::remove(file);
             std::ofstream(file) << "x";
             fs::resize_file(file, max_language_file_bytes + 1);
         },
         "the language file is not a regular file"},
        {"missing", [&] { fs::remove_all(file); }, "the language file is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        auto v = verify_added_language_file(store, e);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error(), c.error);
    }
    // Removing a language whose file was deleted by hand succeeds.
    EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("fra")}}), "ok:null");
    // The entry in the manifest decides whether a language counts as added, so it can be cleared
    // without its file.
    EXPECT_EQ(answer("ocr_languages_list"), "ok:[]");
}

TEST(OcrLanguageCode, Rule) {
    // Three lower-case letters, which one underscore and more lower-case letters may follow.
    for (const char* ok : {"deu", "chi_sim", "abc_d", "zzz_abcdefgh"})
        EXPECT_TRUE(is_language_code(ok)) << ok;
    // Each of these breaks the form in one way: length, case, a digit, an empty part before or
    // after the underscore, a second underscore, another separator, or a letter outside ASCII.
    for (const char* bad :
         {"", "de", "deuu", "DEU", "de1", "deu_", "_deu", "chi_sim_x", "chi-sim", "deu/x", "d\xC3\xA9u"})
        EXPECT_FALSE(is_language_code(bad)) << bad;
    // Five seconds before the epoch is still 1969-12-31, but times before 1970 are raised to the
    // first day of 1970.
    EXPECT_EQ(added_at_date(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), "1970-01-01");
    // 951782400 / 86400 is exactly 11016 days, which is midnight on the leap day of 2000.
    EXPECT_EQ(added_at_date(std::chrono::system_clock::time_point(std::chrono::seconds(951782400))),
              "2000-02-29");
}

// The kivora-ocr scheme.
class OcrScheme : public OcrStore {
protected:
    // Both sizes are the same because the identity encoding stores the bytes as they are.
    OcrScheme()
        : eng_entries{{{builtin_eng_asset_path, reinterpret_cast<const unsigned char*>(eng_gz.data()),
                        eng_gz.size(), eng_gz.size(), AssetEncoding::identity}}},
          assets_with_eng(eng_entries) {}
    // Being static, the text outlives every fixture object, so the pointer kept in the asset entry
    // stays valid.
    static constexpr std::string_view eng_gz = "\x1f\x8b\x08 english data";
    std::array<EmbeddedAsset, 1> eng_entries;
    // Declared after eng_entries because it is built from that array.
    AssetTable assets_with_eng;

    // Calls the handler directly, with no request thread in between. Leaving out the origin stands
    // for a request without that header.
    OcrResponse get(const std::string& path, std::optional<std::string> origin = std::nullopt,
                    const std::string& method = "GET") {
        return serve_ocr_language(OcrRequest{method, path, std::move(origin)},
                                  std::expected<fs::path, std::string>(store), &assets_with_eng);
    }
    static std::string body(const OcrResponse& r) { return std::string(r.body.begin(), r.body.end()); }
    // Keeps the headers in their order, so the comparisons check the order as well as the values.
    static std::string headers(const OcrResponse& r) {
        std::string out;
        for (const auto& [k, v] : r.headers)
            out += k + ": " + v + "\n";
        return out;
    }
    // These come first in the handler's answers, failures included; an allowed origin adds one
    // more header at the end.
    const std::string fixed = "Content-Type: application/octet-stream\nCache-Control: no-store\n"
                              "X-Content-Type-Options: nosniff\n";
};

TEST_F(OcrScheme, EnglishComesFromTheAssetsUnderBothNames) {
    // The leading slash may be missing, and the .gz name returns the same bytes as the plain one.
    for (const char* path : {"/eng.traineddata", "/eng.traineddata.gz", "eng.traineddata"}) {
        SCOPED_TRACE(path);
        OcrResponse r = get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), eng_gz);
        EXPECT_EQ(headers(r), fixed);
    }
    // Without the asset, English is simply not found.
    AssetTable empty;
    EXPECT_EQ(serve_ocr_language({"GET", "/eng.traineddata", std::nullopt}, store, &empty).status, 404);
}

TEST_F(OcrScheme, OriginsMethodsAndHeaders) {
    for (std::string_view allowed : allowed_ocr_origins) {
        OcrResponse r = get("/eng.traineddata", std::string(allowed));
        EXPECT_EQ(headers(r), fixed + "Access-Control-Allow-Origin: " + std::string(allowed) + "\n");
        // Only "GET" in upper case is served. The lower-case form shows that methods are compared
        // exactly.
        for (const char* method : {"POST", "HEAD", "OPTIONS", "get"}) {
            OcrResponse m = get("/eng.traineddata", std::string(allowed), method);
            EXPECT_EQ(m.status, 405) << method;
            EXPECT_TRUE(m.body.empty());
            // A refused method still carries the origin header, so its headers equal those of the
            // successful answer.
            EXPECT_EQ(headers(m), headers(r));
        }
    }
#ifdef NDEBUG
    // A build with NDEBUG allows one origin and gives localhost:1420 no allow header; other builds
    // have a second allowed origin.
    EXPECT_EQ(std::size(allowed_ocr_origins), 1u);
    EXPECT_EQ(headers(get("/eng.traineddata", std::string("http://localhost:1420"))), fixed);
#else
    EXPECT_EQ(std::size(allowed_ocr_origins), 2u);
#endif
    // Near misses of allowed origins: a trailing slash, other case, another port, an extra byte,
    // another scheme. An origin must match exactly, and otherwise the request is answered without
    // the allow header.
    for (const char* other :
         {"kivora://localhost/", "KIVORA://localhost", "http://localhost:1421", "null", "",
          "kivora://localhost\x7f", "http://kivora.localhost", "https://kivora.localhost"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(headers(get("/eng.traineddata", std::string(other))), fixed);
    }
    EXPECT_EQ(headers(get("/eng.traineddata")), fixed);
}

TEST_F(OcrScheme, AddedLanguagesAreReverifiedOnEveryRequest) {
    fs::path p = pick_file("deu.traineddata", good_container());
    ASSERT_EQ(kind_of(review()), "ready");
    ASSERT_EQ(confirm(sha_of(p)).substr(0, 3), "ok:");
    // Both names return the stored bytes unchanged; asking for .gz does not compress them.
    for (const char* path : {"/deu.traineddata", "/deu.traineddata.gz"}) {
        OcrResponse r = get(path, std::string("kivora://localhost"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body(r), good_container());
        EXPECT_EQ(headers(r), fixed + "Access-Control-Allow-Origin: kivora://localhost\n");
    }
    struct Case {
        std::string path;
        int status;
    };
    // Paths are not percent-decoded: "%64eu" would read "deu" if they were, and the file would be
    // found. The code fra is well formed but was never added, so it gets the same 404 as a
    // malformed path.
    const Case not_found[] = {{"/sub/deu.traineddata", 404},
                              {"/DEU.traineddata", 404},
                              {"/.traineddata", 404},
                              {"/.traineddata.gz", 404},
                              {"/%64eu.traineddata", 404},
                              {"/fra.traineddata", 404},
                              {"/deu", 404},
                              {"/", 404},
                              {"", 404}};
    for (const auto& c : not_found)
        EXPECT_EQ(get(c.path).status, c.status) << c.path;
    // The path ends at the first "?" or "#". An encoded slash stays encoded, so it cannot split
    // the path, and an address without a path gives an empty string.
    EXPECT_EQ(ocr_request_path("kivora-ocr://localhost/deu.traineddata?x=1"), "/deu.traineddata");
    EXPECT_EQ(ocr_request_path("kivora-ocr://localhost/deu.traineddata#f"), "/deu.traineddata");
    EXPECT_EQ(ocr_request_path("kivora-ocr://localhost/a%2Fb?x"), "/a%2Fb");
    EXPECT_EQ(ocr_request_path("kivora-ocr://localhost"), "");

    // Changes the stored file behind the manifest's back, with its size unchanged. The file was
    // served a moment ago, so the 409 shows that an earlier good check is not remembered.
    std::ofstream(store / "deu.traineddata", std::ios::binary) << good_container('q');
    EXPECT_EQ(get("/deu.traineddata").status, 409);
    EXPECT_EQ(get("/deu.traineddata.gz").status, 409);
    EXPECT_TRUE(get("/deu.traineddata").body.empty());
    EXPECT_EQ(answer("ocr_language_remove", {{"code", JsonValue("deu")}}), "ok:null");
    // Once the entry is gone the answer turns from 409, a file that does not match, into 404, a
    // language that is not added.
    EXPECT_EQ(get("/deu.traineddata").status, 404);
    EXPECT_EQ(get("/deu.traineddata.gz").status, 404);
}

TEST_F(OcrScheme, StoreFailures) {
    fs::create_directories(store);
    std::ofstream(store / "manifest.json") << "{\"zzz\":1}";
    // A damaged manifest affects added languages only. English comes from the assets, and a
    // malformed code is turned away before the manifest matters.
    EXPECT_EQ(get("/deu.traineddata").status, 500);
    EXPECT_EQ(get("/eng.traineddata").status, 200);
    EXPECT_EQ(get("/DEU.traineddata").status, 404);
    EXPECT_EQ(headers(get("/deu.traineddata", std::string("kivora://localhost"))),
              fixed + "Access-Control-Allow-Origin: kivora://localhost\n");
    // Without a data folder every request gets 500, even for English or with POST, so this is
    // decided before the method and the path are looked at.
    std::expected<fs::path, std::string> no_folder = std::unexpected(std::string("no app data folder: none"));
    for (const char* method : {"GET", "POST"})
        for (const char* path : {"/eng.traineddata", "/deu.traineddata", "/x"})
            EXPECT_EQ(serve_ocr_language({method, path, std::nullopt}, no_folder, &assets_with_eng).status,
                      500);
}

TEST(OcrRequestThread, AnswersOnItsOwnThreadAndSurvivesAThrow) {
    struct Case {
        std::function<OcrResponse()> build;
        int status;
    };
    // The last case throws an int, which a handler for std::exception alone would not catch.
    const Case cases[] = {
        {[] {
             return OcrResponse{200, {{"Content-Type", "application/octet-stream"}}, {1, 2}};
         },
         200},
        {[]() -> OcrResponse { throw std::runtime_error("boom"); }, 500},
        {[]() -> OcrResponse { throw 7; }, 500},
    };
    for (const auto& c : cases) {
        // The shared pointer lets the callback be copied, which a promise alone cannot be, and
        // keeps the promise alive until the thread has answered.
        auto answered = std::make_shared<std::promise<std::pair<OcrResponse, std::thread::id>>>();
        auto future = answered->get_future();
        spawn_ocr_request_thread(c.build, [answered](OcrResponse r) {
            answered->set_value({std::move(r), std::this_thread::get_id()});
        });
        // The time limit turns a lost answer into a failed test where get() alone would hang.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto [response, thread] = future.get();
        EXPECT_EQ(response.status, c.status);
        EXPECT_NE(thread, std::this_thread::get_id());
        if (c.status == 500) {
            EXPECT_TRUE(response.headers.empty());
            EXPECT_TRUE(response.body.empty());
        }
    }
    // A responder that throws does not end the process either.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    spawn_ocr_request_thread(
        [] {
            return OcrResponse{404, {}, {}};
        },
        [ran](OcrResponse) {
            // The promise is set before the throw, so the wait below succeeds. An exception that
            // left the thread would call std::terminate and end the whole test run.
            ran->set_value();
            throw std::runtime_error("responder");
        });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(OcrRequestThread, RequestsPastTheLimitAreAnsweredBusyAtOnce) {
    std::promise<void> release;
    // A shared future lets every held thread wait for the same release.
    std::shared_future<void> may_finish = release.get_future().share();
    std::vector<std::future<int>> held;
    // Takes up every place with a request that cannot finish before the release.
    for (std::size_t i = 0; i < max_ocr_request_threads; ++i) {
        auto answered = std::make_shared<std::promise<int>>();
        held.push_back(answered->get_future());
        spawn_ocr_request_thread(
            [may_finish] {
                may_finish.wait();
                return OcrResponse{200, {}, {1}};
            },
            [answered](OcrResponse r) { answered->set_value(r.status); });
    }
    // Plain locals, read below with no waiting at all. That works only because a refused request
    // gets its answer before the call returns, on the calling thread.
    bool built = false;
    OcrResponse busy;
    spawn_ocr_request_thread(
        [&built] {
            built = true;
            return OcrResponse{200, {}, {}};
        },
        [&busy](OcrResponse r) { busy = std::move(r); });
    EXPECT_FALSE(built);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.headers, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
    // Must come before the loop, since each held answer is built only after the release.
    release.set_value();
    for (auto& f : held)
        EXPECT_EQ(f.get(), 200);
    // The places are free again once the answers were built.
    auto again = std::make_shared<std::promise<int>>();
    auto status = again->get_future();
    // A place may become free slightly after its answer was delivered, so a 503 here is tried
    // again, up to 100 times with 10 ms between the attempts, about one second in all.
    for (int tries = 0; tries < 100; ++tries) {
        auto attempt = std::make_shared<std::promise<int>>();
        auto answer = attempt->get_future();
        spawn_ocr_request_thread(
            [] {
                return OcrResponse{200, {}, {}};
            },
            [attempt](OcrResponse r) { attempt->set_value(r.status); });
        if (answer.get() == 200) {
            again->set_value(200);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Waiting zero seconds is enough: only the loop above sets this promise, so it is ready by now
    // or never will be.
    EXPECT_EQ(status.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

} // namespace

} // namespace ocr_languages_test
