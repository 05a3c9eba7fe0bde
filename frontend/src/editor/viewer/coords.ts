// Screen (CSS pixels, relative to the page overlay's top-left corner) to PDF user space and back. Only the
// renderer's viewport (taken at scale s·d) converts, so rotation and the page box origin are its concern;
// every stored coordinate stays in the page's unrotated user space.
import type { Rect } from "../../shell/documents/model";

export interface ViewportLike {
  convertToPdfPoint(x: number, y: number): number[];
  convertToViewportPoint(x: number, y: number): number[];
}

export function cssToPdfPoint(vp: ViewportLike, dpr: number, x: number, y: number): [number, number] {
  const [px, py] = vp.convertToPdfPoint(x * dpr, y * dpr);
  return [px, py];
}

export function pdfToCssPoint(vp: ViewportLike, dpr: number, x: number, y: number): [number, number] {
  const [vx, vy] = vp.convertToViewportPoint(x, y);
  return [vx / dpr, vy / dpr];
}

export function pdfRectToCss(vp: ViewportLike, dpr: number, r: Rect): Rect {
  const [x1, y1] = vp.convertToViewportPoint(r.x, r.y);
  const [x2, y2] = vp.convertToViewportPoint(r.x + r.width, r.y + r.height);
  return {
    x: Math.min(x1, x2) / dpr,
    y: Math.min(y1, y2) / dpr,
    width: Math.abs(x2 - x1) / dpr,
    height: Math.abs(y2 - y1) / dpr,
  };
}

export function cssRectToPdf(vp: ViewportLike, dpr: number, r: Rect): Rect {
  const [x1, y1] = cssToPdfPoint(vp, dpr, r.x, r.y);
  const [x2, y2] = cssToPdfPoint(vp, dpr, r.x + r.width, r.y + r.height);
  return { x: Math.min(x1, x2), y: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
}

// The delete handle of a region: radius clamp(7·scale, 4, 9), centred r left of and r above the
// region's top-left corner, kept wholly on the page.
export function deleteHandle(
  regionCss: Rect,
  scale: number,
  page: { width: number; height: number },
): { cx: number; cy: number; r: number } {
  const r = Math.min(9, Math.max(4, 7 * scale));
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  return { r, cx: clamp(regionCss.x - r, r, page.width - r), cy: clamp(regionCss.y - r, r, page.height - r) };
}
