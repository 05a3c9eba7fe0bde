// The search reads a page as a reader does: names joined over a line end, pieces of a line in the order
// they are drawn, quotes, dashes, compatibility forms and (unless case matters) accents folded; the
// presence check and personal-data detection read the same; boxes hold a line's glyphs and no more.
import { describe, expect, it } from "vitest";
import { buildLayout, drawnGlyphs, matchBoxes, pageSource, placeByGlyphs, spanBoxes, type TextItemLike } from "../../src/editor/text/pageText";
import { PageSeam, PageViews, viewMatcher } from "../../src/editor/text/searchText";
import { termEquals } from "../../src/editor/text/matcher";
import { detectInPage, detectInSeam } from "../../src/detect/piiDocument";
import { remainingInTexts } from "../../src/redaction/presence";
import { jsRegexFind } from "./jsRegexFind";
import { openInNode, pdfFromObjects } from "./pdfText";
import { readBytes, run, tempFile } from "./nodeTools";
import { findInDocument } from "../../src/editor/text/findInDocument";

const plain = { regex: false, wholeWord: false, caseSensitive: false };

// Items of one line each (12 pt, 14 pt apart), or the items given.
const line = (str: string, y: number, x = 72, extra: Partial<TextItemLike> = {}): TextItemLike => ({
  str,
  transform: [12, 0, 0, 12, x, y],
  width: str.length * 6,
  height: 12,
  hasEOL: true,
  ...extra,
});
const lines = (...texts: string[]) => texts.map((t, i) => line(t, 700 - 14 * i));

// A page's line "The o" + the ligature "ffi" drawn after the rest of the word, as a word processor writes
// a ligature it takes from another font, with the blank the renderer puts over it.
const outOfOrder: TextItemLike[] = [
  { str: "The o", transform: [12, 0, 0, 12, 56.8, 677.4], width: 27.6, height: 12 },
  { str: " ", transform: [12, 0, 0, 12, 84.4, 677.4], width: 12.38, height: 0 },
  { str: "ce of Mr Smith.", transform: [12, 0, 0, 12, 96.78, 677.4], width: 80, height: 12 },
  { str: "ffi", transform: [12, 0, 0, 12, 84.4, 677.4], width: 12.32, height: 12 },
  { str: "", transform: [12, 0, 0, 12, 56.8, 663.6], width: 0, height: 0, hasEOL: true },
];

const found = (items: TextItemLike[], query: string, options = plain) => {
  const layout = buildLayout(items);
  return viewMatcher(query, options)(new PageViews(pageSource(items))).map((m) => ({
    read: m.value ?? layout.pageStr.slice(m.start, m.end),
    units: m.units ?? null,
    boxes: matchBoxes(layout, m).length,
  }));
};

