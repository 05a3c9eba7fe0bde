// The editor's annotations: the kinds, colours and widths, and the rules that keep a mark from passing for
// a redaction (near-black strokes stay thin, boxes keep an open interior, outlines may not fold over
// themselves, block characters never reach a note). Coordinates are PDF points of the page's unrotated
// user space, y upwards.

export interface RgbColor {
  r: number;
  g: number;
  b: number;
}

export type Point = [number, number];

export interface Quad {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const SHAPE_KINDS = ["rect", "ellipse", "line", "arrow", "doublearrow", "polygon", "polyline", "cloud"] as const;
export type ShapeKind = (typeof SHAPE_KINDS)[number];
export type ShapeClass = "box" | "stroke" | "path";

export const SHAPE_LABELS: Record<ShapeKind, string> = {
  rect: "Box",
  ellipse: "Ellipse",
  line: "Line",
  arrow: "Arrow",
  doublearrow: "Double arrow",
  polygon: "Polygon",
  polyline: "Polyline",
  cloud: "Cloud",
};

const SHAPE_CLASSES: Record<ShapeKind, ShapeClass> = {
  rect: "box",
  ellipse: "box",
  line: "stroke",
  arrow: "stroke",
  doublearrow: "stroke",
  polygon: "path",
  polyline: "path",
  cloud: "path",
};

export function isShapeKind(value: unknown): value is ShapeKind {
  return typeof value === "string" && (SHAPE_KINDS as readonly string[]).includes(value);
}

export function shapeClass(kind: ShapeKind): ShapeClass {
  const c = isShapeKind(kind) ? SHAPE_CLASSES[kind] : undefined;
  if (!c) throw new Error(`no occlusion floor decided for shape kind ${String(kind)}`);
  return c;
}

export type MarkupKind = "highlight" | "underline" | "strikeout" | "squiggly";
export const MARKUP_KINDS: readonly MarkupKind[] = ["highlight", "underline", "strikeout", "squiggly"];

interface Base {
  id: string;
  page: number;
}

export type Annotation =
  | (Base & { kind: MarkupKind; quads: Quad[]; color: RgbColor })
  | (Base & { kind: "note"; x: number; y: number; text: string })
  | (Base & { kind: "freetext"; x: number; y: number; text: string; size: number; color: RgbColor })
  | (Base & { kind: "ink"; points: Point[]; color: RgbColor; width: number })
  | (Base & { kind: "shape"; shape: ShapeKind; a: Point; b: Point; points?: Point[]; color: RgbColor; width: number });

export type AnnotationKind = Annotation["kind"];
export const ANNOTATION_KINDS: readonly AnnotationKind[] = [...MARKUP_KINDS, "ink", "note", "shape", "freetext"];
export type ShapeAnnotation = Extract<Annotation, { kind: "shape" }>;

// ---- Colours and widths ----

export const COLOR_PRESETS: readonly { id: string; label: string; color: RgbColor }[] = [
  { id: "red", label: "Red", color: { r: 0.9, g: 0.13, b: 0.13 } },
  { id: "orange", label: "Orange", color: { r: 0.9, g: 0.45, b: 0.05 } },
  { id: "yellow", label: "Yellow", color: { r: 0.94, g: 0.8, b: 0.08 } },
  { id: "green", label: "Green", color: { r: 0.13, g: 0.55, b: 0.24 } },
  { id: "blue", label: "Blue", color: { r: 0.09, g: 0.37, b: 0.85 } },
  { id: "purple", label: "Purple", color: { r: 0.56, g: 0.2, b: 0.72 } },
  { id: "black", label: "Black", color: { r: 0, g: 0, b: 0 } },
  { id: "grey", label: "Grey", color: { r: 0.55, g: 0.55, b: 0.58 } },
];
export const RED: RgbColor = COLOR_PRESETS[0].color;
export const BLACK: RgbColor = { r: 0, g: 0, b: 0 };
export const HIGHLIGHT_COLOR: RgbColor = { r: 1, g: 0.92, b: 0.23 };

export function sameColor(a: RgbColor, b: RgbColor): boolean {
  return Math.abs(a.r - b.r) < 0.004 && Math.abs(a.g - b.g) < 0.004 && Math.abs(a.b - b.b) < 0.004;
}

export function luminance(c: RgbColor): number {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

export function isNearBlack(c: RgbColor): boolean {
  return sameColor(c, BLACK) || luminance(c) < 0.15;
}

export const STROKE_WIDTHS: readonly number[] = [1, 2, 4, 8];
export const DEFAULT_WIDTH = 2;

export function widthCap(color: RgbColor): number {
  return isNearBlack(color) ? 4 : 8;
}

export function effectiveWidth(width: unknown, color: RgbColor): number {
  const cap = widthCap(color);
  if (typeof width !== "number" || !Number.isFinite(width)) return Math.min(DEFAULT_WIDTH, cap);
  return Math.min(cap, Math.max(1, width));
}

// A custom colour typed as #rgb or #rrggbb; anything else reads as black.
export function parseHexColor(text: string): RgbColor {
  const t = text.trim();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (m) return { r: parseInt(m[1] + m[1], 16) / 255, g: parseInt(m[2] + m[2], 16) / 255, b: parseInt(m[3] + m[3], 16) / 255 };
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(t);
  if (m) return { r: parseInt(m[1], 16) / 255, g: parseInt(m[2], 16) / 255, b: parseInt(m[3], 16) / 255 };
  return { ...BLACK };
}

// ---- Texts ----

export const FREETEXT = { defaultSize: 14, minSize: 6, maxSize: 72, margin: 3, ascent: 0.905, leading: 1.117 } as const;

export function clampTextSize(size: unknown): number {
  if (typeof size !== "number" || Number.isNaN(size)) return FREETEXT.minSize;
  return Math.min(FREETEXT.maxSize, Math.max(FREETEXT.minSize, size));
}

const BLOCK_SINGLES = new Set([0x25a0, 0x25aa, 0x25ac, 0x25ae, 0x25b0, 0x25fc, 0x25fe, 0x2b1b, 0x2b1d, 0xffed]);

export function isBlockCharacter(cp: number): boolean {
  return (cp >= 0x2580 && cp <= 0x259f) || BLOCK_SINGLES.has(cp);
}

export function countBlockCharacters(text: string): number {
  let n = 0;
  for (const ch of text) if (isBlockCharacter(ch.codePointAt(0)!)) n++;
  return n;
}

export function stripBlockCharacters(text: string): string {
  let out = "";
  for (const ch of text) if (!isBlockCharacter(ch.codePointAt(0)!)) out += ch;
  return out;
}

// The text a note or free text keeps: block characters removed, trimmed; null when nothing is left.
export function noteText(text: string): string | null {
  const t = stripBlockCharacters(text).trim();
  return t === "" ? null : t;
}

const plural = (n: number) => (n === 1 ? "" : "s");

export const annotationTexts = {
  unencodable: (n: number) => `${n} character${plural(n)} can\u2019t be embedded and will appear as ? in the saved file.`,
  blocks: (n: number) =>
    `${n} block character${plural(n)} will be removed \u2014 a solid block can be mistaken for a redaction, and an annotation removes nothing. Use Redact to remove content.`,
  widthUnavailable: (w: number) =>
    `${w} pt isn\u2019t available in a near-black colour \u2014 a wide black stroke could be mistaken for a redaction bar, and annotations remove nothing. Pick another colour to use it.`,
};

// ---- Occlusion floors ----

// Box kinds: each axis shorter than three stroke widths is widened about its midpoint, keeping the drag's
// direction.
export function widenToFloor(a: Point, b: Point, width: number): [Point, Point] {
  const f = 3 * width;
  const na: Point = [a[0], a[1]];
  const nb: Point = [b[0], b[1]];
  for (const axis of [0, 1] as const) {
    const span = b[axis] - a[axis];
    if (Math.abs(span) < f) {
      const mid = (a[axis] + b[axis]) / 2;
      const dir = span < 0 ? -1 : 1;
      na[axis] = mid - (dir * f) / 2;
      nb[axis] = mid + (dir * f) / 2;
    }
  }
  return [na, nb];
}

export function meetsBoxFloor(a: Point, b: Point, width: number): boolean {
  const f = 3 * width;
  return Math.abs(b[0] - a[0]) >= f && Math.abs(b[1] - a[1]) >= f;
}

// ---- Clouds ----

export interface CloudOutline {
  radius: number;
  // Cubic curves: [control 1, control 2, end], starting at the first vertex.
  curves: [Point, Point, Point][];
}

function edgesOf(points: readonly Point[], closed: boolean): [Point, Point][] {
  const edges: [Point, Point][] = [];
  const n = points.length;
  for (let i = 0; i + 1 < n; i++) edges.push([points[i], points[i + 1]]);
  if (closed && n > 2) edges.push([points[n - 1], points[0]]);
  return edges;
}

const dist = (p: Point, q: Point) => Math.hypot(q[0] - p[0], q[1] - p[1]);

export function cloudOutline(vertices: readonly Point[], width: number): CloudOutline {
  const edges = vertices.length >= 2 ? edgesOf(vertices, true) : [];
  if (vertices.length === 2) edges.push([vertices[1], vertices[0]]);
  const lengths = edges.map(([p, q]) => dist(p, q));
  const s0 = Math.max(12, 4 * width);
  let needed = 0;
  let total = 0;
  for (const L of lengths)
    if (L > 0) {
      needed += Math.max(1, Math.ceil(L / s0));
      total += L;
    }
  let spacing = s0;
  if (needed > 5000) {
    const room = 5000 - vertices.length;
    spacing = room > 0 ? Math.max(s0, total / room) : Infinity;
  }
  const radius = Number.isFinite(spacing) ? spacing / 2 : Math.max(0, ...lengths) / 2;
  let shoelace = 0;
  for (const [p, q] of edges) shoelace += p[0] * q[1] - q[0] * p[1];
  const right = shoelace >= 0;
  const curves: [Point, Point, Point][] = [];
  edges.forEach(([p0, q0], i) => {
    const L = lengths[i];
    if (!(L > 0)) return;
    const u: Point = [(q0[0] - p0[0]) / L, (q0[1] - p0[1]) / L];
    const n: Point = right ? [u[1], -u[0]] : [-u[1], u[0]];
    const k = Math.max(1, Math.ceil(L / spacing));
    const c = L / k;
    const d = (0.5523 * c) / 2;
    for (let j = 0; j < k; j++) {
      const p: Point = [p0[0] + u[0] * c * j, p0[1] + u[1] * c * j];
      const q: Point = j === k - 1 ? [q0[0], q0[1]] : [p0[0] + u[0] * c * (j + 1), p0[1] + u[1] * c * (j + 1)];
      const m: Point = [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];
      const apex: Point = [m[0] + (n[0] * c) / 2, m[1] + (n[1] * c) / 2];
      curves.push([[p[0] + n[0] * d, p[1] + n[1] * d], [apex[0] - u[0] * d, apex[1] - u[1] * d], apex]);
      curves.push([[apex[0] + u[0] * d, apex[1] + u[1] * d], [q[0] + n[0] * d, q[1] + n[1] * d], q]);
    }
  });
  return { radius, curves };
}

// The smallest open gap a path shape must keep: three stroke widths, and for a cloud room for its bumps.
export function pathFloor(kind: ShapeKind, width: number, vertices: readonly Point[]): number {
  const base = 3 * width;
  if (kind !== "cloud") return base;
  const minBump = Math.max(6, 2 * width);
  const radius = vertices.length >= 2 ? cloudOutline(vertices, width).radius : minBump;
  return base + 2 * Math.max(radius, minBump);
}

// ---- Path validation ----

export type PathProblem = "too-many-vertices" | "not-finite" | "out-of-bounds" | "too-few-vertices" | "acute-angle" | "folded";

export const MAX_VERTICES = 1000;
const COORD_LIMIT = 100_000;

function angleAt(prev: Point, at: Point, next: Point): number {
  const ax = prev[0] - at[0];
  const ay = prev[1] - at[1];
  const bx = next[0] - at[0];
  const by = next[1] - at[1];
  const la = Math.hypot(ax, ay);
  const lb = Math.hypot(bx, by);
  if (la === 0 || lb === 0) return 0;
  const cos = Math.max(-1, Math.min(1, (ax * bx + ay * by) / (la * lb)));
  return (Math.acos(cos) * 180) / Math.PI;
}

function pointSegment(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2));
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

function orient(a: Point, b: Point, c: Point): number {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

function segmentsCross(a: Point, b: Point, c: Point, d: Point): boolean {
  const o1 = orient(a, b, c);
  const o2 = orient(a, b, d);
  const o3 = orient(c, d, a);
  const o4 = orient(c, d, b);
  return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

function segmentSegment(a: Point, b: Point, c: Point, d: Point): number {
  if (segmentsCross(a, b, c, d)) return 0;
  return Math.min(pointSegment(a, c, d), pointSegment(b, c, d), pointSegment(c, a, b), pointSegment(d, a, b));
}

// The smallest separation of a path: its shortest edge, the shortest distance between two edges that share
// no vertex, and the shortest distance from a vertex to an edge not incident to it.
export function pathSeparation(points: readonly Point[], closed: boolean): number {
  const n = points.length;
  const edges: [number, number][] = [];
  for (let i = 0; i + 1 < n; i++) edges.push([i, i + 1]);
  if (closed && n > 2) edges.push([n - 1, 0]);
  let best = Infinity;
  for (const [i, j] of edges) best = Math.min(best, dist(points[i], points[j]));
  for (let e = 0; e < edges.length; e++) {
    const [i, j] = edges[e];
    for (let f = e + 1; f < edges.length; f++) {
      const [k, l] = edges[f];
      if (i === k || i === l || j === k || j === l) continue;
      best = Math.min(best, segmentSegment(points[i], points[j], points[k], points[l]));
    }
    for (let v = 0; v < n; v++) {
      if (v === i || v === j) continue;
      best = Math.min(best, pointSegment(points[v], points[i], points[j]));
    }
  }
  return best;
}

export function validatePath(points: readonly Point[], width: number, kind: ShapeKind, closed = kind !== "polyline"): PathProblem | null {
  if (!isShapeKind(kind) || SHAPE_CLASSES[kind] !== "path") return null;
  if (points.length > MAX_VERTICES) return "too-many-vertices";
  if (!Number.isFinite(width) || points.some((p) => !Number.isFinite(p[0]) || !Number.isFinite(p[1]))) return "not-finite";
  if (points.some((p) => Math.abs(p[0]) > COORD_LIMIT || Math.abs(p[1]) > COORD_LIMIT)) return "out-of-bounds";
  const n = points.length;
  if (n < (closed ? 3 : 2)) return "too-few-vertices";
  let smallest = Infinity;
  for (let i = 0; i < n; i++) {
    const hasBoth = closed || (i > 0 && i < n - 1);
    if (!hasBoth) continue;
    smallest = Math.min(smallest, angleAt(points[(i - 1 + n) % n], points[i], points[(i + 1) % n]));
  }
  if (smallest < 30) return "acute-angle";
  if (pathSeparation(points, closed) < pathFloor(kind, width, points)) return "folded";
  return null;
}

export function boundingBox(points: readonly Point[]): [Point, Point] {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [x, y] of points) {
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  return [
    [x0, y0],
    [x1, y1],
  ];
}

// ---- Normalisation ----

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function finitePair(v: unknown): Point | null {
  return Array.isArray(v) && v.length >= 2 && isFiniteNumber(v[0]) && isFiniteNumber(v[1]) ? [v[0], v[1]] : null;
}

export function normaliseColor(value: unknown): RgbColor {
  const c = (value !== null && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const channel = (v: unknown) => (isFiniteNumber(v) ? Math.min(1, Math.max(0, v)) : 0);
  return { r: channel(c.r), g: channel(c.g), b: channel(c.b) };
}

// The effective width first, then every preset width below it, largest first.
export function widthCandidates(width: unknown, color: RgbColor): number[] {
  const eff = effectiveWidth(width, color);
  return [eff, ...STROKE_WIDTHS.filter((w) => w < eff).sort((x, y) => y - x)];
}

function normaliseShape(a: Record<string, unknown> & Base): Annotation | null {
  const shape = a.shape;
  if (!isShapeKind(shape)) return null;
  const color = normaliseColor(a.color);
  const candidates = widthCandidates(a.width, color);
  if (SHAPE_CLASSES[shape] === "path") {
    if (!Array.isArray(a.points) || a.points.length > MAX_VERTICES) return null;
    const pts: Point[] = [];
    for (const p of a.points) {
      if (!Array.isArray(p) || p.length < 2 || typeof p[0] !== "number" || typeof p[1] !== "number") return null;
      pts.push([p[0], p[1]]);
    }
    for (const w of candidates) {
      const problem = validatePath(pts, w, shape);
      if (problem === null) {
        const [lo, hi] = boundingBox(pts);
        return { id: a.id, page: a.page, kind: "shape", shape, a: lo, b: hi, points: pts, color, width: w };
      }
      if (problem !== "folded") return null;
    }
    return null;
  }
  const pa = finitePair(a.a);
  const pb = finitePair(a.b);
  if (!pa || !pb) return null;
  for (const w of candidates) {
    if (SHAPE_CLASSES[shape] === "stroke" || meetsBoxFloor(pa, pb, w))
      return { id: a.id, page: a.page, kind: "shape", shape, a: pa, b: pb, color, width: w };
  }
  return null;
}

export function normaliseAnnotation(value: unknown): Annotation | null {
  if (value === null || typeof value !== "object") return null;
  const a = value as Record<string, unknown> & Base;
  switch (a.kind) {
    case "shape":
      return normaliseShape(a);
    case "ink": {
      if (!Array.isArray(a.points) || a.points.length === 0) return null;
      const points: Point[] = [];
      for (const p of a.points) {
        const q = finitePair(p);
        if (!q) return null;
        points.push(q);
      }
      const color = normaliseColor(a.color);
      return { id: a.id, page: a.page, kind: "ink", points, color, width: effectiveWidth(a.width, color) };
    }
    case "freetext": {
      const text = stripBlockCharacters(typeof a.text === "string" ? a.text : "");
      return {
        id: a.id,
        page: a.page,
        kind: "freetext",
        x: a.x as number,
        y: a.y as number,
        text,
        size: clampTextSize(a.size),
        color: normaliseColor(a.color),
      };
    }
    case "highlight":
    case "underline":
    case "strikeout":
    case "squiggly":
    case "note":
      return value as Annotation;
    default:
      return null;
  }
}
