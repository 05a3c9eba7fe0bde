import { describe, expect, it, vi } from "vitest";
import { openInNode, textPdf } from "./pdfText";

// Opening documents with the renderer takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
import {
  buildExcusedOccurrences,
  findRemainingStrings,
  pageExcusal,
  remainingInTexts,
  textBeforeLabels,
} from "../../src/redaction/presence";
import {
  acceptLayer,
  acceptRescan,
  foldRecognised,
  ocrTextMatches,
  piiRecheck,
  piiTexts,
  replaceChecks,
  rescanTargets,
  readLayerBack,
  scannedRecheck,
  sharedRecognise,
  type Recognise,
} from "../../src/redaction/rechecks";
import { jsRegexFind } from "./jsRegexFind";
import { findInDocument } from "../../src/editor/text/findInDocument";


describe("folding and ocrTextMatches", () => {
  it.each([
    ["Modem", "Modern", 90, true],
    ["B0ston", "Boston", 100, true],
    ["Ja", "Jane", 55, false],
    ["Ja", "Jane", 75, true],
    ["Arm", "Ant", 100, false],
    ["", "Jane", 100, false],
    ["Jane", "Mary Jane Doe", 100, true],
    ["Smlth", "Smith", 100, true],
    ["Do", "Doe Jo", 50, false],
  ])("read %j against recorded %j at %i", (read, recorded, confidence, expected) => {
    expect(ocrTextMatches(read, recorded, confidence)).toBe(expected);
  });

  it("folds look-alike letters", () => {
    expect(foldRecognised("Modern")).toBe("m0dem");
    expect(foldRecognised("Boston")).toBe("805t0n");
    expect(foldRecognised("Café-Bar")).toBe("cafe8ar");
  });
});

