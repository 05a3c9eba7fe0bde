import { describe, expect, it, vi } from "vitest";
import * as prefs from "../../src/shell/prefs";
import { WindowController } from "../../src/shell/window/controller";
import { tabDocument } from "../../src/shell/documents/workspace";
import { pickerRows, ScanController, scanTexts, scannedLayerPages, scanLanguagesOf, wordIndexOf, type ScanServices } from "../../src/ocr/scanController";
import { emptyResult, englishOnly, type OcrWord, type RecogniseOptions, type RecognitionResult } from "../../src/ocr/recognise";
import { memoryStore, windowServices } from "./exportHarness";

const word = (page: number, index: number, text: string, x: number, confidence = 90): OcrWord => ({
  id: `${page}:${index}:${x}:10`,
  page,
  text,
  confidence,
  rect: { x, y: 700, width: 30, height: 12 },
});

const readJaneDoe = (): RecognitionResult => ({
  ...emptyResult(),
  words: [word(0, 0, "Tenant", 40), word(0, 1, "Jane", 80), word(0, 2, "Doe", 114)],
  ocredPages: [0],
  pageGeometry: new Map([[0, { rotation: 0, box: [0, 0, 612, 792] }]]),
});

async function scanning(over: Partial<ScanServices> = {}, result: RecognitionResult = readJaneDoe()) {
  prefs.setPreferenceStore(memoryStore());
  const w = new WindowController(windowServices());
  await w.openInEditor("/docs/scan.pdf", false);
  const notices: string[] = [];
  const warnings: string[] = [];
  const recognise = vi.fn(async (_bytes: Uint8Array, _options: RecogniseOptions) => result);
  const scan = new ScanController(w, {
    listLanguages: async () => [],
    recognise,
    notify: async (m) => void notices.push(m),
    openLanguageSettings: () => undefined,
    warn: (m) => void warnings.push(m),
    ...over,
  });
  return { w, scan, notices, warnings, recognise };
}

const entry = (code: string) => ({ code, size: 2_000_000, sha256: code.padEnd(64, "0"), added_at: "2026-01-02" });

