import { describe, expect, it, vi } from "vitest";
import { openInNode, pdfFromObjects, textPdf } from "./pdfText";
import { run, tempFile } from "./nodeTools";

// Opening documents with the renderer takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
import { findInDocument, PageTextCache, readPageTexts, type TextMatch } from "../../src/editor/text/findInDocument";
import type { MatchOptions } from "../../src/editor/text/matcher";
import type { OpenDocument } from "../../src/editor/text/pageText";
import {
  chooseOccurrence,
  findTexts,
  replacementPlan,
  selectionRect,
  stepActive,
  textMatches,
} from "../../src/editor/find/findReplace";
import { applyReview, defaultCode, detectDocument, piiReviewTexts } from "../../src/detect/piiDocument";
import { ViewedDocuments } from "../../src/editor/viewer/viewedDocuments";
import { sha256Hex } from "../../src/redaction/deliveryCommands";

const plain = { regex: false, wholeWord: false, caseSensitive: false };

describe("Find over a document", () => {
  const bytes = textPdf([
    { lines: ["Smith and Jones", "signed by Smith"] },
    { lines: ["Smith"], rotate: 90 },
    { lines: ["no names here, only SMITH"] },
  ]);

  it("finds every occurrence on upright pages with a box over each word and lists rotated pages", async () => {
    const r = await findInDocument(openInNode, bytes, "Smith", plain);
    expect(r.matches.map((m) => m.id)).toEqual(["0:0:Smith", "0:26:Smith", "2:20:SMITH"]);
    expect(r.skippedPages).toEqual([1]);
    expect(findTexts.counter(0, r.matches.length)).toBe("1/3");
    expect(findTexts.note(r.skippedPages.length, 0)).toBe("1 rotated page(s) skipped — search can't place boxes there.");
    // The first Smith is drawn at x 72 on the baseline 700 in 12 pt Helvetica: its box starts where its S
    // does and ends where its h's advance ends (S 667, m 833, i 222, t 278, h 556 thousandths), held a
    // quarter point inside both so that it meets no glyph beside it.
    const [box] = r.matches[0].rects;
    expect(box.x).toBeCloseTo(72.25, 3);
    expect(box.x + box.width).toBeCloseTo(72 + (12 * 2556) / 1000 - 0.25, 3);
    expect(box.y).toBeLessThan(700);
    expect(box.y + box.height).toBeGreaterThan(700 + 8);
  });

  it("with a page-text cache, searching the same bytes again reads no page text and finds the same", async () => {
    // The renderer, counting what each search asks of it.
    let opened = 0;
    let texts = 0;
    const counting: OpenDocument = async (b, password) => {
      opened++;
      const doc = await openInNode(b, password);
      return {
        numPages: doc.numPages,
        destroy: () => doc.destroy?.(),
        getPage: async (n) => {
          const page = await doc.getPage(n);
          return {
            rotate: page.rotate,
            view: page.view,
            getOperatorList: page.getOperatorList?.bind(page),
            getTextContent: () => (texts++, page.getTextContent()),
          };
        },
      };
    };
    const cache = new PageTextCache();
    const cases: [string, MatchOptions][] = [["Smith", plain], ["Jones", plain], ["smith|jones", { ...plain, regex: true }], ["nowhere", plain]];
    for (const [query, options] of cases) {
      const uncached = await findInDocument(openInNode, bytes, query, options);
      const before = { opened, texts };
      expect(await findInDocument(counting, bytes, query, options, undefined, undefined, cache)).toEqual(uncached);
      const first = { opened: opened - before.opened, texts: texts - before.texts };
      const again = { opened, texts };
      expect(await findInDocument(counting, bytes, query, options, undefined, undefined, cache)).toEqual(uncached);
      // Again: nothing opened, no text read (the glyph placement of pages with matches is kept too).
      expect([query, opened - again.opened, texts - again.texts]).toEqual([query, 0, 0]);
      // The first search read each upright page once and again for placing the glyphs of the two with
      // matches; later queries read only pages with matches not placed before.
      if (query === "Smith") expect(first).toEqual({ opened: 1, texts: 2 + 2 });
    }
    // Other bytes (the same content) are read afresh.
    const copy = bytes.slice();
    const before = texts;
    await findInDocument(counting, copy, "Smith", plain, undefined, undefined, cache);
    expect(texts - before).toBe(2 + 2);
    // Only the most recent documents are kept: after four others, the first is read again.
    for (let k = 0; k < 3; k++) await readPageTexts(counting, bytes.slice(), cache);
    expect(cache.get(copy, undefined)).toBeDefined();
    expect(cache.get(bytes, undefined)).toBeUndefined();
  });

  it("a page-text reading that fails is not kept", async () => {
    const cache = new PageTextCache();
    const failing: OpenDocument = async () => {
      throw new Error("renderer gone");
    };
    await expect(readPageTexts(failing, bytes, cache)).resolves.toBeUndefined();
    expect(cache.get(bytes, undefined)).toBeUndefined();
    expect((await findInDocument(openInNode, bytes, "Smith", plain, undefined, undefined, cache)).matches.length).toBe(3);
  });

  it("an invalid pattern is an error and an empty query finds nothing", async () => {
    const bad = await findInDocument(openInNode, bytes, "(", { ...plain, regex: true });
    expect(bad.error).toMatch(/^Invalid pattern: /);
    expect(bad.matches).toEqual([]);
    expect((await findInDocument(openInNode, bytes, "", plain)).matches).toEqual([]);
  });

  it("an OCR match exactly on a text match is dropped; others join", async () => {
    const first = (await findInDocument(openInNode, bytes, "Jones", plain)).matches[0];
    const ocr = new Map([
      [0, [{ text: "Jones", rect: first.rects[0] }]],
      [1, [{ text: "Jones", rect: { x: 1, y: 1, width: 5, height: 5 } }]],
    ]);
    const r = await findInDocument(openInNode, bytes, "Jones", plain, ocr);
    expect(r.matches.map((m) => m.id)).toEqual(["0:10:Jones", "ocr:1:0:Jones"]);
    expect(textMatches(r)).toHaveLength(1);
    expect(findTexts.note(0, 1)).toBe("1 match found via OCR — Replace all affects born-digital text only.");
  });

  it("steps wrap around at both ends", () => {
    expect([stepActive(2, 3, 1), stepActive(0, 3, -1), stepActive(0, 0, 1)]).toEqual([0, 2, 0]);
  });
});