describe("scanned re-OCR and the text layer", () => {
  const rect = { x: 10, y: 10, width: 40, height: 10 };
  const reading =
    (words: Map<number, { text: string; rect: typeof rect; confidence: number }[]>, unread = new Map()): Recognise =>
    async () => ({ words, unread });

  it("a target still readable refuses, with its text", async () => {
    const check = scannedRecheck([{ page: 0, rect, source: "ocr", text: "Boston" }], reading(new Map([[0, [{ text: "B0ston", rect, confidence: 90 }]]])));
    expect(await check!(new Uint8Array())).toEqual({ ok: false, reason: "1 scanned item(s) still readable by OCR after redaction: Boston" });
    const clean = scannedRecheck([{ page: 0, rect, source: "ocr", text: "Boston" }], reading(new Map([[0, []]])));
    expect(await clean!(new Uint8Array())).toEqual({ ok: true, gates: ["scanned_reocr"], targets: { scanned_reocr: 1 } });
  });

  it("a region without usable text always refuses", async () => {
    const check = scannedRecheck([{ page: 0, rect, source: "ocr", text: " -- ", machineText: "" }], reading(new Map()));
    expect(await check!(new Uint8Array())).toEqual({
      ok: false,
      reason:
        "1 of 1 scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed — run the scan again and re-select the words",
    });
  });

  it("an unread page and a failed recognition are refusals, never passes", async () => {
    const unread = await rescanTargets(new Uint8Array(), [{ page: 2, rect, text: "x1" }], reading(new Map(), new Map([[2, "malformed-rotate"]])));
    expect(acceptRescan(unread)).toEqual({
      accepted: false,
      reason:
        "could not confirm removal on page(s) 3 — page 3: the page has a malformed rotation (/Rotate), so it could not be re-scanned safely. A scanned target may or may not still be readable there",
    });
    const failing: Recognise = async () => {
      throw new Error("worker died");
    };
    expect(acceptRescan(await rescanTargets(new Uint8Array(), [{ page: 0, rect, text: "x1" }], failing))).toEqual({
      accepted: false,
      reason: "could not re-OCR-verify the scanned redaction (worker died) — the scanned text may or may not have been removed",
    });
  });

  it("the re-read of scanned words and the layer read-back of one staged output read each page once", async () => {
    const asked: number[][] = [];
    const counting: Recognise = async (_bytes, pages) => {
      asked.push([...pages]);
      return { words: new Map(pages.filter((p) => p !== 3).map((p) => [p, [{ text: "w", rect, confidence: 90 }]])), unread: new Map([[3, "render-failed"]]) };
    };
    const shared = sharedRecognise(counting);
    const staged = new Uint8Array([1, 2, 3]);
    const check = scannedRecheck([{ page: 0, rect, source: "ocr", text: "Boston" }], shared);
    expect(await check!(staged)).toMatchObject({ ok: true });
    const layer = { candidateSha256: "a", pages: [0, 1, 3].map((page) => ({ page, examined: true, words: [{ text: "w", rect }] })) };
    expect(await readLayerBack(staged, layer, shared)).toEqual({ confirmed: 2, missing: [], unexaminedPages: [3] });
    expect(await readLayerBack(staged, layer, shared)).toEqual({ confirmed: 2, missing: [], unexaminedPages: [3] });
    expect(asked).toEqual([[0], [1, 3]]);
    // Other bytes, or another password, are read afresh; a failed reading is not kept.
    await shared(new Uint8Array([1, 2, 3]), [0], { minConfidence: 0 });
    await shared(staged, [0], { minConfidence: 0, password: "p" });
    expect(asked).toEqual([[0], [1, 3], [0], [0]]);
    let fail = true;
    const flaky = sharedRecognise(async (b, pages, o) => {
      if (fail) throw new Error("worker died");
      return counting(b, pages, o);
    });
    await expect(flaky(staged, [0], { minConfidence: 0 })).rejects.toThrow("worker died");
    fail = false;
    expect((await flaky(staged, [0], { minConfidence: 0 })).words.get(0)).toHaveLength(1);
  });

  it("layer read-back sentences", () => {
    const layer = { candidateSha256: "ABC", pages: [{ page: 1, examined: true, words: Array.from({ length: 40 }, () => ({ text: "w", rect })) }] };
    expect(acceptLayer(layer, "abc", { confirmed: 39, missing: [{ page: 1, index: 4 }], unexaminedPages: [] })).toEqual({
      accepted: false,
      reason: "1 recognised word(s) could not be read back from the output (1 on page 2) — the searchable text layer is not proven to match the report",
    });
    expect(acceptLayer(layer, "abd", { confirmed: 40, missing: [], unexaminedPages: [] })).toMatchObject({
      reason: "the searchable text layer was built from different bytes than the redacted candidate — the output cannot be trusted",
    });
    expect(acceptLayer(layer, "abc", { confirmed: 40, missing: [], unexaminedPages: [] })).toEqual({ accepted: true, targets: 40 });
  });
});