describe("the scan", () => {
  it.each([
    [
      "two pages with small images",
      [0, 2],
      "Every page already has a text layer, so nothing was OCR'd. Use Find or Redact personal info instead. 2 page(s) (page 1, 3) contain small images (under 10% of the page) that were not read — check them by hand.",
    ],
    ["no small images", [], "Every page already has a text layer — there's no scanned image to OCR. Use Find or Redact personal info instead."],
    [
      "twelve pages with small images",
      [...Array(12).keys()],
      "Every page already has a text layer, so nothing was OCR'd. Use Find or Redact personal info instead. 12 page(s) (page 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more) contain small images (under 10% of the page) that were not read — check them by hand.",
    ],
  ])("a born-digital document with %s gets a notice and no review", async (_name, small, notice) => {
    const { scan, notices } = await scanning({}, { ...emptyResult(), bornDigitalPages: [0, 1, 2], smallImagePages: small });
    await scan.scan();
    expect(notices).toEqual([notice]);
    expect(scan.state).toMatchObject({ review: null, scanning: false, status: null });
  });

  it("reads with English alone when the language list fails, saying so on the console", async () => {
    const { scan, warnings, recognise } = await scanning({ listLanguages: async () => Promise.reject("store locked") });
    await scan.scan();
    expect(warnings).toEqual(["OCR language list unavailable; reading with English only"]);
    expect(recognise.mock.calls[0][1]).toMatchObject({ languages: englishOnly });
    expect(scan.state.review?.offered.map((w) => w.text)).toEqual(["Tenant", "Jane", "Doe"]);
  });

  it("a failing run shows OCR failed and clears the scan", async () => {
    const { scan, notices } = await scanning({ recognise: async () => Promise.reject(new Error("the core did not load")) });
    await scan.scan();
    expect(notices).toEqual(["OCR failed: the core did not load"]);
    expect(scan.state).toMatchObject({ scanning: false, status: null, review: null });
  });

  it("Cancel stops the recogniser through its signal: no notice, no review, the word index left as it was", async () => {
    let seen: AbortSignal | undefined;
    const progress: (number | null)[] = [];
    const { w, scan, notices } = await scanning({
      recognise: (_bytes, options) =>
        new Promise((_resolve, reject) => {
          seen = options.signal;
          options.onProgress?.({ phase: "recognize", page: 0, pageCount: 2 });
          options.signal?.addEventListener("abort", () => reject(options.signal!.reason));
        }),
    });
    scan.subscribe(() => progress.push(scan.state.progress));
    const indexBefore = wordIndexOf(w.state.ws.doc!.bytes);
    const running = scan.scan();
    await vi.waitFor(() => expect(scan.state.progress).toBeGreaterThan(0));
    scan.cancel();
    await running;
    expect(seen?.aborted).toBe(true);
    expect(notices).toEqual([]);
    expect(scan.state).toMatchObject({ scanning: false, status: null, review: null, progress: null });
    expect(wordIndexOf(w.state.ws.doc!.bytes)).toBe(indexBefore);
    expect(Math.max(...progress.map((p) => p ?? 0))).toBeLessThan(1);
  });

  it("the picker holds at most three added languages, scans with them in list order and starts the next picker with them", async () => {
    const listed = ["deu", "fra", "spa", "ita"].map(entry);
    const { w, scan, recognise } = await scanning({ listLanguages: async () => listed });
    await scan.scan();
    expect(scan.state.picker?.ticked.size).toBe(0);
    for (const code of ["spa", "deu", "fra", "ita"]) scan.togglePickerLanguage(code);
    expect([...scan.state.picker!.ticked]).toEqual(["spa", "deu", "fra"]);
    // Italian, the one left, is disabled and says why; digests show their first and last four digits.
    expect(pickerRows(scan.state.picker!).map((r) => [r.name, r.ticked, r.disabled, r.hint])).toEqual([
      ["German", true, false, "sha256 deu0…0000"],
      ["French", true, false, "sha256 fra0…0000"],
      ["Spanish", true, false, "sha256 spa0…0000"],
      ["Italian", false, true, "sha256 ita0…0000 · up to 3 added languages per scan"],
    ]);
    await scan.scanWithPicked();
    const languages = { added: ["deu", "fra", "spa"].map((c) => ({ code: c, sha256: c.padEnd(64, "0") })) };
    expect(recognise.mock.calls[0][1]).toMatchObject({ languages });
    expect(scanLanguagesOf(w.state.ws.doc!.bytes)).toEqual(languages);
    scan.closeReview();
    await scan.scan();
    expect([...scan.state.picker!.ticked]).toEqual(["deu", "fra", "spa"]);
  });
});

describe("marking from the review", () => {
  it("adds one region from recognition, switches to the Redact tool and can be undone", async () => {
    const { w, scan } = await scanning();
    await scan.scan();
    scan.selectAll(false);
    scan.setTerm("jane doe");
    scan.selectTerm();
    expect(scan.state.review?.termAnswer).toBe('Selected 2 occurrence(s) of "jane doe".');
    scan.mark("PII");
    const doc = w.state.ws.doc!;
    expect(doc.regions).toEqual([{ page: 0, rect: { x: 80, y: 700, width: 64, height: 12 }, source: "ocr", text: "Jane Doe", userCode: "PII" }]);
    expect(doc.tool).toBe("redact");
    expect(scan.state.review).toBeNull();
    w.undo();
    expect(w.state.ws.doc!.regions).toEqual([]);
  });

  it("a saved correction reaches the word index and the region; a refused one keeps the field open", async () => {
    const { w, scan } = await scanning({}, { ...readJaneDoe(), words: [word(0, 0, "Jaen", 80)] });
    await scan.scan();
    const id = "0:0:80:10";
    scan.startFix(id);
    scan.typeFix("   ");
    scan.saveFix();
    expect(scan.state.review?.editing?.message).toBe("A correction can't be empty — uncheck the word instead of clearing it.");
    scan.typeFix(" Jane ");
    scan.saveFix();
    expect(wordIndexOf(w.state.ws.doc!.bytes).get(0)?.words[0]).toMatchObject({ text: "Jane", corrected: true, machineText: "Jaen" });
    scan.mark(null);
    expect(w.state.ws.doc!.regions[0]).toMatchObject({ text: "Jane", corrected: true, machineText: "Jaen" });
  });

  it("a chosen word without its page's geometry adds no region", async () => {
    const { w, scan } = await scanning({}, { ...readJaneDoe(), pageGeometry: new Map() });
    await scan.scan();
    expect(() => scan.mark(null)).toThrow("no page geometry recorded for page 1; cannot place OCR lines");
    expect(w.state.ws.doc!.regions).toEqual([]);
  });
});

