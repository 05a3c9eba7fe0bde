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