describe("the search reads what a reader reads", () => {
  it.each([
    // [case, page items, query, options, what each match reads, its number of boxes]
    ["a typed straight apostrophe, a curly one drawn", lines("Dear Mr O\u2019Brien, thanks."), "O'Brien", plain, [["O'Brien", 1]]],
    ["a curly apostrophe typed, a straight one drawn", lines("Dear Mr O'Brien, thanks."), "O\u2019Brien", plain, [["O'Brien", 1]]],
    ["an en dash for a hyphen", lines("Ms Smith\u2013Jones signs."), "Smith-Jones", plain, [["Smith-Jones", 1]]],
    ["a plain letter typed for an accented one", lines("Herr M\u00fcller, hello."), "Muller", plain, [["Muller", 1]]],
    ["an accented letter drawn decomposed", lines("Herr Mu\u0308ller, hello."), "Muller", plain, [["Muller", 1]]],
    ["full-width letters", lines("Mr \uff33\uff4d\uff49\uff54\uff48 here"), "Smith", plain, [["Smith", 1]]],
    ["a ligature character", lines("The o\ufb03ce of Smith"), "office", plain, [["office", 1]]],
    ["the sharp s typed as ss", lines("Herr Wei\u00df, hello."), "Weiss", plain, [["Weiss", 1]]],
    ["the sharp s typed, capitals drawn", lines("Herr WEISS, hello."), "Wei\u00df", plain, [["WEISS", 1]]],
    ["the sharp s typed, the capital sharp s drawn", lines("Herr WEI\u1e9e, hello."), "Wei\u00df", plain, [["WEIss", 1]]],
    ["Unicode small capitals", lines("Mr S\u1d0d\u026a\u1d1b\u029c signs."), "Smith", plain, [["Smith", 1]]],
    ["full-width capitals", lines("Mr \uff33\uff2d\uff29\uff34\uff28 signs."), "Smith", plain, [["SMITH", 1]]],
    ["a spacing acute accent drawn before its letter", lines("Dear Ren\u00b4ee Roy"), "Ren\u00e9e", plain, [["Renee", 1]]],
    ["a spacing diaeresis drawn before its letter", lines("Herr M\u00a8uller, hello."), "M\u00fcller", plain, [["Muller", 1]]],
    ["a spacing accent with Match case", lines("Dear Ren\u00b4ee Roy"), "Ren\u00e9e", { ...plain, caseSensitive: true }, [["Ren\u00e9e", 1]]],
    ["a spacing cedilla drawn before its letter", lines("Mr Fran\u00b8cois here"), "Fran\u00e7ois", { ...plain, caseSensitive: true }, [["Fran\u00e7ois", 1]]],
    ["a spacing cedilla drawn after its letter at a word's end", lines("Mr Garc\u00b8 here"), "Gar\u00e7", { ...plain, caseSensitive: true }, [["Gar\u00e7", 1]]],
    ["an acute accent used as an apostrophe still reads as one", lines("Dear Mr O\u00b4Brien, thanks."), "O'Brien", plain, [["O'Brien", 1]]],
    ["a Cyrillic look-alike is not a Latin letter", lines("Mr \u0405mith signs."), "Smith", plain, []],
    ["small capitals with Match case stay apart", lines("Mr S\u1d0d\u026a\u1d1b\u029c signs."), "Smith", { ...plain, caseSensitive: true }, []],
    ["a name split by a hyphen at a line end", lines("Wrapped name Kowal-", "czyk signed."), "Kowalczyk", plain, [["Kowalczyk", 2]]],
    ["the same name with its hyphen", lines("Wrapped name Kowal-", "czyk signed."), "Kowal-czyk", plain, [["Kowal-czyk", 2]]],
    ["a whole word hyphenated in a narrow cell, a word of its own on the next line", lines("Kowal-", "czyk", "Mrs"), "Kowalczyk", { ...plain, wholeWord: true }, [["Kowalczyk", 2]]],
    ["a whole word hyphenated after a word of its own on the line before", lines("Mrs", "Kowal-", "czyk"), "Kowalczyk", { ...plain, wholeWord: true }, [["Kowalczyk", 2]]],
    ["a whole word wrapped without a hyphen between words of their own", lines("Mrs", "Kowal", "czyk", "Nowak"), "Kowalczyk", { ...plain, wholeWord: true }, [["Kowalczyk", 2]]],
    ["a hyphenated word that reads on into a longer word is not a whole word", lines("Kowal-", "czyks here"), "Kowalczyk", { ...plain, wholeWord: true }, []],
    ["an address wrapped at a line end", lines("Mail jan.kowalczyk@exam", "ple.com today."), "jan.kowalczyk@example.com", plain, [["jan.kowalczyk@example.com", 2]]],
    ["a word whose pieces are drawn out of order", outOfOrder, "office", plain, [["office", 3]]],
    // A renderer puts a space between letters drawn 0.2 em apart; readers read the word whole.
    ["a letter-spaced name", lines("Spaced: N o v a k here."), "Novak", { ...plain, wholeWord: true }, [["Novak", 1]]],
    ["a letter-spaced line", [line("T r a c k e d", 700, 72, { hasEOL: false }), line(" ", 700, 130, { hasEOL: false }), line("N o v a k", 700, 138)], "Novak", { ...plain, wholeWord: true }, [["Novak", 1]]],
    // Controls: what matched before still matches once and nothing more is read into a page.
    ["a name over a line end as words", lines("Dear John", "Smith, hello"), "John Smith", plain, [["John Smith", 2]]],
    ["whole word keeps its boundary", lines("Anna and Ann's"), "Ann", { ...plain, wholeWord: true }, [["Ann", 1]]],
    ["two spaced words stay two", lines("N o v a k and A n n a"), "akand", plain, []],
    ["match case keeps accents apart", lines("Herr M\u00fcller"), "Muller", { ...plain, caseSensitive: true }, []],
    ["match case still folds quotes", lines("Mr O\u2019Brien"), "O'Brien", { ...plain, caseSensitive: true }, [["O'Brien", 1]]],
    ["an ordinary word once", lines("Smith and Smith"), "Smith", plain, [["Smith", 1], ["Smith", 1]]],
  ] as [string, TextItemLike[], string, typeof plain, [string, number][]][])("%s", (_, items, query, options, expected) => {
    expect(found(items, query, options).map((m) => [m.read, m.boxes])).toEqual(expected);
  });

  it("boxes the pieces of an out-of-order word where each is drawn, and nothing between", () => {
    const layout = buildLayout(outOfOrder);
    const [m] = viewMatcher("office", plain)(new PageViews(pageSource(outOfOrder)));
    const boxes = matchBoxes(layout, m);
    // "o" ends the first item, "ffi" is the fourth, "ce" opens the third: none of " of Mr Smith." is taken.
    expect(m.units!.map((u) => layout.pageStr[u]).join("")).toBe("oceffi");
    const right = Math.max(...boxes.map((b) => b.x + b.width));
    const of = layout.pageStr.indexOf(" of Mr");
    expect(right).toBeLessThanOrEqual(spanBoxes(layout, of + 1, of + 3)[0].x);
  });

  it("a matched value equals its term the way the search reads both", () => {
    expect(termEquals("O'Brien", "O\u2019Brien", false)).toBe(true);
    expect(termEquals("Muller", "M\u00fcller", false)).toBe(true);
    expect(termEquals("Muller", "M\u00fcller", true)).toBe(false);
    expect(termEquals("Smith", "Smyth", false)).toBe(false);
  });
});

