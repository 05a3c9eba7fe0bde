// An ordinary LibreOffice letter with the name in bold and in bold-italic (subset fonts still used by other
// bold and bold-italic text), in Chromium against the real dispatcher (the loopback test server): Find with
// Replace all and the name list each remove every occurrence through the verified road, the output is
// verified, sealed and "Safe to Send", and pdftotext and PyMuPDF read every other word and mark of the letter.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { assertGone, assertOnlyNameGone, at, findAndRemove, runNameList, startLetter } from "./readerLetter.mjs";

const bold = (t) => `<text:span text:style-name="Bold">${t}</text:span>`;
const boldItalic = (t) => `<text:span text:style-name="BoldItalic">${t}</text:span>`;

const LETTER = [
  `${bold("Agreement between the parties")}`,
  `Dear ${bold("Mr Kowalczyk")}, thank you for your letter of 3 May.`,
  `We write on behalf of ${boldItalic("Kowalczyk Holdings")}, as agreed; ${boldItalic("Regards")} to all.`,
  `Kind regards, ${bold("Agnes")} and the team.`,
];

before(() => startLetter("kivora-bold-letter-", LETTER));
after(() => at.program?.close());

// The output carries the program's seal.
const assertSealed = (out) => assert.match(execFileSync("qpdf", ["--json", out], { maxBuffer: 64 << 20 }).toString(), /kivora-seal/);

const GONE = ["Kowalczyk,", "Kowalczyk"];

test("Find and Replace all remove a name in bold and in bold-italic: Safe to Send, nothing else lost", async () => {
  const verdict = await findAndRemove("bold name", "Kowalczyk", 2, GONE, [","], "find.pdf");
  assert.equal(verdict, "Safe to Send");
  assertSealed(`${at.dir}/find.pdf`);
});

test("the name list removes a name in bold and in bold-italic: Safe to Send, nothing else lost", async () => {
  const { out, verdict } = await runNameList("Kowalczyk", 2, "name-list.pdf");
  assert.equal(verdict, "Safe to Send");
  assertGone(out, "Kowalczyk");
  assertOnlyNameGone(out, GONE, [","]);
  assertSealed(out);
});
