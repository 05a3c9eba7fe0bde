// What the browser tests of reading a letter as readers do share: an ordinary single-spaced LibreOffice
// letter whose names are written with curly apostrophes, accents, letter spacing, a ligature drawn after
// the rest of its word, a hyphen or a wrap at a line end, in Hebrew and Arabic; the loopback server with
// the real dispatcher and Chromium over a folder of its own; and the judges of a published output
// (pdftotext and PyMuPDF: the name is gone, every other word and punctuation mark of the letter is kept).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { postJson, settle } from "./harness.mjs";
import { newWindow, resultBanner, startInFolder } from "./documents.mjs";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";

// One paragraph per entry, in 12 pt Liberation Serif on single spacing (its lines 13.8 pt apart, so a box
// taller than the font's own reach takes words of the lines beside it). Entries are ODF paragraph content.
const PARAGRAPHS = [
  "Dear Mr O’Brien, thank you.",
  "Herr Müller, hello.",
  'Spaced: <text:span text:style-name="Spaced">Novak</text:span> here.',
  "Wrapped name Kowal-<text:line-break/>czyk signed.",
  "Mail jan.mazur@exam<text:line-break/>ple.com today.",
  "SSN 123-45-<text:line-break/>6789 on file.",
  "The oﬃce of Mr Smith, and Jones.",
  "Line one has Smith, and more words here to fill.",
  "שלום דוד כהן כאן.",
  "مرحبا محمد علي هنا.",
];

// A paragraph given with this mark in front begins a new page.
export const NEW_PAGE = "\f";

// A table of one row whose cells, an inch wide each, hold the paragraph contents given.
export const tableRow = (...cells) =>
  `<table:table table:name="Row" table:style-name="Narrow"><table:table-column table:style-name="Inch" table:number-columns-repeated="${cells.length}"/>` +
  `<table:table-row>${cells.map((c) => `<table:table-cell><text:p>${c}</text:p></table:table-cell>`).join("")}</table:table-row></table:table>`;

const paragraph = (p) =>
  p.startsWith("<table:")
    ? `  ${p}`
    : p.startsWith(NEW_PAGE)
      ? `  <text:p text:style-name="NewPage">${p.slice(NEW_PAGE.length)}</text:p>`
      : `  <text:p text:style-name="Standard">${p}</text:p>`;

function letterDocument(paragraphs) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls><style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/></office:font-face-decls>
 <office:styles><style:style style:name="Standard" style:family="paragraph"><style:text-properties
  style:font-name="Liberation Serif" fo:font-size="12pt"/></style:style></office:styles>
 <office:automatic-styles><style:style style:name="Spaced" style:family="text"><style:text-properties
  fo:letter-spacing="0.2em"/></style:style><style:style style:name="Bold" style:family="text"><style:text-properties
  fo:font-weight="bold"/></style:style><style:style style:name="BoldItalic" style:family="text"><style:text-properties
  fo:font-weight="bold" fo:font-style="italic"/></style:style><style:style style:name="NewPage" style:family="paragraph"
  style:parent-style-name="Standard"><style:paragraph-properties fo:break-before="page"/></style:style>
  <style:style style:name="Narrow" style:family="table"><style:table-properties style:width="3in" table:align="left"/></style:style>
  <style:style style:name="Inch" style:family="table-column"><style:table-column-properties style:column-width="1in"/></style:style></office:automatic-styles>
 <office:body><office:text>
${paragraphs.map(paragraph).join("\n")}
 </office:text></office:body>
