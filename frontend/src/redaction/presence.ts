// The presence check: proves on the bytes that will be published that none of the supplied texts or
// patterns is still in any page's text (rotated pages included). Occurrences a matter profile's exclusion
// phrases keep visible are excused only when they can be mapped exactly onto an excluded occurrence of the
// source; any uncertainty counts as a survivor.
import {
  compilePattern,
  coveringExclusion,
  escapeLiteral,
  exclusionOccurrences,
  matchText,
  nfcMapping,
  scan,
  splitByExclusions,
  type MatchOptions,
  type Span,
} from "../editor/text/matcher";
import { checkPageSources, type OpenDocument } from "../editor/text/pageText";
import { joinSources, PageSeam, PageViews, stringSource, viewMatcher, type PageSource, type SourceMatch } from "../editor/text/searchText";
import { regexSearchPages, type RegexTermInput, type TermRegexFind } from "../editor/text/regexSearch";

const INVISIBLE = /[\p{Cf}\p{Default_Ignorable_Code_Point}]/u;
const WHITE = /\s/u;

export function isInvisible(ch: string): boolean {
  return INVISIBLE.test(ch);
}

export function stripInvisible(text: string): string {
  return text.replace(/[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu, "");
}

// ---- Excused occurrences of a redaction ----

export interface ExcusedPage {
  text: string; // the source page text that was searched
  excluded: { start: number; end: number; exclusion: string }[];
  labels: string[]; // substitute labels drawn on the page, in drawing order
}

export type ExcusedOccurrences = Map<number, ExcusedPage>;

export function buildExcusedOccurrences(
  excluded: readonly { match: { page: number; start?: number; value: string; source?: string }; exclusion: string }[],
  pageTexts: ReadonlyMap<number, string>,
  stamps: readonly { page: number; text: string }[] = [],
): ExcusedOccurrences {
  const out: ExcusedOccurrences = new Map();
  for (const { match, exclusion } of excluded) {
    if (match.source === "ocr" || match.start === undefined) continue;
    const text = pageTexts.get(match.page);
    if (text === undefined) continue;
    const end = match.start + match.value.length;
    if (match.start < 0 || end > text.length || text.slice(match.start, end) !== match.value) continue;
    let entry = out.get(match.page);
    if (!entry) out.set(match.page, (entry = { text, excluded: [], labels: [] }));
    entry.excluded.push({ start: match.start, end, exclusion });
  }
  for (const s of stamps) out.get(s.page)?.labels.push(s.text);
  return out;
}

interface Compact {
  chars: string[];
  offsets: number[]; // UTF-16 offset of each character in the string
}

export function compactText(text: string): Compact {
  const chars: string[] = [];
  const offsets: number[] = [];
  let at = 0;
  for (const ch of text) {
    if (!WHITE.test(ch) && !INVISIBLE.test(ch)) {
      chars.push(ch);
      offsets.push(at);
    }
    at += ch.length;
  }
  return { chars, offsets };
}

function endsWith(whole: string[], tail: string[]): boolean {
  if (tail.length > whole.length) return false;
  const from = whole.length - tail.length;
  return tail.every((c, i) => whole[from + i] === c);
}

// The output page text without the labels drawn at its end; null when the labels are not at its end.
export function textBeforeLabels(pageText: string, labels: readonly string[]): string | null {
  const page = compactText(pageText);
  const tail = compactText(labels.join(""));
  if (!endsWith(page.chars, tail.chars)) return null;
  if (tail.chars.length === 0) return pageText;
  return pageText.slice(0, page.offsets[page.chars.length - tail.chars.length]);
}

// Of one output page: whether an occurrence [start, end) of its text is excused; null excuses nothing.
export type PageExcusal = ((span: Span) => boolean) | null;

export function pageExcusal(entry: ExcusedPage | undefined, output: string): PageExcusal {
  if (!entry || entry.excluded.length === 0) return null;
  const s = compactText(entry.text);
  const o = compactText(output);
  const l = compactText(entry.labels.join(""));
  if (!endsWith(o.chars, l.chars)) return null;
  const n = o.chars.length - l.chars.length;
  const forward: number[] = [];
  let at = -1;
  for (let i = 0; i < n; i++) {
    at = s.chars.indexOf(o.chars[i], at + 1);
    if (at < 0) return null;
    forward.push(at);
  }
  const backward: number[] = new Array(n);
  at = s.chars.length;
  for (let i = n - 1; i >= 0; i--) {
    at = s.chars.lastIndexOf(o.chars[i], at - 1);
    if (at < 0) return null;
    backward[i] = at;
  }
  // Compact positions of the source each excluded occurrence covers.
  const ranges = entry.excluded.map((e) => {
    const inside = s.offsets.flatMap((off, i) => (off >= e.start && off < e.end ? [i] : []));
    return { first: inside[0] ?? -1, last: inside[inside.length - 1] ?? -2, exclusion: e.exclusion };
  });
  return (span: Span) => {
    const positions = o.offsets.flatMap((off, i) => (off >= span.start && off < span.end ? [i] : []));
    if (positions.length === 0) return false;
    const first = positions[0];
    const last = positions[positions.length - 1];
    if (last >= n) return false;
    const f = forward[first];
    const b = backward[last];
    if (b - f !== positions.length - 1) return false;
    return ranges.some(
      (r) =>
        f >= r.first &&
        f <= r.last &&
        b >= r.first &&
        b <= r.last &&
        coveringExclusion(exclusionOccurrences(output, [r.exclusion]), span) !== null,
    );
  };
}

// ---- Text versions ----

// A version of a text with, per unit, the start and end offsets of the code point it came from: invisible
// characters removed, NFC by clusters when asked, each code point lower-cased on its own (a capital sigma is
// always one small sigma) unless the case is kept. null when the clusters do not give the text's NFC.
export interface Version {
  text: string;
  starts: number[];
  ends: number[];
}

export function textVersion(text: string, nfc: boolean, keepCase = false): Version | null {
  let kept = "";
  const keptStart: number[] = [];
  const keptEnd: number[] = [];
  let at = 0;
  for (const ch of text) {
    if (!INVISIBLE.test(ch)) {
      kept += ch;
      for (let k = 0; k < ch.length; k++) {
        keptStart.push(at);
        keptEnd.push(at + ch.length);
      }
    }
    at += ch.length;
  }
  let base = kept;
  let baseStart = keptStart;
  let baseEnd = keptEnd;
  if (nfc) {
    const mapped = nfcMapping(kept);
    if (!mapped) return null;
    base = mapped.nfc;
    baseStart = mapped.starts.map((s) => keptStart[s]);
    baseEnd = mapped.ends.map((e) => keptEnd[e - 1]);
  }
  const out: Version = { text: "", starts: [], ends: [] };
  let i = 0;
  for (const ch of base) {
    const lower = keepCase ? ch : ch.toLowerCase();
    out.text += lower;
    for (let k = 0; k < lower.length; k++) {
      out.starts.push(baseStart[i]);
      out.ends.push(baseEnd[i + ch.length - 1]);
    }
    i += ch.length;
  }
  return out;
}

// Where a needle stands in a text (overlapping places too); with `wholeWord`, only where it is a word.
function occurrences(haystack: string, needle: string, wholeWord = false): number[] {
  const found: number[] = [];
  if (!needle) return found;
  if (wholeWord) {
    scan(haystack, compilePattern(escapeLiteral(needle), { wholeWord: true, caseSensitive: true }), true, (at) => found.push(at));
    return found;
  }
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) found.push(at);
  return found;
}

