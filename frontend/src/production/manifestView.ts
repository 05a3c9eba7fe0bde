// What the manifest verification dialog shows for an answer of verify_batch_manifest. A valid manifest is
// intact and self-consistent; who sealed it is said only from whether this installation's key did, never
// from the one-time-key flag, which is a claim written inside the content.
import { DISPOSITION_LABELS, isDone, reasonText, type Disposition, type Reason } from "./record";

export type Look = "safe" | "review" | "blocking" | "error" | "cannot" | "running";

export interface ManifestVerification {
  verdict: string;
  reason: string | null;
  fingerprint: string | null;
  key_id?: string | null;
  one_time_key: boolean | null;
  sealed_by_this_install: boolean | null;
  outputs_missing: number;
  outputs_differ: number;
  manifest: {
    run: { status: string };
    files: {
      index: number;
      source: { name: string };
      disposition: string;
      reason: { code: string; count: number | null } | null;
      output: { name: string; sidecars_missing?: boolean; all_passed?: boolean; audit_overall?: string | null } | null;
    }[];
    totals: Record<string, number>;
  } | null;
  outputs: { index: number; name: string; present: boolean; sha256_matches: boolean }[];
}

export const UNREADABLE: ManifestVerification = {
  verdict: "unreadable",
  reason: "The file could not be read.",
  fingerprint: null,
  one_time_key: null,
  sealed_by_this_install: null,
  outputs_missing: 0,
  outputs_differ: 0,
  manifest: null,
  outputs: [],
};

export const INTACT = "intact and self-consistent";

// Who sealed it, from the installation's own answer only.
export function sealerNote(sealedByThisInstall: boolean | null): string {
  if (sealedByThisInstall === true) return "sealed by this install's key";
  return "not this install's key — the seal shows the record is unchanged, not who made it";
}

export interface Banner {
  look: Look;
  title: string;
  line: string;
}

const TITLE = "Signed production manifest — ";

// An output the record lists whose own release check did not pass.
const checkNotPassed = (o: { all_passed?: boolean; audit_overall?: string | null } | null) =>
  o !== null && (o.all_passed === false || (o.audit_overall != null && o.audit_overall !== "pass"));

export function manifestBanner(v: ManifestVerification): Banner {
  if (v.verdict === "valid" && v.manifest) {
    const line = [v.fingerprint ? `Seal ${v.fingerprint}` : null, INTACT, sealerNote(v.sealed_by_this_install)]
      .filter((x): x is string => x !== null)
      .join(" · ");
    const status = v.manifest.run.status;
    if (status === "complete" && (v.outputs_missing > 0 || v.outputs_differ > 0))
      return {
        look: "review",
        title: `${TITLE}complete production, but ${v.outputs_missing} output(s) missing and ${v.outputs_differ} changed beside it`,
        line,
      };
    const notPassed = v.manifest.files.filter((f) => checkNotPassed(f.output)).length;
    if (status === "complete" && notPassed > 0)
      return { look: "review", title: `${TITLE}complete production, but ${notPassed} output(s) did not pass their release check`, line };
    if (status === "complete" && v.one_time_key === true)
      return { look: "review", title: `${TITLE}complete production, one-time key`, line };
    if (status === "complete") return { look: "safe", title: `${TITLE}complete production`, line };
    if (status === "incomplete") return { look: "blocking", title: `${TITLE}incomplete production`, line };
    if (status === "cancelled") return { look: "error", title: `${TITLE}the run was stopped`, line };
    return { look: "review", title: `${TITLE}the run did not finish`, line };
  }
  const line = v.reason ?? "";
  if (v.verdict === "unsupported") return { look: "cannot", title: "Not a production manifest this version can read", line };
  if (v.verdict === "not_sealed") return { look: "error", title: "Not a signed production manifest", line };
  if (v.verdict === "unreadable") return { look: "cannot", title: "The manifest could not be checked", line };
  return { look: "error", title: "Seal broken — this manifest was changed after it was signed", line };
}

export interface ManifestRowView {
  index: number;
  source: string;
  label: string;
  reason: string | null;
  output: string | null;
  highlighted: boolean;
}

export interface ManifestBody {
  summary: string;
  note: string;
  rows: ManifestRowView[];
}

export const HASH_NOTE =
  "The manifest records each output by its hash; it does not vouch for an output's content. Verify each output on its own.";

export function manifestBody(v: ManifestVerification): ManifestBody | null {
  if (v.verdict !== "valid" || !v.manifest) return null;
  const t = v.manifest.totals;
  const summary = `${t.files} file(s) · ${(t.produced ?? 0) + (t.already_produced ?? 0)} produced · ${t.no_occurrences ?? 0} with no occurrences · ${t.needs_you ?? 0} need you`;
  const needs = (d: string) => !isDone(d as Disposition);
  const ordered = [...v.manifest.files.filter((f) => needs(f.disposition)), ...v.manifest.files.filter((f) => !needs(f.disposition))];
  const rows = ordered.map((f) => {
    let output: string | null = null;
    let highlighted = false;
    if (f.output) {
      const check = v.outputs.find((o) => o.index === f.index);
      const state = !check || !check.present ? "Output not found beside the manifest" : check.sha256_matches ? "Output present · hash matches" : "Output present · HASH DIFFERS";
      const notPassed = checkNotPassed(f.output);
      highlighted = !(check && check.present && check.sha256_matches) || notPassed;
      output = `${f.output.name} — ${state}${f.output.sidecars_missing ? " · reports missing" : ""}${notPassed ? " · release check NOT passed — do not send it" : ""}`;
    }
    return {
      index: f.index,
      source: f.source.name,
      label: DISPOSITION_LABELS[f.disposition as Disposition] ?? f.disposition,
      reason: f.reason ? reasonText(f.reason as Reason) : null,
      output,
      highlighted,
    };
  });
  return { summary, note: HASH_NOTE, rows };
}
