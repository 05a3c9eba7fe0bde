// Term lists for batch matching: the lists a user types, the lists derived from a matter profile read at the
// start of a run, the substitute-label checks of region planning and the stamping-font test.
import { replacementError } from "../redaction/reasonCodes";
import type { ProfileTerm } from "./profileRecords";

export const MAX_TERMS = 200;

export interface EditorTerms {
  terms: string[];
  dropped: number;
}

function uniqueIgnoringCase(pieces: Iterable<string>): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of pieces) {
    const piece = raw.trim();
    if (!piece) continue;
    const key = piece.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(piece);
  }
  return out;
}

// Find's term list and the name-list dialog: split at line breaks and commas, trimmed, repeats (letter case
// ignored) dropped keeping the first written form; the first 200 are kept.
export function parseEditorTerms(text: string): EditorTerms {
  const unique = uniqueIgnoringCase(text.split(/\r\n|\r|\n|,/));
  return { terms: unique.slice(0, MAX_TERMS), dropped: Math.max(0, unique.length - MAX_TERMS) };
}

export interface FolderRunTerms {
  terms: string[];
  labels: Map<string, string>; // a kept term's own label
  malformed: number;
  dropped: number;
}

// The folder run's typed list: "term = label" lines keep their term whole (commas included); a line with "="
// but not " = " is malformed; other lines are split like the editor's list.
export function parseFolderRunTerms(text: string): FolderRunTerms {
  const seen = new Set<string>();
  const all: string[] = [];
  const ownLabels = new Map<string, string>();
  let malformed = 0;
  const add = (term: string) => {
    const key = term.toLowerCase();
    if (!term || seen.has(key)) return false;
    seen.add(key);
    all.push(term);
    return true;
  };
  for (const line of text.split(/\r\n|\r|\n/)) {
    if (!line.includes("=")) {
      for (const piece of line.split(",")) add(piece.trim());
      continue;
    }
    const at = line.indexOf(" = ");
    if (at < 0) {
      malformed++;
      continue;
    }
    const term = line.slice(0, at).trim();
    const label = line.slice(at + 3).trim();
    if (add(term) && label) ownLabels.set(term, label);
  }
  const terms = all.slice(0, MAX_TERMS);
  const labels = new Map([...ownLabels].filter(([t]) => terms.includes(t)));
  return { terms, labels, malformed, dropped: all.length - terms.length };
}

// Escapes a text for use as a literal inside a regular expression (outside a character class, in Unicode
// mode too, where a needless escape such as a backslash before "-" is an error).
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

// Longest first (equal lengths keep their order): where two terms start at the same place, the longer is
// taken whole, so "John" never leaves the "Smith" of "John Smith" behind.
export function longestFirst(terms: readonly string[]): string[] {
  return terms
    .map((t, i) => ({ t, i }))
    .sort((a, b) => b.t.length - a.t.length || a.i - b.i)
    .map((e) => e.t);
}

// The typed name list as one alternation of literals, longest first.
export function literalAlternation(terms: readonly string[]): string {
  return longestFirst(terms).map(escapeRegExp).join("|");
}

// The terms as one expression of literals, longest first; whole word means no letter, digit or underscore
// right before or after.
export function termsExpression(terms: readonly string[], caseSensitive: boolean, wholeWord: boolean, global = false): RegExp {
  const body = literalAlternation(terms);
  const source = wholeWord ? `(?<![\\p{L}\\p{N}_])(?:${body})(?![\\p{L}\\p{N}_])` : `(?:${body})`;
  return new RegExp(source, (global ? "g" : "") + (caseSensitive ? "u" : "iu"));
}

// A profile term under the front end's own field names.
export interface ProfileRow {
  text: string;
  aliases: string[];
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
  label: string;
  code: string;
}

export interface ProfileSnapshot {
  id: string;
  fingerprint: string;
  effectiveFingerprint: string;
  edited: boolean;
  rows: ProfileRow[];
  exclusions: string[];
}

