// Continuing a production: every output an earlier run left in the output folder is proven to be exactly
// what this run would make from the same source bytes, and is then carried into the new record instead of
// redone. An output that cannot be proven blocks the run with a sentence naming it: a batch never replaces
// a file.
import { errorText } from "../shell/bridge/errors";
import type { FileAnalysis, PlanEntry, RunMatcher } from "./runLoop";
import { inFolder, type RowOutput, type RunRow } from "./record";
import {
  exhibitResultError,
  markExhibit,
  sameNumbering,
  stampBatesFrom,
  type BatesNumbering,
  type BatesRange,
  type ExhibitSettings,
} from "./stamps";

export interface EarlierRow {
  index: number;
  source: { name: string; sha256: string | null; bytes?: number | null; pages: number | null };
  disposition: string;
  reason?: unknown;
  output: {
    name: string;
    sha256: string;
    sealed?: boolean;
    audit_schema: string;
    audit_log: string;
    seal_public_key: string | null;
    warnings_count: number;
    occurrences_removed: number;
    labels_applied: number;
    exclusions_applied?: number;
  } | null;
  bates: BatesRange | null;
}

export interface EarlierManifest {
  run: { id: string; status?: string };
  terms: { count: number; case_sensitive_terms: number; whole_word_terms: number; regex_terms: number; mac: string | null };
  matter_profile: { fingerprint: string; effective_fingerprint: string; edited?: boolean } | null;
  bates: BatesNumbering | null;
  naming?: { template: string; pinned_date: string };
  files: EarlierRow[];
}

export interface EarlierItem {
  manifest: EarlierManifest;
  fingerprint: string;
  key_id: string;
}

export interface CarriedOutput {
  sourceSha256: string;
  sourceBytes: number;
  sourcePages?: number;
  sidecarsMissing: boolean;
  bates?: BatesRange;
  exhibitOrdinal?: number;
  output: RowOutput;
}

export interface TermContext {
  matcher: RunMatcher;
  typed: { caseSensitive: boolean; wholeWord: boolean } | null;
  mac: string | null;
  profile: { fingerprint: string; effectiveFingerprint: string; edited: boolean } | null;
}

export interface ContinuationServices {
  pathExists(path: string): Promise<boolean>;
  readFile(path: string): Promise<Uint8Array>;
  sha256(bytes: Uint8Array): Promise<string>;
  verifyAudit(pdf: Uint8Array, sourceInput: Uint8Array): Promise<Record<string, unknown>>;
  outputAttachmentsClean(pdf: Uint8Array): Promise<boolean>;
}

export interface ContinuationRequest {
  entries: PlanEntry[];
  earlier: EarlierItem[];
  outputDir: string;
  context: TermContext | null;
  bates?: BatesNumbering;
  exhibit?: ExhibitSettings;
  exhibitOrdinals: ReadonlyMap<string, number>;
}

const isProducedRow = (r: EarlierRow) => (r.disposition === "produced" || r.disposition === "already_produced") && r.output !== null;

// Matches renamed sources to their earlier outputs by content, before any blocker is computed.
export async function matchRenamedSources(r: ContinuationRequest, s: ContinuationServices): Promise<void> {
  if (r.earlier.length === 0) return;
  const planned = new Set(r.entries.map((e) => e.outputName.toLowerCase()));
  const candidates = r.earlier.flatMap((m) =>
    m.manifest.files.filter((row) => isProducedRow(row) && row.source.sha256 && !planned.has(row.output!.name.toLowerCase())),
  );
  if (candidates.length === 0) return;
  const digests = new Map<PlanEntry, string>();
  for (const e of r.entries) {
    if (await s.pathExists(e.outputPath)) continue;
    try {
      digests.set(e, await s.sha256(await s.readFile(e.sourcePath)));
    } catch {
      // left as planned
    }
  }
  const moved = new Set<PlanEntry>();
  for (const sameName of [true, false]) {
    for (const [e, digest] of digests) {
      if (moved.has(e)) continue;
      const c = candidates.find(
        (row) =>
          row.source.sha256 === digest &&
          (!sameName || row.source.name === e.sourceName) &&
          !planned.has(row.output!.name.toLowerCase()),
      );
      if (!c) continue;
      const path = inFolder(r.outputDir, c.output!.name);
      if (!(await s.pathExists(path))) continue;
      e.outputName = c.output!.name;
      e.outputPath = path;
      planned.add(c.output!.name.toLowerCase());
      moved.add(e);
    }
  }
}

class Blocked {
  constructor(readonly sentence: string) {}
}

function hasTextlessRuleFailure(output: FileAnalysis, source: FileAnalysis | null): boolean {
  if (output.pagesWithoutText.length === 0) return false;
  if (output.textlessPagesWithImages.length > 0 || !source || source.pages !== output.pages) return true;
  return output.pagesWithoutText.some(
    (p) => source.pagesWithoutText.includes(p) || source.unreadablePages.includes(p) || source.pagesWithImages.includes(p),
  );
}

