// Find over a document: the query matched in every upright page's text with a box per run, recognised
// words joining where a page has no text layout (or where they add what the text layer lacks).
import type { Rect } from "../../shell/documents/model";
import { compileSearch, matchText, type MatchOptions } from "./matcher";
import { glyphPlacedLayout, pageLayout, spanBoxes, withDocument, type OpenDocument } from "./pageText";

export interface OcrWord {
  text: string;
  rect: Rect; // PDF points, y upwards
  confidence?: number;
  corrected?: boolean;
}

// Recognised words per page (0-based), each page's words in reading order.
export type OcrWordIndex = ReadonlyMap<number, readonly OcrWord[]>;

export interface TextMatch {
  id: string;
  page: number;
  value: string;
  rects: Rect[];
  source: "text" | "ocr";
  start?: number;
  corrected?: boolean;
}

export interface SearchResult {
  matches: TextMatch[];
  skippedPages: number[];
  pageTexts: Map<number, string>;
  error?: string;
}

const area = (r: Rect) => Math.max(0, r.width) * Math.max(0, r.height);

function intersection(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// OCR matches of one page: the words joined by single spaces, the query matched over that text, each match
// boxed by the words it touches.
export function ocrMatches(page: number, words: readonly OcrWord[], query: string, options: MatchOptions): TextMatch[] {
  let text = "";
  const wordAt: { start: number; end: number }[] = [];
  words.forEach((w, i) => {
    if (i > 0) text += " ";
    wordAt.push({ start: text.length, end: text.length + w.text.length });
    text += w.text;
  });
  let spans;
  try {
    spans = matchText(text, query, options);
  } catch {
    return [];
  }
  const out: TextMatch[] = [];
  for (const s of spans) {
    if (s.end <= s.start) continue;
    const touched = words.filter((_, i) => wordAt[i].start < s.end && s.start < wordAt[i].end);
    if (touched.length === 0) continue;
    const value = text.slice(s.start, s.end);
    out.push({
      id: `ocr:${page}:${s.start}:${value}`,
      page,
      value,
      rects: touched.map((w) => w.rect),
      source: "ocr",
      corrected: touched.some((w) => w.corrected === true),
    });
  }
  return out;
}

export async function findInDocument(
  open: OpenDocument,
  bytes: Uint8Array,
  query: string,
  options: MatchOptions,
  ocr: OcrWordIndex = new Map(),
  password?: string,
): Promise<SearchResult> {
  const result: SearchResult = { matches: [], skippedPages: [], pageTexts: new Map() };
  if (query === "") return result;
  try {
    compileSearch(query, options);
  } catch (e) {
    return { ...result, error: "Invalid pattern: " + (e instanceof Error ? e.message : String(e)) };
  }
  return withDocument(open, bytes, password, async (doc) => {
    for (let p = 0; p < doc.numPages; p++) {
      const page = await doc.getPage(p + 1);
      let layout = await pageLayout(page);
      const words = ocr.get(p) ?? [];
      if (!layout) {
        if (words.length > 0) result.matches.push(...ocrMatches(p, words, query, options));
        else result.skippedPages.push(p);
        continue;
      }
      result.pageTexts.set(p, layout.pageStr);
      const own: TextMatch[] = [];
      const spans = matchText(layout.pageStr, query, options);
      // Boxes from the glyphs the renderer draws, read only for a page with matches.
      if (spans.length > 0) layout = await glyphPlacedLayout(page, layout);
      for (const s of spans) {
        const rects = spanBoxes(layout, s.start, s.end);
        if (rects.length === 0) continue;
        const value = layout.pageStr.slice(s.start, s.end);
        own.push({ id: `${p}:${s.start}:${value}`, page: p, value, rects, source: "text", start: s.start });
      }
      result.matches.push(...own);
      if (words.length === 0) continue;
      const textBoxes = own.flatMap((m) => m.rects);
      for (const m of ocrMatches(p, words, query, options)) {
        const covered = m.rects.every((r) => area(r) > 0 && textBoxes.some((t) => intersection(r, t) / area(r) >= 0.9));
        if (!covered) result.matches.push(m);
      }
    }
    return result;
  });
}
