// The text of a page with a box for every character: the page string built from the renderer's text items
// (one space after every item that ends a line), the item each character came from, and the boxes of a span
// in the page's PDF user space (y upwards). Also the page texts the presence check reads (every page,
// rotated ones too) and the text under a region.
import type { Rect } from "../../shell/documents/model";
import { ADVANCE_RANGES, SANS_WIDTHS, SERIF_WIDTHS } from "./advanceWidths";
import { isSpacingAccent, letterGaps, PageViews, type PageSource } from "./searchText";

export interface TextItemLike {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
  fontName?: string;
  dir?: string;
}

// The renderer's style of a font: "serif", "sans-serif" or "monospace" (its fallback family), whether
// it writes vertically, and its ascent and descent in ems when known.
export type TextStyles = Record<string, { fontFamily?: string; vertical?: boolean; ascent?: number; descent?: number } | undefined>;

interface ItemGeometry {
  left: number;
  baseline: number;
  // The unit vectors along which the item's text advances and across it (from its transform: turned,
  // mirrored or slanted text runs other than right, vertical text downwards), and how far its glyphs reach
  // across, from `reach[0]` to `reach[1]`.
  along: [number, number];
  across: [number, number];
  reach: [number, number];
  vertical: boolean;
  height: number;
  width: number; // the length of its run along its advance
  len: number;
  adv: number[]; // len + 1 advance offsets
  // Where each unit is drawn along the advance ([from, to], in the item's own distances), when the glyphs
  // the renderer draws placed them: a box then covers exactly its glyphs, in whatever order they are drawn.
  drawn?: [number, number][];
}

export interface PageLayout {
  pageStr: string;
  charItem: Int32Array; // item index per character, -1 for an added space
  charOffset: Int32Array;
  items: ItemGeometry[];
  source: PageSource;
}

// Units that take no room on the line: soft hyphen, combining marks, zero-width and direction marks,
// variation selectors, the byte-order mark.
export function isZeroAdvance(unit: number): boolean {
  return (
    unit === 0x00ad ||
    (unit >= 0x0300 && unit <= 0x036f) ||
    (unit >= 0x200b && unit <= 0x200f) ||
    (unit >= 0x202a && unit <= 0x202e) ||
    unit === 0x2060 ||
    (unit >= 0x2066 && unit <= 0x2069) ||
    (unit >= 0xfe00 && unit <= 0xfe0f) ||
    unit === 0xfeff
  );
}

type Family = "sans" | "serif" | "monospace";

function familyOf(item: TextItemLike, styles: TextStyles): Family {
  const family = (item.fontName !== undefined ? styles[item.fontName]?.fontFamily : undefined) ?? "";
  if (/mono/i.test(family)) return "monospace";
  return /^serif$|times|roman/i.test(family) ? "serif" : "sans";
}

function tableWidth(unit: number, table: readonly (readonly number[])[]): number {
  for (let r = 0; r < ADVANCE_RANGES.length; r++) {
    const [lo, hi] = ADVANCE_RANGES[r];
    if (unit >= lo && unit <= hi) return table[r][unit - lo];
  }
  return 0;
}

// The width of one unit in thousandths of an em: a proportional font's character by the metrics of its
// family (a character outside the table, or without a glyph there, as an average letter), every character
// of a monospaced font alike.
function unitWidth(unit: number, family: Family): number {
  if (family === "monospace") return 600;
  const w = tableWidth(unit, family === "serif" ? SERIF_WIDTHS : SANS_WIDTHS);
  return w > 0 ? w : 556;
}

// Where each unit of an item's text starts along its advance: a zero-advance unit takes no room, any other
// its width in the family's metrics, so that a box over a span lands on the glyphs a renderer draws rather
// than on an even share of the item's width.
function advanceOffsets(text: string, family: Family): number[] {
  const adv = [0];
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    let zero = isZeroAdvance(unit);
    // Both units of U+E0100..U+E01EF (variation selectors supplement): high DB40, low DD00..DDEF.
    if (unit === 0xdb40 && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdd00 && low <= 0xddef) {
        adv.push(adv[adv.length - 1]);
        adv.push(adv[adv.length - 1]);
        i++;
        continue;
      }
    }
    if (unit >= 0xdd00 && unit <= 0xddef && i > 0 && text.charCodeAt(i - 1) === 0xdb40) zero = true;
    // The high half of a pair takes the character's room; the low half none.
    const low = unit >= 0xdc00 && unit <= 0xdfff && i > 0 && text.charCodeAt(i - 1) >= 0xd800 && text.charCodeAt(i - 1) <= 0xdbff;
    adv.push(adv[adv.length - 1] + (zero || low ? 0 : unitWidth(unit, family)));
  }
  return adv;
}

