// Production stamps: Bates numbers and exhibit labels drawn into the page content with the standard
// Helvetica font before a document is sealed, their labels and checks, the counters of a folder run and the
// numbers a run continues from.
import { degrees, PDFNumber, rgb, StandardFonts, type PDFFont, type PDFPage } from "pdf-lib";
import { loadDocument, saveReachable } from "../pdf/document";

export type Corner = "top-left" | "top-center" | "top-right" | "bottom-left" | "bottom-center" | "bottom-right";
export const CORNERS: readonly Corner[] = [
  "top-left",
  "top-center",
  "top-right",
  "bottom-left",
  "bottom-center",
  "bottom-right",
];

export interface Placement {
  corner: Corner;
  marginPt: number;
  fontSizePt: number;
}

// The four numbering fields a folder run records.
export interface BatesNumbering {
  prefix: string;
  suffix: string;
  start: number;
  digits: number;
}

export type BatesSettings = BatesNumbering & Placement;

export const DEFAULT_BATES_PLACEMENT: Placement = { corner: "bottom-right", marginPt: 36, fontSizePt: 10 };
export const DEFAULT_BATES: BatesSettings = { prefix: "", suffix: "", start: 1, digits: 6, ...DEFAULT_BATES_PLACEMENT };

export interface ExhibitSettings extends Placement {
  label: string;
  sequence: "letters" | "numbers";
  start: string;
  prefix: string;
  suffix: string;
  appliesTo: "first" | "every";
}

const EXHIBIT_BASE = {
  label: "Exhibit",
  sequence: "letters",
  start: "A",
  prefix: "",
  suffix: "",
  appliesTo: "first",
  marginPt: 18,
  fontSizePt: 10,
} as const;
export const DEFAULT_EXHIBIT: ExhibitSettings = { ...EXHIBIT_BASE, corner: "bottom-right" };
export const DEFAULT_FOLDER_EXHIBIT: ExhibitSettings = { ...EXHIBIT_BASE, corner: "top-right" };

// Changing the sequence resets the start to its first value.
export function withSequence(s: ExhibitSettings, sequence: ExhibitSettings["sequence"]): ExhibitSettings {
  return { ...s, sequence, start: sequence === "letters" ? "A" : "1" };
}

// ---- labels ----

export function batesLabel(s: BatesNumbering, offset: number): string {
  return s.prefix + String(s.start + offset).padStart(s.digits, "0") + s.suffix;
}

// The label of an absolute number, as the logs print ranges.
export function batesLabelOf(s: BatesNumbering, n: number): string {
  return batesLabel(s, n - s.start);
}

function lettersValue(start: string): number | null {
  if (!/^[A-Za-z]+$/.test(start)) return null;
  let v = 0;
  for (const ch of start.toUpperCase()) v = v * 26 + (ch.charCodeAt(0) - 64);
  return v - 1;
}

function lettersText(value: number): string {
  let n = value + 1;
  let out = "";
  while (n > 0) {
    n--;
    out = String.fromCharCode(65 + (n % 26)) + out;
    n = Math.floor(n / 26);
  }
  return out;
}

export function exhibitValue(s: Pick<ExhibitSettings, "sequence" | "start">, ordinal: number): string | null {
  if (s.sequence === "letters") {
    const v = lettersValue(s.start);
    return v === null ? null : lettersText(v + ordinal);
  }
  if (!/^[0-9]+$/.test(s.start)) return null;
  return String(Number(s.start) + ordinal);
}

export function exhibitLabel(s: ExhibitSettings, ordinal: number): string {
  const value = exhibitValue(s, ordinal);
  if (value === null) return "";
  const word = s.label.trim();
  return s.prefix + (word ? `${word} ${value}` : value) + s.suffix;
}

// ---- checks ----

const isWhole = (n: number) => Number.isInteger(n);

function unencodable(...texts: string[]): string[] {
  const out: string[] = [];
  for (const t of texts) for (const ch of t) if (ch.codePointAt(0)! > 0xff && !out.includes(ch)) out.push(ch);
  return out;
}

