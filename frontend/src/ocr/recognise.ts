// Reading scanned pages: which pages need the recogniser, rendering them, running the engine, and turning
// its word boxes (pixels of the rendered page) into rectangles in PDF points of the page's default user
// space. The renderer, the raw page values and the engine are injected so that each can be replaced.
import { IDENTITY as identity, multiply, type Matrix } from "../profiles/imageCoverage";
import type { Rect } from "../shell/documents/model";

export const RENDER_SCALE = 3;
export const MIN_CONFIDENCE = 60;
export const PAGE_TIMEOUT_MS = 300_000;
export const MAX_ADDED_LANGUAGES = 3;
const TEXT_THRESHOLD = 100;
const SUSPICIOUS_RATIO = 0.15;
const IMAGE_RATIO = 0.1;

export type Rotation = 0 | 90 | 180 | 270;
export type Box = [number, number, number, number];

export interface PageGeometry {
  rotation: Rotation;
  box: Box;
}

export interface OcrWord {
  id: string;
  page: number;
  text: string;
  confidence: number;
  rect: Rect;
  corrected?: boolean;
  machineText?: string;
}

export interface RecognitionResult {
  words: OcrWord[];
  fillers: OcrWord[];
  lowConfidenceWords: OcrWord[];
  ocredPages: number[];
  bornDigitalPages: number[];
  smallImagePages: number[];
  rotatedPages: number[];
  renderFailedPages: number[];
  notRequestedPages: number[];
  pageGeometry: Map<number, PageGeometry>;
}

export interface LanguageFile {
  code: string;
  sha256: string;
}

export interface ScanLanguages {
  added: LanguageFile[];
}

export const englishOnly: ScanLanguages = { added: [] };

export function scanLanguages(added: readonly LanguageFile[]): ScanLanguages {
  if (added.length > MAX_ADDED_LANGUAGES) throw new Error(`at most ${MAX_ADDED_LANGUAGES} added OCR languages per scan`);
  return { added: added.map((a) => ({ code: a.code, sha256: a.sha256 })) };
}

// ---- What the engine answers ----

export interface EngineWord {
  text?: string;
  confidence?: number;
  bbox?: { x0: number; y0: number; x1: number; y1: number };
}

export interface EnginePage {
  text?: string;
  words?: EngineWord[] | null;
  blocks?: { paragraphs?: { lines?: { words?: EngineWord[] }[] }[] }[] | null;
}

export interface OcrEngine {
  recognize(image: unknown): Promise<EnginePage>;
  terminate(): Promise<unknown>;
}

export type StartEngine = (languages: ScanLanguages) => Promise<OcrEngine>;

// The engine's word list when it has one, else every word with a box found in its blocks.
export function engineWords(page: EnginePage): EngineWord[] {
  if (Array.isArray(page.words)) return page.words;
  const out: EngineWord[] = [];
  for (const block of page.blocks ?? [])
    for (const para of block.paragraphs ?? [])
      for (const line of para.lines ?? [])
        for (const word of line.words ?? []) if (word.bbox) out.push({ text: word.text ?? "", confidence: word.confidence ?? 0, bbox: word.bbox });
  return out;
}

// ---- Geometry ----

// A rotation as the page dictionary holds it, or null when it is not a whole multiple of 90.
export function normaliseRotation(raw: unknown): Rotation | null {
  if (typeof raw !== "number" || !Number.isFinite(raw)) return null;
  const r = ((raw % 360) + 360) % 360;
  return r === 0 || r === 90 || r === 180 || r === 270 ? r : null;
}

// One corner of a word's pixel box (at scale 3 × user unit) in PDF points.
function mapCorner(px: number, py: number, g: PageGeometry): [number, number] {
  const [x0, y0, x1, y1] = g.box;
  switch (g.rotation) {
    case 0:
      return [x0 + px, y1 - py];
    case 90:
      return [x0 + py, y0 + px];
    case 180:
      return [x1 - px, y0 + py];
    case 270:
      return [x1 - py, y1 - px];
  }
}

export function wordRect(bbox: { x0: number; y0: number; x1: number; y1: number }, g: PageGeometry, userUnit = 1): Rect {
  const s = RENDER_SCALE * userUnit;
  const [ax, ay] = mapCorner(bbox.x0 / s, bbox.y0 / s, g);
  const [bx, by] = mapCorner(bbox.x1 / s, bbox.y1 / s, g);
  const left = Math.min(ax, bx) - 1;
  const bottom = Math.min(ay, by) - 1;
  return { x: left, y: bottom, width: Math.abs(bx - ax) + 2, height: Math.abs(by - ay) + 2 };
}

