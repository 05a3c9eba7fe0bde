// Browser tests of the window and the page viewer: the built front end against the real dispatcher over
// the loopback test server, whose file dialogs and message boxes answer what the test queues. Fixtures come
// from fixtures.py (Python and qpdf); the word boxes from pdftotext -bbox and the CJK text from mutool.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, postJson, settle, startServer, waitForRender, loadWindow } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let server;
let origin;
let token;
let browser;
let fixtures;

const post = (path, body) => postJson(origin, token, path, body);

async function get(path) {
  return (await fetch(origin + path, { headers: { "X-Kivora-Token": token } })).json();
}

before(async () => {
  fixtures = mkdtempSync(join(tmpdir(), "kivora-window-"));
  // The program's data (review sessions above all) goes to a folder of the test's own.
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 300, { KIVORA_DATA_DIR: join(fixtures, "data") }));
  execFileSync("python3", [join(here, "fixtures.py"), fixtures]);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

// A fresh window at the given device pixel ratio; `reminderDue` starts it with the update reminder last
// shown long ago, so that the banner comes 4 seconds after start.
async function newWindow(deviceScaleFactor = 1, { reminderDue = false } = {}) {
  const context = await browser.newContext({ deviceScaleFactor, viewport: { width: 1200, height: 820 } });
  const page = await context.newPage();
  if (reminderDue) await page.addInitScript(() => window.localStorage.setItem("kivora.updates.reminderLast", "0"));
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) throw new Error(`unexpected request ${request.url()}`);
  });
  const warnings = [];
  page.on("console", (m) => warnings.push(m.text()));
  await loadWindow(page, origin, token);
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  return { page, context, warnings };
}

// Opens a fixture through the Open dialog (the loopback dialog answers with its path).
async function openThroughDialog(page, name) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [join(fixtures, name)] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
}

async function emit(event, payload) {
  assert.deepEqual(await post("/__kivora/test/emit", { event, payload }), {});
}

async function drag(page, x0, y0, x1, y1) {
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2);
  await page.mouse.move(x1, y1);
  await page.mouse.up();
}

async function selectedText(page) {
  await page.locator('[data-testid="scroll-area"]').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+a");
  return page.evaluate(() => window.getSelection()?.toString() ?? "");
}

// The word's box from pdftotext -bbox, in the page's unrotated user space (y upwards). For a page turned
// by 90 degrees, the displayed x runs along user y and the displayed y along user x.
function wordBox(file, word, rotated) {
  const xml = execFileSync("pdftotext", ["-bbox", join(fixtures, file), "-"]).toString();
  const m = new RegExp(`xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${word}<`).exec(xml);
  assert.ok(m, `${word} in ${file}`);
  const [xMin, yMin, xMax, yMax] = m.slice(1).map(Number);
  if (rotated) return { x: yMin, y: xMin, width: yMax - yMin, height: xMax - xMin };
  return { x: xMin, y: 792 - yMax, width: xMax - xMin, height: yMax - yMin };
}

for (const dpr of [1, 2]) {
  test(`a Redact region on a rotated page is stored in user space over the word, whose text leaves the selection (device ratio ${dpr})`, async () => {
    const { page, context } = await newWindow(dpr);
    try {
      await openThroughDialog(page, "rotated.pdf");
      await settle(page);
      await page.getByRole("tab", { name: "rotated.pdf" }).waitFor();
      const before = await selectedText(page);
      assert.match(before, /Echo/);

      // Drag exactly over the word as the page shows it: CSS scale = canvas width / 792 (the turned page).
      const echo = wordBox("rotated.pdf", "Echo", true);
      await page.getByRole("button", { name: "Redact", exact: true }).click();
      await page.getByText("Drag to mark regions to remove.", { exact: false }).waitFor();
      const box = await page.locator("canvas").first().boundingBox();
      const s = box.width / 792;
      await drag(
        page,
        box.x + s * echo.y,
        box.y + s * echo.x,
        box.x + s * (echo.y + echo.height),
        box.y + s * (echo.x + echo.width),
      );
      const stored = await page.locator("rect.region").first().getAttribute("data-pdf-rect");
      const [x, y, w, h] = stored.split(" ").map(Number);
      for (const [got, want, what] of [
        [x, echo.x, "x"],
        [y, echo.y, "y"],
        [w, echo.width, "width"],
        [h, echo.height, "height"],
      ])
        assert.ok(Math.abs(got - want) <= 1, `${what}: ${got} against ${want} (stored ${stored}, word ${JSON.stringify(echo)}, canvas ${JSON.stringify(box)})`);
      await page.getByText("1 redaction pending").or(page.getByText("2 redactions pending")).waitFor();

      const after = await selectedText(page);
      assert.doesNotMatch(after, /Echo/);
      assert.match(after, /Alpha/);
      assert.match(after, /India/);

      // Deleting the regions makes the word selectable again.
      await page.keyboard.press("Escape");
      while ((await page.locator("g.region-delete").count()) > 0) await page.locator("g.region-delete").last().click();
      assert.match(await selectedText(page), /Echo/);
    } finally {
      await context.close();
    }
  });
}