</office:document>
`;
}

// The state of one test file: the letter, its folder and the program serving it.
export const at = { program: null, origin: null, token: null, browser: null, dir: null, letter: null };

const post = (path, body) => postJson(at.origin, at.token, path, body);
export const answerDialog = async (path) => assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [path] }), {});

// Writes the letter (or the paragraphs given) with LibreOffice and starts the loopback server and Chromium
// over a folder of its own.
export async function startLetter(prefix, paragraphs = PARAGRAPHS) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const home = join(dir, "home");
  mkdirSync(home, { recursive: true, mode: 0o700 });
  writeFileSync(join(dir, "letter.fodt"), letterDocument(paragraphs));
  execFileSync(
    "soffice",
    ["-env:UserInstallation=file://" + join(dir, "lo-profile"), "--headless", "--convert-to", "pdf", join(dir, "letter.fodt"), "--outdir", dir],
    { timeout: 240000, stdio: "ignore", env: { ...process.env, HOME: home } },
  );
  at.dir = dir;
  at.letter = join(dir, "letter.pdf");
  assert.ok(existsSync(at.letter), "LibreOffice wrote the letter");
  at.program = await startInFolder(dir, 580);
  ({ origin: at.origin, token: at.token, browser: at.browser } = at.program);
}

// Writes a letter with pdflatex in its default OT1 encoding (an accented letter drawn as a spacing accent
// over the plain letter) from the LaTeX body given, and starts the loopback server and Chromium over a
// folder of its own.
export async function startTexLetter(prefix, body) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  writeFileSync(join(dir, "letter.tex"), `\\documentclass{article}\n\\pagestyle{empty}\n\\begin{document}\n${body}\n\\end{document}\n`);
  execFileSync("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", "letter.tex"], { cwd: dir, timeout: 120000, stdio: "ignore" });
  at.dir = dir;
  at.letter = join(dir, "letter.pdf");
  assert.ok(existsSync(at.letter), "pdflatex wrote the letter");
  at.program = await startInFolder(dir, 580);
  ({ origin: at.origin, token: at.token, browser: at.browser } = at.program);
}

// ---- The readers ----

// Each reader's words in NFC (readers give an accent composed from a spacing accent decomposed).
const popplerWordList = (file) =>
  [...execFileSync("pdftotext", ["-bbox", file, "-"]).toString().matchAll(/>([^<]+)<\/word>/g)].map((m) => m[1].normalize("NFC"));
const pymupdfText = (file) =>
  execFileSync("/usr/bin/python3", ["-c", "import fitz,sys\nprint(''.join(p.get_text() for p in fitz.open(sys.argv[1])))", file]).toString();
const pymupdfWords = (file) =>
  execFileSync("/usr/bin/python3", ["-c", "import fitz,sys\nprint('\\n'.join(w[4] for p in fitz.open(sys.argv[1]) for w in p.get_text('words')))", file])
    .toString()
    .normalize("NFC")
    .split("\n")
    .filter((w) => w !== "");

// A reader's text as a person reads it: compatibility forms as their letters, accents off, curly quotes
// straight, and a line-end hyphen or wrap joined; with the white space taken out as well.
const folded = (s) =>
  s
    .normalize("NFKC")
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[‘’]/g, "'")
    .toLowerCase();
const readable = (text) => {
  const f = folded(text);
  return [f, f.replace(/-\s*\n\s*/g, ""), f.replace(/\s+/g, "")];
};

// The name is read by neither reader, in either direction (readers give right-to-left words in the order
// they are drawn or in reading order).
export function assertGone(out, name) {
  const forms = [folded(name), [...folded(name)].reverse().join("")].map((f) => f.replace(/\s+/g, ""));
  for (const [reader, text] of [
    ["pdftotext", execFileSync("pdftotext", [out, "-"]).toString()],
    ["PyMuPDF", pymupdfText(out)],
  ])
    for (const version of readable(text))
      for (const form of forms) assert.ok(!version.replace(/\s+/g, "").includes(form), `${reader} still reads ${name}`);
}

// Every word pdftotext reads in the source is read in the output, but for the words of the name, of which
// exactly `left` remains (the punctuation after it); PyMuPDF reads every source word that does not hold a
// letter of the name's words.
export function assertOnlyNameGone(out, gone, left) {
  const count = (list) => list.reduce((m, w) => m.set(w, (m.get(w) ?? 0) + 1), new Map());
  const expected = popplerWordList(at.letter);
  for (const g of gone) {
    const at = expected.indexOf(g);
    assert.ok(at >= 0, `pdftotext reads ${g} in the source`);
    expected.splice(at, 1);
  }
  expected.push(...left);
  const sorted = (m) => [...m.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  assert.deepEqual(sorted(count(popplerWordList(out))), sorted(count(expected)), "pdftotext's words of the output");
  const outWords = new Set(pymupdfWords(out));
  // A word compared without its accents, spacing ones too (PyMuPDF may give "Ren´ee" for pdftotext's "Renée").
  const bare = (w) => w.normalize("NFD").replace(/[\p{M}\u00b4\u00a8\u0060\u02c6\u02dc\u00af\u02d8\u02d9\u02da\u02dd\u02c7\u00b8\u02db]/gu, "");
  const touched = (w) => gone.some((g) => bare(w).includes(bare(g)) || bare(g).includes(bare(w)));
  for (const w of pymupdfWords(at.letter)) if (!touched(w)) assert.ok(outWords.has(w), `PyMuPDF lost ${w}`);
}

// ---- The window ----

export async function openLetter(page) {
  await answerDialog(at.letter);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
}

// Passes the confirmation, the first-export notice and the save dialog; answers the banner's verdict.
// `underNotice(page)` acts on the window while the notice is open, before its Export is pressed.
export async function publish(page, out, confirm, underNotice) {
  const ask = page.getByRole("dialog", { name: "Please confirm" });
  await ask.waitFor();
  if (confirm) assert.match(await ask.locator(".dialog-message").innerText(), confirm);
  await answerDialog(out);
  await ask.getByRole("button", { name: "OK" }).click();
  const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
  await notice.waitFor();
  await underNotice?.(page);
  await notice.getByRole("button", { name: "Export" }).click();
  const banner = await resultBanner(page);
  await page.getByRole("tab", { name: out.split("/").pop() }).waitFor({ timeout: 60000 });
  execFileSync("qpdf", ["--check", out]);
  return banner.locator(".check-banner strong").textContent();
}

// Opens the letter in a new window, finds the query, replaces every match with nothing through the
// verified road (`underNotice` as publish takes it) and judges the output; answers the output's verdict.
export async function findAndRemove(name, query, n, gone, left, file, underNotice) {
  const { page, context, errors } = await newWindow(at.browser, at.origin, at.token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Find", exact: true }).click();
    await page.getByRole("textbox", { name: "Find" }).fill(query);
    await page.getByTestId("find-counter").filter({ hasText: `1/${n}` }).waitFor({ timeout: 30000 });
    const out = join(at.dir, file);
    await page.getByRole("button", { name: `Replace all (${n})` }).click();
    const verdict = await publish(
      page,
      out,
      new RegExp(`^Replace ${n} occurrence\\(s\\) of "${query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}" with nothing\\?`),
      underNotice,
    );
    assertGone(out, query);
    assertOnlyNameGone(out, gone, left);
    assert.deepEqual(errors, []);
    return verdict;
  } finally {
    await context.close();
  }
}

// Opens the letter in a new window, runs personal-data detection, checks the review's rows ("value LABEL"),
// removes every detection through the verified road and answers the output's path and verdict.
export async function removePersonalData(rows, file) {
  const { page, context, errors } = await newWindow(at.browser, at.origin, at.token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByRole("button", { name: "Redact personal info" }).click();
    const review = page.getByRole("dialog", { name: "Redact personal info — review" });
    await review.waitFor({ timeout: 30000 });
    const shown = await review
      .locator(".pii-row")
      .evaluateAll((list) => list.map((r) => `${r.querySelector(".pii-value").textContent} ${r.querySelector(".tag").textContent}`));
    assert.deepEqual(shown, rows);
    const out = join(at.dir, file);
    await answerDialog(out);
    await review.getByRole("button", { name: `Redact ${rows.length} & verify` }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    const banner = await resultBanner(page);
    await page.getByRole("tab", { name: file }).waitFor({ timeout: 60000 });
    execFileSync("qpdf", ["--check", out]);
    assert.deepEqual(errors, []);
    return { out, verdict: await banner.locator(".check-banner strong").textContent() };
  } finally {
    await context.close();
  }
}

// Runs the name list over the letter with the names given (Whole word on, as the dialog starts), Match
// case pressed when asked, and publishes the output; answers its verdict.
export async function runNameList(names, n, file, matchCase = false) {
  const { page, context, errors } = await newWindow(at.browser, at.origin, at.token, { width: 1300, height: 900 });
  try {
    await openLetter(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    await dialog.getByLabel("Names").fill(names);
    if (matchCase) await dialog.locator('button[title="Match case"]').click();
    await dialog.getByRole("button", { name: "Find matches" }).click();
    await dialog.getByRole("button", { name: `Redact ${n} occurrence(s) & verify` }).click({ timeout: 30000 });
    const out = join(at.dir, file);
    const verdict = await publish(page, out, null);
    assert.deepEqual(errors, []);
    return { out, verdict };
  } finally {
    await context.close();
  }
}
