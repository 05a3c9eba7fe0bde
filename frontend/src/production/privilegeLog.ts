// The privilege log of a finished production: one row per redaction of every produced file, read from each
// output's own sealed report, written only when every output can be read, and never over an existing file.
import { parseReasonCode, RESERVED_PROVENANCE_TOKENS, userCodeError } from "../redaction/reasonCodes";
import { errorText } from "../shell/bridge/errors";
import { csvBytes } from "./csv";
import { inFolder, type RunState } from "./record";
import { batesLabelOf, DEFAULT_BATES, type BatesNumbering, type BatesRange } from "./stamps";

export const PRIVILEGE_LOG_NAME = "privilege-log.csv";
export const PRIVILEGE_LOG_COLUMNS = [
  "index",
  "document",
  "bates_first",
  "bates_last",
  "page",
  "code",
  "code_label",
  "description",
  "provenance",
  "date",
] as const;

export const NOT_READY_TITLE = "The privilege log isn't ready";
export const NOT_READY_TEXT =
  "A privilege log is written once, for a finished production. Wait until no batch is running or starting, then export.";
export const OTHER_RUN_TITLE = "This isn't this run's manifest";
export const OTHER_RUN_TEXT =
  "The sealed manifest in this folder is from a different run than the one on this tab, so its privilege log isn't written from here. Export from the tab that produced it, or finish this run so its own manifest is sealed.";
export const READ_FAILED_TITLE = "Could not read the privilege log";
export const NO_MANIFEST = "No sealed production manifest in this folder";

export interface LogEntry {
  page: unknown;
  reason_code: unknown;
}

export interface LogDocument {
  index: number;
  name: string;
  bates: { first: string; last: string } | null;
  date: string;
  entries: LogEntry[];
}

export interface LogRow {
  index: number;
  document: string;
  bates_first: string;
  bates_last: string;
  page: string;
  code: string;
  code_label: string;
  description: string;
  provenance: string;
  date: string;
}

export interface CodeSummary {
  id: string;
  label: string;
  count: number;
  files: number;
}

export interface LogSummary {
  codes: CodeSummary[];
  uncoded: number;
  rows: number;
}

export function logRows(
  documents: readonly LogDocument[],
  codes: ReadonlyMap<string, string>,
  descriptions: ReadonlyMap<string, string>,
): LogRow[] {
  const rows: LogRow[] = [];
  for (const d of [...documents].sort((a, b) => a.index - b.index)) {
    for (const e of d.entries) {
      const parsed = parseReasonCode(e.reason_code);
      const known = !parsed.malformed && RESERVED_PROVENANCE_TOKENS.includes(parsed.provenance);
      const code = known && parsed.userCode !== null && userCodeError(parsed.userCode) === null ? parsed.userCode : "";
      const listed = code !== "" && codes.has(code);
      const page = typeof e.page === "number" && Number.isInteger(e.page) && e.page >= 0 ? String(e.page + 1) : "";
      rows.push({
        index: d.index,
        document: d.name,
        bates_first: d.bates?.first ?? "",
        bates_last: d.bates?.last ?? "",
        page,
        code,
        code_label: listed ? codes.get(code)! : "",
        description: listed ? (descriptions.get(code) ?? "") : "",
        provenance: known ? parsed.provenance : "UNRECOGNISED",
        date: d.date,
      });
    }
  }
  return rows;
}

export function logSummary(rows: readonly LogRow[]): LogSummary {
  const codes: CodeSummary[] = [];
  const files = new Map<string, Set<number>>();
  for (const r of rows) {
    if (r.code === "") continue;
    let c = codes.find((x) => x.id === r.code);
    if (!c) {
      c = { id: r.code, label: r.code_label, count: 0, files: 0 };
      codes.push(c);
      files.set(r.code, new Set());
    }
    c.count++;
    files.get(r.code)!.add(r.index);
  }
  for (const c of codes) c.files = files.get(c.id)!.size;
  return { codes, uncoded: rows.filter((r) => r.code === "").length, rows: rows.length };
}

export function logBytes(rows: readonly LogRow[]): Uint8Array {
  return csvBytes(
    PRIVILEGE_LOG_COLUMNS,
    rows.map((r) => PRIVILEGE_LOG_COLUMNS.map((k) => r[k])),
  );
}

// ---- opening and exporting ----

interface ManifestRow {
  index: number;
  output: { name: string; sha256: string } | null;
  bates: BatesRange | null;
}

