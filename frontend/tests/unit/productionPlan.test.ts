import { describe, expect, it } from "vitest";
import { sha256Hex } from "../../src/redaction/deliveryCommands";
import { carriedRow, type EarlierItem } from "../../src/production/continuation";
import { manifestReadBlocker, planRun, type PlanningServices, type PlanValues } from "../../src/production/planning";
import { typedTermSummary } from "../../src/production/record";
import type { FileAnalysis, RunMatcher } from "../../src/production/runLoop";
import { profileMatcher, type AnalysisEnvironment } from "../../src/production/analysis";
import type { ProfileTerm } from "../../src/profiles/profileRecords";
import { allStrings, rowFromTerm } from "../../src/profiles/termLists";
import { jsRegexFind } from "./jsRegexFind";
import { nodeAnalysisEnvironment } from "./pdfText";
import { term } from "./profileTerm";

const bytes = (s: string) => new TextEncoder().encode(s);
const NO_SURFACES = { annotations: 0, formFields: 0, metadata: 0, outline: 0, attachments: 0, annotationAttachments: 0 };
const cleanOutput: FileAnalysis = {
  pages: 1,
  unreadablePages: [],
  pagesWithoutText: [],
  pagesWithImages: [],
  textlessPagesWithImages: [],
  surfaces: { ...NO_SURFACES },
  matchCount: 0,
  matchPages: [],
};

const matcher = (terms: string[]): RunMatcher => ({
  summary: typedTermSummary(terms, false, true, new Map()),
  runTerms: terms.map((text) => ({ text, label: "", case_sensitive: false, whole_word: true, regex: false })),
  exclusions: [],
  labels: [],
  searched: terms.length,
  isProfile: false,
  profileRequest: () => null,
  analyse: async () => cleanOutput,
  present: async () => [],
  plan: async () => ({ regions: [], stamps: [], blockers: [], excluded: 0 }),
});

const typedValues = (terms: string[], extra: Partial<PlanValues> = {}): PlanValues => ({
  terms,
  matcher: matcher(terms),
  typed: { caseSensitive: false, wholeWord: true },
  profile: null,
  ...extra,
});

function world(files: Record<string, string>, manifest: { latest: unknown; earlier: unknown } | null | Error = null, mac: string | null = "m".repeat(64)) {
  const fs = new Map(Object.entries(files).map(([k, v]) => [k, bytes(v)]));
  const calls: string[] = [];
  const services: PlanningServices = {
    pathExists: async (p) => fs.has(p),
    async readFile(p) {
      const b = fs.get(p);
      if (!b) throw new Error("ENOENT");
      return b;
    },
    sha256: sha256Hex,
    async verifyAudit() {
      calls.push("verify_audit");
      return { audit_v2_recognized: true, audit_v2_seal_valid: true, audit_v2_validation_error: null, user_verdict: "safe_to_send", input_matches_source: true, audit_v2_overall: "pass", audit_v2_release_check: { matter_profile: null } };
    },
    outputAttachmentsClean: async () => true,
    async readBatchManifest() {
      if (manifest instanceof Error) throw manifest;
      return manifest;
    },
    batchTermsMac: async () => mac,
  };
  return { fs, services, calls };
}

const at = new Date(2026, 4, 1, 9, 30);
const request = (sources: string[], o: Partial<Parameters<typeof planRun>[0]> = {}) => ({
  sourceDir: "/m/src",
  sources,
  outputDir: "/m/out",
  template: "{name}.redacted",
  at,
  values: typedValues(["Smith"]),
  ...o,
});

