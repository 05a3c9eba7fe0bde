// The setup dialog's typed side: what its fields say about the run, whether Start may be pressed, and the
// run values it hands over; and the estimates its numbering sections preview.
import { MAX_TERMS, parseFolderRunTerms } from "../profiles/termLists";
import type { RunValues } from "./folderRuns";
import {
  batesLabel,
  DEFAULT_BATES,
  exhibitError,
  exhibitLabel,
  folderBatesError,
  type BatesNumbering,
  type ExhibitSettings,
} from "./stamps";

export interface SetupFields {
  termsText: string;
  labelChoice: "none" | "label";
  label: string;
  wholeWord: boolean;
  matchCase: boolean;
  batesOn: boolean;
  bates: BatesNumbering;
  exhibitOn: boolean;
  exhibit: ExhibitSettings;
}

export interface TypedSide {
  terms: string[];
  countLine: string;
  overLimit: string | null;
  malformed: string | null;
  labelNote: string | null;
  emptyLabel: string | null;
  batesError: string | null;
  exhibitError: string | null;
}

export function typedSide(f: SetupFields): TypedSide {
  const parsed = parseFolderRunTerms(f.termsText);
  const own = parsed.labels.size;
  return {
    terms: parsed.terms,
    countLine: `${parsed.terms.length + parsed.dropped} term(s)` + (own > 0 ? ` · ${own} with their own label` : ""),
    overLimit:
      parsed.dropped > 0 ? `${parsed.dropped} more than the limit of ${MAX_TERMS} — shorten the list, or split it across two runs.` : null,
    malformed:
      parsed.malformed > 0
        ? `${parsed.malformed} line(s) contain “=” without a space on each side. Write “term = label”, or remove the “=” if it is part of the term.`
        : null,
    labelNote: f.labelChoice === "none" && own > 0 ? "Labels are ignored while “Nothing drawn” is chosen." : null,
    emptyLabel: f.labelChoice === "label" && f.label.trim() === "" ? "The label is empty — type what each removed term is replaced with." : null,
    batesError: f.batesOn ? folderBatesError(f.bates) : null,
    exhibitError: f.exhibitOn ? exhibitError(1, f.exhibit) : null,
  };
}

export function canStart(side: TypedSide, ready: { busy: boolean; outputChosen: boolean; blockers: number }): boolean {
  return (
    !ready.busy &&
    ready.outputChosen &&
    ready.blockers === 0 &&
    side.batesError === null &&
    side.exhibitError === null &&
    side.terms.length > 0 &&
    side.overLimit === null &&
    side.emptyLabel === null &&
    side.malformed === null
  );
}

export function runValues(f: SetupFields): RunValues {
  const parsed = parseFolderRunTerms(f.termsText);
  const replacements = new Map<string, string>();
  if (f.labelChoice === "label") for (const t of parsed.terms) replacements.set(t, parsed.labels.get(t) ?? f.label.trim());
  return {
    terms: parsed.terms,
    caseSensitive: f.matchCase,
    wholeWord: f.wholeWord,
    replacements,
    ...(f.batesOn ? { bates: { ...f.bates } } : {}),
    ...(f.exhibitOn ? { exhibit: { ...f.exhibit } } : {}),
  };
}

export const PREVIEW_HEAD = "Estimate from page counts, before any file is checked:";
const SHOWN = 6;

export function batesPreview(files: readonly { name: string; pages: number | null }[], b: BatesNumbering): string[] {
  const lines: string[] = [];
  let next = b.start;
  for (const f of files) {
    if (f.pages !== null && f.pages > 0) {
      const s = { ...DEFAULT_BATES, ...b, start: next };
      lines.push(`${f.name} (${f.pages} pp) → ${batesLabel(s, 0)} – ${batesLabel(s, f.pages - 1)}`);
      next += f.pages;
    } else lines.push(`${f.name} — page count unknown`);
  }
  return cut(lines);
}

export function exhibitPreview(files: readonly { name: string; pages: number | null }[], e: ExhibitSettings): string[] {
  let ordinal = 0;
  return cut(files.map((f) => (f.pages !== null && f.pages > 0 ? `${f.name} → ${exhibitLabel(e, ordinal++)}` : `${f.name} — not produced — no label used`)));
}

function cut(lines: string[]): string[] {
  return lines.length > SHOWN ? [...lines.slice(0, SHOWN), `… and ${lines.length - SHOWN} more`] : lines;
}
