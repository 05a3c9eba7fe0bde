// What the browser tests share: the loopback test server (the real dispatcher; KIVORA_LOOPBACK_SERVER
// names its program) and Debian's Chromium through playwright-core.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";

// env adds to the test's environment.
export function startServer(program, maxSeconds = 120, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ["--max-seconds", String(maxSeconds)], {
      stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, ...env },
    });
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
