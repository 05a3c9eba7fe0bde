// What the run screen shows of a run tab: the header, the banner and its summary, the totals, the groups
// with their folding, the record strip and the actions.
import { DISPOSITION_LABELS, isDone, lastComponent, reasonText, type RunRow, type RunState } from "./record";
import type { Look } from "./manifestView";

export interface ManifestRecord {
  name: string;
  path: string;
  fingerprint?: string;
  sealedByThisInstall?: boolean | null;
  oneTimeKey?: boolean | null;
}

export interface RunView {
  state: RunState;
  total: number;
  running: boolean;
  stopping: boolean;
  error: string | null;
  record: ManifestRecord | null;
}

export type DisplayStatus = RunState["status"];

export function displayStatus(v: Pick<RunView, "state">): DisplayStatus {
  const s = v.state.status;
  return s === "complete" && v.state.files.some((f) => !isDone(f.disposition)) ? "incomplete" : s;
}

export const needsYou = (r: RunRow) => !isDone(r.disposition);
const withWarnings = (r: RunRow) => (r.output?.warnings_count ?? 0) > 0;
// An output whose own sealed report does not pass its release check: it was written, but it must not be
// sent as it is, so it is never counted as cleanly produced.
export const checkNotPassed = (r: RunRow) =>
  r.output !== undefined && (r.output.all_passed !== true || (r.output.audit_overall ?? "pass") !== "pass");
const notPassedNames = (rows: readonly RunRow[]) => rows.filter(checkNotPassed).map((r) => r.output!.name);
const notPassedSentence = (names: readonly string[]) =>
  names.length === 1
    ? `The release check of ${names[0]} did not pass: open it and review it before sending it.`
    : `The release checks of ${names.length} outputs did not pass (${names.join(", ")}): open them and review them before sending them.`;

export type GroupKey = "needs" | "warnings" | "produced" | "none" | "already";
export const GROUP_TITLES: Record<GroupKey, string> = {
  needs: "Needs you",
  warnings: "Produced with warnings",
  produced: "Produced",
  none: "No occurrences",
  already: "Already produced",
};

export function groupOf(r: RunRow): GroupKey {
  if (needsYou(r)) return "needs";
  if (checkNotPassed(r)) return "warnings";
  if (r.disposition === "already_produced") return "already";
  if (r.disposition === "no_occurrences") return "none";
  if (withWarnings(r)) return "warnings";
  return "produced";
}

export function groups(rows: readonly RunRow[]): { key: GroupKey; rows: RunRow[] }[] {
  const order: GroupKey[] = ["needs", "warnings", "produced", "none", "already"];
  return order.map((key) => ({ key, rows: rows.filter((r) => groupOf(r) === key) })).filter((g) => g.rows.length > 0);
}

export function totals(rows: readonly RunRow[]) {
  const g = (k: GroupKey) => rows.filter((r) => groupOf(r) === k).length;
  return {
    files: rows.length,
    produced: g("produced") + g("warnings"),
    withWarnings: g("warnings"),
    noOccurrences: g("none"),
    alreadyProduced: g("already"),
    needYou: g("needs"),
  };
}

export function finishedTime(iso: string | undefined): string | null {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(d);
}

export function headerLine(v: RunView): string {
  let line = `${lastComponent(v.state.sourceDir)} → ${lastComponent(v.state.outputDir)} · ${v.state.terms.count} term(s)`;
  const finished = !v.running && v.state.status !== "in_progress";
  const time = finished ? finishedTime(v.state.finishedAt) : null;
  if (time) line += displayStatus(v) === "cancelled" ? ` · stopped ${time}` : ` · finished ${time}`;
  return line;
}

const sealedAll = (rows: readonly RunRow[]) => {
  const outputs = rows.filter((r) => r.output);
  return outputs.length > 0 && outputs.every((r) => r.output!.sealed);
};