describe("personal data and the presence check read the same", () => {
  it.each([
    // [case, page lines, detections]
    ["an address wrapped at a line end", ["Mail jan.kowalczyk@exam", "ple.com today."], [["email", "jan.kowalczyk@example.com"]]],
    ["a number wrapped after its hyphen", ["SSN 123-45-", "6789 on file"], [["SSN", "123-45-6789"]]],
    ["a number written with en dashes", ["SSN 123\u201345\u20136789 on file"], [["SSN", "123-45-6789"]]],
    // Control: an address that ends its line is not welded to the word that opens the next.
    ["an address at a line end", ["Write to jane@example.com", "SSN 123-45-6789"], [["email", "jane@example.com"], ["SSN", "123-45-6789"]]],
    // An address wrapped in a narrow cell takes in neither the word on the line after it nor the one before.
    ["an address wrapped in a cell, a word on the line after it", ["Mail", "jane.roe@", "agency.com", "Card"], [["email", "jane.roe@agency.com"]]],
    ["an address wrapped in a cell, a word on the line before it", ["Contact address", "jane.roe@agen", "cy.com"], [["email", "jane.roe@agency.com"]]],
    ["an address wrapped twice, words on both sides", ["address", "jane.roe@", "agency.com", "Card"], [["email", "jane.roe@agency.com"]]],
  ])("%s", (_, texts, expected) => {
    const items = lines(...texts);
    expect(detectInPage(pageSource(items)).map((d) => [d.label, d.value])).toEqual(expected);
  });

  it.each([
    // [case, output page lines, needles, survivors]
    ["a name still split over a line end", ["Signed Kowal-", "czyk today"], ["Kowalczyk"], ["Kowalczyk"]],
    ["a name still there with a curly apostrophe", ["Mr O\u2019Brien"], ["O'Brien"], ["O'Brien"]],
    ["a name still there with a ligature", ["the o\ufb03cer"], ["officer"], ["officer"]],
    ["an address still wrapped", ["jan@exam", "ple.com"], ["jan@example.com"], ["jan@example.com"]],
    ["a name drawn in pieces out of order", outOfOrder, ["office"], ["office"]],
    // Controls: what is gone is reported gone.
    ["a name removed", ["Signed [REDACTED]", "today"], ["Kowalczyk", "O'Brien"], []],
  ] as [string, string[] | TextItemLike[], string[], string[]][])("presence: %s", async (_, page, needles, expected) => {
    const items = typeof page[0] === "string" ? lines(...(page as string[])) : (page as TextItemLike[]);
    expect(await remainingInTexts([pageSource(items)], { needles, find: jsRegexFind })).toEqual(expected);
  });
});

