// Find, Replace and personal-data removal end to end in Node: a LibreOffice document, the front end's own
// search and re-check modules (bundled from the sources, reading with the renderer's legacy build), the real
// redact_pdf command (KIVORA_REDACT_COMMAND) and the real term_regex_find (through the loopback server); the
// outputs are read by pdftotext, mutool and PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invokeCommand, popplerWords, startServer } from "./harness.mjs";
import { bundleRechecks, legacyRenderer } from "./rechecks/bundle.mjs";

const serverProgram = process.env.KIVORA_LOOPBACK_SERVER;
const redactProgram = process.env.KIVORA_REDACT_COMMAND;
let work;
let server;
let origin;
let token;
let m; // the bundled modules
let getDocument;

const SSN = "123-45-6789";
const CARD = "4111 1111 1111 1111";
const EMAIL = "jane.roe@example.com";

const invoke = (name, args) => invokeCommand(origin, token, name, args);

const termRegexFind = (terms, pages, excused) =>
  invoke("term_regex_find", excused === undefined ? { terms, pages } : { terms, pages, excused });

const open = async (bytes, password) => getDocument({ data: bytes.slice(), password, verbosity: 0 }).promise;

function redact(input, name, regions, labels) {
  const inPath = join(work, name + ".in.pdf");
  const out = join(work, name + ".pdf");
  writeFileSync(inPath, input);
  writeFileSync(join(work, name + ".regions.json"), JSON.stringify(regions));
  const argv = [inPath, out, join(work, name + ".regions.json")];
  if (labels) {
    writeFileSync(join(work, name + ".labels.json"), JSON.stringify(labels));
    argv.push(join(work, name + ".labels.json"));
  }
  const last = execFileSync(redactProgram, argv, { encoding: "utf8" }).trim().split("\n").at(-1);
  assert.ok(!JSON.parse(last).error, last);
  return new Uint8Array(readFileSync(out));
}

// The three readers' texts of a file.
function oracleTexts(path) {
  const poppler = execFileSync("pdftotext", [path, "-"], { encoding: "utf8" });
  const mupdf = execFileSync("mutool", ["draw", "-q", "-F", "stext", "-o", "-", path], { encoding: "utf8" })
    .match(/ c="[^"]*"/g)
    ?.map((c) => c.slice(4, -1))
    .join("") ?? "";
  const pymupdf = execFileSync("/usr/bin/python3", ["-c", "import fitz,sys; print(''.join(p.get_text() for p in fitz.open(sys.argv[1])))", path], {
    encoding: "utf8",
  });
  return { poppler, mupdf, pymupdf };
}

// PyMuPDF's words [x0, y0, x1, y1, text] in PDF points with y upwards.
function pymupdfWords(path) {
  const script =
    "import fitz,json,sys\n" +
    "d=fitz.open(sys.argv[1]); out=[]\n" +
    "for i,p in enumerate(d):\n" +
    "  h=p.rect.height\n" +
    "  out += [[i, w[0], h-w[3], w[2], h-w[1], w[4]] for w in p.get_text('words')]\n" +
    "print(json.dumps(out))";
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, path], { encoding: "utf8" }));
}

before(async () => {
  assert.ok(serverProgram, "KIVORA_LOOPBACK_SERVER must name the loopback server program");
  assert.ok(redactProgram, "KIVORA_REDACT_COMMAND must name the redact_command program");
  work = mkdtempSync(join(tmpdir(), "kivora-find-replace-"));
  m = await bundleRechecks(join(work, "bundle"));
  ({ getDocument } = await legacyRenderer());
  // LibreOffice's HTML import sets the first paragraph apart on a page of its own; the letter starts after it.
  const html =
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Letter</title></head><body><p>LETTER</p>' +
    "<p>Agreement between Smith and Jones.</p><p>Mr Smith signs for the firm; Smith pays.</p>" +
    `<p>SSN ${SSN}, card ${CARD}, mail ${EMAIL}.</p></body></html>`;
  writeFileSync(join(work, "letter.html"), html);
  // One line in a script face and one in DejaVu Sans: glyph widths far from the metrics of the family the
  // renderer falls back to.
  const line = "Mill illicit WWW Whitcombe lilt Smith mmm Jones";
  writeFileSync(
    join(work, "glyphs.html"),
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Faces</title></head><body><p>FACES</p>' +
      `<p><font face="Dancing Script">${line}</font></p><p><font face="DejaVu Sans">${line}</font></p></body></html>`,
  );
  execFileSync("soffice", ["-env:UserInstallation=file://" + join(work, "lo-profile"), "--headless", "--convert-to", "pdf", "letter.html", "glyphs.html", "--outdir", work], {
    cwd: work,
    stdio: "ignore",
    timeout: 300000,
  });
  ({ child: server, origin, token } = await startServer(serverProgram, 300));
});

