import { describe, expect, it } from "vitest";
import {
  canSelectTerm,
  checkCorrection,
  corrected,
  correctionTexts,
  noGeometrySentence,
  prepareReview,
  wordsMatchingTerm,
  wordsToRegions,
} from "../../src/ocr/review";
import { emptyResult, type OcrWord, type PageGeometry, type RecognitionResult, type Rotation } from "../../src/ocr/recognise";
import { buildTextLayer, layerPages, pageList, searchableNote } from "../../src/ocr/textLayer";
import type { Rect } from "../../src/shell/documents/model";
import { regionInput } from "../../src/redaction/exportRoad";

// Words on one line of an upright page: each [text, x, width], 12 pt high at y 700.
function line(page: number, words: [string, number, number][], confidence = 90, y = 700, height = 12): OcrWord[] {
  return words.map(([text, x, width], i) => ({ id: `${page}:${i}:${x}:${y}`, page, text, confidence, rect: { x, y, width, height } }));
}

const upright = (page = 0): Map<number, PageGeometry> => new Map([[page, { rotation: 0, box: [0, 0, 612, 792] }]]);

describe("wordsToRegions", () => {
  const janeQDoe = line(0, [
    ["Jane", 100, 30],
    ["Q.", 134, 10],
    ["Doe", 148, 24],
    ["wrote", 176, 36],
  ]);
  const [jane, q, doe] = janeQDoe;

  it.each([
    ["Jane and Doe of 'Jane Q. Doe' make one region over all three words", [jane, doe], janeQDoe, [["Jane Q. Doe", 100, 72]]],
    [
      "a gap wider than 0.9 × the line's median word height splits the run",
      [jane, doe],
      line(0, [
        ["Jane", 100, 30],
        ["Doe", 141, 24],
      ]),
      [
        ["Jane", 100, 30],
        ["Doe", 141, 24],
      ],
    ],
    [
      "a gap just under 0.9 × the height keeps one run",
      [jane, doe],
      line(0, [
        ["Jane", 100, 30],
        ["Doe", 140.5, 24],
      ]),
      [["Jane Doe", 100, 64.5]],
    ],
    [
      "a one-letter filler read at 95 % between two chosen words is inside the region",
      [jane, doe],
      [...line(0, [["Jane", 100, 30]]), { ...q, id: "0:9:134:700", text: "Q", confidence: 95 }, ...line(0, [["Doe", 148, 24]]).map((w) => ({ ...w, id: "0:2:148:700" }))],
      [["Jane Q Doe", 100, 72]],
    ],
  ])("%s", (_name, chosen, all, expected) => {
    const chosenIds = new Set((chosen as OcrWord[]).map((w) => w.text));
    const pick = (all as OcrWord[]).filter((w) => chosenIds.has(w.text));
    const regions = wordsToRegions(pick, all as OcrWord[], upright());
    expect(regions.map((r) => [r.text, r.rect.x, r.rect.width])).toEqual(
      (expected as [string, number, number][]).map(([t, x, w]) => [t, x, expect.closeTo(w, 6)]),
    );
    for (const r of regions) expect(r).toMatchObject({ source: "ocr", page: 0, rect: { y: 700, height: 12 } });
  });

  it.each([
    [90, { x: 700, width: 12 }],
    [270, { x: 700, width: 12 }],
  ])("on a page turned %s degrees the words run up the page and the region spans the column", (rotation, across) => {
    const words: OcrWord[] = [
      { id: "0:0:1:1", page: 0, text: "Jane", confidence: 90, rect: { x: 700, y: 100, width: 12, height: 30 } },
      { id: "0:1:1:1", page: 0, text: "Doe", confidence: 90, rect: { x: 700, y: 134, width: 12, height: 24 } },
    ];
    const g = new Map([[0, { rotation: rotation as Rotation, box: [0, 0, 612, 792] as [number, number, number, number] }]]);
    const [region] = wordsToRegions(words, words, g);
    expect(region.rect).toMatchObject({ ...across, y: 100, height: 58 });
    expect(region.text).toBe(rotation === 90 ? "Jane Doe" : "Doe Jane");
  });

  it("keeps the machine text of corrected words and exports them as OCR_CORRECTED", () => {
    const fixed = corrected(line(0, [["Jaen", 100, 30]])[0], "Jane");
    const [region] = wordsToRegions([fixed], [fixed], upright(), "FOI_S47F");
    expect(region).toMatchObject({ text: "Jane", corrected: true, machineText: "Jaen", userCode: "FOI_S47F" });
    expect(regionInput(region).reason_code).toBe("OCR_CORRECTED|FOI_S47F");
  });

  it("stops without a region when a chosen word's page has no geometry", () => {
    expect(() => wordsToRegions([jane], janeQDoe, new Map())).toThrow(noGeometrySentence(0));
    expect(noGeometrySentence(0)).toBe("no page geometry recorded for page 1; cannot place OCR lines");
  });
});