// ---- Sorting what was read ----

const letterOrDigit = /[\p{L}\p{N}]/gu;

export function countLettersAndDigits(text: string): number {
  return text.match(letterOrDigit)?.length ?? 0;
}

export type WordKind = "word" | "filler" | "low" | "dropped";

export function kindOf(text: string, confidence: number, minConfidence: number): WordKind {
  const n = countLettersAndDigits(text);
  if (n === 0) return "dropped";
  if (confidence < minConfidence) return "low";
  return n === 1 ? "filler" : "word";
}

// ---- Classification ----

function isSuspicious(cp: number): boolean {
  return (
    cp === 0xfffd ||
    (cp >= 0xd800 && cp <= 0xdfff) ||
    (cp >= 0xfdd0 && cp <= 0xfdef) ||
    (cp & 0xfffe) === 0xfffe ||
    (cp >= 0xe000 && cp <= 0xf8ff) ||
    (cp >= 0xf0000 && cp <= 0xffffd) ||
    (cp >= 0x100000 && cp <= 0x10fffd)
  );
}

export interface Classification {
  recognise: boolean;
  characters: number;
  suspiciousRatio: number;
  imageRatio: number;
}

// The drawing operations the image-area walk follows, by the renderer's operator numbers.
export interface ImageOps {
  save: number;
  restore: number;
  transform: number;
  formBegin: number;
  formEnd: number;
  images: readonly number[];
  // A repeated or grouped image operation makes the ratio 1 at once.
  whole: readonly number[];
}

export interface ClassifiablePage {
  view: number[];
  getTextContent(): Promise<{ items: unknown[] }>;
  getOperatorList(): Promise<{ fnArray: number[]; argsArray: unknown[][] }>;
}

const isMatrix = (m: unknown): m is Matrix =>
  (Array.isArray(m) || ArrayBuffer.isView(m)) && (m as ArrayLike<unknown>).length === 6 && Array.from(m as ArrayLike<unknown>).every((v) => typeof v === "number");

export function imageAreaRatio(view: readonly number[], ops: { fnArray: number[]; argsArray: unknown[][] }, o: ImageOps): number {
  const [x0, y0, x1, y1] = view;
  const pageArea = Math.abs((x1 - x0) * (y1 - y0));
  if (!(pageArea > 0)) return 0;
  let ctm: Matrix = identity;
  const stack: Matrix[] = [];
  let sum = 0;
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i] ?? [];
    if (fn === o.save) stack.push(ctm);
    else if (fn === o.restore) ctm = stack.pop() ?? identity;
    else if (fn === o.transform) {
      if (isMatrix(args)) ctm = multiply(Array.from(args) as Matrix, ctm);
    } else if (fn === o.formBegin) {
      stack.push(ctm);
      const m = args[0];
      if (isMatrix(m)) ctm = multiply(Array.from(m) as Matrix, ctm);
    } else if (fn === o.formEnd) ctm = stack.pop() ?? identity;
    else if (o.whole.includes(fn)) return 1;
    else if (o.images.includes(fn)) sum += Math.abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]);
  }
  return Math.min(1, sum / pageArea);
}

export async function classifyPage(page: ClassifiablePage, ops: ImageOps): Promise<Classification> {
  let characters = 0;
  let suspicious = 0;
  try {
    const content = await page.getTextContent();
    for (const item of content.items) {
      const str = (item as { str?: unknown }).str;
      if (typeof str !== "string") continue;
      for (const ch of str.trim()) {
        characters++;
        if (isSuspicious(ch.codePointAt(0)!)) suspicious++;
      }
    }
  } catch {
    return { recognise: true, characters, suspiciousRatio: 0, imageRatio: 0 };
  }
  const suspiciousRatio = characters === 0 ? 0 : suspicious / characters;
  let imageRatio: number;
  try {
    imageRatio = imageAreaRatio(page.view, await page.getOperatorList(), ops);
  } catch {
    return { recognise: true, characters, suspiciousRatio, imageRatio: 0 };
  }
  const recognise = suspiciousRatio > SUSPICIOUS_RATIO || imageRatio >= IMAGE_RATIO || characters < TEXT_THRESHOLD;
  return { recognise, characters, suspiciousRatio, imageRatio };
}

// ---- The run ----