describe("layer pages of an export", () => {
  it("are the word index's pages and the scanned regions' pages; none when the re-check must refuse or the preference is off", async () => {
    const { w, scan } = await scanning();
    await scan.scan();
    scan.mark(null);
    const doc = w.state.ws.doc!;
    const manual = { page: 3, rect: { x: 0, y: 0, width: 1, height: 1 } };
    const ocrOnPage2 = { ...manual, page: 2, source: "ocr" as const, text: "Smith" };
    expect([...scannedLayerPages({ ...doc, regions: [...doc.regions, ocrOnPage2, manual] }, true)].sort()).toEqual([0, 2]);
    expect([...scannedLayerPages(doc, false)]).toEqual([]);
    expect([...scannedLayerPages({ ...doc, regions: [{ ...ocrOnPage2, text: "—" }] }, true)]).toEqual([]);
    // Another document's bytes have no index.
    expect(wordIndexOf(new Uint8Array([1])).size).toBe(0);
  });
});

// The scan reads while the window goes on: a file opened meanwhile comes to the front. The words read are
// marked in the document they were read from, in its tab; one closed or changed meanwhile takes nothing and
// says so, and the document in front never takes them.
describe("marking after another document came to the front", () => {
  it.each([
    ["stays open", true],
    ["is closed", false],
    ["gets other bytes", false],
  ] as const)("the scanned tab %s", async (meanwhileDoes, marked) => {
    const other = new Uint8Array([1, 2, 3]);
    let ed: Awaited<ReturnType<typeof scanning>> | null = null;
    ed = await scanning({
      recognise: async () => {
        const w = ed!.w;
        await w.openInEditor("/docs/other.pdf", false);
        return readJaneDoe();
      },
    });
    const { w, scan, notices } = ed;
    await scan.scan();
    expect(w.state.ws.activeId).toBe(2);
    if (meanwhileDoes === "is closed") await w.closeTab(1);
    if (meanwhileDoes === "gets other bytes") w.updateDocumentOfTab(1, (d) => ({ ...d, bytes: other, bytesVersion: d.bytesVersion + 1 }));
    scan.selectAll(false);
    scan.setTerm("jane doe");
    scan.selectTerm();
    scan.mark("PII");
    const ws = w.state.ws;
    expect(tabDocument(ws, 2)!.regions).toEqual([]);
    expect(tabDocument(ws, 2)!.tool).toBe("cursor");
    if (marked) {
      expect(notices).toEqual([]);
      expect(tabDocument(ws, 1)!.regions).toEqual([{ page: 0, rect: { x: 80, y: 700, width: 64, height: 12 }, source: "ocr", text: "Jane Doe", userCode: "PII" }]);
      expect(tabDocument(ws, 1)!.history.past).toHaveLength(1);
    } else {
      expect(notices).toEqual([scanTexts.markNotApplied("scan.pdf")]);
      if (meanwhileDoes === "gets other bytes") expect(tabDocument(ws, 1)!.regions).toEqual([]);
    }
  });
});
