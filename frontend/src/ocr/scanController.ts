// The scan of the open document: the language picker, the run with its progress, the notices when nothing
// was read, the review of what was read, and the word index and scan languages each document keeps. Both
// belong to the document's bytes: replacing the bytes (a page operation, a delivery, another document)
// leaves them behind.
import * as cmd from "../shell/bridge/commands";
import { errorText } from "../shell/bridge/errors";
import { fileName, type DocumentState, type EditorRegion } from "../shell/documents/model";
import { frontOrigin, originDocument, type DocumentOrigin } from "../shell/documents/workspace";
import type { WindowController } from "../shell/window/controller";
import { readFlag } from "../shell/prefs";
import { scanTargets } from "../redaction/rechecks";
import { languageEntries, languageName, shortDigest, type LanguageEntry } from "./languages";
import { englishOnly, MAX_ADDED_LANGUAGES, scanLanguages, type OcrWord, type PageGeometry, type RecogniseOptions, type RecognitionResult, type ScanLanguages } from "./recognise";
import { checkCorrection, corrected, prepareReview, wordsMatchingTerm, wordsToRegions, type ReviewInput } from "./review";
import { layerPages } from "./textLayer";

export interface IndexedPage {
  words: OcrWord[];
  geometry: PageGeometry;
}

interface DocumentOcr {
  index: Map<number, IndexedPage>;
  languages: ScanLanguages;
}

const perDocument = new WeakMap<Uint8Array, DocumentOcr>();

function ocrOf(bytes: Uint8Array): DocumentOcr {
  let o = perDocument.get(bytes);
  if (!o) {
    o = { index: new Map(), languages: englishOnly };
    perDocument.set(bytes, o);
  }
  return o;
}

export const wordIndexOf = (bytes: Uint8Array): ReadonlyMap<number, IndexedPage> => perDocument.get(bytes)?.index ?? new Map();
export const scanLanguagesOf = (bytes: Uint8Array): ScanLanguages => perDocument.get(bytes)?.languages ?? englishOnly;

// Find's view of the index: the words per page.
export function findIndexOf(bytes: Uint8Array): Map<number, OcrWord[]> {
  return new Map([...wordIndexOf(bytes)].map(([p, e]) => [p, e.words]));
}

// What "Apply & verify" adds for scanned regions: the layer pages (none on the road whose re-check always
// refuses) for the preference and the document's word index.
export function scannedLayerPages(doc: Pick<DocumentState, "bytes" | "regions">, searchable = readFlag("searchableOutput")): Set<number> {
  const { scanned, targets, unusable } = scanTargets(doc.regions);
  const refuses = unusable > 0 || (scanned > 0 && targets.length === 0);
  return refuses ? new Set() : layerPages(searchable, wordIndexOf(doc.bytes).keys(), doc.regions);
}

export const scanTexts = {
  button: "Scan document (OCR)",
  reading: "Reading…",
  title: "Read text from scanned (image-only) pages so you can redact it. Best-effort detection — not covered by the verification guarantee.",
  listUnavailable: "OCR language list unavailable; reading with English only",
  preparing: "Preparing…",
  rendering: (p: number, n: number) => `Rendering page ${p} of ${n}…`,
  readingPage: (p: number, n: number) => `Reading page ${p} of ${n}…`,
  progressLabel: "Progress of the scan",
  cancel: "Cancel",
  failed: (e: string) => `OCR failed: ${e}`,
  allBornDigital: (smallImagePages: readonly number[]) => {
    if (smallImagePages.length === 0)
      return "Every page already has a text layer — there's no scanned image to OCR. Use Find or Redact personal info instead.";
    const shown = smallImagePages.slice(0, 10).map((p) => p + 1).join(", ");
    const more = smallImagePages.length > 10 ? ` and ${smallImagePages.length - 10} more` : "";
    return `Every page already has a text layer, so nothing was OCR'd. Use Find or Redact personal info instead. ${smallImagePages.length} page(s) (page ${shown}${more}) contain small images (under 10% of the page) that were not read — check them by hand.`;
  },
  pickerTitle: "Scan text (OCR)",
  pickerPages: (n: number) => (n === 1 ? "1 page in this document." : `${n} pages in this document.`),
  readWith: "Read with",
  englishNote: "Built in — always used",
  limitNote: ` · up to ${MAX_ADDED_LANGUAGES} added languages per scan`,
  pickerNote: "Each extra language slows the scan. The sealed report records which languages read each page.",
  settingsLink: "Add or remove languages in Settings → OCR languages",
  scan: "Scan",
  markNotApplied: (name: string) =>
    `Nothing was marked: the tab of \u201c${name}\u201d was closed, or its document changed, after it was read. Scan it again to mark its words.`,
} as const;

export interface PickerRow {
  code: string;
  name: string;
  ticked: boolean;
  disabled: boolean;
  hint: string;
}

