import { describe, expect, it } from "vitest";
import {
  attributeTyped,
  escapeLiteral,
  matchPattern,
  matchText,
  queryMatcher,
  splitByExclusions,
  type MatchOptions,
  termsPattern,
} from "../../src/editor/text/matcher";
import { buildLayout, drawnGlyphs, pageLayout, pageText, placeByGlyphs, regionText, spanBoxes } from "../../src/editor/text/pageText";
import { regexSearchPages, regexTexts, type TermRegexFind } from "../../src/editor/text/regexSearch";
import { ocrMatches } from "../../src/editor/text/findInDocument";

const plain = { regex: false, wholeWord: false, caseSensitive: false };
const values = (text: string, spans: { start: number; end: number }[]) => spans.map((s) => text.slice(s.start, s.end));

describe("the text matcher", () => {
  it.each([
    // [text, query, options, expected values]
    ["John Smith", "John Smith", plain, ["John Smith"]],
    ["Ann's coat and Anna", "Ann", { ...plain, wholeWord: true }, ["Ann"]],
    ["Anna", "Ann", { ...plain, wholeWord: true }, []],
    ["l'école École", "école", { ...plain, wholeWord: true }, ["école", "École"]],
    ["cafe\u0301 au lait", "café", plain, ["cafe\u0301"]],
    ["café", "cafe\u0301", plain, ["café"]],
    ["SMITH smith", "Smith", { ...plain, caseSensitive: true }, []],
    ["a.b axb", "a.b", plain, ["a.b"]],
    ["a.b axb", "a.b", { ...plain, regex: true }, ["a.b", "axb"]],
    ["x😀y 😀", "😀", { ...plain, wholeWord: true }, ["😀"]], // a boundary needs a word on one side
    ["𝐀bc d", "bc", { ...plain, wholeWord: true }, []], // a letter outside the BMP is part of the word
    ["   ", " ", plain, [" ", " ", " "]],
  ])("%j / %j", (text, query, options, expected) => {
    expect(values(text, matchText(text, query, options))).toEqual(expected);
  });

  it("a query compiled once finds in each of many texts, one after another, what it finds in that text alone", () => {
    const texts = ["John Smith and Ann", "Anna", "l'école École", "cafe\u0301 au lait café", "a.b axb", "x😀y 😀", "𝐀bc d", "   ", ""];
    const queries: [string, MatchOptions][] = [
      ["Ann", { ...plain, wholeWord: true }],
      ["école", { ...plain, wholeWord: true }],
      ["café", plain],
      ["cafe\u0301", { ...plain, caseSensitive: true }],
      ["a.b", { ...plain, regex: true }],
      ["😀", { ...plain, wholeWord: true }],
      [" ", plain],
    ];
    for (const [query, options] of queries) {
      const match = queryMatcher(query, options);
      // Longer and shorter texts in turn, forwards and back, overlapping or not.
      for (const overlapping of [false, true]) {
        for (const text of [...texts, ...texts.slice().reverse()]) {
          expect([query, text, overlapping, match(text, overlapping)]).toEqual([query, text, overlapping, matchText(text, query, options, overlapping)]);
        }
      }
    }
  });

  it("counts in UTF-16 units and finds overlapping spans when asked", () => {
    expect(matchText("😀aa", "a", plain)).toEqual([
      { start: 2, end: 3 },
      { start: 3, end: 4 },
    ]);
    expect(matchText("aaa", "aa", plain, true)).toEqual([
      { start: 0, end: 2 },
      { start: 1, end: 3 },
    ]);
    expect(matchText("aaa", "aa", plain)).toEqual([{ start: 0, end: 2 }]);
  });

  it("an invalid regular expression throws", () => {
    expect(() => matchText("x", "(", { ...plain, regex: true })).toThrow();
  });

  it("a typed list is searched longest first but attributed in the given order", () => {
    const terms = ["John", "John Smith"];
    const text = "John Smith met John";
    const found = values(text, matchPattern(text, termsPattern(terms), plain));
    expect(found).toEqual(["John Smith", "John"]);
    expect(found.map((v) => attributeTyped(terms, v, false))).toEqual(["John Smith", "John"]);
    expect(attributeTyped(["cafe\u0301"], "CAFÉ", false)).toBe("cafe\u0301");
    expect(escapeLiteral("a-b/c.d")).toBe("a-b/c\\.d");
  });

  it("an exclusion keeps the occurrence inside it and only that one", () => {
    const text = "Jane Doe Foundation thanks Jane";
    const matches = matchText(text, "Jane", plain).map((s) => ({ start: s.start, value: text.slice(s.start, s.end) }));
    const split = splitByExclusions(text, matches, ["jane doe foundation"]);
    expect(split.kept).toEqual([{ start: 27, value: "Jane" }]);
    expect(split.excluded).toEqual([{ match: { start: 0, value: "Jane" }, exclusion: "jane doe foundation" }]);
  });
});

