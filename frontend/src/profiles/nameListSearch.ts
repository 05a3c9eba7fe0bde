// The name-list dialog's searches over the open document: the typed names as one alternation of literals
// (longest first), or a profile's search groups and its regular-expression rows through term_regex_find,
// with the profile's exclusions splitting kept from visible occurrences. The answer keeps everything a run
// needs: the matches, who each belongs to, the page texts searched and the occurrences left visible.
import { findInDocument, type OcrWordIndex, type SearchResult, type TextMatch } from "../editor/text/findInDocument";
import { attributeTyped, escapeLiteral, splitByExclusions, termEquals, termsPattern } from "../editor/text/matcher";
import { pageLayout, spanBoxes, withDocument, type OpenDocument } from "../editor/text/pageText";
import { regexSearchPages, type TermRegexFind } from "../editor/text/regexSearch";
import { joinProfileMatches, unplacedRegexText } from "./profileSearch";
import { excludedLine } from "./nameList";
import { regexRows, searchGroups, type ProfileRow } from "./termLists";

// A match found by a profile's regular-expression row carries the row's text.
export interface NameListMatch extends TextMatch {
  profileTerm?: string;
}

export interface NameListFound {
  bytes: Uint8Array; // the document searched
  terms: string[]; // in list order
  matches: NameListMatch[]; // one per id; with a profile, the kept ones only
  owner: Map<string, string | null>; // match id → its term
  excluded: { match: NameListMatch; exclusion: string }[];
  pageTexts: Map<number, string>;
}

export interface NameListAnswer {
  counts: Map<string, { removable: number; ocr: number }>;
  removable: number;
  skippedPages: number[];
  excludedLines: string[];
  error: string | null;
  found: NameListFound | null;
}

function onePerId<M extends { id: string }>(matches: readonly M[]): M[] {
  const seen = new Set<string>();
  return matches.filter((m) => !seen.has(m.id) && seen.add(m.id));
}

function answerOf(found: NameListFound, skippedPages: number[], error: string | null): NameListAnswer {
  const counts = new Map(found.terms.map((t) => [t, { removable: 0, ocr: 0 }]));
  let removable = 0;
  for (const m of found.matches) {
    const term = found.owner.get(m.id) ?? null;
    const count = term === null ? undefined : counts.get(term);
    if (m.source === "ocr") {
      if (count) count.ocr++;
      continue;
    }
    removable++;
    if (count) count.removable++;
  }
  const perExclusion = new Map<string, { term: string; exclusion: string; n: number }>();
  for (const { match, exclusion } of found.excluded) {
    const term = found.owner.get(match.id) ?? match.value;
    const key = `${term}\u0000${exclusion}`;
    const entry = perExclusion.get(key) ?? { term, exclusion, n: 0 };
    entry.n++;
    perExclusion.set(key, entry);
  }
  const excludedLines = [...perExclusion.values()].map((e) => excludedLine(e.n, e.term, e.exclusion));
  return { counts, removable, skippedPages, excludedLines, error, found: error === null ? found : null };
}

// Typed mode: the names as one regular expression of literals, longest first, so that where two names start
// at the same place the longer is removed whole; each match still counts for the first name, in the order
// given, that equals it.
export async function searchTypedNames(
  open: OpenDocument,
  bytes: Uint8Array,
  terms: readonly string[],
  options: { caseSensitive: boolean; wholeWord: boolean },
  ocr?: OcrWordIndex,
): Promise<NameListAnswer> {
  const result = await findInDocument(open, bytes, termsPattern(terms), { regex: true, ...options }, ocr);
  const matches = onePerId(result.matches);
  const byValue = new Map<string, string | null>();
  const termOf = (value: string) => {
    if (!byValue.has(value)) byValue.set(value, attributeTyped(terms, value, options.caseSensitive));
    return byValue.get(value)!;
  };
  const owner = new Map(matches.map((m) => [m.id, termOf(m.value)]));
  const found: NameListFound = { bytes, terms: [...terms], matches, owner, excluded: [], pageTexts: result.pageTexts };
  return answerOf(found, result.skippedPages, result.error ?? null);
}

// The profile rule: a match found by a regular-expression row belongs to it; otherwise the first row whose
// strings equal the value under its case rule, unless another such row has another label or code.
export function attributeProfile(rows: readonly ProfileRow[], match: { value: string; profileTerm?: string }): string | null {
  if (match.profileTerm !== undefined) return match.profileTerm;
  const equal = rows.filter((r) =>
    (r.regex ? r.aliases : [r.text, ...r.aliases]).some((s) => termEquals(s, match.value, r.caseSensitive)),
  );
  if (equal.length === 0) return null;
  const first = equal[0];
  const agree = equal.every((r) => r.label.trim() === first.label.trim() && r.code === first.code);
  return agree ? first.text : null;
}