export interface RenderablePage extends ClassifiablePage {
  // The renderer's normalised values are not used for placement: the raw ones come from rawPages.
}

export interface OpenedPdf {
  numPages: number;
  getPage(n: number): Promise<RenderablePage>;
  destroy(): Promise<unknown> | void;
}

export interface RawPage {
  rotate: unknown; // the inherited /Rotate as written (undefined when absent)
  userUnit: number;
}

// What the engine read of rendered pages, by the digest of the very pixels it was given and the languages it
// read them with: the same pixels read with the same languages give the same words, so a page whose image did
// not change (a staged output's page beside its candidate's, a page a redaction left alone beside the scan of
// the original) is not read again. Holds the last `capacity` reads.
export class PageReads {
  private readonly reads = new Map<string, EnginePage>();
  constructor(private readonly capacity: number) {}
  get(key: string): EnginePage | undefined {
    const read = this.reads.get(key);
    if (read) {
      this.reads.delete(key);
      this.reads.set(key, read);
    }
    return read;
  }
  set(key: string, read: EnginePage): void {
    this.reads.delete(key);
    this.reads.set(key, read);
    while (this.reads.size > this.capacity) this.reads.delete(this.reads.keys().next().value!);
  }
}

export interface RecogniserDeps {
  open(bytes: Uint8Array, password?: string): Promise<OpenedPdf>;
  // The raw /Rotate and /UserUnit of every page.
  rawPages(bytes: Uint8Array, password?: string): Promise<RawPage[]>;
  // Renders the page at the scale into an off-screen canvas; null when no drawing context is had.
  render(page: RenderablePage, scale: number, rotation: Rotation): Promise<unknown | null>;
  startEngine: StartEngine;
  imageOps: ImageOps;
  pageTimeoutMs?: number;
  // A digest of a rendered page's pixels (with its size), and the reads kept by it; without both every page
  // is read.
  fingerprint?(image: unknown): Promise<string | null>;
  reads?: PageReads;
}

export interface RecogniseOptions {
  password?: string;
  examinePages?: ReadonlySet<number>;
  minConfidence?: number;
  languages?: ScanLanguages;
  onProgress?: (p: { phase: "render" | "recognize"; page: number; pageCount: number }) => void;
  // Stops the run: the engine is ended at once and the run throws the signal's reason.
  signal?: AbortSignal;
}

const TIMED_OUT = Symbol("timed out");

