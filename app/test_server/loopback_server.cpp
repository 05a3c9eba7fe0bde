// Test-only program: serves the compiled-in front end and carries the command protocol over loopback
// HTTP to the real dispatcher, so that browser tests can drive the front end against the native half.
//
//   kivora_loopback_server [--max-seconds N] [--keystore-file PATH]
// Listens on 127.0.0.1 (an ephemeral port), prints "listening on http://127.0.0.1:<port>" and serves:
//   GET  /<asset>                the asset table (index.html gets the loopback page script)
//   GET  /__kivora/shim.js       the page script giving window.__KIVORA__
//   POST /__kivora/ipc           {"name","args"} -> {"ok":value} | {"err":text} | raw bytes; with the header
//                                X-Kivora-Lengths: <json length>,<length>,... the body is the JSON text
//                                followed by the byte arguments as binary attachments
//   POST /__kivora/test/user-action  the user clicked in the window (what the desktop shell sees itself)
//   GET  /__kivora/events?after=N  long poll: events with a sequence number above N (a page starts after the
//                                last event emitted before it loaded its shim)
//   POST /__kivora/test/emit     {"event","payload"}: emits an event to the page (a "menu" event is also the
//                                user's action, as a choice in the desktop program's menu is)
//   POST /__kivora/test/exit-request  runs the exit-request handler: {"decision":"prevent"|"proceed"}
//   GET  /__kivora/test/exit-codes    the exit codes the page asked for
//   POST /__kivora/test/dialog-answers {"paths":[text|null,...]}: what the next file dialogs answer (a
//                                path, or null for Cancel); with none queued a dialog is cancelled
//   POST /__kivora/test/message-box-answers {"labels":[text|null,...]}: the buttons the next message boxes
//                                answer; with none queued a box answers null
//   GET  /__kivora/test/message-boxes  the message boxes shown so far [{title, message, buttons}]
// Bounded: at most 128 connections at once, 16 KiB of request head that must arrive within 10 s (so idle
// connections cannot hold every place), 64 MiB of body, 10 s per read of it, and the whole run ends after
// --max-seconds (default 300). The signing keys live in memory, and also in the file --keystore-file names
// (test secrets only): a second server over the same file and data folder stands for the program started
// again.

#include "embedded_assets.hpp"
#include "loopback_shim.hpp"

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"
#include "kivora_lib/bridge.hpp"
#include "kivora_lib/check_commands.hpp"
#include "kivora_lib/file_pickers.hpp"
#include "kivora_lib/message_box.hpp"
#include "kivora_lib/production/commands.hpp"
#include "kivora_lib/production/output_attachments.hpp"
#include "kivora_lib/production/privilege_log.hpp"
#include "kivora_lib/redaction_commands.hpp"
#include "kivora_lib/run_events.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/signing_key_commands.hpp"
#include "kivora_lib/startup.hpp"
#include "kivora_lib/user_actions.hpp"
#include "platform/memory_keystore.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using kivora_base::JsonValue;

namespace {

constexpr std::size_t max_head = 16 * 1024;
constexpr std::size_t max_body = 64 * 1024 * 1024;
constexpr int max_connections = 128;
constexpr auto head_deadline = std::chrono::seconds(10);

// Events for the page, kept in order with a sequence number.
class LoopbackEvents final : public kivora_lib::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                          const JsonValue& payload) override {
        if (window != "main") return std::unexpected("no window labelled " + std::string(window));
        std::lock_guard lock(mutex_);
        events_.push_back({++seq_, std::string(event), kivora_base::write_json_compact(payload)});
        if (events_.size() > 1000) events_.pop_front();
        cv_.notify_all();
        return {};
    }
    bool has_window(std::string_view window) const override { return window == "main"; }

    // The sequence number of the last event emitted.
    std::uint64_t current() {
        std::lock_guard lock(mutex_);
        return seq_;
    }

    // The events after `after`, waiting up to timeout for the first one.
    std::string wait_after(std::uint64_t after, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return seq_ > after; });
        std::string out = "[";
        for (const auto& e : events_) {
            if (e.seq <= after) continue;
            if (out.size() > 1) out += ",";
            out += "{\"seq\":" + std::to_string(e.seq) + ",\"event\":" + kivora_base::json_quote(e.event) +
                   ",\"payload\":" + e.payload + "}";
        }
        return out + "]";
    }

