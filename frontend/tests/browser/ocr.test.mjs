// Browser test of scanned pages against the real dispatcher, with real recognition in Chromium: a page
// rendered by pdftoppm and put back as an image-only page, scanned, reviewed, "Jane Doe" chosen and
// exported. Debian's tesseract reads pdftoppm renders of the output as the independent judge; the network
// log shows the recogniser fetching only the program's own files. A second window answers the delivery
// with the input itself, and the re-read of the staged output stops it. A third cancels Apply & verify while
// the recogniser reads: its worker ends and nothing is written.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { popplerWords, postJson, settle, tesseractReadsPage } from "./harness.mjs";
import { newWindow as openWindow, resultBanner, startInFolder } from "./documents.mjs";

let dir;
let scanned;
// The fixture's words as the born-digital page had them: {text, x0, y0, x1, y1} in points, y upwards.
let bornWords;
let program;
let origin;
let token;
let browser;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-ocr-"));
  const printed = execFileSync("/usr/bin/python3", [join(import.meta.dirname, "ocr", "scanned_fixture.py"), dir]).toString();
  bornWords = printed.trim().split("\n").map((l) => JSON.parse(l));
  scanned = join(dir, "scanned.pdf");
  program = await startInFolder(dir, 400);
  ({ origin, token, browser } = program);
});

after(() => program?.close());

const post = (path, body) => postJson(origin, token, path, body);

const tesseractReads = (pdf) => tesseractReadsPage(pdf, dir);

// A window with every request it (and its workers) makes, and the command names it sends.
async function newWindow() {
  const w = await openWindow(browser, origin, token, { width: 1300, height: 900 });
  const requests = [];
  const commands = [];
  w.context.on("request", (r) => requests.push(r.url()));
  await w.context.route(origin + "/__kivora/ipc", (route) => {
    commands.push(commandOf(route.request()));
    return route.continue();
  });
  return { ...w, requests, commands };
}

// The command of a bridge request: its JSON text is the whole body, or the first part when the request
// carries byte attachments.
function commandOf(request) {
  const body = request.postDataBuffer() ?? Buffer.alloc(0);
  const parts = request.headers()["x-kivora-lengths"];
  const json = parts ? body.subarray(0, Number(parts.split(",")[0])) : body;
  return JSON.parse(json.toString("utf8"));
}

async function openScanned(page, file = scanned) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [file] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
}

// Open the fixture (unless it is open in the Redact tool already), scan it, choose "Jane Doe" by the term
// field and mark it.
async function scanAndChoose(page, opened = false) {
  if (!opened) await openScanned(page);
  await page.getByRole("button", { name: "Scan document (OCR)" }).click();
  const review = page.getByRole("dialog", { name: "Scanned text (OCR) — review" });
  await review.waitFor({ timeout: 120000 });
  const listed = await review.locator(".ocr-words li label").allInnerTexts();
  for (const word of ["Tenant", "Jane", "Doe", "signed", "harbour", "lease", "today"])
    assert.ok(listed.map((t) => t.trim()).includes(word), `the review lists ${word}: ${listed}`);
  await review.getByRole("button", { name: "Deselect all" }).click();
  await review.locator("summary").click();
  await review.getByRole("textbox", { name: "Advanced — redact a name/word everywhere it appears" }).fill("Jane Doe");
  await review.getByRole("textbox", { name: "Advanced — redact a name/word everywhere it appears" }).press("Enter");
  await review.getByText('Selected 2 occurrence(s) of "Jane Doe".').waitFor();
  await review.getByRole("button", { name: "Mark 2 for redaction" }).click();
  await page.getByText("1 region", { exact: true }).waitFor();
}

async function applyAndVerify(page, out) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
  await page.getByRole("button", { name: "Apply & verify" }).click();
  await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
}

