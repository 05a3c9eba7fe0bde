// A name, an address and an identity number split at a line end ("Kowal-" then "czyk"), and names drawn
// right to left, in Chromium against the real dispatcher (the loopback test server): Find, the name list
// and personal-data detection find them, and each is removed through the verified road and judged on the
// output by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import { assertGone, assertOnlyNameGone, at, findAndRemove, removePersonalData, runNameList, startLetter } from "./readerLetter.mjs";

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
  const { out } = await runNameList("Kowalczyk, O'Brien", 2, "name-list.pdf");
  for (const term of ["Kowalczyk", "O'Brien"]) assertGone(out, term);
  assertOnlyNameGone(out, ["Kowal-", "czyk", "O’Brien,"], [","]);
});

test("personal-data detection finds a wrapped address and a wrapped number; both are removed and verified", async () => {
  const { out } = await removePersonalData(["jan.mazur@example.com EMAIL", "123-45-6789 SSN"], "personal.pdf");
  for (const value of ["jan.mazur@example.com", "123-45-6789"]) assertGone(out, value);
  assertOnlyNameGone(out, ["jan.mazur@exam", "ple.com", "123-45-", "6789"], []);
});
