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
const { newWindow } = await import(resolve("frontend/tests/browser/documents.mjs"));
const { editorExport, median, textDocument } = await import(resolve("bench/editor_export.mjs"));

const { values } = parseArgs({
  options: { server: { type: "string" }, probe: { type: "string" }, repeat: { type: "string", default: "3" } },
});
if (!values.server || !values.probe) throw new Error("give --server and --probe");
const repeat = Number(values.repeat);

const work = mkdtempSync(join(tmpdir(), "kivora-export-bench-"));
const { doc, regions } = textDocument(work);
const regionsPath = join(work, "regions.json");
writeFileSync(join(work, "options.json"), JSON.stringify({ draw_box: true }));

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
  const { ms, counted } = await editorExport(page, post, doc, regions, join(work, `page-${n}.pdf`), timed);
  drawn = counted;
  return ms;
}

try {
  // Tall enough that a whole page, fitted to the width, stands in the view for the drags.
  const { page } = await newWindow(browser, origin, token, { width: 900, height: 1500 });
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