// The direction of a transform's column, as a unit vector; `fallback` for a column of no length.
function unit(x: number, y: number, fallback: [number, number]): [number, number] {
  const n = Math.hypot(x, y);
  return n > 0 && Number.isFinite(n) ? [x / n, y / n] : fallback;
}

// Where each unit starts when every unit that takes room takes the same.
function evenOffsets(text: string): number[] {
  const adv = [0];
  for (let i = 0; i < text.length; i++) adv.push(adv[i] + (isZeroAdvance(text.charCodeAt(i)) ? 0 : 1));
  return adv;
}

// How far an upright line's glyphs reach below and above its baseline: the font's descent and ascent at
// its size (bounded to what fonts have), else what a Latin font reaches.
function lineReach(item: TextItemLike, styles: TextStyles, height: number): [number, number] {
  const style = item.fontName !== undefined ? styles[item.fontName] : undefined;
  const ascent = Number(style?.ascent);
  const descent = Number(style?.descent);
  const up = Number.isFinite(ascent) && ascent > 0.5 && ascent <= 1.2 ? ascent : 0.95;
  const down = Number.isFinite(descent) && descent < 0 && descent >= -0.5 ? -descent : 0.25;
  return [-down * height, up * height];
}

function itemHeight(item: TextItemLike): number {
  const t = item.transform ?? [];
  const h =
    item.height && item.height > 0
      ? item.height
      : Math.hypot(t[2] ?? 0, t[3] ?? 0) || Math.hypot(t[0] ?? 0, t[1] ?? 0) || 10;
  return Math.max(6, h);
}

// The page string alone: every item's text, one space after an item that ends a line.
export function joinItems(items: readonly TextItemLike[]): string {
  let s = "";
  for (const item of items) {
    if (typeof item.str !== "string") continue;
    s += item.str + (item.hasEOL ? " " : "");
  }
  return s;
}

// A piece of a line, or one character of it, placed along the line for reading it in order.
interface Entry {
  units: number[];
  x: number;
  width: number;
  height: number;
  inked: boolean;
}

type LinePiece = { item: TextItemLike; start: number };

const pieceX = (item: TextItemLike) => item.transform?.[4] ?? 0;
const isInked = (item: TextItemLike) => item.str!.trim() !== "";

function pieceEntry({ item, start }: LinePiece): Entry {
  const units = Array.from({ length: item.str!.length }, (_, k) => start + k);
  return { units, x: pieceX(item), width: item.width ?? 0, height: itemHeight(item), inked: isInked(item) };
}

// Whether an inked piece starts well inside another's run: more than a point after its start (a piece
// drawn twice a little apart, as for a heavier look, does not count) and more than 0.15 em before its end
// (a kern does not count), or 0.6 em where the run ends in a spacing accent (drawn over the letter after
// it, as TeX draws one).
function overlapping(pieces: readonly LinePiece[]): boolean {
  const inked = pieces
    .filter(({ item }) => isInked(item) && (item.width ?? 0) > 0)
    .map(({ item }) => {
      const inset = (isSpacingAccent(item.str!.trimEnd().slice(-1)) ? 0.6 : 0.15) * itemHeight(item);
      return { x: pieceX(item), inside: pieceX(item) + item.width! - inset };
    })
    .sort((a, b) => a.x - b.x);
  // Walking the pieces by where they start, the furthest that the pieces starting a point or more before
  // this one reach.
  let reach = -Infinity;
  let before = 0;
  for (const b of inked) {
    while (before < inked.length && inked[before].x < b.x - 1) reach = Math.max(reach, inked[before++].inside);
    if (b.x < reach) return true;
  }
  return false;
}