// A supplied text with the options the search looked for it with: a whole-word term is present wherever it
// stands as a word, a case-sensitive one wherever it stands in its own casing; a plain text anywhere, in any
// casing. Every other reading stays as strict (invisible characters dropped, NFC, line and page ends joined).
export type Needle = string | { text: string; wholeWord?: boolean; caseSensitive?: boolean };

const needleText = (n: Needle) => (typeof n === "string" ? n : n.text);
const needleOptions = (n: Needle): MatchOptions => ({
  regex: false,
  wholeWord: typeof n !== "string" && n.wholeWord === true,
  caseSensitive: typeof n !== "string" && n.caseSensitive === true,
});

// The versions of the page texts one presence check reads, each made once however many needles it looks
// for: every page's, and that of all pages joined by line breaks.
class PageVersions {
  private joined = new Map<string, Version | null>();
  private single = new Map<string, Version | null>();
  readonly pages: readonly string[];
  // What a reader reads of each page besides its string (line ends joined, pieces in reading order,
  // quotes, dashes and compatibility forms folded), and of the pages read on from one to the next.
  readonly views: readonly PageViews[];
  readonly document: PageViews;
  private readonly starts: readonly number[];

  constructor(sources: readonly PageSource[]) {
    this.pages = sources.map((s) => s.text);
    this.views = sources.map((s) => new PageViews(s));
    const joined = joinSources(sources);
    this.document = new PageViews(joined.source);
    this.starts = joined.starts;
  }

