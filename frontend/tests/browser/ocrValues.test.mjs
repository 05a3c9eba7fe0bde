// Browser test of the recognised-word review's pre-selection against the real dispatcher, with real
// recognition in Chromium: a scanned page whose account number is read as six words, of which the
// pattern reads only the middle four. The review pre-selects the number whole and nothing else, and
// Debian's tesseract reads none of its groups in the output while it reads the other words.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { postJson, settle, tesseractReadsPage } from "./harness.mjs";
import { newWindow, resultBanner, startInFolder } from "./documents.mjs";

const GROUPS = ["GB29", "NWBK", "6016", "1331", "9268", "19"];
let dir;
let scanned;
let program;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-ocr-values-"));
  execFileSync("/usr/bin/python3", [join(import.meta.dirname, "ocr", "scanned_fixture.py"), dir, GROUPS.join(" "), "paid to the landlord"]);
  scanned = join(dir, "scanned.pdf");
  program = await startInFolder(dir, 400);
});

after(() => program?.close());

const tesseractReads = (pdf) => tesseractReadsPage(pdf, dir);

test("an account number read as six words is pre-selected whole and removed whole", async () => {
  const { origin, token, browser } = program;
  const { page, context, errors } = await newWindow(browser, origin, token, { width: 1300, height: 900 });
  const post = (path, body) => postJson(origin, token, path, body);
  try {
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [scanned] }), {});
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await settle(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByRole("button", { name: "Scan document (OCR)" }).click();
    const review = page.getByRole("dialog", { name: "Scanned text (OCR) — review" });
    await review.waitFor({ timeout: 120000 });
    const ticked = await review
      .locator(".ocr-words li label")
      .evaluateAll((list) => list.filter((l) => l.querySelector("input").checked).map((l) => l.textContent.trim()));
    assert.deepEqual(ticked, GROUPS);
    await review.getByRole("button", { name: `Mark ${GROUPS.length} for redaction` }).click();
    const out = join(dir, "scanned.redacted.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    await resultBanner(page);
    await page.getByRole("tab", { name: "scanned.redacted.pdf" }).waitFor({ timeout: 120000 });
    assert.match(tesseractReads(scanned), /GB29/);
    const read = tesseractReads(out);
    for (const group of GROUPS) assert.doesNotMatch(read, new RegExp(`\\b${group}\\b`), `tesseract still reads ${group}`);
    for (const word of ["paid", "landlord"]) assert.match(read, new RegExp(word), `tesseract lost ${word}`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
