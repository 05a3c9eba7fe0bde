// Planning a folder run: the outputs' names and paths, the earlier production in the output folder, the
// proofs of its outputs, where the numbering continues, and the sentences that stop the run from starting.
import { localDate, outputName } from "../redaction/outputName";
import { errorText } from "../shell/bridge/errors";
import {
  matchRenamedSources,
  proveExistingOutputs,
  type ContinuationServices,
  type EarlierItem,
  type TermContext,
} from "./continuation";
import { inFolder, lastComponent, nameInFolder } from "./record";
import type { PlanEntry, RunMatcher, RunPlan } from "./runLoop";
import {
  earlierExhibitOrdinals,
  firstBatesNumber,
  firstExhibitOrdinal,
  type BatesNumbering,
  type EarlierProduction,
  type ExhibitSettings,
} from "./stamps";

export interface PlanningServices extends ContinuationServices {
  readBatchManifest(outputDir: string): Promise<{ latest: unknown; earlier: unknown } | null>;
  batchTermsMac(terms: unknown[], exclusions: string[]): Promise<string | null>;
}

// The run values planning needs (absent when only the output folder was chosen).
export interface PlanValues {
  terms: string[]; // the search strings a file name must not contain
  matcher: RunMatcher;
  typed: { caseSensitive: boolean; wholeWord: boolean } | null;
  profile: { fingerprint: string; effectiveFingerprint: string; edited: boolean } | null;
  bates?: BatesNumbering;
  exhibit?: ExhibitSettings;
}

export interface PlanRequest {
  sourceDir: string;
  sources: string[];
  outputDir: string;
  template: string;
  at: Date;
  values: PlanValues | null;
}

export const MANIFEST_REFUSAL_TAIL =
  ". Kivora never replaces or deletes production-manifest.json, so choose a new, empty output folder, or move production-manifest.json out of this one (move the earlier outputs too if this run's outputs should be kept apart from them).";

export function manifestReadBlocker(error: unknown): string {
  const e = errorText(error).trim().replace(/\.$/, "");
  if (e.startsWith("production-manifest.json in the output folder")) return e + MANIFEST_REFUSAL_TAIL;
  return `The output folder could not be checked for an earlier production (${e || "unknown error"}). Choose the folder again, or choose another.`;
}

const trimSeparators = (p: string) => p.replace(/[/\\]+$/, "");

function namesList(names: readonly string[]): string {
  return names.slice(0, 5).join(", ") + (names.length > 5 ? ", …" : "");
}

// The names a regular-expression row of the run hits. A pattern that cannot be evaluated on the names
// stops the planning rather than letting the names through unchecked.
async function namesHitByRegex(matcher: RunMatcher | undefined, names: string[]): Promise<Set<string>> {
  if (!matcher?.namesHit) return new Set();
  try {
    return await matcher.namesHit(names);
  } catch (e) {
    throw new Error(`the file and folder names could not be checked against the regular-expression rows (${errorText(e) || "unknown error"})`);
  }
}