after(() => {
  server?.kill("SIGTERM");
  if (work && !process.env.KIVORA_KEEP_WORK) rmSync(work, { recursive: true, force: true });
  else if (work) console.log("kept " + work);
});

const letter = () => new Uint8Array(readFileSync(join(work, "letter.pdf")));
const plain = { regex: false, wholeWord: false, caseSensitive: false };

test("Replace all 'Smith' by 'Doe' leaves no Smith for three readers and draws Doe at each old box", async () => {
  const input = letter();
  const found = await m.findInDocument(open, input, "Smith", plain);
  const occurrences = m.textMatches(found);
  assert.equal(occurrences.length, 3);
  const plan = m.replacementPlan(occurrences, "Doe");
  const labels = plan.stamps.map((s) => ({ page: s.page, x: s.rect.x, y: s.rect.y, width: s.rect.width, height: s.rect.height, text: s.text }));
  const output = redact(input, "replaced", plan.regions, labels);
  const checks = m.replaceChecks({ open, find: termRegexFind, query: "Smith", options: plain, replacement: "Doe", stamps: plan.stamps });
  assert.deepEqual(await checks.verifySurvivors(output), []);
  // The input handed back as the output is refused with its sentence.
  assert.equal(checks.survivorFailure(await checks.verifySurvivors(input)), '1 match(es) of "Smith" are STILL present after replace: Smith');

  const path = join(work, "replaced.pdf");
  for (const [reader, text] of Object.entries(oracleTexts(path))) {
    assert.ok(!/smith/i.test(text), `${reader} still reads Smith`);
    assert.ok(text.includes("Jones"), `${reader} lost Jones`);
  }
  // Every other word whole, and no piece of a removed name left beside its label.
  const words = (file) => pymupdfWords(file).map((w) => w[5]).sort();
  assert.deepEqual(words(path), words(join(work, "replaced.in.pdf")).map((w) => (w === "Smith" ? "Doe" : w)).sort());
  const does = pymupdfWords(path).filter((w) => w[5].startsWith("Doe"));
  assert.equal(does.length, 3);
  for (const s of plan.stamps) {
    const near = does.some((w) => w[0] === s.page && Math.abs(w[1] - s.rect.x) <= 2 + 1 && w[2] >= s.rect.y - 2 && w[4] <= s.rect.y + s.rect.height + 2);
    assert.ok(near, `no Doe near ${JSON.stringify(s.rect)}`);
  }
});

test("'Smith' by 'Smithers' is counted on the text before the labels", async () => {
  const input = letter();
  const occurrences = m.textMatches(await m.findInDocument(open, input, "Smith", plain));
  const plan = m.replacementPlan(occurrences, "Smithers");
  const labels = plan.stamps.map((s) => ({ page: s.page, x: s.rect.x, y: s.rect.y, width: s.rect.width, height: s.rect.height, text: s.text }));
  const output = redact(input, "lengthened", plan.regions, labels);
  const checks = m.replaceChecks({ open, find: termRegexFind, query: "Smith", options: plain, replacement: "Smithers", stamps: plan.stamps });
  assert.deepEqual(await checks.verifySurvivors(output), []);
  assert.deepEqual(await checks.verifySurvivors(input), ["Smith"]);
});