  all(nfc: boolean, keepCase: boolean): Version | null {
    const key = `${nfc}:${keepCase}`;
    if (!this.joined.has(key)) this.joined.set(key, textVersion(this.pages.join("\n"), nfc, keepCase));
    return this.joined.get(key)!;
  }

  page(p: number, nfc: boolean, keepCase: boolean): Version | null {
    const key = `${p}:${nfc}:${keepCase}`;
    if (!this.single.has(key)) this.single.set(key, textVersion(this.pages[p], nfc, keepCase));
    return this.single.get(key)!;
  }

  // Whether a match of the joined pages reads units of more than one page.
  crossesPages(m: SourceMatch): boolean {
    const units = m.units ?? [m.start, m.end - 1];
    const pageOf = (u: number) => {
      let p = 0;
      while (p + 1 < this.starts.length && this.starts[p + 1] <= u) p++;
      return p;
    };
    return units.some((u) => pageOf(u) !== pageOf(units[0]));
  }
}

function plainSurvivesWithoutExclusions(needle: Needle, versions: PageVersions): boolean {
  const text = needleText(needle);
  const options = needleOptions(needle);
  for (const nfc of [false, true]) {
    const n = textVersion(text, nfc, options.caseSensitive);
    const j = versions.all(nfc, options.caseSensitive);
    // A needle that is nothing but invisible characters cannot be proven gone.
    if (!n || !j || n.text === "" || occurrences(j.text, n.text, options.wholeWord).length > 0) return true;
  }
  if (text === "") return false;
  return viewMatcher(text, options)(versions.document).length > 0;
}

// The occurrences of a needle a reader finds only through a page's views (not in its string as it stands).
function readOnlyInViews(needle: string, options: MatchOptions, views: PageViews, inString: readonly Span[]): boolean {
  return viewMatcher(needle, options)(views, true).some(
    (m) => m.units !== undefined || m.value !== undefined || !inString.some((s) => s.start === m.start && s.end === m.end),
  );
}

function plainSurvivesWithExclusions(
  needle: Needle,
  pageVersions: PageVersions,
  exclusions: readonly string[],
  excusals: readonly PageExcusal[],
): boolean {
  const pages = pageVersions.pages;
  const text = needleText(needle);
  const options = needleOptions(needle);
  const versions = [textVersion(text, false, options.caseSensitive), textVersion(text, true, options.caseSensitive)];
  if (versions.some((v) => !v || v.text === "")) return true;
  // An occurrence read across a page break is no occurrence an exclusion keeps.
  if (viewMatcher(text, options)(pageVersions.document, true).some((m) => pageVersions.crossesPages(m))) return true;
  const excludedPerPage: Span[][] = [];
  for (let p = 0; p < pages.length; p++) {
    const inString = matchText(pages[p], text, options, true);
    if (readOnlyInViews(text, options, pageVersions.views[p], inString)) return true;
    const found = inString.map((s) => ({
      start: s.start,
      value: pages[p].slice(s.start, s.end),
    }));
    const split = splitByExclusions(pages[p], found, exclusions);
    if (split.kept.length > 0) return true;
    const excusal = excusals[p];
    const spans = split.excluded.map((e) => ({ start: e.match.start, end: e.match.start + e.match.value.length }));
    if (spans.some((s) => !excusal || !excusal(s))) return true;
    excludedPerPage.push(spans);
  }
  for (const [k, nfc] of [false, true].entries()) {
    const needleVersion = versions[k]!.text;
    let total = 0;
    for (let p = 0; p < pages.length; p++) {
      const v = pageVersions.page(p, nfc, options.caseSensitive);
      if (!v) return true;
      for (const at of occurrences(v.text, needleVersion, options.wholeWord)) {
        total++;
        const start = v.starts[at];
        const end = v.ends[at + needleVersion.length - 1];
        if (!excludedPerPage[p].some((s) => s.start <= start && end <= s.end)) return true;
      }
    }
    const joined = pageVersions.all(nfc, options.caseSensitive);
    if (!joined || occurrences(joined.text, needleVersion, options.wholeWord).length !== total) return true;
  }
  return false;
}

export const regexSurvivorName = (t: RegexTermInput) => `/${t.pattern}/${t.caseSensitive ? "" : "i"}`;