// The work, or the signal's reason as soon as it is aborted.
function untilAborted<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return work;
  signal.throwIfAborted();
  let stop: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    stop = () => reject(signal.reason);
    signal.addEventListener("abort", stop, { once: true });
  });
  return Promise.race([work, aborted]).finally(() => signal.removeEventListener("abort", stop!));
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T | typeof TIMED_OUT> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<typeof TIMED_OUT>((resolve) => {
    timer = setTimeout(() => resolve(TIMED_OUT), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

export function emptyResult(): RecognitionResult {
  return {
    words: [],
    fillers: [],
    lowConfidenceWords: [],
    ocredPages: [],
    bornDigitalPages: [],
    smallImagePages: [],
    rotatedPages: [],
    renderFailedPages: [],
    notRequestedPages: [],
    pageGeometry: new Map(),
  };
}

export async function recogniseDocument(bytes: Uint8Array, options: RecogniseOptions, deps: RecogniserDeps): Promise<RecognitionResult> {
  const minConfidence = options.minConfidence ?? MIN_CONFIDENCE;
  const languages = options.languages ?? englishOnly;
  const timeoutMs = deps.pageTimeoutMs ?? PAGE_TIMEOUT_MS;
  const result = emptyResult();
  const signal = options.signal;
  signal?.throwIfAborted();
  const pdf = await deps.open(bytes, options.password);
  let engine: OcrEngine | null = null;
  const endEngine = async () => {
    const e = engine;
    engine = null;
    if (e) await e.terminate().catch(() => undefined);
  };
  try {
    const raw = await deps.rawPages(bytes, options.password);
    const pageCount = pdf.numPages;
    for (let p = 0; p < pageCount; p++) {
      signal?.throwIfAborted();
      if (options.examinePages && !options.examinePages.has(p)) {
        result.notRequestedPages.push(p);
        continue;
      }
      const page = await pdf.getPage(p + 1);
      const rotation = normaliseRotation(raw[p] ? (raw[p].rotate ?? 0) : Number.NaN);
      if (rotation === null) {
        result.rotatedPages.push(p);
        continue;
      }
      if (!options.examinePages) {
        const c = await classifyPage(page, deps.imageOps);
        if (!c.recognise) {
          result.bornDigitalPages.push(p);
          if (c.imageRatio > 0) result.smallImagePages.push(p);
          continue;
        }
      }
      options.onProgress?.({ phase: "render", page: p, pageCount });
      const canvas = await untilAborted(deps.render(page, RENDER_SCALE, rotation), signal);
      if (canvas === null) {
        result.renderFailedPages.push(p);
        continue;
      }
      const fingerprint = deps.reads && deps.fingerprint ? await deps.fingerprint(canvas) : null;
      const key = fingerprint === null ? null : `${fingerprint}\u0000${JSON.stringify(languages.added)}`;
      let read = key === null ? undefined : deps.reads!.get(key);
      if (!read) {
        if (!engine) {
          const starting = deps.startEngine(languages);
          try {
            engine = await untilAborted(starting, signal);
          } catch (e) {
            // An engine that comes up after Cancel is ended as soon as it is there.
            void starting.then((late) => late.terminate()).catch(() => undefined);
            throw e;
          }
        }
        options.onProgress?.({ phase: "recognize", page: p, pageCount });
        const answer = await withTimeout(untilAborted(engine.recognize(canvas), signal), timeoutMs);
        if (answer === TIMED_OUT) {
          result.renderFailedPages.push(p);
          await endEngine();
          continue;
        }
        read = { text: answer.text, words: engineWords(answer) };
        if (key !== null) deps.reads!.set(key, read);
      }
      const found = engineWords(read);
      if (found.length === 0 && /\S/.test(read.text ?? "")) {
        result.renderFailedPages.push(p);
        continue;
      }
      const [x0, y0, x1, y1] = page.view;
      const geometry: PageGeometry = { rotation, box: [x0, y0, x1, y1] };
      result.pageGeometry.set(p, geometry);
      const userUnit = raw[p]?.userUnit ?? 1;
      found.forEach((w, index) => {
        const text = (w.text ?? "").trim();
        const confidence = w.confidence ?? 0;
        const kind = kindOf(text, confidence, minConfidence);
        if (kind === "dropped" || !w.bbox) return;
        const word: OcrWord = {
          id: `${p}:${index}:${Math.round(w.bbox.x0)}:${Math.round(w.bbox.y0)}`,
          page: p,
          text,
          confidence,
          rect: wordRect(w.bbox, geometry, userUnit),
        };
        (kind === "word" ? result.words : kind === "filler" ? result.fillers : result.lowConfidenceWords).push(word);
      });
      result.ocredPages.push(p);
    }
  } finally {
    await endEngine();
    await pdf.destroy();
  }
  return result;
}

// ---- Lines ----

export interface Placed {
  rect: Rect;
}

interface Along<T> {
  word: T;
  a0: number;
  a1: number;
  centre: number;
  thickness: number;
  start: number; // start across
  end: number;
}

export interface Line<T> {
  words: Along<T>[];
  ascending: boolean;
}

// Words of one page grouped into lines in reading order, for the page's rotation.
export function groupLines<T extends Placed>(words: readonly T[], rotation: Rotation): Line<T>[] {
  const vertical = rotation === 90 || rotation === 270;
  const placed: Along<T>[] = words.map((word) => {
    const r = word.rect;
    const [a0, along, across, thickness] = vertical ? [r.y, r.height, r.x, r.width] : [r.x, r.width, r.y, r.height];
    return { word, a0, a1: a0 + along, centre: across + thickness / 2, thickness, start: across, end: across + thickness };
  });
  const descendingCentre = rotation === 0 || rotation === 270;
  placed.sort((a, b) => (descendingCentre ? b.centre - a.centre : a.centre - b.centre));
  const lines: Along<T>[][] = [];
  for (const w of placed) {
    const line = lines.find((l) => {
      const last = l[l.length - 1];
      return Math.abs(last.centre - w.centre) <= 0.6 * Math.min(last.thickness, w.thickness);
    });
    if (line) line.push(w);
    else lines.push([w]);
  }
  const ascending = rotation === 0 || rotation === 90;
  return lines.map((l) => ({ words: l.sort((a, b) => (ascending ? a.a0 - b.a0 : b.a0 - a.a0)), ascending }));
}

export function gapBetween<T>(line: Line<T>, previous: Along<T>, next: Along<T>): number {
  return line.ascending ? next.a0 - previous.a1 : previous.a0 - next.a1;
}