describe("Find over the document the viewer has open", () => {
  const lines = (name: string) => [{ lines: [`${name} signed`, `by ${name}`] }, { lines: [`witness ${name}`] }];
  const sha256 = sha256Hex;
  // The renderer in Node, counting the documents opened, the pages read and the documents destroyed.
  const counted = () => {
    const n = { opened: 0, pages: 0, destroyed: 0 };
    const open: OpenDocument = async (b, password) => {
      n.opened++;
      const doc = await openInNode(b, password);
      return {
        numPages: doc.numPages,
        getPage: (p) => (n.pages++, doc.getPage(p)),
        destroy: () => (n.destroyed++, doc.destroy?.()),
      };
    };
    return { n, open };
  };
  const find = (open: OpenDocument, b: Uint8Array, query: string) => findInDocument(open, b, query, plain, undefined, undefined, new PageTextCache());

  it("reads the viewer's document for exactly its bytes and finds what a document of its own finds", async () => {
    const bytes = textPdf(lines("Smith"));
    const viewer = counted();
    const own = counted();
    const viewed = new ViewedDocuments(sha256, own.open);
    const giveBack = viewed.show(bytes, viewer.open(bytes), sha256(bytes));
    const expected = await find(openInNode, bytes, "Smith");
    expect(expected.matches.length).toBe(3);
    expect(await find(viewed.opener, bytes, "Smith")).toEqual(expected);
    expect(own.n.opened).toBe(0);
    expect(viewer.n.pages).toBeGreaterThanOrEqual(2);
    // The search never destroys the viewer's document.
    expect(viewer.n.destroyed).toBe(0);
    giveBack();
    // Once given back, the bytes are opened on their own.
    expect(await find(viewed.opener, bytes, "Smith")).toEqual(expected);
    expect(own.n.opened).toBe(1);
  });

  it.each([
    ["another document", false],
    ["the same file's new version (other bytes, another buffer)", false],
    ["a buffer with the same bytes but another identity", false],
    ["its buffer changed in place since the viewer opened it", true],
  ])("is never lent for %s", async (what, inPlace) => {
    const shown = textPdf(lines("Smith"));
    const searched =
      what === "another document"
        ? textPdf([{ lines: ["Jones only"] }])
        : what === "a buffer with the same bytes but another identity"
          ? shown.slice()
          : textPdf(lines("Smyth")); // the same length, one letter changed
    const viewer = counted();
    const own = counted();
    const viewed = new ViewedDocuments(sha256, own.open);
    viewed.show(shown, viewer.open(shown), sha256(shown));
    let target = searched;
    if (inPlace) {
      expect(searched.length).toBe(shown.length);
      shown.set(searched); // the viewer's buffer now holds other bytes
      target = shown;
    }
    const pagesBefore = viewer.n.pages;
    for (const query of ["Smith", "Smyth", "Jones"]) {
      expect([query, await find(viewed.opener, target, query)]).toEqual([query, await find(openInNode, target.slice(), query)]);
    }
    expect(viewer.n.pages).toBe(pagesBefore);
    expect(own.n.opened).toBe(3);
    expect(own.n.destroyed).toBe(3);
  });

  it("is not lent with a password, when the viewer's document failed to open or no digest can be taken, or when it is closed while opening", async () => {
    const bytes = textPdf(lines("Smith"));
    const expected = await find(openInNode, bytes, "Smith");
    const own = counted();
    const failed = new ViewedDocuments(sha256, own.open);
    failed.show(bytes, Promise.reject(new Error("damaged")), sha256(bytes));
    expect(await find(failed.opener, bytes, "Smith")).toEqual(expected);
    const noDigest = new ViewedDocuments(async () => null, own.open);
    noDigest.show(bytes, counted().open(bytes), Promise.resolve(null));
    expect(await find(noDigest.opener, bytes, "Smith")).toEqual(expected);
    const viewed = new ViewedDocuments(sha256, own.open);
    const viewer = counted();
    viewed.show(bytes, viewer.open(bytes), sha256(bytes));
    const doc = await viewed.opener(bytes, "secret");
    await doc.destroy?.();
    expect(viewer.n.pages).toBe(0);
    expect(own.n.opened).toBe(3);
    // A viewer's document that never finishes opening, closed while a search waits for it.
    const stuck = new ViewedDocuments(sha256, own.open);
    const giveBack = stuck.show(bytes, new Promise<never>(() => undefined), sha256(bytes));
    const search = find(stuck.opener, bytes, "Smith");
    await new Promise((r) => setTimeout(r, 10));
    giveBack();
    expect(await search).toEqual(expected);
    expect(own.n.opened).toBe(4);
  });

  it("the viewer closing its document during a search: the search ends with the same matches from its own copy", async () => {
    const bytes = textPdf([...lines("Smith"), ...lines("Smith"), ...lines("Smith")]);
    const expected = await find(openInNode, bytes, "Smith");
    const own = counted();
    const viewed = new ViewedDocuments(sha256, own.open);
    // A viewer's document whose third page never answers (a renderer torn down under it answers nothing).
    const real = await openInNode(bytes);
    let asked!: () => void;
    const stalled = new Promise<void>((r) => (asked = r));
    const viewer = {
      numPages: real.numPages,
      getPage: async (n: number) => {
        if (n === 3) {
          asked();
          return new Promise<never>(() => undefined);
        }
        return real.getPage(n);
      },
      destroy: () => real.destroy?.(),
    };
    const giveBack = viewed.show(bytes, Promise.resolve(viewer), sha256(bytes));
    const search = find(viewed.opener, bytes, "Smith");
    await stalled;
    giveBack();
    await viewer.destroy();
    expect(await search).toEqual(expected);
    expect(own.n.opened).toBe(1);
    expect(own.n.destroyed).toBe(1);
  });
});

