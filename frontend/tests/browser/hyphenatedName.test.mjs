// A name hyphenated at a line end, in a narrow table cell (where the word after it stands on a line of its
// own), at a page break, beside a double-barrelled name and in capitals, in Chromium against the real
// dispatcher (the loopback test server): the name list (Whole word on, as the dialog starts) finds as many
// as Find does, and both outputs are judged by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { assertGone, assertOnlyNameGone, at, findAndRemove, NEW_PAGE, runNameList, startLetter, tableRow } from "./readerLetter.mjs";

const LETTER = [
  "Dear Mr Kowalczyk, hello.",
  "The tenant Kowal-<text:line-break/>czyk signed.",
  "Kowalczyk’s lease, KOWALCZYK again.",
  tableRow("Kowal-<text:line-break/>czyk", "Mrs Kowalczyk-Nowak", "x Kowalczyk"),
  "Ends the page Kowal-",
  NEW_PAGE + "czyk, opens the next.",
];

before(() => startLetter("kivora-hyphenated-name-", LETTER));
after(() => at.program?.close());

// pdftotext's words of the source that hold the name, and what stays of them.
const GONE = ["Kowalczyk,", "Kowal-", "czyk", "Kowalczyk’s", "KOWALCZYK", "Kowal-", "czyk", "Kowalczyk-", "Kowalczyk", "Kowal-", "czyk,"];
const LEFT = [",", "’s", "-", ","];

test("Find and Replace all remove every occurrence of the hyphenated name", async () => {
  assert.equal(await findAndRemove("hyphenated", "Kowalczyk", 8, GONE, LEFT, "find.pdf"), "Safe to Send");
});

test("the name list finds as many occurrences as Find and removes them all", async () => {
  const { out, verdict } = await runNameList("Kowalczyk", 8, "name-list.pdf");
  assert.equal(verdict, "Safe to Send");
  assertGone(out, "Kowalczyk");
  assertOnlyNameGone(out, GONE, LEFT);
});