function placementError(s: Placement): string | null {
  if (!Number.isFinite(s.marginPt) || s.marginPt < 0) return "Margin must be 0 or more.";
  if (!Number.isFinite(s.fontSizePt) || s.fontSizePt <= 0) return "Font size must be greater than 0.";
  return null;
}

export function batesError(pages: number, s: BatesSettings): string | null {
  if (!(pages > 0)) return "No pages selected to number.";
  if (!isWhole(s.start) || s.start < 0) return "Start number must be a whole number of 0 or more.";
  if (!isWhole(s.digits) || s.digits < 1 || s.digits > 12) return "Digits must be between 1 and 12.";
  const last = s.start + Math.max(0, pages - 1);
  const needed = String(last).length;
  if (needed > s.digits) {
    const unit = s.digits === 1 ? "digit" : "digits";
    return `${s.digits} ${unit} cannot hold ${last} — the run would produce duplicate numbers. Use at least ${needed}.`;
  }
  const placement = placementError(s);
  if (placement) return placement;
  const bad = unencodable(s.prefix, s.suffix);
  if (bad.length > 0) return "Prefix/suffix contains characters the stamp font cannot encode: " + bad.join(" ");
  return null;
}

const MAX_AFFIX = 64;

function unrecordable(cp: number): boolean {
  return (
    cp > 0xff ||
    cp < 0x20 ||
    (cp >= 0x7f && cp <= 0x9f) ||
    cp === 0xad ||
    cp === 0x61c ||
    cp === 0x180e ||
    (cp >= 0x200b && cp <= 0x200f) ||
    (cp >= 0x202a && cp <= 0x202e) ||
    (cp >= 0x2060 && cp <= 0x2064) ||
    (cp >= 0x2066 && cp <= 0x2069) ||
    cp === 0xfeff
  );
}

// A folder run's numbering: the single-file check for one page at the default placement, then the limits of
// what the record holds.
export function folderBatesError(s: BatesNumbering): string | null {
  const base = batesError(1, { ...s, ...DEFAULT_BATES_PLACEMENT });
  if (base) return base;
  for (const [name, text] of [
    ["The prefix", s.prefix],
    ["The suffix", s.suffix],
  ] as const) {
    if ([...text].length > MAX_AFFIX) return `${name} can be at most 64 characters.`;
    if ([...text].some((ch) => unrecordable(ch.codePointAt(0)!)))
      return `${name} contains a character the stamp cannot draw or the record cannot hold.`;
  }
  return null;
}

export function exhibitError(pages: number, s: ExhibitSettings): string | null {
  if (!(pages > 0)) return "No pages to mark.";
  if (s.sequence === "letters" && !/^[A-Za-z]+$/.test(s.start)) return "Start must be letters only, e.g. A.";
  if (s.sequence === "numbers" && (!/^[0-9]{1,9}$/.test(s.start) || Number(s.start) < 1))
    return "Start must be a whole number of 1 or more.";
  const placement = placementError(s);
  if (placement) return placement;
  const bad = unencodable(s.prefix, s.label, s.suffix);
  if (bad.length > 0)
    return "Label, prefix or suffix contains characters the stamp font cannot encode: " + bad.join(" ");
  if (!exhibitLabel(s, 0).trim()) return "The label is empty.";
  return null;
}

export interface ExhibitMark {
  bytes: Uint8Array;
  label: string;
  marked: number[];
  skipped: number[];
}

// The check of a marked document, with its page count when known.
export function exhibitResultError(s: ExhibitSettings, mark: ExhibitMark, pageCount: number | null): string | null {
  if (mark.marked.length === 0 && pageCount === null) return "no page was marked.";
  if (!mark.label) return "the label is empty.";
  if (mark.skipped.length > 0) return `${mark.skipped.length} page(s) could not be marked (unsupported page rotation).`;
  const expected = s.appliesTo === "first" ? 1 : (pageCount ?? mark.marked.length);
  if (mark.marked.length !== expected) return `${mark.marked.length} of ${expected} page(s) were marked.`;
  return null;
}