describe("Replace", () => {
  const match = (page: number, x: number, rects = 1): TextMatch => ({
    id: `${page}:${x}:Smith`,
    page,
    value: "Smith",
    rects: Array.from({ length: rects }, (_, i) => ({ x: x + 40 * i, y: 100, width: 30, height: 14 })),
    source: "text",
    start: x,
  });

  it("one region per box, one stamp per occurrence at its first box, texts as the user reads them", () => {
    const plan = replacementPlan([match(0, 10, 2), match(1, 50)], "Doe");
    expect(plan.regions.map((r) => [r.page, r.x, r.reason_code])).toEqual([
      [0, 10, "REPLACE"],
      [0, 50, "REPLACE"],
      [1, 50, "REPLACE"],
    ]);
    expect(plan.stamps).toEqual([
      { page: 0, rect: { x: 10, y: 100, width: 30, height: 14 }, text: "Doe", fit: "shrink" },
      { page: 1, rect: { x: 50, y: 100, width: 30, height: 14 }, text: "Doe", fit: "shrink" },
    ]);
    expect(replacementPlan([match(0, 10)], "").stamps).toEqual([]);
    expect(findTexts.confirmAll(3, "Smith", "Doe").startsWith('Replace 3 occurrence(s) of "Smith" with "Doe"?\n\n')).toBe(true);
    expect(findTexts.confirmAll(1, "Smith", "").startsWith('Replace 1 occurrence(s) of "Smith" with nothing?')).toBe(true);
    expect(findTexts.replaceAll(3, false)).toBe("Replace all (3)");
  });

  it.each([
    // [second candidate's score, expected]
    [0.6, "ambiguous"],
    [0.5, "first"],
  ])("the selected occurrence with a second candidate at %f", (second, expected) => {
    // Candidates are 10 × 10; the selection is 10 × 10 overlapping the first by 0.7 and the second by `second`.
    const view = [0, 0, 100, 100];
    const a: TextMatch = { id: "a", page: 0, value: "x", rects: [{ x: 0, y: 0, width: 10, height: 10 }], source: "text", start: 0 };
    // The selection runs from x 3 to 13: a overlaps it by 7 units of 10, b (placed below) by `second`.
    const b: TextMatch = { ...a, id: "b", start: 5 };
    const selection = { page: 0, text: "x", box: { x: 0.03, y: 0.9, w: 0.1, h: 0.1 } };
    const sel = selectionRect(selection.box, view);
    b.rects = [{ x: sel.x + sel.width - 10 * second, y: 0, width: 10, height: 10 }];
    const chosen = chooseOccurrence(selection, { matches: [a, b], skippedPages: [], pageTexts: new Map() }, view);
    if (expected === "first") expect(chosen).toEqual({ ok: true, match: a });
    else expect(chosen).toEqual({ ok: false, notice: 'The selection overlaps more than one occurrence of "x". Select just the one you want to replace.' });
  });

  it.each([
    ["  ", [], findTexts.emptySelection],
    ["two\nlines", [], findTexts.multiLine],
    ["Jane", [{ source: "ocr" }], findTexts.ocrOnly("Jane")],
    ["Jane", [], 'Couldn\'t locate "Jane" in this page\'s text layer, so it can\'t be removed and verified.'],
    ["Jane", [{ source: "text", rects: 2 }], findTexts.severalRuns],
  ])("refuses the selection %j", (text, found, notice) => {
    const matches = (found as { source: "text" | "ocr"; rects?: number }[]).map((f, i) => ({
      id: String(i),
      page: 0,
      value: text,
      rects: Array.from({ length: f.rects ?? 1 }, () => ({ x: 0, y: 0, width: 1, height: 1 })),
      source: f.source,
    }));
    expect(chooseOccurrence({ page: 0, text, box: { x: 0, y: 0, w: 1, h: 1 } }, { matches, skippedPages: [], pageTexts: new Map() }, [0, 0, 1, 1])).toEqual({
      ok: false,
      notice,
    });
  });
});

