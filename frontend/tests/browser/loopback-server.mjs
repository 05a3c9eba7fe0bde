// Starts the loopback test server (KIVORA_LOOPBACK_SERVER names its program) and answers {child, origin,
// token} once it listens; env adds to the test's environment.
import { spawn } from "node:child_process";

export function startLoopbackServer(program, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ["--max-seconds", "120"], {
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
