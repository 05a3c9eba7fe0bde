// Which pages keep a canvas: the pages near the viewport, within a budget of backing-store bytes.
import type { PageLayoutEntry } from "./layout";

export const MOUNT_BUDGET_BYTES = 400_000_000;

export interface MountPlan {
  range: { first: number; last: number } | null; // 1-based page numbers
  bytes: number;
  trimmed: boolean;
  overBudget: boolean;
}

export function pageCost(e: PageLayoutEntry, dpr: number): number {
  return e.width * e.height * 4 * dpr * dpr;
}

// First index whose bottom is at or below `top`... i.e. the first page reaching into the window; the last
// index whose top is at or above... i.e. the last page starting inside it.
function rangeFor(layout: PageLayoutEntry[], top: number, bottom: number): { first: number; last: number } {
  let lo = 0;
  let hi = layout.length - 1;
  let first = layout.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (layout[mid].bottom >= top) {
      first = mid;
      hi = mid - 1;
    } else lo = mid + 1;
  }
  lo = 0;
  hi = layout.length - 1;
  let last = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (layout[mid].top <= bottom) {
      last = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  if (last < first) last = first;
  return { first, last };
}

export function planMountedPages(
  layout: PageLayoutEntry[],
  scrollTop: number,
  viewportHeight: number,
  dpr: number,
  budget = MOUNT_BUDGET_BYTES,
): MountPlan {
  if (layout.length === 0) return { range: null, bytes: 0, trimmed: false, overBudget: false };
  const overscan = viewportHeight;
  const cand = rangeFor(layout, scrollTop - overscan, scrollTop + viewportHeight + overscan);
  const vis = rangeFor(layout, scrollTop, scrollTop + viewportHeight);
  let { first, last } = cand;
  let bytes = 0;
  for (let i = first; i <= last; i++) bytes += pageCost(layout[i], dpr);
  let trimmed = false;
  while (bytes > budget && (first < vis.first || last > vis.last)) {
    const above = first < vis.first ? scrollTop - layout[first].bottom : -Infinity;
    const below = last > vis.last ? layout[last].top - (scrollTop + viewportHeight) : -Infinity;
    if (below >= above) {
      bytes -= pageCost(layout[last], dpr);
      last--;
    } else {
      bytes -= pageCost(layout[first], dpr);
      first++;
    }
    trimmed = true;
  }
  return { range: { first: first + 1, last: last + 1 }, bytes, trimmed, overBudget: bytes > budget };
}

export function overBudgetMessage(bytes: number): string {
  return `viewer: visible pages alone use ~${Math.round(bytes / 1_000_000)} MB, over the mounted-page budget`;
}
