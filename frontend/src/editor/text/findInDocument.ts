// Find over a document: the query matched in every upright page's text with a box per run, recognised
// words joining where a page has no text layout (or where they add what the text layer lacks).
import type { Rect } from "../../shell/documents/model";
import { matchText, type MatchOptions } from "./matcher";
import { PageSeam, viewMatcher, type SourceMatch } from "./searchText";
import { glyphPlacedLayout, matchBoxes, pageText, withDocument, type DocumentLike, type OpenDocument, type PageLayout, type PageLike, type PageText } from "./pageText";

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
  // The rest of a match read on across a page break ("Kowal-" ending one page, "czyk" opening the next):
  // its boxes on the following page. `rects` and `start` are those of its piece on `page`.
  more?: { page: number; rects: Rect[] }[];
  // Where a text match ends in the page string, when its value is not the page string's slice there (a
  // name joined over a line end, read with its quotes folded or from pieces drawn out of order).
  end?: number;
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

// The page texts of documents already read, so that searching the same bytes again reads no page through
// the renderer except the pages with matches whose glyph placement is not yet known. Keyed by the bytes
// themselves (a changed document is new bytes) and the password; only the documents read most recently are
// kept (a document's earlier versions in the undo history would otherwise each keep their texts). Only
// callers that never change bytes in place may share a cache.
interface CachedPages {
  texts: (PageText | null)[]; // null: a turned page
  placed: Map<number, PageLayout>; // layouts placed by the renderer's glyphs, for pages that had matches
}

export class PageTextCache {
  private readonly documents = new Map<Uint8Array, Map<string, Promise<CachedPages>>>();

  constructor(private readonly keep = 4) {}

  get(bytes: Uint8Array, password: string | undefined): Promise<CachedPages> | undefined {
    const byPassword = this.documents.get(bytes);
    if (!byPassword) return undefined;
    // Now the most recently used.
    this.documents.delete(bytes);
    this.documents.set(bytes, byPassword);
    return byPassword.get(password ?? "");
  }

  // Records a reading under way; a reading that fails is forgotten, so that the next search reads again.
  set(bytes: Uint8Array, password: string | undefined, pages: Promise<CachedPages>): void {
    let byPassword = this.documents.get(bytes);
    if (byPassword) this.documents.delete(bytes); // set again below, as the most recent
    else byPassword = new Map();
    this.documents.set(bytes, byPassword);
    // The oldest documents go (a Map keeps the order of insertion).
    for (const oldest of this.documents.keys()) {
      if (this.documents.size <= this.keep) break;
      this.documents.delete(oldest);
    }
    const key = password ?? "";
    byPassword.set(key, pages);
    const entry = byPassword;
    pages.catch(() => {
      if (entry.get(key) === pages) entry.delete(key);
    });
  }
}

// Pages asked of the renderer ahead of the one being matched, so that its work on the next pages overlaps
// the matching of this one.
const PAGES_AHEAD = 8;

// Every page with its text, in page order; the renderer is asked for up to PAGES_AHEAD pages at once.
async function* pagesWithTexts(doc: DocumentLike): AsyncGenerator<{ page: PageLike; text: PageText | null }> {
  const load = (n: number) => doc.getPage(n).then(async (page) => ({ page, text: await pageText(page) }));
  const pending: Promise<{ page: PageLike; text: PageText | null }>[] = [];
  let next = 1;
  try {
    for (let p = 1; p <= doc.numPages; p++) {
      while (next <= doc.numPages && next < p + PAGES_AHEAD) pending.push(load(next++));
      yield await pending.shift()!;
    }
  } finally {
    // Pages asked for but not used: their failures are of no interest any more.
    for (const unused of pending) unused.catch(() => undefined);
  }
}

// Reads every page's text, handing each to visit as it comes (with the renderer's page, for placing its
// glyphs), and records the texts in the cache when one is given.
async function readPages(
  open: OpenDocument,
  bytes: Uint8Array,
  password: string | undefined,
  cache: PageTextCache | undefined,
  visit: (p: number, page: PageLike, text: PageText | null, pages: CachedPages) => Promise<void>,
): Promise<void> {
  const pages: CachedPages = { texts: [], placed: new Map() };
  const read = withDocument(open, bytes, password, async (doc) => {
    let p = 0;
    for await (const { page, text } of pagesWithTexts(doc)) {
      pages.texts.push(text);
      await visit(p++, page, text, pages);
    }
    return pages;
  });
  cache?.set(bytes, password, read);
  await read;
}

// Reads the page texts of bytes into the cache ahead of a search (nothing when they are there or on the way).
export function readPageTexts(open: OpenDocument, bytes: Uint8Array, cache: PageTextCache, password?: string): Promise<void> {
  if (cache.get(bytes, password)) return Promise.resolve();
  return readPages(open, bytes, password, cache, async () => undefined).catch(() => undefined);
}

