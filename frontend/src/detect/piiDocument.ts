// Personal data over a whole document and the review's choices: every upright page's detections with their
// boxes, the pages skipped for their rotation, the default exemption code of a kind, and the regions and
// values a confirmed review exports.
import type { Rect } from "../shell/documents/model";
import { reasonCode } from "../redaction/reasonCodes";
import {
  glyphPlacedLayout,
  matchBoxes,
  pageLayout,
  withDocument,
  type OpenDocument,
  type PageLayout,
  type PageLike,
} from "../editor/text/pageText";
import { PageSeam, PageViews, sourceMatch, type PageSource, type SeamPiece, type SearchView } from "../editor/text/searchText";
import { detectPersonalData } from "./pii";
import type { RegionInput } from "../editor/find/findReplace";

export interface PiiMatch {
  id: string;
  page: number;
  label: string;
  value: string;
  rects: Rect[];
  // Its boxes on the following page, when it is read on across a page break.
  more?: { page: number; rects: Rect[] }[];
}

// A detection in one page: where it lies in the page string (and the units it reads when they are not one
// run there) and what it reads.
export interface PageDetection {
  label: string;
  value: string;
  start: number;
  end: number;
  units?: number[];
}

function fromView(view: SearchView, d: Detection): PageDetection {
  const m = sourceMatch(view, d)!;
  return { label: d.label, value: d.value, start: m.start, end: m.end, ...(m.units ? { units: m.units } : {}) };
}

type Detection = { label: string; value: string; start: number; end: number };

// A value read across joined line ends takes in no more than its kind can end with at a line end: where
// the reading up to a joined line end is a whole value of the same kind by itself ("jane@agency.com" ending
// its line, "Card" opening the next), the words after it are not part of it, and where the reading from a
// joined line end on is one ("address" ending the line before a wrapped address), the words before it
// are not.
function withinLineEnds(view: SearchView, d: Detection, lineEnds: ReadonlySet<number>): Detection {
  const whole = (text: string) => detectPersonalData(text).some((o) => o.label === d.label && o.start === 0 && o.end === text.length);
  let { start, end } = d;
  // Where the view joined a line end: between units read from either side of a line-end space.
  const joinedAt = (u: number) => {
    const [a, b] = [view.ends[u - 1], view.starts[u]];
    for (let k = a; k < b; k++) if (lineEnds.has(k)) return true;
    return false;
  };
  for (let u = start + 1; u < end; u++) {
    if (!joinedAt(u)) continue;
    if (whole(view.text.slice(start, u))) {
      end = u;
      break;
    }
    if (whole(view.text.slice(u, end))) start = u;
  }
  return start === d.start && end === d.end ? d : { ...d, start, end, value: view.text.slice(start, end) };
}

// Personal data in a page as a reader reads it: the page string itself, then its views (a value wrapped
// over a line end, written with other dashes or full-width digits, or drawn in pieces out of order).
// A view's detection that overlaps one already kept is not taken (a line-end join would otherwise weld an
// address to the word that opens the next line); among the views' own, the one reading more is kept.
export function detectInPage(source: PageSource | PageViews): PageDetection[] {
  const views = source instanceof PageViews ? source : new PageViews(source);
  const kept: PageDetection[] = detectPersonalData(views.source.text).map((d) => ({ ...d }));
  const found: PageDetection[] = [];
  const lineEnds = new Set(views.source.lineEnds);
  for (const view of views.views(true))
    for (const d of detectPersonalData(view.text)) found.push(fromView(view, withinLineEnds(view, d, lineEnds)));
  const extent = (d: PageDetection) => d.end - d.start;
  for (const d of found.sort((a, b) => extent(b) - extent(a) || a.start - b.start)) {
    if (kept.some((k) => k.start < d.end && d.start < k.end)) continue;
    kept.push(d);
  }
  return kept.sort((a, b) => a.start - b.start);
}

// Personal data read on from the last line of one page to the first of the next: each detection there that
// reads units of both pages, with its piece on each.
export function detectInSeam(earlier: PageSource, later: PageSource): { label: string; value: string; pieces: SeamPiece[] }[] {
  const seam = new PageSeam(earlier, later);
  return detectInPage(seam.views).flatMap((d) => {
    const pieces = seam.pieces(d);
    return pieces ? [{ label: d.label, value: d.value, pieces }] : [];
  });
}