describe("a match's boxes hold its line's glyphs and no more", () => {
  const serif = { f: { fontFamily: "serif", ascent: 0.891, descent: -0.216 } };
  it.each([
    // [case, line pitch]
    ["single spaced", 13.8],
    ["set solid", 12],
  ])("%s: the box is the font's ascent and descent, cut where the next line's glyphs begin", (_, pitch) => {
    const items = [
      { ...line("Alpha Beta Gamma", 700), fontName: "f" },
      { ...line("Delta Smith Echo", 700 - pitch), fontName: "f" },
      { ...line("Golf Hotel India", 700 - 2 * pitch), fontName: "f" },
    ];
    const layout = buildLayout(items, serif);
    const [box] = spanBoxes(layout, 17 + 6, 17 + 11);
    // Where two lines' reaches would meet, they part in the proportion of ascent to descent.
    const meet = (pitch * 0.891) / (0.891 + 0.216);
    expect(box.y + box.height - (700 - pitch)).toBeCloseTo(Math.min(0.891 * 12, meet), 6);
    expect(box.y - (700 - pitch)).toBeCloseTo(Math.max(-0.216 * 12, meet - pitch), 6);
    // Never more than the line: it reaches neither the line above's box nor the line below's.
    const above = spanBoxes(layout, 0, 16)[0];
    const below = spanBoxes(layout, 34, 50)[0];
    expect(box.y + box.height).toBeLessThanOrEqual(above.y + 1e-9);
    expect(box.y).toBeGreaterThanOrEqual(below.y + below.height - 1e-9);
  });

  // The renderer's operations: a 10-point font, then one text operation of glyphs.
  const shown = (...glyphs: [string, number][]) =>
    drawnGlyphs({ fnArray: [37, 44], argsArray: [["f", 10], [glyphs.map(([unicode, width]) => ({ unicode, width }))]] });

  it("a right-to-left item boxes each character where its glyph is drawn", () => {
    // Hebrew alef, bet, gimel in reading order; drawn from the left as gimel, bet, alef.
    const item = { str: "\u05d0\u05d1\u05d2", transform: [10, 0, 0, 10, 100, 700], width: 30, height: 10, fontName: "f", dir: "rtl" };
    const placed = placeByGlyphs(buildLayout([item]), [item], shown(["\u05d2", 1000], ["\u05d1", 1000], ["\u05d0", 1000]));
    const xs = [0, 1, 2].map((k) => spanBoxes(placed, k, k + 1)[0]);
    // (each held a quarter point inside its glyph's advance)
    expect(xs.map((b) => [b.x, b.width])).toEqual([
      [120.25, 9.5],
      [110.25, 9.5],
      [100.25, 9.5],
    ]);
    // Two characters in reading order are two neighbouring glyphs: one box over exactly them.
    expect(spanBoxes(placed, 0, 2)).toEqual([{ ...xs[1], width: 19.5 }]);
  });

  it("a name's box ends before a comma kerned into its last letter", () => {
    // "r" 400 wide, then the comma moved 50 back under it (a kerning pair): the comma starts at 9.5.
    const item = { str: "Mr, ok", transform: [10, 0, 0, 10, 0, 700], width: 26, height: 10, fontName: "f" };
    const glyphs = drawnGlyphs({
      fnArray: [37, 44],
      argsArray: [["f", 10], [[{ unicode: "M", width: 550 }, { unicode: "r", width: 450 }, 50, { unicode: ",", width: 300 }, { unicode: " ", width: 250, isSpace: true }, { unicode: "o", width: 500 }, { unicode: "k", width: 600 }]]],
    });
    const placed = placeByGlyphs(buildLayout([item]), [item], glyphs);
    const [box] = spanBoxes(placed, 0, 2);
    expect(box.x + box.width).toBeLessThan(9.5);
    expect(box.x + box.width).toBeGreaterThan(9);
  });

  it("a box placed by its glyphs ends where the last glyph's advance ends, before the comma after it", () => {
    const item = { str: "Smith, and", transform: [10, 0, 0, 10, 0, 700], width: 50, height: 10, fontName: "f" };
    const glyphs = shown(["S", 600], ["m", 800], ["i", 300], ["t", 300], ["h", 600], [",", 300], [" ", 300], ["a", 600], ["n", 600], ["d", 600]);
    const placed = placeByGlyphs(buildLayout([item]), [item], glyphs);
    const [box] = spanBoxes(placed, 0, 5);
    const [comma] = spanBoxes(placed, 5, 6);
    expect(box.x).toBeCloseTo(0.25, 6);
    expect(box.x + box.width).toBeCloseTo(25.75, 6);
    // The comma's own box starts after the name's ends: they do not meet.
    expect(comma.x).toBeGreaterThan(box.x + box.width);
  });
});

