#!/usr/bin/env node
// Find in Chromium over the 2,000-page benchmark file: the front end's own Find (its page-text cache and
// its renderer opener) bundled from the sources and run in Debian's Chromium. Per run: the first Find over
// the document the viewer has open (opened beforehand the way the viewer opens it, outside the timing; with a
// new cache, so every page's text is read, in the viewer's renderer worker), the same query again with that
// cache, and a Find with no cache and no viewer (the document opened in a worker of its own), each from the
// bytes to the matches with their boxes; wall time and the CPU time of all the browser's processes are both
// printed, and the main thread's JavaScript heap after the first Find against before it. Goal: the first Find
// under 2 s.
//
//   cd frontend && node ../bench/find_chromium.mjs FILE.pdf [RUNS]
//
// FILE is the 2,000-page benchmark file (build/bench/bench/write_bench_pdf large FILE).
import { createReadStream, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { frontendPackages } from "./frontend_packages.mjs";

const [file, runsText] = process.argv.slice(2);
if (!file) {
  console.error("usage: cd frontend && node ../bench/find_chromium.mjs FILE.pdf [RUNS]");
  process.exit(2);
}
const runs = Number(runsText ?? 3);
const frontend = resolve(process.cwd());
const packages = frontendPackages(frontend);
const { build, chromium } = await packages.buildAndChromium();
const pdfjsDir = join(frontend, "node_modules", "pdfjs-dist");
const work = mkdtempSync(join(tmpdir(), "kivora-find-bench-"));
let server;
let browser;
try {
  const entry = join(work, "entry.ts");
  writeFileSync(
    entry,
    `import { GlobalWorkerOptions } from ${JSON.stringify(realpathSync(packages.resolve("pdfjs-dist")))};
     import { assetUrls } from ${JSON.stringify(join(frontend, "src/context/assets.ts"))};
     import { lendToFind, openDocument, openForFind, openForViewing } from ${JSON.stringify(join(frontend, "src/editor/viewer/pdf.ts"))};
     import { findInDocument, PageTextCache } from ${JSON.stringify(join(frontend, "src/editor/text/findInDocument.ts"))};
     GlobalWorkerOptions.workerSrc = assetUrls.pdfWorker;
     (window as any).__find = { lendToFind, openDocument, openForFind, openForViewing, findInDocument, PageTextCache };`,
  );
  const out = join(work, "out");
  await build({
    configFile: false,
    root: frontend,
    logLevel: "silent",
    base: "/",
    build: { outDir: out, assetsDir: "assets", minify: false, lib: { entry, formats: ["es"], fileName: () => "bench.js" } },
  });
  writeFileSync(join(out, "index.html"), `<!doctype html><title>find bench</title><script type="module" src="/bench.js"></script>`);
  const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".html": "text/html", ".pdf": "application/pdf" };
  // The build, the file, and the renderer's standard-font data and character maps where the program has them.
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const local =
      path === "/file.pdf"
        ? resolve(file)
        : path.startsWith("/pdfjs/")
          ? join(pdfjsDir, path.slice("/pdfjs/".length))
          : join(out, path === "/" ? "index.html" : path);
    const stream = createReadStream(local);
    stream.on("error", () => {
      res.writeHead(404);
      res.end();
    });
    stream.on("open", () => {
      res.writeHead(200, { "content-type": types[extname(local)] ?? "application/octet-stream" });
      stream.pipe(res);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--enable-precise-memory-info", "--js-flags=--expose-gc"],
  });
  const page = await browser.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(origin + "/");
  await page.waitForFunction(() => window.__find !== undefined);
  const cores = await page.evaluate(() => navigator.hardwareConcurrency);
  console.log(`cores the page reports: ${cores}`);
  // CPU time of the browser's processes (every thread: the page, its workers), from /proc, in ms.
  const tick = 100; // clock ticks per second on Linux
  const cpuMs = () => {
    const stats = readdirSync("/proc")
      .filter((d) => /^\d+$/.test(d))
      .map((d) => {
        try {
          const f = readFileSync(`/proc/${d}/stat`, "utf8").split(") ")[1].split(" ");
          return { pid: Number(d), ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]) };
        } catch {
          return null;
        }
      })
      .filter(Boolean);
    const tree = new Set([process.pid]); // this process's descendants: the browser's
    for (let grown = true; grown; ) {
      grown = false;
      for (const s of stats) if (!tree.has(s.pid) && tree.has(s.ppid)) (tree.add(s.pid), (grown = true));
    }
    return (stats.filter((s) => tree.has(s.pid) && s.pid !== process.pid).reduce((n, s) => n + s.cpu, 0) * 1000) / tick;
  };
  await page.evaluate(async () => {
    window.__bytes = new Uint8Array(await (await fetch("/file.pdf")).arrayBuffer());
  });
  // One Find: with a new cache ("first"), with the cache of the last first ("again"), or with none.
  // With KIVORA_FIND_PROFILE set, the page's main thread is profiled during the first Find of the first run
  // and the profile written to that path (Chrome's .cpuprofile format).
  const profilePath = process.env.KIVORA_FIND_PROFILE;
  const cdp = profilePath ? await page.context().newCDPSession(page) : null;
  const find = async (kind) => {
    if (kind === "first") {
      // The viewer's document: a new buffer each run (as a newly opened file is), opened and lent to Find as
      // the viewer does, its first page read, then left to settle.
      await page.evaluate(async () => {
        const { lendToFind, openForViewing } = window.__find;
        window.__viewer?.();
        window.__bytes = window.__bytes.slice();
        const task = openForViewing(window.__bytes);
        const giveBack = lendToFind(window.__bytes, task);
        window.__viewer = () => (giveBack(), void task.destroy());
        await (await task.promise).getPage(1);
        await new Promise((r) => setTimeout(r, 500));
        window.gc?.();
        window.__heap = performance.memory?.usedJSHeapSize ?? 0;
      });
    }
    const profiling = cdp && kind === "first" && !cdp.done;
    if (profiling) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    const c0 = cpuMs();
    const r = await page.evaluate(async (kind) => {
      const { openDocument, openForFind, findInDocument, PageTextCache } = window.__find;
      if (kind === "first") window.__cache = new PageTextCache();
      const cache = kind === "uncached" ? undefined : window.__cache;
      const open = kind === "uncached" ? openDocument : openForFind;
      const t0 = performance.now();
      const result = await findInDocument(open, window.__bytes, "Page 1", { regex: false, wholeWord: true, caseSensitive: false }, undefined, undefined, cache);
      return { ms: Math.round(performance.now() - t0), matches: result.matches.length, pages: result.pageTexts.size };
    }, kind);
    const cpu = Math.round(cpuMs() - c0);
    if (profiling) {
      writeFileSync(profilePath, JSON.stringify((await cdp.send("Profiler.stop")).profile));
      cdp.done = true;
    }
    return { ...r, cpu };
  };
  for (let run = 1; run <= runs; run++) {
    const first = await find("first");
    const heapMiB = await page.evaluate(() => {
      window.gc?.();
      return Math.round(((performance.memory?.usedJSHeapSize ?? 0) - window.__heap) / 1048576);
    });
    const again = await find("again");
    const uncached = await find("uncached");
    console.log(
      JSON.stringify({
        run,
        first_find_ms: first.ms,
        first_find_cpu_ms: first.cpu,
        heap_growth_mib: heapMiB,
        again_ms: again.ms,
        uncached_ms: uncached.ms,
        uncached_cpu_ms: uncached.cpu,
        matches: first.matches,
        pages: first.pages,
      }),
    );
  }
} finally {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
}
