// The text matcher every search of page text uses: literal or regular-expression patterns evaluated one
// UTF-16 code unit at a time (no Unicode mode, so offsets are the page text's own), whole word through a
// letter/mark/number class built once, and a second pass under Unicode NFC mapped back onto the text. Also
// the exact test of a term against a matched value, attribution to a typed term, and the exclusion rule that
// leaves occurrences inside an exclusion phrase visible.
import { longestFirst } from "../../profiles/termLists";
import { foldedEquals } from "./fold";

export interface MatchOptions {
  regex: boolean;
  wholeWord: boolean;
  caseSensitive: boolean;
}

export interface Span {
  start: number;
  end: number;
}

// Every one of . * + ? ^ $ { } ( ) | [ ] \ escaped.
export function escapeLiteral(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// A typed list searched at once: the escaped terms as one alternation, longest first, so that where two
// terms start at the same place the longer is taken whole ("John Smith" before "John"). The given order
// still decides attribution and display.
export function termsPattern(terms: readonly string[]): string {
  return longestFirst(terms).map(escapeLiteral).join("|");
}

const hex4 = (unit: number) => "\\u" + unit.toString(16).padStart(4, "0");
const rangeText = (a: number, b: number) => (a === b ? hex4(a) : `${hex4(a)}-${hex4(b)}`);

let wordClassSource: string | null = null;

// One letter, mark, number or "_" as UTF-16 units: a class of BMP units (surrogates left out) and, for the
// code points above U+FFFF, each high surrogate followed by the class of its low surrogates.
export function wordUnitPattern(): string {
  if (wordClassSource !== null) return wordClassSource;
  const isWord = /[\p{L}\p{M}\p{N}_]/u;
  const bmp: string[] = [];
  let runStart = -1;
  for (let cp = 0; cp <= 0x10000; cp++) {
    const inside = cp < 0x10000 && !(cp >= 0xd800 && cp <= 0xdfff) && isWord.test(String.fromCharCode(cp));
    if (inside && runStart < 0) runStart = cp;
    if (!inside && runStart >= 0) {
      bmp.push(rangeText(runStart, cp - 1));
      runStart = -1;
    }
  }
  const astral: string[] = [];
  for (let high = 0xd800; high <= 0xdbff; high++) {
    const lows: string[] = [];
    let lowStart = -1;
    for (let low = 0xdc00; low <= 0xe000; low++) {
      const inside = low <= 0xdfff && isWord.test(String.fromCharCode(high, low));
      if (inside && lowStart < 0) lowStart = low;
      if (!inside && lowStart >= 0) {
        lows.push(rangeText(lowStart, low - 1));
        lowStart = -1;
      }
    }
    if (lows.length > 0) astral.push(`${hex4(high)}[${lows.join("")}]`);
  }
  wordClassSource = `(?:[${bmp.join("")}]|${astral.join("|")})`;
  return wordClassSource;
}

export function wholeWordPattern(pattern: string): string {
  const w = wordUnitPattern();
  const boundary = `(?:(?<=${w})(?!${w})|(?<!${w})(?=${w}))`;
  return `${boundary}(?:${pattern})${boundary}`;
}

export function compilePattern(pattern: string, options: Pick<MatchOptions, "wholeWord" | "caseSensitive">): RegExp {
  const source = options.wholeWord ? wholeWordPattern(pattern) : pattern;
  return new RegExp(source, options.caseSensitive ? "g" : "gi");
}

// Every match of an expression in a text (overlapping ones when asked), empty ones passed over, handed to add.
export function scan(text: string, re: RegExp, overlapping: boolean, add: (start: number, end: number) => void): void {
  const g = re.global ? re : new RegExp(re.source, re.flags + "g");
  let at = 0;
  while (at <= text.length) {
    g.lastIndex = at;
    const m = g.exec(text);
    if (!m) return;
    const start = m.index;
    const end = start + m[0].length;
    if (end === start) {
      at = start + 1;
      continue;
    }
    add(start, end);
    at = overlapping ? start + 1 : end;
  }
}

// Hangul medial and final jamo join the syllable before them.
const CLUSTER_TAIL = /^[\p{M}\u1160-\u11ff\ud7b0-\ud7ff]$/u;

// The NFC text with, per code unit, the offsets in the original text of the cluster it came from; null
// when normalising cluster by cluster does not give the NFC of the whole text.
export function nfcMapping(text: string): { nfc: string; starts: number[]; ends: number[] } | null {
  const clusters: Span[] = [];
  let i = 0;
  while (i < text.length) {
    const start = i;
    i += text.codePointAt(i)! > 0xffff ? 2 : 1;
    while (i < text.length) {
      const cp = text.codePointAt(i)!;
      const ch = String.fromCodePoint(cp);
      if (!CLUSTER_TAIL.test(ch)) break;
      i += ch.length;
    }
    clusters.push({ start, end: i });
  }
  let nfc = "";
  const starts: number[] = [];
  const ends: number[] = [];
  for (const c of clusters) {
    const piece = text.slice(c.start, c.end).normalize("NFC");
    nfc += piece;
    for (let k = 0; k < piece.length; k++) {
      starts.push(c.start);
      ends.push(c.end);
    }
  }
  return nfc === text.normalize("NFC") ? { nfc, starts, ends } : null;
}

// The spans of a pattern (already escaped for a literal) in a text, ordered by start then end, each once.
// A second scan under NFC runs when the text or the pattern changes under it.
export type SpanMatcher = (text: string, overlapping?: boolean) => Span[];

// The pattern compiled once for any number of texts (both expressions are global and every scan sets where
// it starts, so one text's scan leaves nothing behind for the next). Throws for an invalid pattern.
export function patternMatcher(pattern: string, options: Pick<MatchOptions, "wholeWord" | "caseSensitive">): SpanMatcher {
  const re = compilePattern(pattern, options);
  const nfcPattern = pattern.normalize("NFC");
  let nfcRe: RegExp | null = null;
  return (text, overlapping = false) => {
    const seen = new Set<string>();
    const spans: Span[] = [];
    const add = (start: number, end: number) => {
      const key = `${start}:${end}`;
      if (seen.has(key)) return;
      seen.add(key);
      spans.push({ start, end });
    };
    scan(text, re, overlapping, add);
    if (text.normalize("NFC") !== text || nfcPattern !== pattern) {
      const mapped = nfcMapping(text);
      if (mapped) {
        nfcRe ??= compilePattern(nfcPattern, options);
        scan(mapped.nfc, nfcRe, overlapping, (s, e) => add(mapped.starts[s], mapped.ends[e - 1]));
      }
    }
    return spans.sort((a, b) => a.start - b.start || a.end - b.end);
  };
}

export function matchPattern(
  text: string,
  pattern: string,
  options: Pick<MatchOptions, "wholeWord" | "caseSensitive">,
  overlapping = false,
): Span[] {
  return patternMatcher(pattern, options)(text, overlapping);
}

// A query compiled once: the query itself for a regular expression, else the escaped literal.
export function queryMatcher(query: string, options: MatchOptions): SpanMatcher {
  return patternMatcher(options.regex ? query : escapeLiteral(query), options);
}

// The matcher's public form: (text, query, options, overlapping) → spans. Throws for an invalid regular
// expression.
export function matchText(text: string, query: string, options: MatchOptions, overlapping = false): Span[] {
  return queryMatcher(query, options)(text, overlapping);
}

// A term equals a value when the whole value matches the escaped term, or the NFC value the escaped NFC term,
// or both read alike the way the search reads them (quotes, dashes, compatibility forms, and accents
// unless case matters).
export function termEquals(term: string, value: string, caseSensitive: boolean): boolean {
  const whole = (t: string) => new RegExp(`^(?:${escapeLiteral(t)})$`, caseSensitive ? "" : "i");
  return (
    whole(term).test(value) || whole(term.normalize("NFC")).test(value.normalize("NFC")) || foldedEquals(term, value, caseSensitive)
  );
}

// A typed list's match belongs to the first term, in list order, that equals its value.
export function attributeTyped(terms: readonly string[], value: string, caseSensitive: boolean): string | null {
  return terms.find((t) => termEquals(t, value, caseSensitive)) ?? null;
}

// ---- Exclusions ----

export interface ExclusionOccurrence extends Span {
  exclusion: string;
}

// Each code point lower-cased, kept as it is when its lower case has another length (offsets stay the same).
export function lowerKeepingLength(text: string): string {
  let out = "";
  for (const ch of text) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : ch;
  }
  return out;
}

