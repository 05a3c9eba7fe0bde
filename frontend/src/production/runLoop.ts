// The folder run's loop: files strictly one after another, each searched, planned, stamped and handed to the
// verified delivery road; one row per input; the manifest rewritten before the first file, after every file
// not cancelled and at the end. A file that cannot be handled safely becomes a row needing the user and the
// run goes on; only a failure outside a file ends the run.
import type { RunTerm } from "../profiles/termLists";
import type { Surfaces } from "../profiles/documentSurfaces";
import type { DeliveryAnswer, Stamp } from "../redaction/exportRoad";
import type { DeliverySummary } from "../redaction/deliveryCommands";
import type { RegionInput } from "../redaction/deliveryCommands";
import { errorText } from "../shell/bridge/errors";
import {
  isDone,
  manifestText,
  typedTermSummary,
  type Reason,
  type ReasonCode,
  type RowOutput,
  type RunRow,
  type RunState,
  type TermSummary,
} from "./record";
import {
  BatesCounter,
  ExhibitCounter,
  exhibitError,
  exhibitResultError,
  folderBatesError,
  batesError,
  DEFAULT_BATES_PLACEMENT,
  markExhibit,
  stampBatesFrom,
  type BatesNumbering,
  type ExhibitSettings,
} from "./stamps";
import type { CarriedOutput } from "./continuation";

export const ENCRYPT_NOTICE =
  'Redact a folder can\'t produce password-protected files yet: the check that the original text is gone can\'t read encrypted output. Turn off "Encrypt output" before running a folder, or encrypt the results afterwards. Nothing was written.';

export interface PlanEntry {
  sourcePath: string;
  sourceName: string;
  outputPath: string;
  outputName: string;
  carried?: CarriedOutput;
}

export interface RunPlan {
  entries: PlanEntry[];
  blockers: string[];
  pinnedDate: string;
  batesFirst?: number;
  exhibitFirst?: number;
  // The earlier productions' exhibit ordinals by output name, for carried outputs.
  resumes: string | null;
}

// What one file's term search found (the document analysis of a folder run).
export interface FileAnalysis {
  pages: number;
  unreadablePages: number[];
  pagesWithoutText: number[];
  pagesWithImages: number[];
  textlessPagesWithImages: number[];
  surfaces: Surfaces;
  // Matches on the page text, as region planning takes them.
  matchCount: number;
  matchPages: number[];
}

export interface RegionPlanResult {
  regions: RegionInput[];
  stamps: Stamp[];
  blockers: string[];
  excluded: number;
  // The excused occurrences of a profile run, handed back to the presence checks.
  excused?: unknown;
}

// The term side of a run: typed terms or a matter profile.
export interface RunMatcher {
  summary: TermSummary;
  runTerms: RunTerm[];
  exclusions: string[];
  labels: string[]; // the labels the run draws
  searched: number; // the number of strings the survivor sentence counts
  isProfile: boolean;
  profileRequest(excluded: number): unknown | null;
  analyse(bytes: Uint8Array): Promise<FileAnalysis>;
  // The supplied terms still present in these bytes (page text presence check).
  present(bytes: Uint8Array, excused?: unknown, labels?: readonly string[]): Promise<string[]>;
  plan(bytes: Uint8Array, analysis: FileAnalysis): Promise<RegionPlanResult>;
  // The names that a regular-expression row hits, for runs with such rows; throws when a pattern
  // cannot be evaluated.
  namesHit?(names: readonly string[]): Promise<Set<string>>;
}

export interface DeliveryCall {
  input: Uint8Array;
  out: string;
  sourceName: string;
  // Every region is drawn as a plain black box (under its label when it has one), as the setup says.
  drawBox: true;
  regionInputs: RegionInput[];
  stamps: Stamp[];
  matterProfile: unknown | null;
  verifySurvivors(staged: Uint8Array): Promise<string[]>;
  survivorFailure(survivors: string[]): string;
  verifyThrewFailure(error: unknown): string;
  stampTallyFailure?(tally: { applied: number; unencodable: number; overflow: number }): string | null;
}

export interface RunServices {
  readFile(path: string): Promise<Uint8Array>;
  sha256(bytes: Uint8Array): Promise<string>;
  // The verified delivery road, publishing with refuseIfExists.
  deliver(call: DeliveryCall): Promise<DeliveryAnswer>;
  writeManifest(manifestJson: string, terms: RunTerm[], exclusions: string[]): Promise<string>;
  carriedRow(entry: PlanEntry, index: number, bates: BatesNumbering | undefined, exhibit: ExhibitSettings | undefined): Promise<RunRow>;
  now(): Date;
  unencodable(labels: readonly string[]): string[];
}

