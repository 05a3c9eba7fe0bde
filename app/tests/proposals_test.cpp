// The proposal exchange folder through the dispatcher: records read and written back, the age rules of
// the listing and the client list with times relative to now, decisions and their refusals, the decision
// log, hostile entries planted in the folder (huge files, FIFOs, links), the temporary files of the
// rewrite, the state folder's checks, and the presence record with its thread.

#include "store_test_support.hpp"
#include "test_support.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "kivora_lib/dispatcher.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/proposals/exchange_folder.hpp"
#include "kivora_lib/proposals/presence.hpp"
#include "kivora_lib/proposals/proposal_commands.hpp"
#include "kivora_lib/proposals/records.hpp"
#include "kivora_lib/run_events.hpp"
#include "kivora_lib/user_actions.hpp"
#include "testing/child_folder_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kivora_lib;
using namespace kivora_lib::proposals;
using kivora_base::JsonValue;
using Clock = std::chrono::system_clock;

constexpr const char* kId = "0123456789abcdef01234567";
constexpr const char* kOtherId = "fedcba9876543210fedcba98";

// An RFC 3339 text for now minus seconds (with the clock's fraction, so that the age is exact).
std::string ago(std::int64_t seconds) {
    return kivora_base::format_rfc3339_utc(Clock::now() - std::chrono::seconds(seconds),
                                           kivora_base::Rfc3339Fraction::trimmed);
}

// A proposal file's text as an agent tool writes it.
std::string proposal_text(const std::string& id, const std::string& created_at,
                          const std::string& status = "pending", const std::string& more = "") {
    return R"({"id":")" + id + R"(","created_at":")" + created_at +
           R"(","client":{"name":"Claude","version":"1.2"},"tool":"redact_regions","pdfPath":"/docs/a.pdf",)"
           R"("outputPath":"/docs/a.redacted.pdf","regions":[{"page":0,"x":72,"y":700.5,"width":100,"height":12,)"
           R"("reason":"name"}],"status":")" +
           status + "\"" + more + "}";
}

std::string compact(const JsonValue& v) {
    return kivora_base::write_json_compact(v);
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Proposals : public kivora_testing::ChildFolderTest {
protected:
    Proposals() : ChildFolderTest("kivora-proposals"), commands(t.app, t.pool) {
        register_proposal_state(t.app);
        register_proposal_commands(commands);
        register_user_actions(t.app);
        register_path_states(t.app);
    }
    void SetUp() override {
        ChildFolderTest::SetUp();
        ::setenv("KIVORA_STATE_DIR", state().c_str(), 1);
        ::setenv("KIVORA_DATA_DIR", at("data").c_str(), 1);
    }
    // An output this session published and verified, as an Apply & verify leaves it.
    void published(const std::string& output) {
        std::ofstream(output, std::ios::binary) << "%PDF-1.7";
        approve_output_sidecars(*approved_write_paths(t.app), output);
    }

    fs::path state() const { return dir_ / "state"; }
    fs::path folder() const { return state() / "proposals"; }
    fs::path file_of(const std::string& id) const { return folder() / (id + ".json"); }
    fs::path log() const { return folder() / "log.jsonl"; }
    void plant(const std::string& name, const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << text;
    }
    void plant_client(const std::string& name, const std::string& text) {
        fs::create_directories(state() / "clients");
        std::ofstream(state() / "clients" / name, std::ios::binary) << text;
    }

    std::expected<JsonValue, std::string> call(const std::string& name,
                                               JsonValue payload = JsonValue::object()) {
        // A decision and a change of the choice come from the user's click, unless a test says otherwise.
        if (clicks && (name == "proposals_resolve" || name == "set_accept_in_app")) note_user_action(t.app);
        kivora_test::AnswerBox box;
        EXPECT_TRUE(
            commands.invoke_handler(Invocation{name, std::move(payload), "main", true, box.resolver()}));
        auto r = box.wait();
        if (!r) return std::unexpected(r.error());
        return std::get<JsonValue>(*r);
    }
    JsonValue ok(const std::string& name, JsonValue payload = JsonValue::object()) {
        auto r = call(name, std::move(payload));
        EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
        return r ? std::move(*r) : JsonValue();
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        JsonValue list = ok("proposals_list");
        for (const JsonValue& p : list.as_array())
            ids.push_back(p.find("id")->as_string());
        return ids;
    }
    static JsonValue resolve_args(const std::string& id, const std::string& status,
                                  JsonValue output = nullptr, JsonValue note = nullptr) {
        JsonValue a = JsonValue::object();
        a.add_member("id", JsonValue(id));
        a.add_member("status", JsonValue(status));
        a.add_member("output", std::move(output));
        a.add_member("verdict", JsonValue(nullptr));
        a.add_member("note", std::move(note));
        return a;
    }

    kivora_test::EnvGuard env{"KIVORA_STATE_DIR", "HOME", "KIVORA_DATA_DIR"};
    bool clicks = true;
    kivora_test::TestApp t;
    Dispatcher commands;
};

// What a decision writes back: the listed members in their order, extra top-level members after `note`
// in name order, members inside regions that are not listed dropped, absent optional members left out,
// integral coordinates as "72.0", null regions left out and an empty list kept.
TEST_F(Proposals, DecisionRewritesTheRecordInItsFileForm) {
    plant(
        std::string(kId) + ".json",
        R"({"zeta":[1],"id":"0123456789abcdef01234567","created_at":"2026-01-02T03:04:05Z","priority":3,)"
        R"("client":{"name":"Claude","version":"1.2","build":7},"tool":"redact_regions","pdfPath":"/d/a.pdf",)"
        R"("outputPath":"/d/o.pdf","regions":[{"page":4294967295,"x":72,"y":0.1,"width":1e3,"height":12.5,)"
        R"("shade":"red"}],"kinds":[],"status":"pending","output":null,"priority":4})");
    JsonValue answer = ok("proposals_resolve", resolve_args(kId, "rejected", nullptr, JsonValue("not mine")));
    const std::string file = kivora_test::slurp(file_of(kId));
    const std::string resolved_at = answer.find("resolved_at")->as_string();
    EXPECT_EQ(file, R"({
  "id": "0123456789abcdef01234567",
  "created_at": "2026-01-02T03:04:05Z",
  "client": {
    "name": "Claude",
    "version": "1.2"
  },
  "tool": "redact_regions",
  "pdfPath": "/d/a.pdf",
  "outputPath": "/d/o.pdf",
  "regions": [
    {
      "page": 4294967295,
      "x": 72.0,
      "y": 0.1,
      "width": 1000.0,
      "height": 12.5
    }
  ],
  "kinds": [],
  "status": "rejected",
  "resolved_at": ")" + resolved_at +
                        R"(",
  "note": "not mine",
  "priority": 4,
  "zeta": [
    1
  ]
}
)");
    // The answer is the same record.
    EXPECT_EQ(compact(answer), compact(*kivora_base::parse_json(file)));

    // Regions given as null are left out once rewritten.
    plant(
        std::string(kOtherId) + ".json",
        R"({"id":"fedcba9876543210fedcba98","created_at":"x","client":{"name":"n","version":""},"tool":"t",)"
        R"("pdfPath":"p","outputPath":"o","regions":null,"status":"pending"})");
    JsonValue nulled = ok("proposals_resolve", resolve_args(kOtherId, "rejected"));
    EXPECT_EQ(nulled.find("regions"), nullptr);
    EXPECT_EQ(kivora_test::slurp(file_of(kOtherId)).find("regions"), std::string::npos);
}