export function rowFromTerm(t: ProfileTerm): ProfileRow {
  return {
    text: t.text,
    aliases: [...t.aliases],
    caseSensitive: t.case_sensitive,
    wholeWord: t.whole_word,
    regex: t.regex,
    label: t.label,
    code: t.code,
  };
}

// The rows in the profile record's member names, labels trimmed, as the native side reads them.
export function rowsAsTerms(rows: readonly ProfileRow[]): ProfileTerm[] {
  return rows.map((r) => ({
    text: r.text,
    aliases: [...r.aliases],
    case_sensitive: r.caseSensitive,
    whole_word: r.wholeWord,
    regex: r.regex,
    label: r.label.trim(),
    code: r.code,
  }));
}

// Every text and alias, each once; its length is the run's term count.
export function allStrings(rows: readonly ProfileRow[]): string[] {
  return [...new Set(rows.flatMap((r) => [r.text, ...r.aliases]))];
}

// The plain strings searched in page texts: a regular-expression row contributes its aliases only.
export function searchStrings(rows: readonly ProfileRow[]): string[] {
  return [...new Set(rows.flatMap((r) => (r.regex ? r.aliases : [r.text, ...r.aliases])))];
}

// The search strings with the options they are searched with; a string two rows search with different
// options keeps the wider reading (any casing, inside words too), as a check of what stays must.
export function searchStringOptions(rows: readonly ProfileRow[]): { text: string; wholeWord: boolean; caseSensitive: boolean }[] {
  const byText = new Map<string, { text: string; wholeWord: boolean; caseSensitive: boolean }>();
  for (const r of rows)
    for (const text of r.regex ? r.aliases : [r.text, ...r.aliases]) {
      const known = byText.get(text);
      if (!known) byText.set(text, { text, wholeWord: r.wholeWord, caseSensitive: r.caseSensitive });
      else {
        known.wholeWord &&= r.wholeWord;
        known.caseSensitive &&= r.caseSensitive;
      }
    }
  return [...byText.values()];
}

// Texts and aliases counted with repeats; more than 200 puts the profile over the limit.
export function textsAndAliases(rows: readonly ProfileRow[]): number {
  return rows.reduce((n, r) => n + 1 + r.aliases.length, 0);
}

export function overLimit(rows: readonly ProfileRow[]): boolean {
  return textsAndAliases(rows) > MAX_TERMS;
}

export interface RunTerm {
  text: string;
  label: string;
  case_sensitive: boolean;
  whole_word: boolean;
  regex: boolean;
}

// The run's term list: each row's text and then its aliases, every string at its first appearance only.
export function runTermList(rows: readonly ProfileRow[]): RunTerm[] {
  const seen = new Set<string>();
  const out: RunTerm[] = [];
  for (const r of rows) {
    const label = r.label.trim();
    [r.text, ...r.aliases].forEach((text, i) => {
      if (seen.has(text)) return;
      seen.add(text);
      out.push({ text, label, case_sensitive: r.caseSensitive, whole_word: r.wholeWord, regex: r.regex && i === 0 });
    });
  }
  return out;
}

export interface RegexTerm {
  pattern: string;
  caseSensitive: boolean;
}