// Where each letter of "Smith" starts in "Dear Mr Smith, thanks" at 72 pt from the left in 12 pt Helvetica.
const SMITH_AT: Record<string, number> = { S: 118.668, m: 126.672, i: 136.668, t: 139.332, h: 142.668 };

// "Dear Mr Smith, thanks" with the letters of "Smith" drawn one by one in the order given, at their places
// in 12 pt Helvetica, each by `draw` (inside one text object when `oneObject`).
function singleGlyphs(order: string, draw: (c: string, x: number) => string, oneObject = false): string {
  const letters = [...order].map((c) => draw(c, SMITH_AT[c])).join(" ");
  return (
    "BT /F1 12 Tf 72 700 Td (Dear Mr ) Tj ET " +
    (oneObject ? `BT /F1 12 Tf ${letters} ET` : letters) +
    " BT /F1 12 Tf 149.34 700 Td (, thanks) Tj ET"
  );
}

// The same letters in one text object, each moved to its place by a Td from the one drawn before it.
function tdPlaced(order: string): string {
  let x = 0;
  const moves = [...order].map((c, k) => {
    const move = `${(SMITH_AT[c] - x).toFixed(3)} ${k === 0 ? 700 : 0} Td (${c}) Tj`;
    x = SMITH_AT[c];
    return move;
  });
  return `BT /F1 12 Tf 72 700 Td (Dear Mr ) Tj ET BT /F1 12 Tf ${moves.join(" ")} ET BT /F1 12 Tf 149.34 700 Td (, thanks) Tj ET`;
}

// The same letters in one TJ, each moved to its place by the number before it.
function tjPlaced(order: string): string {
  const width: Record<string, number> = { S: 8.004, m: 9.996, i: 2.664, t: 3.336, h: 6.672 };
  let x = SMITH_AT[order[0]] + width[order[0]];
  const parts = [`(${order[0]})`];
  for (const c of order.slice(1)) {
    parts.push(((-(SMITH_AT[c] - x) * 1000) / 12).toFixed(1), `(${c})`);
    x = SMITH_AT[c] + width[c];
  }
  return `BT /F1 12 Tf 72 700 Td (Dear Mr ) Tj ET BT /F1 12 Tf ${SMITH_AT[order[0]]} 700 Td [${parts.join(" ")}] TJ ET BT /F1 12 Tf 149.34 700 Td (, thanks) Tj ET`;
}