export interface LatestManifest {
  run: { id: string; status: string };
  bates: Partial<BatesNumbering> | null;
  naming: { pinned_date: string };
  files: ManifestRow[];
}

export interface PrivilegeServices {
  readLatest(outputDir: string): Promise<LatestManifest | null>;
  entries(path: string, expectedSha256: string): Promise<LogEntry[]>;
  writeNew(path: string, contents: Uint8Array): Promise<void>;
}

export type Opening =
  | { kind: "error"; title: string; text: string }
  | { kind: "incomplete" }
  | { kind: "failed"; failed: string[]; total: number }
  | { kind: "ready"; manifest: LatestManifest; documents: LogDocument[]; summary: LogSummary };

function plainName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !name.includes("/") && !name.includes("\\");
}

export async function openPrivilegeLog(
  runId: string,
  outputDir: string,
  codes: ReadonlyMap<string, string>,
  s: PrivilegeServices,
): Promise<Opening> {
  let latest: LatestManifest | null;
  try {
    latest = await s.readLatest(outputDir);
  } catch (e) {
    return { kind: "error", title: READ_FAILED_TITLE, text: errorText(e) };
  }
  if (!latest) return { kind: "error", title: READ_FAILED_TITLE, text: NO_MANIFEST };
  if (latest.run.id !== runId) return { kind: "error", title: OTHER_RUN_TITLE, text: OTHER_RUN_TEXT };
  if (latest.run.status !== "complete") return { kind: "incomplete" };
  const numbering = latest.bates ? { ...DEFAULT_BATES, ...latest.bates } : null;
  const withOutput = latest.files.filter((f) => f.output);
  const failed: string[] = [];
  const documents: LogDocument[] = [];
  for (const f of withOutput) {
    const name = f.output!.name;
    if (!plainName(name)) return { kind: "error", title: READ_FAILED_TITLE, text: "the manifest names an output outside its folder" };
    try {
      const entries = await s.entries(inFolder(outputDir, name), f.output!.sha256);
      documents.push({
        index: f.index,
        name,
        bates: numbering && f.bates ? { first: batesLabelOf(numbering, f.bates.first), last: batesLabelOf(numbering, f.bates.last) } : null,
        date: latest.naming.pinned_date,
        entries,
      });
    } catch {
      failed.push(name);
    }
  }
  if (failed.length > 0) return { kind: "failed", failed, total: withOutput.length };
  return { kind: "ready", manifest: latest, documents, summary: logSummary(logRows(documents, codes, new Map())) };
}

// The manifest the dialog was built from still describes the folder: same run, same rows and outputs.
export function sameProduction(a: LatestManifest, b: LatestManifest | null): boolean {
  if (!b || a.run.id !== b.run.id || a.files.length !== b.files.length) return false;
  return a.files.every((f, i) => {
    const g = b.files[i];
    return f.index === g.index && f.output?.name === g.output?.name && f.output?.sha256 === g.output?.sha256;
  });
}

export type ExportOutcome =
  | { kind: "changed" }
  | { kind: "exists" }
  | { kind: "saved"; path: string; rows: number }
  | { kind: "error"; text: string };

export async function exportPrivilegeLog(
  opened: Extract<Opening, { kind: "ready" }>,
  outputDir: string,
  codes: ReadonlyMap<string, string>,
  descriptions: ReadonlyMap<string, string>,
  s: PrivilegeServices,
): Promise<ExportOutcome> {
  let again: LatestManifest | null;
  try {
    again = await s.readLatest(outputDir);
  } catch {
    return { kind: "changed" };
  }
  if (!sameProduction(opened.manifest, again)) return { kind: "changed" };
  const rows = logRows(opened.documents, codes, descriptions);
  const path = inFolder(outputDir, PRIVILEGE_LOG_NAME);
  try {
    await s.writeNew(path, logBytes(rows));
  } catch (e) {
    const text = errorText(e);
    if (text.startsWith("EEXIST: ")) return { kind: "exists" };
    return { kind: "error", text };
  }
  return { kind: "saved", path, rows: rows.length };
}

export const rowsCount = (n: number) => (n === 1 ? "1 row" : `${n} rows`);
export const filesCount = (n: number) => (n === 1 ? "1 file" : `${n} files`);

// The run state a run tab keeps is enough to know whether its run has finished.
export function runFinished(state: RunState | null, running: boolean): boolean {
  return !!state && !running && state.status !== "in_progress";
}
