// Searching the 2,000-page benchmark file's text: term_regex_find with 20 patterns over every page's text
// through the real dispatcher (the loopback test server), and Find over the whole document with the front
// end's own modules (the renderer's legacy build in Node).
//
//   node bench/term_search.mjs LOOPBACK_SERVER FILE.pdf [RUNS]
//
// FILE is the 2,000-page benchmark file (build/bench/bench/write_bench_pdf large FILE). Prints per run the
// command's round trip for the 20 patterns (and, for comparison, the same texts with no pattern: what
// carrying them costs) and the time of one Find (from the bytes to the matches with their boxes), as the
// Find bar runs it: with its cache of page texts, so the first run reads every page and later runs only
// match (find_ms), and once more with no cache (find_uncached_ms). The goals: under 1 s and under 2 s.
// Each Find's CPU time (this process, every thread) is printed beside its wall time.
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const frontendDir = join(root, "frontend");
const { invokeCommand, startServer } = await import(join(frontendDir, "tests", "browser", "harness.mjs"));
const { bundleRechecks, legacyRenderer } = await import(pathToFileURL(join(frontendDir, "tests", "browser", "rechecks", "bundle.mjs")).href);

const [serverProgram, file, runsText] = process.argv.slice(2);
if (!serverProgram || !file) {
  console.error("usage: node bench/term_search.mjs LOOPBACK_SERVER FILE.pdf [RUNS]");
  process.exit(2);
}
const runs = Number(runsText ?? 3);
const bytes = new Uint8Array(readFileSync(resolve(file)));

const { getDocument } = await legacyRenderer();
const open = async (data, password) => getDocument({ data: data.slice(), password, verbosity: 0 }).promise;

const work = mkdtempSync(join(tmpdir(), "kivora-term-search-"));
const m = await bundleRechecks(join(work, "bundle"));
const { child, origin, token } = await startServer(serverProgram, 600);

const invoke = (name, args) => invokeCommand(origin, token, name, args);
// The CPU time of this process, every thread of it, in ms.
const cpu = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

try {
  // The page texts once, as Find records them.
  const texts = [...(await m.findInDocument(open, bytes, "line 1", { regex: false, wholeWord: false, caseSensitive: false })).pageTexts.values()];
  const patterns = Array.from({ length: 20 }, (_, k) => ({ pattern: `\\bline ${k}\\b`, case_sensitive: k % 2 === 0 }));
  console.log(`${texts.length} pages, ${texts.reduce((n, t) => n + t.length, 0)} characters of text`);
  const cache = new m.PageTextCache();
  for (let run = 1; run <= runs; run++) {
    let t0 = performance.now();
    await invoke("term_regex_find", { terms: [], pages: texts });
    const carryMs = performance.now() - t0;
    t0 = performance.now();
    const hits = await invoke("term_regex_find", { terms: patterns, pages: texts });
    const regexMs = performance.now() - t0;
    let c0 = cpu();
    t0 = performance.now();
    const found = await m.findInDocument(open, bytes, "Page 1", { regex: false, wholeWord: true, caseSensitive: false }, undefined, undefined, cache);
    const findMs = performance.now() - t0;
    const findCpuMs = cpu() - c0;
    c0 = cpu();
    t0 = performance.now();
    await m.findInDocument(open, bytes, "Page 1", { regex: false, wholeWord: true, caseSensitive: false });
    const uncachedMs = performance.now() - t0;
    const uncachedCpuMs = cpu() - c0;
    console.log(
      JSON.stringify({ run, term_regex_find_ms: Math.round(regexMs), carrying_texts_only_ms: Math.round(carryMs), hits: hits.length, find_ms: Math.round(findMs), find_cpu_ms: Math.round(findCpuMs), find_uncached_ms: Math.round(uncachedMs), find_uncached_cpu_ms: Math.round(uncachedCpuMs), find_matches: found.matches.length }),
    );
  }
} finally {
  child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
