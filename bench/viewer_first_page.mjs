// The page viewer on a large document, beside pdftoppm: the built front end in Debian's Chromium against the
// real dispatcher (the loopback test server), opening a file through the Open dialog.
//
//   node bench/viewer_first_page.mjs LOOPBACK_SERVER FILE.pdf [RUNS]
//
// FILE is the 2,000-page benchmark file (build/bench/bench/write_bench_pdf large FILE). Prints, per run,
// the time from the Open click to the first page's canvas drawn ("first page", by the page's clock; "as
// polled" is when Playwright's selector polling noticed it), pdftoppm -f 1 -l 1's time
// on the same file, and, after scrolling the whole document from the first page to the last, the peak
// resident memory of the page's renderer process (VmHWM) and its memory at the end (VmRSS): the process's
// memory rather than a JS heap figure, because the renderer's worker heap, canvas backing stores and what
// the page's scripts allocate outside their heap all count in it. The targets:
// first page under 1 s; the page's memory under 500 MB while scrolling to the end.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const harness = await import(join(root, "frontend", "tests", "browser", "harness.mjs"));

const [serverProgram, file, runsText] = process.argv.slice(2);
if (!serverProgram || !file) {
  console.error("usage: node bench/viewer_first_page.mjs LOOPBACK_SERVER FILE.pdf [RUNS]");
  process.exit(2);
}
const path = resolve(file);
const runs = Number(runsText ?? 3);

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(text)?.[1] ?? 0);
  return { hwm: kb("VmHWM"), rss: kb("VmRSS") };
}

// The browser's renderer processes, as the browser itself lists them.
async function renderers(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  await cdp.detach();
  return processInfo.filter((p) => p.type === "renderer").map((p) => p.id);
}

const { child: server, origin, token } = await harness.startServer(serverProgram, 3600);
const post = (p, body) =>
  fetch(origin + p, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token },
    body: JSON.stringify(body),
  }).then((r) => r.json());

try {
  for (let run = 1; run <= runs; run++) {
    const browser = await harness.launchChromium();
    const page = await browser.newPage({ viewport: { width: 1200, height: 820 } });
    if (process.env.KIVORA_BENCH_CONSOLE) page.on("console", (m) => console.log("page:", m.text()));
    await page.goto(origin + "/index.html?kivora_token=" + token);
    await page.getByText("Drop a PDF or .eml email here").waitFor();
    await post("/__kivora/test/dialog-answers", { paths: [path] });
    // The page's own clock: from just before the click to the first canvas marked drawn, as a mutation
    // observer sees it. Polling for the selector (below, as before) sees it only at its next poll, up to
    // half a second later.
    await page.evaluate(() => {
      window.__benchFirstPage = new Promise((resolve) => {
        const seen = () => document.querySelector('canvas[data-render-state="done"]') !== null;
        const observer = new MutationObserver(() => {
          if (!seen()) return;
          observer.disconnect();
          resolve(performance.now() - window.__benchStart);
        });
        observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-render-state"] });
      });
      window.__benchStart = performance.now();
    });
    const started = Date.now();
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.waitForSelector('canvas[data-render-state="done"]', { timeout: 120000 });
    const polled = Date.now() - started;
    const firstPage = Math.round(await page.evaluate(() => window.__benchFirstPage));

    const t0 = process.hrtime.bigint();
    execFileSync("pdftoppm", ["-f", "1", "-l", "1", "-r", "100", "-png", path], { stdio: ["ignore", "ignore", "ignore"] });
    const pdftoppm = Number(process.hrtime.bigint() - t0) / 1e6;

    // Scroll from the first page to the last, one screen at a time, letting each screen render.
    const pages = Number(execFileSync("qpdf", ["--show-npages", path], { encoding: "utf8" }).trim());
    const area = page.locator('[data-testid="scroll-area"]');
    let peak = 0;
    const pids = await renderers(browser);
    for (;;) {
      const more = await area.evaluate((el) => {
        const before = el.scrollTop;
        el.scrollTop = before + el.clientHeight * 4;
        return el.scrollTop > before;
      });
      await page.waitForTimeout(20);
      for (const pid of pids) peak = Math.max(peak, status(pid).rss);
      if (!more) break;
    }
    await page.waitForSelector('.page[data-page="' + pages + '"] canvas[data-render-state="done"]', { timeout: 60000 });
    let hwm = 0;
    let rss = 0;
    for (const pid of pids) {
      const s = status(pid);
      hwm = Math.max(hwm, s.hwm);
      rss = Math.max(rss, s.rss);
    }
    console.log(
      `run ${run}: first page ${firstPage} ms (as polled: ${polled} ms; pdftoppm -f 1 -l 1: ${pdftoppm.toFixed(0)} ms); ` +
        `${pages} pages scrolled; renderer memory peak ${(Math.max(hwm, peak) / 1024).toFixed(0)} MB, ` +
        `at the end ${(rss / 1024).toFixed(0)} MB`,
    );
    await browser.close();
  }
} finally {
  server.kill("SIGTERM");
}