export async function findInDocument(
  open: OpenDocument,
  bytes: Uint8Array,
  query: string,
  options: MatchOptions,
  ocr: OcrWordIndex = new Map(),
  password?: string,
  cache?: PageTextCache,
): Promise<SearchResult> {
  const result: SearchResult = { matches: [], skippedPages: [], pageTexts: new Map() };
  if (query === "") return result;
  // The query compiled once for every page.
  let match: (page: PageText["views"]) => SourceMatch[];
  try {
    match = viewMatcher(query, options);
  } catch (e) {
    return { ...result, error: "Invalid pattern: " + (e instanceof Error ? e.message : String(e)) };
  }
  // The page before the one being matched, for a match read on across the page break.
  let previous: { p: number; text: PageText; placed: (layout: PageLayout) => Promise<PageLayout> } | null = null;
  const matchSeam = async (p: number, text: PageText, placed: (layout: PageLayout) => Promise<PageLayout>) => {
    const before = previous;
    previous = { p, text, placed };
    if (!before || before.p !== p - 1) return;
    const seam = new PageSeam(before.text.views.source, text.views.source);
    const found = match(seam.views).flatMap((m) => {
      const pieces = seam.pieces(m);
      return pieces ? [{ value: m.value ?? seam.views.source.text.slice(m.start, m.end), pieces }] : [];
    });
    if (found.length === 0) return;
    const layouts = [await before.placed(before.text.layout()), await placed(text.layout())];
    for (const { value, pieces } of found) {
      const [first, rest] = pieces.map((piece) => matchBoxes(layouts[piece.side], piece.match));
      if (first.length === 0 && rest.length === 0) continue;
      const start = pieces[0].match.start;
      result.matches.push({
        id: `${before.p}:${start}:${value}`,
        page: before.p,
        value,
        rects: first,
        source: "text",
        start,
        end: pieces[0].match.end,
        more: [{ page: p, rects: rest }],
      });
    }
  };

  // One page's matches from its text; `placed` gives its layout placed by the renderer's glyphs.
  const matchPage = async (p: number, text: PageText | null, placed: (layout: PageLayout) => Promise<PageLayout>) => {
    const words = ocr.get(p) ?? [];
    if (!text) {
      previous = null;
      if (words.length > 0) result.matches.push(...ocrMatches(p, words, query, options));
      else result.skippedPages.push(p);
      return;
    }
    result.pageTexts.set(p, text.pageStr);
    await matchSeam(p, text, placed);
    const own: TextMatch[] = [];
    const spans = match(text.views);
    // The layout, placed by the glyphs the renderer draws, only for a page with matches.
    if (spans.length > 0) {
      const layout = await placed(text.layout());
      for (const s of spans) {
        const rects = matchBoxes(layout, s);
        if (rects.length === 0) continue;
        const value = s.value ?? layout.pageStr.slice(s.start, s.end);
        own.push({
          id: `${p}:${s.start}:${value}`,
          page: p,
          value,
          rects,
          source: "text",
          start: s.start,
          ...(s.value !== undefined ? { end: s.end } : {}),
        });
      }
    }
    result.matches.push(...own);
    if (words.length === 0) return;
    const textBoxes = own.flatMap((m) => m.rects);
    for (const m of ocrMatches(p, words, query, options)) {
      const covered = m.rects.every((r) => area(r) > 0 && textBoxes.some((t) => intersection(r, t) / area(r) >= 0.9));
      if (!covered) result.matches.push(m);
    }
  };

  // Texts read before (or being read) are matched without reading the pages again; the document is
  // opened only when a page with matches still needs its glyphs placed.
  const known = await cache?.get(bytes, password)?.catch(() => undefined);
  if (known) {
    let doc: Promise<DocumentLike> | null = null;
    try {
      for (let p = 0; p < known.texts.length; p++) {
        await matchPage(p, known.texts[p], async (layout) => {
          const ready = known.placed.get(p);
          if (ready) return ready;
          doc ??= open(bytes, password);
          const placed = await glyphPlacedLayout(await (await doc).getPage(p + 1), layout);
          known.placed.set(p, placed);
          return placed;
        });
      }
      return result;
    } finally {
      if (doc) await (await (doc as Promise<DocumentLike>)).destroy?.();
    }
  }

  await readPages(open, bytes, password, cache, (p, page, text, pages) =>
    matchPage(p, text, async (l) => {
      const placed = await glyphPlacedLayout(page, l);
      pages.placed.set(p, placed);
      return placed;
    }),
  );
  return result;
}

// The cache Find shares over a window's searches.
export const findPageTexts = new PageTextCache();