// Texts that are no proposal, and edge texts that are.
TEST(ProposalRecord, ReadsOnlyWellFormedRecords) {
    const std::string base = proposal_text(kId, "2026-01-02T03:04:05Z");
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = base;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The object itself is one level: 127 levels in all are read, 128 are not.
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        const char* what;
        std::string text;
        bool is_proposal;
    };
    const Case cases[] = {
        {"as written", base, true},
        {"white space around it", " \n" + base + "\n\t", true},
        {"text after the value", base + "x", false},
        {"a second value", base + "{}", false},
        {"missing id", with(R"("id":"0123456789abcdef01234567",)", ""), false},
        {"missing client version", with(R"(,"version":"1.2")", ""), false},
        {"status twice", with(R"("status":"pending")", R"("status":"pending","status":"applied")"), false},
        {"page twice", with(R"("page":0,)", R"("page":0,"page":1,)"), false},
        {"required member null", with(R"("tool":"redact_regions")", R"("tool":null)"), false},
        {"status a number", with(R"("status":"pending")", R"("status":1)"), false},
        {"page negative", with(R"("page":0)", R"("page":-1)"), false},
        {"page beyond 32 bits", with(R"("page":0)", R"("page":4294967296)"), false},
        {"page with a fraction", with(R"("page":0)", R"("page":1.0)"), false},
        {"coordinate a text", with(R"("x":72)", R"("x":"72")"), false},
        {"region reason a number", with(R"("reason":"name")", R"("reason":5)"), false},
        {"kinds holding a number", with(R"("regions":)", R"("kinds":[1],"regions":)"), false},
        {"optional members null",
         with(R"("status":"pending")", R"("status":"pending","note":null,"kinds":null)"), true},
        {"unknown region member twice", with(R"("reason":"name")", R"("reason":"name","a":1,"a":2)"), true},
        {"127 levels", with(R"("status":)", R"("x":)" + nested(126) + R"(,"status":)"), true},
        {"128 levels", with(R"("status":)", R"("x":)" + nested(127) + R"(,"status":)"), false},
        {"an array, not an object", "[" + base + "]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_proposal(c.text).has_value(), c.is_proposal) << c.what;

    // The later of two equal extra names is kept.
    auto p = parse_proposal(with(R"("status":)", R"("p":1,"p":2,"status":)"));
    ASSERT_TRUE(p);
    EXPECT_EQ(compact(p->extra.at("p")), "2");
}

TEST(ProposalRecord, IdsAreLowerCaseHexOfTwentyFourCharacters) {
    const std::pair<const char*, bool> cases[] = {
        {"0123456789abcdef01234567", true},  {"0123456789ABCDEF01234567", false},
        {"0123456789abcdef0123456", false},  {"0123456789abcdef012345678", false},
        {"0123456789abcdef0123456g", false}, {"../23456789abcdef01234567", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(is_proposal_id(text), valid) << text;
}

// Record ages: whole seconds truncated toward zero, any offset, negative in the future.
TEST(ProposalRecord, AgesAreWholeSecondsFromAnyOffset) {
    const Clock::time_point now = *kivora_base::parse_rfc3339_utc("2026-03-01T00:00:10.5Z");
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2026-03-01T00:00:00Z", 10},      {"2026-03-01T00:00:00.6Z", 9},
        {"2026-03-01T00:00:10.5Z", 0},     {"2026-03-01T00:00:11Z", 0},
        {"2026-03-01T00:00:12Z", -1},      {"2026-03-01T01:00:00+01:00", 10},
        {"2026-02-28T23:00:00-01:00", 10}, {"2026-02-29T00:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},       {"9999-12-31T23:59:59Z", -251'629'977'588},
    };
    for (const auto& [text, age] : cases)
        EXPECT_EQ(record_age_seconds(text, now), age) << text;
}

TEST(ProposalRecord, TimestampsCarryAFractionOnlyWhenNotZero) {
    const std::regex form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{0,8}[1-9])?Z$)");
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::regex_match(timestamp_now(), form)) << timestamp_now();
}