// The picker's rows of added languages: while the most are ticked the others are disabled and say why.
export function pickerRows(picker: NonNullable<ScanState["picker"]>): PickerRow[] {
  const full = picker.ticked.size >= MAX_ADDED_LANGUAGES;
  return picker.entries.map((e) => {
    const ticked = picker.ticked.has(e.code);
    const disabled = full && !ticked;
    return { code: e.code, name: languageName(e.code), ticked, disabled, hint: `sha256 ${shortDigest(e.sha256, 4)}${disabled ? scanTexts.limitNote : ""}` };
  });
}

export interface ReviewView extends ReviewInput {
  // The words as corrected so far, by id.
  words: Map<string, OcrWord>;
  editing: { id: string; text: string; message: string | null } | null;
  term: string;
  termAnswer: string | null;
}

export interface ScanState {
  scanning: boolean;
  status: string | null;
  // How far the running scan has come (0 to 1): pages rendered and read of those to read.
  progress: number | null;
  picker: { entries: LanguageEntry[]; ticked: Set<string>; pageCount: number } | null;
  review: ReviewView | null;
}

export interface ScanServices {
  listLanguages(): Promise<unknown>;
  recognise(bytes: Uint8Array, options: RecogniseOptions): Promise<RecognitionResult>;
  notify(message: string): Promise<void>;
  openLanguageSettings(): void;
  warn(message: string): void;
}

export class ScanController {
  state: ScanState = { scanning: false, status: null, progress: null, picker: null, review: null };
  private listeners = new Set<() => void>();
  // The codes ticked at the previous scan since the program started.
  private lastCodes: string[] = [];
  // The document the open review belongs to: the bytes that were read, and the tab that held them when the
  // scan began (the words are marked there, whichever tab is in front by then).
  private reviewOrigin: DocumentOrigin | null = null;
  // The running scan's Cancel.
  private running: AbortController | null = null;

