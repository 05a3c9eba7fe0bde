// What the browser tests share: the loopback test server (the real dispatcher; KIVORA_LOOPBACK_SERVER
// names its program) and Debian's Chromium through playwright-core.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// env adds to the test's environment, args to the program's arguments. Without a KIVORA_DATA_DIR of the
// test's own, the program's data (review sessions, saved signatures) goes to a temporary folder rather than
// the home of whoever runs the tests, removed when the server ends.
export function startServer(program, maxSeconds = 120, env = {}, args = []) {
  return new Promise((resolve, reject) => {
    const data = env.KIVORA_DATA_DIR ? null : mkdtempSync(join(tmpdir(), "kivora-data-"));
    const child = spawn(program, ["--max-seconds", String(maxSeconds), ...args], {
      stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, ...(data ? { KIVORA_DATA_DIR: data } : {}), ...env },
    });
    if (data) child.on("exit", () => rmSync(data, { recursive: true, force: true }));
    let out = "";
    const timer = setTimeout(() => reject(new Error("the loopback server did not start")), 10000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)\ntoken ([0-9a-f]+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, origin: m[1], token: m[2] });
      }
    });
    child.on("error", reject);
  });
}

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function launchChromium() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
}

// A JSON POST to the test server's own endpoints; answers the JSON reply.
export async function postJson(origin, token, path, body) {
  const r = await fetch(origin + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token },
    body: JSON.stringify(body),
  });
  return r.json();
}

// Opens the window's page. The page script giving `window.__KIVORA__` is a separate request; on a machine
// busy enough for that request to be lost the page has no native half, so the load is tried once more
// rather than every later call failing far from the cause.
// The update reminder banner comes 4 seconds after a window first starts on a fresh profile and floats over
// the window's lower left corner: a test's window starts as if it had just been shown, so the banner never
// covers what a test clicks.
const reminderShownKey = "kivora.updates.reminderLast";

// The desktop shell notes every press of the primary button and of Return, Enter or the space bar that the
// user makes in the window (never an event the page's script makes); the test server learns of Chromium's
// real input the same way, before the page sees the event: trusted events only, told synchronously.
function noteRealInput() {
  const note = (e) => {
    if (!e.isTrusted) return;
    const activates = e.type === "pointerdown" ? e.button === 0 : (e.key === "Enter" || e.key === " ") && !e.ctrlKey && !e.altKey && !e.metaKey;
    if (!activates) return;
    const r = new XMLHttpRequest();
    r.open("POST", "/__kivora/test/user-action", false);
    r.setRequestHeader("Content-Type", "application/json");
    r.send("{}");
  };
  window.addEventListener("pointerdown", note, true);
  window.addEventListener("keydown", note, true);
}

export async function loadWindow(page, origin, token) {
  const url = origin + "/index.html?kivora_token=" + token;
  await page.addInitScript(noteRealInput);
  await page.addInitScript((key) => {
    try {
      if (window.localStorage.getItem(key) === null) window.localStorage.setItem(key, String(Date.now()));
    } catch {
      // A page without storage shows the reminder; the tests that meet it wait for what they click.
    }
  }, reminderShownKey);
  for (let attempt = 1; ; attempt++) {
    await page.goto(url);
    try {
      await page.waitForFunction(() => window.__KIVORA__ !== undefined, null, { timeout: 10000 });
      return;
    } catch (e) {
      if (attempt >= 2) throw new Error("the page script giving window.__KIVORA__ did not load: " + e.message);
      console.error("# the page script did not load; loading the page again");
    }
  }
}

// A command called through the test server's bridge endpoint as the page calls it (from its own origin);
// answers the command's value and throws its error text.
export async function invokeCommand(origin, token, name, args) {
  const r = await fetch(origin + "/__kivora/ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token, Origin: origin },
    body: JSON.stringify({ name, args }),
  });
  const answer = await r.json();
  if ("err" in answer) throw new Error(answer.err);
  return answer.ok;
}

export async function waitForRender(page, count = 1) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('canvas[data-render-state="done"]').length >= n,
    count,
    { timeout: 20000 },
  );
}

// Waits until the first page has rendered and stays where it is (the view fits the width once the first
// page's size is known, which draws the page again at the new scale).
export async function settle(page) {
  await waitForRender(page);
  let last = "";
  for (let i = 0; i < 50; i++) {
    const now = await page.evaluate(() => {
      const c = document.querySelector("canvas");
      const r = c?.getBoundingClientRect();
      return r ? `${c.dataset.renderState} ${r.x} ${r.y} ${r.width} ${r.height}` : "";
    });
    if (now === last && now.startsWith("done")) return;
    last = now;
    await new Promise((r) => setTimeout(r, 300));
  }
  throw new Error("the page did not settle: " + last);
}

// pdftotext's word boxes in PDF points, y upwards.
export function popplerWords(path) {
  const html = execFileSync("pdftotext", ["-bbox", path, "-"], { encoding: "utf8" });
  const height = Number(/<page width="[\d.]+" height="([\d.]+)"/.exec(html)[1]);
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map(
    (m) => ({ text: m[5], x0: +m[1], x1: +m[3], y0: height - +m[4], y1: height - +m[2] }),
  );
}

// Records every bridge command the page calls from now on, with its time in ms as the page saw it (the
// call's JSON text heads the request body; X-Kivora-Lengths gives its length). bridgeCalls answers the calls
// recorded since the last time it was asked.
export async function recordBridgeCalls(page) {
  await page.evaluate(() => {
    const calls = (window.__bridgeCalls = []);
    const plain = window.fetch.bind(window);
    window.fetch = async (url, init) => {
      if (!String(url).includes("/__kivora/ipc") || !(init?.body instanceof Blob)) return plain(url, init);
      const first = Number(String(init.headers?.["X-Kivora-Lengths"] ?? "").split(",")[0]);
      const name = JSON.parse(await init.body.slice(0, first).text()).name;
      const began = performance.now();
      try {
        return await plain(url, init);
      } finally {
        calls.push({ name, ms: performance.now() - began });
      }
    };
  });
}

export const bridgeCalls = (page) => page.evaluate(() => window.__bridgeCalls.splice(0));

// What Debian's tesseract reads on a 150 dpi render of a file's first page (the render written into dir).
export function tesseractReadsPage(pdf, dir) {
  const prefix = join(dir, "render-" + Date.now());
  execFileSync("pdftoppm", ["-r", "150", "-png", "-singlefile", "-f", "1", "-l", "1", pdf, prefix]);
  // One thread: OpenMP's spinning threads make it crawl on a busy machine.
  return execFileSync("tesseract", [prefix + ".png", "-"], {
    stdio: ["ignore", "pipe", "ignore"],
    env: { ...process.env, OMP_THREAD_LIMIT: "1" },
  }).toString();
}