// "Dear Mr Smith, thanks" with the letters of "Smith" drawn `gap` points apart one by one in the order
// given, each in a text object of its own or all in one, moved by Td from the one before.
function spacedGlyphs(gap: number, order: string, oneObject: boolean): string {
  const width: Record<string, number> = { S: 8.004, m: 9.996, i: 2.664, t: 3.336, h: 6.672 };
  const at: Record<string, number> = {};
  let end = SMITH_AT.S;
  for (const c of "Smith") {
    at[c] = end;
    end += width[c] + gap;
  }
  let from = 0;
  const letters = [...order].map((c, k) => {
    if (!oneObject) return `BT /F1 12 Tf ${at[c].toFixed(3)} 700 Td (${c}) Tj ET`;
    const move = `${(at[c] - from).toFixed(3)} ${k === 0 ? 700 : 0} Td (${c}) Tj`;
    from = at[c];
    return move;
  });
  const drawn = oneObject ? `BT /F1 12 Tf ${letters.join(" ")} ET` : letters.join(" ");
  return `BT /F1 12 Tf 72 700 Td (Dear Mr ) Tj ET ${drawn} BT /F1 12 Tf ${end.toFixed(3)} 700 Td (, thanks) Tj ET`;
}

// Pages drawn in 12 pt Helvetica (not embedded), read by the renderer in Node; what pdftotext reads as
// the name's word and where it places it judge each match.
describe("Find over drawn pages reads what pdftotext reads", () => {
  const page = (content: string) =>
    pdfFromObjects([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]);
  // The extent of pdftotext's words (in its -bbox reading) that hold the name.
  const popplerExtent = (bytes: Uint8Array, words: string[]) => {
    const xml = run("pdftotext", ["-bbox", tempFile(bytes), "-"]);
    const boxes = words.map((w) => new RegExp(`xMin="([\\d.]+)" yMin="[\\d.]+" xMax="([\\d.]+)" yMax="[\\d.]+">${w}<`).exec(xml));
    if (boxes.some((m) => !m)) return null;
    return { x0: Math.min(...boxes.map((m) => Number(m![1]))), x1: Math.max(...boxes.map((m) => Number(m![2]))) };
  };
  it.each([
    // [case, content stream, the name, pdftotext's words that hold it, the mark after it that its box must
    // not reach (where MuPDF places it), what pdftotext reads of the name when not the name itself]
    ["letters tracked 0.2 em apart by the character spacing", "BT /F1 12 Tf 2.4 Tc 72 700 Td (Tracked Novak here.) Tj ET", "Novak", ["Novak"], null],
    ["a name whose second half is drawn first", "BT /F1 12 Tf 104.664 700 Td (wak signed) Tj ET BT /F1 12 Tf 72 700 Td (Mr No) Tj ET", "Nowak", ["No", "wak"], null],
    ["a name kerned into the comma after it", "BT /F1 12 Tf 72 700 Td [(Dear Mr Smith) 120 (, thanks)] TJ ET", "Smith", ["Smith,"], ","],
    ["single letters drawn last to first, each in a text object of its own", singleGlyphs("htimS", (c, x) => `BT /F1 12 Tf ${x} 700 Td (${c}) Tj ET`), "Smith", ["S", "m", "i", "t", "h"], ","],
    ["single letters placed last to first by the text matrix", singleGlyphs("htimS", (c, x) => `1 0 0 1 ${x} 700 Tm (${c}) Tj`, true), "Smith", ["S", "m", "i", "t", "h"], ","],
    // The renderer gives letters drawn in shuffled order partly as one piece with others ("Sm h, thanks").
    ["single letters shuffled, each moved by Td in one text object", tdPlaced("tiSmh"), "Smith", ["Sm", "i", "t", "h,"], ","],
    ["single letters shuffled by kerning numbers in one TJ", tjPlaced("miSht"), "Smith", ["S", "mi", "t", "h"], ","],
    ["a narrow letter drawn last, inside the end of a piece", tdPlaced("Smtih"), "Smith", ["Sm", "i", "t", "h,"], ","],
    ["single letters shuffled, each in a text object of its own", singleGlyphs("itShm", (c, x) => `BT /F1 12 Tf ${x} 700 Td (${c}) Tj ET`), "Smith", ["S", "m", "it", "h"], ","],
    // Letters 1.5 or 3 points apart: readers read "S m i t h", as the renderer gives them drawn in order.
    ["letters drawn apart in order", spacedGlyphs(1.5, "Smith", false), "Smith", ["S", "m", "i", "t", "h"], ",", "S m i t h"],
    ["letters drawn apart last to first", spacedGlyphs(1.5, "htimS", false), "Smith", ["S", "m", "i", "t", "h"], ",", "S m i t h"],
    ["letters drawn apart shuffled, moved by Td in one text object", spacedGlyphs(3, "tiSmh", true), "Smith", ["S", "m", "i", "t", "h"], ",", "S m i t h"],
  ] as [string, string, string, string[], string | null, string?][])("%s", async (_, content, name, words, after, read) => {
    const bytes = page(content);
    // pdftotext reads the name whole (or its letters spaced apart, in order).
    expect(run("pdftotext", [tempFile(bytes), "-"])).toContain(read ?? name);
    const source = popplerExtent(bytes, words);
    expect(source).not.toBeNull();
    const r = await findInDocument(openInNode, bytes, name, { regex: false, wholeWord: true, caseSensitive: false });
    expect(r.matches).toHaveLength(1);
    const boxes = r.matches[0].rects;
    // Inside the reader's word, and over most of the name: its first and its last letter are reached.
    const left = Math.min(...boxes.map((b) => b.x));
    const right = Math.max(...boxes.map((b) => b.x + b.width));
    expect(left).toBeGreaterThanOrEqual(source!.x0 - 0.01);
    expect(left).toBeLessThan(source!.x0 + 2);
    expect(right).toBeLessThanOrEqual(source!.x1 + 0.01);
    expect(right).toBeGreaterThan(source!.x1 - (after ? 6 : 3));
    if (after) {
      const stext = run("mutool", ["draw", "-F", "stext", "-o", "-", tempFile(bytes)]);
      const quad = new RegExp(`<char quad="([\\d.]+) [^"]*"[^>]* c="${after}"`).exec(stext);
      expect(quad).not.toBeNull();
      expect(right).toBeLessThan(Number(quad![1]));
    }
  });
});