private:
    struct Event {
        std::uint64_t seq;
        std::string event, payload;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> events_;
    std::uint64_t seq_ = 0;
};

// The "main thread": synchronous commands run here one at a time, in arrival order.
class MainQueue {
public:
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    void run_until(const std::atomic<bool>& stop) {
        while (!stop) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return !jobs_.empty(); });
                if (jobs_.empty()) continue;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

struct Request {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
        return "";
    }
};

bool read_request(int fd, Request& request) {
    std::string data;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + head_deadline;
    timeval head_wait{std::chrono::duration_cast<std::chrono::seconds>(head_deadline).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &head_wait, sizeof head_wait);
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > max_head || std::chrono::steady_clock::now() > deadline) return false;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    timeval body_wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &body_wait, sizeof body_wait);
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string h = head.substr(pos, end - pos);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string value = h.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            request.headers.emplace_back(h.substr(0, colon), value);
        }
        pos = end + 2;
    }
    std::size_t length = 0;
    if (std::string cl = request.header("Content-Length"); !cl.empty()) {
        try {
            length = std::stoull(cl);
        } catch (...) {
            return false;
        }
    }
    if (length > max_body) return false;
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body.resize(length);
    return true;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void respond(int fd, int status, std::string_view type, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string reason = status == 200   ? "OK"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                                         : "Bad Request";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nContent-Type: " + std::string(type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers)
        head += k + ": " + v + "\r\n";
    send_all(fd, head + "\r\n");
    send_all(fd, body);
}

std::string envelope(const kivora_lib::CommandResult& result) {
    JsonValue out = JsonValue::object();
    if (result)
        out.add_member("ok", std::get<JsonValue>(*result));
    else
        out.add_member("err", JsonValue(result.error()));
    return kivora_base::write_json_compact(out);
}

void serve_page(int fd, std::string path, const std::string& cookie);

// The desktop's dialogs, answered from queues the test fills.
class LoopbackDialogs final : public kivora_lib::DialogService, public kivora_lib::MessageBoxService {
public:
    kivora_lib::DialogChoice show(const kivora_lib::DialogRequest&) override {
        std::lock_guard lock(mutex_);
        if (paths_.empty()) return std::nullopt;
        std::optional<std::string> next = std::move(paths_.front());
        paths_.pop_front();
        if (!next) return std::nullopt;
        return std::expected<std::string, std::string>(std::move(*next));
    }
    std::optional<std::string> show(const kivora_lib::MessageBoxRequest& request) override {
        std::lock_guard lock(mutex_);
        JsonValue buttons = JsonValue::array();
        for (const auto& b : request.buttons)
            buttons.push_back(JsonValue(b));
        JsonValue shown = JsonValue::object();
        shown.add_member("title", JsonValue(request.title));
        shown.add_member("message", JsonValue(request.message));
        shown.add_member("buttons", std::move(buttons));
        boxes_.push_back(std::move(shown));
        if (labels_.empty()) return std::nullopt;
        std::optional<std::string> next = std::move(labels_.front());
        labels_.pop_front();
        return next;
    }
    // Queues answers from {"<key>":[text|null,...]}; false when the body is not that.
    bool queue(std::string_view body, std::string_view key, bool labels) {
        auto parsed = kivora_base::parse_json(body);
        const JsonValue* list = parsed && parsed->is_object() ? parsed->find(key) : nullptr;
        if (list == nullptr || !list->is_array()) return false;
        std::lock_guard lock(mutex_);
        for (const JsonValue& v : list->as_array()) {
            std::optional<std::string> answer;
            if (v.is_string())
                answer = v.as_string();
            else if (!v.is_null())
                return false;
            (labels ? labels_ : paths_).push_back(std::move(answer));
        }
        return true;
    }
    std::string shown_boxes() {
        std::lock_guard lock(mutex_);
        JsonValue all = JsonValue::array();
        for (const auto& b : boxes_)
            all.push_back(b);
        return kivora_base::write_json_compact(all);
    }

private:
    std::mutex mutex_;
    std::deque<std::optional<std::string>> paths_, labels_;
    std::vector<JsonValue> boxes_;
};

