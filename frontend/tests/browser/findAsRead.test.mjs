// Find and Replace all in Chromium against the real dispatcher (the loopback test server) find a name
// written as a reader shows it although the page's text holds it otherwise: a curly apostrophe, an
// accent, letter spacing, a ligature drawn after the rest of its word; each is removed through the
// verified road and judged on the output by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import { at, findAndRemove, startLetter } from "./readerLetter.mjs";

before(() => startLetter("kivora-find-as-read-"));
after(() => at.program?.close());

// [case, query typed in Find, matches, pdftotext's words of the source the name takes, what stays of them]
const CASES = [
  ["a curly apostrophe in the document, a straight one typed", "O'Brien", 1, ["O’Brien,"], [","]],
  ["an accented name typed without its accent", "Muller", 1, ["Müller,"], [","]],
  ["a name in letters spaced 0.2 em apart", "Novak", 1, ["Novak"], []],
  ["a ligature drawn after the rest of its word", "office", 1, ["o", "ﬃ", "ce"], []],
  ["a name followed by a comma on single-spaced lines", "Smith", 2, ["Smith,", "Smith,"], [",", ","]],
  ["a name followed by a full stop (control: found before too)", "Jones", 1, ["Jones."], ["."]],
];

CASES.forEach(([name, query, n, gone, left], k) =>
  test(`Find and Replace all: ${name}`, () => findAndRemove(name, query, n, gone, left, `find-${k}.pdf`)),
);
