// A pdflatex letter in the default OT1 encoding, whose accented names are drawn as a spacing accent over
// the plain letter ("Ren´ee", "M¨uller", "Fran¸cois"), as every reader composes them back, in Chromium
// against the real dispatcher (the loopback test server): Find and the name list find the names typed
// with their accents, and each is removed through the verified road and judged on the output by pdftotext
// and PyMuPDF.
import { test, before, after } from "node:test";
import { assertGone, assertOnlyNameGone, at, findAndRemove, runNameList, startTexLetter } from "./readerLetter.mjs";

before(() => startTexLetter("kivora-tex-letter-", "Dear Ren\\'ee M\\\"uller and Fran\\c{c}ois, thank you for the letter."));
after(() => at.program?.close());

test("Find and Replace all: a name whose accent is drawn as a spacing accent over its letter", () =>
  findAndRemove("an acute accent", "Renée", 1, ["Renée"], [], "find.pdf"));

test("the name list removes names whose accents are drawn over their letters", async () => {
  const { out } = await runNameList("Müller, François", 2, "name-list.pdf");
  for (const term of ["Müller", "François"]) assertGone(out, term);
  assertOnlyNameGone(out, ["Müller", "François,"], [","]);
});