test("the personal-data export removes the SSN, the card and the address for three readers", async () => {
  const input = letter();
  const { matches } = await m.detectDocument(open, input);
  assert.deepEqual(matches.map((x) => x.value).sort(), [CARD, EMAIL, SSN].sort());
  const review = m.applyReview(matches.map((match) => ({ match, ticked: true, code: null })));
  const output = redact(input, "personal", review.regions);
  let unexpected = null;
  const recheck = m.piiRecheck(open, termRegexFind, review.chosen, review.others, undefined, (u) => (unexpected = u));
  assert.deepEqual(await recheck(output), { ok: true, gates: ["pii_survivors"] });
  assert.deepEqual(unexpected, []);
  const refused = await m.piiRecheck(open, termRegexFind, review.chosen, [], undefined, () => undefined)(input);
  assert.equal(refused.ok, false);
  assert.match(refused.reason, /^3 of 3 redacted value\(s\) are STILL present in the output: /);
  // The line keeps its words and its punctuation, and nothing of the values.
  const kept = pymupdfWords(join(work, "personal.pdf")).map((w) => w[5]);
  assert.deepEqual(kept.slice(-6), ["SSN", ",", "card", ",", "mail", "."]);
  for (const [reader, text] of Object.entries(oracleTexts(join(work, "personal.pdf")))) {
    const flat = text.replace(/\s+/g, "");
    for (const v of [SSN, CARD, EMAIL]) assert.ok(!flat.includes(v.replace(/\s+/g, "")), `${reader} still reads ${v}`);
    assert.ok(text.includes("Agreement"), `${reader} lost the first line`);
  }
});

test("the native regex search answers checked hits over the page texts", async () => {
  const found = await m.findInDocument(open, letter(), "Sm", plain);
  const pages = [...found.pageTexts.values()];
  const split = await m.regexSearchPages(termRegexFind, [{ pattern: "\\bSm\\w+", caseSensitive: true }], pages, ["Mr Smith"]);
  const all = split.flatMap((s, page) => [...s.kept.map((h) => ({ ...h, kept: true })), ...s.excluded.map((e) => ({ ...e.hit, kept: false }))].map((h) => ({ ...h, page })));
  assert.equal(all.filter((h) => h.kept).length, 2);
  const excluded = all.filter((h) => !h.kept);
  assert.equal(excluded.length, 1);
  assert.equal(pages[excluded[0].page].slice(excluded[0].start, excluded[0].end), "Smith");
});

test("characters are placed by the glyphs the renderer draws: each word's box on pdftotext's, where the family estimate strays", async () => {
  const file = join(work, "glyphs.pdf");
  const bytes = new Uint8Array(readFileSync(file));
  const seen = popplerWords(file).filter((w) => /^[A-Za-z]+$/.test(w.text) && w.text !== "FACES");
  assert.equal(seen.length, 16);
  let strayed = 0;
  for (const word of new Set(seen.map((w) => w.text))) {
    const expected = seen.filter((w) => w.text === word);
    const found = m.textMatches(await m.findInDocument(open, bytes, word, { regex: false, wholeWord: true, caseSensitive: true }));
    assert.equal(found.length, expected.length, word);
    const doc = await open(bytes);
    for (const [i, match] of found.entries()) {
      const [box] = match.rects;
      // The boxes hold a quarter point inside the glyphs' advances on either side.
      assert.ok(Math.abs(box.x - 0.25 - expected[i].x0) <= 1, `${word} starts at ${box.x - 0.25}, pdftotext ${expected[i].x0}`);
      assert.ok(Math.abs(box.x + box.width + 0.25 - expected[i].x1) <= 1, `${word} ends at ${box.x + box.width + 0.25}, pdftotext ${expected[i].x1}`);
      const layout = await m.pageLayout(await doc.getPage(match.page + 1));
      const [estimate] = m.spanBoxes(layout, match.start, match.start + word.length);
      const off = Math.max(Math.abs(estimate.x + 1 - expected[i].x0), Math.abs(estimate.x + estimate.width - 1 - expected[i].x1));
      if (off > 2) strayed++;
    }
    await doc.loadingTask.destroy();
  }
  // The estimate by family metrics misplaces some of these words by more than two points.
  assert.ok(strayed > 0, "the family estimate placed every word within two points");
});