// The seven proofs of one existing output; a CarriedOutput, or the sentence that blocks the run.
export async function proveExistingOutput(
  entry: PlanEntry,
  r: ContinuationRequest,
  s: ContinuationServices,
): Promise<CarriedOutput | string> {
  const out = entry.outputName;
  const doesNotVerify = `${out} exists but does not verify against its source — a batch never replaces a file.`;
  const currentTerms = `${out} exists but does not verify against the current terms — a batch never replaces a file.`;
  let found: { row: EarlierRow; manifest: EarlierManifest } | null = null;
  for (const m of r.earlier) {
    const row = m.manifest.files.find((x) => isProducedRow(x) && x.output!.name === out);
    if (row) {
      found = { row, manifest: m.manifest };
      break;
    }
  }
  if (!found || !found.row.source.sha256)
    return `${out} already exists in the output folder and no verified production manifest records it — a batch never replaces a file.`;
  const { row, manifest } = found;
  const recorded = row.output!;
  try {
    let source: Uint8Array;
    let output: Uint8Array;
    try {
      source = await s.readFile(entry.sourcePath);
      output = await s.readFile(entry.outputPath);
    } catch {
      throw new Blocked(doesNotVerify);
    }
    const sourceSha = await s.sha256(source);
    if (sourceSha !== row.source.sha256)
      throw new Blocked(`${entry.sourceName} changed since ${out} was produced — a batch never replaces a file.`);
    if ((await s.sha256(output)) !== recorded.sha256) throw new Blocked(doesNotVerify);
    const ctx = r.context;
    if (ctx && !sameNumbering(manifest.bates, r.bates))
      throw new Blocked(
        `${out} was produced with different Bates numbering (or none) from this run's — a batch never replaces a file, and no number is given twice. Use a new output folder.`,
      );

    let rebuilt = source;
    if (row.bates) {
      if (!manifest.bates) throw new Blocked(doesNotVerify);
      const stamped = await stampBatesFrom(rebuilt, manifest.bates, row.bates.first);
      if (stamped.skipped.length > 0 || stamped.labels !== row.bates.last - row.bates.first + 1) throw new Blocked(doesNotVerify);
      rebuilt = stamped.bytes;
    }
    let exhibitOrdinal: number | undefined;
    if (r.exhibit) {
      exhibitOrdinal = r.exhibitOrdinals.get(out);
      if (exhibitOrdinal === undefined) throw new Blocked(doesNotVerify);
      const mark = await markExhibit(rebuilt, r.exhibit, exhibitOrdinal);
      if (exhibitResultError(r.exhibit, mark, row.source.pages)) throw new Blocked(doesNotVerify);
      rebuilt = mark.bytes;
    }

    const v = await s.verifyAudit(output, rebuilt);
    const sealOk = v.audit_v2_recognized === true && v.audit_v2_seal_valid === true && v.audit_v2_validation_error == null && v.user_verdict === "safe_to_send";
    const inputOk = v.input_matches_source === true || (!ctx && !r.exhibit && v.input_matches_source === false);
    if (!sealOk || !inputOk) throw new Blocked(doesNotVerify);

    if (ctx) {
      const mp = manifest.matter_profile;
      const rp = ctx.profile;
      const sameProfile = !mp && !rp ? true : !!mp && !!rp && mp.fingerprint === rp.fingerprint && mp.effective_fingerprint === rp.effectiveFingerprint;
      if (!sameProfile)
        throw new Blocked(`${out} was produced with a different matter profile (or none) — a batch never replaces a file. Use a new output folder.`);
      const check = (v.audit_v2_release_check ?? null) as { matter_profile?: Record<string, unknown> | null } | null;
      const reported = check?.matter_profile ?? null;
      const reportOk =
        !reported && !rp
          ? true
          : !!reported &&
            !!rp &&
            reported.fingerprint === rp.fingerprint &&
            reported.effective_fingerprint === rp.effectiveFingerprint &&
            reported.edited === rp.edited &&
            Number(reported.exclusions_applied ?? 0) === (recorded.exclusions_applied ?? 0);
      if (!reportOk)
        throw new Blocked(`${out} exists but its sealed report does not carry this run's matter profile — a batch never replaces a file. Use a new output folder.`);
      const t = manifest.terms;
      const n = ctx.matcher.runTerms.length;
      const typedOk =
        !ctx.typed ||
        (t.case_sensitive_terms === (ctx.typed.caseSensitive ? n : 0) &&
          t.whole_word_terms === (ctx.typed.wholeWord ? n : 0) &&
          t.regex_terms === 0);
      if (t.count !== n || !typedOk || ctx.mac === null || ctx.mac !== t.mac)
        throw new Blocked(`${out} was produced by a run with a different term list or search options — a batch never replaces a file. Use a new output folder.`);
      let excused: unknown;
      if (ctx.profile) {
        const plan = await ctx.matcher.plan(source, await ctx.matcher.analyse(source));
        if (plan.excluded !== (recorded.exclusions_applied ?? 0)) throw new Blocked(currentTerms);
        excused = plan.excused;
      }
      if ((await ctx.matcher.present(output, excused)).length > 0) throw new Blocked(currentTerms);
      const after = await ctx.matcher.analyse(output);
      if (
        after.matchCount > 0 ||
        after.unreadablePages.length > 0 ||
        after.pagesWithImages.length > 0 ||
        after.surfaces.annotationAttachments > 0 ||
        after.surfaces.annotations + after.surfaces.formFields + after.surfaces.metadata + after.surfaces.outline > 0
      )
        throw new Blocked(currentTerms);
      if (after.pagesWithoutText.length > 0) {
        const before = await ctx.matcher.analyse(source).catch(() => null);
        if (hasTextlessRuleFailure(after, before)) throw new Blocked(currentTerms);
      }
      if (!(await s.outputAttachmentsClean(output))) throw new Blocked(currentTerms);
    }

    const sidecarsMissing = !((await s.pathExists(entry.outputPath + ".audit.json")) && (await s.pathExists(entry.outputPath + ".audit.html")));
    const overall = typeof v.audit_v2_overall === "string" ? v.audit_v2_overall : null;
    const folder = entry.outputPath.slice(0, entry.outputPath.length - entry.outputName.length);
    return {
      sourceSha256: sourceSha,
      sourceBytes: source.length,
      ...(row.source.pages != null ? { sourcePages: row.source.pages } : {}),
      sidecarsMissing,
      ...(row.bates ? { bates: { ...row.bates } } : {}),
      ...(exhibitOrdinal !== undefined ? { exhibitOrdinal } : {}),
      output: {
        path: entry.outputPath,
        name: recorded.name,
        sha256: recorded.sha256,
        sealed: v.audit_v2_seal_valid === true,
        all_passed: overall === "pass",
        audit_overall: overall,
        audit_schema: recorded.audit_schema,
        audit_log_path: folder + recorded.audit_log,
        seal_public_key: recorded.seal_public_key,
        warnings_count: recorded.warnings_count,
        occurrences_removed: recorded.occurrences_removed,
        labels_applied: recorded.labels_applied,
        exclusions_applied: recorded.exclusions_applied ?? 0,
        sidecars_missing: sidecarsMissing,
      },
    };
  } catch (e) {
    if (e instanceof Blocked) return e.sentence;
    return doesNotVerify;
  }
}

