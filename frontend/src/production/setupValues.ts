// The setup dialog's two sides, typed terms and a matter profile: what their fields say about the run,
// whether Start may be pressed, and the run values they hand over; and the estimates its numbering sections
// preview.
import { countPhrase, fingerprintDisplay, type MatterProfile, type ProfileSummary } from "../profiles/profileRecords";
import { MAX_TERMS, overLimit, parseFolderRunTerms, rowFromTerm } from "../profiles/termLists";
import type { RunValues } from "./folderRuns";
import {
  batesLabel,
  DEFAULT_BATES,
  DEFAULT_FOLDER_EXHIBIT,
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

export const DEFAULT_SETUP_FIELDS: SetupFields = {
  termsText: "",
  labelChoice: "none",
  label: "[REDACTED]",
  wholeWord: true,
  matchCase: false,
  batesOn: false,
  bates: { prefix: "", suffix: "", start: 1, digits: 6 },
  exhibitOn: false,
  exhibit: DEFAULT_FOLDER_EXHIBIT,
};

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

// ---- the profile side ----

export const PROFILE_LOADING = "Loading the profile…";
export const PROFILE_LOAD_FAILED = "That profile could not be loaded.";
export const PROFILE_NOTE =
  "Labels and codes come from the profile; terms without a label get a plain black box. The profile is read when you press Start; later edits do not change this run. An occurrence inside an exclusion is left visible and listed.";

// The chosen profile as the dialog holds it: its list entry, and the record once it is read.
export interface ProfileChoice {
  summary: ProfileSummary | null;
  profile: MatterProfile | null;
  loading: boolean;
  failed: boolean;
}

export interface ProfileSide {
  countLine: string | null;
  status: string | null; // loading, or the read failed
  fingerprintNote: string | null;
  missingCodes: string | null;
  overLimit: string | null;
}

export function profileCountLine(p: MatterProfile): string {
  const aliases = p.terms.reduce((n, t) => n + t.aliases.length, 0);
  const regex = p.terms.filter((t) => t.regex).length;
  return (
    [countPhrase(p.terms.length, "term"), countPhrase(aliases, "alias", "aliases"), countPhrase(p.exclusions.length, "exclusion")].join(" · ") +
    (regex > 0 ? ` · ${regex} regex` : "")
  );
}

export function profileSide(c: ProfileChoice): ProfileSide {
  const missing = c.summary?.missing_codes ?? [];
  return {
    countLine: c.profile && !c.loading ? profileCountLine(c.profile) : null,
    status: c.loading ? PROFILE_LOADING : c.failed ? PROFILE_LOAD_FAILED : null,
    fingerprintNote: c.summary
      ? `The sealed batch manifest and every file's audit report record this profile's fingerprint ${fingerprintDisplay(c.summary.fingerprint)}. The profile's name is not recorded.`
      : null,
    missingCodes:
      missing.length > 0
        ? `This profile uses exemption code(s) that are not in your list (${missing.join(", ")}), so the run cannot start.`
        : null,
    overLimit:
      c.profile && overLimit(c.profile.terms.map(rowFromTerm))
        ? `The profile's terms and aliases are more than the limit of ${MAX_TERMS}.`
        : null,
  };
}

// Start on the profile side: a loaded profile with at least one term, no missing code, within the limit.
export function canStartProfile(
  c: ProfileChoice,
  side: ProfileSide,
  fields: Pick<TypedSide, "batesError" | "exhibitError">,
  ready: { busy: boolean; outputChosen: boolean; blockers: number },
): boolean {
  return (
    !ready.busy &&
    !c.loading &&
    ready.outputChosen &&
    ready.blockers === 0 &&
    fields.batesError === null &&
    fields.exhibitError === null &&
    c.profile !== null &&
    !c.failed &&
    c.profile.terms.length > 0 &&
    side.missingCodes === null &&
    side.overLimit === null
  );
}

// The numbering settings either side hands over.
export function numbering(f: SetupFields): Pick<RunValues, "bates" | "exhibit"> {
  return { ...(f.batesOn ? { bates: { ...f.bates } } : {}), ...(f.exhibitOn ? { exhibit: { ...f.exhibit } } : {}) };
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
    ...numbering(f),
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