// A piece's characters, each where it starts by the widths of a sans-serif family at the piece's size,
// fitted to the piece's width: white space the renderer put into the piece for a gap takes what the
// glyphs leave of it.
function characterEntries({ item, start }: LinePiece): Entry[] {
  const str = item.str!;
  const size = Math.hypot(item.transform?.[0] ?? 0, item.transform?.[1] ?? 0) || itemHeight(item);
  const widths = [...Array(str.length).keys()].map((k) => {
    const unit = str.charCodeAt(k);
    return isZeroAdvance(unit) || (unit >= 0xdc00 && unit <= 0xdfff) ? 0 : (unitWidth(unit, "sans") * size) / 1000;
  });
  const blank = widths.map((_, k) => /^\s$/u.test(str[k]));
  const total = widths.reduce((a, b) => a + b, 0);
  const width = item.width ?? 0;
  const blanks = blank.filter(Boolean).length;
  // What the estimate leaves of the piece's width goes to its white space, if it has any; otherwise every
  // character is scaled to fill the piece.
  const extra = blanks > 0 && width > total ? (width - total) / blanks : 0;
  const scale = extra > 0 || total <= 0 ? 1 : width / total;
  const entries: Entry[] = [];
  let x = pieceX(item);
  const height = itemHeight(item);
  for (let k = 0; k < str.length; k++) {
    const w = widths[k] * scale + (blank[k] ? extra : 0);
    entries.push({ units: [start + k], x, width: w, height, inked: !blank[k] });
    x += w;
  }
  return entries;
}

// The page as the search views read it (see searchText.ts): its string, where line ends were added, and
// the order a reader reads a line's pieces in when the page draws them out of order. Within each line
// (the items up to one that ends a line), upright left-to-right items on one baseline are read by where
// they start, and a blank piece the renderer put over another piece's glyphs is not read.
export function pageSource(items: readonly TextItemLike[]): PageSource {
  const kept = items.filter((i) => typeof i.str === "string");
  const text = joinItems(kept);
  const lineEnds: number[] = [];
  const gaps: number[] = [];
  const order: number[] = [];
  const readingGaps: number[] = [];
  let changed = false;
  let at = 0;
  let line: LinePiece[] = [];
  const flush = (eol: number | null) => {
    const pieces = line.filter(({ item }) => item.str !== "");
    const t0 = pieces[0]?.item.transform;
    const sameLine =
      pieces.length > 1 &&
      pieces.every(({ item }) => {
        const t = item.transform ?? [];
        return (
          item.dir !== "rtl" &&
          (t[0] ?? 0) > 0 &&
          Math.abs(t[1] ?? 0) < 1e-6 &&
          Math.abs(t[2] ?? 0) < 1e-6 &&
          (t[3] ?? 0) > 0 &&
          Math.abs((t[5] ?? 0) - (t0?.[5] ?? 0)) <= 0.2 * itemHeight(item)
        );
      });
    if (sameLine) {
      // The line read by where its pieces start, or, where the renderer gave letters drawn out of order as
      // parts of pieces that reach over each other ("Sm h, thanks" with "i" and "t" drawn apart, over its
      // gap), by where each character starts.
      const entries = overlapping(pieces) ? pieces.flatMap(characterEntries) : pieces.map(pieceEntry);
      const sorted = [...entries].sort((a, b) => a.x - b.x);
      // A blank entry with a width stands for the gap the renderer saw after what was drawn before it,
      // which need not be what stands before it on the line (letters drawn last to first): it is read in a
      // gap between inked entries that it reaches into, and not read where no such gap is left.
      const blanks = sorted.filter((e) => !e.inked && e.width);
      const used = new Set<Entry>();
      const readEntries: Entry[] = [];
      let reach = -Infinity;
      for (const entry of sorted) {
        if (!entry.inked) {
          if (!entry.width) readEntries.push(entry);
          continue;
        }
        if (entry.x - reach > 0.1 * entry.height) {
          const fill = blanks.find((b) => !used.has(b) && b.x < entry.x && b.x + b.width > reach);
          if (fill) used.add(fill);
          // A gap no blank reaches into is still a gap between letters drawn apart one by one.
          readEntries.push(fill ?? { units: [], x: reach, width: entry.x - reach, height: entry.height, inked: false });
        }
        readEntries.push(entry);
        reach = Math.max(reach, entry.x + entry.width);
      }
      const units = readEntries.flatMap((e) => e.units);
      // Letters drawn apart one by one read as one letter-spaced word ("S m i t h") in this order too.
      const seq = readEntries.flatMap((e) => (e.units.length > 0 ? e.units : [-1]));
      const seqText = seq.map((u) => (u < 0 ? " " : text[u])).join("");
      for (const k of letterGaps(seqText)) if (seq[k] >= 0) readingGaps.push(seq[k]);
      const all = line.flatMap(({ item, start }) => Array.from({ length: item.str!.length }, (_, k) => start + k));
      if (units.length !== all.length || units.some((u, k) => u !== all[k])) changed = true;
      for (const u of units) order.push(u);
      if (eol !== null) order.push(eol);
      line = [];
      return;
    }
    for (const { item, start } of line) for (let k = 0; k < item.str!.length; k++) order.push(start + k);
    if (eol !== null) order.push(eol);
    line = [];
  };
  for (const item of kept) {
    line.push({ item, start: at });
    gaps.push(...letterGaps(item.str!, at));
    at += item.str!.length;
    if (item.hasEOL) {
      lineEnds.push(at);
      flush(at);
      at++;
    }
  }
  flush(null);
  return { text, lineEnds, letterGaps: gaps, readingOrder: changed ? order : null, ...(changed && readingGaps.length > 0 ? { readingGaps } : {}) };
}