// One per (case flag, pattern) among the run's regular-expression terms.
export function regexTerms(runTerms: readonly RunTerm[]): RegexTerm[] {
  const seen = new Set<string>();
  const out: RegexTerm[] = [];
  for (const t of runTerms) {
    if (!t.regex) continue;
    const key = `${t.case_sensitive ? 1 : 0}\u0000${t.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ pattern: t.text, caseSensitive: t.case_sensitive });
  }
  return out;
}

export interface RegexRow {
  pattern: string;
  caseSensitive: boolean;
  term: string;
  label: string;
  code: string;
}

export function regexRows(rows: readonly ProfileRow[]): RegexRow[] {
  return rows
    .filter((r) => r.regex)
    .map((r) => ({ pattern: r.text, caseSensitive: r.caseSensitive, term: r.text, label: r.label.trim(), code: r.code }));
}

export interface SearchGroup {
  caseSensitive: boolean;
  wholeWord: boolean;
  strings: string[]; // longest first
}

// Rows grouped by their options in order of first appearance, each group's strings without repeats and
// longest first; empty groups are dropped.
export function searchGroups(rows: readonly ProfileRow[]): SearchGroup[] {
  const groups: SearchGroup[] = [];
  for (const r of rows) {
    let g = groups.find((x) => x.caseSensitive === r.caseSensitive && x.wholeWord === r.wholeWord);
    if (!g) {
      g = { caseSensitive: r.caseSensitive, wholeWord: r.wholeWord, strings: [] };
      groups.push(g);
    }
    for (const s of r.regex ? r.aliases : [r.text, ...r.aliases]) if (!g.strings.includes(s)) g.strings.push(s);
  }
  return groups.filter((g) => g.strings.length > 0).map((g) => ({ ...g, strings: longestFirst(g.strings) }));
}

// Row text → trimmed label, for rows with a non-blank label.
export function rowLabels(rows: readonly ProfileRow[]): Map<string, string> {
  return new Map(rows.filter((r) => r.label.trim()).map((r) => [r.text, r.label.trim()]));
}

export function rowCodes(rows: readonly ProfileRow[]): Map<string, string> {
  return new Map(rows.filter((r) => r.code).map((r) => [r.text, r.code]));
}

export function distinctLabels(rows: readonly ProfileRow[]): string[] {
  return [...new Set(rowLabels(rows).values())];
}

// The profile request a folder run sends with each redaction.
export function profileRunRequest(snapshot: ProfileSnapshot, exclusionsApplied: number) {
  return {
    id: snapshot.id,
    terms: rowsAsTerms(snapshot.rows),
    exclusions: [...snapshot.exclusions],
    exclusions_applied: exclusionsApplied,
    expect: { fingerprint: snapshot.fingerprint, effective_fingerprint: snapshot.effectiveFingerprint },
  };
}

const quoted = (s: string) => `"${s}"`;

export interface Replacements {
  used: Map<string, string>; // term → replacement
  blockers: string[];
}

// Each term's non-blank (trimmed) replacement, checked against the replacement rule and against every search
// string it would put back.
export function checkReplacements(
  terms: readonly string[],
  replacements: ReadonlyMap<string, string>,
  searched: readonly string[],
): Replacements {
  const used = new Map<string, string>();
  const blockers: string[] = [];
  for (const term of terms) {
    const replacement = (replacements.get(term) ?? "").trim();
    if (!replacement) continue;
    const broken = replacementError(replacement);
    if (broken) {
      blockers.push(`${quoted(term)} -> ${quoted(replacement)}: ${broken}`);
      continue;
    }
    const lower = replacement.toLowerCase();
    const inside = searched.find((s) => s && lower.includes(s.toLowerCase()));
    if (inside !== undefined) {
      blockers.push(
        `${quoted(term)} -> ${quoted(replacement)}: the replacement contains the supplied term ${quoted(inside)}, so it would put back the text it is meant to hide.`,
      );
      continue;
    }
    used.set(term, replacement);
  }
  return { used, blockers };
}

// The characters the standard Helvetica font draws through WinAnsiEncoding: printable ASCII, Latin-1 and
// the Windows-1252 additions.
const WIN_ANSI_EXTRA = new Set(
  Array.from("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ").map((c) => c.codePointAt(0)!),
);

export function winAnsiEncodable(text: string): boolean {
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff) || WIN_ANSI_EXTRA.has(cp)) continue;
    return false;
  }
  return true;
}

// The labels the stamping font cannot encode, each once, in order.
export function unencodableLabels(labels: Iterable<string>): string[] {
  return [...new Set([...labels].filter((l) => !winAnsiEncodable(l)))];
}
