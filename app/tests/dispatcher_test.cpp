#include "kivora_lib/bridge.hpp"
#include "kivora_lib/matter_profiles/term_regex_find.hpp"
#include "kivora_lib/open_url.hpp"
#include "kivora_lib/process_flags.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/user_actions.hpp"
#include "test_support.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace dispatcher_test {

using namespace kivora_lib;
using kivora_base::JsonValue;
using kivora_test::AnswerBox;

namespace {

JsonValue json(std::string_view text) {
    return kivora_base::parse_json(text).value();
}

std::string error_of(const CommandResult& r) {
    return r ? std::string("<answered>") : r.error();
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
        : commands(t.app, t.pool), operations(t.app, t.pool), bridge(t.app, commands, operations) {
        register_shell_commands(commands);
        register_shell_operations(operations);
    }

    CommandResult call(std::string name, JsonValue args, std::string window = "main", bool trusted = true) {
        AnswerBox box;
        bridge.handle(
            Invocation{std::move(name), std::move(args), std::move(window), trusted, box.resolver()});
        return box.wait();
    }

    kivora_test::TestApp t;
    Dispatcher commands;
    Dispatcher operations;
    Bridge bridge;
};

// An address from a link in a document opens only for a click the window saw, within the address scope,
// and once the user, shown that very address in the program's own box, chose to open it.
TEST_F(DispatcherTest, AnAddressOpensOnlyForAClickAndTheUsersYesToIt) {
    std::vector<std::string> launched;
    register_open_url_operation(operations, [&](const std::string& url) -> std::expected<void, std::string> {
        launched.push_back(url);
        return {};
    });
    register_user_actions(t.app);
    auto boxes = std::make_shared<kivora_test::PressingBoxes>();
    t.app.states().manage<MessageBoxServiceState>(MessageBoxServiceState{boxes});
    const std::string site = "https://example.org/a?b=c";
    const struct {
        const char* name;
        bool clicked;
        std::string url;
        std::optional<std::size_t> press;
        std::string answer; // "null" or the refusal
        bool asked;
        bool opened;
    } cases[] = {
        {"no click", false, site, 0, std::string(no_user_action_refusal), false, false},
        {"a file address", true, "file:///etc/passwd", 0,
         "open refused: file:///etc/passwd is not a mailto:, tel:, http:// or https:// address", false,
         false},
        {"the box closed", true, site, std::nullopt, "null", true, false},
        {"Cancel", true, site, 1, "null", true, false},
        {"Open", true, site, 0, "null", true, true},
    };
    for (const auto& c : cases) {
        launched.clear();
        boxes->titles.clear();
        boxes->press = c.press;
        if (c.clicked) note_user_action(t.app);
        auto r = call("shell:opener.open_url", json("{\"url\":" + kivora_base::json_quote(c.url) + "}"));
        EXPECT_EQ(r ? kivora_base::write_json_compact(std::get<JsonValue>(*r)) : r.error(), c.answer)
            << c.name;
        EXPECT_EQ(boxes->titles.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked)
            EXPECT_NE(boxes->messages.back().find(c.url), std::string::npos) << "the box shows the address";
        EXPECT_EQ(launched, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{})
            << c.name;
    }
}

TEST(CommandNames, TableHoldsTheWholeProtocol) {
    EXPECT_EQ(command_names().size(), 75u);
    int async = 0, bytes = 0;
    for (const auto& c : command_names()) {
        async += c.run == CommandRun::async;
        bytes += c.answers_bytes;
    }
    EXPECT_EQ(async, 32);
    // What runs the engine, waits for the keyring, a timestamp server, the user's answer in a native box or
    // reads the exchange folder never runs on the window's thread.
    for (const char* name :
         {"redact_pdf", "prepare_candidate", "finalize_candidate", "commit_delivery", "sign_pdf",
          "import_signing_certificate", "create_new_signing_key", "remove_signing_keys", "export_certificate",
          "verify_audit", "verify_signature", "encrypt_pdf", "decrypt_pdf", "matter_profile_export",
          "proposals_list", "connected_clients_list", "confirm_timestamp_server"})
        EXPECT_EQ(find_command_name(name)->run, CommandRun::async) << name;
    EXPECT_EQ(bytes, 5);
    EXPECT_TRUE(find_command_name("read_file_bytes").has_value());
    EXPECT_FALSE(find_command_name("Read_File_Bytes").has_value());
}

TEST_F(DispatcherTest, NamesMatchExactlyOrAreNotFound) {
    ASSERT_TRUE(
        commands.register_command("read_file_bytes", CommandRun::sync, [](CommandCall& c) -> CommandResult {
            auto path = c.args.text("path");
            if (!path) return std::unexpected(path.error());
            return Bytes{1, 2, 3};
        }));
    auto ok = call("read_file_bytes", json(R"({"path":"/x.pdf","extra":1})"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(std::get<Bytes>(*ok), (Bytes{1, 2, 3}));
    EXPECT_EQ(error_of(call("Read_File_Bytes", json("{}"))), "Command Read_File_Bytes not found");
    EXPECT_EQ(error_of(call("read_file_bytes ", json("{}"))), "Command read_file_bytes  not found");
    // A command whose subsystem has not registered it yet is answered like any unknown name.
    EXPECT_EQ(error_of(call("check_pdf", json(R"({"path":"/x.pdf"})"))), "Command check_pdf not found");
}

TEST_F(DispatcherTest, RegistrationFollowsTheCommandTable) {
    auto body = [](CommandCall&) -> CommandResult { return JsonValue(nullptr); };
    EXPECT_FALSE(commands.register_command("check_pdf", CommandRun::sync, body)); // async in the table
    EXPECT_FALSE(commands.register_command("no_such_command", CommandRun::sync, body));
    EXPECT_FALSE(commands.has("check_pdf"));
}

TEST_F(DispatcherTest, ArgumentsAreRefusedBeforeTheBodyRuns) {
    std::atomic<int> runs{0};
    ASSERT_TRUE(
        commands.register_command("write_file_bytes", CommandRun::sync, [&](CommandCall& c) -> CommandResult {
            auto path = c.args.text("path");
            if (!path) return std::unexpected(path.error());
            auto contents = c.args.bytes("contents");
            if (!contents) return std::unexpected(contents.error());
            ++runs;
            return JsonValue(nullptr);
        }));
    EXPECT_EQ(
        error_of(call("write_file_bytes", json(R"({"path":"/a.pdf","contents":[0,256]})"))),
        "invalid args `contents` for command `write_file_bytes`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(error_of(call("write_file_bytes", json(R"({"contents":[1]})"))),
              "invalid args `path` for command `write_file_bytes`: command write_file_bytes missing required "
              "key path");
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(call("write_file_bytes", json(R"({"path":"/a.pdf","contents":[0,255]})")).has_value());
    EXPECT_EQ(runs.load(), 1);
}

TEST(ArgReader, KindsAndRefusals) {
    struct Case {
        const char* args;
        const char* key;
        const char* kind;
        const char* expected; // refusal reason, or "" when accepted
    };
    const Case cases[] = {
        {R"({"k":"x"})", "k", "text", ""},
        {R"({"k":null})", "k", "text", "invalid type: null, expected a string"},
        {R"({"k":5})", "k", "text", "invalid type: integer `5`, expected a string"},
        {R"({})", "k", "text", "command c missing required key k"},
        {R"({"k":null})", "k", "optional_text", ""},
        {R"({})", "k", "optional_text", ""},
        {R"({"k":true})", "k", "optional_text", "invalid type: boolean `true`, expected a string"},
        {R"({"k":"true"})", "k", "boolean", "invalid type: string \"true\", expected a boolean"},
        {R"({"k":null})", "k", "optional_boolean", ""},
        {R"({"k":[0,255]})", "k", "bytes", ""},
        {R"({"k":[-1]})", "k", "bytes", "invalid value: integer `-1`, expected u8"},
        {R"({"k":[1.5]})", "k", "bytes", "invalid type: floating point `1.5`, expected u8"},
        {R"({"k":"AAEC"})", "k", "bytes", "invalid type: string \"AAEC\", expected a sequence"},
        {R"({"k":null})", "k", "optional_bytes", ""},
        {R"({"k":["a","b"]})", "k", "list_of_texts", ""},
        {R"({"k":["a",1]})", "k", "list_of_texts", "invalid type: integer `1`, expected a string"},
        {R"({"k":3})", "k", "index", ""},
        {R"({"k":-3})", "k", "index", "invalid value: integer `-3`, expected usize"},
        {R"({"k":{}})", "k", "record", ""},
        {R"({"k":[]})", "k", "record", "invalid type: sequence, expected a map"},
        {R"({"k":[{},{}]})", "k", "record_list", ""},
        {R"({"k":[{},1]})", "k", "record_list", "invalid type: integer `1`, expected a map"},
        {R"([1,2])", "k", "text", "command c missing required key k"}, // not an object: nothing is keyed
        // Paths: a NUL would cut the path the system opens short of the path that was checked.
        {R"({"k":"/a/b.pdf"})", "k", "path", ""},
        {R"({"k":"/a/b.pdf\u0000.txt"})", "k", "path", "a path must not contain a NUL character"},
        {R"({"k":""})", "k", "path", "a path must not be empty"},
        {R"({"k":5})", "k", "path", "invalid type: integer `5`, expected a string"},
        {R"({"k":null})", "k", "optional_path", ""},
        {R"({"k":"\u0000"})", "k", "optional_path", "a path must not contain a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " as " + c.kind);
        InvokePayload payload = json(c.args);
        ArgReader r("c", payload);
        std::string kind = c.kind;
        std::expected<void, std::string> got;
        auto take = [&](auto&& result) {
            if (!result) got = std::unexpected(result.error());
        };
        if (kind == "text") take(r.text(c.key));
        if (kind == "optional_text") take(r.optional_text(c.key));
        if (kind == "boolean") take(r.boolean(c.key));
        if (kind == "optional_boolean") take(r.optional_boolean(c.key));
        if (kind == "bytes") take(r.bytes(c.key));
        if (kind == "optional_bytes") take(r.optional_bytes(c.key));
        if (kind == "list_of_texts") take(r.list_of_texts(c.key));
        if (kind == "index") take(r.index(c.key));
        if (kind == "record") take(r.record(c.key));
        if (kind == "record_list") take(r.record_list(c.key));
        if (kind == "path") take(r.path(c.key));
        if (kind == "optional_path") take(r.optional_path(c.key));
        if (std::string(c.expected).empty())
            EXPECT_TRUE(got.has_value()) << got.error();
        else
            EXPECT_EQ(got.has_value() ? "" : got.error(),
                      "invalid args `" + std::string(c.key) + "` for command `c`: " + c.expected);
    }
    // The page scripts send bytes as binary attachments that the payload names by index; each is handed
    // over once, and a name of no attachment is a wrong value.
    InvokePayload packed = json(R"({"a":{"__kivora_bytes__":1},"b":{"__kivora_bytes__":2},)"
                                R"("c":{"__kivora_bytes__":0,"x":1},"d":{"__kivora_bytes__":0},)"
                                R"("e":{"__kivora_bytes__":-1},"f":{"__kivora_bytes__":"0"}})");
    std::vector<Bytes> attachments{Bytes{}, Bytes{0, 255, 7}};
    ArgReader binary("redact_pdf", packed, &attachments);
    EXPECT_EQ(binary.optional_bytes("a").value(), (std::optional<Bytes>(Bytes{0, 255, 7})));
    EXPECT_EQ(binary.bytes("d").value(), Bytes{});
    const std::pair<const char*, const char*> refused[] = {
        {"a", "the attachment was already read"},
        {"b", "invalid value: map, expected an attachment of this call"},
        {"c", "invalid type: map, expected a sequence"},
        {"e", "invalid value: map, expected an attachment of this call"},
        {"f", "invalid value: map, expected an attachment of this call"},
    };
    for (const auto& [key, reason] : refused)
        EXPECT_EQ(binary.bytes(key).error(),
                  "invalid args `" + std::string(key) + "` for command `redact_pdf`: " + reason);
    ArgReader without("redact_pdf", packed);
    EXPECT_EQ(without.bytes("d").error(), "invalid args `d` for command `redact_pdf`: invalid value: map, "
                                          "expected an attachment of this call");

    InvokePayload bytes_payload = Bytes{1, 2};
    ArgReader raw("encrypt_pdf", bytes_payload);
    EXPECT_EQ(
        raw.text("password").error(),
        "invalid args `password` for command `encrypt_pdf`: command encrypt_pdf expected a value for key "
        "password but the IPC call used a bytes payload");
    // Optional arguments are reported too, since the payload carries no keys at all.
    EXPECT_FALSE(raw.optional_text("x").has_value());
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromTheirTasksInCompletionOrder) {
    std::promise<void> release_first;
    std::shared_future<void> first_may_finish = release_first.get_future().share();
    ASSERT_TRUE(
        commands.register_command("check_pdf", CommandRun::async, [&](CommandCall& c) -> CommandResult {
            auto path = c.args.text("path");
            if (!path) return std::unexpected(path.error());
            if (*path == "/slow.pdf") first_may_finish.wait();
            if (*path == "/boom.pdf") throw std::runtime_error("boom");
            return JsonValue(*path);
        }));
    std::vector<std::string> order;
    std::mutex order_lock;
    std::promise<void> both;
    auto record = [&](CommandResult r) {
        std::lock_guard lock(order_lock);
        order.push_back(r ? std::get<JsonValue>(*r).as_string() : r.error());
        if (order.size() == 2) both.set_value();
    };
    // The slow call returns at once on the calling thread; its answer comes after the fast one.
    bridge.handle(Invocation{"check_pdf", json(R"({"path":"/slow.pdf"})"), "main", true, Resolver(record)});
    bridge.handle(Invocation{"check_pdf", json(R"({"path":"/fast.pdf"})"), "main", true, Resolver(record)});
    {
        // The fast answer arrives while the slow task still waits.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(order_lock);
                if (!order.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    release_first.set_value();
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"/fast.pdf", "/slow.pdf"}));

    // A throwing task is answered with the stopped-unexpectedly text and the process goes on.
    EXPECT_EQ(error_of(call("check_pdf", json(R"({"path":"/boom.pdf"})"))),
              "the command check_pdf stopped unexpectedly: boom");
    // Refusals of an asynchronous command come from its task, in the same words.
    EXPECT_EQ(error_of(call("check_pdf", json("{}"))),
              "invalid args `path` for command `check_pdf`: command check_pdf missing required key path");
}

// A question asked the moment the previous question's answer arrives is asked, not refused as one still
// open.
TEST_F(DispatcherTest, AQuestionAskedAsThePreviousAnswerArrivesIsAsked) {
    std::atomic<int> asked = 0;
    ASSERT_TRUE(
        commands.register_asking_command("confirm_timestamp_server", [&](CommandCall&) -> CommandResult {
            ++asked;
            return JsonValue(true);
        }));
    AnswerBox second;
    const Resolver first([&](CommandResult) {
        commands.invoke_handler(
            Invocation{"confirm_timestamp_server", JsonValue::object(), "main", true, second.resolver()});
    });
    ASSERT_TRUE(commands.invoke_handler(
        Invocation{"confirm_timestamp_server", JsonValue::object(), "main", true, first}));
    const CommandResult again = second.wait();
    EXPECT_TRUE(again.has_value()) << error_of(again);
    EXPECT_EQ(asked.load(), 2);
}

TEST_F(DispatcherTest, ThrowingSyncBodyIsAnsweredNotFatal) {
    ASSERT_TRUE(
        commands.register_command("cancel_check", CommandRun::sync, [](CommandCall&) -> CommandResult {
            throw std::logic_error("bad state");
        }));
    EXPECT_EQ(error_of(call("cancel_check", json("{}"))),
              "the command cancel_check stopped unexpectedly: bad state");
}

TEST_F(DispatcherTest, AllowedCommandListsGuardEveryCall) {
    EXPECT_EQ(error_of(call("set_unsaved_state", json(R"({"unsaved":true})"), "other")),
              "Command set_unsaved_state not allowed by ACL");
    EXPECT_EQ(error_of(call("set_unsaved_state", json(R"({"unsaved":true})"), "main", false)),
              "Command set_unsaved_state not allowed by ACL");
    // Shell operations outside the permission table are refused, and so are permitted ones that this
    // build does not serve: the table's developer-tool and image names open nothing. The HTTP client is
    // served, for the product's own site only.
    EXPECT_EQ(error_of(call("shell:dialog.ask", json("{}"))), "Command shell:dialog.ask not allowed by ACL");
    EXPECT_EQ(error_of(call("shell:fs.read_file", json("{}"))),
              "Command shell:fs.read_file not allowed by ACL");
    for (const char* name : {"shell:path.join", "shell:webview.internal_toggle_devtools",
                             "shell:image.from_path", "shell:tray.set_temp_dir_path"})
        EXPECT_EQ(error_of(call(name, json("{}"))), std::string("Command ") + name + " not allowed by ACL");
    EXPECT_EQ(
        error_of(call("shell:http.fetch", json(R"({"url":"https://evil.example/","body":"{}"})"))),
        "invalid args `url` for command `shell:http.fetch`: only https addresses on the product's site");
    auto version = call("shell:app.version", json("{}"));
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(std::get<JsonValue>(*version).as_string(), "5.5.0");
}

TEST_F(DispatcherTest, ShellCommandsOfThisSubsystem) {
    process_flags().unsaved_work = false;
    auto answered = call("set_unsaved_state", json(R"({"unsaved":true})"));
    ASSERT_TRUE(answered.has_value());
    EXPECT_TRUE(std::get<JsonValue>(*answered).is_null());
    EXPECT_TRUE(process_flags().unsaved_work.load());
    EXPECT_EQ(error_of(call("set_unsaved_state", json("{}"))),
              "invalid args `unsaved` for command `set_unsaved_state`: command set_unsaved_state missing "
              "required key "
              "unsaved");
    EXPECT_TRUE(process_flags().unsaved_work.load());
    call("set_unsaved_state", json(R"({"unsaved":false})"));
    EXPECT_FALSE(process_flags().unsaved_work.load());

    auto hand_off = call("print_will_hand_off", json("{}"));
    ASSERT_TRUE(hand_off.has_value());
    EXPECT_EQ(std::get<JsonValue>(*hand_off), JsonValue(true));

    EXPECT_TRUE(call("shell:process.exit", json(R"({"code":0})")).has_value());
    EXPECT_EQ(t.exit_codes, std::vector<int>{0});
}

// Every carrier decides whether a call is trusted; one that says nothing is untrusted.
TEST_F(DispatcherTest, AnUndecidedInvocationIsUntrusted) {
    AnswerBox box;
    Invocation undecided;
    undecided.name = "shell:app.version";
    undecided.payload = json("{}");
    undecided.window_label = "main";
    undecided.resolver = box.resolver();
    bridge.handle(std::move(undecided));
    auto r = box.wait();
    EXPECT_EQ(r ? std::string("<answered>") : r.error(), "Command shell:app.version not allowed by ACL");
}

TEST(Resolver, AnswersOnlyOnce) {
    int delivered = 0;
    Resolver r([&](CommandResult) { ++delivered; });
    Resolver copy = r;
    r.reject("first");
    copy.resolve_json(JsonValue(1));
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(copy.answered());
}

TEST(CommandChannel, ParsesArgumentsOnlyWithinItsBounds) {
    std::string many = "{\"a\":[";
    for (std::size_t i = 0; i < max_command_json_values; ++i)
        many += i == 0 ? "0" : ",0";
    many += "]}";
    // The text of a long string is one value: the bound is on what parsing makes, not on the text alone.
    std::string long_text = "{\"a\":\"" + std::string(max_command_json_bytes - 8, 'x') + "\"}";
    const std::pair<std::string, std::string_view> cases[] = {
        {"{}", ""},
        {long_text, ""},
        {long_text + " ", oversized_message_text},
        {many, oversized_message_text},
        {"[]", malformed_message_text},
        {"{", malformed_message_text},
        {"\"x\"", malformed_message_text},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_command_arguments(text);
        EXPECT_EQ(parsed ? "" : parsed.error(), expected) << text.substr(0, 40);
    }
}

// A flood of one command holds at most all but one of the workers: a call of another command starts at
// once; the flood's calls beyond a line of waiting ones are refused; cancel reaches the calls still waiting,
// and a closed window drops every call that has not started.
TEST(CommandLines, AFloodOfOneCommandLeavesAWorkerToTheOthers) {
    kivora_test::TestApp t;
    kivora_base::ThreadPool pool(8, 256);
    Dispatcher commands(t.app, pool);
    std::atomic<int> running{0};
    std::atomic<bool> release{false};
    matter_profiles::register_term_regex_command(
        commands,
        [&](const matter_profiles::TermRegexRequest& request)
            -> std::expected<std::vector<matter_profiles::RegexHit>, std::string> {
            ++running;
            while (!release && !request.cancelled->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            if (request.cancelled->load())
                return std::unexpected(std::string(matter_profiles::kTermRegexCancelled));
            return std::vector<matter_profiles::RegexHit>{};
        });
    commands.register_command("check_pdf", CommandRun::async,
                              [](CommandCall&) -> CommandResult { return JsonValue("checked"); });
    const auto send = [&](const std::string& name, AnswerBox& box) {
        ASSERT_TRUE(commands.invoke_handler(
            Invocation{name, json(R"({"terms":[],"pages":[]})"), "main", true, box.resolver()}));
    };
    const auto answered_within = [](AnswerBox& box, int seconds) {
        for (int i = 0; i < seconds * 100 && !box.has_answer(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return box.has_answer();
    };

    std::vector<std::unique_ptr<AnswerBox>> searches;
    for (int i = 0; i < 24; ++i) {
        searches.push_back(std::make_unique<AnswerBox>());
        send("term_regex_find", *searches.back());
    }
    for (int i = 0; i < 500 && running < 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(running.load(), 7);
    AnswerBox check;
    send("check_pdf", check);
    ASSERT_TRUE(answered_within(check, 30)) << "the check waited behind the searches";
    EXPECT_EQ(kivora_base::write_json_compact(std::get<JsonValue>(*check.wait())), "\"checked\"");
    // Seven run, sixteen wait, the last is refused.
    ASSERT_TRUE(searches.back()->has_answer());
    EXPECT_EQ(error_of(searches.back()->wait()),
              "the command term_regex_find could not start: " + std::string(too_many_waiting_refusal));

    AnswerBox cancel;
    send("cancel_term_regex_find", cancel);
    for (std::size_t i = 0; i + 1 < searches.size(); ++i) {
        ASSERT_TRUE(answered_within(*searches[i], 30)) << i;
        EXPECT_EQ(error_of(searches[i]->wait()), matter_profiles::kTermRegexCancelled) << i;
    }

    // The window closes while seven run and three wait: the three are answered, never run.
    std::vector<std::unique_ptr<AnswerBox>> more;
    for (int i = 0; i < 10; ++i) {
        more.push_back(std::make_unique<AnswerBox>());
        send("term_regex_find", *more.back());
    }
    for (int i = 0; i < 500 && running < 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    commands.close();
    const std::string closed = "the command term_regex_find " + std::string(dispatcher_closed_refusal);
    for (int i = 7; i < 10; ++i) {
        ASSERT_TRUE(answered_within(*more[i], 30)) << i;
        EXPECT_EQ(error_of(more[i]->wait()), closed);
    }
    release = true;
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(more[i]->wait().has_value()) << i;
    AnswerBox after;
    send("check_pdf", after);
    EXPECT_EQ(error_of(after.wait()), "the command check_pdf " + std::string(dispatcher_closed_refusal));
    pool.shutdown();
}

} // namespace

} // namespace dispatcher_test
