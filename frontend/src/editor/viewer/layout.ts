// Page layout of the scroll area: every page's on-screen box, computed exactly as its canvas is sized.

export const PAGE_GAP = 16;
export const AREA_PADDING_TOP = 24;
export const AREA_PADDING_BOTTOM = 48;

export interface PageSize {
  width: number; // points, after rotation
  height: number;
}

export interface PageLayoutEntry {
  page: number; // 1-based
  top: number;
  bottom: number;
  height: number;
  width: number;
}

// The CSS size of a canvas for a page of `points` at scale s on a display of ratio d.
export function cssSize(points: number, scale: number, dpr: number): number {
  return Math.floor(points * scale * dpr) / dpr;
}

export function computeLayout(sizes: PageSize[], scale: number, dpr: number): PageLayoutEntry[] {
  const out: PageLayoutEntry[] = [];
  let top = 0;
  sizes.forEach((s, i) => {
    const width = cssSize(s.width, scale, dpr);
    const height = cssSize(s.height, scale, dpr);
    if (i > 0) top = out[i - 1].bottom + PAGE_GAP;
    out.push({ page: i + 1, top, bottom: top + height, height, width });
  });
  return out;
}

// Where the view scrolls to show the find bar's active match: its page centred, unless the page is taller
// than the view and its box (CSS pixels from the page's top, once the page has placed it) would then lie
// outside the view: the box is centred instead.
export function matchScrollTop(
  entry: PageLayoutEntry,
  viewHeight: number,
  box: { y: number; height: number } | null,
): number {
  const centred = Math.max(0, entry.top - (viewHeight - entry.height) / 2);
  if (entry.height <= viewHeight || box === null) return centred;
  const top = entry.top + AREA_PADDING_TOP + box.y;
  if (top >= centred && top + box.height <= centred + viewHeight) return centred;
  return Math.max(0, top + box.height / 2 - viewHeight / 2);
}

export function scrollHeight(layout: PageLayoutEntry[]): number {
  return layout.length === 0 ? 0 : layout[layout.length - 1].bottom + AREA_PADDING_BOTTOM;
}

// The page whose box overlaps the viewport most (the first on a tie); 1 without pages.
export function mostVisiblePage(layout: PageLayoutEntry[], scrollTop: number, viewportHeight: number): number {
  let best = 1;
  let bestOverlap = -1;
  const bottom = scrollTop + viewportHeight;
  for (const e of layout) {
    const overlap = Math.min(e.bottom + AREA_PADDING_TOP, bottom) - Math.max(e.top + AREA_PADDING_TOP, scrollTop);
    if (overlap > bestOverlap) {
      best = e.page;
      bestOverlap = overlap;
    }
  }
  return best;
}

// The page sizes with newly measured ones put in; the same array when none of them differs.
export function withMeasuredSizes(sizes: PageSize[], measured: ReadonlyMap<number, PageSize>): PageSize[] {
  let out = sizes;
  for (const [page, size] of measured) {
    const i = page - 1;
    if (i < 0 || i >= sizes.length) continue;
    const old = out[i];
    if (old.width === size.width && old.height === size.height) continue;
    if (out === sizes) out = sizes.slice();
    out[i] = size;
  }
  return out;
}

// Where to scroll after pages changed size so that the page at the top of the view stays where it was on
// screen: the first page reaching into the view keeps its offset from the view's top.
export function anchoredScrollTop(before: PageLayoutEntry[], after: PageLayoutEntry[], scrollTop: number): number {
  const i = before.findIndex((e) => e.bottom + AREA_PADDING_TOP >= scrollTop);
  if (i < 0 || i >= after.length) return scrollTop;
  return Math.max(0, after[i].top + (scrollTop - before[i].top));
}
