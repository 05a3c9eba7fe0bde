// The record of a folder run: its rows, dispositions and reasons with their texts, the production manifest
// built from the run state in its fixed member order, and the production log's lines.
import type { RunTerm } from "../profiles/termLists";
import { csvBytes, type CsvValue } from "./csv";
import { batesLabelOf, type BatesNumbering, type BatesRange } from "./stamps";

export const MANIFEST_SCHEMA = "kivora.batch/v2";
export const MANIFEST_NAME = "production-manifest.json";

export type Disposition =
  | "produced"
  | "already_produced"
  | "no_occurrences"
  | "not_searchable"
  | "unresolved"
  | "skipped_encrypted"
  | "failed"
  | "cancelled";

export const DISPOSITIONS: readonly Disposition[] = [
  "produced",
  "already_produced",
  "no_occurrences",
  "not_searchable",
  "unresolved",
  "skipped_encrypted",
  "failed",
  "cancelled",
];

export const DISPOSITION_LABELS: Record<Disposition, string> = {
  produced: "Produced",
  already_produced: "Already produced",
  no_occurrences: "No occurrences",
  not_searchable: "Not searchable",
  unresolved: "Needs review",
  skipped_encrypted: "Password-protected",
  failed: "Failed",
  cancelled: "Cancelled",
};

export function isDone(d: Disposition): boolean {
  return d === "produced" || d === "already_produced" || d === "no_occurrences";
}

export type ReasonCode =
  | "pages_unreadable"
  | "pages_without_text"
  | "password_protected"
  | "plan_blockers"
  | "labels_unencodable"
  | "survivors_remaining"
  | "terms_unlocated"
  | "source_check_threw"
  | "survivor_check_threw"
  | "labels_short"
  | "read_failed"
  | "analyse_failed"
  | "prepare_failed"
  | "commit_failed"
  | "destination_exists"
  | "sidecar_exists"
  | "cancelled"
  | "pages_with_images"
  | "attachments_present"
  | "terms_in_annotations"
  | "terms_in_form_fields"
  | "terms_in_metadata"
  | "terms_in_outline";

export const REASON_TEXTS: Record<ReasonCode, (count: number | null) => string> = {
  pages_unreadable: (n) => `${n} page(s) could not be read for text`,
  pages_without_text: (n) => `${n} page(s) have no text layer — a scan or an image; a term search cannot see them`,
  password_protected: () => "password-protected; open it in Kivora to supply the password",
  plan_blockers: (n) => `${n} substitution(s) could not be applied consistently`,
  labels_unencodable: (n) => `${n} substitute label(s) cannot be drawn in the stamping font`,
  survivors_remaining: (n) => `${n} supplied term(s) still present after removal — nothing was written`,
  terms_unlocated: (n) =>
    `${n} supplied term(s) are in the text but could not be located for removal — review the file`,
  source_check_threw: () => "the file could not be checked for the supplied terms",
  survivor_check_threw: () => "the removal could not be verified — nothing was written",
  labels_short: (n) => `${n} substitute label(s) could not be drawn — nothing was written`,
  read_failed: () => "the file could not be read",
  analyse_failed: () => "the file could not be opened as a PDF",
  prepare_failed: () => "the redaction engine refused the file",
  commit_failed: () => "the output could not be published",
  destination_exists: () => "a file already exists at the output path and a batch never replaces one",
  sidecar_exists: () => "a report from an earlier export already sits beside the output path",
  cancelled: () => "the run was stopped before this file",
  pages_with_images: (n) =>
    `${n} page(s) carry a large image beside their text — a scan with a stamp, say; a term search cannot see text inside an image`,
  attachments_present: (n) => `${n} embedded file(s) — attachments are not searched`,
  terms_in_annotations: (n) =>
    `supplied terms appear in ${n} comment(s) or link(s), outside the page text — review the file`,
  terms_in_form_fields: (n) => `supplied terms appear in ${n} form field(s), outside the page text — review the file`,
  terms_in_metadata: (n) =>
    `supplied terms appear in ${n} document propert(ies), outside the page text — review the file`,
  terms_in_outline: (n) => `supplied terms appear in ${n} bookmark(s), outside the page text — review the file`,
};

export interface Reason {
  code: ReasonCode;
  count: number | null;
}

export function reasonText(r: Reason): string {
  const text = REASON_TEXTS[r.code as ReasonCode];
  return text ? text(r.count) : r.code;
}

