// The More menu in Chromium against the real dispatcher (the loopback test server): its items, the panels'
// check items and Copy; Bates numbers and exhibit marks on the open document, saved through the real save
// road and judged by pdftotext (the words and where a reader sees them) and PyMuPDF; About's open-source
// notices against the packages' own licence files.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, postJson, settle, startServer } from "./harness.mjs";
import { newWindow } from "./documents.mjs";

const frontend = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
let server;
let origin;
let token;
let browser;
let dir;

const post = (path, body) => postJson(origin, token, path, body);
const answerDialogs = async (...paths) => assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths }), {});

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-more-"));
  // many.pdf: twelve pages; tilted.pdf: three, the second turned by 45° (no stamp can be placed), the third
  // by a quarter turn.
  execFileSync("python3", [join(frontend, "tests", "browser", "fixtures.py"), dir]);
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 400, {
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CONFIG_HOME: join(dir, "config"),
  }));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (dir && !process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
});

async function openDoc(page, file) {
  await answerDialogs(file);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
}

async function more(page, name) {
  await page.getByRole("button", { name: "More ▾" }).click();
  await page.getByRole("menuitem", { name }).click();
}

// Saves the open document through the real save road and answers the path written.
async function saveAs(page, name) {
  const out = join(dir, name);
  await answerDialogs(out);
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.locator(".file-name", { hasText: name }).waitFor({ timeout: 20000 });
  return out;
}

// Per page, the words PyMuPDF reads with their boxes as the reader sees the page (turned by the page's
// rotation): x from the left, `top` down from the upper edge, `bottom` up from the lower edge; and the shown
// size of the page.
function readPages(file) {
  const script = [
    "import fitz,sys,json",
    "out=[]",
    "for p in fitz.open(sys.argv[1]):",
    "  ws=[]",
    "  for w in p.get_text('words'):",
    "    r=fitz.Rect(w[:4])*p.rotation_matrix",
    "    ws.append({'text':w[4],'x0':r.x0,'x1':r.x1,'top':r.y0,'bottom':p.rect.height-r.y1})",
    "  out.append({'width':p.rect.width,'height':p.rect.height,'words':ws})",
    "print(json.dumps(out))",
  ].join("\n");
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, file]).toString());
}

// pdftotext's words of every page, an independent second reader.
function popplerPages(file, count) {
  return Array.from({ length: count }, (_, i) =>
    execFileSync("pdftotext", ["-f", String(i + 1), "-l", String(i + 1), file, "-"]).toString().split(/\s+/).filter((w) => w !== ""),
  );
}

const stampsOf = (pages, re) => pages.map((p) => p.words.filter((w) => re.test(w.text)));