describe("planning blockers", () => {
  it.each([
    ["an empty folder", request([]), ["The source folder has no PDF files directly in it."]],
    [
      "the source folder as output, written with a separator",
      request(["/m/src/a.pdf"], { outputDir: "/m/src/" }),
      ["The output folder must be different from the source folder."],
    ],
    [
      "a template giving every file one name",
      request(["/m/src/a.pdf", "/m/src/b.pdf", "/m/src/C.pdf"], { template: "{date}" }),
      ["3 files would share one output name (a.pdf, b.pdf, C.pdf) — change the naming template."],
    ],
    [
      "seven file names holding a term",
      request([1, 2, 3, 4, 5, 6, 7].map((n) => `/m/src/smith-${n}.pdf`)),
      [
        "7 file name(s) contain a term being removed (smith-1.pdf, smith-2.pdf, smith-3.pdf, smith-4.pdf, smith-5.pdf, …) — the name would travel into the output folder and the record. Rename the file(s) first.",
      ],
    ],
    [
      // Names copied from some systems arrive decomposed (u and a combining diaeresis): still the term.
      "a file name holding a term in another Unicode form",
      request(["/m/src/mu\u0308ller-1.pdf", "/m/src/\uff2d\uff55\uff4c\uff4c\uff45\uff52.pdf", "/m/src/muller.pdf"], { values: typedValues(["M\u00fcller", "Mull"]) }),
      [
        "3 file name(s) contain a term being removed (mu\u0308ller-1.pdf, \uff2d\uff55\uff4c\uff4c\uff45\uff52.pdf, muller.pdf) — the name would travel into the output folder and the record. Rename the file(s) first.",
      ],
    ],
    [
      "a folder name holding a term",
      request(["/m/src/a.pdf"], { outputDir: "/m/Smith out" }),
      ["A folder name contains a term being removed — the name would travel into the record. Rename the folder first."],
    ],
  ])("%s", async (_, r, blockers) => {
    const w = world({});
    expect((await planRun(r, w.services)).blockers).toEqual(blockers);
  });

  // On this system only "/" separates folders: a "\\" is part of the file's own name, which the record and
  // the term check take whole.
  it("a file name holding a backslash is judged and recorded as the whole name", async () => {
    const w = world({});
    const plain = await planRun(request(["/m/src/x\\a.pdf"]), w.services);
    expect(plain.entries.map((e) => e.sourceName)).toEqual(["x\\a.pdf"]);
    expect(plain.blockers).toEqual([]);
    const named = await planRun(request(["/m/src/Smith\\a.pdf", "/m/src/a.pdf"]), w.services);
    expect(named.blockers).toEqual([
      "2 files would share one output name (Smith\\a.pdf, a.pdf) — change the naming template.",
      "1 file name(s) contain a term being removed (Smith\\a.pdf) — the name would travel into the output folder and the record. Rename the file(s) first.",
    ]);
  });

  it("refuses to start beside a report sidecar of an earlier export", async () => {
    const w = world({ "/m/src/a.pdf": "A", "/m/out/a.redacted.pdf.audit.json": "{}" });
    const plan = await planRun(request(["/m/src/a.pdf"]), w.services);
    expect(plan.blockers).toEqual(["a.redacted.pdf.audit.json already exists in the output folder — a batch never replaces a file."]);
    expect(plan.pinnedDate).toBe("2026-05-01");
  });

  it.each([
    [
      "production-manifest.json in the output folder does not verify; a batch never replaces it.",
      "production-manifest.json in the output folder does not verify; a batch never replaces it. Kivora never replaces or deletes production-manifest.json, so choose a new, empty output folder, or move production-manifest.json out of this one (move the earlier outputs too if this run's outputs should be kept apart from them).",
    ],
    ["  ", "The output folder could not be checked for an earlier production (unknown error). Choose the folder again, or choose another."],
    ["EACCES: denied.", "The output folder could not be checked for an earlier production (EACCES: denied). Choose the folder again, or choose another."],
  ])("a manifest that cannot be read: %j", async (error, blocker) => {
    expect(manifestReadBlocker(new Error(error))).toBe(blocker);
    const w = world({}, new Error(error));
    const plan = await planRun(request(["/m/src/a.pdf"]), w.services);
    expect([plan.entries, plan.blockers]).toEqual([[], [blocker]]);
  });
});