// The age rules of the listing, with times relative to now.
TEST_F(Proposals, ListingExpiresPendingAndDeletesOldDecisions) {
    struct Case {
        const char* id;
        std::string text;
        bool listed;
        const char* file_status; // nullptr: the file is gone
    };
    const Case cases[] = {
        {"a00000000000000000000001", proposal_text("a00000000000000000000001", ago(604'800)), true,
         "pending"},
        {"a00000000000000000000002", proposal_text("a00000000000000000000002", ago(604'801)), false,
         "expired"},
        {"a00000000000000000000003", proposal_text("a00000000000000000000003", "not a time"), true,
         "pending"},
        {"a00000000000000000000004", proposal_text("a00000000000000000000004", ago(-3600)), true, "pending"},
        {"a00000000000000000000005",
         proposal_text("a00000000000000000000005", ago(900'000), "applied",
                       R"(,"resolved_at":")" + ago(86'400) + "\""),
         false, "applied"},
        {"a00000000000000000000006",
         proposal_text("a00000000000000000000006", ago(900'000), "applied",
                       R"(,"resolved_at":")" + ago(86'401) + "\""),
         false, nullptr},
        {"a00000000000000000000007",
         proposal_text("a00000000000000000000007", ago(900'000), "rejected", R"(,"resolved_at":"never")"),
         false, "rejected"},
        {"a00000000000000000000008", proposal_text("a00000000000000000000008", ago(900'000), "applied"),
         false, "applied"},
    };
    for (const Case& c : cases)
        plant(std::string(c.id) + ".json", c.text);
    const std::vector<std::string> listed = listed_ids();
    for (const Case& c : cases) {
        EXPECT_EQ(std::count(listed.begin(), listed.end(), c.id), c.listed ? 1 : 0) << c.id;
        auto stored = read_proposal(file_of(c.id));
        EXPECT_EQ(stored.has_value(), c.file_status != nullptr) << c.id;
        if (stored && c.file_status) {
            EXPECT_EQ(stored->status, c.file_status) << c.id;
        }
    }
    auto expired = read_proposal(file_of("a00000000000000000000002"));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->note, "nobody decided on it within seven days");
    EXPECT_TRUE(expired->resolved_at && record_age_seconds(*expired->resolved_at, Clock::now()) == 0);
    // One log line for the expiry, and none again on the next listing.
    listed_ids();
    const auto log_lines = lines_of(log());
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find(R"("proposal_id":"a00000000000000000000002")"), std::string::npos);
    EXPECT_NE(log_lines[0].find(R"("status":"expired","note":"nobody decided on it within seven days"})"),
              std::string::npos);
}

// An expiry whose rewrite fails is not logged, so a folder that cannot be rewritten does not fill the log
// with the same expiry at every poll.
TEST_F(Proposals, ExpiryIsLoggedOnlyOnceTheFileSaysSo) {
    const std::string id = "b00000000000000000000001";
    plant(id + ".json", proposal_text(id, ago(700'000)));
    // Another program holds every temporary name the next rewrite could take.
    auto occupy = [&] {
        for (int i = 0; i < temporary_name_attempts(); ++i)
            std::ofstream(folder() / next_temporary_name(file_of(id), static_cast<std::uint64_t>(i))) << "x";
    };
    occupy();
    EXPECT_TRUE(listed_ids().empty());
    occupy();
    EXPECT_TRUE(listed_ids().empty());
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_EQ(read_proposal(file_of(id))->status, "pending");
    listed_ids(); // the names are free again
    EXPECT_EQ(read_proposal(file_of(id))->status, "expired");
    EXPECT_EQ(lines_of(log()).size(), 1u);
}

// Order by created_at as text, not as instants; misnamed files are never listed.
TEST_F(Proposals, ListingOrdersByTextAndSkipsMisnamedFiles) {
    plant("c00000000000000000000001.json",
          proposal_text("c00000000000000000000001", "2030-05-02T00:00:00+01:00"));
    plant("c00000000000000000000002.json", proposal_text("c00000000000000000000002", "2030-05-01T23:30:00Z"));
    plant("C00000000000000000000003.json", proposal_text("C00000000000000000000003", "2030-05-01T00:00:00Z"));
    plant("c00000000000000000000004.json", proposal_text("c00000000000000000000005", "2030-05-01T00:00:00Z"));
    plant("c00000000000000000000006.JSON", proposal_text("c00000000000000000000006", "2030-05-01T00:00:00Z"));
    plant("c00000000000000000000007.json", "{not json");
    EXPECT_EQ(listed_ids(),
              (std::vector<std::string>{"c00000000000000000000002", "c00000000000000000000001"}));
    // Every skipped file stays; the one whose inner id differs can still be decided by its name.
    EXPECT_TRUE(fs::exists(folder() / "c00000000000000000000007.json"));
    EXPECT_TRUE(call("proposals_resolve", resolve_args("c00000000000000000000004", "rejected")));
}

// Files another program planted in the folder: a huge sparse file, a FIFO, links to a proposal and to a
// folder. The listing answers at once, lists none of them and leaves them all in place.
TEST_F(Proposals, HostileEntriesAreSkippedAtOnceAndLeftInPlace) {
    const std::string good = "d00000000000000000000001";
    plant(good + ".json", proposal_text(good, ago(5)));
    const std::string huge = "d00000000000000000000002", fifo = "d00000000000000000000003",
                      link = "d00000000000000000000004", dirlink = "d00000000000000000000005";
    {
        int fd = ::open(file_of(huge).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string text = proposal_text(huge, ago(5));
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0); // 2 GiB, padded with NULs: no proposal
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo(file_of(fifo).c_str(), 0600), 0);
    const std::string outside = proposal_text(link, ago(5));
    put("outside.json", outside);
    fs::create_symlink(dir_ / "outside.json", file_of(link));
    fs::create_symlink(dir_, file_of(dirlink));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(listed_ids(), std::vector<std::string>{good});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)); // no read blocks
    for (const std::string& id : {huge, fifo, link, dirlink}) {
        struct stat st {};
        EXPECT_EQ(::lstat(file_of(id).c_str(), &st), 0) << id;
        EXPECT_EQ(call("proposals_resolve", resolve_args(id, "rejected")).error(), "no such proposal") << id;
    }
    EXPECT_EQ(fs::file_size(file_of(huge)), std::uintmax_t{2} << 30);
    EXPECT_TRUE(fs::is_symlink(file_of(link)));
    EXPECT_EQ(kivora_test::slurp(dir_ / "outside.json"), outside);
    // A file of exactly the size limit is read; one byte more is not.
    std::string padded = proposal_text("d00000000000000000000006", ago(5));
    padded.resize(max_record_bytes, ' ');
    plant("d00000000000000000000006.json", padded);
    plant("d00000000000000000000007.json",
          padded.replace(padded.find("d00000000000000000000006"), 24, "d00000000000000000000007") + " ");
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{good, "d00000000000000000000006"}));
    // Far below the size limit, a record holding more values than any record needs is none: a parsed value
    // costs far more memory than its two bytes of text.
    std::string many = proposal_text("d00000000000000000000008", ago(5));
    std::string values = "[0";
    for (std::size_t i = 0; i < max_record_values; ++i)
        values += ",0";
    many.insert(many.find('{') + 1, "\"planted\":" + values + "],");
    ASSERT_LT(many.size(), max_record_bytes / 4);
    plant("d00000000000000000000008.json", many);
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{good, "d00000000000000000000006"}));
}

// What any local agent can write: 300 proposals of about 250 kB each. A listing sends the page only the
// oldest proposals that fit within its bounds in bytes and in values, and a poll that holds the listing's
// revision gets nothing again until the listing changes.
TEST_F(Proposals, AListingStaysWithinItsBoundsAndIsNotSentAgainUnchanged) {
    std::string regions;
    for (int r = 0; r < 1020; ++r)
        regions += std::string(r ? "," : "") +
                   R"({"page":0,"x":72,"y":700.5,"width":100,"height":12,"reason":")" +
                   std::string(180, 'r') + "\"}";
    const auto id_of = [](int n) {
        char id[25];
        std::snprintf(id, sizeof id, "e%023x", n);
        return std::string(id);
    };
    for (int n = 0; n < 300; ++n) {
        std::string text = proposal_text(id_of(n), ago(100'000 - n));
        text.replace(text.find("[{"), text.find("}]") + 2 - text.find("[{"), "[" + regions + "]");
        ASSERT_GT(text.size(), 240'000u);
        ASSERT_LE(text.size(), max_record_bytes);
        plant(id_of(n) + ".json", text);
    }
    // Files written moments ago are read again at every poll; these are let settle first, as an inbox's
    // files mostly are.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto within_bounds = [](const JsonValue& list) {
        const std::string text = compact(list);
        EXPECT_LE(text.size(), max_listing_bytes);
        kivora_base::JsonReadOptions options;
        options.max_values = max_listing_values;
        EXPECT_TRUE(kivora_base::parse_json(text, options).has_value()) << "more values than a listing holds";
    };
    const auto since = [&](std::uint64_t revision) {
        JsonValue a = JsonValue::object();
        a.add_member("revision", JsonValue(revision));
        return ok("proposals_list", std::move(a));
    };
    // A listing reads a bounded amount of new files: the folder is read over several polls (the 256 files
    // one listing looks at, 8 MiB a poll), each listing within its bounds.
    std::uint64_t revision = 0;
    JsonValue shown;
    for (std::size_t poll = 0; poll < max_listed_records * max_record_bytes / max_listing_read_bytes + 2;
         ++poll) {
        const JsonValue answer = since(revision);
        ASSERT_TRUE(answer.is_object()) << compact(answer).substr(0, 200);
        if (answer.find("proposals")->is_null()) continue;
        shown = *answer.find("proposals");
        within_bounds(shown);
        revision = answer.find("revision")->as_number().unsigned_value();
    }
    ASSERT_TRUE(shown.is_array());
    ASSERT_FALSE(shown.as_array().empty());
    EXPECT_LT(shown.as_array().size(), 300u);
    EXPECT_TRUE(since(revision).find("proposals")->is_null()) << "an unchanged listing was sent again";
    EXPECT_EQ(since(revision).find("revision")->as_number().unsigned_value(), revision);
    // The oldest first; without a revision, the same listing as an array.
    std::vector<std::string> ids;
    for (const JsonValue& p : shown.as_array())
        ids.push_back(p.find("id")->as_string());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    const JsonValue plain = ok("proposals_list");
    ASSERT_TRUE(plain.is_array());
    EXPECT_TRUE(compact(plain) == compact(shown)) << "the array form differs";
    // A decision changes the listing: the next poll sends it, without the decided proposal.
    ok("proposals_resolve", resolve_args(ids.front(), "rejected"));
    const JsonValue after = since(revision);
    EXPECT_NE(after.find("revision")->as_number().unsigned_value(), revision);
    ASSERT_TRUE(after.find("proposals")->is_array());
    within_bounds(*after.find("proposals"));
    EXPECT_EQ(after.find("proposals")->as_array().front().find("id")->as_string(), ids[1]);
}

// A proposal file changed, replaced or removed between two polls is seen at the second, however little of
// its stamp moved. The polls are made as if an hour after the files were written, so that the second one
// takes every unchanged file from what the first one read.
TEST_F(Proposals, ListingSeesEveryChangeAtTheNextPoll) {
    const std::string id = "e00000000000000000000001", other = "e00000000000000000000002";
    const std::string created = ago(5);
    auto text = [&](const std::string& mark, const std::string& status = "pending") {
        return proposal_text(id, created, status,
                             R"(,"mark":")" + mark + "\"" +
                                 (status == "pending" ? "" : R"(,"resolved_at":")" + ago(5) + "\""));
    };
    // Rewrites the file through a descriptor, without truncating it, then puts back the times it had.
    auto overwrite_keeping_times = [&](const std::string& content) {
        struct stat before {};
        ASSERT_EQ(::stat(file_of(id).c_str(), &before), 0);
        const int fd = ::open(file_of(id).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        struct stat after {};
        ASSERT_EQ(::stat(file_of(id).c_str(), &after), 0);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    };
    // Puts a new file with content in the proposal's place by rename, with the old file's modification time.
    auto replace_keeping_mtime = [&](const std::string& content) {
        struct stat before {};
        ASSERT_EQ(::stat(file_of(id).c_str(), &before), 0);
        const fs::path fresh = folder() / ".fresh";
        std::ofstream(fresh, std::ios::binary) << content;
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
        fs::rename(fresh, file_of(id));
    };
    struct Case {
        const char* change;
        std::function<void()> apply;
        const char* mark; // the mark listed afterwards, nullptr when the proposal is not listed
        bool left_in_place;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, "A", true},
        {"rewritten in place, same size, mtime put back", [&] { overwrite_keeping_times(text("B")); }, "B",
         true},
        {"rewritten longer", [&] { plant(id + ".json", text("BB")); }, "BB", true},
        {"replaced by rename, same size and mtime", [&] { replace_keeping_mtime(text("C")); }, "C", true},
        {"decided by another program", [&] { plant(id + ".json", text("A", "rejected")); }, nullptr, true},
        {"removed", [&] { fs::remove(file_of(id)); }, nullptr, false},
        {"replaced by a link to a proposal",
         [&] {
             fs::remove(file_of(id));
             put("outside.json", text("D"));
             fs::create_symlink(dir_ / "outside.json", file_of(id));
         },
         nullptr, true},
        {"replaced by a FIFO",
         [&] {
             fs::remove(file_of(id));
             ASSERT_EQ(::mkfifo(file_of(id).c_str(), 0600), 0);
         },
         nullptr, true},
        {"made larger than the limit in place",
         [&] {
             std::string padded = text("E");
             padded.resize(max_record_bytes + 1, ' ');
             overwrite_keeping_times(padded);
         },
         nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        std::error_code ec;
        fs::remove_all(folder(), ec);
        plant(id + ".json", text("A"));
        plant(other + ".json", proposal_text(other, ago(10)));
        auto poll = [&]() {
            auto list = list_proposals(folder(), Clock::now() + std::chrono::hours(1));
            EXPECT_TRUE(list.has_value());
            std::vector<std::string> seen;
            for (const JsonValue& p : list ? list->as_array() : kivora_base::JsonArray{}) {
                const JsonValue* mark = p.find("mark");
                seen.push_back(p.find("id")->as_string() + (mark ? ":" + mark->as_string() : ""));
            }
            return seen;
        };
        ASSERT_EQ(poll(), (std::vector<std::string>{other, id + ":A"}));
        c.apply();
        std::vector<std::string> expected{other};
        if (c.mark) expected.push_back(id + ":" + c.mark);
        EXPECT_EQ(poll(), expected);
        struct stat st {};
        EXPECT_EQ(::lstat(file_of(id).c_str(), &st) == 0, c.left_in_place);
    }
}

// Page script alone decides nothing: "applied" names only an output this session published and verified,
// any other decision and a change of the accept choice wait for the user's click (one click decides the
// proposals chosen together), and the choice is kept natively for the next start.
TEST_F(Proposals, DecisionsAndTheAcceptChoiceAreTheUsers) {
    const std::string third = "0123456789abcdef0123456a";
    for (const std::string id : {std::string(kId), std::string(kOtherId), third})
        plant(id + ".json", proposal_text(id, ago(5)));
    auto accept = [](bool on) {
        JsonValue a = JsonValue::object();
        a.add_member("accept", JsonValue(on));
        return a;
    };
    const std::string no_click(no_user_action_refusal);
    clicks = false;
    EXPECT_EQ(call("proposals_resolve", resolve_args(kId, "rejected")).error(), no_click);
    EXPECT_EQ(call("proposals_resolve", resolve_args(kId, "accepted")).error(), no_click);
    EXPECT_EQ(call("proposals_resolve", resolve_args(kId, "applied", JsonValue(at("x.pdf")))).error(),
              "proposal refused: Kivora did not publish and verify that output in this session");
    EXPECT_EQ(call("set_accept_in_app", accept(false)).error(), no_click);
    EXPECT_TRUE(ok("get_accept_in_app") == JsonValue(true));
    EXPECT_TRUE(ok("set_accept_in_app", accept(true)) == JsonValue(true)); // the start-up push of the same
    EXPECT_EQ(listed_ids().size(), 3u);

    note_user_action(t.app);
    ok("proposals_resolve", resolve_args(kId, "rejected"));
    ok("proposals_resolve", resolve_args(kOtherId, "rejected"));
    published(at("x.pdf"));
    ok("proposals_resolve", resolve_args(third, "applied", JsonValue(at("x.pdf"))));
    EXPECT_TRUE(listed_ids().empty());

    note_user_action(t.app);
    EXPECT_TRUE(ok("set_accept_in_app", accept(false)) == JsonValue(false));
    EXPECT_FALSE(saved_accept_in_app(t.app.context()));
    kivora_test::TestApp next;
    register_proposal_state(next.app);
    EXPECT_FALSE(accept_in_app(next.app));
}

// Decisions: the four statuses only, lower-case ids only, stored values kept when an argument is null.
TEST_F(Proposals, DecisionsAndTheirRefusals) {
    plant(std::string(kId) + ".json", proposal_text(kId, ago(5)));
    plant("0123456789ABCDEF01234567.json", proposal_text("0123456789ABCDEF01234567", ago(5)));
    const std::pair<JsonValue, const char*> refusals[] = {
        {resolve_args(kId, "expired"), R"(unknown proposal status "expired")"},
        {resolve_args(kId, "pending"), R"(unknown proposal status "pending")"},
        {resolve_args(kId, "Applied"), R"(unknown proposal status "Applied")"},
        {resolve_args(kId, "a\"b\\c\n"), R"(unknown proposal status "a\"b\\c\n")"},
        {resolve_args("0123456789ABCDEF01234567", "applied"), "invalid proposal id"},
        {resolve_args("../0123456789abcdef012345", "applied"), "invalid proposal id"},
        {resolve_args(kOtherId, "applied"), "no such proposal"},
    };
    for (const auto& [args, error] : refusals) {
        auto r = call("proposals_resolve", args);
        EXPECT_EQ(r ? "answered " + compact(*r) : r.error(), error);
    }
    EXPECT_FALSE(fs::exists(log()));

    published(at("a.pdf"));
    ok("proposals_resolve", resolve_args(kId, "applied", JsonValue(at("a.pdf")), JsonValue("first")));
    JsonValue second = ok("proposals_resolve", resolve_args(kId, "failed"));
    EXPECT_EQ(second.find("output")->as_string(), at("a.pdf"));
    EXPECT_EQ(second.find("note")->as_string(), "first");
    EXPECT_EQ(second.find("status")->as_string(), "failed");
    EXPECT_TRUE(listed_ids().empty());

    const auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), 2u);
    const std::regex line_form(
        R"(^\{"at":"[^"]+","proposal_id":"0123456789abcdef01234567","client":\{"name":"Claude","version":"1.2"\},)"
        R"("tool":"redact_regions","status":"failed","output":"[^"]+/a\.pdf","note":"first"\}$)");
    EXPECT_TRUE(std::regex_match(lines[1], line_form)) << lines[1];
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The client list with ages relative to now: listed below 61 seconds, deleted above 600.
TEST_F(Proposals, ClientsByAge) {
    auto client = [](const std::string& name, const std::string& updated) {
        return R"({"name":")" + name + R"(","version":"0.3","pid":4242,"updated_at":")" + updated +
               R"(","extra":true})";
    };
    struct Case {
        const char* file;
        std::string text;
        bool listed;
        bool kept;
    };
    const Case cases[] = {
        {"b.json", client("Beta", ago(60)), true, true},
        {"a.json", client("Alpha", ago(-30)), true, true},
        {"c.json", client("Gamma", ago(61)), false, true},
        {"d.json", client("Delta", ago(600)), false, true},
        {"e.json", client("Epsilon", ago(601)), false, false},
        {"f.json", client("Zeta", "soon"), false, true},
        {"g.JSON", client("Eta", ago(1)), false, true},
        {"h.json", R"({"name":"Theta","version":"1","pid":-1,"updated_at":"2026-01-01T00:00:00Z"})", false,
         true},
    };
    for (const Case& c : cases)
        plant_client(c.file, c.text);
    // Only the four members, in their order; by name.
    EXPECT_EQ(compact(ok("connected_clients_list")),
              R"([{"name":"Alpha","version":"0.3","pid":4242,"updated_at":")" +
                  parse_connected_client(cases[1].text)->updated_at +
                  R"("},{"name":"Beta","version":"0.3","pid":4242,"updated_at":")" +
                  parse_connected_client(cases[0].text)->updated_at + "\"}]");
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(state() / "clients" / c.file), c.kept) << c.file;
}