  constructor(
    private window: WindowController,
    private services: ScanServices,
  ) {}

  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  getState = () => this.state;
  private set(patch: Partial<ScanState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  async scan(): Promise<void> {
    const doc = this.window.state.ws.doc;
    if (!doc || this.state.scanning) return;
    let entries: LanguageEntry[] = [];
    try {
      entries = languageEntries(await this.services.listLanguages());
    } catch {
      this.services.warn(scanTexts.listUnavailable);
    }
    if (entries.length === 0) return this.run(englishOnly);
    const ticked = new Set(this.lastCodes.filter((c) => entries.some((e) => e.code === c)).slice(0, MAX_ADDED_LANGUAGES));
    this.set({ picker: { entries, ticked, pageCount: doc.pageCount } });
  }

  togglePickerLanguage(code: string): void {
    const p = this.state.picker;
    if (!p) return;
    const ticked = new Set(p.ticked);
    if (ticked.has(code)) ticked.delete(code);
    else if (ticked.size < MAX_ADDED_LANGUAGES) ticked.add(code);
    this.set({ picker: { ...p, ticked } });
  }

  closePicker(): void {
    this.set({ picker: null });
  }

  openLanguageSettings(): void {
    this.set({ picker: null });
    this.services.openLanguageSettings();
  }

  async scanWithPicked(): Promise<void> {
    const p = this.state.picker;
    if (!p) return;
    const chosen = p.entries.filter((e) => p.ticked.has(e.code));
    this.lastCodes = chosen.map((e) => e.code);
    this.set({ picker: null });
    await this.run(scanLanguages(chosen.map((e) => ({ code: e.code, sha256: e.sha256 }))));
  }

  private async run(languages: ScanLanguages): Promise<void> {
    const origin = frontOrigin(this.window.state.ws);
    if (!origin || this.state.scanning) return;
    const bytes = origin.bytes;
    const control = new AbortController();
    this.running = control;
    this.set({ scanning: true, status: scanTexts.preparing, progress: 0 });
    try {
      ocrOf(bytes).languages = languages;
      const result = await this.services.recognise(bytes, {
        languages,
        signal: control.signal,
        onProgress: (p) =>
          this.set({
            status: (p.phase === "render" ? scanTexts.rendering : scanTexts.readingPage)(p.page + 1, p.pageCount),
            progress: (p.page + (p.phase === "render" ? 0.1 : 0.2)) / Math.max(1, p.pageCount),
          }),
      });
      const read = result.words.length + result.fillers.length + result.lowConfidenceWords.length;
      if (
        read === 0 &&
        result.bornDigitalPages.length > 0 &&
        result.ocredPages.length === 0 &&
        result.rotatedPages.length === 0 &&
        result.renderFailedPages.length === 0
      ) {
        await this.services.notify(scanTexts.allBornDigital(result.smallImagePages));
        return;
      }
      const index = new Map<number, IndexedPage>();
      for (const [page, geometry] of result.pageGeometry) index.set(page, { words: result.words.filter((w) => w.page === page), geometry });
      ocrOf(bytes).index = index;
      const review = prepareReview(result);
      this.reviewOrigin = origin;
      this.set({ review: { ...review, words: new Map(review.offered.map((w) => [w.id, w])), editing: null, term: "", termAnswer: null } });
    } catch (e) {
      if (!control.signal.aborted) await this.services.notify(scanTexts.failed(errorText(e)));
    } finally {
      if (this.running === control) this.running = null;
      this.set({ scanning: false, status: null, progress: null });
    }
  }

  // Cancel of the running scan: the recogniser's engine is ended at once and nothing of the run is kept.
  cancel(): void {
    this.running?.abort();
  }

  // ---- The review ----

  closeReview(): void {
    this.reviewOrigin = null;
    this.set({ review: null });
  }

  private patchReview(patch: Partial<ReviewView>): void {
    if (this.state.review) this.set({ review: { ...this.state.review, ...patch } });
  }

  toggle(id: string): void {
    const r = this.state.review;
    if (!r) return;
    const ticked = new Set(r.ticked);
    if (ticked.has(id)) ticked.delete(id);
    else ticked.add(id);
    this.patchReview({ ticked });
  }

  selectAll(all: boolean): void {
    const r = this.state.review;
    if (r) this.patchReview({ ticked: all ? new Set(r.offered.map((w) => w.id)) : new Set() });
  }

  setTerm(term: string): void {
    this.patchReview({ term });
  }

  selectTerm(): void {
    const r = this.state.review;
    if (!r || r.term.trim().length < 2) return;
    const found = wordsMatchingTerm([...r.words.values()], r.term);
    const ticked = new Set(r.ticked);
    for (const w of found) ticked.add(w.id);
    const text = r.term;
    this.patchReview({
      ticked,
      term: found.length > 0 ? "" : r.term,
      termAnswer: found.length > 0 ? `Selected ${found.length} occurrence(s) of "${text}".` : `No occurrences of "${text}" found.`,
    });
  }

  startFix(id: string): void {
    const w = this.state.review?.words.get(id);
    if (w) this.patchReview({ editing: { id, text: w.text, message: null } });
  }

  typeFix(text: string): void {
    const e = this.state.review?.editing;
    if (e) this.patchReview({ editing: { ...e, text } });
  }

  cancelFix(): void {
    this.patchReview({ editing: null });
  }

  saveFix(): void {
    const r = this.state.review;
    const e = r?.editing;
    if (!r || !e) return;
    const word = r.words.get(e.id);
    if (!word) return;
    const verdict = checkCorrection(word.text, e.text);
    if ("refused" in verdict) return this.patchReview({ editing: { ...e, message: verdict.refused } });
    if ("unchanged" in verdict) return this.patchReview({ editing: null });
    const fixed = corrected(word, verdict.text);
    const words = new Map(r.words).set(fixed.id, fixed);
    this.patchReview({ words, editing: null });
    // Find sees the corrected text too.
    if (this.reviewOrigin) {
      const entry = perDocument.get(this.reviewOrigin.bytes)?.index.get(fixed.page);
      if (entry) entry.words = entry.words.map((w) => (w.id === fixed.id ? fixed : w));
    }
  }

  // "Mark <k> for redaction".
  mark(userCode: string | null): EditorRegion[] {
    const r = this.state.review;
    if (!r || r.ticked.size === 0 || this.state.scanning) return [];
    const current = (w: OcrWord) => r.words.get(w.id) ?? w;
    const chosen = r.offered.filter((w) => r.ticked.has(w.id)).map(current);
    const all = [...r.result.words, ...r.result.fillers].map(current);
    // A chosen word without its page's geometry stops the marking before anything is added.
    const regions = wordsToRegions(chosen, all, r.result.pageGeometry, userCode);
    const origin = this.reviewOrigin;
    this.closeReview();
    // The words' places are those of the bytes that were read: they go to that document only.
    if (!origin || !originDocument(this.window.state.ws, origin)) {
      void this.services.notify(scanTexts.markNotApplied(fileName(origin?.path ?? "")));
      return [];
    }
    this.window.markEditedOfTab(origin.tab, (d) => ({ ...d, regions: [...d.regions, ...regions] }));
    if (this.window.state.ws.activeId === origin.tab) this.window.setTool("redact");
    return regions;
  }

  languageNames(): string[] {
    const bytes = this.reviewOrigin?.bytes;
    return bytes ? scanLanguagesOf(bytes).added.map((a) => languageName(a.code)) : [];
  }
}

export function createScanController(window: WindowController, services: Partial<ScanServices> & Pick<ScanServices, "recognise" | "notify">): ScanController {
  return new ScanController(window, {
    listLanguages: cmd.ocrLanguagesList,
    openLanguageSettings: () => window.setDialogs({ settingsOpen: true }),
    warn: (m) => console.warn(m),
    ...services,
  });
}