describe("corrections", () => {
  it.each([
    ["white space is folded", "Jaen", "  Jane   Q  ", { text: "Jane Q" }],
    ["the same text closes the field", "Jane", " Jane ", { unchanged: true }],
    ["an empty field is refused", "Jane", "   ", { refused: correctionTexts.empty }],
    ["a control character is refused", "Jane", "Ja\u0007ne", { refused: correctionTexts.control }],
    ["a tab is white space, not a control character", "Jane", "Ja\tne", { text: "Ja ne" }],
    ["101 characters are refused", "Jane", "x".repeat(101), { refused: "A correction can't be longer than 100 characters." }],
    ["not text", "Jane", 7, { refused: "Correction must be text." }],
  ])("%s", (_name, current, typed, expected) => expect(checkCorrection(current as string, typed)).toEqual(expected));

  it("a second correction keeps the first machine text", () => {
    const w = line(0, [["Jaen", 100, 30]])[0];
    expect(corrected(corrected(w, "Jame"), "Jane")).toMatchObject({ text: "Jane", corrected: true, machineText: "Jaen" });
  });
});

describe("ticking a name everywhere", () => {
  const words = line(0, [
    ["Jane,", 100, 30],
    ["DOE", 140, 30],
    ["Janet", 180, 30],
    ["J.", 220, 10],
  ]);
  it.each([
    ["Jane Doe", ["Jane,", "DOE"]],
    ["j-a-n-e", ["Jane,"]],
    ["J", []],
  ])("%s ticks %j", (term, expected) => expect(wordsMatchingTerm(words, term).map((w) => w.text)).toEqual(expected));
  it.each([
    ["J", false],
    [" J ", false],
    ["Jo", true],
  ])("Select all for %j is enabled: %s", (term, enabled) => expect(canSelectTerm(term)).toBe(enabled));
});

describe("preselection", () => {
  function result(words: OcrWord[], low: OcrWord[], fillers: OcrWord[] = []): RecognitionResult {
    return { ...emptyResult(), words, lowConfidenceWords: low, fillers, ocredPages: [0], pageGeometry: upright() };
  }
  it("offers a 40 % word inside a valid Medicare number as low confidence, and only counts one that matches nothing", () => {
    const [card, n1, n2, n3, other] = line(0, [
      ["Medicare", 50, 50],
      ["2123", 104, 30],
      ["45670", 138, 36],
      ["1", 178, 8],
      ["Smith", 190, 36],
    ]);
    const low = [
      { ...n2, confidence: 40 },
      { ...other, confidence: 40, id: "0:7:400:700", rect: { ...other.rect, x: 400 } },
    ];
    const review = prepareReview(result([card, n1], low, [{ ...n3, confidence: 95 }]));
    // The number is pre-selected whole: its last digit, read as a word of one character, too.
    expect(review.offered.map((w) => w.text)).toEqual(["Medicare", "2123", "45670", "1"]);
    expect(review.labels.get(n2.id)).toBe("low confidence: Medicare");
    expect(review.labels.get(n1.id)).toBe("Medicare");
    expect([...review.ticked]).toEqual([n1.id, n2.id, n3.id]);
    expect(review.notOffered).toBe(1);
  });

  // A value read as several words is pre-selected whole: an account number in groups whose pattern reads
  // only its middle ("NWBK 6016 1331 9268") takes its first and last groups too.
  it.each([
    ["an account number in six groups", ["Account", "GB29", "NWBK", "6016", "1331", "9268", "19", "paid"], ["GB29", "NWBK", "6016", "1331", "9268", "19"]],
    ["the same after its name in capitals", ["IBAN", "GB29", "NWBK", "6016", "1331", "9268", "19", "paid"], ["IBAN", "GB29", "NWBK", "6016", "1331", "9268", "19"]],
    ["a group of letters alone does not end a value", ["Ref", "AB", "123456", "NOTED"], ["AB", "123456"]],
  ])("%s", (_, texts, expected) => {
    let x = 50;
    const words = line(
      0,
      texts.map((t) => {
        const w: [string, number, number] = [t, x, 7 * t.length];
        x += 7 * t.length + 4;
        return w;
      }),
    );
    const review = prepareReview(result(words, []));
    expect(words.filter((w) => review.ticked.has(w.id)).map((w) => w.text)).toEqual(expected);
  });

  it("ticks every offered word when nothing looks like personal data", () => {
    const words = line(0, [
      ["Hello", 50, 50],
      ["there", 104, 50],
    ]);
    expect([...prepareReview(result(words, [])).ticked]).toEqual(words.map((w) => w.id));
  });
});