// Without a home folder of any kind there is no state folder: each command says so in its own way.
TEST_F(Proposals, StateFolderFromTheEnvironment) {
    ::setenv("KIVORA_STATE_DIR", "", 1);
    ::setenv("HOME", at("home").c_str(), 1);
    EXPECT_EQ(ok("proposals_state_dir").as_string(), (dir_ / "home" / ".kivora").string());
    // A folder that does not exist yet is created owner-only at the first write.
    ok("set_accept_in_app", [] {
        JsonValue a = JsonValue::object();
        a.add_member("accept", JsonValue(false));
        return a;
    }());
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "home" / ".kivora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir_ / "home" / ".kivora" / "desktop.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // HOME unset: the password database's home.
    ::unsetenv("HOME");
    const struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(ok("proposals_state_dir").as_string(), (fs::path(pw->pw_dir) / ".kivora").string());
}

// A state folder another user owns, or others may write into, is reported.
TEST_F(Proposals, UntrustedStateFolderIsReported) {
    fs::create_directories(state());
    EXPECT_TRUE(ok("proposals_state_dir_warning").is_null());
    ::chmod(state().c_str(), 0777);
    JsonValue warning = ok("proposals_state_dir_warning");
    ASSERT_TRUE(warning.is_string());
    EXPECT_NE(warning.as_string().find("may be written by other users"), std::string::npos);
    // Nothing in such a folder is read or written: it is refused, not only reported.
    const std::string planted = "e00000000000000000000001";
    plant(planted + ".json", proposal_text(planted, ago(5)));
    const std::string refused = "proposals refused: " + warning.as_string();
    EXPECT_EQ(call("proposals_list").error(), refused);
    EXPECT_EQ(call("connected_clients_list").error(), refused);
    EXPECT_EQ(call("proposals_resolve", resolve_args(planted, "accepted")).error(), refused);
    EXPECT_NE(kivora_test::slurp(file_of(planted)).find("\"pending\""), std::string::npos);
    ::chmod(state().c_str(), 0700);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{planted});
    if (::geteuid() == 0 && ::chown(state().c_str(), 4242, 4242) == 0) {
        EXPECT_NE(ok("proposals_state_dir_warning").as_string().find("belongs to another user"),
                  std::string::npos);
        EXPECT_EQ(::chown(state().c_str(), 0, 0), 0);
    }
}