describe("page text layout", () => {
  const items = [
    { str: "Hello", transform: [10, 0, 0, 10, 100, 700], width: 25, height: 10, hasEOL: false },
    { str: "co\u00adop", transform: [10, 0, 0, 10, 130, 700], width: 20, height: 10, hasEOL: true },
    { transform: [1, 0, 0, 1, 0, 0] }, // marked content: skipped
    { str: "x", transform: [0, 0, 0, 0, 0, 0], width: 4, height: 3, hasEOL: false },
  ];
  const layout = buildLayout(items);

  it("joins items with one space after a line end and boxes runs per item", () => {
    expect(layout.pageStr).toBe("Helloco\u00adop x");
    // Without the font's ascent and descent, a line reaches 0.25 em below its baseline and 0.95 em above.
    expect(spanBoxes(layout, 0, 5)).toEqual([{ x: 99, y: 697.5, width: 27, height: 12 }]);
    // The space added after the line is skipped; two items give two boxes.
    expect(spanBoxes(layout, 4, 11)).toHaveLength(2);
  });

  it("a page's text for matching is its layout's string, the layout built once from the same items when asked", async () => {
    const styles = { f1: { fontFamily: "serif" } };
    const page = (rotate: number) => ({ rotate, getTextContent: async () => ({ items: items.map((i) => ({ ...i, fontName: "f1" })), styles }) });
    const text = await pageText(page(0));
    const expected = await pageLayout(page(0));
    expect(text?.pageStr).toBe(expected?.pageStr);
    expect(text?.layout()).toEqual(expected);
    expect(text?.layout()).toBe(text?.layout());
    expect([await pageText(page(90)), await pageText(page(-360))].map((t) => t?.pageStr ?? null)).toEqual([null, expected?.pageStr]);
  });

  it("a soft hyphen takes no room in a box", () => {
    // "co­op" over 20 points in Helvetica's widths: c 500, o 556, o 556, p 556; the hyphen takes none.
    const op = spanBoxes(layout, 8, 10)[0];
    expect(op.x).toBeCloseTo(130 + (20 * 1056) / 2168 - 1);
    expect(op.width).toBeCloseTo((20 * 1112) / 2168 + 2);
  });

  it("places characters by their widths in the item's family", () => {
    // "Wil" in one 30-point item: W is far wider than i and l in a proportional font, all alike in a
    // monospaced one.
    const item = { str: "Wil", transform: [10, 0, 0, 10, 0, 0], width: 30, height: 10, fontName: "f" };
    const w = (family: string) => spanBoxes(buildLayout([item], { f: { fontFamily: family } }), 0, 1)[0].width - 2;
    expect(w("sans-serif")).toBeCloseTo((30 * 944) / (944 + 222 + 222));
    expect(w("serif")).toBeCloseTo((30 * 944) / (944 + 278 + 278));
    expect(w("monospace")).toBeCloseTo(10);
  });

  // The renderer's operations: a 10-point font, then one text operation of glyphs (width in thousandths of
  // the font size) and moves between them.
  const shown = (...glyphs: (number | [string, number])[]) =>
    drawnGlyphs({
      fnArray: [37, 44],
      argsArray: [["f", 10], [glyphs.map((g) => (typeof g === "number" ? g : { unicode: g[0], width: g[1], isSpace: g[0] === " " }))]],
    });
  it.each([
    // [item text, glyphs drawn, the first character's box width, left of the last character's box, the
    // margin a box takes on each side: an estimated one a point outside, a placed one a quarter point inside
    // its glyphs]
    ["Wil", shown(["W", 1000], ["i", 200], ["l", 200]), (30 * 1000) / 1400, (30 * 1200) / 1400, -0.25],
    // A ligature stands for two characters and shares its width between them.
    ["fix", shown(["ﬁ", 600], ["x", 400]), 9, 30 * 0.6, -0.25],
    // A space of the renderer's own (no glyph) spans the move between the glyphs beside it.
    ["a b", shown(["a", 500], -500, ["b", 500]), 10, 20, -0.25],
    // Glyphs that do not spell the item's text leave it to the family estimate.
    ["Wil", shown(["X", 1000], ["Y", 200], ["Z", 200]), (30 * 944) / (944 + 222 + 222), (30 * (944 + 222)) / (944 + 222 + 222), 1],
  ])("places %j by the glyphs drawn", (str, glyphs, firstWidth, lastLeft, margin) => {
    const item = { str, transform: [10, 0, 0, 10, 0, 0], width: 30, height: 10, fontName: "f" };
    const placed = placeByGlyphs(buildLayout([item], { f: { fontFamily: "sans-serif" } }), [item], glyphs);
    expect(spanBoxes(placed, 0, 1)[0].width - 2 * margin).toBeCloseTo(firstWidth);
    expect(spanBoxes(placed, str.length - 1, str.length)[0].x + margin).toBeCloseTo(lastLeft);
  });

  it("a degenerate item gets the minimum height", () => {
    expect(spanBoxes(layout, 11, 12)[0].height).toBeCloseTo(6 * 1.2);
  });

  it("reads the text under a region by character centres", () => {
    expect(regionText(layout, { x: 95, y: 690, width: 30, height: 30 })).toBe("Hello");
    expect(regionText(null, { x: 0, y: 0, width: 1, height: 1 })).toBe("");
  });
});

