// What the markup, note, text and ink tools add, and how placed marks move and resize. Pure geometry in PDF
// points of the page's unrotated user space (y upwards); screen distances come in as CSS pixels with the
// page's scale.
import type { Rect } from "../shell/documents/model";
import { snapToTextLines } from "../editor/viewer/snap";
import {
  BLACK,
  FREETEXT,
  HIGHLIGHT_COLOR,
  RED,
  boundingBox,
  clampTextSize,
  effectiveWidth,
  noteText,
  pathFloor,
  pathSeparation,
  shapeClass,
  type Annotation,
  type MarkupKind,
  type Point,
  type RgbColor,
} from "./model";
import type { PlacedSignature } from "./placements";

const newId = () => crypto.randomUUID();

// ---- Adding ----

// A markup drag: the snapped text lines it touches, or the drag itself when it touches none; nothing for a
// drag under 3 × 3 points.
export function markupAnnotation(page: number, kind: MarkupKind, drag: Rect, textBoxes: Rect[]): Annotation | null {
  if (drag.width < 3 || drag.height < 3) return null;
  const lines = snapToTextLines(drag, textBoxes);
  const quads = (lines.length > 0 ? lines : [drag]).map((r) => ({ x: r.x, y: r.y, width: r.width, height: r.height }));
  return { id: newId(), page, kind, quads, color: kind === "highlight" ? HIGHLIGHT_COLOR : RED };
}

// A note at the pressed point; nothing when its text is only block characters and white space.
export function noteAt(page: number, at: Point, text: string): Annotation | null {
  const t = noteText(text);
  return t === null ? null : { id: newId(), page, kind: "note", x: at[0], y: at[1], text: t };
}

// A free-text box whose first baseline passes through the pressed point.
export function freeTextAt(page: number, at: Point, text: string): Annotation | null {
  const t = noteText(text);
  const size = FREETEXT.defaultSize;
  if (t === null) return null;
  return {
    id: newId(),
    page,
    kind: "freetext",
    x: at[0] - FREETEXT.margin,
    y: at[1] + FREETEXT.margin + FREETEXT.ascent * size,
    text: t,
    size,
    color: { ...BLACK },
  };
}

// The characters other than line feeds that a font with this character set cannot encode.
export function unencodableCount(text: string, charset: ReadonlySet<number>): number {
  let n = 0;
  for (const ch of text) if (ch !== "\n" && !charset.has(ch.codePointAt(0)!)) n++;
  return n;
}

// A freehand position joins the stroke only when it lies more than 1.5 screen pixels from the last one.
export function extendStroke(screen: readonly Point[], at: Point): Point[] | null {
  const last = screen[screen.length - 1];
  if (last && Math.hypot(at[0] - last[0], at[1] - last[1]) <= 1.5) return null;
  return [...screen, at];
}

export function inkAnnotation(page: number, points: readonly Point[], color: RgbColor, width: number): Annotation | null {
  if (points.length < 2) return null;
  return { id: newId(), page, kind: "ink", points: points.map((p) => [p[0], p[1]]), color, width: effectiveWidth(width, color) };
}

// ---- Boxes and anchors ----