test("a Type0 font on the predefined CMap UniJIS-UCS2-H gives the text layer what mutool extracts", async () => {
  const { page, context } = await newWindow(1);
  try {
    await openThroughDialog(page, "cjk.pdf");
    await waitForRender(page);
    await page.waitForFunction(() => {
      const layer = document.querySelector(".textLayer");
      return layer && layer.style.visibility !== "hidden" && layer.textContent.length > 0;
    });
    const layerText = await page.evaluate(() => document.querySelector(".textLayer").textContent.replace(/\s+/g, ""));
    const oracle = execFileSync("mutool", ["draw", "-q", "-F", "txt", join(fixtures, "cjk.pdf")])
      .toString()
      .replace(/\s+/g, "");
    assert.equal(oracle, "日本語テキスト");
    assert.equal(layerText, oracle);
  } finally {
    await context.close();
  }
});

test("an encrypted file asks for its open password, and Cancel ends the open quietly", async () => {
  const { page, context } = await newWindow(1);
  try {
    await openThroughDialog(page, "locked.pdf");
    const prompt = page.getByRole("dialog", { name: "Password required" });
    await prompt.waitFor();
    await prompt.getByText("\u201clocked.pdf\u201d is password-protected. Enter its open password to view and redact it.").waitFor();
    assert.equal(await prompt.getByRole("button", { name: "Unlock" }).isDisabled(), true);
    await prompt.getByRole("textbox", { name: "PDF open password" }).fill("secret");
    assert.equal(await prompt.getByRole("button", { name: "Unlock" }).isDisabled(), false);
    await prompt.getByRole("button", { name: "Cancel" }).click();
    await prompt.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("tab").count(), 0);
    assert.equal(await page.getByRole("dialog").count(), 0);
  } finally {
    await context.close();
  }
});

test("the outline shows 2,000 items, 33 levels, and no page for a bookmark to a missing page", async () => {
  const { page, context } = await newWindow(1);
  try {
    await openThroughDialog(page, "outline.pdf");
    await waitForRender(page);
    await emit("menu", "panel_outline");
    const tree = page.getByRole("tree", { name: "Document outline" });
    await tree.waitFor({ timeout: 20000 });
    assert.equal(await tree.getByRole("treeitem").count(), 2000);
    assert.equal(await tree.getByText("Depth 32", { exact: true }).count(), 1);
    assert.equal(await tree.getByText("Depth 33", { exact: true }).count(), 0);
    const missing = tree.locator('[data-id="1"]');
    assert.equal(await missing.locator(".outline-page").count(), 0);
    assert.equal(await tree.getByText("Under missing").count(), 1);
    await missing.focus();
    await page.keyboard.press("Enter");
    await tree.getByText("Under missing").waitFor({ state: "detached" });
  } finally {
    await context.close();
  }
});

