// What a search reads besides the page string itself: the string as a reader shows it. Readers' text
// extraction joins a word split at a line end ("Kowal-" then "czyk"), orders the pieces of a line by where
// they are drawn, and browsers' find treats curly and straight quotes, dashes of every length, compatibility
// forms (full-width letters, ligatures) and, unless case matters, accented and plain letters alike. Each
// view below is such a reading of one page with, per unit, the page-string offsets it came from, so that a
// match found in any view is boxed on the glyphs it was read from.
import { foldCodePoint, foldPattern, foldText } from "./fold";
import { compilePattern, escapeLiteral, patternMatcher, scan, type MatchOptions, type Span } from "./matcher";

// One page as the views need it: its string, where the renderer added a space for a line end, the
// spaces it put between the letters of a letter-spaced word (readers read such a word whole), and the
// order in which a reader reads its units when that differs from the string's (null when it does not),
// with the spaces between letters spaced apart that only that order shows.
export interface PageSource {
  text: string;
  lineEnds: readonly number[];
  letterGaps?: readonly number[];
  readingOrder: readonly number[] | null;
  readingGaps?: readonly number[];
}

// The spaces between the letters of letter-spaced runs of a text ("N o v a k": three or more single
// characters each one space apart), as offsets from `at`.
export function letterGaps(text: string, at = 0): number[] {
  const gaps: number[] = [];
  for (const m of text.matchAll(/(?<!\S)\S(?: \S){2,}(?!\S)/gu)) {
    for (let k = 1; k < m[0].length; k++) if (m[0][k] === " ") gaps.push(at + m.index! + k);
  }
  return gaps;
}

// A reading of a page: its text and, per unit, the page-string range [start, end) it came from, and the
// places where it joined a line end (a reader reads a word break there as well as the joined word).
export interface SearchView {
  text: string;
  starts: Int32Array;
  ends: Int32Array;
  joins?: ReadonlySet<number>;
}

// A match in page-string offsets; `units` lists the page-string units it reads when they are not one run
// (pieces of a word drawn out of order), `value` what it reads when that is not the page string's slice.
export interface SourceMatch extends Span {
  units?: number[];
  value?: string;
}

const WHITE = /^\s$/u;
const HYPHEN = /^[-\u00ad\u2010\u2011]$/u;
const LETTER = /^\p{L}$/u;

// Spacing accents as the combining marks readers compose them into when one is drawn over a letter (what
// TeX writes for an accented letter its font lacks: the accent, then the letter under it). A cedilla or an
// ogonek with no letter after it goes with the letter before it.
const ACCENT_BEFORE: Readonly<Record<string, string>> = {
  "\u00b4": "\u0301",
  "\u0060": "\u0300",
  "\u00a8": "\u0308",
  "\u02c6": "\u0302",
  "\u005e": "\u0302",
  "\u02dc": "\u0303",
  "\u007e": "\u0303",
  "\u00af": "\u0304",
  "\u02c9": "\u0304",
  "\u02d8": "\u0306",
  "\u02d9": "\u0307",
  "\u02da": "\u030a",
  "\u02dd": "\u030b",
  "\u02c7": "\u030c",
};
const ACCENT_AFTER: Readonly<Record<string, string>> = { "\u00b8": "\u0327", "\u02db": "\u0328" };

// Whether a text holds a spacing accent beside a letter (a view with accents composed reads it otherwise).
function hasSpacingAccent(text: string): boolean {
  for (let i = 0; i + 1 < text.length; i++) {
    if (accentMark(text[i]) !== undefined && LETTER.test(text[i + 1])) return true;
    if (ACCENT_AFTER[text[i + 1]] !== undefined && LETTER.test(text[i])) return true;
  }
  return false;
}

const accentMark = (ch: string): string | undefined => ACCENT_BEFORE[ch] ?? ACCENT_AFTER[ch];

// Whether a character is a spacing accent readers compose with the letter it is drawn over.
export const isSpacingAccent = (ch: string): boolean => accentMark(ch) !== undefined;