export function summary(v: RunView): string {
  const rows = v.state.files;
  const R = v.record !== null;
  const sealed = sealedAll(rows);
  const files = rows.length;
  const status = displayStatus(v);
  const notPassed = notPassedNames(rows);
  if (status === "complete" && notPassed.length > 0) {
    let s = notPassedSentence(notPassed) + " Every other input is produced, already produced, or had no occurrences.";
    if (R) s += ` The signed record lists all ${files} files.`;
    return s;
  }
  if (status === "complete") {
    let s = "Every input is produced, already produced, or had no occurrences.";
    if (R && sealed) s += ` Each output is sealed on its own, and the signed record lists all ${files} files.`;
    else if (R) s += ` The signed record lists all ${files} files.`;
    else if (sealed) s += " Each output is sealed on its own.";
    return s;
  }
  if (status === "cancelled") {
    const c = rows.filter((r) => r.disposition === "cancelled").length;
    return `You stopped the run after ${files - c} of ${files} files. The ${c} it had not reached are recorded as cancelled; continue into this folder and finished files are carried, not redone.`;
  }
  const n = rows.filter(needsYou).length;
  const opening = n === 1 ? "Nothing was written for the file below." : `Nothing was written for the ${n} files below.`;
  const including = n === 1 ? "including this one." : "including these.";
  if (n === files) return R ? `${opening} The signed record lists every file, ${including}` : opening;
  const rest = files - n;
  const t = totals(rows);
  const parts = [
    t.produced > 0 ? `${t.produced} produced${sealed ? " and sealed" : ""}` : null,
    t.noOccurrences > 0 ? `${t.noOccurrences} with no occurrences` : null,
    t.alreadyProduced > 0 ? `${t.alreadyProduced} already produced` : null,
  ].filter((p): p is string => p !== null);
  const done = `${opening} The other ${rest} ${rest === 1 ? "is" : "are"} done — ${parts.join(", ")}${R ? ` — and the signed record lists every file, ${including}` : "."}`;
  return notPassed.length > 0 ? `${done} ${notPassedSentence(notPassed)}` : done;
}

export function banner(v: RunView): { look: Look; title: string; line: string } {
  const status = displayStatus(v);
  const need = v.state.files.filter(needsYou).length;
  const titles: Record<DisplayStatus, [Look, string]> = {
    in_progress: ["running", "Redacting…"],
    complete: ["safe", "Complete production"],
    cancelled: ["error", `Stopped — ${need} file(s) need you`],
    incomplete: ["blocking", `Incomplete production — ${need} file(s) need you`],
  };
  const notPassed = notPassedNames(v.state.files).length;
  const [look, title]: [Look, string] =
    status === "complete" && notPassed > 0 ? ["review", `Production with ${notPassed} output(s) to review before sending`] : titles[status];
  const D = v.state.files.length;
  const T = v.total;
  let line: string;
  if (v.running && v.stopping)
    line = `Stopping after the current file. ${D} of ${T} files done; files not yet reached are recorded as cancelled, and this tab closes when the run has stopped.`;
  else if (v.running)
    line = `${D} of ${T} files done. Outputs are written one at a time, each sealed on its own; a failed file is queued for you and the run continues.`;
  else if (v.error) line = "Every file below that needs you is listed first. Nothing was written for those.";
  else line = summary(v);
  return { look, title, line };
}

export function totalsLine(v: RunView): { text: string; needYou: string | null } {
  const t = totals(v.state.files);
  return {
    text: [
      `${t.files} files`,
      `${t.produced} produced`,
      `${t.withWarnings} with warnings`,
      `${t.noOccurrences} no occurrences`,
      `${t.alreadyProduced} already produced`,
    ].join(" · "),
    needYou: t.needYou > 0 ? `${t.needYou} need you` : null,
  };
}

export interface RowView {
  key: number;
  name: string;
  path: string;
  label: string;
  reason: string | null;
  removed: string | null;
  kept: string | null;
  open: { label: string; path: string; page: number | null } | null;
  details: string | null;
}

export function rowView(r: RunRow): RowView {
  const warnings = r.output?.warnings_count ?? 0;
  const check = checkNotPassed(r) ? ` · release check: ${r.output!.audit_overall ?? "not passed"} — do not send this output` : "";
  const kept = r.output?.exclusions_applied ?? r.exclusionsKept ?? 0;
  const page = r.pages && r.pages.length > 0 ? r.pages[0] + 1 : null;
  let open: RowView["open"] = null;
  if (r.disposition !== "cancelled") {
    const target = r.output ? r.output.path : r.source.path;
    const label = r.output ? (page ? `Open output at page ${page}` : "Open output") : page ? `Open at page ${page}` : "Open";
    open = { label, path: target, page };
  }
  return {
    key: r.index,
    name: r.source.name,
    path: r.source.path,
    label: DISPOSITION_LABELS[r.disposition],
    reason: r.reason ? reasonText(r.reason) : null,
    removed: r.output
      ? `${r.output.occurrences_removed} occurrence(s) removed` + (warnings === 1 ? " · 1 warning" : warnings > 1 ? ` · ${warnings} warnings` : "") + check
      : null,
    kept: kept > 0 ? `${kept} occurrence(s) kept visible inside a profile exclusion` : null,
    open,
    details: r.operatorMessage ?? null,
  };
}

