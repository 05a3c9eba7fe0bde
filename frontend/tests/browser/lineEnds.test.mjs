// A name, an address and an identity number split at a line end ("Kowal-" then "czyk"), and names drawn
// right to left, in Chromium against the real dispatcher (the loopback test server): Find, the name list
// and personal-data detection find them, and each is removed through the verified road and judged on the
// output by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { newWindow, resultBanner } from "./documents.mjs";
import { answerDialog, assertGone, assertOnlyNameGone, at, findAndRemove, openLetter, publish, startLetter } from "./readerLetter.mjs";

before(() => startLetter("kivora-line-ends-"));
after(() => at.program?.close());

// [case, query typed in Find, matches, pdftotext's words of the source the name takes, what stays of them]
const CASES = [
  ["a name split by a hyphen at a line end", "Kowalczyk", 1, ["Kowal-", "czyk"], []],
  ["an address wrapped at a line end", "jan.mazur@example.com", 1, ["jan.mazur@exam", "ple.com"], []],
  ["an identity number wrapped after its hyphen", "123-45-6789", 1, ["123-45-", "6789"], []],
  ["a Hebrew name", "כהן", 1, ["ןהכ"], []],
  ["an Arabic name", "محمد", 1, ["دمحم"], []],
];

CASES.forEach(([name, query, n, gone, left], k) =>
  test(`Find and Replace all: ${name}`, () => findAndRemove(name, query, n, gone, left, `find-${k}.pdf`)),
);

test("the name list removes a name split by a hyphen at a line end", async () => {
  const { page, context, errors } = await newWindow(at.browser, at.origin, at.token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    await dialog.getByLabel("Names").fill("Kowalczyk, O'Brien");
    await dialog.getByRole("button", { name: "Find matches" }).click();
    await dialog.getByRole("button", { name: "Redact 2 occurrence(s) & verify" }).click({ timeout: 30000 });
    const out = join(at.dir, "name-list.pdf");
    await publish(page, out, null);
    for (const term of ["Kowalczyk", "O'Brien"]) assertGone(out, term);
    assertOnlyNameGone(out, ["Kowal-", "czyk", "O’Brien,"], [","]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("personal-data detection finds a wrapped address and a wrapped number; both are removed and verified", async () => {
  const { page, context, errors } = await newWindow(at.browser, at.origin, at.token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByRole("button", { name: "Redact personal info" }).click();
    const review = page.getByRole("dialog", { name: "Redact personal info — review" });
    await review.waitFor({ timeout: 30000 });
    const rows = await review
      .locator(".pii-row")
      .evaluateAll((list) => list.map((r) => `${r.querySelector(".pii-value").textContent} ${r.querySelector(".tag").textContent}`));
    assert.deepEqual(rows, ["jan.mazur@example.com EMAIL", "123-45-6789 SSN"]);
    const out = join(at.dir, "personal.pdf");
    await answerDialog(out);
    await review.getByRole("button", { name: "Redact 2 & verify" }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    await resultBanner(page);
    await page.getByRole("tab", { name: "personal.pdf" }).waitFor({ timeout: 60000 });
    execFileSync("qpdf", ["--check", out]);
    for (const value of ["jan.mazur@example.com", "123-45-6789"]) assertGone(out, value);
    assertOnlyNameGone(out, ["jan.mazur@exam", "ple.com", "123-45-", "6789"], []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
