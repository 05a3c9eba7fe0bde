// Browser test of the proposals inbox against the real dispatcher: an agent (a Python script) leaves a
// proposal in the exchange folder, the inbox lists it, Show draws its boxes on the open document, and
// Accept applies them through "Apply & verify"; independent readers find no word under its boxes, and the
// proposal and the decision log record the outcome.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { postJson, settle } from "./harness.mjs";
import { bare, startWithDocument, newWindow, readers, resultBanner, words } from "./documents.mjs";

const TARGETS = ["Whitcombe", "Zanzibar"];
const MEMO = ["Memorandum concerning the settlement", "Jonathan Whitcombe met Meridian Holdings on Thursday.", "The quarterly figures travel to Zanzibar next week."];
const ID = "00c0ffee00c0ffee00c0ffee";

let program;
let state;

before(async () => {
  // The exchange folder is the test's own (the server passes it on to the dispatcher).
  state = mkdtempSync(join(tmpdir(), "kivora-proposals-state-"));
  process.env.KIVORA_STATE_DIR = state;
  program = await startWithDocument("kivora-proposals-", MEMO, 400);
});

after(async () => {
  await program?.close();
  delete process.env.KIVORA_STATE_DIR;
  if (!process.env.KIVORA_KEEP_TEST_FILES) rmSync(state, { recursive: true, force: true });
});

// What an agent tool does: one proposal file, written beside its final name and moved into place.
const AGENT = `
import json, os, sys, datetime
state, pid, path, boxes = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
folder = os.path.join(state, "proposals")
os.makedirs(folder, exist_ok=True)
record = {"id": pid, "created_at": datetime.datetime.now(datetime.timezone.utc).isoformat().replace("+00:00", "Z"),
          "client": {"name": "<b>Claude</b>", "version": "1.2"}, "tool": "redact_regions", "pdfPath": path,
          "outputPath": path + ".redacted.pdf", "regions": boxes, "status": "pending"}
tmp = os.path.join(folder, "." + pid + ".tmp")
with open(tmp, "w") as f:
    json.dump(record, f)
os.rename(tmp, os.path.join(folder, pid + ".json"))
`;

test("a proposal an agent leaves is shown on its document, applied through Apply & verify and recorded", async () => {
  const memo = program.pdf;
  const { list } = words(memo);
  const boxes = TARGETS.map((t) => {
    const w = list.find((x) => bare(x.text) === t);
    assert.ok(w, t);
    return { page: 0, x: w.x - 1, y: w.y - 1, width: w.width + 2, height: w.height + 2, reason: "<img src=x onerror=alert(1)> a name" };
  });
  execFileSync("python3", ["-c", AGENT, state, ID, memo, JSON.stringify(boxes)]);

  const { page, errors } = await newWindow(program.browser, program.origin, program.token);
  const post = (path, body) => postJson(program.origin, program.token, path, body);
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [memo] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);

  // The application menu's item opens the inbox; the agent's texts are text, never markup.
  await page.locator(".proposals-badge").waitFor({ timeout: 10000 });
  assert.deepEqual(await post("/__kivora/test/emit", { event: "menu", payload: "proposals" }), {});
  const inbox = page.getByRole("dialog", { name: "Proposals from your AI" });
  await inbox.waitFor();
  assert.equal(await inbox.locator(".proposal-summary").textContent(), "2 regions on p. 1");
  assert.equal(await inbox.locator(".proposal-tag").textContent(), "<img src=x onerror=alert(1)> a name");
  assert.match(await inbox.locator(".proposal-byline").textContent(), /^proposed by <b>Claude<\/b> 1\.2 · \d\d:\d\d$/);
  assert.equal(await inbox.locator("img, b").count(), 0);

  await inbox.getByRole("button", { name: "Show" }).click();
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  await page.getByText("2 regions", { exact: true }).waitFor();

  await post("/__kivora/test/emit", { event: "menu", payload: "proposals" });
  await inbox.waitFor();
  const out = join(program.dir, "accepted.pdf");
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
  await inbox.getByRole("button", { name: "Accept 1 and redact" }).click();
  const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
  await notice.waitFor();
  await notice.getByRole("button", { name: "Export" }).click();
  await resultBanner(page);
  assert.ok(existsSync(out));

  // No reader finds a word under the boxes; every other word stays.
  for (const [reader, text] of Object.entries(readers(out))) {
    for (const word of TARGETS) assert.ok(!text.includes(word), `${reader} reads ${word}`);
    for (const word of ["Jonathan", "Meridian", "quarterly"]) assert.ok(text.includes(word), `${reader} lost ${word}`);
  }

  // The proposal and the log say it was applied, to this output; the inbox no longer lists it.
  const record = JSON.parse(readFileSync(join(state, "proposals", ID + ".json"), "utf8"));
  assert.equal(record.status, "applied");
  assert.equal(record.output, out);
  const log = readFileSync(join(state, "proposals", "log.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(log.length, 1);
  assert.deepEqual([log[0].proposal_id, log[0].status, log[0].output], [ID, "applied", out]);
  await page.locator(".proposals-badge").waitFor({ state: "detached", timeout: 10000 });
  assert.deepEqual(errors, []);
  execFileSync("qpdf", ["--check", out]);
});

test("the Connect pane names the channel folder, warns when others may write into it, lists clients and turns holding off at once", async () => {
  chmodSync(state, 0o777);
  mkdirSync(join(state, "clients"), { recursive: true });
  writeFileSync(join(state, "clients", "agent.json"), JSON.stringify({ name: "Claude Code", version: "0.3", pid: 4242, updated_at: new Date().toISOString() }));
  try {
    const { page, errors } = await newWindow(program.browser, program.origin, program.token);
    // The window listens for menu events once it is drawn; an event sent before that reaches no one.
    await page.getByRole("button", { name: "Open", exact: true }).waitFor();
    await postJson(program.origin, program.token, "/__kivora/test/emit", { event: "menu", payload: "settings" });
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Connect your AI" }).click();
    await settings.getByText("Channel directory: " + state).waitFor();
    await settings.getByText(/may be written by other users/).waitFor();
    // Nothing in a folder others may write into is read: no client is listed from it.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await settings.getByText("Claude Code 0.3 connected").count(), 0);
    chmodSync(state, 0o700);
    await settings.getByText("Claude Code 0.3 connected").waitFor();
    const toggle = settings.getByRole("switch", { name: "Accept proposals in Kivora" });
    assert.equal(await toggle.getAttribute("aria-checked"), "true");
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-checked"), "false");
    // The presence record says so without waiting for the next pass; the preference is kept.
    const presence = () => JSON.parse(readFileSync(join(state, "desktop.json"), "utf8"));
    for (let i = 0; i < 50 && presence().accept_in_app !== false; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(presence().accept_in_app, false);
    assert.equal(await page.evaluate(() => localStorage.getItem("kivora.acceptInApp")), "false");
    assert.deepEqual(errors, []);
  } finally {
    chmodSync(state, 0o700);
  }
});