export interface RowOutput {
  path: string;
  name: string;
  sha256: string;
  sealed: boolean;
  all_passed: boolean;
  audit_overall: string | null;
  audit_schema: string;
  audit_log_path: string;
  seal_public_key: string | null;
  warnings_count: number;
  occurrences_removed: number;
  labels_applied: number;
  exclusions_applied?: number;
  sidecars_missing?: boolean;
}

export interface RunRow {
  index: number;
  source: { path: string; name: string; sha256?: string; bytes?: number; pages?: number };
  disposition: Disposition;
  reason?: Reason;
  output?: RowOutput;
  bates?: BatesRange;
  pages?: number[];
  operatorMessage?: string;
  exclusionsKept?: number;
}

export type RunStatus = "in_progress" | "complete" | "incomplete" | "cancelled";

export interface TermSummary {
  count: number;
  caseSensitive: boolean;
  wholeWord: boolean;
  substitutions: number;
  // A profile run counts over its run term list.
  caseSensitiveTerms?: number;
  wholeWordTerms?: number;
  regexTerms?: number;
  exclusions?: number;
  matterProfile?: { fingerprint: string; effectiveFingerprint: string; edited: boolean };
}

export interface RunState {
  status: RunStatus;
  sourceDir: string;
  outputDir: string;
  startedAt: string;
  finishedAt?: string;
  pinnedDate: string;
  bates?: BatesNumbering;
  files: RunRow[];
  terms: TermSummary;
}

export interface RunFacts {
  runId: string;
  template: string;
  resumes: string | null;
  filesPlanned: number;
}

// The last path component, trailing separators removed first.
export function lastComponent(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(at + 1);
}

// The name of a file listed directly in dir: all of path after the folder and its separator, so that a
// "\" inside a name where "/" separates folders stays part of it; otherwise the path's last component.
export function nameInFolder(dir: string, path: string): string {
  const base = dir.replace(/[/\\]+$/, "");
  const sep = separatorOf(dir === "" ? path : dir);
  const rest = path.slice(base.length + 1);
  if (path.startsWith(base) && path[base.length] === sep && rest !== "" && !rest.includes(sep)) return rest;
  return lastComponent(path);
}

// A path's folder separator: "\" when it holds "\" and no "/", else "/".
export function separatorOf(path: string): string {
  return path.includes("\\") && !path.includes("/") ? "\\" : "/";
}

// A file name joined to a folder with the folder's own separator (one trailing separator removed).
export function inFolder(dir: string, name: string): string {
  const sep = separatorOf(dir);
  const base = dir.endsWith("/") || dir.endsWith("\\") ? dir.slice(0, -1) : dir;
  return base + sep + name;
}

export function typedTermSummary(terms: readonly string[], caseSensitive: boolean, wholeWord: boolean, replacements: ReadonlyMap<string, string>): TermSummary {
  return {
    count: terms.length,
    caseSensitive,
    wholeWord,
    substitutions: terms.filter((t) => (replacements.get(t) ?? "").trim() !== "").length,
  };
}

export function profileTermSummary(
  runTerms: readonly RunTerm[],
  exclusions: number,
  profile: { fingerprint: string; effectiveFingerprint: string; edited: boolean },
): TermSummary {
  return {
    count: runTerms.length,
    caseSensitive: false,
    wholeWord: true,
    substitutions: runTerms.filter((t) => t.label !== "").length,
    caseSensitiveTerms: runTerms.filter((t) => t.case_sensitive).length,
    wholeWordTerms: runTerms.filter((t) => t.whole_word).length,
    regexTerms: runTerms.filter((t) => t.regex).length,
    exclusions,
    matterProfile: profile,
  };
}

export type Totals = { files: number } & Record<Disposition, number> & { needs_you: number };

export function totalsOf(rows: readonly RunRow[]): Totals {
  const t = { files: rows.length } as Totals;
  for (const d of DISPOSITIONS) t[d] = 0;
  for (const r of rows) t[r.disposition]++;
  t.needs_you = rows.filter((r) => !isDone(r.disposition)).length;
  return t;
}

function outputRecord(o: RowOutput) {
  return {
    name: o.name,
    sha256: o.sha256,
    sealed: o.sealed,
    all_passed: o.all_passed,
    audit_overall: o.audit_overall,
    audit_schema: o.audit_schema,
    audit_log: lastComponent(o.audit_log_path),
    seal_public_key: o.seal_public_key,
    warnings_count: o.warnings_count,
    occurrences_removed: o.occurrences_removed,
    labels_applied: o.labels_applied,
    exclusions_applied: o.exclusions_applied ?? 0,
    sidecars_missing: o.sidecars_missing ?? false,
  };
}