// The profile rule for many matches of one search: each distinct value is attributed once.
export function profileAttribution(rows: readonly ProfileRow[]): (match: { value: string; profileTerm?: string }) => string | null {
  const byValue = new Map<string, string | null>();
  return (match) => {
    if (match.profileTerm !== undefined) return match.profileTerm;
    let owner = byValue.get(match.value);
    if (owner === undefined) byValue.set(match.value, (owner = attributeProfile(rows, match)));
    return owner;
  };
}

export const regexFailedText = (reason: string) => "Regex search failed: " + reason;

// Profile mode: every search group with its own options, then the regular-expression rows over the same
// page texts; a text two terms claim with different labels or codes, and a hit that cannot be placed, are
// errors of the result.
export async function searchProfileRows(
  open: OpenDocument,
  bytes: Uint8Array,
  rows: readonly ProfileRow[],
  exclusions: readonly string[],
  find: TermRegexFind | null,
  ocr?: OcrWordIndex,
): Promise<NameListAnswer> {
  const plain: TextMatch[] = [];
  const skipped = new Set<number>();
  const pageTexts = new Map<number, string>();
  let error: string | null = null;
  for (const group of searchGroups(rows)) {
    const query = group.strings.map(escapeLiteral).join("|");
    const r: SearchResult = await findInDocument(
      open,
      bytes,
      query,
      { regex: true, wholeWord: group.wholeWord, caseSensitive: group.caseSensitive },
      ocr,
    );
    plain.push(...r.matches);
    r.skippedPages.forEach((p) => skipped.add(p));
    r.pageTexts.forEach((text, p) => pageTexts.set(p, text));
    error ??= r.error ?? null;
  }

  const regex = regexRows(rows);
  const regexMatches: NameListMatch[] = [];
  let unplaced = 0;
  if (regex.length > 0 && !find) error ??= "Regex terms cannot be searched here.";
  else if (regex.length > 0 && find) {
    const located = await withDocument(open, bytes, undefined, async (doc) => {
      const texts: string[] = [];
      const layouts = [];
      for (let p = 0; p < doc.numPages; p++) {
        const layout = await pageLayout(await doc.getPage(p + 1));
        layouts.push(layout);
        texts.push(layout?.pageStr ?? "");
        if (layout) pageTexts.set(p, layout.pageStr);
        else skipped.add(p); // a turned page is not searched, and the user is told
      }
      return { texts, layouts };
    });
    try {
      const split = await regexSearchPages(find, regex, located.texts, exclusions);
      split.forEach((page, p) => {
        for (const hit of [...page.kept, ...page.excluded.map((e) => e.hit)]) {
          const layout = located.layouts[p];
          const rects = layout ? spanBoxes(layout, hit.start, hit.end) : [];
          if (rects.length === 0) {
            unplaced++;
            continue;
          }
          const value = located.texts[p].slice(hit.start, hit.end);
          regexMatches.push({
            id: `${p}:${hit.start}:${value}`,
            page: p,
            value,
            rects,
            source: "text",
            start: hit.start,
            profileTerm: regex[hit.term].term,
          });
        }
      });
    } catch (e) {
      error ??= regexFailedText(e instanceof Error ? e.message : String(e));
    }
  }

  const attribute = profileAttribution(rows);
  const joined = joinProfileMatches(
    rows,
    onePerId(plain).map((m) => ({ match: m as NameListMatch, term: attribute(m) })),
    regexMatches.map((m) => ({ match: m, term: m.profileTerm ?? null })),
  );
  error ??= joined.conflict;
  if (unplaced > 0) error ??= unplacedRegexText(unplaced);

  // Occurrences inside an exclusion stay visible; only the others are planned.
  const kept: NameListMatch[] = [];
  const excluded: { match: NameListMatch; exclusion: string }[] = [];
  const byPage = new Map<number, NameListMatch[]>();
  for (const m of joined.matches) {
    if (m.source === "ocr") kept.push(m);
    else byPage.set(m.page, [...(byPage.get(m.page) ?? []), m]);
  }
  for (const [p, list] of byPage) {
    const split = splitByExclusions(pageTexts.get(p) ?? "", list, exclusions);
    kept.push(...split.kept);
    excluded.push(...split.excluded);
  }
  const owner = new Map<string, string | null>();
  for (const m of joined.matches) owner.set(m.id, joined.terms.get(m.id) ?? null);
  const found: NameListFound = { bytes, terms: rows.map((r) => r.text), matches: kept, owner, excluded, pageTexts };
  return answerOf(found, [...skipped].sort((a, b) => a - b), error);
}