// A page's last line read on into the next page's first, as readers read on over a page break: the
// match's pieces on each page, boxed on its own page.
describe("a match read on across a page break", () => {
  const seamFound = (earlier: string[], later: string[], query: string, options = plain) => {
    const [a, b] = [lines(...earlier), lines(...later)];
    const seam = new PageSeam(pageSource(a), pageSource(b));
    const layouts = [buildLayout(a), buildLayout(b)];
    return viewMatcher(query, options)(seam.views).flatMap((m) => {
      const pieces = seam.pieces(m);
      if (!pieces) return [];
      return [pieces.map((p) => [layouts[p.side].pageStr.slice(p.match.start, p.match.end), matchBoxes(layouts[p.side], p.match).length])];
    });
  };
  it.each([
    // [case, earlier page's lines, later page's lines, query, options, each match's pieces: text, boxes]
    ["a name hyphenated at the break", ["Dear Sir,", "tenant Kowal-"], ["czyk signed.", "Yours"], "Kowalczyk", plain, [[["Kowal-", 1], ["czyk", 1]]]],
    ["a first name ending a page, its surname opening the next", ["Dear Sir,", "with John"], ["Smith today."], "John Smith", plain, [[["John", 1], ["Smith", 1]]]],
    ["a card number split at the break", ["paid by 4111 1111"], ["1111 1111 in May"], "4111 1111 1111 1111", plain, [[["4111 1111", 1], ["1111 1111", 1]]]],
    ["whole word across the break", ["met Ann"], ["abel there"], "Annabel", { ...plain, wholeWord: true }, [[["Ann", 1], ["abel", 1]]]],
    ["a name within one page is not a seam match", ["John Smith"], ["Smith again"], "Smith", plain, []],
    ["a name not on the last line stays apart", ["with John", "and others"], ["Smith today."], "John Smith", plain, []],
  ])("%s", (_name, earlier, later, query, options, expected) => {
    expect(seamFound(earlier, later, query, options)).toEqual(expected);
  });

  it("personal data read on across a page break", () => {
    const found = detectInSeam(pageSource(lines("Total paid by card 4111 1111")), pageSource(lines("1111 1111 on the first.")));
    expect(found.map((d) => [d.label, d.pieces.map((p) => p.side)])).toEqual([["card", [0, 1]]]);
  });
});