export function buildLayout(items: readonly TextItemLike[], styles: TextStyles = {}): PageLayout {
  const kept = items.filter((i) => typeof i.str === "string");
  const source = pageSource(kept);
  const pageStr = source.text;
  const charItem = new Int32Array(pageStr.length);
  const charOffset = new Int32Array(pageStr.length);
  const geometry: ItemGeometry[] = [];
  let at = 0;
  kept.forEach((item, index) => {
    const str = item.str!;
    const t = item.transform ?? [1, 0, 0, 1, 0, 0];
    const right = unit(t[0] ?? 1, t[1] ?? 0, [1, 0]);
    const up = unit(t[2] ?? 0, t[3] ?? 1, [-right[1], right[0]]);
    const height = itemHeight(item);
    if (item.fontName !== undefined && styles[item.fontName]?.vertical === true) {
      // Vertical writing: the glyphs run down from the origin, each an em across centred near it, and
      // take equal room (the renderer's width is an em across, its height the run's length).
      const em = Math.max(6, item.width ?? 0);
      geometry.push({
        left: t[4] ?? 0,
        baseline: t[5] ?? 0,
        along: [-up[0], -up[1]],
        across: right,
        reach: [-em, em],
        vertical: true,
        height,
        width: item.height ?? 0,
        len: str.length,
        adv: evenOffsets(str),
      });
    } else {
      geometry.push({
        left: t[4] ?? 0,
        baseline: t[5] ?? 0,
        along: right,
        across: up,
        reach: lineReach(item, styles, height),
        vertical: false,
        height,
        width: item.width ?? 0,
        len: str.length,
        adv: advanceOffsets(str, familyOf(item, styles)),
      });
    }
    for (let k = 0; k < str.length; k++) {
      charItem[at] = index;
      charOffset[at] = k;
      at++;
    }
    if (item.hasEOL) {
      charItem[at] = -1;
      charOffset[at] = -1;
      at++;
    }
  });
  capToNeighbours(geometry);
  return { pageStr, charItem, charOffset, items: geometry, source };
}

// A line's glyphs reach no further than where those of the line above or below begin: an upright item's
// reach is cut where it would meet the reach of an item of another baseline over the same stretch of the
// line, halfway between the two.
function capToNeighbours(items: ItemGeometry[]): void {
  const upright = items.filter((g) => !g.vertical && g.along[0] > 0.999 && Math.abs(g.along[1]) < 0.001 && g.width > 0);
  if (upright.length < 2 || upright.length > 5000) return;
  const sorted = [...upright].sort((a, b) => a.baseline - b.baseline);
  const reach = new Map(sorted.map((g) => [g, [...g.reach] as [number, number]]));
  for (let i = 0; i < sorted.length; i++) {
    const g = sorted[i];
    for (let j = i + 1; j < sorted.length; j++) {
      const h = sorted[j]; // h's baseline is at or above g's
      const gap = h.baseline - g.baseline;
      if (gap > 3 * Math.max(g.height, h.height)) break;
      if (gap < 0.3 * Math.min(g.height, h.height)) continue; // the same line
      if (h.left >= g.left + g.width || g.left >= h.left + h.width) continue;
      const top = g.reach[1];
      const bottom = gap + h.reach[0]; // h's lowest reach, measured from g's baseline
      if (top <= bottom) continue;
      // Share the gap between g's ascent and h's descent in their own proportion.
      const share = gap * (g.reach[1] / (g.reach[1] - h.reach[0]));
      reach.get(g)![1] = Math.min(reach.get(g)![1], share);
      reach.get(h)![0] = Math.max(reach.get(h)![0], share - gap);
    }
  }
  for (const [g, r] of reach) g.reach = r;
}