test("the More menu lists its items in order, the panels as check items, and Copy copies the page's selection", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    await page.getByRole("button", { name: "More ▾" }).click();
    assert.deepEqual(await page.getByRole("menu").locator("button").allTextContents(), ["Check a redacted PDF…", "About Kivora…"]);
    // Escape closes the menu while the focus is still on its button, and leaves the focus there.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "More ▾");
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached", timeout: 2000 });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "More ▾");

    await openDoc(page, join(dir, "many.pdf"));
    await page.getByRole("button", { name: "More ▾" }).click();
    const menu = page.getByRole("menu");
    assert.deepEqual(await menu.locator("button").allTextContents(), [
      "Check a redacted PDF…",
      "Page thumbnails",
      "Outline",
      "Form fields",
      "Comments",
      "Sign document (PAdES)",
      "Copy",
      "Replace selected text…",
      "Select all text",
      "Print…",
      "Bates numbering…",
      "Exhibit marks…",
      "Export as PNG…",
      "About Kivora…",
    ]);
    assert.equal(await menu.getByRole("menuitemcheckbox").count(), 5);
    assert.ok(await menu.getByRole("menuitem", { name: "Copy" }).isDisabled(), "Copy without a selection");
    // An item's hint is no tooltip of its own (the desktop would draw it over the items below), and while
    // the menu is open nothing outside it shows a tooltip over it either.
    assert.equal(await menu.getByRole("menuitem", { name: "Bates numbering…" }).getAttribute("aria-description"), "Stamp sequential production numbers onto every page, before sealing");
    assert.equal(await menu.getByRole("menuitem", { name: "Exhibit marks…" }).getAttribute("aria-description"), "Stamp an exhibit label on the document, before sealing");
    assert.equal(await page.locator("[title]").count(), 0, "a tooltip while the menu is open");
    // The hint shows beside the menu after the pointer rests on the item, covering none of its items.
    await menu.getByRole("menuitem", { name: "Bates numbering…" }).hover();
    const hint = menu.getByRole("tooltip");
    await hint.waitFor();
    assert.equal(await hint.textContent(), "Stamp sequential production numbers onto every page, before sealing");
    const hintBox = await hint.boundingBox();
    for (const itemBox of await menu.locator("button").evaluateAll((items) => items.map((b) => b.getBoundingClientRect().toJSON()))) {
      const apart =
        hintBox.x >= itemBox.right || hintBox.x + hintBox.width <= itemBox.left || hintBox.y >= itemBox.bottom || hintBox.y + hintBox.height <= itemBox.top;
      assert.ok(apart, `the hint covers an item at ${JSON.stringify(itemBox)}`);
    }
    await menu.getByRole("menuitem", { name: "Print…" }).hover();
    await hint.waitFor({ state: "detached" });

    // A check item shows its panel and reads checked until it is chosen again.
    await menu.getByRole("menuitemcheckbox", { name: "Form fields", checked: false }).click();
    await page.getByRole("complementary", { name: "Form fields" }).waitFor();
    // Closed, the menu gives the window its tooltips back.
    assert.equal(await page.getByRole("button", { name: "More ▾" }).getAttribute("title"), "More actions");
    assert.equal(await page.locator("[data-held-title]").count(), 0);
    await page.getByRole("button", { name: "More ▾" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Form fields", checked: true }).click();
    await page.getByRole("complementary", { name: "Form fields" }).waitFor({ state: "detached" });

    // Copy: the text selected on the page goes to the clipboard.
    await more(page, "Select all text");
    await page.waitForFunction(() => (window.getSelection()?.toString() ?? "").includes("Page"));
    const selected = await page.evaluate(() => window.getSelection().toString());
    await page.evaluate(() => navigator.clipboard.writeText("nothing copied yet"));
    await more(page, "Copy");
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) !== "nothing copied yet", null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), selected);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("Bates numbering: the dialog's checks and preview, the numbers where the reader sees them, a turned page reported and kept", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page, join(dir, "tilted.pdf"));
    await more(page, "Bates numbering…");
    const dialog = page.getByRole("dialog", { name: "Bates numbering" });
    await dialog.getByText("Stamped into the page before the document is sealed — so removing or renumbering a stamp breaks verification.").waitFor();
    const apply = dialog.getByRole("button", { name: "Apply numbering" });
    const problem = dialog.getByRole("alert");
    await dialog.getByLabel("Prefix").fill("SMITH");
    await dialog.getByText("Will stamp SMITH000001 – SMITH000003 across 3 page(s).").waitFor();
    assert.equal(await dialog.locator(".stamp-preview").textContent(), "SMITH000001");
    // Every refusal of the dialog, with its text, and the button disabled while it stands.
    for (const [field, value, text] of [
      ["Start at", "999998", "6 digits cannot hold 1000000 — the run would produce duplicate numbers. Use at least 7."],
      ["Digits", "13", "Digits must be between 1 and 12."],
      ["Prefix", "SMITHŁ", "Prefix/suffix contains characters the stamp font cannot encode: Ł"],
      ["Page range", "5", "Pages must be between 1 and 3"],
    ]) {
      const box = dialog.getByLabel(field, { exact: true });
      const before = await box.inputValue();
      await box.fill(value);
      await problem.getByText(text, { exact: true }).waitFor();
      assert.ok(await apply.isDisabled(), `${field} ${value}`);
      assert.equal(await dialog.locator(".stamp-preview").textContent(), "—");
      await box.fill(before);
      if (field === "Page range") await dialog.getByRole("radio", { name: "All 3" }).check();
      await problem.waitFor({ state: "detached" });
    }
    await dialog.getByRole("button", { name: "top left" }).click();
    assert.equal(await dialog.getByRole("button", { name: "top left" }).getAttribute("aria-pressed"), "true");
    await dialog.getByRole("button", { name: "bottom right" }).click();
    await apply.click();
    await dialog.waitFor({ state: "detached" });
    const notice = page.locator(".dialog-message");
    await notice.waitFor();
    assert.equal(
      await notice.textContent(),
      "1 page(s) were not numbered (2) — their rotation is not a multiple of 90°, so a stamp could not be placed reliably. Number those pages by hand before producing this set.",
    );
    await page.getByRole("button", { name: "OK" }).click();

    const out = await saveAs(page, "tilted.numbered.pdf");
    const pages = readPages(out);
    const stamps = stampsOf(pages, /^SMITH/);
    // The page at list position k takes offset k, also after a skipped page.
    assert.deepEqual(stamps.map((s) => s.map((w) => w.text)), [["SMITH000001"], [], ["SMITH000003"]]);
    assert.deepEqual(popplerPages(out, 3).map((words) => words.filter((w) => w.startsWith("SMITH"))), [["SMITH000001"], [], ["SMITH000003"]]);
    // Bottom right as the reader sees the page, 36 pt from both edges (the quarter-turned page too).
    for (const i of [0, 2]) {
      const [w] = stamps[i];
      assert.ok(Math.abs(pages[i].width - 36 - w.x1) < 1.5, `page ${i + 1} right margin ${pages[i].width - w.x1}`);
      assert.ok(w.bottom > 30 && w.bottom < 37, `page ${i + 1} bottom margin ${w.bottom}`);
    }
    // The change is one undo step.
    await page.getByRole("button", { name: "Undo" }).click();
    const undone = await saveAs(page, "tilted.undone.pdf");
    assert.deepEqual(stampsOf(readPages(undone), /^SMITH/).flat(), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("Bates numbering over a page range numbers only those pages, from the start", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page, join(dir, "many.pdf"));
    await more(page, "Bates numbering…");
    const dialog = page.getByRole("dialog", { name: "Bates numbering" });
    await dialog.getByLabel("Page range").fill("2-3");
    await dialog.getByText("Will stamp 000001 – 000002 across 2 page(s).").waitFor();
    await dialog.getByRole("button", { name: "top center" }).click();
    await dialog.getByRole("button", { name: "Apply numbering" }).click();
    await dialog.waitFor({ state: "detached" });
    const out = await saveAs(page, "many.numbered.pdf");
    const pages = readPages(out);
    const stamps = stampsOf(pages, /^\d{6}$/);
    assert.deepEqual(stamps.map((s) => s.map((w) => w.text)), [[], ["000001"], ["000002"], ...Array(9).fill([])]);
    for (const [w] of stamps.slice(1, 3)) {
      assert.ok(Math.abs((w.x0 + w.x1) / 2 - 306) < 1.5, `centred: ${w.x0}..${w.x1}`);
      assert.ok(w.top > 30 && w.top < 40, `36 pt under the top edge: ${w.top}`);
    }
    assert.equal(await page.locator(".dialog-message").count(), 0, "no page was skipped");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("Exhibit marks: the label, its preview and checks, every page marked but the turned one, which is reported", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page, join(dir, "tilted.pdf"));
    await more(page, "Exhibit marks…");
    const dialog = page.getByRole("dialog", { name: "Exhibit marks" });
    await dialog.getByText("Uses the same placement as Bates numbers.", { exact: false }).waitFor();
    const preview = dialog.locator(".stamp-preview");
    assert.equal(await preview.textContent(), "Exhibit A");
    const apply = dialog.getByRole("button", { name: "Apply marks" });
    for (const [field, value, text] of [
      ["Start at", "A1", "Start must be letters only, e.g. A."],
      ["Margin (pt)", "-1", "Margin must be 0 or more."],
    ]) {
      const box = dialog.getByLabel(field, { exact: true });
      const before = await box.inputValue();
      await box.fill(value);
      await dialog.getByRole("alert").getByText(text, { exact: true }).waitFor();
      assert.ok(await apply.isDisabled());
      assert.equal(await preview.textContent(), "—");
      await box.fill(before);
    }
    // Changing the sequence starts it again; numbers must be 1 or more.
    await dialog.getByLabel("Sequence").selectOption("numbers");
    assert.equal(await dialog.getByLabel("Start at").inputValue(), "1");
    await dialog.getByLabel("Start at").fill("0");
    await dialog.getByRole("alert").getByText("Start must be a whole number of 1 or more.").waitFor();
    await dialog.getByLabel("Sequence").selectOption("letters");
    // An empty label word with prefix and suffix marks "(B)".
    await dialog.getByLabel("Label").fill("");
    await dialog.getByLabel("Start at").fill("b");
    await dialog.getByLabel("Prefix").fill("(");
    await dialog.getByLabel("Suffix").fill(")");
    assert.equal(await preview.textContent(), "(B)");
    await dialog.getByLabel("Applies to").selectOption("every");
    await dialog.getByRole("button", { name: "top left" }).click();
    await apply.click();
    const skipped = page.getByRole("dialog", { name: "1 page was not marked" });
    await skipped.waitFor();
    assert.equal(
      await skipped.locator(".dialog-message").textContent(),
      "Page 2 has a rotation that is not a multiple of 90°, so the mark could not be placed reliably.\n\nMark those pages by hand before producing this document.",
    );
    await skipped.getByRole("button", { name: "OK" }).click();
    const out = await saveAs(page, "tilted.marked.pdf");
    const pages = readPages(out);
    const marks = stampsOf(pages, /^\(B\)$/);
    assert.deepEqual(marks.map((m) => m.length), [1, 0, 1]);
    for (const i of [0, 2]) {
      const [w] = marks[i];
      assert.ok(Math.abs(w.x0 - 18) < 1.5 && w.top > 12 && w.top < 22, `page ${i + 1} top left: ${w.x0}, ${w.top}`);
    }
    assert.deepEqual(popplerPages(out, 3).map((words) => words.filter((w) => w === "(B)").length), [1, 0, 1]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("About's Open-source licenses shows the notices made from the packages' own licence files", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await more(page, "About Kivora…");
    const about = page.getByRole("dialog", { name: "About Kivora" });
    await about.getByRole("link", { name: "Open-source licenses" }).click();
    const dialog = page.getByRole("dialog", { name: "Open Source Licenses" });
    const notices = dialog.getByLabel("Notices");
    await page.waitForFunction(() => document.querySelector("pre.licenses")?.textContent.includes("--- libc6 "), null, { timeout: 20000 });
    const text = await notices.textContent();
    // The front end's packages with their own licence texts, and the Debian packages of the native side.
    for (const name of ["pdf-lib", "pdfjs-dist", "react", "tesseract.js"]) {
      const dir = join(frontend, "node_modules", name);
      const version = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).version;
      assert.ok(text.includes(`--- ${name} ${version} (npm package`), name);
      const licence = ["LICENSE", "LICENSE.md"].map((f) => join(dir, f)).find((f) => { try { return readFileSync(f); } catch { return false; } });
      assert.ok(text.includes(readFileSync(licence, "utf8").trim()), `${name}'s licence text`);
    }
    for (const pkg of ["libwebkit2gtk-4.1-0", "libssl3", "qpdf", "fonts-liberation2"]) {
      assert.ok(text.includes(readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8").trim()), pkg);
    }
    // The notices scroll inside the dialog; its × closes it and leaves About open.
    assert.ok(await notices.evaluate((el) => el.scrollHeight > el.clientHeight));
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(await about.isVisible());
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
