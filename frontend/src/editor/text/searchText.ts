// What a search reads besides the page string itself: the string as a reader shows it. Readers' text
// extraction joins a word split at a line end ("Kowal-" then "czyk"), orders the pieces of a line by where
// they are drawn, and browsers' find treats curly and straight quotes, dashes of every length, compatibility
// forms (full-width letters, ligatures) and, unless case matters, accented and plain letters alike. Each
// view below is such a reading of one page with, per unit, the page-string offsets it came from, so that a
// match found in any view is boxed on the glyphs it was read from.
import { foldCodePoint, foldPattern, foldText } from "./fold";
import { compilePattern, escapeLiteral, patternMatcher, type MatchOptions, type Span } from "./matcher";

// One page as the views need it: its string, where the renderer added a space for a line end, the
// spaces it put between the letters of a letter-spaced word (readers read such a word whole), and the
// order in which a reader reads its units when that differs from the string's (null when it does not).
export interface PageSource {
  text: string;
  lineEnds: readonly number[];
  letterGaps?: readonly number[];
  readingOrder: readonly number[] | null;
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

// A reading of a page: its text and, per unit, the page-string range [start, end) it came from.
export interface SearchView {
  text: string;
  starts: Int32Array;
  ends: Int32Array;
}

// A match in page-string offsets; `units` lists the page-string units it reads when they are not one run
// (pieces of a word drawn out of order), `value` what it reads when that is not the page string's slice.
export interface SourceMatch extends Span {
  units?: number[];
  value?: string;
}

const WHITE = /^\s$/u;
const HYPHEN = /^[-\u00ad\u2010\u2011]$/u;

// The units of the page string in the order given, each folded, with line ends kept as spaces, or
// joined: the line-end space and the white space around it dropped, and with `dehyphenate` a hyphen
// before it too.
function buildView(
  source: PageSource,
  order: readonly number[] | null,
  accents: boolean,
  join: "none" | "join" | "dehyphenate",
): SearchView | null {
  const { text } = source;
  const length = order ? order.length : text.length;
  const seqAt = (k: number) => (order ? order[k] : k);
  const drop = new Set<number>(source.letterGaps ?? []);
  let hyphens = 0;
  if (join !== "none") {
    const lineEnd = new Set(source.lineEnds);
    for (let k = 0; k < length; k++) {
      if (!lineEnd.has(seqAt(k))) continue;
      drop.add(seqAt(k));
      let a = k - 1;
      while (a >= 0 && WHITE.test(text[seqAt(a)])) drop.add(seqAt(a--));
      let b = k + 1;
      while (b < length && WHITE.test(text[seqAt(b)])) drop.add(seqAt(b++));
      if (join === "dehyphenate" && a >= 0 && HYPHEN.test(text[seqAt(a)]) && b < length) {
        drop.add(seqAt(a));
        hyphens++;
      }
    }
    // Without a hyphen at a line end, dropping hyphens reads nothing the plain join does not.
    if (join === "dehyphenate" && hyphens === 0) return null;
  }
  const pieces: string[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  let changed = order !== null || drop.size > 0;
  for (let k = 0; k < length; k++) {
    const at = seqAt(k);
    if (drop.has(at)) continue;
    let ch = text[at];
    let width = 1;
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
  return { text: pieces.join(""), starts: Int32Array.from(starts), ends: Int32Array.from(ends) };
}

// The views of a page, each made once: content order and reading order, line ends as spaces, joined,
// and joined with the line-end hyphen dropped (only those that read something the page string does not).
export class PageViews {
  private readonly made = new Map<boolean, SearchView[]>();

  constructor(readonly source: PageSource) {}

  views(accents: boolean): SearchView[] {
    let list = this.made.get(accents);
    if (!list) {
      list = [];
      const orders = this.source.readingOrder ? [null, this.source.readingOrder] : [null];
      const joins = this.source.lineEnds.length > 0 ? (["none", "join", "dehyphenate"] as const) : (["none"] as const);
      for (const order of orders)
        for (const join of joins) {
          const v = buildView(this.source, order, accents, join);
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
  const folded = compilePattern(options.regex ? foldPattern(query, accents) : escapeLiteral(foldText(query, accents)), options);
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
    for (const view of page.views(accents))
      for (let at = 0; at <= view.text.length; ) {
        folded.lastIndex = at;
        const found = folded.exec(view.text);
        if (!found) break;
        const end = found.index + found[0].length;
        if (end === found.index) {
          at = found.index + 1;
          continue;
        }
        const m = sourceMatch(view, { start: found.index, end });
        if (m) add(m);
        at = overlapping ? found.index + 1 : end;
      }
    return out.sort((a, b) => a.start - b.start || a.end - b.end);
  };
}

// Matches of a query in one plain string (a page text of the presence check, a value).
export function matchInText(text: string, query: string, options: MatchOptions, overlapping = false): SourceMatch[] {
  return viewMatcher(query, options)(new PageViews(stringSource(text)), overlapping);
}
