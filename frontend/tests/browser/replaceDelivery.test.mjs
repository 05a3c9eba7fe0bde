// Replace all, Replace selected text and the personal-data review in Chromium against the real dispatcher
// (the loopback test server): a LibreOffice letter, the find bar or the dialogs, the confirmation, the
// first-export notice and the save dialog, then the published output judged by pdftotext, mutool and
// PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, popplerWords, postJson, settle, startServer } from "./harness.mjs";
import { newWindow, resultBanner, writerDocument } from "./documents.mjs";

const SSN = "123-45-6789";
const CARD = "4111 1111 1111 1111";
const EMAIL = "jane.roe@example.com";
// The Writer letter the replacements run on, without its last line: a letter holding personal data is
// published, but marked for review.
let server;
let origin;
let token;
let browser;
let dir;
let letter;
let personal;

const post = (path, body) => postJson(origin, token, path, body);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-replace-"));
  const home = join(dir, "home");
  mkdirSync(home, { mode: 0o700 });
  const lines = ["Agreement between Smith and Jones.", "Mr Smith signs for the firm; Smith pays."];
  writeFileSync(join(dir, "letter.fodt"), writerDocument(lines));
  writeFileSync(join(dir, "personal.fodt"), writerDocument([...lines, `SSN ${SSN}, card ${CARD}, mail ${EMAIL}.`]));
  execFileSync(
    "soffice",
    ["-env:UserInstallation=file://" + join(dir, "lo-profile"), "--headless", "--convert-to", "pdf", join(dir, "letter.fodt"), join(dir, "personal.fodt"), "--outdir", dir],
    { timeout: 240000, stdio: "ignore", env: { ...process.env, HOME: home } },
  );
  letter = join(dir, "letter.pdf");
  personal = join(dir, "personal.pdf");
  for (const f of [letter, personal]) assert.ok(existsSync(f), "LibreOffice wrote " + f);
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 400, {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
  }));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (dir && !process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
});

// The text of a file for each reader.
function readers(file) {
  const mupdf = execFileSync("mutool", ["draw", "-q", "-F", "stext", "-o", "-", file]).toString();
  return {
    pdftotext: execFileSync("pdftotext", [file, "-"]).toString(),
    mutool: [...mupdf.matchAll(/<char [^>]*c="([^"]*)"/g)].map((m) => m[1]).join(""),
    pymupdf: execFileSync("/usr/bin/python3", ["-c", "import fitz,sys\nprint(''.join(p.get_text() for p in fitz.open(sys.argv[1])))", file]).toString(),
  };
}

const bare = (w) => w.replace(/[^\p{L}\p{N}@.-]/gu, "");
const wordsOf = (file) => popplerWords(file).map((w) => bare(w.text)).filter((w) => w !== "");

async function openLetter(page, file = letter) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [file] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
}

// Opens the letter holding personal data and its personal-data review; answers the review.
async function personalDataReview(page) {
  await openLetter(page, personal);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  await page.getByRole("button", { name: "Redact personal info" }).click();
  const review = page.getByRole("dialog", { name: "Redact personal info — review" });
  await review.waitFor({ timeout: 30000 });
  return review;
}

// The confirmation, the first-export notice (a new window has no record of it) and the save dialog's answer.
async function confirmAndExport(page, out, confirmation) {
  const ask = page.getByRole("dialog", { name: "Please confirm" });
  await ask.waitFor();
  assert.equal(await ask.locator(".dialog-message").innerText(), confirmation);
  await ask.getByRole("button", { name: "OK" }).click();
  await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
  const banner = await resultBanner(page);
  assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");
  await page.getByRole("tab", { name: out.split("/").pop() }).waitFor();
  // What was committed is what the page checked, byte for byte.
  const onDisk = createHash("sha256").update(readFileSync(out)).digest("hex");
  assert.equal(await banner.getAttribute("data-staged-sha256"), onDisk);
  execFileSync("qpdf", ["--check", out]);
}

