// Matter profiles as the front end holds them: the native record (snake_case members, sent back unchanged),
// the list's summaries, and the small rules of the profiles screen that do not need a screen.

export interface ProfileTerm {
  text: string;
  aliases: string[];
  case_sensitive: boolean;
  whole_word: boolean;
  regex: boolean;
  label: string;
  code: string;
}

export interface MatterProfile {
  schema: string;
  id: string;
  name: string;
  salt: string;
  terms: ProfileTerm[];
  exclusions: string[];
  defaults: { code: string; unlabelled: string };
  created_at: string;
  updated_at: string;
}

export interface ProfileSummary {
  id: string;
  name: string;
  term_count: number;
  code_count: number;
  updated_at: string;
  fingerprint: string;
  missing_codes: string[];
  used_codes: string[];
}

export interface ProfileReadError {
  file: string;
  reason: string;
}

export interface ProfileList {
  profiles: ProfileSummary[];
  errors: ProfileReadError[];
}

export interface ProfileWithFingerprint {
  profile: MatterProfile;
  fingerprint: string;
}

export interface ImportPreview {
  name: string;
  term_count: number;
  alias_count: number;
  exclusion_count: number;
  regex_patterns: string[];
  code_count: number;
  new_codes: { id: string; label: string }[];
  label_conflicts: { id: string; local_label: string; imported_label: string }[];
  name_clash: boolean;
  id_clash: boolean;
  replace_target: { id: string; name: string } | null;
  replace_ambiguous: boolean;
  preview_token: string;
  fingerprint: string;
}

export interface ImportResult {
  saved: ProfileWithFingerprint;
  codes_to_add: { id: string; label: string }[];
  cleanup_error: string | null;
}

export const PROFILE_SCHEMA = "kivora.matter-profile/v1";
export const MAX_PROFILE_NAME = 120;
export const MAX_LABEL = 64;

export function newProfileTemplate(): MatterProfile {
  return {
    schema: PROFILE_SCHEMA,
    id: "",
    name: "",
    salt: "",
    terms: [],
    exclusions: [],
    defaults: { code: "", unlabelled: "blackbox" },
    created_at: "",
    updated_at: "",
  };
}

export function termFromLine(text: string, label: string): ProfileTerm {
  return { text, aliases: [], case_sensitive: false, whole_word: true, regex: false, label, code: "" };
}

// "1 term", "2 terms", "2 aliases".
export function countPhrase(n: number, word: string, plural = word + "s"): string {
  return `${n} ${n === 1 ? word : plural}`;
}

// "hmac-sha256:" and the fingerprint, shortened to its first and last 8 characters from 16 on.
export function fingerprintDisplay(fingerprint: string): string {
  if (fingerprint.length < 16) return "hmac-sha256:" + fingerprint;
  return `hmac-sha256:${fingerprint.slice(0, 8)}…${fingerprint.slice(-8)}`;
}

export interface ParsedTermLines {
  terms: ProfileTerm[]; // the profile's terms with the new ones appended
  added: number;
  duplicates: number;
  notice: string | null;
}

// Lines typed or pasted into the add-term input: "term" or "term = label", one per line. A line whose term
// (letter case ignored) is already a term or alias, or came on an earlier line, is skipped.
export function parseTermLines(text: string, existing: readonly ProfileTerm[]): ParsedTermLines {
  const seen = new Set<string>();
  for (const t of existing) {
    seen.add(t.text.toLowerCase());
    for (const a of t.aliases) seen.add(a.toLowerCase());
  }
  const terms = [...existing];
  let added = 0;
  let duplicates = 0;
  for (const line of text.split(/\r\n|\r|\n/)) {
    const eq = line.indexOf("=");
    const term = (eq < 0 ? line : line.slice(0, eq)).trim();
    const label = eq < 0 ? "" : line.slice(eq + 1).trim();
    if (!term) continue;
    const key = term.toLowerCase();
    if (seen.has(key)) {
      duplicates++;
      continue;
    }
    seen.add(key);
    terms.push(termFromLine(term, label));
    added++;
  }
  const notice = duplicates > 0 ? `${countPhrase(duplicates, "duplicate line")} skipped — already in this profile.` : null;
  return { terms, added, duplicates, notice };
}

// The profile as Save sends it: whole word never applies to a regular-expression term.
export function profileForSave(profile: MatterProfile): MatterProfile {
  return { ...profile, terms: profile.terms.map((t) => (t.regex ? { ...t, whole_word: false } : t)) };
}

export function profileSnapshot(profile: MatterProfile): string {
  return JSON.stringify(profile);
}

export interface PendingInputs {
  term: string;
  alias: { index: number; text: string } | null; // the open alias input
  exclusion: string;
}

export const NO_PENDING: PendingInputs = { term: "", alias: null, exclusion: "" };

// Unsaved: the profile differs from its snapshot, or a pending input holds more than white space.
export function hasUnsavedChanges(profile: MatterProfile | null, snapshot: string, pending: PendingInputs): boolean {
  if (profile && profileSnapshot(profile) !== snapshot) return true;
  return pending.term.trim() !== "" || pending.exclusion.trim() !== "" || (pending.alias?.text.trim() ?? "") !== "";
}

// The distinct non-empty codes of the terms and the defaults.
export function profileCodes(profile: MatterProfile): string[] {
  const codes = new Set<string>();
  for (const t of profile.terms) if (t.code) codes.add(t.code);
  if (profile.defaults.code) codes.add(profile.defaults.code);
  return [...codes];
}

export function exportDefaultPath(name: string): string {
  return `${name || "matter-profile"}.kivora-profile.json`;
}

// "edited today", or the local date as "16 Dec", or "" when the text is no date.
export function profileDateText(updatedAt: string, now: Date = new Date()): string {
  const when = new Date(updatedAt);
  if (!updatedAt || Number.isNaN(when.getTime())) return "";
  if (when.toDateString() === now.toDateString()) return "edited today";
  return when.toLocaleDateString("en-AU", { day: "numeric", month: "short" });
}

// A profile button's second line: "2 terms · 1 code · edited today".
export function summaryLine(p: ProfileSummary, now: Date = new Date()): string {
  return [countPhrase(p.term_count, "term"), countPhrase(p.code_count, "code"), profileDateText(p.updated_at, now)]
    .filter((s) => s)
    .join(" · ");
}

// How a failed command is shown: a text unchanged, an error by its message, anything else as JSON.
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (typeof json === "string") return json;
  } catch {
    // fall through
  }
  return "Something went wrong.";
}

// The matter-profile request a redaction run of the editor sends: never with the fingerprints.
export interface MatterProfileRunRequest {
  id: string;
  terms: ProfileTerm[];
  exclusions: string[];
  exclusions_applied: number;
}

export function matterProfileRequest(handed: {
  id: string;
  terms: ProfileTerm[];
  exclusions: string[];
  exclusionsApplied?: number;
}): MatterProfileRunRequest {
  return { id: handed.id, terms: handed.terms, exclusions: handed.exclusions, exclusions_applied: handed.exclusionsApplied ?? 0 };
}
