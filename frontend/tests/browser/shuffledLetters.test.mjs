// Names whose letters are drawn one by one out of order (moved by Td in one text object, by kerning numbers
// in one TJ, by the text matrix), which the renderer gives partly as pieces with other letters and spaces of
// its own, in Chromium against the real dispatcher (the loopback test server): Find reads each name as
// pdftotext reads it, and Replace all removes it through the verified road, judged by pdftotext and PyMuPDF.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startInFolder } from "./documents.mjs";
import { at, findAndRemove } from "./readerLetter.mjs";

// Helvetica's advance widths (thousandths of an em) of the letters drawn.
const WIDTH = { G: 778, I: 278, Y: 667, u: 556, A: 667, W: 944, d: 556, l: 222, " ": 278, ",": 278, ".": 278, D: 722, M: 833, S: 667, J: 500, B: 667, a: 556, e: 556, h: 556, i: 222, k: 500, m: 833, n: 556, o: 556, r: 333, s: 500, t: 278, w: 722, y: 500 };
const SIZE = 12;
const advance = (text) => [...text].reduce((x, c) => x + (WIDTH[c] * SIZE) / 1000, 0);

// One line at y: the text before the name, the name's letters in the order given (each at its own place,
// `gap` points after the one before) by `mode`, then the text after it.
function line(y, before, name, after, order, mode, gap = 0) {
  const x0 = 72;
  const place = {};
  let x = x0 + advance(before);
  for (const [k, c] of [...name].entries()) {
    place[k] = x;
    x += advance(c) + (k < name.length - 1 ? gap : 0);
  }
  const afterX = x + gap;
  const letters = [...order].map((k) => ({ c: name[k], x: place[k] }));
  let drawn;
  if (mode === "td") {
    let from = 0;
    const moves = letters.map(({ c, x: lx }, n) => {
      const move = `${(lx - from).toFixed(3)} ${n === 0 ? y : 0} Td (${c}) Tj`;
      from = lx;
      return move;
    });
    drawn = `BT /F1 ${SIZE} Tf ${moves.join(" ")} ET`;
  } else if (mode === "tj") {
    let end = letters[0].x + advance(letters[0].c);
    const parts = [`(${letters[0].c})`];
    for (const { c, x: lx } of letters.slice(1)) {
      parts.push(((-(lx - end) * 1000) / SIZE).toFixed(1), `(${c})`);
      end = lx + advance(c);
    }
    drawn = `BT /F1 ${SIZE} Tf ${letters[0].x.toFixed(3)} ${y} Td [${parts.join(" ")}] TJ ET`;
  } else {
    drawn = `BT /F1 ${SIZE} Tf ${letters.map(({ c, x: lx }) => `1 0 0 1 ${lx.toFixed(3)} ${y} Tm (${c}) Tj`).join(" ")} ET`;
  }
  return `BT /F1 ${SIZE} Tf ${x0} ${y} Td (${before}) Tj ET ${drawn} BT /F1 ${SIZE} Tf ${afterX.toFixed(3)} ${y} Td (${after}) Tj ET`;
}

function pdf(content) {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  ];
  let out = "%PDF-1.7\n";
  const offsets = objects.map((o, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const PAGE = [
  line(700, "Dear Mr ", "Smith", ", thanks.", [2, 3, 0, 1, 4], "td"),
  line(680, "We met Ms ", "Jones", ", today.", [1, 4, 0, 3, 2], "tj"),
  line(660, "Also Mr ", "Brown", ", at noon.", [3, 0, 4, 2, 1], "tm"),
  line(640, "Yours, Ms ", "Green", ", in May.", [4, 3, 2, 1, 0], "td", 3),
].join("\n");

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), "kivora-shuffled-letters-"));
  at.dir = dir;
  at.letter = join(dir, "letter.pdf");
  writeFileSync(at.letter, pdf(PAGE));
  const read = execFileSync("pdftotext", [at.letter, "-"]).toString();
  for (const name of ["Smith,", "Jones,", "Brown,", "G r e e n ,"]) assert.ok(read.includes(name), `pdftotext reads ${name}`);
  at.program = await startInFolder(dir, 580);
  ({ origin: at.origin, token: at.token, browser: at.browser } = at.program);
});
after(() => at.program?.close());

// pdftotext's words (its -bbox reading) of the source that hold each name, and what stays of them.
// [case, the name, pdftotext's words (its -bbox reading) of the source that hold it, what stays of them]
const CASES = [
  ["letters shuffled, each moved by Td in one text object", "Smith", ["Sm", "it", "h,"], [","]],
  ["letters shuffled by kerning numbers in one TJ", "Jones", ["J", "o", "n", "e", "s"], []],
  ["letters shuffled by the text matrix", "Brown", ["B", "r", "o", "w", "n"], []],
  ["letters drawn 3 points apart, last to first", "Green", ["G", "r", "e", "e", "n"], []],
];

CASES.forEach(([name, query, gone, left], k) =>
  test(`Find and Replace all: ${name}`, async () => {
    assert.equal(await findAndRemove(name, query, 1, gone, left, `find-${k}.pdf`), "Safe to Send");
  }),
);