describe("personal data over a document and the review", () => {
  it("detects on upright pages, lists rotated ones and exports the ticked values", async () => {
    const bytes = textPdf([{ lines: ["Write to jane@example.com", "SSN 123-45-6789"] }, { lines: ["card 4111111111111111"], rotate: 90 }]);
    const { matches, skippedPages } = await detectDocument(openInNode, bytes);
    expect(matches.map((m) => [m.page, m.label, m.value])).toEqual([
      [0, "email", "jane@example.com"],
      [0, "SSN", "123-45-6789"],
    ]);
    expect(skippedPages).toEqual([1]);
    expect(piiReviewTexts.skipped(skippedPages)).toBe(
      "⚠ 1 rotated page(s) skipped (2) — auto-detection doesn't handle rotation yet. Redact those manually.",
    );
    const codes = ["FOI_S47F", "PII"];
    const applied = applyReview([
      { match: matches[0], ticked: false, code: defaultCode("email", codes) },
      { match: matches[1], ticked: true, code: defaultCode("SSN", codes) },
    ]);
    expect(applied.regions.map((r) => r.reason_code)).toEqual(["SSN|FOI_S47F"]);
    expect(applied.chosen).toEqual(["123-45-6789"]);
    expect(applied.others).toEqual(["jane@example.com"]);
    expect(defaultCode("BSB", codes)).toBeNull();
    expect(defaultCode("card", codes)).toBeNull();
  });
});

