// Find and Replace without the screen: the find bar's counter, notes and stepping, the regions and stamps
// of a replacement, the confirmation and notice texts, and the choice of the occurrence a user selected.
import type { Rect } from "../../shell/documents/model";
import { reasonCode } from "../../redaction/reasonCodes";
import type { SearchResult, TextMatch } from "../text/findInDocument";

export interface RegionInput {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  reason_code: string;
}

export interface Stamp {
  page: number;
  rect: Rect;
  text: string;
  // A label is drawn inside its own cleared box: made smaller to fit it, or counted as too long to fit.
  fit: "shrink";
}

const q = (s: string) => `"${s}"`;

export const findTexts = {
  placeholder: "Find in document…",
  counter: (active: number, count: number) => (count === 0 ? "0/0" : `${active + 1}/${count}`),
  announce: (active: number, count: number) => (count === 0 ? "No matches" : `Match ${active + 1} of ${count}`),
  replaceAll: (n: number, busy: boolean) => (busy ? "Replacing…" : n > 0 ? `Replace all (${n})` : "Replace all"),
  replaceLine: "Removes the original text (verified + audited), then stamps the replacement.",
  note: (skipped: number, ocr: number) =>
    [
      skipped > 0 ? `${skipped} rotated page(s) skipped — search can't place boxes there.` : "",
      ocr > 0 ? `${ocr} ${ocr === 1 ? "match" : "matches"} found via OCR — Replace all affects born-digital text only.` : "",
    ]
      .filter(Boolean)
      .join(" "),
  confirmAll: (n: number, query: string, replacement: string) =>
    `Replace ${n} occurrence(s) of ${q(query)} with ${replacement === "" ? "nothing" : q(replacement)}?\n\n` +
    "The original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.",
  confirmSelected: (value: string, page: number, replacement: string) =>
    `Replace the selected ${q(value)} on page ${page + 1} with ${replacement === "" ? "nothing" : q(replacement)}?\n\n` +
    "Only this occurrence is affected. The original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place in Helvetica. This writes a new file.",
  unencodable: (n: number) =>
    `Note: ${n} replacement label(s) couldn't be drawn — the standard font can't encode that text (e.g. non-Latin characters). The original text was still removed and verified; only the visible label is missing.`,
  failed: (error: string) => "Replace failed: " + error,
  noSelection:
    "Select a word or line of the document's text first.\n\nReplace works on text you can select on the page, within a single line of a single page.",
  locateFailed: (error: string) => "Could not locate the selected text: " + error,
  emptySelection: "Select some text on the page first.",
  multiLine:
    "Replace works on a single word or line. Select text within one line — replacing across lines would need the paragraph to reflow, which Kivora deliberately does not do.",
  ocrOnly: (t: string) =>
    `${q(t)} is only present here as OCR-recovered text. OCR matches are search-only — they can't be removed through the verified engine, so they can't be replaced either.`,
  notInLayer: (t: string) => `Couldn't locate ${q(t)} in this page's text layer, so it can't be removed and verified.`,
  severalRuns:
    "That selection spans more than one text run. Select a single word or line — the replacement is stamped into one region and does not reflow.",
  unsure: (t: string) =>
    `Couldn't tell which occurrence of ${q(t)} you selected. Select the word again (a double-click selects it cleanly) and retry.`,
  ambiguous: (t: string) => `The selection overlaps more than one occurrence of ${q(t)}. Select just the one you want to replace.`,
} as const;

// Next and previous wrap around at both ends.
export function stepActive(active: number, count: number, delta: 1 | -1): number {
  if (count === 0) return 0;
  return (((active + delta) % count) + count) % count;
}

export function textMatches(result: Pick<SearchResult, "matches">): TextMatch[] {
  return result.matches.filter((m) => m.source === "text");
}

// One REPLACE region per box of every occurrence (on every page it is read across); one stamp per
// occurrence, at its first box, when there is a replacement, fitted inside that box.
export function replacementPlan(occurrences: readonly TextMatch[], replacement: string): { regions: RegionInput[]; stamps: Stamp[] } {
  const regions: RegionInput[] = occurrences.flatMap((m) =>
    [{ page: m.page, rects: m.rects }, ...(m.more ?? [])].flatMap((piece) =>
      piece.rects.map((r) => ({ page: piece.page, x: r.x, y: r.y, width: r.width, height: r.height, reason_code: reasonCode("REPLACE", null, null) })),
    ),
  );
  const stamps: Stamp[] =
    replacement === "" ? [] : occurrences.filter((m) => m.rects.length > 0).map((m) => ({ page: m.page, rect: m.rects[0], text: replacement, fit: "shrink" as const }));
  return { regions, stamps };
}

// ---- Replace selected text: which occurrence ----

export interface SelectionRecord {
  page: number;
  text: string;
  box: { x: number; y: number; w: number; h: number }; // fractions of the page's text layer, from the top left
}

const areaOf = (r: Rect) => Math.max(0, r.width) * Math.max(0, r.height);

export function overlapScore(a: Rect, b: Rect): number {
  const smaller = Math.min(areaOf(a), areaOf(b));
  if (smaller <= 0) return 0;
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? (w * h) / smaller : 0;
}

// The selection box in PDF space of a page whose view box is [x0, y0, x1, y1].
export function selectionRect(box: SelectionRecord["box"], view: readonly number[]): Rect {
  const [x0, y0, x1, y1] = view;
  return {
    x: x0 + box.x * (x1 - x0),
    y: y0 + (1 - (box.y + box.h)) * (y1 - y0),
    width: box.w * (x1 - x0),
    height: box.h * (y1 - y0),
  };
}

export type Occurrence = { ok: true; match: TextMatch } | { ok: false; notice: string };

export function chooseOccurrence(selection: SelectionRecord, found: SearchResult, view: readonly number[]): Occurrence {
  const t = selection.text.trim();
  if (t === "") return { ok: false, notice: findTexts.emptySelection };
  if (/[\r\n]/.test(t)) return { ok: false, notice: findTexts.multiLine };
  const onPage = found.matches.filter((m) => m.page === selection.page);
  const text = onPage.filter((m) => m.source === "text");
  if (text.length === 0)
    return { ok: false, notice: onPage.some((m) => m.source === "ocr") ? findTexts.ocrOnly(t) : findTexts.notInLayer(t) };
  const single = text.filter((m) => m.rects.length === 1 && !m.more);
  if (single.length === 0) return { ok: false, notice: findTexts.severalRuns };
  const sel = selectionRect(selection.box, view);
  const scored = single.map((m) => ({ m, score: overlapScore(m.rects[0], sel) })).sort((a, b) => b.score - a.score);
  if (scored[0].score < 0.5) return { ok: false, notice: findTexts.unsure(t) };
  if (scored.length > 1 && scored[0].score - scored[1].score <= 0.15) return { ok: false, notice: findTexts.ambiguous(t) };
  return { ok: true, match: scored[0].m };
}
