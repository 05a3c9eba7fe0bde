// Browser tests: Debian's Chromium (through playwright-core) drives the built front end, served with the
// real dispatcher by the loopback test server (KIVORA_LOOPBACK_SERVER names its program).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { chromiumArgs, startServer, loadWindow } from "./harness.mjs";

const serverProgram = process.env.KIVORA_LOOPBACK_SERVER;
let server;
let origin;
let token;
let context;
let page;
let profile;

async function post(path, body, headers = {}) {
  const r = await fetch(origin + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token, ...headers },
    body: JSON.stringify(body),
  });
  return r.json();
}

// Calls a command from the page; answers {ok} or {err} (the rejection value as the page sees it).
function pageInvoke(name, args) {
  return page.evaluate(
    async ([n, a]) => {
      try {
        const value = await window.__KIVORA__.invoke(n, a);
        return { ok: value };
      } catch (e) {
        return { err: e, type: typeof e };
      }
    },
    [name, args],
  );
}

before(async () => {
  assert.ok(serverProgram, "KIVORA_LOOPBACK_SERVER must name the loopback server program");
  ({ child: server, origin, token } = await startServer(serverProgram));
  profile = mkdtempSync(join(tmpdir(), "kivora-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: chromiumArgs,
  });
  page = context.pages()[0] ?? (await context.newPage());
  // Nothing may be fetched from anywhere but the loopback origin.
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) throw new Error(`unexpected request ${request.url()}`);
  });
  await loadWindow(page, origin, token);
  await page.getByRole("heading", { name: "Kivora" }).waitFor({ timeout: 10000 });
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test("the page starts on the start screen and its shell call is answered", async () => {
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  assert.equal(await page.title(), "Kivora");
  assert.deepEqual(await pageInvoke("shell:app.version", {}), { ok: "5.5.0" });
});

test("the native message box answers the pressed label and refuses a malformed box", async () => {
  assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Discard and Close", null] }), {});
  const box = { title: "Unsaved changes", message: "m", buttons: ["Save", "Discard and Close", "Cancel"] };
  assert.deepEqual(await pageInvoke("shell:dialog.message", box), { ok: "Discard and Close" });
  assert.deepEqual(await pageInvoke("shell:dialog.message", box), { ok: null });
  const one = await pageInvoke("shell:dialog.message", { ...box, buttons: ["OK"] });
  assert.equal(one.type, "string");
  assert.match(one.err, /two or three buttons/);
  const shown = await (await fetch(origin + "/__kivora/test/message-boxes", { headers: { "X-Kivora-Token": token } })).json();
  assert.deepEqual(shown, [box, box]);
});

test("commands are answered and refused with the fixed texts", async () => {
  assert.deepEqual(await pageInvoke("print_will_hand_off", {}), { ok: true });
  assert.deepEqual(await pageInvoke("set_unsaved_state", { unsaved: false }), { ok: null });
  const cases = [
    ["Read_File_Bytes", {}, "Command Read_File_Bytes not found"],
    ["read_file_bytes ", {}, "Command read_file_bytes  not found"],
    [
      "check_pdf",
      { path: "/x.pdf" },
      "read refused: this path was not approved via an OS open dialog (or a prior write) in this session",
    ],
    [
      "set_unsaved_state",
      {},
      "invalid args `unsaved` for command `set_unsaved_state`: command set_unsaved_state missing required key unsaved",
    ],
    [
      "set_unsaved_state",
      { unsaved: "yes" },
      'invalid args `unsaved` for command `set_unsaved_state`: invalid type: string "yes", expected a boolean',
    ],
    ["shell:dialog.ask", {}, "Command shell:dialog.ask not allowed by ACL"],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await pageInvoke(name, args), { err: text, type: "string" }, name);
  }
});

// Sends one raw request and answers the status line.
function rawStatus(request) {
  const port = Number(new URL(origin).port);
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1", () => socket.end(request));
    let data = "";
    socket.on("data", (chunk) => (data += chunk));
    socket.on("end", () => resolve(data.split("\r\n")[0]));
    socket.on("error", reject);
  });
}

test("another local user reaches nothing without this run's token and host", async () => {
  const host = new URL(origin).host;
  const emit = JSON.stringify({ event: "open-document", payload: "/etc/shadow" });
  const post = (headers) =>
    rawStatus(`POST /__kivora/test/emit HTTP/1.1\r\n${headers}Content-Length: ${emit.length}\r\n\r\n${emit}`);
  assert.equal(await post(`Host: ${host}\r\nOrigin: ${origin}\r\n`), "HTTP/1.1 403 Forbidden");
  assert.equal(await post(`Host: ${host}\r\nX-Kivora-Token: ${"0".repeat(32)}\r\n`), "HTTP/1.1 403 Forbidden");
  assert.equal(await post(`Host: evil.example\r\nX-Kivora-Token: ${token}\r\n`), "HTTP/1.1 403 Forbidden");
  assert.equal(await rawStatus(`GET /index.html HTTP/1.1\r\nHost: ${host}\r\n\r\n`), "HTTP/1.1 403 Forbidden");
  assert.equal(
    await rawStatus(`GET /__kivora/events?after=0 HTTP/1.1\r\nHost: ${host}\r\nCookie: kivora_token=x\r\n\r\n`),
    "HTTP/1.1 403 Forbidden",
  );
  // The page itself, loaded with the token, keeps working through its cookie.
  assert.equal(await pageInvoke("shell:app.version", {}).then((r) => r.ok), "5.5.0");
});

