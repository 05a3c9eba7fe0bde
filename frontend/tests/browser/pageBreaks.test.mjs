// A name, a first name and surname, and a card number read on across a page break ("Kowal-" ends one page,
// "czyk" opens the next), an address wrapped between two words of its own, and names the search rightly
// leaves (whole word beside longer words, Match case beside another casing), in Chromium against the real
// dispatcher (the loopback test server): Find, the name list and personal-data detection find what readers
// read, the re-checks pass what the search left, and every output is judged by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { assertGone, assertOnlyNameGone, at, findAndRemove, NEW_PAGE, removePersonalData, runNameList, startLetter } from "./readerLetter.mjs";

const LETTER = [
  "Contact address<text:line-break/>jane.roe@<text:line-break/>agency.com<text:line-break/>Card due.",
  "Annabel and Joanne met Ann, Mr SMITH and the tenant Kowal-",
  NEW_PAGE + "czyk, who came with John",
  NEW_PAGE + "Smith, paid by card 4111 1111",
  NEW_PAGE + "1111 1111 in May.",
];

before(() => startLetter("kivora-page-breaks-", LETTER));
after(() => at.program?.close());

// [case, query typed in Find, matches, pdftotext's words of the source the name takes, what stays of them]
const CASES = [
  ["a name hyphenated across a page break", "Kowalczyk", 1, ["Kowal-", "czyk,"], [","]],
  ["a first name ending a page, its surname opening the next", "John Smith", 1, ["John", "Smith,"], [","]],
];

CASES.forEach(([name, query, n, gone, left], k) =>
  test(`Find and Replace all: ${name}`, () => findAndRemove(name, query, n, gone, left, `find-${k}.pdf`)),
);

// Find went to the match on page 2; the pages move on under the first-export notice (here scrolled back to
// page 1, as a scroll still under way does) and the Export pressed there still runs the road.
test("Replace all's Export runs while the pages scroll under the first-export notice", () =>
  findAndRemove(CASES[1][0], "John Smith", 1, ["John", "Smith,"], [","], "find-scrolled.pdf", async (page) => {
    await page.getByText("Page 2 of 4").waitFor();
    await page.getByTestId("scroll-area").evaluate((area) => area.scrollTo({ top: 0 }));
    await page.getByText("Page 1 of 4").waitFor();
  }),
);

test("the name list removes names read on across page breaks", async () => {
  const { out } = await runNameList("Kowalczyk, John Smith", 2, "name-list.pdf");
  for (const term of ["Kowalczyk", "John Smith"]) assertGone(out, term);
  assertOnlyNameGone(out, ["Kowal-", "czyk,", "John", "Smith,"], [",", ","]);
});

// The presence check counts what the search's own options find: the words that hold the name (Annabel,
// Joanne) and the other casing (SMITH) stay, and the output is published (a refusal ends in a notice).
test("a whole-word name beside longer words that hold it is removed and passes the presence check", async () => {
  const { out } = await runNameList("Ann", 1, "whole-word.pdf");
  assertOnlyNameGone(out, ["Ann,"], [","]);
});

test("a case-sensitive name beside the same name in capitals is removed and passes the presence check", async () => {
  const { out } = await runNameList("Smith", 1, "match-case.pdf", true);
  assertOnlyNameGone(out, ["Smith,"], [","]);
});

// The address wrapped over three short lines takes in neither the word before it nor the one after it.
test("personal-data detection finds a card number split across a page break and a wrapped address, and only them; they are removed and verified", async () => {
  const { out, verdict } = await removePersonalData(["jane.roe@agency.com EMAIL", "4111 1111 1111 1111 CARD"], "personal.pdf");
  assert.equal(verdict, "Safe to Send");
  for (const value of ["4111 1111 1111 1111", "jane.roe@agency.com"]) assertGone(out, value);
  assertOnlyNameGone(out, ["jane.roe@", "agency.com", "4111", "1111", "1111", "1111"], []);
});