describe("the presence check", () => {
  const none = { find: jsRegexFind };

  it.each([
    ["a needle written with a zero-width space", ["Ja\u200bne Doe"], ["jane"], ["jane"]],
    ["a needle read on across a page break", ["ends with Jane", "Doe begins"], ["Jane Doe"], ["Jane Doe"]],
    ["a needle hyphenated across a page break", ["line\nWrapped Kowal-", "czyk here"], ["Kowalczyk"], ["Kowalczyk"]],
    ["a needle on two pages not at the break", ["Jane ends\nhere", "begins\nDoe"], ["Jane Doe"], []],
    ["an empty needle after stripping", ["anything"], ["\u200b"], ["\u200b"]],
    ["composed against decomposed", ["cafe\u0301"], ["café"], ["café"]],
    ["nothing left", ["clean page"], ["Smith"], []],
  ])("%s", async (_name, pages, needles, expected) => {
    expect(await remainingInTexts(pages, { ...none, needles })).toEqual(expected);
  });

  // What the search's own options would find is what counts: a whole-word term where it stands as a word,
  // a case-sensitive one in its own casing; every other reading stays strict.
  it.each([
    ["a whole-word name inside longer words", ["Annabel met Joanne"], { text: "Ann", wholeWord: true }, []],
    ["a whole-word name beside a city", ["from Leeds"], { text: "Lee", wholeWord: true }, []],
    ["a whole-word name still standing", ["Annabel met Ann."], { text: "Ann", wholeWord: true }, ["Ann"]],
    ["a whole-word name in another casing", ["ANN said"], { text: "Ann", wholeWord: true }, ["Ann"]],
    ["a whole-word name with a zero-width space inside", ["An\u200bn said"], { text: "Ann", wholeWord: true }, ["Ann"]],
    ["a whole-word name read on across a page break", ["to Ann", "said"], { text: "Ann", wholeWord: true }, ["Ann"]],
    ["a whole-word name hyphenated across a line end", ["to An-\nn said"], { text: "Ann", wholeWord: true }, ["Ann"]],
    ["a case-sensitive name beside a kept capitalised one", ["SMITH and Co"], { text: "Smith", caseSensitive: true }, []],
    ["a case-sensitive name still there", ["SMITH and Smith"], { text: "Smith", caseSensitive: true }, ["Smith"]],
    ["a case-sensitive name with a soft hyphen", ["Mr Smi\u00adth"], { text: "Smith", caseSensitive: true }, ["Smith"]],
    ["a plain name inside a longer word", ["Annabel"], "Ann", ["Ann"]],
  ])("%s", async (_name, pages, needle, expected) => {
    expect(await remainingInTexts(pages, { ...none, needles: [needle] })).toEqual(expected);
  });

  it("reports a regular-expression term as /pattern/ with i when case-insensitive", async () => {
    const terms = [
      { pattern: "J\\w+e", caseSensitive: false },
      { pattern: "Q+", caseSensitive: true },
    ];
    expect(await remainingInTexts(["JANE"], { ...none, needles: [], regexTerms: terms })).toEqual(["/J\\w+e/i"]);
    // Hidden behind an invisible character, found again in the stripped text.
    expect(await remainingInTexts(["Ja\u200bne"], { ...none, needles: [], regexTerms: terms })).toEqual(["/J\\w+e/i"]);
  });

  it("reports a regular-expression term read on across a page break, and none within its two pages", async () => {
    const terms = [{ pattern: "Jane\\s+Doe", caseSensitive: true }];
    expect(await remainingInTexts(["signed by Jane", "Doe today"], { ...none, needles: [], regexTerms: terms })).toEqual(["/Jane\\s+Doe/"]);
    expect(await remainingInTexts(["signed by Jane\nand others", "Doe today"], { ...none, needles: [], regexTerms: terms })).toEqual([]);
  });

  it("excuses exactly the occurrences an exclusion kept visible", async () => {
    const source = "Jane Doe Foundation pays Jane";
    const excluded = [{ match: { page: 0, start: 0, value: "Jane", source: "text" }, exclusion: "Jane Doe Foundation" }];
    const excused = buildExcusedOccurrences(excluded, new Map([[0, source]]), [{ page: 0, text: "[REDACTED]" }]);
    const r = { ...none, needles: ["Jane"], exclusions: ["Jane Doe Foundation"], excused };
    expect(await remainingInTexts(["Jane Doe Foundation pays [REDACTED]"], r)).toEqual([]);
    expect(await remainingInTexts(["Jane Doe Foundation pays Jane [REDACTED]"], r)).toEqual(["Jane"]);
    // Labels missing from the page end: nothing is excused.
    expect(await remainingInTexts(["Jane Doe Foundation pays"], r)).toEqual(["Jane"]);
    expect(pageExcusal(excused.get(0), "Jane Doe Foundation pays")).toBeNull();
  });

  it("cuts the labels off a page's end only when they are there", () => {
    expect(textBeforeLabels("Mr signed Smithers ", ["Smithers"])).toBe("Mr signed ");
    expect(textBeforeLabels("Mr Smithers signed", ["Smithers"])).toBeNull();
  });

  it("reads rotated pages of the staged bytes too", async () => {
    const bytes = textPdf([{ lines: ["nothing here"] }, { lines: ["Call Jane Smith"], rotate: 90 }]);
    expect(await findRemainingStrings(openInNode, bytes, { ...none, needles: ["Jane Smith", "Bob"] })).toEqual(["Jane Smith"]);
    // Find skips that page.
    const found = await findInDocument(openInNode, bytes, "Jane", { regex: false, wholeWord: false, caseSensitive: false });
    expect(found.skippedPages).toEqual([1]);
    expect(found.matches).toEqual([]);
  });
});