// The test server's keystore: in memory, and written through to a file when one is named. Each line of the
// file is the service, the user and the secret, in hexadecimal.
class TestKeystore final : public kivora_platform::Keystore {
public:
    // Reads the secrets the file holds, then writes every change through to it.
    void keep_in(std::string file) {
        std::ifstream in(file);
        std::string service, user, secret;
        while (in >> service >> user >> secret) {
            auto s = kivora_base::hex_decode(service), u = kivora_base::hex_decode(user),
                 k = kivora_base::hex_decode(secret);
            if (s && u && k)
                (void)write(std::string(s->begin(), s->end()), std::string(u->begin(), u->end()), *k);
        }
        std::lock_guard lock(mutex_);
        file_ = std::move(file);
    }
    std::expected<std::optional<kivora_base::SecureBytes>, std::string> read(std::string_view service,
                                                                             std::string_view user) override {
        return memory_.read(service, user);
    }
    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::span<const std::uint8_t> secret) override {
        auto written = memory_.write(service, user, secret);
        if (!written) return written;
        std::lock_guard lock(mutex_);
        kept_[{std::string(service), std::string(user)}].assign(secret.begin(), secret.end());
        return save();
    }
    std::expected<bool, std::string> remove(std::string_view service, std::string_view user) override {
        auto removed = memory_.remove(service, user);
        if (!removed) return removed;
        std::lock_guard lock(mutex_);
        kept_.erase({std::string(service), std::string(user)});
        if (auto saved = save(); !saved) return std::unexpected(saved.error());
        return removed;
    }

private:
    std::expected<void, std::string> save() {
        if (file_.empty()) return {};
        std::ofstream out(file_, std::ios::trunc);
        for (const auto& [key, secret] : kept_)
            out << kivora_base::hex_lower(key.first) << ' ' << kivora_base::hex_lower(key.second) << ' '
                << kivora_base::hex_lower(std::span<const std::uint8_t>(secret)) << '\n';
        if (!out.flush()) return std::unexpected("cannot write " + file_);
        return {};
    }

    kivora_platform::MemoryKeystore memory_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> kept_;
    std::string file_; // none while the file is read
};

struct Server {
    LoopbackEvents events;
    std::shared_ptr<LoopbackDialogs> dialogs = std::make_shared<LoopbackDialogs>();
    MainQueue main_queue;
    kivora_base::ThreadPool pool{4, 64};
    // The signing keys of this run only (the redaction commands and saved check reports seal with them); it
    // outlives the dispatcher.
    TestKeystore keystore;
    std::unique_ptr<kivora_lib::App> app;
    std::unique_ptr<kivora_lib::Dispatcher> commands, operations;
    std::unique_ptr<kivora_lib::Bridge> bridge;
    std::string origin;
    std::string host;  // "127.0.0.1:<port>": any other Host header is refused (DNS rebinding)
    std::string token; // random per run; every request carries it (header, cookie, or the page's query)
    std::mutex exit_lock;
    std::vector<int> exit_codes;
    std::atomic<int> connections{0};

    void handle(int fd);
    void serve_ipc(int fd, const Request& request);
    // Whether the request carries this run's token; by_query is set when only the query does.
    bool authorised(const Request& request, std::string_view query, bool& by_query) const;
    // The user clicked in the window: noted on the main thread, as the desktop shell notes it.
    void note_user_action() {
        std::promise<void> noted;
        auto future = noted.get_future();
        main_queue.post([&] {
            kivora_lib::note_user_action(*app);
            noted.set_value();
        });
        future.get();
    }
};

