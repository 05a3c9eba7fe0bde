// The Redact tool's regions: a drag rectangle snapped to the text lines it touches.
import type { Rect } from "../../shell/documents/model";

export const MIN_REGION_POINTS = 3;
const INSIDE_TOLERANCE = 0.5;

const right = (r: Rect) => r.x + r.width;
const top = (r: Rect) => r.y + r.height;

function meets(a: Rect, b: Rect): boolean {
  return a.x <= right(b) && b.x <= right(a) && a.y <= top(b) && b.y <= top(a);
}

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(right(a), right(b)) - x, height: Math.max(top(a), top(b)) - y };
}

// The line boxes of the text boxes that meet R, ordered from the top of the page down, the first clipped
// to R's left edge and the last to its right edge (one line: both).
export function snapToTextLines(r: Rect, boxes: Rect[]): Rect[] {
  const lines = new Map<number, Rect>();
  for (const b of boxes) {
    if (!(b.width > 0 && b.height > 0) || !meets(b, r)) continue;
    const key = Math.round(b.y / Math.max(1, 0.6 * b.height));
    const line = lines.get(key);
    lines.set(key, line ? union(line, b) : { ...b });
  }
  const ordered = [...lines.values()].sort((a, b) => b.y - a.y);
  if (ordered.length === 0) return [];
  const clipLeft = (l: Rect): Rect => {
    const x = Math.max(l.x, r.x);
    return { ...l, x, width: right(l) - x };
  };
  const clipRight = (l: Rect): Rect => ({ ...l, width: Math.min(right(l), right(r)) - l.x });
  ordered[0] = clipLeft(ordered[0]);
  ordered[ordered.length - 1] = clipRight(ordered[ordered.length - 1]);
  return ordered.filter((l) => l.width > 0);
}

function inside(inner: Rect, outer: Rect): boolean {
  const t = INSIDE_TOLERANCE;
  return (
    inner.x >= outer.x - t && inner.y >= outer.y - t && right(inner) <= right(outer) + t && top(inner) <= top(outer) + t
  );
}

// The regions a released drag makes: the drag merged with every snapped line inside it, then each line
// that sticks out as a region of its own.
export function mergeContainedLines(drag: Rect, lines: Rect[]): Rect[] {
  let merged = drag;
  const rest: Rect[] = [];
  for (const l of lines) {
    if (inside(l, drag)) merged = union(merged, l);
    else rest.push(l);
  }
  return [merged, ...rest];
}

// The regions of a released drag (PDF rectangle), or none when it is under 3 points either way.
export function regionsForDrag(drag: Rect, boxes: Rect[]): Rect[] {
  if (drag.width < MIN_REGION_POINTS || drag.height < MIN_REGION_POINTS) return [];
  return mergeContainedLines(drag, snapToTextLines(drag, boxes));
}