// The rewrite never writes through a link planted at its temporary name, and never leaves a
// temporary file behind.
TEST_F(Proposals, RewriteMovesPastAPlantedTemporaryName) {
    plant(std::string(kId) + ".json", proposal_text(kId, ago(5)));
    put("victim", "keep me");
    fs::create_symlink(dir_ / "victim", folder() / next_temporary_name(file_of(kId)));
    fs::create_symlink(dir_ / "victim", folder() / next_temporary_name(file_of(kId), 1));
    ok("proposals_resolve", resolve_args(kId, "rejected"));
    EXPECT_EQ(kivora_test::slurp(dir_ / "victim"), "keep me");
    EXPECT_EQ(read_proposal(file_of(kId))->status, "rejected");
    struct stat st {};
    ASSERT_EQ(::stat(file_of(kId).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder()))
        entries += e.path().filename().string().find(".tmp-") == std::string::npos ? 1 : 0;
    EXPECT_EQ(entries, 2u); // the proposal and the log
    // Consecutive writes take consecutive names, whichever record they are for.
    auto sequence = [](const std::string& name) { return std::stoull(name.substr(name.rfind('-') + 1)); };
    const std::string next = next_temporary_name(state() / "desktop.json");
    EXPECT_EQ(next.rfind(".desktop.json.tmp-" + std::to_string(::getpid()) + "-", 0), 0u) << next;
    ASSERT_TRUE(write_presence("5.5.0", true));
    EXPECT_EQ(sequence(next_temporary_name(file_of(kId))), sequence(next) + 1);
}