// A pdflatex letter in its default OT1 encoding draws "é" as a spacing acute over an "e": Find reads the
// name as pdftotext does and boxes it on its own glyphs, within pdftotext's word and short of the next.
describe("a name whose accent is drawn over its letter", () => {
  it.each([
    ["an acute accent", "Ren\u00e9e", "M\u00fcller"],
    ["a diaeresis", "M\u00fcller", "and"],
    ["a cedilla", "Fran\u00e7ois,", "thank"],
  ])("%s", async (_, word, next) => {
    const tex = tempFile(
      new TextEncoder().encode(
        "\\documentclass{article}\\pagestyle{empty}\\begin{document}\nDear Ren\\'ee M\\\"uller and Fran\\c{c}ois, thank you.\n\\end{document}\n",
      ),
      "tex",
    );
    const folder = tex.slice(0, tex.lastIndexOf("/"));
    run("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", `-output-directory=${folder}`, tex]);
    const bytes = readBytes(tex.replace(/\.tex$/, ".pdf"));
    const words = [...run("pdftotext", ["-bbox", tempFile(bytes), "-"]).matchAll(/xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]+)</g)].map(
      (m) => ({ x0: Number(m[1]), x1: Number(m[2]), text: m[3].normalize("NFC") }),
    );
    const source = words.find((w) => w.text === word)!;
    const after = words.find((w) => w.text === next)!;
    const name = word.replace(/,$/, "");
    const r = await findInDocument(openInNode, bytes, name, { regex: false, wholeWord: true, caseSensitive: true });
    expect(r.matches.map((m) => m.value)).toEqual([name]);
    const boxes = r.matches[0].rects;
    expect(Math.min(...boxes.map((b) => b.x))).toBeGreaterThanOrEqual(source.x0 - 0.01);
    expect(Math.max(...boxes.map((b) => b.x + b.width))).toBeLessThan(after.x0);
  });
});

// A name in full-width capitals (a font whose ToUnicode map gives them): Find reads it as every reader
// shows it and boxes it on its own glyphs, as pdftotext places its word.
it("a name in full-width capitals is found and boxed on its glyphs", async () => {
  const content = "BT /F1 12 Tf 72 700 Td (Dear Mr SMITH, thanks) Tj ET";
  const cmap =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /FullWidth def 1 begincodespacerange <00> <FF> endcodespacerange " +
    "5 beginbfchar <53> <FF33> <4D> <FF2D> <49> <FF29> <54> <FF34> <48> <FF28> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  const bytes = pdfFromObjects([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 6 0 R >>",
    `<< /Length ${cmap.length} >>\nstream\n${cmap}\nendstream`,
  ]);
  const word = /xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">\uff33\uff2d\uff29\uff34\uff28,</.exec(run("pdftotext", ["-bbox", tempFile(bytes), "-"]))!;
  const r = await findInDocument(openInNode, bytes, "Smith", { regex: false, wholeWord: true, caseSensitive: false });
  expect(r.matches.map((m) => m.value)).toEqual(["SMITH"]);
  const [box] = r.matches[0].rects;
  expect(box.x).toBeGreaterThanOrEqual(Number(word[1]) - 0.01);
  expect(box.x).toBeLessThan(Number(word[1]) + 1);
  // It reaches into the last letter, short of the comma after it (about 3.3 pt wide).
  expect(box.x + box.width).toBeGreaterThan(Number(word[2]) - 4);
  expect(box.x + box.width).toBeLessThan(Number(word[2]) - 3);
});