// The detections of every page break of a document (its pages in order).
export function detectAcrossPages(sources: readonly PageSource[]): { label: string; value: string }[] {
  return sources.slice(1).flatMap((later, k) => detectInSeam(sources[k], later).map(({ label, value }) => ({ label, value })));
}

export async function detectDocument(open: OpenDocument, bytes: Uint8Array): Promise<{ matches: PiiMatch[]; skippedPages: number[] }> {
  return withDocument(open, bytes, undefined, async (doc) => {
    const matches: PiiMatch[] = [];
    const skippedPages: number[] = [];
    // The page before, for a value read on across the page break.
    let previous: { p: number; page: PageLike; layout: PageLayout; placed: boolean } | null = null;
    for (let p = 0; p < doc.numPages; p++) {
      const page = await doc.getPage(p + 1);
      let layout = await pageLayout(page);
      if (!layout) {
        skippedPages.push(p);
        previous = null;
        continue;
      }
      const seam: ReturnType<typeof detectInSeam> = previous && previous.p === p - 1 ? detectInSeam(previous.layout.source, layout.source) : [];
      const found = detectInPage(layout.source);
      if (found.length > 0 || seam.length > 0) layout = await glyphPlacedLayout(page, layout);
      if (seam.length > 0 && previous) {
        if (!previous.placed) previous.layout = await glyphPlacedLayout(previous.page, previous.layout);
        const layouts = [previous.layout, layout];
        for (const d of seam) {
          const [first, rest] = d.pieces.map((piece) => matchBoxes(layouts[piece.side], piece.match));
          if (first.length === 0 && rest.length === 0) continue;
          const id = `${previous.p}:${d.pieces[0].match.start}:${d.value}`;
          matches.push({ id, page: previous.p, label: d.label, value: d.value, rects: first, more: [{ page: p, rects: rest }] });
        }
      }
      previous = { p, page, layout, placed: found.length > 0 || seam.length > 0 };
      for (const d of found) {
        const rects = matchBoxes(layout, d);
        if (rects.length === 0) continue;
        matches.push({ id: `${p}:${d.start}:${d.value}`, page: p, label: d.label, value: d.value, rects });
      }
    }
    return { matches, skippedPages };
  });
}

const DEFAULT_CODES: Record<string, string> = {
  SSN: "FOI_S47F",
  TFN: "FOI_S47F",
  IHI: "FOI_S47F",
  MEDICARE: "FOI_S47F",
  CRN: "FOI_S47F",
  EMAIL: "PII",
  PHONE: "PII",
  CARD: "CONFIDENTIAL",
};

// The kind's default code when the user's list has it.
export function defaultCode(label: string, codeIds: readonly string[]): string | null {
  const code = DEFAULT_CODES[label.toUpperCase()];
  return code !== undefined && codeIds.includes(code) ? code : null;
}

export const piiReviewTexts = {
  nothingFound: "No emails, SSNs, card or phone numbers found in this document.",
  failed: (error: string) => "Detection failed: " + error,
  title: "Redact personal info — review",
  line: (n: number) =>
    `${n} ${n === 1 ? "match" : "matches"} detected (emails, SSNs, cards, phones). Uncheck anything to keep. Selected items are removed and verified, with an audit log.`,
  skipped: (pages: readonly number[]) =>
    `⚠ ${pages.length} rotated page(s) skipped (${pages.map((p) => p + 1).join(", ")}) — auto-detection doesn't handle rotation yet. Redact those manually.`,
  none: "No personal info detected.",
  apply: (k: number, busy: boolean) => (busy ? "Redacting…" : `Redact ${k} & verify`),
} as const;

export interface ReviewChoice {
  match: PiiMatch;
  ticked: boolean;
  code: string | null;
}

// The regions of the ticked matches and the values chosen and left.
export function applyReview(choices: readonly ReviewChoice[]): { regions: RegionInput[]; chosen: string[]; others: string[] } {
  const ticked = choices.filter((c) => c.ticked);
  const chosen = [...new Set(ticked.map((c) => c.match.value))];
  const others = [...new Set(choices.map((c) => c.match.value).filter((v) => !chosen.includes(v)))];
  const regions = ticked.flatMap((c) =>
    [{ page: c.match.page, rects: c.match.rects }, ...(c.match.more ?? [])].flatMap((piece) =>
      piece.rects.map((r) => ({
        page: piece.page,
        x: r.x,
        y: r.y,
        width: r.width,
        height: r.height,
        reason_code: reasonCode(c.match.label.toUpperCase(), c.code, null),
      })),
    ),
  );
  return { regions, chosen, others };
}