TEST_F(Proposals, PresenceRecordAndTheAcceptFlag) {
    JsonValue off = JsonValue::object();
    off.add_member("accept", JsonValue(false));
    EXPECT_TRUE(ok("set_accept_in_app", off) == JsonValue(false));
    EXPECT_TRUE(ok("get_accept_in_app") == JsonValue(false));
    EXPECT_TRUE(ok("proposals_presence_ok") == JsonValue(true));
    auto record = kivora_base::parse_json(kivora_test::slurp(state() / "desktop.json"));
    ASSERT_TRUE(record);
    const JsonValue& members = *record;
    EXPECT_EQ(members.find("pid")->as_number().unsigned_value(), static_cast<std::uint64_t>(::getpid()));
    EXPECT_TRUE(*members.find("accept_in_app") == JsonValue(false));
    EXPECT_EQ(members.as_object()[0].key, "pid");
    EXPECT_EQ(members.as_object()[3].key, "updated_at");

    // A state folder below a regular file cannot be written, even by root: the flag is kept and the
    // write's text answered.
    put("plain", "x");
    ::setenv("KIVORA_STATE_DIR", at("plain/state").c_str(), 1);
    JsonValue on = JsonValue::object();
    on.add_member("accept", JsonValue(true));
    auto refused = call("set_accept_in_app", on);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("create " + at("plain/state") + ": ", 0), 0u) << refused.error();
    EXPECT_TRUE(ok("get_accept_in_app") == JsonValue(true));
    EXPECT_TRUE(ok("proposals_presence_ok") == JsonValue(false));
}

// The presence thread writes its record at once; the exit stops it, waits for it and only then deletes
// the record, so no write under way can leave a record behind. Repeated, as exits race with writes.
TEST_F(Proposals, PresenceThreadLeavesNoRecordAfterExit) {
    const fs::path record = state() / "desktop.json";
    for (int run = 0; run < 20; ++run) {
        start_presence(t.app);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(run % 2 == 0 ? 1 : 0));
        if (run % 2 == 0) {
            ASSERT_TRUE(fs::exists(record)) << run;
        }
        const auto stopping = std::chrono::steady_clock::now();
        on_exit(t.app);
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, presence_join_limit);
        EXPECT_FALSE(fs::exists(record)) << run;
        EXPECT_FALSE(process_flags().last_presence_write_ok.load());
    }
    // Without a thread of its own, an exit leaves another instance's record alone.
    put("state/desktop.json", presence_file_text(1, "5.5.0", true, timestamp_now()));
    on_exit(t.app);
    EXPECT_TRUE(fs::exists(record));
    process_flags().presence_stop_request = false;
}

} // namespace