describe("OCR matches", () => {
  const words = [
    { text: "Call", rect: { x: 0, y: 0, width: 10, height: 5 } },
    { text: "Jane", rect: { x: 12, y: 0, width: 10, height: 5 }, corrected: true },
    { text: "Doe", rect: { x: 24, y: 0, width: 10, height: 5 } },
  ];
  it("boxes a match by the words it touches", () => {
    const [m] = ocrMatches(2, words, "jane doe", plain);
    expect(m).toMatchObject({ id: "ocr:2:5:Jane Doe", page: 2, source: "ocr", corrected: true });
    expect(m.rects).toHaveLength(2);
    expect(ocrMatches(2, words, "(", { ...plain, regex: true })).toEqual([]);
  });
});

describe("the regular-expression client", () => {
  const answering =
    (answer: unknown): TermRegexFind =>
    async () =>
      answer;
  const hit = (o: Partial<Record<string, unknown>>) => ({ term: 0, page: 0, start_utf16: 3, end_utf16: 7, excused: false, ...o });
  const terms = [{ pattern: "J\\w+", caseSensitive: false }];

  it.each([
    ["not a list", { hits: [] }, regexTexts.notAList],
    ["end beyond the page", [hit({ end_utf16: 99 })], regexTexts.outside],
    ["empty span", [hit({ start_utf16: 3, end_utf16: 3 })], regexTexts.outside],
    ["unknown term", [hit({ term: 1 })], regexTexts.outside],
    ["non-integer", [hit({ start_utf16: 3.5 })], regexTexts.outside],
    ["excused not a boolean", [hit({ excused: 1 })], regexTexts.outside],
    ["splits a pair", [hit({ start_utf16: 1, end_utf16: 3 })], regexTexts.splitsCharacter],
    ["a kept hit marked excused", [hit({ excused: true })], regexTexts.disagree],
  ])("refuses an answer: %s", async (_name, answer, sentence) => {
    await expect(regexSearchPages(answering(answer), terms, ["😀 Jane"])).rejects.toThrow(sentence);
  });

  it("refuses unpaired surrogates before asking", async () => {
    await expect(regexSearchPages(answering([]), terms, ["ok", "bad \ud800"])).rejects.toThrow(
      "page 2's text holds an unpaired UTF-16 surrogate the regex check cannot read",
    );
    await expect(regexSearchPages(answering([]), [{ pattern: "\udc00", caseSensitive: true }], ["x"])).rejects.toThrow(
      "regex term 1 holds an unpaired UTF-16 surrogate",
    );
  });

  it("sends the exclusion occurrences as excused spans and splits by the exclusion rule", async () => {
    let sent: unknown;
    const find: TermRegexFind = async (t, p, e) => {
      sent = { t, p, e };
      return [hit({ start_utf16: 0, end_utf16: 4, excused: true }), hit({ start_utf16: 24, end_utf16: 28 })];
    };
    const split = await regexSearchPages(find, terms, ["Jane Doe Foundation and Jane"], ["Jane Doe Foundation"]);
    expect(sent).toEqual({
      t: [{ pattern: "J\\w+", case_sensitive: false }],
      p: ["Jane Doe Foundation and Jane"],
      e: [[{ start_utf16: 0, end_utf16: 19 }]],
    });
    expect(split[0].kept.map((h) => h.start)).toEqual([24]);
    expect(split[0].excluded.map((x) => x.exclusion)).toEqual(["Jane Doe Foundation"]);
  });
});
