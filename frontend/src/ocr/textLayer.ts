// The recognised-text layer an export writes behind its scanned pages: which pages get one, what is sent
// with the candidate, and the note the result banner shows about it.
import type { EditorRegion, Rect } from "../shell/documents/model";
import type { LayerToConfirm } from "../redaction/rechecks";
import { ENGINE_NAME, ENGINE_VERSION } from "./engine";
import { MIN_CONFIDENCE, RENDER_SCALE, type PageGeometry, type RecognitionResult, type ScanLanguages } from "./recognise";
import { overlapsStrictly } from "../editor/viewer/textBoxes";

export type LayerReason = "render_failed" | "malformed_rotate" | "unknown";

export type LayerPageInput =
  | { page: number; examined: true; words: (Rect & { text: string })[] }
  | { page: number; examined: false; reason: LayerReason };

export interface OcrLayerInput {
  asserted: {
    engine: string;
    version: string;
    lang: string;
    min_confidence: number;
    render_scale: number;
    candidate_sha256: string;
    lang_files?: { code: string; sha256: string }[];
  };
  pages: LayerPageInput[];
}

// The pages that get a layer: none with the preference off; else the pages of the word index and of the
// scanned regions.
export function layerPages(searchable: boolean, indexPages: Iterable<number>, regions: readonly EditorRegion[]): Set<number> {
  if (!searchable) return new Set();
  const pages = new Set(indexPages);
  for (const r of regions) if (r.source === "ocr") pages.add(r.page);
  return pages;
}

// A region as the engine receives it (PDF user space of its page).
export interface LayerRegion {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where the layer can hold a word: its box, with the room the drawn text takes across the line (a tenth of
// the line's thickness above and below) and a point more on every side, inside the page and clear of every
// region of it. A word read off a redaction bar, or touching one, is not a word of the page; one read at the
// page's edge has no room. The engine leaves such words out as well; leaving them out here keeps the layer
// sent, the layer drawn and the layer read back the same.
export function layerHasRoom(rect: Rect, geometry: PageGeometry | undefined, regions: readonly LayerRegion[]): boolean {
  const across = geometry && (geometry.rotation === 90 || geometry.rotation === 270) ? "x" : "y";
  const thickness = Math.min(Math.max(across === "x" ? rect.width : rect.height, 1), 1000);
  const room = {
    x: rect.x - (across === "x" ? 0.1 * thickness : 0),
    y: rect.y - (across === "y" ? 0.1 * thickness : 0),
    width: rect.width + (across === "x" ? 0.2 * thickness : 0),
    height: rect.height + (across === "y" ? 0.2 * thickness : 0),
  };
  if (geometry) {
    const [x0, y0, x1, y1] = geometry.box;
    const e = 0.000001;
    if (room.x < Math.min(x0, x1) - e || room.y < Math.min(y0, y1) - e) return false;
    if (room.x + room.width > Math.max(x0, x1) + e || room.y + room.height > Math.max(y0, y1) + e) return false;
  }
  const grown = { x: room.x - 1, y: room.y - 1, width: room.width + 2, height: room.height + 2 };
  return !regions.some((r) => {
    const span = {
      x: Math.min(r.x, r.x + r.width),
      y: Math.min(r.y, r.y + r.height),
      width: Math.abs(r.width),
      height: Math.abs(r.height),
    };
    return ![span.x, span.y, span.width, span.height].every(Number.isFinite) || overlapsStrictly(grown, span);
  });
}

export function buildTextLayer(
  result: RecognitionResult,
  pages: ReadonlySet<number>,
  candidateSha256: string,
  languages: ScanLanguages,
  regions: readonly LayerRegion[] = [],
): OcrLayerInput {
  const asserted: OcrLayerInput["asserted"] = {
    engine: ENGINE_NAME,
    version: ENGINE_VERSION,
    lang: ["eng", ...languages.added.map((a) => a.code)].join("+"),
    min_confidence: MIN_CONFIDENCE,
    render_scale: RENDER_SCALE,
    candidate_sha256: candidateSha256,
  };
  if (languages.added.length > 0) asserted.lang_files = languages.added.map((a) => ({ code: a.code, sha256: a.sha256 }));
  const read = new Set(result.ocredPages);
  const out: LayerPageInput[] = [...pages]
    .sort((a, b) => a - b)
    .map((page): LayerPageInput => {
      if (read.has(page)) {
        const geometry = result.pageGeometry.get(page);
        const pageRegions = regions.filter((r) => r.page === page);
        const onPage = [...result.words, ...result.fillers].filter(
          (w) => w.page === page && w.confidence >= MIN_CONFIDENCE && w.text.trim() !== "" && layerHasRoom(w.rect, geometry, pageRegions),
        );
        return { page, examined: true, words: onPage.map((w) => ({ ...w.rect, text: w.text })) };
      }
      const reason: LayerReason = result.rotatedPages.includes(page)
        ? "malformed_rotate"
        : result.renderFailedPages.includes(page)
          ? "render_failed"
          : "unknown";
      return { page, examined: false, reason };
    });
  return { asserted, pages: out };
}

// The layer in the shape the read-back takes.
export function layerToConfirm(layer: OcrLayerInput): LayerToConfirm {
  return {
    candidateSha256: layer.asserted.candidate_sha256,
    pages: layer.pages.map((p) =>
      p.examined
        ? { page: p.page, examined: true, words: p.words.map(({ x, y, width, height, text }) => ({ text, rect: { x, y, width, height } })) }
        : { page: p.page, examined: false, words: [] },
    ),
  };
}

// ---- The searchable note ----

// 1-based numbers, sorted, duplicates removed, consecutive runs as first–last.
export function pageList(pages: Iterable<number>): string {
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const items: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    items.push(i === j ? `${sorted[i] + 1}` : `${sorted[i] + 1}–${sorted[j] + 1}`);
    i = j + 1;
  }
  return items.join(", ");
}

const pagesWord = (list: string) => (/[,–]/.test(list) ? "pages" : "page");

const reasonTexts: Record<string, string> = {
  render_failed: "the page could not be rendered",
  malformed_rotate: "the page rotation could not be read",
};

export function searchableNote(layer: OcrLayerInput | null, tally: { drawn?: number; unencodable?: number } | null | undefined): string[] {
  if (!layer || layer.pages.length === 0 || !tally) return [];
  const words = Number(tally.drawn ?? 0);
  const unencodable = Number(tally.unencodable ?? 0);
  const withWords = layer.pages.filter((p) => p.examined && p.words.length > 0).map((p) => p.page);
  const empty = layer.pages.filter((p) => p.examined && p.words.length === 0).map((p) => p.page);
  const pages = unencodable > 0 ? "" : pageList(withWords);
  const lines = [
    `ℹ Searchable: ${words} ${words === 1 ? "word" : "words"}${pages ? ` on ${pagesWord(pages)} ${pages}` : ""}. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.`,
  ];
  if (unencodable > 0) lines.push(`ℹ ${unencodable} ${unencodable === 1 ? "word" : "words"} could not be written into the page.`);
  if (empty.length > 0) {
    const list = pageList(empty);
    lines.push(`ℹ No text was recognised on ${pagesWord(list)} ${list}.`);
  }
  const unread = new Map<string, number[]>();
  for (const p of layer.pages) if (!p.examined) unread.set(p.reason, [...(unread.get(p.reason) ?? []), p.page]);
  for (const [reason, list] of unread) {
    const l = pageList(list);
    lines.push(`ℹ Not read: ${pagesWord(l)} ${l} (${reasonTexts[reason] ?? "no reason was recorded"}).`);
  }
  return lines;
}
