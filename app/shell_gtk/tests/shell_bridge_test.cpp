// The desktop shell's command channel end to end, under Xvfb: the real window, app scheme, page script
// and front end, with test bodies registered under command names so that byte arguments (sent as binary
// attachments), byte answers, asynchronous answers, refusals and events can be observed from the page.
#include "peak_memory.hpp"
#include "test_window.hpp"

#include "base/json_writer.hpp"
#include "kivora_lib/path_gates.hpp"
#include "kivora_lib/shell_commands.hpp"
#include "kivora_lib/startup.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using kivora_base::JsonValue;
namespace fs = std::filesystem;

namespace {

// Runs in the page once it has loaded; answers a JSON text of what it saw.
constexpr const char* page_checks = R"JS(
  const k = window.__KIVORA__;
  const results = {};
  const big = new Uint8Array(3 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = i % 251;
  results.binary = await k.invoke("write_file_bytes", { path: "/x.pdf", contents: big.subarray(5) });
  results.array = await k.invoke("write_file_bytes", { path: "/x.pdf", contents: [0, 255] });
  try { await k.invoke("write_file_bytes", { path: "/x.pdf", contents: [0, 256] }); } catch (e) { results.refusal = e; }
  const bytes = await k.invoke("read_file_bytes", { path: "/x.pdf" });
  results.bytesType = Object.prototype.toString.call(bytes);
  // A large answer and a large argument go in pieces and arrive whole.
  const large = new Uint8Array(await k.invoke("candidate_bytes", { candidateId: "x" }));
  results.largeAnswer = large.length === 9 * 1024 * 1024 + 1 && large[0] === 0 && large[4194304] === (4194304 % 253) &&
                        large[large.length - 1] === ((large.length - 1) % 253);
  const sent = new Uint8Array(9 * 1024 * 1024 + 3);
  for (let i = 0; i < sent.length; i += 4096) sent[i] = (i / 4096) % 256;
  sent[sent.length - 1] = 77;
  results.largeArgument = await k.invoke("write_file_bytes", { path: "/x.pdf", contents: sent.subarray(2) });
  results.bytes = Array.from(new Uint8Array(bytes));
  // Long argument text goes ahead in pieces (cut inside characters) and arrives whole, beside inline bytes.
  const longText = "é€😀x".repeat(60000);
  results.longText = (await k.invoke("check_pdf", { path: longText })) === longText;
  results.longTextWithBytes = await k.invoke("write_file_bytes", { path: longText, contents: new Uint8Array([7, 8]) });
  results.async = await k.invoke("check_pdf", { path: "/slow.pdf" });
  try { await k.invoke("Read_File_Bytes", {}); } catch (e) { results.notFound = e; }
  results.version = await k.invoke("shell:app.version", {});
  const got = new Promise((resolve) => k.listen("menu", resolve));
  await k.invoke("print_will_hand_off", {});
  results.event = await got;
  // Malformed channel requests are answered, not fatal.
  const channel = (init) => fetch("/__kivora/ipc", init).then((r) => r.json()).then((r) => r.err);
  results.malformed = [
    await channel({ method: "POST", body: "{}" }),
    await channel({ method: "POST", headers: { "X-Kivora-Command": "x".repeat(200) }, body: "{}" }),
    await channel({ method: "PUT", headers: { "X-Kivora-Command": "path_exists" }, body: "{}" }),
  ];
  results.messageHandler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivora);
  // The page stays the program's own: no inline script, no foreign request, no other page, no new window.
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
  results.inlineRan = await new Promise((resolve) => {
    const s = document.createElement("script");
    s.textContent = "window.__kivoraInline = true;";
    document.head.appendChild(s);
    setTimeout(() => resolve(window.__kivoraInline === true), 100);
  });
  try { await fetch("http://127.0.0.1:9/"); } catch (e) { /* refused either way; the policy says why */ }
  await new Promise((resolve) => setTimeout(resolve, 100));
  results.foreignFetch = violations.includes("connect-src") ? "blocked" : "not blocked by the policy";
  results.popup = window.open("http://127.0.0.1:9/", "_blank") === null ? "blocked" : "opened";
  // Loopback port 80 (what the Windows-only origins resolve to here) is not reachable from the page.
  for (const url of ["http://ipc.localhost/leak", "http://kivora-ocr.localhost/leak", "http://127.0.0.1/leak"]) {
    try { await fetch(url, { method: "POST", body: "document text" }); } catch (e) { /* refused */ }
  }
  // A frame inside the page reaches the channel's address but not the channel token: its calls are refused.
  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  const frameFetch = frame.contentWindow && frame.contentWindow.fetch;
  if (frameFetch) {
    results.frameCalls = [];
    for (const extra of [{}, { "X-Kivora-Token": "0123456789abcdef0123456789abcdef" }]) {
      const reply = await frameFetch.call(frame.contentWindow, "/__kivora/ipc", {
        method: "POST", headers: { "X-Kivora-Command": "shell:app.version", "X-Kivora-Lengths": "2", ...extra }, body: "{}" });
      results.frameCalls.push((await reply.json()).err || "answered");
    }
  } else {
    results.frameCalls = "the frame has no fetch";
  }
  // The top frame's own calls without the token are refused the same way.
  results.rawCall = await channel({ method: "POST", headers: { "X-Kivora-Command": "shell:app.version", "X-Kivora-Lengths": "2" }, body: "{}" });
  // Nothing of a call without the token is read: a large one costs the program no more than its size.
  const numbers = "[" + "0,".repeat(8 * 1024 * 1024) + "0]";
  await k.invoke("path_exists", { path: "reset" });
  results.untrusted = [];
  for (const token of [undefined, "0"]) {
    const headers = { "X-Kivora-Command": "path_exists", "X-Kivora-Lengths": String(numbers.length + 6) };
    if (token) headers["X-Kivora-Token"] = token;
    results.untrusted.push(await channel({ method: "POST", headers, body: '{"a":' + numbers + "}" }));
  }
  results.untrustedGrowth = await k.invoke("path_exists", { path: "peak" });
  // The page's own calls are bounded too: too many values, or a name too long, are refused unparsed.
  try { await k.invoke("path_exists", { path: "x", a: new Array(300000).fill(0) }); } catch (e) { results.manyValues = e; }
  try { await k.invoke("x".repeat(200), {}); } catch (e) { results.longName = e; }
  results.emptyBytes = await k.invoke("write_file_bytes", { path: "/x.pdf", contents: new Uint8Array(0) });
  const two = new Uint8Array([9, 8, 7]);
  results.twoBuffers = await k.invoke("write_file_bytes", { path: "/x.pdf", contents: two.subarray(1), other: two });
  // The front end's style sheet reaches the page: its window is laid out as a column of flex boxes.
  const windowBox = document.querySelector(".window");
  results.styled = document.styleSheets.length + " " + (windowBox ? getComputedStyle(windowBox).display : "no window");
  // The app scheme is a secure context: the page hashes staged outputs with the web view's own SHA-256.
  try {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
    results.secure = isSecureContext + " " + Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  } catch (e) {
    results.secure = isSecureContext + " " + String(e);
  }
  const before = location.href;
  location.href = "about:blank";
  await new Promise((resolve) => setTimeout(resolve, 300));
  results.stayed = location.href === before && (await k.invoke("shell:app.version", {})) === "5.5.0";
  return JSON.stringify(results);
)JS";