// One page drawing "alpha SECRET omega" in 12 pt Helvetica with the given text-showing operators (whatever
// sets the text matrix and shows it), under a line of ordinary text.
function drawnPage(show: string, extraObjects: string[] = [], xobjects = "", font = "/F1 5 0 R"): Uint8Array {
  const content = `BT /F1 12 Tf 72 740 Td (alpha beta gamma) Tj ET\n${show}`;
  return pdfFromObjects([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << ${font} >> ${xobjects} >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ...extraObjects,
  ]);
}

// The corners of every capital a reader (MuPDF) places on a page, in PDF user space: its quad (upper left,
// upper right, lower left, lower right) narrowed across the line to the middle half of the font's height,
// where a capital's ink lies (MuPDF's quad runs from the font's descender to its ascender).
function capitalCorners(bytes: Uint8Array): { c: string; x: number; y: number }[] {
  const stext = run("mutool", ["draw", "-F", "stext", "-o", "-", tempFile(bytes)]);
  const out: { c: string; x: number; y: number }[] = [];
  for (const m of stext.matchAll(/<char quad="([^"]+)"[^>]* c="([A-Z])"/g)) {
    const q = m[1].split(" ").map(Number);
    const at = (k: number) => ({ x: q[2 * k], y: 792 - q[2 * k + 1] });
    const toward = (p: { x: number; y: number }, o: { x: number; y: number }) => ({ c: m[2], x: p.x + 0.25 * (o.x - p.x), y: p.y + 0.25 * (o.y - p.y) });
    out.push(toward(at(0), at(2)), toward(at(1), at(3)), toward(at(2), at(0)), toward(at(3), at(1)));
  }
  return out;
}

// The corners of those quads as MuPDF gives them.
function capitalQuads(bytes: Uint8Array): { x: number; y: number }[] {
  const stext = run("mutool", ["draw", "-F", "stext", "-o", "-", tempFile(bytes)]);
  const out: { x: number; y: number }[] = [];
  for (const m of stext.matchAll(/<char quad="([^"]+)"[^>]* c="([A-Z])"/g)) {
    const q = m[1].split(" ").map(Number);
    for (let k = 0; k < 8; k += 2) out.push({ x: q[k], y: 792 - q[k + 1] });
  }
  return out;
}