test("Replace all 'Smith' by 'Doe' from the find bar: no reader finds Smith, Doe stands at each old box, every other word stays", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Find", exact: true }).click();
    await page.getByRole("textbox", { name: "Find" }).fill("Smith");
    await page.getByTestId("find-counter").filter({ hasText: "1/3" }).waitFor({ timeout: 30000 });
    await page.getByRole("textbox", { name: "Replace with" }).fill("Doe");
    const out = join(dir, "replaced.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Replace all (3)" }).click();
    await confirmAndExport(
      page,
      out,
      'Replace 3 occurrence(s) of "Smith" with "Doe"?\n\nThe original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.',
    );

    for (const [reader, text] of Object.entries(readers(out))) {
      assert.ok(!/smith/i.test(text), `${reader} still reads Smith`);
      assert.equal(text.match(/Doe/g)?.length, 3, `${reader} reads Doe three times`);
    }
    assert.deepEqual(wordsOf(out).filter((w) => w !== "Doe").sort(), wordsOf(letter).filter((w) => w !== "Smith").sort());
    const before = popplerWords(letter).filter((w) => w.text === "Smith");
    const after = popplerWords(out).filter((w) => w.text.startsWith("Doe"));
    // Each Doe starts within 2 pt of where a Smith started and stands on that Smith's line (its box, fitted
    // to the glyphs' own height, within the old word's by 2 pt).
    for (const old of before)
      assert.ok(
        after.some((w) => Math.abs(w.x0 - old.x0) <= 2 && w.y0 >= old.y0 - 2 && w.y1 <= old.y1 + 2),
        `no Doe within 2 pt of the Smith at ${old.x0}, ${old.y0}`,
      );
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("Replace selected text: a double-clicked word through its dialog; only that word changes", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    const jones = popplerWords(letter).find((w) => w.text.startsWith("Jones"));
    const box = await page.locator("canvas").first().boundingBox();
    const pageWidth = Number(/<page width="([\d.]+)"/.exec(execFileSync("pdftotext", ["-bbox", letter, "-"]).toString())[1]);
    const s = box.width / pageWidth;
    const pageHeight = box.height / s;
    // The middle of "Jones" (without its full stop).
    await page.mouse.dblclick(box.x + s * (jones.x0 + 12), box.y + s * (pageHeight - (jones.y0 + jones.y1) / 2));
    assert.equal(await page.evaluate(() => window.getSelection().toString().trim()), "Jones");
    // The page's own context menu opens the same dialog for the selection; cancelled (its field took the
    // selection), the word is selected again and the More menu's item carries on below.
    const onJones = [box.x + s * (jones.x0 + 12), box.y + s * (pageHeight - (jones.y0 + jones.y1) / 2)];
    await page.mouse.click(...onJones, { button: "right" });
    const pageMenu = page.getByRole("menu", { name: "Page actions" });
    assert.ok(await pageMenu.getByRole("menuitem", { name: /^Copy/ }).isEnabled());
    await pageMenu.getByRole("menuitem", { name: "Replace selected text…" }).click();
    await page.getByRole("dialog", { name: "Replace selected text" }).getByRole("button", { name: "Cancel" }).click();
    assert.equal(await pageMenu.count(), 0);
    await page.mouse.dblclick(...onJones);
    await page.getByRole("button", { name: "More ▾" }).click();
    await page.getByRole("menuitem", { name: "Replace selected text…" }).click();
    const dialog = page.getByRole("dialog", { name: "Replace selected text" });
    await dialog.getByRole("textbox", { name: "Replace with" }).fill("Brown");
    const out = join(dir, "selected.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await dialog.getByRole("button", { name: "Remove & replace" }).click();
    await confirmAndExport(
      page,
      out,
      'Replace the selected "Jones" on page 1 with "Brown"?\n\nOnly this occurrence is affected. The original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place in Helvetica. This writes a new file.',
    );
    for (const [reader, text] of Object.entries(readers(out))) {
      assert.ok(!text.includes("Jones"), `${reader} still reads Jones`);
      assert.ok(text.includes("Brown"), `${reader} lacks Brown`);
    }
    // Every other word stays, and so does the full stop after Jones.
    const kept = (file) => wordsOf(file).filter((w) => !/^(Jones|Brown)/.test(w)).sort();
    assert.deepEqual(kept(out), [...kept(letter), "."].sort());
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("Redact personal info: the review lists the SSN, the card and the address on page 1; the export leaves none for three readers", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token, { width: 1300, height: 900 });
  try {
    const review = await personalDataReview(page);
    await review
      .getByText("3 matches detected (emails, SSNs, cards, phones). Uncheck anything to keep. Selected items are removed and verified, with an audit log.")
      .waitFor();
    const rows = await review
      .getByRole("region", { name: "Page 1" })
      .locator(".pii-row")
      .evaluateAll((list) => list.map((r) => `${r.querySelector(".pii-value").textContent} ${r.querySelector(".tag").textContent}`));
    assert.deepEqual(rows, [`${SSN} SSN`, `${CARD} CARD`, `${EMAIL} EMAIL`]);
    // Unticking a row disables its code picker and lowers the count.
    await review.getByRole("checkbox").nth(2).uncheck();
    assert.equal(await review.getByRole("combobox", { name: "Exemption code for " + EMAIL }).isDisabled(), true);
    await review.getByRole("button", { name: "Redact 2 & verify" }).waitFor();
    await review.getByRole("checkbox").nth(2).check();
    const out = join(dir, "personal-redacted.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await review.getByRole("button", { name: "Redact 3 & verify" }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    const banner = await resultBanner(page);
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");
    await page.getByRole("tab", { name: "personal-redacted.pdf" }).waitFor();
    for (const [reader, text] of Object.entries(readers(out))) {
      const flat = text.replace(/\s+/g, "");
      for (const v of [SSN, CARD, EMAIL]) assert.ok(!flat.includes(v.replace(/\s+/g, "")), `${reader} still reads ${v}`);
      assert.ok(text.includes("Agreement"), `${reader} lost the first line`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the personal-data review's Manage codes… adds a code the review's pickers offer at once, and the chosen code reaches the sealed record", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token, { width: 1300, height: 900 });
  try {
    const review = await personalDataReview(page);
    const ssnCode = review.getByRole("combobox", { name: "Exemption code for " + SSN });
    assert.ok(!(await ssnCode.locator("option").allTextContents()).some((t) => t.includes("FOI_S22")));
    await review.getByRole("button", { name: "Manage codes…" }).click();
    const codes = page.getByRole("dialog", { name: "Exemption codes" });
    await codes.getByLabel("New code id").fill("foi_s22");
    await codes.getByLabel("New code label").fill("Deliberative process");
    await codes.getByRole("button", { name: "Add" }).click();
    await codes.getByText("FOI_S22", { exact: true }).waitFor();
    await codes.getByRole("button", { name: "Done" }).click();
    await codes.waitFor({ state: "detached" });
    // The review is still open, its selection kept, and its pickers offer the new code.
    await review.getByText("3 selected").waitFor();
    const offered = await ssnCode.locator("option").allTextContents();
    assert.ok(offered.includes("Deliberative process (FOI_S22)"), offered.join(" | "));
    await ssnCode.selectOption("FOI_S22");
    const out = join(dir, "personal-coded.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await review.getByRole("button", { name: "Redact 3 & verify" }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    await resultBanner(page);
    const audit = readFileSync(out + ".audit.json", "utf8");
    assert.match(audit, /"SSN\|FOI_S22"/);
    // Only the SSN took the new code; the card keeps the code it started with.
    assert.match(audit, /"CARD(\|[A-Z0-9_]+)?"/);
    assert.doesNotMatch(audit, /"CARD\|FOI_S22"/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