export type GroupLine =
  | { kind: "row"; row: RowView }
  | { kind: "cancelled"; text: string; count: number }
  | { kind: "more"; label: string }
  | { kind: "folded"; label: string };

const FOLDED: Partial<Record<GroupKey, (n: number) => string>> = {
  none: (n) => `Show ${n} — no supplied term was found in these; no output was written`,
  already: (n) => `Show ${n} — carried from the earlier run in this folder, re-checked against these terms`,
};

// The lines of one group after the run: "Needs you" shows five rows that are not cancelled and folds its
// cancelled rows into one line; "No occurrences" and "Already produced" start folded; the others show five.
// Unfolding ("needs", "needs-cancelled" or a group key) lasts for the life of the screen.
export function groupLines(key: GroupKey, rows: readonly RunRow[], running: boolean, unfolded: ReadonlySet<string>): GroupLine[] {
  const all = (list: readonly RunRow[]): GroupLine[] => list.map((r) => ({ kind: "row", row: rowView(r) }));
  const five = (list: readonly RunRow[], total: number, open: boolean): GroupLine[] =>
    open || list.length <= 5 ? all(list) : [...all(list.slice(0, 5)), { kind: "more", label: `Show all ${total}` }];
  if (running) return all(rows);
  if (key === "needs") {
    const others = rows.filter((r) => r.disposition !== "cancelled");
    const cancelled = rows.filter((r) => r.disposition === "cancelled");
    const lines = five(others, rows.length, unfolded.has("needs"));
    if (cancelled.length > 1 && !unfolded.has("needs-cancelled"))
      lines.push({ kind: "cancelled", text: `${cancelled[0].source.name} … and ${cancelled.length - 1} more`, count: cancelled.length });
    else lines.push(...all(cancelled));
    return lines;
  }
  if (unfolded.has(key)) return all(rows);
  const folded = FOLDED[key];
  if (folded) return [{ kind: "folded", label: folded(rows.length) }];
  return five(rows, rows.length, false);
}

export function keyNote(r: ManifestRecord): string | null {
  if (r.oneTimeKey) return "one-time keys";
  if (r.sealedByThisInstall === true) return "sealed by this install";
  if (r.sealedByThisInstall === false) return "not this install's key";
  return null;
}

export function recordStrip(r: ManifestRecord): string {
  const fp = r.fingerprint ? r.fingerprint.split(":").slice(0, 8).join(":") : null;
  return [r.name, keyNote(r), fp].filter((x): x is string => !!x).join(" · ");
}

export type Action = "continue" | "openFolder" | "productionLog" | "privilegeLog" | "another" | "stop";

export interface ActionView {
  action: Action;
  label: string;
  primary: boolean;
  disabled?: boolean;
}

export function actions(v: RunView): ActionView[] {
  if (v.running)
    return [{ action: "stop", label: v.stopping ? "Stopping after this file…" : "Stop after this file", primary: true, disabled: v.stopping }];
  if (v.error || v.state.status === "in_progress") return [{ action: "another", label: "Redact another folder", primary: true }];
  const status = displayStatus(v);
  const need = v.state.files.filter(needsYou).length;
  const out: ActionView[] = [];
  const canContinue = status !== "complete" && need > 0;
  if (canContinue) {
    const label =
      status === "cancelled"
        ? need === 1
          ? "Continue the run (1 file)"
          : `Continue the run (${need} files)`
        : need === 1
          ? "Re-run the file that needs you"
          : `Re-run the ${need} files that need you`;
    out.push({ action: "continue", label, primary: true });
  }
  out.push({ action: "openFolder", label: "Open output folder", primary: status === "complete" });
  out.push({ action: "productionLog", label: "Export production log (CSV)", primary: false });
  out.push({ action: "privilegeLog", label: "Export privilege log (CSV)…", primary: false });
  out.push({ action: "another", label: "Redact another folder", primary: !canContinue && status !== "complete" });
  return out;
}

export const FOOTER =
  "“No occurrences” means the terms were not found in the page text, comments, form fields, document properties or bookmarks. A file with an attachment, or with a page that has a large image beside its text, is listed as not searchable. Text inside images is never read, and an image covering less than a tenth of a page (a letterhead logo) does not stop a page counting as searched.";