bool contains_pair(std::string_view list, char separator, std::string_view pair) {
    while (!list.empty()) {
        std::size_t end = list.find(separator);
        std::string_view item = list.substr(0, end);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (item == pair) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

bool Server::authorised(const Request& request, std::string_view query, bool& by_query) const {
    by_query = false;
    if (request.header("X-Kivora-Token") == token) return true;
    if (contains_pair(request.header("Cookie"), ';', "kivora_token=" + token)) return true;
    by_query = contains_pair(query, '&', "kivora_token=" + token);
    return by_query;
}

// The lengths of X-Kivora-Lengths ("<json>,<attachment>,..."), which must add up to the body's length.
std::optional<std::vector<std::size_t>> part_lengths(std::string_view header, std::size_t body_size) {
    std::vector<std::size_t> out;
    std::size_t total = 0;
    while (!header.empty()) {
        std::size_t end = std::min(header.find(','), header.size());
        std::string_view item = header.substr(0, end);
        std::size_t value = 0;
        if (item.empty() || item.size() > 12 ||
            item.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        for (char c : item)
            value = value * 10 + static_cast<std::size_t>(c - '0');
        out.push_back(value);
        total += value;
        header.remove_prefix(std::min(end + 1, header.size()));
    }
    if (out.empty() || out.size() > 1 + kivora_lib::max_command_attachments || total != body_size)
        return std::nullopt;
    return out;
}

void Server::serve_ipc(int fd, const Request& request) {
    auto refuse = [&](std::string_view text) {
        respond(fd, 200, "application/json", envelope(std::unexpected(std::string(text))));
    };
    std::string_view body = request.body;
    auto attachments = std::make_shared<std::vector<kivora_lib::Bytes>>();
    if (std::string parts = request.header("X-Kivora-Lengths"); !parts.empty()) {
        auto lengths = part_lengths(parts, body.size());
        if (!lengths) return refuse(kivora_lib::malformed_message_text);
        std::size_t at = (*lengths)[0];
        for (std::size_t i = 1; i < lengths->size(); ++i) {
            const auto* begin = reinterpret_cast<const std::uint8_t*>(body.data() + at);
            attachments->emplace_back(begin, begin + (*lengths)[i]);
            at += (*lengths)[i];
        }
        body = body.substr(0, (*lengths)[0]);
    }
    auto parsed = kivora_lib::parse_command_arguments(body);
    if (!parsed) return refuse(parsed.error());
    const JsonValue* name = parsed->find("name");
    const JsonValue* args = parsed->find("args");
    if (name == nullptr || !name->is_string() ||
        name->as_string().size() > kivora_lib::max_command_name_bytes)
        return refuse(kivora_lib::malformed_message_text);
    auto answer = std::make_shared<std::promise<kivora_lib::CommandResult>>();
    auto future = answer->get_future();
    kivora_lib::Resolver resolver([answer](kivora_lib::CommandResult r) { answer->set_value(std::move(r)); });
    kivora_lib::Invocation invocation{name->as_string(),
                                      args != nullptr ? *args : JsonValue::object(),
                                      "main",
                                      request.header("Origin") == origin,
                                      resolver,
                                      attachments};
    auto shared = std::make_shared<kivora_lib::Invocation>(std::move(invocation));
    main_queue.post([this, shared] { bridge->handle(std::move(*shared)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        respond(fd, 200, "application/json", envelope(std::unexpected(std::string("no answer within 60 s"))));
        return;
    }
    auto result = future.get();
    if (result && std::holds_alternative<kivora_lib::Bytes>(*result)) {
        const auto& bytes = std::get<kivora_lib::Bytes>(*result);
        respond(fd, 200, "application/octet-stream",
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return;
    }
    respond(fd, 200, "application/json", envelope(result));
}

void Server::handle(int fd) {
    Request request;
    if (!read_request(fd, request)) {
        respond(fd, 400, "text/plain", "bad request");
        return;
    }
    std::string path = request.target.substr(0, request.target.find('?'));
    std::string query = request.target.find('?') == std::string::npos
                            ? ""
                            : request.target.substr(request.target.find('?') + 1);
    // Only this run's caller: the Host it was told and the token it was given. Another local user can
    // reach the port, but knows neither.
    bool by_query = false;
    if (request.header("Host") != host || !authorised(request, query, by_query))
        return respond(fd, 403, "text/plain", "forbidden");
    // The page loaded with the token in its address keeps it in a cookie for its own requests.
    if (by_query && request.method == "GET")
        return serve_page(fd, path, "kivora_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    if (request.method == "POST" && path == "/__kivora/ipc") return serve_ipc(fd, request);
    if (request.method == "GET" && path == "/__kivora/events") {
        std::uint64_t after = 0;
        if (query.rfind("after=", 0) == 0) {
            try {
                after = std::stoull(query.substr(6));
            } catch (...) {
            }
        }
        respond(fd, 200, "application/json", events.wait_after(after, std::chrono::seconds(20)),
                {{"Cache-Control", "no-store"}});
        return;
    }
    if (request.method == "POST" && path == "/__kivora/test/emit") {
        auto parsed = kivora_base::parse_json(request.body);
        const JsonValue* event = parsed && parsed->is_object() ? parsed->find("event") : nullptr;
        const JsonValue* payload = parsed && parsed->is_object() ? parsed->find("payload") : nullptr;
        if (event == nullptr || !event->is_string()) return respond(fd, 400, "text/plain", "event missing");
        // A menu choice is the user's action, as the desktop shell's menu notes it.
        if (event->as_string() == "menu") note_user_action();
        auto emitted =
            app->events().emit("main", event->as_string(), payload != nullptr ? *payload : JsonValue());
        return respond(fd, 200, "application/json", emitted ? "{}" : "{\"err\":\"emit failed\"}");
    }
    if (request.method == "POST" && path == "/__kivora/test/user-action") {
        note_user_action();
        return respond(fd, 200, "application/json", "{}");
    }
    if (request.method == "POST" && path == "/__kivora/test/exit-request") {
        std::promise<kivora_lib::ExitDecision> decided;
        auto future = decided.get_future();
        main_queue.post([&] { decided.set_value(kivora_lib::on_exit_requested(*app, std::nullopt)); });
        bool prevent = future.get() == kivora_lib::ExitDecision::prevent;
        return respond(fd, 200, "application/json",
                       prevent ? "{\"decision\":\"prevent\"}" : "{\"decision\":\"proceed\"}");
    }
    if (request.method == "GET" && path == "/__kivora/test/exit-codes") {
        std::lock_guard lock(exit_lock);
        std::string out = "[";
        for (std::size_t i = 0; i < exit_codes.size(); ++i)
            out += (i ? "," : "") + std::to_string(exit_codes[i]);
        return respond(fd, 200, "application/json", out + "]");
    }
    if (request.method == "POST" && path == "/__kivora/test/dialog-answers")
        return dialogs->queue(request.body, "paths", false) ? respond(fd, 200, "application/json", "{}")
                                                            : respond(fd, 400, "text/plain", "paths missing");
    if (request.method == "POST" && path == "/__kivora/test/message-box-answers")
        return dialogs->queue(request.body, "labels", true)
                   ? respond(fd, 200, "application/json", "{}")
                   : respond(fd, 400, "text/plain", "labels missing");
    if (request.method == "GET" && path == "/__kivora/test/message-boxes")
        return respond(fd, 200, "application/json", dialogs->shown_boxes(), {{"Cache-Control", "no-store"}});
    if (request.method == "GET" && path == "/__kivora/shim.js") {
        // A page hears the events emitted after it started, as a window of the desktop program does: events a
        // test sent to an earlier page would otherwise replay into every later one (and open its dialogs).
        std::string shim(kivora_test_server::loopback_shim_js());
        const std::string_view start = "let after = 0;";
        if (const std::size_t at = shim.find(start); at != std::string::npos)
            shim.replace(at, start.size(), "let after = " + std::to_string(events.current()) + ";");
        return respond(fd, 200, "text/javascript; charset=utf-8", shim, {{"Cache-Control", "no-store"}});
    }
    if (request.method != "GET") return respond(fd, 405, "text/plain", "");
    serve_page(fd, path, "");
}

void serve_page(int fd, std::string path, const std::string& cookie) {
    if (path == "/") path = "/index.html";
    kivora_lib::AssetResponse asset = kivora_lib::serve_asset(kivora_lib::embedded_assets(), path);
    if (asset.status != 200) return respond(fd, 404, "text/plain", "");
    std::string body(asset.body.begin(), asset.body.end());
    if (path == "/index.html") {
        // The page script comes first, as the desktop shell injects its own before any page script.
        std::size_t head = body.find("<head>");
        if (head != std::string::npos)
            body.insert(head + 6, "\n    <script src=\"/__kivora/shim.js\"></script>");
    }
    auto headers = asset.headers;
    if (!cookie.empty()) headers.emplace_back("Set-Cookie", cookie);
    respond(fd, 200, asset.content_type, body, headers);
}

std::atomic<bool> stop_requested{false};

} // namespace

static int run_server(int argc, char** argv, const std::string& own_state) {
    int max_seconds = 300;
    std::string keystore_file;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--max-seconds") max_seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::string_view(argv[i]) == "--keystore-file") keystore_file = argv[i + 1];
    }
    std::signal(SIGTERM, [](int) { stop_requested = true; });
    std::signal(SIGINT, [](int) { stop_requested = true; });

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        std::cerr << "cannot listen on 127.0.0.1: " << std::strerror(errno) << std::endl;
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    auto context = kivora_lib::build_app_context(kivora_lib::embedded_assets());
    if (!context) {
        std::cerr << context.error() << std::endl;
        return 1;
    }
    auto server = std::make_unique<Server>();
    if (!keystore_file.empty()) server->keystore.keep_in(keystore_file);
    server->host = "127.0.0.1:" + std::to_string(port);
    server->origin = "http://" + server->host;
    auto token = kivora_base::random_id_hex32();
    if (!token) {
        std::cerr << "no random token: " << token.error() << std::endl;
        return 1;
    }
    server->token = *token;
    server->app = std::make_unique<kivora_lib::App>(std::move(*context), server->events, server->pool,
                                                    std::vector<std::string>{"kivora"});
    Server* s = server.get();
    server->app->set_exit_handler([s](int code) {
        std::lock_guard lock(s->exit_lock);
        s->exit_codes.push_back(code);
    });
    server->operations = std::make_unique<kivora_lib::Dispatcher>(*server->app, server->pool);
    kivora_lib::register_shell_operations(*server->operations);
    kivora_lib::register_managed_states(*server->app);
    server->app->states().manage<kivora_lib::DialogServiceState>(
        kivora_lib::DialogServiceState{server->dialogs});
    server->app->states().manage<kivora_lib::MessageBoxServiceState>(
        kivora_lib::MessageBoxServiceState{server->dialogs});
    server->commands = std::make_unique<kivora_lib::Dispatcher>(*server->app, server->pool);
    kivora_lib::register_shell_commands(*server->commands);
    kivora_lib::register_signing_key_commands(*server->commands, server->keystore);
    kivora_lib::register_redaction_commands(*server->commands, server->keystore);
    kivora_lib::production::register_production_commands(*server->commands, server->keystore);
    kivora_lib::production::register_output_attachment_command(*server->commands);
    kivora_lib::production::register_privilege_log_command(*server->commands);
    kivora_lib::check::register_check_commands(*server->commands, server->keystore);
    server->bridge =
        std::make_unique<kivora_lib::Bridge>(*server->app, *server->commands, *server->operations);

    std::cout << "listening on " << server->origin << "\ntoken " << server->token << std::endl;

    std::thread acceptor([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
        while (!stop_requested && std::chrono::steady_clock::now() < deadline) {
            timeval tv{0, 200000};
            fd_set set;
            FD_ZERO(&set);
            FD_SET(listener, &set);
            if (::select(listener + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (s->connections >= max_connections) {
                ::close(fd);
                continue;
            }
            ++s->connections;
            try {
                std::thread([s, fd] {
                    try {
                        s->handle(fd);
                    } catch (...) {
                    }
                    ::close(fd);
                    --s->connections;
                }).detach();
            } catch (...) { // no thread for this connection: drop it and keep serving
                ::close(fd);
                --s->connections;
            }
        }
        stop_requested = true;
    });
    server->main_queue.run_until(stop_requested);
    acceptor.join();
    ::close(listener);
    if (!own_state.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(own_state, ec);
    }
    std::_Exit(0); // detached connection threads may still wait on long polls
}

int main(int argc, char** argv) {
    kivora_lib::set_allocator_thresholds(); // as the program starts
    // The agent-proposal exchange folder is the server's own unless the test names one: the page writes
    // the presence record there at start, which must never land in the home folder of whoever runs tests.
    std::string own_state;
    if (std::getenv("KIVORA_STATE_DIR") == nullptr) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivora-loopback-state-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            own_state = pattern;
            ::setenv("KIVORA_STATE_DIR", own_state.c_str(), 1);
        }
    }
    try {
        return run_server(argc, argv, own_state);
    } catch (const std::exception& e) {
        std::cerr << "loopback server stopped: " << e.what() << std::endl;
        return 1;
    }
}
