// The find bar in Debian's Chromium against the real dispatcher (the loopback test server): Ctrl+F on an
// open document, a query typed, the counter and the boxes over the words pdftotext places, Enter stepping on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, loadWindow, popplerWords, startServer } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let server;
let origin;
let token;
let browser;
let fixtures;

before(async () => {
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 300));
  fixtures = mkdtempSync(join(tmpdir(), "kivora-find-bar-"));
  execFileSync("python3", [join(here, "fixtures.py"), fixtures]);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

test("Ctrl+F, a query and its boxes over the right words; Enter steps to the next match", async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 820 } });
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) throw new Error(`unexpected request ${request.url()}`);
  });
  await loadWindow(page, origin, token);
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  const r = await fetch(origin + "/__kivora/test/dialog-answers", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token },
    body: JSON.stringify({ paths: [join(fixtures, "words.pdf")] }),
  });
  assert.equal(r.status, 200);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('canvas[data-render-state="done"]').length >= 1, null, {
    timeout: 20000,
  });
  await page.keyboard.press("Control+f");
  const field = page.getByRole("textbox", { name: "Find" });
  await field.waitFor();
  // A regular expression: the three words of the page that begin with A, B or C.
  await page.getByRole("button", { name: ".*" }).click();
  await field.fill("\\b[A-C]\\w+");
  const counter = page.getByTestId("find-counter");
  await page.waitForFunction(() => document.querySelector("[data-testid=find-counter]")?.textContent === "1/3", null, {
    timeout: 10000,
  });
  // The boxes follow the counter by a render of the page.
  await page.waitForFunction(() => document.querySelectorAll("rect.find-match").length >= 3, null, { timeout: 10000 });
  const boxes = await page.locator("rect.find-match").evaluateAll((rects) =>
    rects.map((r) => ({ active: r.classList.contains("active"), rect: r.getAttribute("data-pdf-rect").split(" ").map(Number) })),
  );
  assert.equal(boxes.length, 3);
  assert.deepEqual(
    boxes.map((b) => b.active),
    [true, false, false],
  );
  const words = popplerWords(join(fixtures, "words.pdf"));
  for (const [i, name] of ["Alpha", "Bravo", "Charlie"].entries()) {
    const w = words.find((x) => x.text === name);
    const [x, y, width, height] = boxes[i].rect;
    // The box covers the word's glyphs (one point of margin each side) and its line.
    assert.ok(Math.abs(x + 1 - w.x0) <= 1.5 && Math.abs(x + width - 1 - w.x1) <= 1.5, `${name}: ${boxes[i].rect} vs ${JSON.stringify(w)}`);
    assert.ok(y <= w.y0 + 1 && y + height >= w.y1 - 1, `${name}: ${boxes[i].rect} vs ${JSON.stringify(w)}`);
  }
  await field.press("Enter");
  assert.equal(await counter.textContent(), "2/3");
  await field.press("Shift+Enter");
  await field.press("Shift+Enter");
  assert.equal(await counter.textContent(), "3/3");
  await field.fill("(");
  await page.getByText(/^Invalid pattern: /).waitFor({ timeout: 10000 });
  assert.equal(await counter.textContent(), "0/0");
  await page.screenshot({ path: join(fixtures, "find-bar.png") });
  await page.close();
});