export interface RunRequest {
  runId: string;
  sourceDir: string;
  outputDir: string;
  template: string;
  plan: RunPlan;
  matcher: RunMatcher;
  bates?: BatesNumbering;
  exhibit?: ExhibitSettings;
  encrypt: boolean;
  cancelled(): boolean;
  onRow(row: RunRow, state: RunState): void;
}

export interface RunOutcome {
  state: RunState;
  manifestPath: string | null;
  error: string | null;
}

export { typedTermSummary };

class FileEnd {
  constructor(readonly row: Omit<RunRow, "index" | "source"> & { source?: Partial<RunRow["source"]> }) {}
}

const end = (disposition: RunRow["disposition"], code: ReasonCode | null, count: number | null = null, extra: Partial<RunRow> = {}) =>
  new FileEnd({ disposition, ...(code ? { reason: { code, count } as Reason } : {}), ...extra });

const SURFACES: [keyof Surfaces, ReasonCode, string][] = [
  ["annotations", "terms_in_annotations", "comment(s) or link(s)"],
  ["formFields", "terms_in_form_fields", "form field(s)"],
  ["metadata", "terms_in_metadata", "document propert(ies)"],
  ["outline", "terms_in_outline", "bookmark(s)"],
];

export function unlocatedMessage(terms: readonly string[]): string {
  return `${terms.length} supplied term(s) are in the text but could not be located on a page: ${terms.slice(0, 10).join(", ")}`;
}

// The reason a thrown delivery error gives, from its text.
export function deliveryErrorReason(text: string): ReasonCode {
  if (text.includes("a file already exists at the destination")) return "destination_exists";
  if (text.includes("a sidecar from an earlier export already exists")) return "sidecar_exists";
  if (text.includes("publish") || text.includes("write output")) return "commit_failed";
  return "prepare_failed";
}

export function isoNow(d: Date): string {
  return d.toISOString();
}