describe("the text layer", () => {
  const r: RecognitionResult = {
    ...emptyResult(),
    words: line(1, [["Dear", 100, 30]]),
    fillers: [{ ...line(1, [["A", 50, 8]])[0], id: "1:0:50:700" }, { ...line(3, [["B", 50, 8]])[0], confidence: 60 }],
    lowConfidenceWords: line(1, [["faint", 200, 30]], 40),
    ocredPages: [1, 3, 4],
    rotatedPages: [2],
    renderFailedPages: [5],
  };
  it("sends words then fillers per read page, the reason of each unread page, and the languages in order", () => {
    const added = [
      { code: "deu", sha256: "1".repeat(64) },
      { code: "fra", sha256: "2".repeat(64) },
    ];
    const layer = buildTextLayer(r, new Set([5, 4, 3, 2, 1, 6]), "ab".repeat(32), { added });
    expect(layer.asserted).toMatchObject({ lang: "eng+deu+fra", min_confidence: 60, render_scale: 3, candidate_sha256: "ab".repeat(32), lang_files: added });
    expect(layer.pages.map((p) => (p.examined ? [p.page, p.words.map((w) => w.text)] : [p.page, p.reason]))).toEqual([
      [1, ["Dear", "A"]],
      [2, "malformed_rotate"],
      [3, ["B"]],
      [4, []],
      [5, "render_failed"],
      [6, "unknown"],
    ]);
    expect(JSON.stringify(layer)).not.toContain("low_coverage");
    expect("lang_files" in buildTextLayer(r, new Set([1]), "c".repeat(64), { added: [] }).asserted).toBe(false);
  });

  // A region at x 300..400, y 400..450 on an upright letter page; words 12 high unless said.
  it.each([
    ["on the redaction bar", { x: 320, y: 410, width: 40, height: 12 }, 0, false],
    ["touching the bar's left edge", { x: 250, y: 410, width: 49.5, height: 12 }, 0, false],
    ["well left of the bar", { x: 230, y: 410, width: 50, height: 12 }, 0, true],
    ["below the bar, its drawn ascent reaching it", { x: 300, y: 386, width: 50, height: 12 }, 0, false],
    ["below the bar, clear of it", { x: 300, y: 380, width: 50, height: 12 }, 0, true],
    ["beside the bar on a turned page, its drawn text reaching it", { x: 287, y: 410, width: 12, height: 30 }, 90, false],
    ["at the page's bottom edge", { x: 100, y: 0, width: 50, height: 12 }, 0, false],
    ["on another page's region only", { x: 320, y: 410, width: 40, height: 12 }, 0, true, 2],
  ] as [string, Rect, Rotation, boolean, number?][])("a word %s stays in the layer: %s", (_what, rect, rotation, kept, regionPage = 0) => {
    const r = emptyResult();
    r.ocredPages = [0];
    r.pageGeometry = new Map([[0, { rotation, box: [0, 0, 612, 792] }]]);
    r.words = [...line(0, [["Dear", 40, 30]]), { id: "w", page: 0, text: "Word", confidence: 90, rect }];
    const region = { page: regionPage, x: 300, y: 400, width: 100, height: 50 };
    const layer = buildTextLayer(r, new Set([0]), "c".repeat(64), { added: [] }, [region]);
    const page = layer.pages[0];
    expect(page.examined && page.words.map((w) => w.text)).toEqual(kept ? ["Dear", "Word"] : ["Dear"]);
  });

  it.each([
    [true, [0], [{ page: 2, source: "ocr" as const }, { page: 4 }], [0, 2]],
    [false, [0], [{ page: 2, source: "ocr" as const }], []],
  ])("with the preference %s the layer pages are %j", (searchable, index, regions, expected) => {
    const rs = regions.map((x) => ({ ...x, rect: { x: 0, y: 0, width: 1, height: 1 } }));
    expect([...layerPages(searchable, index, rs)].sort()).toEqual(expected);
  });

  it.each([
    [[0, 1, 2, 4], "1–3, 5"],
    [[3, 3], "4"],
    [[6, 2], "3, 7"],
  ])("page list of %j is %s", (pages, text) => expect(pageList(pages)).toBe(text));

  it("writes the searchable note", () => {
    const layer = buildTextLayer(r, new Set([1, 2, 3, 4, 5]), "c".repeat(64), { added: [] });
    expect(searchableNote(layer, { drawn: 3, unencodable: 0 })).toEqual([
      "ℹ Searchable: 3 words on pages 2, 4. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.",
      "ℹ No text was recognised on page 5.",
      "ℹ Not read: page 3 (the page rotation could not be read).",
      "ℹ Not read: page 6 (the page could not be rendered).",
    ]);
    expect(searchableNote(layer, { drawn: 1, unencodable: 1 }).slice(0, 2)).toEqual([
      "ℹ Searchable: 1 word. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.",
      "ℹ 1 word could not be written into the page.",
    ]);
    expect(searchableNote(layer, null)).toEqual([]);
  });
});