test("the update reminder floats over the window: the pages stay where they are while it is shown and after it is dismissed", async () => {
  const { page, context } = await newWindow(1, { reminderDue: true });
  try {
    await openThroughDialog(page, "rotated.pdf");
    await settle(page);
    const banner = page.getByRole("region", { name: "Updates" });
    await banner.waitFor({ timeout: 10000 });
    const page1 = page.locator('canvas[data-render-state="done"]').first();
    const shown = await page1.boundingBox();
    const box = await banner.boundingBox();
    assert.ok(box.y + box.height <= 820 && box.y > 410, `the banner sits low in the window: ${JSON.stringify(box)}`);
    await banner.getByRole("button", { name: "dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(await page1.boundingBox(), shown);
  } finally {
    await context.close();
  }
});

test("closing the window with two documents holding regions asks through the several-documents box", async () => {
  const { page, context } = await newWindow(1);
  try {
    for (const name of ["words.pdf", "many.pdf"]) {
      await openThroughDialog(page, name);
      await page.getByRole("tab", { name, selected: true }).waitFor();
      await waitForRender(page);
      await emit("menu", "tool_redact");
      await page.getByRole("button", { name: "Redact", pressed: true }).waitFor();
      await page.getByText("Drag to mark regions to remove.", { exact: false }).waitFor();
      const box = await page.locator("canvas").first().boundingBox();
      await drag(page, box.x + 40, box.y + 40, box.x + 140, box.y + 90);
      await page.getByText("1 redaction pending").waitFor();
    }
    await page.getByRole("tab", { name: "words.pdf (unsaved edits)" }).waitFor();
    const shownBefore = (await get("/__kivora/test/message-boxes")).length;
    assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Cancel"] }), {});
    assert.deepEqual(await post("/__kivora/test/exit-request", {}), { decision: "prevent" });
    let boxes = [];
    for (let i = 0; i < 100 && boxes.length <= shownBefore; i++) {
      boxes = await get("/__kivora/test/message-boxes");
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(boxes[shownBefore], {
      title: "Unsaved changes in several documents",
      message:
        "2 open documents have edits that may not have been saved. Save works one document at a time \u2014 Cancel, then switch to each tab and save it, or discard them all and close.",
      buttons: ["Discard All and Close", "Cancel"],
    });
    // Undo takes the active document's region away; the other document still holds one.
    await page.locator('[data-testid="scroll-area"]').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+z");
    await page.getByText("1 redaction pending").waitFor({ state: "detached" });
  } finally {
    await context.close();
  }
});

test("an e-mail opens through the Open dialog as a PDF in memory with its notice, and opening it again switches to its tab", async () => {
  // An HTML-only message written by Python's email package, under a capitalised extension.
  const mails = join(fixtures, "mails");
  execFileSync("python3", [join(here, "..", "unit", "make_emails.py"), mails, "--small"]);
  copyFileSync(join(mails, "html_only.eml"), join(fixtures, "Mail.EML"));
  // The regions the test before left pending were kept as review sessions (words.pdf's would ask to be
  // restored); this test opens the file afresh.
  rmSync(join(fixtures, "data", "sessions"), { recursive: true, force: true });
  const { page, context } = await newWindow(1);
  try {
    await openThroughDialog(page, "Mail.EML");
    await page.getByRole("tab", { name: "Mail.eml.pdf", selected: true }).waitFor();
    await waitForRender(page);
    const banner = page.getByRole("region", { name: "Email import" });
    assert.match(await banner.textContent(), /^📧 Converted email to a redactable PDF \(in memory — nothing written to disk until you save\)\. Remote content was not loaded\. HTML body rendered as text\./);
    await page.waitForFunction(() => document.querySelector(".textLayer")?.textContent.includes("Show <b> literally"), null, { timeout: 10000 });
    assert.ok(!existsSync(join(fixtures, "Mail.eml.pdf")), "nothing is written to disk");

    await openThroughDialog(page, "words.pdf");
    await page.getByRole("tab", { name: "words.pdf", selected: true }).waitFor();
    await banner.waitFor({ state: "detached" });
    await openThroughDialog(page, "Mail.EML");
    await page.getByRole("tab", { name: "Mail.eml.pdf", selected: true }).waitFor();
    assert.deepEqual(await page.getByRole("tab").allTextContents(), ["Mail.eml.pdf", "words.pdf"]);
    await banner.getByRole("button", { name: "dismiss" }).click();
    await banner.waitFor({ state: "detached" });
  } finally {
    await context.close();
  }
});

test("opens in order from the command line and drops, shows a failed open, and switches to a path already open", async () => {
  // The regions the test before left pending were kept as review sessions; this test opens those files
  // afresh.
  rmSync(join(fixtures, "data", "sessions"), { recursive: true, force: true });
  const { page, context } = await newWindow(1);
  try {
    // Opening through the dialog approves the paths; later opens of the same paths come as events.
    await openThroughDialog(page, "words.pdf");
    await waitForRender(page);
    await openThroughDialog(page, "many.pdf");
    await page.getByRole("tab", { name: "many.pdf" }).waitFor();
    await page.getByRole("button", { name: "Close many.pdf" }).click();
    await page.getByRole("tab", { name: "many.pdf" }).waitFor({ state: "detached" });

    await emit("open-document", join(fixtures, "corrupt.pdf"));
    await emit("open-document", join(fixtures, "many.pdf"));
    await emit("open-document", join(fixtures, "words.pdf"));
    const failure = page.getByRole("dialog", { name: "Could not open file" });
    await failure.waitFor();
    await failure.getByRole("button", { name: "OK" }).click();
    await page.getByRole("tab", { name: "many.pdf" }).waitFor();
    // words.pdf was open already: its tab is active again and no third tab exists.
    await page.getByRole("tab", { name: "words.pdf", selected: true }).waitFor();
    assert.deepEqual(await page.getByRole("tab").allTextContents(), ["words.pdf", "many.pdf"]);

    // Going to a page clamps; Ctrl+Tab wraps around the two tabs.
    await page.getByRole("tab", { name: "many.pdf" }).click();
    await waitForRender(page);
    const pageBox = page.getByRole("textbox", { name: "Page number" });
    await pageBox.fill("9999");
    await pageBox.press("Enter");
    await page.getByText("Page 12 of 12").waitFor();
    await page.locator('[data-testid="scroll-area"]').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Home");
    await page.getByText("Page 1 of 12").waitFor();
    await page.keyboard.press("Control+Tab");
    await page.getByRole("tab", { name: "words.pdf", selected: true }).waitFor();
  } finally {
    await context.close();
  }
});