export async function planRun(r: PlanRequest, s: PlanningServices): Promise<RunPlan & { earlier: EarlierItem[] }> {
  const pinnedDate = localDate(r.at);
  const empty = (blocker: string) => ({ entries: [], blockers: [blocker], pinnedDate, resumes: null, earlier: [] });
  // The term list's MAC first: the program answers it for a new list only right after the click or key
  // press that started the run.
  let mac: string | null = null;
  if (r.values) {
    try {
      mac = await s.batchTermsMac(r.values.matcher.runTerms, r.values.matcher.exclusions);
    } catch {
      mac = null;
    }
  }
  let answer: { latest: unknown; earlier: unknown } | null;
  try {
    answer = await s.readBatchManifest(r.outputDir);
  } catch (e) {
    return empty(manifestReadBlocker(e));
  }
  const earlier: EarlierItem[] = answer
    ? [answer.latest, ...(Array.isArray(answer.earlier) ? answer.earlier : [])].filter((x): x is EarlierItem => !!x)
    : [];

  const blockers: string[] = [];
  if (trimSeparators(r.sourceDir) === trimSeparators(r.outputDir))
    blockers.push("The output folder must be different from the source folder.");
  if (r.sources.length === 0) blockers.push("The source folder has no PDF files directly in it.");

  const entries: PlanEntry[] = r.sources.map((path) => {
    const sourceName = nameInFolder(r.sourceDir, path);
    const name = outputName(r.template, sourceName, r.at).fileName;
    return { sourcePath: path, sourceName, outputName: name, outputPath: inFolder(r.outputDir, name) };
  });
  const productions = earlier.map((m) => m.manifest as unknown as EarlierProduction);
  const ordinals = earlierExhibitOrdinals(productions);
  const continuation = {
    entries,
    earlier,
    outputDir: r.outputDir,
    context: r.values
      ? ({ matcher: r.values.matcher, typed: r.values.typed, mac, profile: r.values.profile } satisfies TermContext)
      : null,
    bates: r.values?.bates,
    exhibit: r.values?.exhibit,
    exhibitOrdinals: ordinals,
  };
  await matchRenamedSources(continuation, s);

  const byPath = new Map<string, PlanEntry[]>();
  for (const e of entries) {
    const key = e.outputPath.toLowerCase();
    byPath.set(key, [...(byPath.get(key) ?? []), e]);
  }
  for (const shared of byPath.values())
    if (shared.length > 1)
      blockers.push(
        `${shared.length} files would share one output name (${shared.map((e) => e.sourceName).join(", ")}) — change the naming template.`,
      );

  // Names and terms compared in one Unicode form: a name written decomposed (as some systems store it) or
  // in full-width letters still holds the term typed plainly, and the regular-expression rows see both
  // forms of each name.
  const fold = (text: string) => text.normalize("NFKC").toLowerCase();
  const terms = (r.values?.terms ?? []).map((t) => fold(t.trim())).filter((t) => t !== "");
  const folders = [lastComponent(r.sourceDir), lastComponent(r.outputDir)];
  const names = [...entries.flatMap((e) => [e.sourceName, e.outputName]), ...folders];
  const regexHits = await namesHitByRegex(r.values?.matcher, [...new Set(names.flatMap((n) => [n, n.normalize("NFKC")]))]);
  const holdsTerm = (name: string) => terms.some((t) => fold(name).includes(t)) || regexHits.has(name) || regexHits.has(name.normalize("NFKC"));
  const named = entries.filter((e) => holdsTerm(e.sourceName) || holdsTerm(e.outputName)).map((e) => e.sourceName);
  if (named.length > 0)
    blockers.push(
      `${named.length} file name(s) contain a term being removed (${namesList(named)}) — the name would travel into the output folder and the record. Rename the file(s) first.`,
    );
  if (folders.some(holdsTerm))
    blockers.push("A folder name contains a term being removed — the name would travel into the record. Rename the folder first.");

  blockers.push(...(await proveExistingOutputs(continuation, s)));
  // The sidecar paths of every output still to be made, asked all at once.
  const sidecars = await Promise.all(
    entries.map(async (e) => {
      if (e.carried || (await s.pathExists(e.outputPath))) return [];
      const exts = [".audit.json", ".audit.html", ".anchor.json"];
      const there = await Promise.all(exts.map((ext) => s.pathExists(e.outputPath + ext)));
      return exts.filter((_, i) => there[i]).map((ext) => `${e.outputName + ext} already exists in the output folder — a batch never replaces a file.`);
    }),
  );
  blockers.push(...sidecars.flat());

  const plan: RunPlan & { earlier: EarlierItem[] } = {
    entries,
    blockers,
    pinnedDate,
    resumes: earlier[0]?.manifest.run.id ?? null,
    earlier,
  };
  if (r.values?.bates) plan.batesFirst = firstBatesNumber(r.values.bates, productions);
  if (r.values?.exhibit) plan.exhibitFirst = firstExhibitOrdinal(productions);
  return plan;
}
