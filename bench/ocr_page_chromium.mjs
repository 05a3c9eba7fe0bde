// Seconds per scanned A4 page: "Scan document (OCR)" from the click to the word review, on an image-only
// A4 page of 40 lines of text (bench/ocr_a4_page.py), read at the recogniser's render scale 3. The first
// scan of a window starts the engine and loads its data; the median of the repeats is reported, with the
// first run given apart. (bench/ocr_page_webkit.sh measures the same in the desktop program's WebKitGTK.)
//
// The page runs in Debian's Chromium against the loopback test server; the goal is under 10 s a page on two
// cores, so run it pinned to two idle cores:
//   cmake --build build/release --target kivora_loopback_server
//   taskset -c 0-1 node bench/ocr_page_chromium.mjs --server build/release/app/shell_gtk/kivora_loopback_server [--repeat 3]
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

const { values } = parseArgs({ options: { server: { type: "string" }, repeat: { type: "string", default: "3" } } });
if (!values.server) throw new Error("give --server");
const repeat = Number(values.repeat);

const work = mkdtempSync(join(tmpdir(), "kivora-ocr-bench-"));
const page = join(work, "a4.pdf");
execFileSync("/usr/bin/python3", [resolve("bench/ocr_a4_page.py"), work, page]);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const home = join(work, "home");
execFileSync("mkdir", ["-m", "700", "-p", home]);
const { child, origin, token } = await startServer(resolve(values.server), 3600, { HOME: home, XDG_DATA_HOME: join(home, "data") });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
try {
  const context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  const tab = await context.newPage();
  await loadWindow(tab, origin, token);
  await postJson(origin, token, "/__kivora/test/dialog-answers", { paths: [page] });
  await tab.getByRole("button", { name: "Open", exact: true }).click();
  await settle(tab);
  await tab.getByRole("button", { name: "Redact", exact: true }).click();
  const times = [];
  for (let n = 0; n <= repeat; n++) {
    const start = process.hrtime.bigint();
    await tab.getByRole("button", { name: "Scan document (OCR)" }).click();
    const review = tab.getByRole("dialog", { name: "Scanned text (OCR) — review" });
    await review.waitFor({ timeout: 600000 });
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
    await review.getByRole("button", { name: "Cancel" }).click();
  }
  const [first, ...rest] = times;
  console.log(`A4 page at scale 3: first scan ${first.toFixed(1)} s, then median ${median(rest).toFixed(1)} s over ${rest.length} (goal under 10 s)`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