// The upright rectangle around the run of an item from `from` to `to` along its advance (distances from
// its origin) and across it as far as its glyphs reach, in whatever direction the item's text runs.
function runBox(g: ItemGeometry, from: number, to: number): Rect {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const s of [from, to]) {
    for (const h of g.reach) {
      const x = g.left + s * g.along[0] + h * g.across[0];
      const y = g.baseline + s * g.along[1] + h * g.across[1];
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
  }
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

// How far inside its first and last glyph's advance a placed box starts and ends (points).
const EDGE_INSET = 0.25;

// One box per run of consecutive characters of one item; added spaces and items without length or width
// give none.
export function spanBoxes(layout: PageLayout, start: number, end: number): Rect[] {
  const boxes: Rect[] = [];
  let i = Math.max(0, start);
  const stop = Math.min(end, layout.pageStr.length);
  while (i < stop) {
    const item = layout.charItem[i];
    if (item < 0) {
      i++;
      continue;
    }
    const a = layout.charOffset[i];
    let b = a;
    i++;
    while (i < stop && layout.charItem[i] === item && layout.charOffset[i] === b + 1) {
      b++;
      i++;
    }
    const g = layout.items[item];
    if (g.len === 0 || g.width === 0) continue;
    if (g.drawn) {
      // The glyphs' own extent, held a little inside the first and the last glyph's advance so that it
      // never meets the glyph drawn beside them (a comma, a full stop): a glyph's ink lies inside its
      // advance but for its side bearings.
      let from = Infinity;
      let to = -Infinity;
      let fromWidth = 0;
      let toWidth = 0;
      for (let k = a; k <= b; k++) {
        const [f, t] = g.drawn[k];
        if (t <= f) continue;
        if (f < from) [from, fromWidth] = [f, t - f];
        if (t > to) [to, toWidth] = [t, t - f];
      }
      if (to > from) boxes.push(runBox(g, from + Math.min(EDGE_INSET, 0.2 * fromWidth), to - Math.min(EDGE_INSET, 0.2 * toWidth)));
      continue;
    }
    const total = g.adv[g.len];
    if (total > 0) boxes.push(runBox(g, (g.adv[a] / total) * g.width - 1, (g.adv[b + 1] / total) * g.width + 1));
    else boxes.push(runBox(g, -1, g.width + 1));
  }
  return boxes;
}

// The boxes of a match: of its span, or, when it reads units that are not one run of the page string (a
// word whose pieces are drawn out of order), of each run of those units.
export function matchBoxes(layout: PageLayout, m: { start: number; end: number; units?: readonly number[] }): Rect[] {
  if (!m.units) return spanBoxes(layout, m.start, m.end);
  const boxes: Rect[] = [];
  let k = 0;
  while (k < m.units.length) {
    let j = k;
    while (j + 1 < m.units.length && m.units[j + 1] === m.units[j] + 1) j++;
    boxes.push(...spanBoxes(layout, m.units[k], m.units[j] + 1));
    k = j + 1;
  }
  return boxes;
}

// ---- Characters placed by the glyphs the renderer draws ----

// One glyph as the renderer shows it: its text, where it starts and how far it reaches, in one text
// space of the page (its scale does not matter: each item is fitted to its own width).
interface DrawnGlyph {
  text: string;
  start: number;
  end: number;
  size: number; // the font size it is drawn at (its text space is the page's divided by that)
}

// The renderer's operation codes this reads.
const BEGIN_TEXT = 31;
const SET_CHAR_SPACING = 33;
const SET_WORD_SPACING = 34;
const SET_FONT = 37;
const MOVE_TEXT = 40;
const SET_LEADING_MOVE_TEXT = 41;
const SET_TEXT_MATRIX = 42;
const NEXT_LINE = 43;
const SHOW_TEXT = 44;
const SHOW_SPACED_TEXT = 45;

interface GlyphLike {
  unicode?: unknown;
  width?: unknown;
  isSpace?: unknown;
}

// A glyph's text as the renderer's text items give it: compatibility forms (a ligature) as their letters,
// but a spacing accent ("´", "¨"), which the items keep, as itself rather than a space and a combining mark.
function glyphText(unicode: string): string {
  const compatible = unicode.normalize("NFKC");
  return compatible.startsWith(" ") && !unicode.startsWith(" ") ? unicode : compatible;
}

// The glyphs of every text operation in drawing order. A glyph's advance is its width at the font size plus
// the character spacing (and the word spacing for a space); a number between glyphs moves the next one, and
// so do the moves to a new line (from the start of the line before) and a new text matrix (to its origin,
// in its own horizontal scale).
export function drawnGlyphs(ops: { fnArray: ArrayLike<number>; argsArray: ArrayLike<unknown> }): DrawnGlyph[] {
  const out: DrawnGlyph[] = [];
  let size = 1;
  let charSpacing = 0;
  let wordSpacing = 0;
  let x = 0;
  let lineX = 0;
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i] as unknown[] | null;
    if (fn === BEGIN_TEXT) x = lineX = 0;
    else if (fn === MOVE_TEXT || fn === SET_LEADING_MOVE_TEXT) x = lineX += Number(args?.[0]) || 0;
    else if (fn === NEXT_LINE) x = lineX;
    else if (fn === SET_TEXT_MATRIX) {
      const a = Number(args?.[0]);
      const e = Number(args?.[4]) || 0;
      x = lineX = a ? e / a : e;
    } else if (fn === SET_FONT) size = Math.abs(Number(args?.[1])) || 1;
    else if (fn === SET_CHAR_SPACING) charSpacing = Number(args?.[0]) || 0;
    else if (fn === SET_WORD_SPACING) wordSpacing = Number(args?.[0]) || 0;
    else if ((fn === SHOW_TEXT || fn === SHOW_SPACED_TEXT) && Array.isArray(args?.[0])) {
      for (const g of args[0] as unknown[]) {
        if (typeof g === "number") {
          x -= (g * size) / 1000;
          continue;
        }
        const glyph = (g ?? {}) as GlyphLike;
        const width = ((Number(glyph.width) || 0) * size) / 1000;
        const text = typeof glyph.unicode === "string" ? glyphText(glyph.unicode) : "";
        out.push({ text, start: x, end: x + width, size });
        x += width + charSpacing + (glyph.isSpace === true ? wordSpacing : 0);
      }
    }
  }
  return out;
}