test("a scanned page: scan, review, choose Jane Doe, export searchable through the candidate road; tesseract reads neither word in the output, pdftotext reads the layer's other words in their boxes, and the recogniser fetched only /ocr/", async () => {
  const { page, context, errors, requests, commands } = await newWindow();
  try {
    await scanAndChoose(page);
    const out = join(dir, "scanned.redacted.pdf");
    await applyAndVerify(page, out);
    await resultBanner(page);
    await page.getByRole("tab", { name: "scanned.redacted.pdf" }).waitFor();

    const roadNames = ["redact_pdf", "prepare_candidate", "candidate_bytes", "finalize_candidate", "abort_candidate", "pending_delivery_bytes", "commit_delivery", "abort_delivery"];
    const road = commands.filter((c) => roadNames.includes(c.name));
    assert.deepEqual(
      road.map((c) => c.name),
      ["prepare_candidate", "candidate_bytes", "finalize_candidate", "pending_delivery_bytes", "commit_delivery"],
    );
    const [region] = road[0].args.regions;
    assert.equal(region.reason_code, "OCR");
    const layer = road[2].args.ocrLayer;
    assert.equal(layer.asserted.lang, "eng");
    const layerWords = layer.pages.flatMap((p) => p.words);
    const gates = road[4].args.gates;
    assert.deepEqual(
      gates.map((g) => [g.gate, g.passed, g.targets]),
      [
        ["scanned_reocr", true, 1],
        ["ocr_layer_bound", true, layerWords.length],
      ],
    );
    assert.equal(new Set(gates.map((g) => g.bytes_sha256)).size, 1);

    const before = tesseractReads(scanned);
    assert.match(before, /Jane/);
    const after = tesseractReads(out);
    assert.doesNotMatch(after, /Jane|Doe/);
    for (const word of ["Tenant", "signed", "harbour", "lease", "today"]) assert.match(after, new RegExp(word), `tesseract lost ${word}`);

    // The layer: pdftotext finds every other word within 3 pt of where the born-digital page had it,
    // and neither name.
    const layerRead = popplerWords(out);
    assert.ok(!layerRead.some((w) => /Jane|Doe/.test(w.text)), JSON.stringify(layerRead));
    for (const w of bornWords.filter((b) => !["Jane", "Doe"].includes(b.text))) {
      const found = layerRead.find((r) => r.text === w.text);
      assert.ok(found, `pdftotext reads ${w.text} in the layer`);
      for (const k of ["x0", "x1"]) assert.ok(Math.abs(found[k] - w[k]) <= 3, `${w.text} ${k}: ${found[k]} vs ${w[k]}`);
      const centre = (b) => (b.y0 + b.y1) / 2;
      assert.ok(Math.abs(centre(found) - centre(w)) <= 3, `${w.text} sits on its line`);
    }

    // Nothing but the program's own origin; the recogniser's worker, cores and data only from /ocr/.
    for (const url of requests) assert.ok(url.startsWith(origin + "/") || url.startsWith("blob:") || url.startsWith("data:"), url);
    const engine = requests.filter((u) => /tesseract|traineddata|worker\.min\.js/.test(u));
    assert.ok(engine.some((u) => u.endsWith(".wasm")) || engine.some((u) => u.endsWith(".wasm.js")), `engine requests: ${engine}`);
    for (const url of engine) assert.ok(url.startsWith(origin + "/ocr/"), url);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a delivery that still shows the scanned words is stopped by the re-read of the staged output", async () => {
  const { page, context } = await newWindow();
  // No layer: the one-shot road, whose staged output the route below answers.
  await page.evaluate(() => localStorage.setItem("kivora.searchableOutput", "false"));
  const input = readFileSync(scanned);
  const aborted = [];
  // The native side answers the input itself as the staged output.
  await page.route(origin + "/__kivora/ipc", async (route) => {
    const { name, args } = commandOf(route.request());
    if (name === "redact_pdf") return route.fulfill({ json: { ok: { delivery_id: "staged-1", summary: { all_passed: true, warnings: [] } } } });
    if (name === "pending_delivery_bytes") return route.fulfill({ status: 200, contentType: "application/octet-stream", body: input });
    if (name === "abort_delivery") {
      aborted.push(args);
      return route.fulfill({ json: { ok: null } });
    }
    if (name === "commit_delivery") return route.fulfill({ json: { err: "the test's staged output must never be committed" } });
    return route.continue();
  });
  try {
    await scanAndChoose(page);
    await applyAndVerify(page, join(dir, "never.pdf"));
    const warning = page.getByRole("dialog").filter({ hasText: "⚠ SECURITY WARNING" });
    await warning.waitFor({ timeout: 120000 });
    const sentence = "1 scanned item(s) still readable by OCR after redaction: Jane Doe";
    assert.ok((await warning.innerText()).includes(sentence), await warning.innerText());
    assert.deepEqual(aborted, [{ deliveryId: "staged-1", reason: sentence }]);
  } finally {
    await context.close();
  }
});

test("Cancel while the scan reads, then while Apply & verify stages the redacted page: the recogniser's worker ends, the candidate is aborted, nothing is written, and applying again delivers", async () => {
  const { page, context, errors, commands } = await newWindow();
  const road = () =>
    commands
      .map((c) => c.name)
      .filter((n) => ["redact_pdf", "prepare_candidate", "candidate_bytes", "finalize_candidate", "abort_candidate", "pending_delivery_bytes", "commit_delivery", "abort_delivery"].includes(n));
  try {
    // A copy of the page with bytes and a name of its own: the stopped delivery of the test before may have
    // left a review session for the page, whose restore question would stand over this window.
    const own = join(dir, "scanned-cancel.pdf");
    writeFileSync(own, Buffer.concat([readFileSync(scanned), Buffer.from("\n% a copy with no review session\n")]));
    // A scan cancelled while it reads: its worker ends and no review comes.
    await openScanned(page, own);
    const beforeScan = page.workers().length;
    await page.getByRole("button", { name: "Scan document (OCR)" }).click();
    // The page is rendered, then read: Cancel goes in as soon as the bar has moved, whichever of the two is
    // running (the read alone can take well under a second).
    const scanBar = page.getByRole("progressbar", { name: "Progress of the scan" });
    await scanBar.waitFor({ timeout: 120000 });
    await page.waitForFunction(() => document.querySelector('progress[aria-label="Progress of the scan"]')?.value > 0, null, {
      timeout: 120000,
      polling: 10,
    });
    assert.ok((await scanBar.evaluate((e) => e.value)) > 0);
    await page.getByRole("button", { name: "Cancel", exact: true }).click();
    await page.getByRole("button", { name: "Scan document (OCR)" }).waitFor({ timeout: 30000 });
    for (let i = 0; i < 50 && page.workers().length > beforeScan; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(page.workers().length, beforeScan, "the scan's worker has ended");
    assert.equal(await page.getByRole("dialog", { name: "Scanned text (OCR) — review" }).count(), 0);
    assert.equal(await page.locator(".dialog-message").count(), 0);

    await scanAndChoose(page, true);
    const idleWorkers = page.workers().length;
    const out = join(dir, "cancelled.redacted.pdf");
    // The program's home below the folder is its own; everything else there is what an export could write.
    const written = () => readdirSync(dir).filter((f) => f !== "home").sort();
    const filesBefore = written();
    // The redacted page is read in well under a second on a quick machine: the candidate's bytes are held
    // back until Cancel is pressed, so the press always lands while the road runs (the recogniser's engine
    // starts beside the candidate).
    let release;
    const held = new Promise((r) => (release = r));
    let holding = false;
    await context.route(origin + "/__kivora/ipc", async (route) => {
      if (commandOf(route.request()).name === "candidate_bytes") {
        holding = true;
        await held;
      }
      return route.fallback();
    });
    await applyAndVerify(page, out);
    const bar = page.getByRole("progressbar", { name: "Progress of the redaction" });
    await bar.waitFor({ timeout: 120000 });
    for (let i = 0; i < 600 && !holding; i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(holding, "the road asked for the candidate's bytes");
    for (let i = 0; i < 100 && page.workers().length <= idleWorkers; i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(page.workers().length > idleWorkers, "the recogniser's worker runs");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();
    release();
    await page.getByRole("status").filter({ hasText: "Cancelled. Nothing was written." }).waitFor({ timeout: 30000 });
    assert.equal(await bar.count(), 0);
    // Cancel comes while the candidate is staged: what was staged is aborted and nothing committed.
    const stopped = road();
    assert.ok(
      [
        ["prepare_candidate", "candidate_bytes", "abort_candidate"],
        ["prepare_candidate", "candidate_bytes", "finalize_candidate", "pending_delivery_bytes", "abort_delivery"],
      ].some((r) => JSON.stringify(r) === JSON.stringify(stopped)),
      JSON.stringify(stopped),
    );
    for (let i = 0; i < 50 && page.workers().length > idleWorkers; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(page.workers().length, idleWorkers, "the recogniser's worker has ended");
    assert.ok(!existsSync(out));
    assert.deepEqual(written(), filesBefore);
    assert.equal(await page.getByText("1 region", { exact: true }).count(), 1);

    // The first-export notice was answered in this window: the second Apply & verify goes straight on.
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    await resultBanner(page);
    assert.doesNotMatch(tesseractReads(out), /Jane|Doe/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