// The fake road hands the input back as the staged output: every re-check must refuse it.
describe("re-checks on an output that still holds what was removed", () => {
  const input = textPdf([{ lines: ["Agreement between Smith and Jones", "Smith signed, SSN 123-45-6789"] }]);
  const options = { regex: false, wholeWord: false, caseSensitive: false };

  it("Replace all 'Smith' by 'Doe'", async () => {
    const c = replaceChecks({ open: openInNode, find: jsRegexFind, query: "Smith", options, replacement: "Doe", stamps: [{ page: 0, text: "Doe" }] });
    const survivors = await c.verifySurvivors(input);
    expect(c.survivorFailure(survivors)).toBe('1 match(es) of "Smith" are STILL present after replace: Smith');
  });

  it("'Smith' by 'Smithers' still counts survivors on the text before the labels", async () => {
    const stamps = [{ page: 0, text: "Smithers" }, { page: 0, text: "Smithers" }];
    const c = replaceChecks({ open: openInNode, find: jsRegexFind, query: "Smith", options, replacement: "Smithers", stamps });
    expect(c.survivorFailure(await c.verifySurvivors(input))).toBe('1 match(es) of "Smith" are STILL present after replace: Smith');
    // A real output: the names gone, the two labels drawn at the page's end.
    const output = textPdf([{ lines: ["Agreement between and Jones", "signed, SSN 123-45-6789", "Smithers", "Smithers"] }]);
    expect(await c.verifySurvivors(output)).toEqual([]);
    // Replace selected text: one occurrence fewer than before is required.
    const selected = replaceChecks({ open: openInNode, find: jsRegexFind, query: "Smith", options: { ...options, caseSensitive: true }, replacement: "Smithers", stamps: [{ page: 0, text: "Smithers" }], countBefore: 2 });
    expect(await selected.verifySurvivors(input)).toEqual(["Smith"]);
  });

  it("a failed search is a refusal naming the query", () => {
    const c = replaceChecks({ open: openInNode, find: jsRegexFind, query: "Smith", options, replacement: "", stamps: [] });
    expect(c.verifyThrewFailure(new Error("bad bytes"))).toBe(
      'could not verify "Smith" was removed after replace (bad bytes) — the output cannot be trusted',
    );
  });

  it("the personal-data export", async () => {
    let unexpected: unknown = null;
    const check = piiRecheck(openInNode, jsRegexFind, ["123-45-6789", "123-45-6789"], [], undefined, (u) => (unexpected = u));
    expect(await check(input)).toEqual({ ok: false, reason: "1 of 1 redacted value(s) are STILL present in the output: 123-45-6789" });
    expect(unexpected).toBeNull();
    const failing = piiRecheck(openInNode, jsRegexFind, ["x"], [], undefined, () => undefined);
    expect(await failing(new Uint8Array([1, 2, 3]))).toMatchObject({ ok: false });
    expect(((await failing(new Uint8Array([1, 2, 3]))) as { reason: string }).reason).toMatch(
      /^could not verify the redacted values were removed \(.+\) — the output cannot be trusted$/,
    );
  });

  it("unexpected personal data after a successful export is reported", async () => {
    let unexpected: { label: string; value: string }[] = [];
    const check = piiRecheck(openInNode, jsRegexFind, ["Jones"], [], undefined, (u) => (unexpected = u));
    const output = textPdf([{ lines: ["Agreement between Smith and", "SSN 123-45-6789"] }]);
    expect(await check(output)).toEqual({ ok: true, gates: ["pii_survivors"] });
    expect(unexpected).toEqual([{ label: "SSN", value: "123-45-6789" }]);
    expect(piiTexts.unexpected(unexpected)).toBe(
      "⚠ SECURITY WARNING\n\nThe output still contains detectable personal info that wasn't redacted (auto-detect skips rotated/scanned pages — redact these manually with the Redact tool):\nSSN: 123-45-6789\n\nThe redaction you asked for succeeded, but review these before sharing.",
    );
  });
});