// The units of the page string in the order given, each folded, with line ends kept as spaces, or
// joined: the line-end space and the white space around it dropped, and with `dehyphenate` a hyphen
// before it too.
function buildView(
  source: PageSource,
  order: readonly number[] | null,
  accents: boolean,
  join: "none" | "join" | "dehyphenate",
  compose = false,
): SearchView | null {
  const { text } = source;
  const length = order ? order.length : text.length;
  const seqAt = (k: number) => (order ? order[k] : k);
  const drop = new Set<number>([...(source.letterGaps ?? []), ...(order ? (source.readingGaps ?? []) : [])]);
  // The units dropped where a line end was joined.
  const joined = new Set<number>();
  let hyphens = 0;
  if (join !== "none") {
    const lineEnd = new Set(source.lineEnds);
    for (let k = 0; k < length; k++) {
      if (!lineEnd.has(seqAt(k))) continue;
      joined.add(seqAt(k));
      let a = k - 1;
      while (a >= 0 && WHITE.test(text[seqAt(a)])) joined.add(seqAt(a--));
      let b = k + 1;
      while (b < length && WHITE.test(text[seqAt(b)])) joined.add(seqAt(b++));
      if (join === "dehyphenate" && a >= 0 && HYPHEN.test(text[seqAt(a)]) && b < length) {
        joined.add(seqAt(a));
        hyphens++;
      }
    }
    for (const at of joined) drop.add(at);
    // Without a hyphen at a line end, dropping hyphens reads nothing the plain join does not.
    if (join === "dehyphenate" && hyphens === 0) return null;
  }
  const pieces: string[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  const joins = new Set<number>();
  let changed = order !== null || drop.size > 0 || compose;
  for (let k = 0; k < length; k++) {
    const at = seqAt(k);
    if (drop.has(at)) {
      if (joined.has(at)) joins.add(starts.length);
      continue;
    }
    let ch = text[at];
    let width = 1;
    if (compose && k + 1 < length && !drop.has(seqAt(k + 1))) {
      // A spacing accent and the letter it is drawn over read as one accented letter.
      const next = text[seqAt(k + 1)];
      const afterNext = k + 2 < length && !drop.has(seqAt(k + 2)) ? text[seqAt(k + 2)] : "";
      const before = accentMark(ch) !== undefined && LETTER.test(next);
      const after = !before && LETTER.test(ch) && ACCENT_AFTER[next] !== undefined && !LETTER.test(afterNext);
      const mark = before ? accentMark(ch) : after ? ACCENT_AFTER[next] : undefined;
      if (mark !== undefined) {
        const letter = before ? next : ch;
        const folded = foldText((letter + mark).normalize("NFC"), accents);
        const from = Math.min(at, seqAt(k + 1));
        const to = Math.max(at, seqAt(k + 1)) + 1;
        pieces.push(folded);
        for (let u = 0; u < folded.length; u++) {
          starts.push(from);
          ends.push(to);
        }
        k++;
        continue;
      }
    }
    const unit = text.charCodeAt(at);
    if (unit >= 0xd800 && unit <= 0xdbff && at + 1 < text.length) {
      const low = text.charCodeAt(at + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        ch = text.slice(at, at + 2);
        width = 2;
        if (seqAt(k + 1) === at + 1) k++;
      }
    } else if (unit >= 0xdc00 && unit <= 0xdfff && at > 0 && text.charCodeAt(at - 1) >= 0xd800 && text.charCodeAt(at - 1) <= 0xdbff) {
      continue; // the low half of a pair read with its high half
    }
    const folded = foldCodePoint(ch, accents);
    if (folded !== ch) changed = true;
    pieces.push(folded);
    for (let u = 0; u < folded.length; u++) {
      starts.push(at);
      ends.push(at + width);
    }
  }
  // A view that reads the page string as it stands adds nothing to it.
  if (!changed) return null;
  return { text: pieces.join(""), starts: Int32Array.from(starts), ends: Int32Array.from(ends), ...(joins.size > 0 ? { joins } : {}) };
}

// The views of a page, each made once: content order and reading order, line ends as spaces, joined,
// and joined with the line-end hyphen dropped, each with spacing accents as they stand and, where the page
// has any beside a letter, composed with it (only those that read something the page string does not).
export class PageViews {
  private readonly made = new Map<boolean, SearchView[]>();

  constructor(readonly source: PageSource) {}

  views(accents: boolean): SearchView[] {
    let list = this.made.get(accents);
    if (!list) {
      list = [];
      const orders = this.source.readingOrder ? [null, this.source.readingOrder] : [null];
      const joins = this.source.lineEnds.length > 0 ? (["none", "join", "dehyphenate"] as const) : (["none"] as const);
      const composes = hasSpacingAccent(this.source.text) ? [false, true] : [false];
      for (const order of orders)
        for (const join of joins)
          for (const compose of composes) {
            const v = buildView(this.source, order, accents, join, compose);
            if (v) list.push(v);
          }
      this.made.set(accents, list);
    }
    return list;
  }
}

// The views of a plain string, whose line ends are not known: every line break counts as one.
export function stringSource(text: string): PageSource {
  const lineEnds: number[] = [];
  for (let i = 0; i < text.length; i++) if (text[i] === "\n") lineEnds.push(i);
  return { text, lineEnds, letterGaps: letterGaps(text), readingOrder: null };
}

// The page-string match of a view's span: one run when the units it reads follow each other in the page
// string (what lies between them, a line end or a dropped hyphen, goes with it), else the units themselves.
export function sourceMatch(view: SearchView, s: Span): SourceMatch | null {
  if (s.end <= s.start) return null;
  const units = new Set<number>();
  let ordered = true;
  for (let u = s.start; u < s.end; u++) {
    if (u > s.start && view.starts[u] < view.starts[u - 1]) ordered = false;
    for (let k = view.starts[u]; k < view.ends[u]; k++) units.add(k);
  }
  const list = [...units].sort((a, b) => a - b);
  const start = list[0];
  const end = list[list.length - 1] + 1;
  const value = view.text.slice(s.start, s.end);
  return ordered ? { start, end, value } : { start, end, units: list, value };
}

// A query compiled once for every page: the page string matched as it stands, then every view of it with
// the query folded the same way; each place is answered once (ordered by start, then end), the page
// string's own match first.
export function viewMatcher(query: string, options: MatchOptions): (page: PageViews, overlapping?: boolean) => SourceMatch[] {
  const pattern = options.regex ? query : escapeLiteral(query);
  const plain = patternMatcher(pattern, options);
  const accents = options.caseSensitive;
  // The views are folded code point by code point already: no second pass under NFC.
  const foldedQuery = options.regex ? foldPattern(query, accents) : escapeLiteral(foldText(query, accents));
  const folded = compilePattern(foldedQuery, options);
  // A whole word may also begin or end where a view joined a line end: a reader reads a word break there
  // ("Kowal-" and "czyk" on two lines of a table cell, then "Mrs" on the next, read "Kowalczyk Mrs").
  const loose = options.wholeWord ? compilePattern(foldedQuery, { ...options, wholeWord: false }) : null;
  const foldedDiffers = foldedQuery !== pattern;
  return (page, overlapping = false) => {
    const out: SourceMatch[] = [];
    const seen = new Set<string>();
    const add = (m: SourceMatch) => {
      if (!m.units && m.value === page.source.text.slice(m.start, m.end)) delete m.value;
      const key = m.units ? m.units.join(",") : `${m.start}:${m.end}`;
      if (seen.has(key)) return;
      // A view reads what the page string does not: where the page string itself matches, a view's match
      // over any of the same units adds nothing (and a pattern read across a joined line end would only
      // weld the match to the next line's words).
      if (plainCount > 0 && out.slice(0, plainCount).some((o) => o.start < m.end && m.start < o.end)) return;
      seen.add(key);
      out.push(m);
    };
    let plainCount = 0;
    for (const s of plain(page.source.text, overlapping)) add({ start: s.start, end: s.end });
    plainCount = out.length;
    // A query that folds to other letters ("Weiß" as "Weiss") is also read in the page string as it stands.
    if (foldedDiffers)
      scan(page.source.text, folded, overlapping, (start, end) => add({ start, end }));
    for (const view of page.views(accents)) {
      scan(view.text, folded, overlapping, (start, end) => {
        const m = sourceMatch(view, { start, end });
        if (m) add(m);
      });
      const joins = view.joins;
      if (!loose || !joins) continue;
      const edge = (at: number) => joins.has(at) || wordBefore(view.text, at) !== wordAfter(view.text, at);
      scan(view.text, loose, true, (start, end) => {
        if (!(joins.has(start) || joins.has(end)) || !edge(start) || !edge(end)) return;
        const m = sourceMatch(view, { start, end });
        if (m) add(m);
      });
    }
    return out.sort((a, b) => a.start - b.start || a.end - b.end);
  };
}


const WORD = /^[\p{L}\p{M}\p{N}_]$/u;

// Whether the code point that ends before `at`, or the one that starts there, is a letter, mark, number or "_".
function wordBefore(text: string, at: number): boolean {
  if (at <= 0) return false;
  const low = text.charCodeAt(at - 1);
  const pair = low >= 0xdc00 && low <= 0xdfff && at >= 2;
  return WORD.test(String.fromCodePoint(text.codePointAt(pair ? at - 2 : at - 1)!));
}

function wordAfter(text: string, at: number): boolean {
  return at < text.length && WORD.test(String.fromCodePoint(text.codePointAt(at)!));
}

// Matches of a query in one plain string (a page text of the presence check, a value).
export function matchInText(text: string, query: string, options: MatchOptions, overlapping = false): SourceMatch[] {
  return viewMatcher(query, options)(new PageViews(stringSource(text)), overlapping);
}

// ---- Pages read on from one to the next ----

// Part of a page: its units from `from` up to `to`, offsets counted from `from`.
function sliceSource(source: PageSource, from: number, to: number): PageSource {
  const inside = (at: number) => at >= from && at < to;
  const shift = (list: readonly number[]) => list.filter(inside).map((at) => at - from);
  return {
    text: source.text.slice(from, to),
    lineEnds: shift(source.lineEnds),
    letterGaps: shift(source.letterGaps ?? []),
    readingOrder: source.readingOrder ? shift(source.readingOrder) : null,
    ...(source.readingGaps ? { readingGaps: shift(source.readingGaps) } : {}),
  };
}

// A page's last line (from after its last line end that has text after it) and its first line (up to its
// first line end), as readers read on from one page to the next.
export function lastLine(source: PageSource): { from: number; part: PageSource } {
  const end = source.text.trimEnd().length;
  const before = source.lineEnds.filter((at) => at < end);
  const from = before.length > 0 ? before[before.length - 1] + 1 : 0;
  return { from, part: sliceSource(source, from, source.text.length) };
}

export function firstLine(source: PageSource): PageSource {
  const start = source.text.length - source.text.trimStart().length;
  const after = source.lineEnds.find((at) => at >= start);
  return sliceSource(source, 0, after ?? source.text.length);
}

// Pages read as one text, each page's last line joined to the next page's first as a line end is joined:
// the joined source and where each page starts in it. A page that does not end on a line end is followed
// by one (a space, as the renderer adds at a line end).
export function joinSources(sources: readonly PageSource[]): { source: PageSource; starts: number[] } {
  let text = "";
  const lineEnds: number[] = [];
  const gaps: number[] = [];
  const readingGaps: number[] = [];
  const starts: number[] = [];
  const order: number[] = [];
  const anyOrder = sources.some((s) => s.readingOrder !== null);
  sources.forEach((s, k) => {
    const at = text.length;
    starts.push(at);
    text += s.text;
    lineEnds.push(...s.lineEnds.map((e) => e + at));
    gaps.push(...(s.letterGaps ?? []).map((g) => g + at));
    readingGaps.push(...(s.readingGaps ?? []).map((g) => g + at));
    if (anyOrder) {
      if (s.readingOrder) order.push(...s.readingOrder.map((u) => u + at));
      else for (let u = 0; u < s.text.length; u++) order.push(u + at);
    }
    const endsOnLineEnd = s.text.length > 0 && s.lineEnds.includes(s.text.length - 1);
    if (k < sources.length - 1 && !endsOnLineEnd) {
      lineEnds.push(text.length);
      if (anyOrder) order.push(text.length);
      text += " ";
    }
  });
  const source = { text, lineEnds, letterGaps: gaps, readingOrder: anyOrder ? order : null };
  return { source: readingGaps.length > 0 ? { ...source, readingGaps } : source, starts };
}

// A match read across a page break, split into the piece on each page (page-string offsets of that page).
export interface SeamPiece {
  side: 0 | 1; // 0: the earlier page, 1: the later
  match: SourceMatch;
}

// The seam between two pages: the earlier page's last line joined to the later page's first.
export class PageSeam {
  readonly views: PageViews;
  private readonly tailFrom: number;
  private readonly headAt: number;
  private readonly tailLength: number;

  constructor(earlier: PageSource, later: PageSource) {
    const tail = lastLine(earlier);
    const joined = joinSources([tail.part, firstLine(later)]);
    this.views = new PageViews(joined.source);
    this.tailFrom = tail.from;
    this.tailLength = tail.part.text.length;
    this.headAt = joined.starts[1];
  }

  // Whether a unit lies in the white space between the last unit of the earlier page and the first of the later.
  private atBreak(u: number): boolean {
    const text = this.views.source.text;
    const lastInk = text.slice(0, this.tailLength).trimEnd().length;
    const firstInk = this.headAt + (text.length - this.headAt - text.slice(this.headAt).trimStart().length);
    return u >= lastInk && u < firstInk;
  }

  // The pieces of a seam match that reads units of both pages; null for a match within one page.
  pieces(m: SourceMatch): SeamPiece[] | null {
    // The white space of the line ends between the pieces belongs to neither.
    const text = this.views.source.text;
    let units = m.units ?? Array.from({ length: m.end - m.start }, (_, k) => m.start + k);
    units = units.filter((u) => !WHITE.test(text[u]) || (u > units[0] && u < units[units.length - 1] && !this.atBreak(u)));
    const earlier = units.filter((u) => u < this.tailLength).map((u) => u + this.tailFrom);
    const later = units.filter((u) => u >= this.headAt).map((u) => u - this.headAt);
    if (earlier.length === 0 || later.length === 0) return null;
    const piece = (list: number[]): SourceMatch => {
      const contiguous = list.every((u, k) => k === 0 || u === list[k - 1] + 1);
      const start = list[0];
      const end = list[list.length - 1] + 1;
      return contiguous ? { start, end } : { start, end, units: list };
    };
    return [
      { side: 0, match: piece(earlier) },
      { side: 1, match: piece(later) },
    ];
  }
}