describe("a profile run's name blockers", () => {
  const profileValues = (terms: ProfileTerm[], find: AnalysisEnvironment["find"] = jsRegexFind): PlanValues => {
    const rows = terms.map(rowFromTerm);
    const snapshot = { id: "p-1", fingerprint: "f".repeat(64), effectiveFingerprint: "e".repeat(64), edited: false, rows, exclusions: [] };
    return {
      terms: allStrings(rows),
      matcher: profileMatcher(nodeAnalysisEnvironment(find), snapshot),
      typed: null,
      profile: { fingerprint: snapshot.fingerprint, effectiveFingerprint: snapshot.effectiveFingerprint, edited: false },
    };
  };
  const ROWS = [term("Whitcombe", { aliases: ["J. W."] }), term("john \\w+", { regex: true }), term("CASE\\d+", { regex: true, case_sensitive: true })];
  const FILE_BLOCKER = (n: number, names: string) =>
    `${n} file name(s) contain a term being removed (${names}) — the name would travel into the output folder and the record. Rename the file(s) first.`;
  const FOLDER_BLOCKER = "A folder name contains a term being removed — the name would travel into the record. Rename the folder first.";

  it.each([
    ["a file name a regex row hits, in any case", request(["/m/src/JOHN Smith memo.pdf", "/m/src/a.pdf"]), [FILE_BLOCKER(1, "JOHN Smith memo.pdf")]],
    ["the source folder's name a regex row hits", request(["/m/John Smith files/a.pdf"], { sourceDir: "/m/John Smith files" }), [FOLDER_BLOCKER]],
    ["the output folder's name a regex row hits", request(["/m/src/a.pdf"], { outputDir: "/m/for john doe" }), [FOLDER_BLOCKER]],
    ["an output name the template gives a regex hit", request(["/m/src/a.pdf"], { template: "CASE42 {name}" }), [FILE_BLOCKER(1, "a.pdf")]],
    ["a case-sensitive regex row in the other case", request(["/m/src/case42.pdf", "/m/src/johnson.pdf"]), []],
    ["a literal alias, as before", request(["/m/src/re j. w. estate.pdf"]), [FILE_BLOCKER(1, "re j. w. estate.pdf")]],
  ])("%s", async (_, r, blockers) => {
    const plan = await planRun({ ...r, values: profileValues(ROWS) }, world({}).services);
    expect(plan.blockers).toEqual(blockers);
  });

  it.each([
    ["the regex engine refuses a pattern", async () => Promise.reject(new Error("term_regex_find: invalid pattern")), "term_regex_find: invalid pattern"],
    ["the answer is not a list", async () => ({}), "the regex survivor check returned no match list"],
  ])("a regex row that cannot be evaluated on the names stops the planning: %s", async (_, find, reason) => {
    const plan = planRun(request(["/m/src/a.pdf"], { values: profileValues(ROWS, find) }), world({}).services);
    await expect(plan).rejects.toThrow(`the file and folder names could not be checked against the regular-expression rows (${reason})`);
  });
});

