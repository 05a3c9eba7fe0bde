// How much of a page its images cover, from the page's operator list: each painted image's unit square is
// taken through the current transformation (form XObjects included) and its box, clipped to the page,
// counted. A folder run treats a page whose images cover a tenth or more of it as a page with images.
import type { PDFPageProxy } from "pdfjs-dist";

export const IMAGE_PAGE_RATIO = 0.1;

export type Matrix = [number, number, number, number, number, number];
export const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

export function multiply(m: Matrix, n: Matrix): Matrix {
  // m applied first, then n (PDF's row-vector convention: m × n).
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

// The operator numbers the computation needs (the renderer's OPS table).
export interface CoverageOps {
  save: number;
  restore: number;
  transform: number;
  paintFormXObjectBegin: number;
  paintFormXObjectEnd: number;
  paintImageXObject: number;
  paintInlineImageXObject: number;
  paintImageMaskXObject: number;
  paintImageXObjectRepeat: number;
  paintSolidColorImageMask: number;
}

// The covered share of the page box, from 0 to 1; NaN for a page box without area.
export async function pageImageCoverage(page: PDFPageProxy, ops: CoverageOps): Promise<number> {
  const [x0, y0, x1, y1] = page.view;
  const pageArea = (x1 - x0) * (y1 - y0);
  if (!(pageArea > 0)) return Number.NaN;
  const list = await page.getOperatorList({ intent: "display" });
  const images = new Set([
    ops.paintImageXObject,
    ops.paintInlineImageXObject,
    ops.paintImageMaskXObject,
    ops.paintImageXObjectRepeat,
    ops.paintSolidColorImageMask,
  ]);
  let ctm: Matrix = IDENTITY;
  const stack: Matrix[] = [];
  let covered = 0;
  list.fnArray.forEach((fn, i) => {
    const args = list.argsArray[i] as unknown[] | null;
    if (fn === ops.save) stack.push(ctm);
    else if (fn === ops.restore) ctm = stack.pop() ?? ctm;
    else if (fn === ops.transform) ctm = multiply(Array.from(args as unknown as ArrayLike<number>) as Matrix, ctm);
    else if (fn === ops.paintFormXObjectBegin) {
      stack.push(ctm);
      // The matrix may come as a typed array.
      const matrix = args?.[0] as ArrayLike<number> | null | undefined;
      if (matrix && matrix.length === 6) ctm = multiply(Array.from(matrix) as Matrix, ctm);
    } else if (fn === ops.paintFormXObjectEnd) ctm = stack.pop() ?? ctm;
    else if (images.has(fn)) {
      const corners = [
        [0, 0],
        [1, 0],
        [0, 1],
        [1, 1],
      ].map(([u, v]) => [u * ctm[0] + v * ctm[2] + ctm[4], u * ctm[1] + v * ctm[3] + ctm[5]]);
      const xs = corners.map((c) => c[0]);
      const ys = corners.map((c) => c[1]);
      const w = Math.min(Math.max(...xs), x1) - Math.max(Math.min(...xs), x0);
      const h = Math.min(Math.max(...ys), y1) - Math.max(Math.min(...ys), y0);
      if (w > 0 && h > 0) covered += w * h;
    }
  });
  return Math.min(1, covered / pageArea);
}
