// "Redact a folder" over ten copies of the 20-page text document of bench/redaction_vs_pymupdf.py (its 100
// target words as the run's terms), time per file, beside the editor's "Apply & verify" of one copy with
// the same 100 targets dragged as regions (bench/editor_export.mjs). Goal: a file of the folder run takes
// at most 1.5 times the single export.
//
// The page runs in Debian's Chromium against the loopback test server (the real dispatcher). The folder
// run's time runs from the click on Start to the finished run screen (planning, ten files searched, planned,
// redacted, checked and sealed, the manifest written after each and verified at the end); the
// first-export notice is answered in an untimed editor run first.
//
//   cmake --build build/release --target kivora_loopback_server
//   node bench/folder_run_chromium.mjs --server build/release/app/shell_gtk/kivora_loopback_server [--repeat 3]
//
// Run from the checkout root, on an otherwise idle machine; it is never part of CTest.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const require = createRequire(resolve("frontend/package.json"));
const { chromium } = require("playwright-core");
const { startServer, chromiumArgs, postJson, recordBridgeCalls, bridgeCalls } = await import(resolve("frontend/tests/browser/harness.mjs"));
const { newWindow } = await import(resolve("frontend/tests/browser/documents.mjs"));
const { editorExport, median, textDocument } = await import(resolve("bench/editor_export.mjs"));

const { values } = parseArgs({ options: { server: { type: "string" }, repeat: { type: "string", default: "3" } } });
if (!values.server) throw new Error("give --server");
const repeat = Number(values.repeat);
const FILES = 10;

const work = mkdtempSync(join(tmpdir(), "kivora-folder-bench-"));
const { doc, regions, words } = textDocument(work);
const source = join(work, "matter");
mkdirSync(source);
for (let i = 1; i <= FILES; i++) copyFileSync(doc, join(source, `file-${String(i).padStart(2, "0")}.pdf`));

const home = join(work, "home");
mkdirSync(home, { mode: 0o700 });
const { child, origin, token } = await startServer(resolve(values.server), 3600, { HOME: home, XDG_DATA_HOME: join(home, "data") });
const post = (path, body) => postJson(origin, token, path, body);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });

async function folderRun(page, n) {
  const out = join(work, `production-${n}`);
  mkdirSync(out);
  await post("/__kivora/test/dialog-answers", { paths: [source] });
  const another = page.getByRole("button", { name: "Redact another folder" });
  if ((await another.count()) > 0) await another.click();
  else await page.getByRole("button", { name: "Redact a folder →" }).click();
  const dialog = page.getByRole("dialog", { name: "Redact a folder" });
  await dialog.waitFor();
  await post("/__kivora/test/dialog-answers", { paths: [out] });
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await dialog.getByText(out, { exact: true }).waitFor();
  await dialog.getByRole("textbox", { name: /Terms to remove/ }).fill(words.join("\n"));
  const start = dialog.getByRole("button", { name: "Start" });
  for (let i = 0; i < 120 && (await start.isDisabled()); i++) await new Promise((r) => setTimeout(r, 250));
  const earlier = (await page.locator(".folder-run").count()) > 0 ? await page.locator(".folder-run").getAttribute("data-tab") : null;
  const began = Date.now();
  await start.click();
  const done = page.locator(
    earlier === null ? '.folder-run[data-running="false"]' : `.folder-run[data-running="false"]:not([data-tab="${earlier}"])`,
  );
  await done.waitFor({ timeout: 1800000 });
  const ms = Date.now() - began;
  const text = await done.innerText();
  if (!/Complete production/.test(text)) throw new Error("the run did not complete:\n" + text);
  return ms;
}

try {
  const { page } = await newWindow(browser, origin, token, { width: 900, height: 1500 });
  await recordBridgeCalls(page);
  await editorExport(page, post, doc, regions, join(work, "page-0.pdf"), false);
  const singles = [];
  for (let n = 1; n <= repeat; n++) singles.push((await editorExport(page, post, doc, regions, join(work, `page-${n}.pdf`), true)).ms);
  const runs = [];
  await bridgeCalls(page);
  for (let n = 1; n <= repeat; n++) runs.push(await folderRun(page, n));
  // Where a run's time goes: each bridge command's time, summed by name.
  const byName = new Map();
  for (const c of await bridgeCalls(page)) byName.set(c.name, (byName.get(c.name) ?? 0) + c.ms);
  const spent = [...byName].sort((a, b) => b[1] - a[1]);
  const single = median(singles);
  const perFile = median(runs) / FILES;
  const s = (ms) => (ms / 1000).toFixed(2);
  console.log(`text20 with ${words.length} targets, ${FILES} files a run, median of ${repeat}`);
  console.log(`single editor export:   ${s(single)} s  (runs ${singles.map(s).join(", ")})`);
  console.log(`folder run, per file:   ${s(perFile)} s  (whole runs ${runs.map(s).join(", ")})`);
  console.log(`bridge commands of the folder runs, per file (calls in flight together each count): ${spent.slice(0, 8).map(([k, v]) => `${k} ${s(v / repeat / FILES)} s`).join(", ")}`);
  console.log(`per file / single export: ${(perFile / single).toFixed(2)}x (goal: at most 1.5x)`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