// Both counters are changed by expect, from main loop callbacks, and read by main once the loop
// has ended.
int failures = 0;
int passes = 0;

// A listener on 127.0.0.1:80 for the run (we may bind it only as root; otherwise nothing listens there
// and the check below holds trivially).
int port80 = -1;

// The socket is non-blocking so that port80_reached can ask for a waiting connection without
// hanging the main loop. Address and port are put in network byte order, as the socket call needs
// them.
void listen_on_port80() {
    port80 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(80);
    // With address reuse on, connections still winding down from an earlier run do not keep the
    // port from being bound.
    int one = 1;
    ::setsockopt(port80, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // listen is tried only when bind worked. On failure the socket is closed and port80 goes back
    // to -1, the value port80_reached takes to mean that there is no listener.
    if (::bind(port80, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(port80, 8) != 0) {
        std::cout << "note: cannot listen on 127.0.0.1:80; the port is still checked as unreachable"
                  << std::endl;
        ::close(port80);
        port80 = -1;
    }
}

// The kernel completes connections up to the backlog of 8 without an accept, so one made at some
// moment during the page checks is still queued when this is called after them. With none queued
// the non-blocking accept fails at once and the answer is false. A call takes one connection off
// the queue.
bool port80_reached() {
    if (port80 < 0) return false;
    int fd = ::accept4(port80, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Whether a bubblewrap process descends from this one (WebKit starts its web process through it).
bool sandboxed_child_running() {
    // With the error code the iterator's construction does not throw: if /proc cannot be opened,
    // the loop has no entries and the answer is false.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string pid = entry.path().filename();
        // Only the all-digit names in /proc are processes; entries such as self or net are passed
        // over.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read. The stream then fails, name stays
        // empty and the entry is skipped.
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "bwrap") continue;
        // Walk the parents up to us.
        std::string current = pid;
        // Climbs one parent at a time. If this test is process 790 and a bwrap process 812 has
        // parent 790, the first turn compares 812 and the second finds 790. The climb stops at 0,
        // at 1 or when no parent was read, and the depth limit bounds it should process numbers be
        // reused meanwhile.
        for (int depth = 0; depth < 16 && !current.empty() && current != "0" && current != "1"; ++depth) {
            if (current == std::to_string(::getpid())) return true;
            std::ifstream status("/proc/" + current + "/status");
            std::string line;
            // Emptied before the status file is searched, so a process that has gone leaves it
            // empty and ends the climb instead of being looked at again.
            current.clear();
            // The search for the number starts at index 5, just behind "PPid:", and skips the tab:
            // from "PPid:\t790" it takes "790".
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0) current = line.substr(line.find_first_not_of(" \t", 5));
        }
    }
    return false;
}

// Counts and goes on, so later checks still run after a failure and the step-by-step input checks
// keep their chain.
void expect(bool ok, const std::string& what) {
    if (ok) {
        ++passes;
    } else {
        ++failures;
        std::cout << "FAILED: " << what << std::endl;
    }
}

// Shared by the whole chain of callbacks, from the page load to the held Return. The pointers are
// borrowed, and the object stands on main's stack until the loop has ended. planted is the file
// that the drag offers and that must stay unreadable.
struct Run {
    kivora_shell::GtkShell* shell;
    kivora_lib::App* app;
    fs::path planted;
    bool started = false;
};

// Declared ahead because on_checks_done, defined next, hands over to it.
void start_input_checks(Run* run);

// Checks the page's JSON and then starts the input checks, even when some checks failed. Only when
// the script gave no value at all does it end the run here.
void on_checks_done(GObject* view, GAsyncResult* result, gpointer user_data) {
    auto* run = static_cast<Run*>(user_data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
        expect(false, std::string("page checks failed: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        run->shell->exit_with(0);
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string json = text ? text : "";
    g_free(text);
    g_object_unref(value);
    std::cout << json << std::endl;
    auto parsed = kivora_base::parse_json(json);
    expect(parsed.has_value(), "the page answered JSON");
    if (parsed) {
        // A missing or non-text member gives a placeholder that equals none of the expected texts,
        // so the check fails and its message shows what came.
        auto str = [&](const char* key) {
            const JsonValue* v = parsed->find(key);
            return v && v->is_string() ? v->as_string() : std::string("<missing>");
        };
        // The page fills 3 MiB with i % 251 and sends the view from offset 5, so 3145728 - 5 =
        // 3145723 bytes must arrive. Sending the whole underlying buffer would give 3145728 and a
        // first byte of 0.
        const JsonValue* binary = parsed->find("binary");
        expect(binary && binary->find("size") &&
                   binary->find("size")->as_number().unsigned_value() == 3 * 1024 * 1024 - 5,
               "a byte buffer arrives whole (a sub-array from its offset)");
        // Byte 5 of the page's pattern is 5 % 251 = 5, so this value proves where the view began.
        expect(binary && binary->find("first") && binary->find("first")->as_number().unsigned_value() == 5,
               "a sub-array starts at its own first byte");
        // The array is [0, 255], the two ends of what a byte holds; the next check sends 256, the
        // first value beyond.
        const JsonValue* array = parsed->find("array");
        expect(array && array->find("size") && array->find("size")->as_number().unsigned_value() == 2,
               "a plain array of numbers is read too");
        // The text is compared whole, as the page receives it: it names the argument, the command
        // and the offending number.
        expect(str("refusal") == "invalid args `contents` for command `write_file_bytes`: invalid value: "
                                 "integer `256`, expected u8",
               "refusal text: " + str("refusal"));
        expect(str("bytesType") == "[object ArrayBuffer]", "byte answers arrive as an ArrayBuffer");
        // The page itself tests the length and three places, and sends back only a boolean. By the
        // i % 253 pattern, index 4194304 must hold 70 and the last index, 9437184, must hold 31.
        // Pieces joined in the wrong order or shifted would put other values there.
        const JsonValue* large_answer = parsed->find("largeAnswer");
        expect(large_answer && large_answer->is_bool() && large_answer->as_bool(),
               "a 9 MiB answer arrives whole, in pieces");
        // The page's array is 9 MiB + 3 bytes long and is sent from offset 2, which leaves 9 MiB +
        // 1, or 9437185 bytes.
        const JsonValue* large_argument = parsed->find("largeArgument");
        expect(large_argument && large_argument->find("size") &&
                   large_argument->find("size")->as_number().unsigned_value() == 9 * 1024 * 1024 + 1,
               "a 9 MiB argument arrives whole, in pieces, from its view's offset");
        const JsonValue* bytes = parsed->find("bytes");
        expect(bytes && bytes->is_array() && bytes->as_array().size() == 3, "the byte answer's bytes");
        expect(str("async") == "/slow.pdf", "an asynchronous command answers from its task");
        // The repeated text has characters of 2, 3, 4 and 1 bytes in UTF-8, so 60000 repeats make
        // 600000 bytes and a cut can fall inside a character. The command echoes the text, and the
        // page compares it with its own.
        const JsonValue* long_text = parsed->find("longText");
        expect(long_text && long_text->is_bool() && long_text->as_bool(),
               "a long text argument sent in pieces arrives whole");
        // The same long text travels with the bytes 7 and 8: the size of 2 and the first byte 7
        // show that the text's pieces did not displace them.
        const JsonValue* with_bytes = parsed->find("longTextWithBytes");
        expect(with_bytes && with_bytes->find("size") &&
                   with_bytes->find("size")->as_number().unsigned_value() == 2 && with_bytes->find("first") &&
                   with_bytes->find("first")->as_number().unsigned_value() == 7,
               "a long text argument sent in pieces keeps its inline bytes");
        // Names are matched with their case: read_file_bytes is registered, but this spelling of
        // it is not found.
        expect(str("notFound") == "Command Read_File_Bytes not found", "not found: " + str("notFound"));
        expect(str("version") == "5.5.0", "shell:app.version");
        // The page adds its listener before it calls the command that emits the event, so the
        // event cannot come too early to be seen.
        expect(str("event") == "find_next", "an event reaches its listener");
        const JsonValue* malformed = parsed->find("malformed");
        // The flag is also the loop's condition: the length is settled before an element is
        // indexed, and the first wrong answer ends the loop. The three requests are one without a
        // command name, one with a name of 200 characters and one sent with PUT.
        bool all_refused = malformed && malformed->is_array() && malformed->as_array().size() == 3;
        for (std::size_t i = 0; all_refused && i < 3; ++i)
            all_refused =
                malformed->as_array()[i].is_string() &&
                malformed->as_array()[i].as_string() == "the command channel received a malformed message";
        expect(all_refused, "malformed channel requests are refused");
        // The value must be present and false; an absent member fails, so a page script that
        // skipped the test cannot pass it.
        const JsonValue* inline_ran = parsed->find("inlineRan");
        expect(inline_ran && inline_ran->is_bool() && !inline_ran->as_bool(),
               "an inline script does not run");
        // The page judges this by the policy's violation event, not by the failed fetch, because a
        // fetch to a port where nobody listens would fail as well.
        expect(str("foreignFetch") == "blocked",
               "a request to another address is blocked by the policy: " + str("foreignFetch"));
        expect(str("popup") == "blocked", "no new window opens");
        // An array when the frame could make its calls, or a text when it had no fetch. A text is
        // printed as a note, and the check below then fails, since it wants two refusals.
        const JsonValue* frame_calls = parsed->find("frameCalls");
        if (frame_calls && frame_calls->is_string())
            std::cout << "note: " << frame_calls->as_string() << std::endl;
        // One call carries no token and the other a made-up one of 32 hex digits; both must get
        // the same refusal.
        bool frames_refused = frame_calls && frame_calls->is_array() && frame_calls->as_array().size() == 2;
        for (std::size_t i = 0; frames_refused && i < 2; ++i)
            frames_refused =
                frame_calls->as_array()[i].is_string() &&
                frame_calls->as_array()[i].as_string() == "Command shell:app.version not allowed by ACL";
        expect(frames_refused, "a frame inside the page cannot call commands");
        expect(str("rawCall") == "Command shell:app.version not allowed by ACL",
               "a message without the channel token is refused: " + str("rawCall"));
        // The page awaited its three requests to port 80 before it answered, so a connection they
        // made would already be queued at the listener.
        expect(!port80_reached(), "nothing from the page reached a listener on loopback port 80");
        WebKitWebContext* web_context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
        // This reads the setting, while the next check looks for the running process: the setting
        // alone would not show that the sandbox was really started.
        expect(webkit_web_context_get_sandbox_enabled(web_context), "the web process sandbox is enabled");
        expect(sandboxed_child_running(), "the web process runs inside bubblewrap");
        const JsonValue* untrusted = parsed->find("untrusted");
        // The two large calls go without a token and with the token "0".
        bool untrusted_refused = untrusted && untrusted->is_array() && untrusted->as_array().size() == 2;
        for (std::size_t i = 0; untrusted_refused && i < 2; ++i)
            untrusted_refused =
                untrusted->as_array()[i].is_string() &&
                untrusted->as_array()[i].as_string() == "Command path_exists not allowed by ACL";
        const JsonValue* handler = parsed->find("messageHandler");
        expect(handler && handler->is_bool() && !handler->as_bool(),
               "the page has no script-message handler");
        // The page sends [9, 8, 7] from offset 1, so two bytes starting with 8 must arrive,
        // although the same call also passes the whole buffer under another name.
        const JsonValue* two = parsed->find("twoBuffers");
        expect(two && two->find("size") && two->find("size")->as_number().unsigned_value() == 2 &&
                   two->find("first")->as_number().unsigned_value() == 8,
               "a view of part of a buffer sends that part");
        expect(untrusted_refused, "messages without the token are refused");
        // Each body is about 16 MiB of text holding 8388609 zeros. Two bodies held as text come to
        // some 32 MiB, while turning just one into values of 16 bytes each would take 128 MiB. A
        // limit of 100 MiB therefore tells reading the body from refusing it.
        const JsonValue* growth = parsed->find("untrustedGrowth");
        expect(growth && growth->is_number() && growth->as_number().as_double() < 100,
               "two 16 MiB calls without the token grow the program by less than 100 MiB (grew " +
                   (growth && growth->is_number() ? std::to_string(growth->as_number().as_double()) : "?") +
                   " MiB)");
        expect(str("manyValues") == "the command channel received a message that is too large",
               "too many values: " + str("manyValues"));
        expect(str("longName") == "the command channel received a malformed message",
               "long name: " + str("longName"));
        // An empty buffer must still count as bytes: the command finds its contents argument and
        // reports a size of 0, not a missing argument.
        const JsonValue* empty_bytes = parsed->find("emptyBytes");
        expect(empty_bytes && empty_bytes->find("size") &&
                   empty_bytes->find("size")->as_number().unsigned_value() == 0,
               "an empty byte buffer arrives as empty bytes");
        // True only if the address was unchanged after the attempt and a further call was still
        // answered.
        const JsonValue* stayed = parsed->find("stayed");
        expect(stayed && stayed->is_bool() && stayed->as_bool(),
               "navigation away is refused and the page keeps its command channel");
        // The number of style sheets and the computed display of the window's box: the first shows
        // that one sheet was loaded, the second that its rules took effect.
        expect(str("styled") == "1 flex", "the page's style sheet applies in the web view: " + str("styled"));
        // FIPS 180-2's digest of "abc".
        expect(str("secure") == "true ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
               "the page is a secure context with SHA-256: " + str("secure"));
    }
    start_input_checks(run);
}

// Several load stages raise this signal, and the started flag lets only the first finished load
// run the script.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
    auto* run = static_cast<Run*>(user_data);
    if (event != WEBKIT_LOAD_FINISHED || run->started) return;
    run->started = true;
    webkit_web_view_call_async_javascript_function(view, page_checks, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_checks_done, run);
}

// What the user does with the mouse, through the display server's test extension (so the window sees
// real input, as from a person): run without waiting, while the event loop goes on.
void spawn_xdotool(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    // The program name goes in before pointers are taken, because inserting moves the strings and
    // would leave earlier pointers dangling. The copy also gives the writable characters that argv
    // asks for.
    copy.insert(copy.begin(), "xdotool");
    for (std::string& w : copy)
        argv.push_back(w.data());
    // The argument list has to end with a null pointer, which is how the spawn call finds its end.
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Only a failure to start is seen here. What xdotool does afterwards shows in the later
    // checks, which wait by timers for the input to arrive.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
        expect(false, std::string("xdotool did not start: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
    }
}

// The view's point (x, y) on the screen.
std::pair<int, int> on_screen(Run* run, int x, int y) {
    GtkWidget* view = GTK_WIDGET(run->shell->web_view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int wx = 0, wy = 0, ox = 0, oy = 0;
    // Adds two offsets: the point's place within the top-level window, and that window's origin on
    // the screen. With the view 40 pixels below the top of a window at (10, 20), the point (100,
    // 100) becomes (110, 160).
    gtk_widget_translate_coordinates(view, top, x, y, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + wx, oy + wy};
}

// Asks the program's own read gate with the app's present lists of approved paths, so the answer
// reflects what a drop would have added to them.
bool readable(Run* run, const std::string& path) {
    return kivora_lib::check_read_allowed(*kivora_lib::approved_read_paths(*run->app),
                                          *kivora_lib::approved_write_paths(*run->app), path)
        .has_value();
}

// Asks the page to reopen a recent file and answers, through done, what it was told.
void ask_open_recent(Run* run, void (*done)(Run*, const std::string&)) {
    // Carries the run and the next step across the asynchronous call. It is allocated with new
    // below, and the callback takes it into a unique_ptr, so it is freed once, after done has
    // returned.
    struct Ask {
        Run* run;
        void (*done)(Run*, const std::string&);
    };
    // The script catches a rejection and returns its text, so both outcomes arrive as a string: a
    // served call that answers null gives "null", and a refused one gives the refusal itself.
    webkit_web_view_call_async_javascript_function(
        run->shell->web_view(),
        "try { return JSON.stringify(await window.__KIVORA__.invoke('open_recent_file', { index: 0 })); }"
        " catch (e) { return String(e); }",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            // Without a value the answer is a text that matches neither "null" nor the refusal, so
            // the waiting check fails instead of the chain breaking off.
            char* text = value != nullptr ? jsc_value_to_string(value) : nullptr;
            std::string answer = text != nullptr ? text : "<no answer>";
            g_free(text);
            if (value != nullptr) g_object_unref(value);
            ask->done(ask->run, answer);
        },
        new Ask{run, done});
}

// After `seconds`, asks the page to reopen a recent file and hands the answer to done.
void ask_open_recent_after(Run* run, unsigned milliseconds, void (*done)(Run*, const std::string&)) {
    // Holds the same two things until the timer fires, with the same hand-over: new below, then a
    // unique_ptr in the callback.
    struct Later {
        Run* run;
        void (*done)(Run*, const std::string&);
    };
    // The delay is in milliseconds, so 1200 waits 1.2 s. The main loop goes on meanwhile, which is
    // what lets the spawned input reach the window.
    g_timeout_add(
        milliseconds,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Later> later(static_cast<Later*>(data));
            ask_open_recent(later->run, later->done);
            return G_SOURCE_REMOVE;
        },
        new Later{run, done});
}

// Compared as a whole, so another refusal, such as one about a missing recent file, does not pass
// for this one.
constexpr std::string_view no_action = "refused: no click or key press in the window asked for this";

// Return held down: its first press is one action, its auto-repeats none.
void after_held_return(Run* run, const std::string& answer) {
    // Some 1.6 s after the key went down it is still held, so repeats may have come in, yet they
    // must not have renewed the action of the first press.
    expect(answer == no_action, "the auto-repeats of a held Return are no action: " + answer);
    // Waits for the key to be released before the run ends: 0.4 s, 1.2 s and 2.5 s add up to about
    // 4.1 s since the press, past the 3 s for which xdotool holds the key.
    g_timeout_add(
        2500,
        [](gpointer data) -> gboolean {
            static_cast<Run*>(data)->shell->exit_with(0);
            return G_SOURCE_REMOVE;
        },
        run);
}

void after_return_down(Run* run, const std::string& answer) {
    // The answer "null" is the command's success turned into JSON, so the press itself was
    // accepted as the user's action.
    expect(answer == "null", "a Return pressed in the page is an action: " + answer);
    ask_open_recent_after(run, 1200, after_held_return);
}

// "john smith" typed into the page: the space between the words is no action.
void after_typing(Run* run, const std::string& answer) {
    expect(answer == no_action, "a space typed among letters is no action: " + answer);
    // One xdotool process presses, waits 3 s and releases, so both later questions, after about
    // 0.4 s and 1.6 s, fall while the key is down.
    spawn_xdotool({"keydown", "Return", "sleep", "3", "keyup", "Return"});
    ask_open_recent_after(run, 400, after_return_down);
}

void after_click(Run* run, const std::string& answer) {
    expect(answer == "null", "after a click in the window, open_recent_file is served: " + answer);
    // Ten characters 60 ms apart take about 0.6 s, so the typing is over well before the question
    // 2 s later.
    spawn_xdotool({"type", "--delay", "60", "john smith"});
    ask_open_recent_after(run, 2000, after_typing);
}

// Looks at the result of the drag first, then makes the click. The order matters, because the
// click is the first input after which the recent file may be reopened.
void check_drag_then_click(Run* run) {
    expect(!readable(run, run->planted.string()),
           "a file dragged from inside the page and dropped on it is not approved");
    // The point lies inside the 400 by 400 box that the drag script laid over the page's corner,
    // so the click does not press a control of the front end.
    auto [x, y] = on_screen(run, 300, 300);
    spawn_xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    // Gives the separate xdotool process time to start and the window time to receive the click
    // before the page asks.
    g_timeout_add(
        700,
        [](gpointer data) -> gboolean {
            ask_open_recent(static_cast<Run*>(data), after_click);
            return G_SOURCE_REMOVE;
        },
        run);
}

// Input from the user: a drag the page starts (a press, a move, a release over the page, as a person
// would make it) approves nothing; a recent file is reopened only after a click the window saw.
void start_input_checks(Run* run) {
    // Asked before the test has sent its first input, so the refusal shows the state without an
    // action. The rest hangs on this answer: drag, click, typing and held Return follow one
    // another, each started by the callback before it.
    ask_open_recent(run, [](Run* run, const std::string& answer) {
        expect(answer == "refused: no click or key press in the window asked for this",
               "without a click, open_recent_file is refused: " + answer);
        std::string uri = "file://" + run->planted.string();
        // The box fills the corner where the mouse will press, and its high z-index keeps it above
        // the front end. The file's address goes in as a quoted JSON string, which is also a
        // JavaScript literal, so special characters in the path cannot break the script.
        std::string script =
            "const d = document.createElement('div'); d.draggable = true;"
            "d.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:400px;"
            "background:red;z-index:99999';"
            "d.addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/uri-list', " +
            kivora_base::json_quote(uri) + "); e.dataTransfer.setData('text/plain', " +
            kivora_base::json_quote(uri) +
            "); });"
            "document.body.appendChild(d); return true;";
        webkit_web_view_call_async_javascript_function(
            run->shell->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject*, GAsyncResult*, gpointer data) {
                auto* run = static_cast<Run*>(data);
                // The press at (100, 100) falls inside the box, so it starts the drag of that
                // element.
                auto [x, y] = on_screen(run, 100, 100);
                std::vector<std::string> words{"mousemove", std::to_string(x), std::to_string(y), "mousedown",
                                               "1"};
                // Twelve small moves, 0.05 s apart, make a movement the web view can recognise as
                // a drag, where a single jump might not. The last lies 240 right and 180 down of
                // the start, at (340, 280) in the view, so the release still falls on the page.
                for (int step = 1; step <= 12; ++step)
                    for (std::string w : {std::string("sleep"), std::string("0.05"), std::string("mousemove"),
                                          std::to_string(x + 20 * step), std::to_string(y + 15 * step)})
                        words.push_back(w);
                for (std::string w : {"sleep", "0.3", "mouseup", "1"})
                    words.push_back(w);
                spawn_xdotool(words);
                // The gesture takes about 0.9 s, made of twelve pauses of 0.05 s and one of 0.3 s;
                // the rest of the 3 s is for the drop to be handled before the result is judged.
                g_timeout_add(
                    3000,
                    [](gpointer data) -> gboolean {
                        check_drag_then_click(static_cast<Run*>(data));
                        return G_SOURCE_REMOVE;
                    },
                    run);
            },
            run);
    });
}

} // namespace

int main(int argc, char** argv) {
    auto window = kivora_shell_test::TestWindow::open("kivora-shell-test", argc, argv);
    if (!window) {
        std::cout << "0 passed, 1 failed" << std::endl;
        return 1;
    }
    // The bodies are registered before the window is shown, so they are in place when the page's
    // script calls them.
    kivora_lib::Dispatcher& commands = window->commands();
    // Test bodies under command names (the real ones land with their subsystems).
    commands.register_command("write_file_bytes", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  auto path = c.args.text("path");
                                  if (!path) return std::unexpected(path.error());
                                  // The refusal of the number 256 comes out of this call: the
                                  // error is passed on as the command's answer and the lines below
                                  // do not run.
                                  auto contents = c.args.bytes("contents");
                                  if (!contents) return std::unexpected(contents.error());
                                  JsonValue out = JsonValue::object();
                                  out.add_member("size", JsonValue(contents->size()));
                                  // Empty contents report 0 as their first byte, because element 0
                                  // of an empty buffer may not be read.
                                  out.add_member(
                                      "first", JsonValue(contents->empty() ? 0u : unsigned((*contents)[0])));
                                  return out;
                              });
    commands.register_command("read_file_bytes", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall&) -> kivora_lib::CommandResult {
                                  return kivora_lib::Bytes{1, 2, 3};
                              });
    commands.register_command("check_pdf", kivora_lib::CommandRun::async,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  // The path is echoed unchanged, which serves both the
                                  // asynchronous answer and the comparison of the long text.
                                  auto path = c.args.text("path");
                                  if (!path) return std::unexpected(path.error());
                                  return JsonValue(*path);
                              });
    // The program's peak memory: "reset" starts a measurement, "peak" answers the growth since, in MiB.
    commands.register_command("path_exists", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  auto what = c.args.text("path");
                                  if (!what) return std::unexpected(what.error());
                                  // Only the exact text "reset" starts a measurement and answers
                                  // 0; another text answers the growth. The page resets just
                                  // before its two large calls and reads just after them.
                                  return JsonValue(kivora_shell_test::peak_growth_mib(*what == "reset"));
                              });
    commands.register_command("candidate_bytes", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall&) -> kivora_lib::CommandResult {
                                  // One byte over 9 MiB, so the last byte stands alone behind the
                                  // round size and its loss would be noticed.
                                  kivora_lib::Bytes large(9 * 1024 * 1024 + 1);
                                  for (std::size_t i = 0; i < large.size(); ++i)
                                      large[i] = static_cast<std::uint8_t>(i % 253);
                                  return kivora_lib::CommandAnswer(std::move(large));
                              });
    // print_will_hand_off's answer is followed by an event, to see events reach the page.
    commands.register_command("print_will_hand_off", kivora_lib::CommandRun::sync,
                              [](kivora_lib::CommandCall& c) -> kivora_lib::CommandResult {
                                  (void)c.app.events().emit("main", "menu", JsonValue("find_next"));
                                  // The event is emitted before this answer is returned, but the
                                  // page awaits the two separately, so it does not matter which
                                  // arrives first.
                                  return JsonValue(true);
                              });
    // Opened before the main loop runs, so the listener is there for the page's first request.
    listen_on_port80();
    window->show();
    fs::path planted = window->home() / "planted.pdf";
    // The file really exists, so when it proves unreadable the reason is the missing approval and
    // not a missing file. The temporary stream is closed at the end of the statement, which writes
    // the contents out.
    std::ofstream(planted) << "%PDF-1.7 someone else's document";
    Run run{&window->shell(), &window->app(), planted};
    g_signal_connect(window->shell().web_view(), "load-changed", G_CALLBACK(on_load_changed), &run);
    // This timer is not cancelled when the page checks finish, so the input checks fall under the
    // same 60 s; their fixed waits come to about 10 s. It counts a failure before ending the loop,
    // so running out of time cannot pass.
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            expect(false, "the page checks did not finish within 60 s");
            static_cast<kivora_shell::GtkShell*>(data)->exit_with(0);
            return G_SOURCE_REMOVE;
        },
        &window->shell());
    window->run();
    // Torn down while run still exists: run is declared after window and would otherwise be
    // destroyed first, with the load handler still holding its address.
    window.reset();
    std::cout << passes << " passed, " << failures << " failed" << std::endl;
    // The exit status comes from the failure count alone, not from the number given to exit_with.
    return failures == 0 ? 0 : 1;
}