// Attaches a CarriedOutput to every entry whose output exists, or answers the blockers.
export async function proveExistingOutputs(r: ContinuationRequest, s: ContinuationServices): Promise<string[]> {
  const blockers: string[] = [];
  const exists = await Promise.all(r.entries.map((e) => s.pathExists(e.outputPath)));
  for (const [i, e] of r.entries.entries()) {
    if (!exists[i]) continue;
    const proof = await proveExistingOutput(e, r, s);
    if (typeof proof === "string") blockers.push(proof);
    else e.carried = proof;
  }
  return blockers;
}

// The row of a carried output when the loop reaches it. Neither counter moves.
export async function carriedRow(
  entry: PlanEntry,
  index: number,
  bates: BatesNumbering | undefined,
  exhibit: ExhibitSettings | undefined,
  s: Pick<ContinuationServices, "readFile" | "sha256">,
): Promise<RunRow> {
  const c = entry.carried!;
  const base = { index, source: { path: entry.sourcePath, name: entry.sourceName } };
  const failed = (code: "destination_exists" | "read_failed", message: string): RunRow => ({
    ...base,
    disposition: "failed",
    reason: { code, count: null },
    operatorMessage: message,
  });
  if (!!bates !== !!c.bates)
    return failed("destination_exists", `${entry.outputName} exists, but its Bates numbering does not match this run's; the existing output was not replaced.`);
  if (!!exhibit !== (c.exhibitOrdinal !== undefined))
    return failed("destination_exists", `${entry.outputName} exists, but its exhibit marks do not match this run's; the existing output was not replaced.`);
  let sourceSha: string;
  let outputSha: string;
  try {
    sourceSha = await s.sha256(await s.readFile(entry.sourcePath));
    outputSha = await s.sha256(await s.readFile(entry.outputPath));
  } catch (e) {
    return failed("read_failed", errorText(e));
  }
  if (sourceSha !== c.sourceSha256 || outputSha !== c.output.sha256)
    return failed(
      "destination_exists",
      `${entry.sourceName} or ${entry.outputName} changed after the run started; the existing output was not replaced.`,
    );
  return {
    ...base,
    source: {
      ...base.source,
      sha256: c.sourceSha256,
      bytes: c.sourceBytes,
      ...(c.sourcePages !== undefined ? { pages: c.sourcePages } : {}),
    },
    disposition: "already_produced",
    output: { ...c.output, sidecars_missing: c.sidecarsMissing },
    ...(c.bates ? { bates: { ...c.bates } } : {}),
  };
}
