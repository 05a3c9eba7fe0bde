// The regular-expression search over page texts, through the native term_regex_find: the page texts and
// patterns are checked before they go, the exclusion occurrences go as excused spans, and the answer is
// checked hit by hit before anything trusts it. The native matcher and the exclusion rule must agree on
// every occurrence.
import { exclusionOccurrences, splitByExclusions, type ExclusionOccurrence } from "./matcher";

export interface RegexTermInput {
  pattern: string;
  caseSensitive: boolean;
}

export interface RegexHit {
  term: number;
  page: number;
  start: number;
  end: number;
  excused: boolean;
}

export interface SplitHits {
  kept: RegexHit[];
  excluded: { hit: RegexHit; exclusion: string }[];
}

// The command as the bridge sends it.
export type TermRegexFind = (
  terms: { pattern: string; case_sensitive: boolean }[],
  pages: string[],
  excused?: { start_utf16: number; end_utf16: number }[][],
) => Promise<unknown>;

export const regexTexts = {
  pageSurrogate: (n: number) => `page ${n}'s text holds an unpaired UTF-16 surrogate the regex check cannot read`,
  termSurrogate: (n: number) => `regex term ${n} holds an unpaired UTF-16 surrogate`,
  notAList: "the regex survivor check returned no match list",
  outside: "the regex survivor check returned a match outside the text it was given",
  splitsCharacter: "the regex survivor check returned a match that splits a character",
  disagree: "the regex matcher and the exclusion rule disagree about an occurrence",
} as const;

export function hasLoneSurrogate(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const u = text.charCodeAt(i);
    if (u >= 0xd800 && u <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i++;
        continue;
      }
      return true;
    }
    if (u >= 0xdc00 && u <= 0xdfff) return true;
  }
  return false;
}

// An offset between the two halves of a surrogate pair.
function splitsPair(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return false;
  const before = text.charCodeAt(at - 1);
  const after = text.charCodeAt(at);
  return before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff;
}

function checkedHits(answer: unknown, termCount: number, pages: readonly string[]): RegexHit[] {
  if (!Array.isArray(answer)) throw new Error(regexTexts.notAList);
  const isIndex = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);
  return answer.map((raw) => {
    const h = (raw ?? {}) as Record<string, unknown>;
    const { term, page, start_utf16: start, end_utf16: end, excused } = h;
    if (
      !isIndex(term) ||
      !isIndex(page) ||
      !isIndex(start) ||
      !isIndex(end) ||
      term < 0 ||
      term >= termCount ||
      page < 0 ||
      page >= pages.length ||
      start < 0 ||
      start >= end ||
      end > pages[page].length ||
      typeof excused !== "boolean"
    )
      throw new Error(regexTexts.outside);
    if (splitsPair(pages[page], start) || splitsPair(pages[page], end)) throw new Error(regexTexts.splitsCharacter);
    return { term, page, start, end, excused };
  });
}

// Searches the page texts; per page, the hits kept and those an exclusion leaves visible. Throws the
// check's sentence on any fault.
export async function regexSearchPages(
  find: TermRegexFind,
  terms: readonly RegexTermInput[],
  pages: readonly string[],
  exclusions: readonly string[] = [],
  excusedOverride?: { start: number; end: number }[][],
): Promise<SplitHits[]> {
  pages.forEach((text, i) => {
    if (hasLoneSurrogate(text)) throw new Error(regexTexts.pageSurrogate(i + 1));
  });
  terms.forEach((t, i) => {
    if (hasLoneSurrogate(t.pattern)) throw new Error(regexTexts.termSurrogate(i + 1));
  });
  const occurrences: ExclusionOccurrence[][] =
    exclusions.length > 0 ? pages.map((text) => exclusionOccurrences(text, exclusions)) : [];
  const spans = excusedOverride ?? (exclusions.length > 0 ? occurrences : undefined);
  const answer = await find(
    terms.map((t) => ({ pattern: t.pattern, case_sensitive: t.caseSensitive })),
    [...pages],
    spans?.map((list) => list.map((o) => ({ start_utf16: o.start, end_utf16: o.end }))),
  );
  const hits = checkedHits(answer, terms.length, pages);
  return pages.map((text, page) => {
    const own = hits.filter((h) => h.page === page);
    if (excusedOverride) return { kept: own, excluded: [] };
    const split = splitByExclusions(
      text,
      own.map((h) => ({ hit: h, start: h.start, value: text.slice(h.start, h.end) })),
      exclusions,
    );
    if (split.kept.some((k) => k.hit.excused) || split.excluded.some((e) => !e.match.hit.excused))
      throw new Error(regexTexts.disagree);
    return {
      kept: split.kept.map((k) => k.hit),
      excluded: split.excluded.map((e) => ({ hit: e.match.hit, exclusion: e.exclusion })),
    };
  });
}