const isBlank = (ch: string) => /^\s$/u.test(ch);

// A glyph's letter (its compatibility form) stands for a unit of the text that has that form: a full-width
// "Ｓ" in the text is drawn by the glyph read as "S".
const sameUnit = (glyph: string | undefined, unit: string) => glyph === unit || (glyph !== undefined && unit.normalize("NFKC") === glyph);

// Where each unit of an item's text starts, and where it is drawn, along the glyphs from `from` on, or
// null when the glyphs there do not spell the item's text. A space the renderer added (no glyph of its
// own) takes the room between the glyphs beside it (and is drawn nowhere); a glyph standing for several
// units (a ligature) shares its width among them.
function alignItem(
  str: string,
  glyphs: readonly DrawnGlyph[],
  from: number,
): { adv: number[]; drawn: [number, number][]; next: number } | null {
  const adv: number[] = [];
  const drawn: [number, number][] = [];
  let g = from;
  let inGlyph = 0; // units of glyphs[g - 1] used so far, while it stands for several
  let end = glyphs[from]?.start ?? 0;
  const origin = end;
  for (let k = 0; k < str.length; k++) {
    const ch = str[k];
    const pending = g > 0 && inGlyph > 0 ? glyphs[g - 1] : null;
    if (pending && inGlyph < pending.text.length) {
      if (!sameUnit(pending.text[inGlyph], ch)) return null;
      const share = (pending.end - pending.start) / pending.text.length;
      adv.push(pending.start - origin + share * inGlyph);
      drawn.push([pending.start - origin + share * inGlyph, pending.start - origin + share * (inGlyph + 1)]);
      inGlyph++;
      continue;
    }
    inGlyph = 0;
    if ((isBlank(ch) && (g >= glyphs.length || !isBlank(glyphs[g].text))) || isZeroAdvance(ch.charCodeAt(0))) {
      adv.push(end - origin); // a space of the renderer's own, or a unit that takes no room
      drawn.push([end - origin, end - origin]);
      continue;
    }
    // Glyphs that show nothing (no text) are passed over.
    while (g < glyphs.length && glyphs[g].text === "") g++;
    if (g >= glyphs.length || !sameUnit(glyphs[g].text[0], ch)) return null;
    const glyph = glyphs[g++];
    adv.push(glyph.start - origin);
    end = glyph.end;
    const share = glyph.text.length > 1 ? (glyph.end - glyph.start) / glyph.text.length : glyph.end - glyph.start;
    drawn.push([glyph.start - origin, glyph.start - origin + share]);
    inGlyph = glyph.text.length > 1 ? 1 : 0;
  }
  adv.push(end - origin);
  // The offsets must run forwards; a glyph drawn back over earlier ones (an overprint) leaves the item to
  // the estimate.
  for (let k = 1; k < adv.length; k++) if (!(adv[k] >= adv[k - 1])) return null;
  // A glyph kerned into the one before it (a comma after an "r") starts that one's end: no unit's place
  // reaches into the next glyph drawn.
  let nextStart = Infinity;
  for (let k = drawn.length - 1; k >= 0; k--) {
    if (drawn[k][1] <= drawn[k][0]) continue;
    drawn[k][1] = Math.max(drawn[k][0], Math.min(drawn[k][1], nextStart));
    nextStart = drawn[k][0];
  }
  return adv[adv.length - 1] > 0 ? { adv, drawn, next: g } : null;
}