// Processes one new file. Counters are only peeked; the caller commits after a produced row.
async function processFile(
  entry: PlanEntry,
  r: RunRequest,
  s: RunServices,
  counters: { bates: BatesCounter | null; exhibit: ExhibitCounter | null },
  labelsReason: Reason | null,
): Promise<Omit<RunRow, "index">> {
  const source: RunRow["source"] = { path: entry.sourcePath, name: entry.sourceName };
  try {
    let bytes: Uint8Array;
    try {
      bytes = await s.readFile(entry.sourcePath);
      source.sha256 = await s.sha256(bytes);
      source.bytes = bytes.length;
    } catch (e) {
      throw end("failed", "read_failed", null, { operatorMessage: errorText(e) });
    }
    let analysis: FileAnalysis;
    try {
      analysis = await r.matcher.analyse(bytes);
    } catch (e) {
      if (e !== null && typeof e === "object" && (e as { name?: string }).name === "PasswordProtected")
        throw end("skipped_encrypted", "password_protected");
      throw end("failed", "analyse_failed", null, { operatorMessage: errorText(e) });
    }
    source.pages = analysis.pages;
    const pageClasses: [number[], ReasonCode][] = [
      [analysis.unreadablePages, "pages_unreadable"],
      [analysis.pagesWithoutText, "pages_without_text"],
      [analysis.pagesWithImages, "pages_with_images"],
    ];
    for (const [pages, code] of pageClasses)
      if (pages.length > 0) throw end("not_searchable", code, pages.length, { pages: [...pages] });
    if (analysis.surfaces.attachments > 0) throw end("not_searchable", "attachments_present", analysis.surfaces.attachments);

    const outside = SURFACES.filter(([key]) => analysis.surfaces[key] > 0);
    if (outside.length > 0) {
      const [key, code] = outside[0];
      const list = outside.map(([k, , label]) => `${analysis.surfaces[k]} ${label}`).join(", ");
      throw end("unresolved", code, analysis.surfaces[key], {
        operatorMessage: `Supplied terms appear outside the page text: ${list}. Nothing was written.`,
      });
    }

    const checkSource = async (excused?: unknown, kept?: number) => {
      let present: string[];
      try {
        present = await r.matcher.present(bytes, excused);
      } catch (e) {
        throw end("failed", "source_check_threw", null, { operatorMessage: errorText(e) });
      }
      if (present.length > 0)
        throw end("unresolved", "terms_unlocated", present.length, { operatorMessage: unlocatedMessage(present) });
      throw end("no_occurrences", null, null, kept ? { exclusionsKept: kept } : {});
    };
    if (analysis.matchCount === 0) await checkSource();
    if (labelsReason) throw end("unresolved", labelsReason.code, labelsReason.count);

    const plan = await r.matcher.plan(bytes, analysis);
    if (plan.blockers.length === 0 && plan.regions.length === 0 && plan.excluded > 0 && r.matcher.isProfile)
      await checkSource(plan.excused, plan.excluded);
    if (plan.blockers.length > 0)
      throw end("unresolved", "plan_blockers", plan.blockers.length, {
        operatorMessage: plan.blockers.join("\n"),
        pages: [...new Set(analysis.matchPages)].sort((a, b) => a - b),
      });

    let input = bytes;
    let batesRange: { first: number; last: number } | undefined;
    if (r.bates && counters.bates) {
      const first = counters.bates.peek();
      const refuse = (problem: string) =>
        end("failed", "prepare_failed", null, {
          operatorMessage: `Bates numbering: ${problem} Nothing was written and no number was used.`,
        });
      const startError = batesError(analysis.pages, { ...r.bates, start: first, ...DEFAULT_BATES_PLACEMENT });
      if (startError) throw refuse(startError);
      let stamped;
      try {
        stamped = await stampBatesFrom(input, r.bates, first);
      } catch (e) {
        throw refuse(`the stamp could not be applied (${errorText(e)}).`);
      }
      if (stamped.skipped.length > 0)
        throw refuse(`${stamped.skipped.length} page(s) could not be numbered (unsupported page rotation).`);
      if (stamped.labels === 0 || stamped.labels !== analysis.pages)
        throw refuse(`${stamped.labels} of ${analysis.pages} page(s) were numbered.`);
      const countError = batesError(stamped.labels, { ...r.bates, start: first, ...DEFAULT_BATES_PLACEMENT });
      if (countError) throw refuse(countError);
      input = stamped.bytes;
      batesRange = { first, last: first + stamped.labels - 1 };
    }
    let ordinal: number | undefined;
    if (r.exhibit && counters.exhibit) {
      ordinal = counters.exhibit.peek();
      const refuse = (problem: string) =>
        end("failed", "prepare_failed", null, {
          operatorMessage: `Exhibit marks: ${problem} Nothing was written and no label was used.`,
        });
      let mark;
      try {
        mark = await markExhibit(input, r.exhibit, ordinal);
      } catch (e) {
        throw refuse(`the mark could not be applied (${errorText(e)}).`);
      }
      const problem = exhibitResultError(r.exhibit, mark, analysis.pages);
      if (problem) throw refuse(problem);
      input = mark.bytes;
    }

    const planned = plan.stamps.length;
    let refusalReason: Reason | null = null;
    const fail = (reason: Reason, sentence: string) => {
      refusalReason = reason;
      return sentence;
    };
    let answer: DeliveryAnswer;
    try {
      answer = await s.deliver({
        input,
        out: entry.outputPath,
        sourceName: entry.sourceName,
        drawBox: true,
        regionInputs: plan.regions,
        stamps: plan.stamps,
        matterProfile: r.matcher.profileRequest(plan.excluded),
        verifySurvivors: (staged) => r.matcher.present(staged, plan.excused, plan.stamps.map((x) => x.text)),
        survivorFailure: (found) =>
          fail(
            { code: "survivors_remaining", count: found.length },
            `${found.length} of ${r.matcher.searched} supplied term(s) are STILL present after removal: ${found.slice(0, 10).join(", ")}`,
          ),
        verifyThrewFailure: (e) =>
          fail({ code: "survivor_check_threw", count: null }, `could not verify the supplied terms were removed (${errorText(e)})`),
        stampTallyFailure:
          planned > 0
            ? (tally) =>
                tally.applied < planned
                  ? fail({ code: "labels_short", count: planned - tally.applied }, `only ${tally.applied} of ${planned} substitute label(s) could be drawn`)
                  : null
            : undefined,
      });
    } catch (e) {
      const text = errorText(e);
      throw end("failed", deliveryErrorReason(text), null, { operatorMessage: text });
    }
    if (!answer.ok) {
      const reason: Reason = refusalReason ?? { code: "survivor_check_threw", count: null };
      throw end("failed", reason.code, reason.count, { operatorMessage: answer.reason });
    }
    const summary: DeliverySummary = answer.summary;
    const output: RowOutput = {
      path: entry.outputPath,
      name: entry.outputName,
      sha256: String(summary.published_sha256 ?? ""),
      sealed: summary.sealed === true,
      all_passed: summary.all_passed === true,
      audit_overall: typeof summary.audit_v2_overall === "string" ? summary.audit_v2_overall : null,
      audit_schema: String(summary.audit_schema ?? ""),
      audit_log_path: String(summary.audit_log_path ?? ""),
      seal_public_key: typeof summary.signature_public_key === "string" ? summary.signature_public_key : null,
      warnings_count: Array.isArray(summary.warnings) ? summary.warnings.length : 0,
      occurrences_removed: plan.regions.length,
      labels_applied: answer.tally?.applied ?? 0,
      ...(r.matcher.isProfile ? { exclusions_applied: plan.excluded } : {}),
    };
    return { source, disposition: "produced", output, ...(batesRange ? { bates: batesRange } : {}), ...(ordinal !== undefined ? { exhibitOrdinal: ordinal } : {}) } as Omit<RunRow, "index">;
  } catch (e) {
    if (e instanceof FileEnd) return { ...e.row, source: { ...source, ...e.row.source } } as Omit<RunRow, "index">;
    throw e;
  }
}