async function regexSurvivors(
  find: TermRegexFind,
  terms: readonly RegexTermInput[],
  sources: readonly PageSource[],
  exclusions: readonly string[],
  excusals: readonly PageExcusal[],
): Promise<string[]> {
  const pages = sources.map((s) => s.text);
  const surviving = new Set<number>();
  // A term read across a page break (a page's last line read on into the next page's first) survives:
  // no exclusion keeps such an occurrence.
  const seams = sources.slice(1).map((later, k) => new PageSeam(sources[k], later));
  if (seams.length > 0) {
    const across = await regexSearchPages(find, terms, seams.map((seam) => seam.views.source.text), []);
    across.forEach((s, k) => {
      for (const h of s.kept) if (seams[k].pieces(h)) surviving.add(h.term);
    });
  }
  const split = await regexSearchPages(find, terms, pages, exclusions);
  const excusedHits: Span[][][] = pages.map(() => terms.map(() => []));
  split.forEach((s, p) => {
    for (const h of s.kept) surviving.add(h.term);
    for (const { hit } of s.excluded) {
      const excusal = excusals[p];
      if (excusal && excusal({ start: hit.start, end: hit.end })) excusedHits[p][hit.term].push(hit);
      else surviving.add(hit.term);
    }
  });
  for (let p = 0; p < pages.length; p++) {
    const stripped = textVersionKeepingCase(pages[p]);
    if (stripped.text === pages[p]) continue;
    const toStripped = (offset: number) => stripped.starts.findIndex((s) => s >= offset);
    const mappedSpans = excusedHits[p].flat().map((h) => {
      const a = toStripped(h.start);
      const b = toStripped(h.end);
      return { start: a < 0 ? stripped.text.length : a, end: b < 0 ? stripped.text.length : b };
    });
    const again = await regexSearchPages(find, terms, [stripped.text], [], [mappedSpans.filter((s) => s.start <= s.end)]);
    for (const h of again[0].kept) {
      const start = stripped.starts[h.start];
      const end = stripped.ends[h.end - 1];
      if (!excusedHits[p][h.term].some((s) => s.start <= start && end <= s.end)) surviving.add(h.term);
    }
  }
  return terms.filter((_, i) => surviving.has(i)).map(regexSurvivorName);
}

// Invisible characters removed, case kept, with each unit's source offsets.
function textVersionKeepingCase(text: string): Version {
  const out: Version = { text: "", starts: [], ends: [] };
  let at = 0;
  for (const ch of text) {
    if (!INVISIBLE.test(ch)) {
      out.text += ch;
      for (let k = 0; k < ch.length; k++) {
        out.starts.push(at);
        out.ends.push(at + ch.length);
      }
    }
    at += ch.length;
  }
  return out;
}

export interface PresenceRequest {
  needles: readonly Needle[];
  exclusions?: readonly string[];
  regexTerms?: readonly RegexTermInput[];
  excused?: ExcusedOccurrences;
  find: TermRegexFind;
  password?: string;
}

// The survivors over given page texts: the needles found, in needle order, then each regular-expression
// term found as "/pattern/" (with "i" when not case-sensitive).
export async function remainingInTexts(
  texts: readonly (string | PageSource)[],
  r: Omit<PresenceRequest, "password">,
): Promise<string[]> {
  const sources = texts.map((t) => (typeof t === "string" ? stringSource(t) : t));
  const pages = sources.map((s) => s.text);
  const exclusions = r.exclusions ?? [];
  const excusals: PageExcusal[] =
    exclusions.length > 0 ? pages.map((text, p) => pageExcusal(r.excused?.get(p), text)) : pages.map(() => null);
  const versions = new PageVersions(sources);
  const plain = r.needles
    .filter((needle) =>
      exclusions.length === 0
        ? plainSurvivesWithoutExclusions(needle, versions)
        : plainSurvivesWithExclusions(needle, versions, exclusions, excusals),
    )
    .map(needleText);
  const terms = r.regexTerms ?? [];
  const regex = terms.length > 0 ? await regexSurvivors(r.find, terms, sources, exclusions, excusals) : [];
  return [...new Set(plain), ...new Set(regex)];
}

// findRemainingStrings: the presence check over the bytes' check page texts.
export async function findRemainingStrings(open: OpenDocument, bytes: Uint8Array, r: PresenceRequest): Promise<string[]> {
  return remainingInTexts(await checkPageSources(open, bytes, r.password), r);
}
