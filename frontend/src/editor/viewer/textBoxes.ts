// Text boxes and link areas of a page, from the renderer's text content and display annotations.
import type { Rect } from "../../shell/documents/model";

export interface TextItemLike {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
}

export type Destination = string | unknown[];

export interface LinkArea {
  rect: Rect;
  url?: string;
  dest?: Destination;
}

// Boxes of upright, unmirrored text items only.
export function textBoxesFromItems(items: TextItemLike[]): Rect[] {
  const out: Rect[] = [];
  for (const item of items) {
    const t = item.transform;
    const w = item.width ?? 0;
    if (!t || t.length < 6) continue;
    const [a, b, c, d, e, f] = t;
    const u = Math.hypot(c, d);
    const H = u > 0 ? u : (item.height ?? 0);
    if (!(w > 0 && H > 0)) continue;
    if (!(a > 0) || Math.abs(b) > 0.02 * Math.hypot(a, b)) continue;
    if (u > 0 && (!(d > 0) || Math.abs(c) > 0.02 * u)) continue;
    out.push({ x: e, y: f - 0.2 * H, width: w, height: H });
  }
  return out;
}

// An http or https address, normalised; anything else is no address.
export function safeLinkUrl(url: unknown): string | undefined {
  if (typeof url !== "string") return undefined;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

export function normaliseRect(r: unknown): Rect | null {
  if (!Array.isArray(r) || r.length !== 4 || !r.every((v) => typeof v === "number" && Number.isFinite(v))) return null;
  const [x1, y1, x2, y2] = r as number[];
  const rect = { x: Math.min(x1, x2), y: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
  return rect.width > 0 && rect.height > 0 ? rect : null;
}

export function linksFromAnnotations(annotations: { subtype?: string; rect?: unknown; url?: unknown; dest?: unknown }[]): LinkArea[] {
  const out: LinkArea[] = [];
  for (const a of annotations) {
    if (a.subtype !== "Link") continue;
    const rect = normaliseRect(a.rect);
    if (!rect) continue;
    const url = safeLinkUrl(a.url);
    const dest = typeof a.dest === "string" || Array.isArray(a.dest) ? (a.dest as Destination) : undefined;
    if (url === undefined && dest === undefined) continue;
    out.push({ rect, ...(url !== undefined ? { url } : {}), ...(dest !== undefined ? { dest } : {}) });
  }
  return out;
}

// Strict overlap of two rectangles (touching does not count).
export function overlapsStrictly(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The text layer's hiding rule (CSS pixels): the overlap along x exceeds 0.15 of the smaller width and
// the overlap along y 0.15 of the smaller height.
export function spanUnderRegion(span: Rect, region: Rect): boolean {
  const ox = Math.min(span.x + span.width, region.x + region.width) - Math.max(span.x, region.x);
  const oy = Math.min(span.y + span.height, region.y + region.height) - Math.max(span.y, region.y);
  return ox > 0.15 * Math.min(span.width, region.width) && oy > 0.15 * Math.min(span.height, region.height);
}
