// Seconds of "Apply & verify" on a scanned page: the small letter of frontend/tests/browser/ocr/scanned_fixture.py
// ("Jane Doe" marked), or with --a4 the A4 page of 40 lines of bench/ocr_a4_page.py ("landlord" marked). The
// page is scanned and the words marked first (not timed); then the time runs from the click on "Apply & verify"
// (the first-export notice answered) to the result banner. A timeline shows where it goes: each bridge
// command from its request to its answer, and each status line the Redact toolbar showed, in seconds from
// the click; then the same time by step: the redaction (the candidate, or the one-shot output), the
// recogniser's pass over the candidate for the searchable layer, the sealing with the layer, the
// verification of the staged output (its re-read by the recogniser and the layer read back), the commit,
// and what the page does before the first and after the last of them.
//
// The page runs in Debian's Chromium against the loopback test server:
//   cmake --build build/release --target kivora_loopback_server
//   taskset -c 0-1 node bench/scan_export_chromium.mjs --server build/release/app/shell_gtk/kivora_loopback_server
//
// Run from the checkout root, on an otherwise idle machine; it is never part of CTest.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const require = createRequire(resolve("frontend/package.json"));
const { chromium } = require("playwright-core");
const { startServer, chromiumArgs, postJson, loadWindow, settle } = await import(resolve("frontend/tests/browser/harness.mjs"));

const { values } = parseArgs({ options: { server: { type: "string" }, a4: { type: "boolean", default: false } } });
if (!values.server) throw new Error("give --server");

const work = mkdtempSync(join(tmpdir(), "kivora-scan-export-bench-"));
const scanned = join(work, "scanned.pdf");
if (values.a4) execFileSync("/usr/bin/python3", [resolve("bench/ocr_a4_page.py"), work, scanned]);
else execFileSync("/usr/bin/python3", [resolve("frontend/tests/browser/ocr/scanned_fixture.py"), work]);
const target = values.a4 ? "landlord" : "Jane Doe";
const home = join(work, "home");
execFileSync("mkdir", ["-m", "700", "-p", home]);
const { child, origin, token } = await startServer(resolve(values.server), 3600, { HOME: home, XDG_DATA_HOME: join(home, "data") });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
const post = (path, body) => postJson(origin, token, path, body);
try {
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  const page = await context.newPage();
  const events = [];
  const commands = [];
  let t0 = null;
  const now = () => (t0 === null ? null : Number(process.hrtime.bigint() - t0) / 1e9);
  await context.route(origin + "/__kivora/ipc", async (route) => {
    const body = route.request().postDataBuffer() ?? Buffer.alloc(0);
    const parts = route.request().headers()["x-kivora-lengths"];
    const name = JSON.parse((parts ? body.subarray(0, Number(parts.split(",")[0])) : body).toString("utf8")).name;
    const start = now();
    const response = await route.fetch();
    if (start !== null) {
      const end = now();
      events.push({ at: start, what: `${name} (${(end - start).toFixed(2)} s)` });
      commands.push({ name, start, end });
    }
    await route.fulfill({ response });
  });
  await loadWindow(page, origin, token);
  await post("/__kivora/test/dialog-answers", { paths: [scanned] });
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  await page.getByRole("button", { name: "Scan document (OCR)" }).click();
  const review = page.getByRole("dialog", { name: "Scanned text (OCR) — review" });
  await review.waitFor({ timeout: 600000 });
  await review.getByRole("button", { name: "Deselect all" }).click();
  await review.locator("summary").click();
  const field = review.getByRole("textbox", { name: "Advanced — redact a name/word everywhere it appears" });
  await field.fill(target);
  await field.press("Enter");
  await review.getByRole("button", { name: /^Mark \d+ for redaction$/ }).click();
  await page.getByText(/^\d+ regions?$/).waitFor();
  await post("/__kivora/test/dialog-answers", { paths: [join(work, "scanned.redacted.pdf")] });

  t0 = process.hrtime.bigint();
  await page.getByRole("button", { name: "Apply & verify" }).click();
  await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
  let last = "";
  const banner = page.getByRole("region", { name: "Export result" });
  while ((await banner.count()) === 0 && (await page.locator(".dialog-message").count()) === 0) {
    const status = (await page.locator('.option-bar[role="status"]').allTextContents()).join(" ");
    if (status !== last) {
      events.push({ at: now(), what: "status: " + (status || "(none)") });
      last = status;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const total = now();
  if ((await page.locator(".dialog-message").count()) > 0) throw new Error("the export ended in a notice: " + (await page.locator(".dialog-message").innerText()));
  for (const e of events.sort((a, b) => a.at - b.at)) console.log(`${e.at.toFixed(2).padStart(7)} s  ${e.what}`);
  console.log(`Apply & verify of one scanned ${values.a4 ? "A4 page" : "letter"}: ${total.toFixed(1)} s`);
  const first = (name) => commands.find((c) => c.name === name);
  const staging = first("prepare_candidate") ?? first("redact_pdf");
  const candidate = first("candidate_bytes");
  const finalize = first("finalize_candidate");
  const staged = first("pending_delivery_bytes");
  const commit = first("commit_delivery");
  const span = (from, to) => (from !== undefined && to !== undefined ? `${(to - from).toFixed(2)} s` : "-");
  const steps = [
    ["before the redaction (notice, save path, the page's bytes)", span(0, staging?.start)],
    ["the redaction", span(staging?.start, (candidate ?? staging)?.end)],
    ["the recogniser's pass over the candidate", span(candidate?.end, finalize?.start)],
    ["sealing with the searchable layer", span(finalize?.start, finalize?.end)],
    ["the staged bytes", span(staged?.start, staged?.end)],
    ["the verification (re-read by the recogniser, layer read back)", span(staged?.end, commit?.start)],
    ["the commit", span(commit?.start, commit?.end)],
    ["after the commit (banner, the output opened)", span(commit?.end, total)],
  ];
  console.log("By step:");
  for (const [what, seconds] of steps) console.log(`  ${seconds.padStart(8)}  ${what}`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