describe("continuing a production", () => {
  const A = "source A";
  const OUT = "output A";
  async function earlier(o: { bates?: boolean; mac?: string | null; sourceName?: string; outName?: string } = {}): Promise<{ latest: EarlierItem; earlier: EarlierItem[] }> {
    return {
      latest: {
        fingerprint: "fp",
        key_id: "k",
        manifest: {
          run: { id: "run-1" },
          terms: { count: 1, case_sensitive_terms: 0, whole_word_terms: 1, regex_terms: 0, mac: o.mac === undefined ? "m".repeat(64) : o.mac },
          matter_profile: null,
          bates: o.bates ? { prefix: "B", suffix: "", start: 1, digits: 6 } : null,
          files: [
            {
              index: 0,
              source: { name: o.sourceName ?? "a.pdf", sha256: await sha256Hex(bytes(A)), pages: 1 },
              disposition: "produced",
              output: {
                name: o.outName ?? "a.redacted.pdf",
                sha256: await sha256Hex(bytes(OUT)),
                audit_schema: "kivora.audit/v2",
                audit_log: (o.outName ?? "a.redacted.pdf") + ".audit.json",
                seal_public_key: "pk",
                warnings_count: 0,
                occurrences_removed: 2,
                labels_applied: 0,
              },
              bates: o.bates ? { first: 1, last: 4 } : null,
            },
          ],
        },
      },
      earlier: [],
    };
  }
  const files = (source = A, outName = "a.redacted.pdf") => ({
    "/m/src/a.pdf": source,
    [`/m/out/${outName}`]: OUT,
    [`/m/out/${outName}.audit.json`]: "{}",
    [`/m/out/${outName}.audit.html`]: "<p>",
  });

  it("carries an output proven against its source, names the earlier run, and records it as already produced", async () => {
    const w = world(files(), await earlier());
    const plan = await planRun(request(["/m/src/a.pdf"]), w.services);
    expect(plan.blockers).toEqual([]);
    expect(plan.resumes).toBe("run-1");
    expect(plan.entries[0].carried).toMatchObject({ sidecarsMissing: false, output: { name: "a.redacted.pdf", sealed: true, all_passed: true, audit_log_path: "/m/out/a.redacted.pdf.audit.json" } });
    const row = await carriedRow(plan.entries[0], 0, undefined, undefined, w.services);
    expect(row).toMatchObject({ disposition: "already_produced", source: { sha256: await sha256Hex(bytes(A)), bytes: A.length, pages: 1 } });
    expect(w.calls).toEqual(["verify_audit"]);
  });

  it("matches a renamed source to its earlier output by content", async () => {
    const w = world(files(A, "old-name.redacted.pdf"), await earlier({ sourceName: "old-name.pdf", outName: "old-name.redacted.pdf" }));
    const plan = await planRun(request(["/m/src/a.pdf"]), w.services);
    expect(plan.blockers).toEqual([]);
    expect(plan.entries[0]).toMatchObject({ outputName: "old-name.redacted.pdf", outputPath: "/m/out/old-name.redacted.pdf" });
    expect(plan.entries[0].carried).toBeDefined();
  });

  it.each([
    ["a changed source", files("source A, edited"), {}, {}, "a.pdf changed since a.redacted.pdf was produced — a batch never replaces a file."],
    [
      "numbering turned on over an unnumbered run",
      files(),
      {},
      { bates: { prefix: "B", suffix: "", start: 1, digits: 6 } },
      "a.redacted.pdf was produced with different Bates numbering (or none) from this run's — a batch never replaces a file, and no number is given twice. Use a new output folder.",
    ],
    [
      "temporary seal keys",
      files(),
      { mac: null as string | null },
      {},
      "a.redacted.pdf was produced by a run with a different term list or search options — a batch never replaces a file. Use a new output folder.",
    ],
    [
      "another term list",
      files(),
      {},
      { terms: ["Smith", "Jones"], matcher: matcher(["Smith", "Jones"]) },
      "a.redacted.pdf was produced by a run with a different term list or search options — a batch never replaces a file. Use a new output folder.",
    ],
  ])("blocks on %s", async (_, fs, manifestPatch, valuesPatch, blocker) => {
    const w = world(fs, await earlier(manifestPatch));
    if ("mac" in manifestPatch) w.services.batchTermsMac = async () => null;
    const plan = await planRun(request(["/m/src/a.pdf"], { values: typedValues(["Smith"], valuesPatch) }), w.services);
    expect(plan.blockers).toEqual([blocker]);
  });

  it("blocks on an output no manifest records, and on one whose report does not verify", async () => {
    const w = world(files());
    expect((await planRun(request(["/m/src/a.pdf"]), w.services)).blockers).toEqual([
      "a.redacted.pdf already exists in the output folder and no verified production manifest records it — a batch never replaces a file.",
    ]);
    const v = world(files(), await earlier());
    v.services.verifyAudit = async () => ({ audit_v2_recognized: true, audit_v2_seal_valid: false, user_verdict: "safe_to_send", input_matches_source: true });
    expect((await planRun(request(["/m/src/a.pdf"]), v.services)).blockers).toEqual([
      "a.redacted.pdf exists but does not verify against its source — a batch never replaces a file.",
    ]);
  });

  it("continues numbering after the earlier highest number", async () => {
    const numbered = await earlier({ bates: true });
    const w = world({ "/m/src/b.pdf": "B" }, numbered);
    const plan = await planRun(request(["/m/src/b.pdf"], { values: typedValues(["Smith"], { bates: { prefix: "B", suffix: "", start: 1, digits: 6 } }) }), w.services);
    expect(plan.batesFirst).toBe(5);
  });

  it("a carried output whose source changed after planning is not replaced", async () => {
    const w = world(files(), await earlier());
    const plan = await planRun(request(["/m/src/a.pdf"]), w.services);
    w.fs.set("/m/src/a.pdf", bytes("changed"));
    const row = await carriedRow(plan.entries[0], 0, undefined, undefined, w.services);
    expect(row).toMatchObject({
      disposition: "failed",
      reason: { code: "destination_exists", count: null },
      operatorMessage: "a.pdf or a.redacted.pdf changed after the run started; the existing output was not replaced.",
    });
  });
});
