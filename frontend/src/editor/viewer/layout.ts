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