test("a call from another origin is refused by the allowed-command lists", async () => {
  const answer = await post("/__kivora/ipc", { name: "print_will_hand_off", args: {} }, { Origin: "http://evil.example" });
  assert.deepEqual(answer, { err: "Command print_will_hand_off not allowed by ACL" });
});

test("events reach listeners", async () => {
  await page.evaluate(async () => {
    window.__menuEvents = [];
    await window.__KIVORA__.listen("menu", (id) => window.__menuEvents.push(id));
  });
  await post("/__kivora/test/emit", { event: "menu", payload: "find_next" });
  await page.waitForFunction(() => window.__menuEvents.includes("find_next"), null, { timeout: 10000 });
});

test("an exit request is answered by the window from its own documents: with none unsaved it quits", async () => {
  assert.deepEqual(await pageInvoke("set_unsaved_state", { unsaved: true }), { ok: null });
  assert.deepEqual(await post("/__kivora/test/exit-request", {}), { decision: "prevent" });
  for (let i = 0; i < 100; i++) {
    const codes = await (await fetch(origin + "/__kivora/test/exit-codes", { headers: { "X-Kivora-Token": token } })).json();
    if (codes.length > 0) {
      assert.deepEqual(codes, [0]);
      break;
    }
    assert.ok(i < 99, "the page did not ask to exit");
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(await pageInvoke("set_unsaved_state", { unsaved: false }), { ok: null });
  assert.deepEqual(await post("/__kivora/test/exit-request", {}), { decision: "proceed" });
});

test("the production policy blocks inline script and foreign connections", async () => {
  const result = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.body.appendChild(s);
    let fetched = true;
    try {
      await fetch("http://127.0.0.2:9/");
    } catch {
      fetched = false;
    }
    await new Promise((r) => setTimeout(r, 100));
    return { inlineRan: window.__inlineRan === true, fetched, violations };
  });
  assert.equal(result.inlineRan, false);
  assert.equal(result.fetched, false);
  assert.ok(result.violations.includes("script-src-elem"), JSON.stringify(result.violations));
  assert.ok(result.violations.includes("connect-src"), JSON.stringify(result.violations));
});

test("WebAssembly from the origin compiles", async () => {
  const ok = await page.evaluate(async () => {
    const module = await WebAssembly.compileStreaming(fetch("/ocr/tesseract-core-lstm.wasm"));
    return module instanceof WebAssembly.Module;
  });
  assert.equal(ok, true);
});

test("the page reads, writes, lists and opens nothing that no dialog approved", async () => {
  const folder = mkdtempSync(join(tmpdir(), "kivora-gates-"));
  try {
    const secret = join(folder, "secret.pdf");
    writeFileSync(secret, "%PDF-1.7 confidential");
    const readRefused = "read refused: this path was not approved via an OS open dialog (or a prior write) in this session";
    const writeRefused = "write refused: this path was not approved via an OS save dialog in this session";
    const cases = [
      ["read_file_bytes", { path: secret }, readRefused],
      ["read_file_bytes", { path: join(folder, "x") + "/../secret.pdf" }, 'read refused: path may not contain a ".." component'],
      ["path_exists", { path: secret }, readRefused],
      ["write_new_file", { path: join(folder, "new.pdf"), contents: [37, 80] }, writeRefused],
      ["list_pdfs_under", { dir: folder }, "folder refused: this folder was not approved via an OS folder dialog in this session"],
      ["open_output_sidecar", { path: secret }, writeRefused],
      ["open_output_folder", { dir: folder }, "open refused: that folder was not chosen in a folder dialog"],
    ];
    for (const [name, args, text] of cases) {
      assert.deepEqual(await pageInvoke(name, args), { err: text, type: "string" }, name);
    }
    assert.equal(existsSync(join(folder, "new.pdf")), false);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the page reopens a recent file only for a click the shell saw, once per click", async () => {
  const refused = { err: "refused: no click or key press in the window asked for this", type: "string" };
  // A menu choice or a box answered in an earlier test is the user's action too: it is let go stale first
  // (an action serves for two seconds).
  await new Promise((r) => setTimeout(r, 2100));
  assert.deepEqual(await pageInvoke("open_recent_file", { index: 0 }), refused);
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  assert.deepEqual(await pageInvoke("open_recent_file", { index: 0 }), { ok: null });
  assert.deepEqual(await pageInvoke("open_recent_file", { index: 0 }), refused);
});

test("byte arguments travel as binary beside a bounded JSON text", async () => {
  const answer = await page.evaluate(async () => {
    const out = {};
    try {
      await window.__KIVORA__.invoke("write_new_file", { path: "/nowhere/x.pdf", contents: new Uint8Array([1, 2, 3]) });
    } catch (e) {
      out.bytes = e;
    }
    try {
      await window.__KIVORA__.invoke("set_unsaved_state", { unsaved: false, many: new Array(300000).fill(0) });
    } catch (e) {
      out.many = e;
    }
    return out;
  });
  assert.deepEqual(answer, {
    bytes: "write refused: this path was not approved via an OS save dialog in this session",
    many: "the command channel received a message that is too large",
  });
});