// The PDF box an annotation occupies, or null for markup (which is neither moved nor resized).
export function annotationBox(a: Annotation): Rect | null {
  const rect = ([x0, y0]: Point, [x1, y1]: Point): Rect => ({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
  switch (a.kind) {
    case "note":
      return { x: a.x, y: a.y - 20, width: 20, height: 20 };
    case "freetext": {
      const lines = a.text.split("\n");
      const longest = Math.max(1, ...lines.map((l) => l.length));
      // The width is an estimate (half an em per character): the box only serves as a grab area.
      const w = longest * 0.5 * a.size + 2 * FREETEXT.margin;
      const h = FREETEXT.leading * a.size * lines.length + 2 * FREETEXT.margin;
      return { x: a.x, y: a.y - h, width: w, height: h };
    }
    case "ink": {
      const [lo, hi] = boundingBox(a.points);
      return rect(lo, hi);
    }
    case "shape": {
      const pts = a.points && a.points.length > 0 ? a.points : [a.a, a.b];
      const [lo, hi] = boundingBox(pts);
      return rect(lo, hi);
    }
    default:
      return null;
  }
}

// Where an annotation's delete handle sits.
export function annotationAnchor(a: Annotation): Point {
  switch (a.kind) {
    case "note":
    case "freetext":
      return [a.x, a.y];
    case "ink": {
      const [lo, hi] = boundingBox(a.points);
      let best = a.points[0];
      for (const p of a.points) if (Math.hypot(p[0] - lo[0], p[1] - hi[1]) < Math.hypot(best[0] - lo[0], best[1] - hi[1])) best = p;
      return best;
    }
    case "shape": {
      const cls = shapeClass(a.shape);
      if (cls === "box") return [Math.min(a.a[0], a.b[0]), Math.max(a.a[1], a.b[1])];
      if (cls === "stroke") return a.a[1] >= a.b[1] ? a.a : a.b;
      let best = (a.points ?? [a.a])[0];
      for (const p of a.points ?? []) if (p[1] > best[1] || (p[1] === best[1] && p[0] < best[0])) best = p;
      return best;
    }
    default: {
      const q = a.quads[0];
      return [q.x, q.y + q.height];
    }
  }
}

// ---- Moving ----

const shift = (p: Point, dx: number, dy: number): Point => [p[0] + dx, p[1] + dy];

// The annotation moved by (dx, dy) PDF points; null for markup or a move that changes nothing.
export function movedAnnotation(a: Annotation, dx: number, dy: number): Annotation | null {
  if (!(Number.isFinite(dx) && Number.isFinite(dy)) || (dx === 0 && dy === 0)) return null;
  switch (a.kind) {
    case "note":
    case "freetext":
      return { ...a, x: a.x + dx, y: a.y + dy };
    case "ink":
      return { ...a, points: a.points.map((p) => shift(p, dx, dy)) };
    case "shape":
      return { ...a, a: shift(a.a, dx, dy), b: shift(a.b, dx, dy), ...(a.points ? { points: a.points.map((p) => shift(p, dx, dy)) } : {}) };
    default:
      return null;
  }
}

export function movedPlacement(p: PlacedSignature, dx: number, dy: number): PlacedSignature | null {
  if (!(Number.isFinite(dx) && Number.isFinite(dy)) || (dx === 0 && dy === 0)) return null;
  return { ...p, rect: { ...p.rect, x: p.rect.x + dx, y: p.rect.y + dy } };
}

// ---- Resizing ----

// The factor of a resize handle dragged dx pixels to the right, for a box of the given pixel size.
export function resizeFactor(boxWidth: number, boxHeight: number, dx: number): number {
  const t = Math.max(boxWidth, boxHeight, 12);
  return Math.min(10, Math.max(0.2, (t + dx) / t));
}

// The smallest factor a shape may take: box kinds keep their shorter side at three widths or more, path
// kinds their smallest separation at their floor or more (no shrinking when it is already below).
export function shapeFactorFloor(a: Extract<Annotation, { kind: "shape" }>): number {
  const cls = shapeClass(a.shape);
  if (cls === "stroke") return 0;
  if (cls === "box") {
    const shorter = Math.min(Math.abs(a.b[0] - a.a[0]), Math.abs(a.b[1] - a.a[1]));
    return shorter > 0 ? Math.min(1, (3 * a.width) / shorter) : 1;
  }
  const pts = a.points ?? [];
  const separation = pathSeparation(pts, a.shape !== "polyline");
  const floor = pathFloor(a.shape, a.width, pts);
  if (separation < floor) return 1;
  return Math.min(1, floor / separation);
}

// The annotation scaled by the factor about its box's top-left point; null when nothing changes.
export function resizedAnnotation(a: Annotation, factor: number): Annotation | null {
  if (!Number.isFinite(factor)) return null;
  if (a.kind === "freetext") {
    const size = clampTextSize(a.size * factor);
    return size === a.size ? null : { ...a, size };
  }
  if (a.kind !== "shape" && a.kind !== "ink") return null;
  const k = a.kind === "shape" ? Math.max(factor, shapeFactorFloor(a)) : factor;
  if (k === 1) return null;
  const box = annotationBox(a)!;
  const ox = box.x;
  const oy = box.y + box.height;
  const scale = (p: Point): Point => [ox + (p[0] - ox) * k, oy + (p[1] - oy) * k];
  if (a.kind === "ink") return { ...a, points: a.points.map(scale) };
  return { ...a, a: scale(a.a), b: scale(a.b), ...(a.points ? { points: a.points.map(scale) } : {}) };
}

// A placement whose on-screen width becomes max(16, width + dx) pixels, scaled about its top-left corner.
export function resizedPlacement(p: PlacedSignature, screenWidth: number, dx: number): PlacedSignature | null {
  if (!(screenWidth > 0)) return null;
  const k = Math.max(16, screenWidth + dx) / screenWidth;
  if (!Number.isFinite(k) || k === 1) return null;
  const top = p.rect.y + p.rect.height;
  const width = p.rect.width * k;
  const height = p.rect.height * k;
  return { ...p, rect: { x: p.rect.x, y: top - height, width, height } };
}