// ---- drawing ----

// The page's own /Rotate (inherited), unnormalised: pdf.js reports 0 for a malformed 45.
export function rawRotation(page: PDFPage): number {
  try {
    const value = page.node.Rotate();
    return value instanceof PDFNumber ? value.asNumber() : value === undefined ? 0 : NaN;
  } catch {
    return NaN;
  }
}

export interface DrawPosition {
  x: number;
  y: number;
  rotation: 0 | 90 | 180 | 270;
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// Where a text of width tw and cap height th goes so that it sits at the corner the reader sees; null for a
// rotation that is not a quarter turn.
export function stampPosition(rotate: number, box: Box, tw: number, th: number, p: Placement): DrawPosition | null {
  if (!Number.isFinite(rotate)) return null;
  const r = ((rotate % 360) + 360) % 360;
  if (r !== 0 && r !== 90 && r !== 180 && r !== 270) return null;
  const w = box.x1 - box.x0;
  const h = box.y1 - box.y0;
  const quarter = r === 90 || r === 270;
  const W = quarter ? h : w;
  const H = quarter ? w : h;
  const [vertical, horizontal] = p.corner.split("-");
  const m = p.marginPt;
  const vx = horizontal === "left" ? m : horizontal === "right" ? W - m - tw : (W - tw) / 2;
  const vy = vertical === "bottom" ? m : H - m - th;
  switch (r) {
    case 0:
      return { x: box.x0 + vx, y: box.y0 + vy, rotation: 0 };
    case 90:
      return { x: box.x1 - vy, y: box.y0 + vx, rotation: 90 };
    case 180:
      return { x: box.x1 - vx, y: box.y1 - vy, rotation: 180 };
    default:
      return { x: box.x0 + vy, y: box.y1 - vx, rotation: 270 };
  }
}

function drawOn(page: PDFPage, font: PDFFont, text: string, p: Placement): boolean {
  const crop = page.getCropBox();
  const box = { x0: crop.x, y0: crop.y, x1: crop.x + crop.width, y1: crop.y + crop.height };
  const tw = font.widthOfTextAtSize(text, p.fontSizePt);
  const th = font.heightAtSize(p.fontSizePt, { descender: false });
  const at = stampPosition(rawRotation(page), box, tw, th, p);
  if (!at) return false;
  page.drawText(text, {
    x: at.x,
    y: at.y,
    size: p.fontSizePt,
    font,
    color: rgb(0, 0, 0),
    rotate: degrees(at.rotation),
  });
  return true;
}

// Draws text(k) on the listed pages (k = position in the list); skipped pages get nothing.
async function stampPages(
  bytes: Uint8Array,
  pages: (count: number) => number[],
  text: (k: number) => string,
  p: Placement,
): Promise<{ bytes: Uint8Array; drawn: number[]; skipped: number[]; pageCount: number }> {
  const doc = await loadDocument(bytes);
  const all = doc.getPages();
  const listed = pages(all.length);
  if (listed.length === 0) return { bytes, drawn: [], skipped: [], pageCount: all.length };
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const drawn: number[] = [];
  const skipped: number[] = [];
  listed.forEach((index, k) => {
    const page = all[index];
    if (page && drawOn(page, font, text(k), p)) drawn.push(index);
    else skipped.push(index);
  });
  return { bytes: await saveReachable(doc), drawn, skipped, pageCount: all.length };
}

export interface BatesStamp {
  bytes: Uint8Array;
  labels: number;
  skipped: number[];
}

export async function stampBates(bytes: Uint8Array, s: BatesSettings, pages: readonly number[]): Promise<BatesStamp> {
  if (pages.length === 0) return { bytes, labels: 0, skipped: [] };
  const r = await stampPages(bytes, () => [...pages], (k) => batesLabel(s, k), s);
  return { bytes: r.bytes, labels: r.drawn.length, skipped: r.skipped };
}

// Every page, numbered from first with the default placement.
export async function stampBatesFrom(bytes: Uint8Array, s: BatesNumbering, first: number): Promise<BatesStamp> {
  const settings: BatesSettings = { ...s, start: first, ...DEFAULT_BATES_PLACEMENT };
  const r = await stampPages(bytes, (n) => [...Array(n).keys()], (k) => batesLabel(settings, k), settings);
  return { bytes: r.bytes, labels: r.drawn.length, skipped: r.skipped };
}

export async function markExhibit(bytes: Uint8Array, s: ExhibitSettings, ordinal: number): Promise<ExhibitMark> {
  const label = exhibitLabel(s, ordinal);
  if (!label) return { bytes, label: "", marked: [], skipped: [] };
  const which = (n: number) => (n === 0 ? [] : s.appliesTo === "first" ? [0] : [...Array(n).keys()]);
  const r = await stampPages(bytes, which, () => label, s);
  if (r.drawn.length === 0 && r.skipped.length === 0) return { bytes, label: "", marked: [], skipped: [] };
  return { bytes: r.bytes, label, marked: r.drawn, skipped: r.skipped };
}

// The page count as the stamping library reads it, encryption ignored; null when the file cannot be read.
export async function stampPageCount(bytes: Uint8Array): Promise<number | null> {
  try {
    const doc = await loadDocument(bytes, { ignoreEncryption: true });
    return doc.getPageCount();
  } catch {
    return null;
  }
}

// ---- counters and continuation ----

export interface BatesRange {
  first: number;
  last: number;
}

export class BatesCounter {
  constructor(private nextNumber: number) {}
  peek(): number {
    return this.nextNumber;
  }
  commit(range: BatesRange): void {
    if (range.first !== this.nextNumber || range.last < range.first)
      throw new Error("Bates range committed out of sequence");
    this.nextNumber = range.last + 1;
  }
}

export class ExhibitCounter {
  constructor(private nextOrdinal: number) {}
  peek(): number {
    return this.nextOrdinal;
  }
  commit(ordinal: number): void {
    if (ordinal !== this.nextOrdinal) throw new Error("Exhibit ordinal committed out of sequence");
    this.nextOrdinal = ordinal + 1;
  }
}

// What continuation reads of an earlier manifest.
export interface EarlierProduction {
  bates: BatesNumbering | null;
  files: {
    index: number;
    disposition: string;
    output: { name: string } | null;
    bates: BatesRange | null;
  }[];
}

export function sameNumbering(a: BatesNumbering | null | undefined, b: BatesNumbering | null | undefined): boolean {
  if (!a || !b) return !a && !b;
  return a.prefix === b.prefix && a.suffix === b.suffix && a.start === b.start && a.digits === b.digits;
}

// The settings' start, raised past every range recorded under equal numbering.
export function firstBatesNumber(s: BatesNumbering, earlier: readonly EarlierProduction[]): number {
  let first = s.start;
  for (const m of earlier) {
    if (!sameNumbering(m.bates, s)) continue;
    for (const row of m.files) if (row.bates && row.bates.last + 1 > first) first = row.bates.last + 1;
  }
  return first;
}

// Ordinals of the outputs earlier runs produced: the manifests walked oldest first (earlier reversed, then
// the latest), produced rows with an output by index. The next run starts at their number.
export function earlierExhibitOrdinals(earlier: readonly EarlierProduction[]): Map<string, number> {
  const ordinals = new Map<string, number>();
  let next = 0;
  for (const m of [...earlier].reverse()) {
    const rows = m.files.filter((r) => r.disposition === "produced" && r.output).sort((a, b) => a.index - b.index);
    for (const r of rows) ordinals.set(r.output!.name, next++);
  }
  return ordinals;
}

export function firstExhibitOrdinal(earlier: readonly EarlierProduction[]): number {
  let n = 0;
  for (const m of earlier) n += m.files.filter((r) => r.disposition === "produced" && r.output).length;
  return n;
}