// Refusals before the first file: encryption and settings that fail their checks.
export function startRefusal(r: Pick<RunRequest, "encrypt" | "bates" | "exhibit">): string | null {
  if (r.encrypt) return ENCRYPT_NOTICE;
  if (r.bates) {
    const m = folderBatesError(r.bates);
    if (m) return "Bates numbering: " + m;
  }
  if (r.exhibit) {
    const m = exhibitError(1, r.exhibit);
    if (m) return "Exhibit marks: " + m;
  }
  return null;
}

export async function runFolder(r: RunRequest, s: RunServices): Promise<RunOutcome> {
  const state: RunState = {
    status: "in_progress",
    sourceDir: r.sourceDir,
    outputDir: r.outputDir,
    startedAt: isoNow(s.now()),
    pinnedDate: r.plan.pinnedDate,
    ...(r.bates ? { bates: { ...r.bates } } : {}),
    files: [],
    terms: r.matcher.summary,
  };
  let manifestPath: string | null = null;
  const facts = { runId: r.runId, template: r.template, resumes: r.plan.resumes, filesPlanned: r.plan.entries.length };
  const write = async () => {
    manifestPath = await s.writeManifest(manifestText(state, facts), r.matcher.runTerms, r.matcher.exclusions);
  };
  try {
    const refusal = startRefusal(r);
    if (refusal) throw new Error(refusal);
    const counters = {
      bates: r.bates ? new BatesCounter(r.plan.batesFirst ?? r.bates.start) : null,
      exhibit: r.exhibit ? new ExhibitCounter(r.plan.exhibitFirst ?? 0) : null,
    };
    const bad = s.unencodable(r.matcher.labels);
    const labelsReason: Reason | null = bad.length > 0 ? { code: "labels_unencodable", count: bad.length } : null;
    await write();
    let cancelled = false;
    for (const [index, entry] of r.plan.entries.entries()) {
      if (cancelled || r.cancelled()) {
        cancelled = true;
        const row: RunRow = {
          index,
          source: { path: entry.sourcePath, name: entry.sourceName },
          disposition: "cancelled",
          reason: { code: "cancelled", count: null },
        };
        state.files.push(row);
        r.onRow(row, state);
        continue;
      }
      let row: RunRow;
      if (entry.carried) row = await s.carriedRow(entry, index, r.bates, r.exhibit);
      else {
        const done = (await processFile(entry, r, s, counters, labelsReason)) as RunRow & { exhibitOrdinal?: number };
        const { exhibitOrdinal, ...rest } = done;
        row = { ...rest, index };
        if (row.disposition === "produced") {
          if (row.bates && counters.bates) counters.bates.commit(row.bates);
          if (exhibitOrdinal !== undefined && counters.exhibit) counters.exhibit.commit(exhibitOrdinal);
        }
      }
      state.files.push(row);
      r.onRow(row, state);
      await write();
    }
    state.status = cancelled
      ? "cancelled"
      : state.files.length === 0
        ? "incomplete"
        : state.files.every((f) => isDone(f.disposition))
          ? "complete"
          : "incomplete";
    state.finishedAt = isoNow(s.now());
    await write();
    return { state, manifestPath, error: null };
  } catch (e) {
    return { state, manifestPath, error: "The folder run could not continue: " + errorText(e) };
  }
}