describe("Find's boxes on text drawn turned, mirrored or slanted", () => {
  const form = (matrix: string) =>
    `<< /Type /XObject /Subtype /Form /BBox [-400 -400 400 400] /Matrix [${matrix}] /Resources << /Font << /F1 5 0 R >> >> /Length 46 >>\nstream\nBT /F1 12 Tf 0 0 Td (alpha SECRET omega) Tj ET\nendstream`;
  // A font not embedded that writes vertically (Identity-V), codes 1 to 6 spelling SECRET.
  const toUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 begincodespacerange <0000> <FFFF> endcodespacerange 6 beginbfchar <0001> <0053> <0002> <0045> <0003> <0043> <0004> <0052> <0005> <0045> <0006> <0054> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  const verticalFont = [
    "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-V /DescendantFonts [7 0 R] /ToUnicode 8 0 R >>",
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 9 0 R /W [1 [667 667 722 722 667 611]] >>",
    `<< /Length ${toUnicode.length} >>\nstream\n${toUnicode}\nendstream`,
    "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1040] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>",
  ];
  // Each case with how far (points) a box may reach past the characters' own extent.
  const cases: [string, Uint8Array, number][] = [
    ["upright", drawnPage("BT /F1 12 Tf 72 650 Td (alpha SECRET omega) Tj ET"), 4],
    ["turned 30 degrees", drawnPage("BT /F1 12 Tf 0.866 0.5 -0.5 0.866 200 300 Tm (alpha SECRET omega) Tj ET"), 4],
    ["turned 90 degrees", drawnPage("BT /F1 12 Tf 0 1 -1 0 300 200 Tm (alpha SECRET omega) Tj ET"), 4],
    ["turned 180 degrees", drawnPage("BT /F1 12 Tf -1 0 0 -1 400 500 Tm (alpha SECRET omega) Tj ET"), 4],
    ["mirrored", drawnPage("BT /F1 12 Tf -1 0 0 1 400 650 Tm (alpha SECRET omega) Tj ET"), 4],
    ["upside down", drawnPage("BT /F1 12 Tf 1 0 0 -1 72 650 Tm (alpha SECRET omega) Tj ET"), 4],
    ["slanted", drawnPage("BT /F1 12 Tf 1 0 0.7 1 72 650 Tm (alpha SECRET omega) Tj ET"), 4],
    ["in a form turned by its matrix", drawnPage("q 1 0 0 1 300 200 cm /Fm1 Do Q", [form("0 1 -1 0 0 0")], "/XObject << /Fm1 6 0 R >>"), 4],
    // The renderer measures the spaces of text at a negative font size (turned half a turn) backwards.
    ["at a negative font size", drawnPage("BT /F1 -12 Tf 200 650 Td (a SECRET b) Tj ET"), 4],
    ["written vertically", drawnPage("BT /F2 12 Tf 200 650 Td <000100020003000400050006> Tj ET", verticalFont, "", "/F1 5 0 R /F2 6 0 R"), 8],
  ];

  it.each(cases)("%s: the word's boxes hold every corner of its characters as a reader places them", async (_, bytes, slack) => {
    const r = await findInDocument(openInNode, bytes, "SECRET", { ...plain, caseSensitive: true });
    expect(r.matches).toHaveLength(1);
    const rects = r.matches[0].rects;
    const corners = capitalCorners(bytes);
    expect(corners.length).toBe(6 * 4);
    const outside = corners.filter(
      (p) => !rects.some((b) => p.x >= b.x - 0.5 && p.x <= b.x + b.width + 0.5 && p.y >= b.y - 0.5 && p.y <= b.y + b.height + 0.5),
    );
    expect(outside).toEqual([]);
    // Nor far larger than the word: no box reaches past the word's own extent by more than a few points.
    const quads = capitalQuads(bytes);
    const xs = quads.map((p) => p.x);
    const ys = quads.map((p) => p.y);
    for (const b of rects) {
      expect(b.x).toBeGreaterThan(Math.min(...xs) - slack);
      expect(b.x + b.width).toBeLessThan(Math.max(...xs) + slack);
      expect(b.y).toBeGreaterThan(Math.min(...ys) - slack);
      expect(b.y + b.height).toBeLessThan(Math.max(...ys) + slack);
    }
  });
});
