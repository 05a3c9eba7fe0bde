// Zoom steps, fitting and page navigation.

export const MIN_SCALE = 0.4;
export const MAX_SCALE = 4;
export const ZOOM_STEP = 0.2;
export const FIT_MARGIN = 24;

const round2 = (x: number) => Math.round(x * 100) / 100;
export const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

export function zoomStep(scale: number, direction: 1 | -1): number {
  return clampScale(round2(scale + direction * ZOOM_STEP));
}

// The scale that fits the page (or its width) into the scroll area's client box; null when a size is not
// positive.
export function fitScale(
  scale: number,
  canvas: { width: number; height: number },
  client: { width: number; height: number },
  widthOnly: boolean,
): number | null {
  const availW = client.width - 2 * FIT_MARGIN;
  const availH = client.height - 2 * FIT_MARGIN;
  if (!(canvas.width > 0 && canvas.height > 0 && availW > 0 && (widthOnly || availH > 0))) return null;
  const factor = widthOnly ? availW / canvas.width : Math.min(availW / canvas.width, availH / canvas.height);
  return clampScale(round2(scale * factor));
}

// Going to page n: rounded, clamped to the document; a value that is not a number gives 1; null when the
// document has no pages.
export function clampPage(n: number, pageCount: number): number | null {
  if (pageCount <= 0) return null;
  if (!Number.isFinite(n)) return 1;
  return Math.min(pageCount, Math.max(1, Math.round(n)));
}

export function percent(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}