// The manifest as the writer receives it, members in their fixed order.
export function buildManifest(state: RunState, facts: RunFacts) {
  const t = state.terms;
  const profile = t.matterProfile !== undefined;
  return {
    schema: MANIFEST_SCHEMA,
    run: {
      id: facts.runId,
      started_at: state.startedAt,
      finished_at: state.status === "in_progress" ? null : (state.finishedAt ?? null),
      status: state.status,
      app_version: "",
      engine_commit: "",
      decision_channel: "human-desktop",
      one_time_key: false,
      files_planned: facts.filesPlanned,
      resumes: facts.resumes,
    },
    source_dir: lastComponent(state.sourceDir),
    output_dir: lastComponent(state.outputDir),
    terms: {
      count: t.count,
      case_sensitive_terms: profile ? (t.caseSensitiveTerms ?? 0) : t.caseSensitive ? t.count : 0,
      whole_word_terms: profile ? (t.wholeWordTerms ?? 0) : t.wholeWord ? t.count : 0,
      regex_terms: profile ? (t.regexTerms ?? 0) : 0,
      substitutions: t.substitutions,
      exclusions: profile ? (t.exclusions ?? 0) : 0,
      mac: null,
    },
    matter_profile: t.matterProfile
      ? {
          scheme: "kivora.matter-profile/v1",
          fingerprint: t.matterProfile.fingerprint,
          effective_fingerprint: t.matterProfile.effectiveFingerprint,
          edited: t.matterProfile.edited,
        }
      : null,
    bates: state.bates
      ? { prefix: state.bates.prefix, suffix: state.bates.suffix, start: state.bates.start, digits: state.bates.digits }
      : null,
    naming: { template: facts.template, pinned_date: state.pinnedDate },
    files: state.files.map((r) => ({
      index: r.index,
      source: {
        name: r.source.name,
        sha256: r.source.sha256 ?? null,
        bytes: r.source.bytes ?? null,
        pages: r.source.pages ?? null,
      },
      disposition: r.disposition,
      reason: r.reason ? { code: r.reason.code, count: r.reason.count ?? null } : null,
      output: r.output ? outputRecord(r.output) : null,
      bates: r.output && r.bates ? { first: r.bates.first, last: r.bates.last } : null,
    })),
    totals: totalsOf(state.files),
  };
}

export type BatchManifestJson = ReturnType<typeof buildManifest>;

export function manifestText(state: RunState, facts: RunFacts): string {
  return JSON.stringify(buildManifest(state, facts));
}

// ---- production log ----

export const PRODUCTION_LOG_COLUMNS = [
  "index",
  "source_name",
  "source_sha256",
  "source_bytes",
  "source_pages",
  "disposition",
  "reason_code",
  "reason_count",
  "output_name",
  "output_sha256",
  "sealed",
  "all_passed",
  "audit_overall",
  "seal_public_key",
  "warnings_count",
  "occurrences_removed",
  "labels_applied",
  "bates_start",
  "bates_end",
  "run_id",
  "run_status",
  "pinned_date",
  "started_at",
  "finished_at",
] as const;

export function productionLogRecords(runId: string, state: RunState): CsvValue[][] {
  return [...state.files]
    .sort((a, b) => a.index - b.index)
    .map((r) => {
      const o = r.output;
      const range = state.bates && r.bates ? r.bates : null;
      return [
        r.index,
        r.source.name,
        r.source.sha256,
        r.source.bytes,
        r.source.pages,
        r.disposition,
        r.reason?.code,
        r.reason?.count,
        o?.name,
        o?.sha256,
        o?.sealed,
        o?.all_passed,
        o?.audit_overall,
        o?.seal_public_key,
        o?.warnings_count,
        o?.occurrences_removed,
        o?.labels_applied,
        range ? batesLabelOf(state.bates!, range.first) : null,
        range ? batesLabelOf(state.bates!, range.last) : null,
        runId,
        state.status,
        state.pinnedDate,
        state.startedAt,
        state.finishedAt,
      ];
    });
}

export function productionLogBytes(runId: string, state: RunState): Uint8Array {
  return csvBytes(PRODUCTION_LOG_COLUMNS, productionLogRecords(runId, state));
}
