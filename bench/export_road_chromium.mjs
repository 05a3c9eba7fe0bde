// "Apply & verify" from the page to the result banner, beside `probe redact` with the same regions, on the
// 20-page text document of bench/redaction_vs_pymupdf.py (100 regions over the target words).
//
// The page runs in Debian's Chromium against the loopback test server (the real dispatcher); the regions
// are dragged in the viewer first (not timed), then the time runs from the click on "Apply & verify" to
// the banner: the first-export notice is answered in an untimed warm-up run. `probe redact` runs the
// redaction pipeline with its verification of the output, drawing boxes as the page asks.
//
//   cmake --build build/release --target kivora_loopback_server
//   cmake --build build/libs --target probe
//   node bench/export_road_chromium.mjs --server build/release/app/shell_gtk/kivora_loopback_server \
//        --probe build/libs/testing/probe [--repeat 3]
//
// Run from the checkout root, on an otherwise idle machine; it is never part of CTest.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const require = createRequire(resolve("frontend/package.json"));
const { chromium } = require("playwright-core");
const { startServer, chromiumArgs, postJson } = await import(resolve("frontend/tests/browser/harness.mjs"));

const { values } = parseArgs({
  options: { server: { type: "string" }, probe: { type: "string" }, repeat: { type: "string", default: "3" } },
});
if (!values.server || !values.probe) throw new Error("give --server and --probe");
const repeat = Number(values.repeat);

const work = mkdtempSync(join(tmpdir(), "kivora-export-bench-"));
const doc = join(work, "text20.pdf");
const regionsPath = join(work, "regions.json");
const regions = JSON.parse(
  execFileSync("/usr/bin/python3", [
    "-c",
    "import json,sys; sys.path.insert(0, 'bench'); import redaction_vs_pymupdf as b; print(json.dumps(b.write_text_document(sys.argv[1])))",
    doc,
  ]).toString(),
);
writeFileSync(regionsPath, JSON.stringify(regions));
writeFileSync(join(work, "options.json"), JSON.stringify({ draw_box: true }));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function probeRun(n) {
  const start = process.hrtime.bigint();
  execFileSync(resolve(values.probe), ["redact", doc, join(work, `probe-${n}.pdf`), regionsPath, join(work, "options.json")], {
    stdio: "ignore",
  });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const home = join(work, "home");
execFileSync("mkdir", ["-m", "700", "-p", home]);
const { child, origin, token } = await startServer(resolve(values.server), 3600, { HOME: home, XDG_DATA_HOME: join(home, "data") });
const post = (path, body) => postJson(origin, token, path, body);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });

let drawn = 0;

async function pageRun(page, n, timed) {
  await post("/__kivora/test/dialog-answers", { paths: [doc] });
  await page.getByRole("button", { name: "Open", exact: true }).first().click();
  await page.waitForFunction(() => document.querySelector('canvas[data-render-state="done"]'), null, { timeout: 60000 });
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  for (let p = 0; p < 20; p++) {
    const pageBox = page.locator(`.page[data-page="${p + 1}"]`);
    await page.getByRole("textbox", { name: "Page number" }).fill(String(p + 1));
    await page.getByRole("textbox", { name: "Page number" }).press("Enter");
    await page.waitForFunction((i) => document.querySelector(`.page[data-page="${i}"] canvas[data-render-state="done"]`), p + 1, { timeout: 60000 });
    const box = await pageBox.locator("canvas").boundingBox();
    const s = box.width / 612;
    for (const r of regions.filter((x) => x.page === p)) {
      const x0 = box.x + s * r.x;
      const y0 = box.y + s * (792 - r.y - r.height);
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      await page.mouse.move(x0 + s * r.width, y0 + s * r.height);
      await page.mouse.up();
    }
  }
  // The viewer snaps a drag to the text line it meets; where the line box stands out of the drag it adds it
  // as a region of its own, so the page sends at least the probe's regions.
  const counted = Number(/(\d+) regions/.exec(await page.locator(".redact-toolbar").innerText())?.[1] ?? 0);
  if (counted < regions.length) throw new Error(`only ${counted} regions were drawn`);
  drawn = counted;
  await post("/__kivora/test/dialog-answers", { paths: [join(work, `page-${n}.pdf`)] });
  const start = Date.now();
  await page.getByRole("button", { name: "Apply & verify" }).click();
  if (!timed) await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
  await page.getByRole("region", { name: "Export result" }).waitFor({ timeout: 600000 });
  const ms = Date.now() - start;
  await page.getByRole("button", { name: `Close page-${n}.pdf` }).click();
  return ms;
}

try {
  // Tall enough that a whole page, fitted to the width, stands in the view for the drags.
  const context = await browser.newContext({ viewport: { width: 900, height: 1500 } });
  const page = await context.newPage();
  await page.goto(origin + "/index.html?kivora_token=" + token);
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  await pageRun(page, 0, false);
  probeRun(0);
  const pages = [];
  const probes = [];
  for (let n = 1; n <= repeat; n++) {
    pages.push(await pageRun(page, n, true));
    probes.push(probeRun(n));
  }
  const p = median(pages);
  const q = median(probes);
  console.log(`text20, ${regions.length} regions (the page: ${drawn} after snapping), median of ${repeat}`);
  console.log(`Apply & verify to banner: ${(p / 1000).toFixed(2)} s  (runs ${pages.map((x) => (x / 1000).toFixed(2)).join(", ")})`);
  console.log(`probe redact:             ${(q / 1000).toFixed(2)} s  (runs ${probes.map((x) => (x / 1000).toFixed(2)).join(", ")})`);
  console.log(`page and bridge add ${(((p - q) / q) * 100).toFixed(0)} % over probe redact (goal: under 30 %)`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
