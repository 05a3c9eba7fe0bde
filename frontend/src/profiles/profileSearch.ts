// The parts of a profile search that join its two halves: the plain search of texts and aliases, and the
// native regular-expression search of the profile's patterns. A text two terms claim with different labels
// or codes is refused, so that an occurrence is never labelled by chance.
import type { ProfileRow, RegexRow, RegexTerm } from "./termLists";

export interface FoundMatch {
  id: string; // the same text found twice has the same id
  page: number; // from 0
  value: string;
}

// The regular-expression rows must be the run's regular-expression terms, one to one and in order.
export function regexAgreementError(rows: readonly RegexRow[], terms: readonly RegexTerm[]): string | null {
  const same =
    rows.length === terms.length &&
    rows.every((r, i) => r.pattern === terms[i].pattern && r.caseSensitive === terms[i].caseSensitive);
  return same ? null : "the matter profile's regex terms do not match the terms the run records";
}

export function conflictSentence(first: string | null, second: string | null, page: number): string {
  return `The terms “${first ?? "?"}” and “${second ?? "?"}” match the same text on page ${page + 1} but have different labels or codes. Make the patterns distinct or give them the same label and code.`;
}

export interface JoinedMatches<M extends FoundMatch> {
  matches: M[]; // one per id, the first kept
  terms: Map<string, string | null>; // match id → its term
  conflict: string | null;
}

// Plain matches keep their attributed term; a regular-expression match of a text another term already holds
// must agree with it on the trimmed label and the code.
export function joinProfileMatches<M extends FoundMatch>(
  rows: readonly ProfileRow[],
  plain: readonly { match: M; term: string | null }[],
  regex: readonly { match: M; term: string | null }[],
): JoinedMatches<M> {
  const row = new Map(rows.map((r) => [r.text, r]));
  const sameLabelAndCode = (a: string | null, b: string | null) => {
    const ra = a === null ? undefined : row.get(a);
    const rb = b === null ? undefined : row.get(b);
    return (ra?.label.trim() ?? "") === (rb?.label.trim() ?? "") && (ra?.code ?? "") === (rb?.code ?? "");
  };
  const terms = new Map<string, string | null>();
  const matches: M[] = [];
  let conflict: string | null = null;
  for (const { match, term } of plain) {
    if (terms.has(match.id)) continue;
    terms.set(match.id, term);
    matches.push(match);
  }
  for (const { match, term } of regex) {
    if (terms.has(match.id)) {
      const owner = terms.get(match.id) ?? null;
      if (owner !== term && !sameLabelAndCode(owner, term)) {
        conflict ??= conflictSentence(owner, term, match.page);
      }
      continue;
    }
    terms.set(match.id, term);
    matches.push(match);
  }
  return { matches, terms, conflict };
}

export function unplacedRegexText(n: number): string {
  return `${n} regex ${n === 1 ? "match" : "matches"} could not be located on the page and cannot be removed. Nothing can be applied until every match can be located.`;
}