// Every occurrence (overlapping ones too) of every exclusion, by start, then end descending.
export function exclusionOccurrences(text: string, exclusions: readonly string[]): ExclusionOccurrence[] {
  const haystack = lowerKeepingLength(text);
  const out: ExclusionOccurrence[] = [];
  for (const exclusion of exclusions) {
    const needle = lowerKeepingLength(exclusion);
    if (!needle) continue;
    for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
      out.push({ start: at, end: at + needle.length, exclusion });
    }
  }
  return out.sort((a, b) => a.start - b.start || b.end - a.end);
}

// The occurrence that keeps [start, end) visible: among those starting at or before start, the one reaching
// furthest, when it reaches end.
export function coveringExclusion(occurrences: readonly ExclusionOccurrence[], span: Span): ExclusionOccurrence | null {
  let best: ExclusionOccurrence | null = null;
  for (const o of occurrences) {
    if (o.start > span.start) break;
    if (!best || o.end > best.end) best = o;
  }
  return best && best.end >= span.end ? best : null;
}

export interface ExclusionSplit<M> {
  kept: M[];
  excluded: { match: M; exclusion: string }[];
}

// Splits matches (start and value) of one page text by the exclusion rule.
export function splitByExclusions<M extends { start?: number; end?: number; value: string }>(
  text: string,
  matches: readonly M[],
  exclusions: readonly string[],
): ExclusionSplit<M> {
  if (exclusions.length === 0) return { kept: [...matches], excluded: [] };
  const occurrences = exclusionOccurrences(text, exclusions);
  const kept: M[] = [];
  const excluded: { match: M; exclusion: string }[] = [];
  for (const m of matches) {
    const cover =
      m.start === undefined ? null : coveringExclusion(occurrences, { start: m.start, end: m.end ?? m.start + m.value.length });
    if (cover) excluded.push({ match: m, exclusion: cover.exclusion });
    else kept.push(m);
  }
  return { kept, excluded };
}
