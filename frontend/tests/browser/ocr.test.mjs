// Browser test of scanned pages against the real dispatcher, with real recognition in Chromium: a page
// rendered by pdftoppm and put back as an image-only page, scanned, reviewed, "Jane Doe" chosen and
// exported. Debian's tesseract reads pdftoppm renders of the output as the independent judge; the network
// log shows the recogniser fetching only the program's own files. A second window answers the delivery
// with the input itself, and the re-read of the staged output stops it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { postJson, settle } from "./harness.mjs";
import { newWindow as openWindow, resultBanner, startInFolder } from "./documents.mjs";

let dir;
let scanned;
let program;
let origin;
let token;
let browser;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-ocr-"));
  execFileSync("/usr/bin/python3", [join(import.meta.dirname, "ocr", "scanned_fixture.py"), dir]);
  scanned = join(dir, "scanned.pdf");
  program = await startInFolder(dir, 400);
  ({ origin, token, browser } = program);
});

after(() => program?.close());

const post = (path, body) => postJson(origin, token, path, body);

// What Debian's tesseract reads on a 150 dpi render of the file's first page.
function tesseractReads(pdf) {
  const prefix = join(dir, "render-" + Date.now());
  execFileSync("pdftoppm", ["-r", "150", "-png", "-singlefile", "-f", "1", "-l", "1", pdf, prefix]);
  return execFileSync("tesseract", [prefix + ".png", "-"], { stdio: ["ignore", "pipe", "ignore"] }).toString();
}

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
  // English alone reads /ocr/ with the engine's cache; no layer: the plain road.
  await w.page.evaluate(() => localStorage.setItem("kivora.searchableOutput", "false"));
  return { ...w, requests, commands };
}

// The command of a bridge request: its JSON text is the whole body, or the first part when the request
// carries byte attachments.
function commandOf(request) {
  const body = request.postDataBuffer() ?? Buffer.alloc(0);
  const parts = request.headers()["x-kivora-parts"];
  const json = parts ? body.subarray(0, Number(parts.split(",")[0])) : body;
  return JSON.parse(json.toString("utf8"));
}

// Open the fixture, scan it, choose "Jane Doe" by the term field and mark it.
async function scanAndChoose(page) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [scanned] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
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

test("a scanned page: scan, review, choose Jane Doe, export; tesseract reads neither word in the output and the recogniser fetched only /ocr/", async () => {
  const { page, context, errors, requests, commands } = await newWindow();
  try {
    await scanAndChoose(page);
    const out = join(dir, "scanned.redacted.pdf");
    await applyAndVerify(page, out);
    await resultBanner(page);
    await page.getByRole("tab", { name: "scanned.redacted.pdf" }).waitFor();

    const road = commands.map((c) => c.name).filter((n) => ["redact_pdf", "pending_delivery_bytes", "commit_delivery", "abort_delivery"].includes(n));
    assert.deepEqual(road, ["redact_pdf", "pending_delivery_bytes", "commit_delivery"]);
    const [region] = commands.find((c) => c.name === "redact_pdf").args.regions;
    assert.equal(region.reason_code, "OCR");
    const gates = commands.find((c) => c.name === "commit_delivery").args.gates;
    assert.deepEqual(
      gates.map((g) => [g.gate, g.passed, g.targets]),
      [["scanned_reocr", true, 1]],
    );

    const before = tesseractReads(scanned);
    assert.match(before, /Jane/);
    const after = tesseractReads(out);
    assert.doesNotMatch(after, /Jane|Doe/);
    for (const word of ["Tenant", "signed", "harbour", "lease", "today"]) assert.match(after, new RegExp(word), `tesseract lost ${word}`);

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