// A right-to-left item: the renderer gives its text in reading order while its glyphs are drawn from the
// left, so its text is read backwards along them and every unit keeps the place its glyph is drawn at.
function alignRightToLeft(str: string, glyphs: readonly DrawnGlyph[], from: number): ReturnType<typeof alignItem> {
  const units = str.split("");
  const aligned = alignItem(units.reverse().join(""), glyphs, from);
  if (!aligned) return null;
  return { ...aligned, drawn: aligned.drawn.reverse() };
}

// How far ahead of where the last item ended its glyphs are looked for.
const ALIGN_WINDOW = 256;

// The layout with each item's characters placed by the glyphs the renderer draws for it, where they can
// be told; an item whose glyphs cannot be matched to its text keeps its estimate. An item whose glyphs
// reach further than the renderer's text width says (it measures some texts short, such as spaces drawn
// at a negative font size) takes the glyphs' length, so that its last characters are not left out.
export function placeByGlyphs(layout: PageLayout, items: readonly TextItemLike[], glyphs: readonly DrawnGlyph[]): PageLayout {
  const kept = items.filter((i) => typeof i.str === "string");
  let at = 0;
  const placed = layout.items.map((geometry, index) => {
    const str = kept[index]?.str ?? "";
    // Vertical glyphs advance by metrics the drawn glyphs do not give; a blank item (a space the renderer
    // put between pieces) is matched to no glyph, so that it cannot take the glyphs of the items after it.
    if (str.trim() === "" || geometry.width === 0 || geometry.vertical) return geometry;
    const rtl = kept[index]?.dir === "rtl";
    for (let from = at; from < Math.min(glyphs.length, at + ALIGN_WINDOW); from++) {
      const aligned = (rtl ? alignRightToLeft(str, glyphs, from) : null) ?? alignItem(str, glyphs, from);
      if (aligned) {
        at = aligned.next;
        const t = kept[index].transform ?? [1, 0, 0, 1];
        const total = aligned.adv[aligned.adv.length - 1];
        const drawn = (total * Math.hypot(t[0] ?? 1, t[1] ?? 0)) / glyphs[from].size;
        const width = Number.isFinite(drawn) ? Math.max(geometry.width, drawn) : geometry.width;
        // Where each unit is drawn, in the same share of the item's width as its glyph has of theirs.
        const along = width / total;
        return { ...geometry, adv: aligned.adv, width, drawn: aligned.drawn.map(([f, e]) => [f * along, e * along] as [number, number]) };
      }
    }
    return geometry;
  });
  return { ...layout, items: placed };
}

// The layout of a page with its characters placed by the renderer's glyphs when it gives them.
export async function glyphPlacedLayout(page: PageLike, layout: PageLayout): Promise<PageLayout> {
  if (!page.getOperatorList) return layout;
  const [content, ops] = await Promise.all([page.getTextContent(), page.getOperatorList()]);
  return placeByGlyphs(layout, content.items as TextItemLike[], drawnGlyphs(ops));
}

// ---- Pages from the renderer ----

export interface PageLike {
  rotate: number;
  getTextContent(): Promise<{ items: unknown[]; styles?: unknown }>;
  // The page's drawing operations as the renderer runs them, with the glyphs each text operation shows.
  getOperatorList?(): Promise<{ fnArray: ArrayLike<number>; argsArray: ArrayLike<unknown> }>;
  view?: number[];
}

export interface DocumentLike {
  numPages: number;
  getPage(n: number): Promise<PageLike>;
  destroy?(): Promise<void> | void;
}

// Opens bytes (with a password when given) in the page's renderer.
export type OpenDocument = (bytes: Uint8Array, password?: string) => Promise<DocumentLike>;

export async function pageItems(page: PageLike): Promise<TextItemLike[]> {
  const content = await page.getTextContent();
  return content.items as TextItemLike[];
}

const isTurned = (page: PageLike) => ((page.rotate % 360) + 360) % 360 !== 0;

// A page's layout, or null when the page is turned (its rotation is not a multiple of 360).
export async function pageLayout(page: PageLike): Promise<PageLayout | null> {
  if (isTurned(page)) return null;
  const content = await page.getTextContent();
  return buildLayout(content.items as TextItemLike[], (content.styles ?? {}) as TextStyles);
}

// A page's string for matching, with its layout built from the same items only when first asked for (a
// search needs the boxes of the pages with matches alone); null when the page is turned.
export interface PageText {
  pageStr: string;
  views: PageViews;
  layout(): PageLayout;
}

export async function pageText(page: PageLike): Promise<PageText | null> {
  if (isTurned(page)) return null;
  const content = await page.getTextContent();
  let items: TextItemLike[] | null = content.items as TextItemLike[];
  const styles = (content.styles ?? {}) as TextStyles;
  let built: PageLayout | null = null;
  const source = pageSource(items);
  return {
    pageStr: source.text,
    views: new PageViews(source),
    layout: () => {
      if (!built) {
        built = buildLayout(items!, styles);
        items = null; // the layout holds all that is needed from them
      }
      return built;
    },
  };
}

// Loads the bytes, hands every page to visit in order and releases the document whatever happens.
export async function withDocument<T>(
  open: OpenDocument,
  bytes: Uint8Array,
  password: string | undefined,
  visit: (doc: DocumentLike) => Promise<T>,
): Promise<T> {
  const doc = await open(bytes, password);
  try {
    return await visit(doc);
  } finally {
    await doc.destroy?.();
  }
}

// The presence check's page texts: every page, rotated ones included.
export async function checkPageTexts(open: OpenDocument, bytes: Uint8Array, password?: string): Promise<string[]> {
  return (await checkPageSources(open, bytes, password)).map((s) => s.text);
}

// The same pages with what the search views read of them.
export async function checkPageSources(open: OpenDocument, bytes: Uint8Array, password?: string): Promise<PageSource[]> {
  return withDocument(open, bytes, password, async (doc) => {
    const sources: PageSource[] = [];
    for (let n = 1; n <= doc.numPages; n++) sources.push(pageSource(await pageItems(await doc.getPage(n))));
    return sources;
  });
}

// The text under a region of one page: a character whose box has its centre inside the region (edges
// included) gives itself, others a space; white-space runs become one space, ends trimmed.
export function regionText(layout: PageLayout | null, region: Rect): string {
  if (!layout) return "";
  let out = "";
  for (let i = 0; i < layout.pageStr.length; i++) {
    if (layout.charItem[i] < 0) {
      out += " ";
      continue;
    }
    const box = spanBoxes(layout, i, i + 1)[0];
    if (!box) continue;
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const inside = cx >= region.x && cx <= region.x + region.width && cy >= region.y && cy <= region.y + region.height;
    out += inside ? layout.pageStr[i] : " ";
  }
  return out.replace(/\s+/g, " ").trim();
}
