import { describe, expect, it } from "vitest";
import { analyseTyped, profileMatcher, type AnalysisEnvironment } from "../../src/production/analysis";
import { FolderRuns, PROFILE_UNREADABLE, PROFILE_UNUSABLE, type FolderRunServices, type RunValues } from "../../src/production/folderRuns";
import { typedMatcher } from "../../src/production/analysis";
import { ENCRYPT_NOTICE, type DeliveryCall } from "../../src/production/runLoop";
import {
  canStart,
  canStartProfile,
  DEFAULT_SETUP_FIELDS,
  PROFILE_LOAD_FAILED,
  PROFILE_LOADING,
  profileSide,
  typedSide,
  type ProfileChoice,
  type SetupFields,
} from "../../src/production/setupValues";
import type { MatterProfile, ProfileSummary, ProfileTerm } from "../../src/profiles/profileRecords";
import { rowFromTerm, type ProfileSnapshot } from "../../src/profiles/termLists";
import { sha256Hex } from "../../src/redaction/deliveryCommands";
import { nodeAnalysisEnvironment, textPdf } from "./pdfText";
import { term } from "./profileTerm";

// The native regular-expression search, as term_regex_find answers: every hit of every pattern per page,
// flagged when it lies inside an excused span.
const find: AnalysisEnvironment["find"] = async (terms, pages, excused) =>
  terms.flatMap((t, term) =>
    pages.flatMap((text, page) =>
      [...text.matchAll(new RegExp(t.pattern, t.case_sensitive ? "g" : "gi"))].map((m) => {
        const start = m.index!;
        const end = start + m[0].length;
        return { term, page, start_utf16: start, end_utf16: end, excused: (excused?.[page] ?? []).some((s) => s.start_utf16 <= start && end <= s.end_utf16) };
      }),
    ),
  );

const env = nodeAnalysisEnvironment(find);


const profile = (terms: ProfileTerm[], exclusions: string[] = []): MatterProfile => ({
  schema: "kivora.matter-profile/v1",
  id: "p-1",
  name: "Whitcombe matter",
  salt: "s",
  terms,
  exclusions,
  defaults: { code: "", unlabelled: "" },
  created_at: "",
  updated_at: "",
});

const summary = (missing: string[] = []): ProfileSummary => ({
  id: "p-1",
  name: "Whitcombe matter",
  term_count: 2,
  code_count: 1,
  updated_at: "",
  fingerprint: "0123456789abcdef" + "0".repeat(32) + "fedcba9876543210",
  missing_codes: missing,
  used_codes: [],
});

const FOUR = profile(
  [term("Whitcombe", { aliases: ["J. Whitcombe"], label: "[P1]", code: "X1" }), term("W\\d{4}", { regex: true })],
  ["Whitcombe & Co"],
);

describe("the setup dialog's profile side", () => {
  const ready = { busy: false, outputChosen: true, blockers: 0 };
  const fields = { batesError: null, exhibitError: null };
  const loaded = (p: MatterProfile, missing: string[] = []): ProfileChoice => ({ summary: summary(missing), profile: p, loading: false, failed: false });
  const manyTerms = profile(Array.from({ length: 150 }, (_, i) => term(`name${i}`, { aliases: i < 60 ? [`alias${i}`] : [] })));

  it.each<[string, ProfileChoice, Partial<ReturnType<typeof profileSide>>, boolean]>([
    ["counts of terms, aliases, exclusions and regex rows", loaded(FOUR), { countLine: "2 terms · 1 alias · 1 exclusion · 1 regex", status: null }, true],
    ["one term and no others", loaded(profile([term("Ann")])), { countLine: "1 term · 0 aliases · 0 exclusions" }, true],
    ["while the profile is read", { summary: summary(), profile: null, loading: true, failed: false }, { countLine: null, status: PROFILE_LOADING }, false],
    ["a failed read", { summary: summary(), profile: null, loading: false, failed: true }, { status: PROFILE_LOAD_FAILED }, false],
    [
      "codes missing from the user's list",
      loaded(FOUR, ["X1", "FOIA-9"]),
      { missingCodes: "This profile uses exemption code(s) that are not in your list (X1, FOIA-9), so the run cannot start." },
      false,
    ],
    ["150 terms and 60 aliases", loaded(manyTerms), { overLimit: "The profile's terms and aliases are more than the limit of 200." }, false],
    ["a profile without terms", loaded(profile([])), { countLine: "0 terms · 0 aliases · 0 exclusions" }, false],
    ["no profile chosen", { summary: null, profile: null, loading: false, failed: false }, { countLine: null, fingerprintNote: null }, false],
  ])("%s", (_, choice, shown, startable) => {
    const side = profileSide(choice);
    expect(side).toMatchObject(shown);
    expect(canStartProfile(choice, side, fields, ready)).toBe(startable);
  });

  it("names the short fingerprint, never the profile's name", () => {
    const note = profileSide(loaded(FOUR)).fingerprintNote!;
    expect(note).toBe(
      "The sealed batch manifest and every file's audit report record this profile's fingerprint hmac-sha256:01234567…76543210. The profile's name is not recorded.",
    );
    expect(note).not.toContain("Whitcombe");
  });

  it.each([
    ["busy", { ...ready, busy: true }, fields],
    ["no output folder", { ...ready, outputChosen: false }, fields],
    ["a blocker", { ...ready, blockers: 1 }, fields],
    ["a Bates setting that fails its check", ready, { ...fields, batesError: "The prefix can be at most 64 characters." }],
  ])("Start stays disabled with %s", (_, r, f) => {
    const choice = loaded(FOUR);
    expect(canStartProfile(choice, profileSide(choice), f, r)).toBe(false);
  });

  it("the typed side still needs a term, a label when labels are chosen, and well-formed lines", () => {
    const base: SetupFields = { ...DEFAULT_SETUP_FIELDS, termsText: "Whitcombe" };
    expect(canStart(typedSide(base), ready)).toBe(true);
    expect(canStart(typedSide({ ...base, labelChoice: "label", label: "  " }), ready)).toBe(false);
    expect(typedSide({ ...base, termsText: "a=b" }).malformed).toMatch(/^1 line\(s\) contain “=” without a space/);
    expect(canStart(typedSide({ ...base, termsText: "" }), ready)).toBe(false);
  });
});

const snapshot = (p: MatterProfile): ProfileSnapshot => ({
  id: p.id,
  fingerprint: "f".repeat(64),
  effectiveFingerprint: "e".repeat(64),
  edited: false,
  rows: p.terms.map(rowFromTerm),
  exclusions: p.exclusions,
});

describe("a profile run's term side", { timeout: 60000 }, () => {
  it("plans the rows' labels and codes, leaves occurrences inside an exclusion visible, and regex rows find their hits", async () => {
    const m = profileMatcher(env, snapshot(FOUR));
    const pdf = textPdf([{ lines: ["Jonathan Whitcombe signed", "Whitcombe & Co keeps its name"] }, { lines: ["Account W1234 of J. Whitcombe"] }]);
    const a = await m.analyse(pdf);
    expect(a.matchPages.sort()).toEqual([0, 0, 1, 1]);
    const plan = await m.plan(pdf, a);
    expect(plan.blockers).toEqual([]);
    expect(plan.excluded).toBe(1);
    expect(plan.regions.map((r) => [r.page, r.reason_code]).sort()).toEqual([
      [0, "NAME_LIST|X1=>[P1]"],
      [1, "NAME_LIST"],
      [1, "NAME_LIST|X1=>[P1]"],
    ]);
    expect(plan.stamps.map((s) => s.text)).toEqual(["[P1]", "[P1]"]);
    // The source still holds the terms; the excused occurrence alone would not count.
    expect(await m.present(pdf, plan.excused)).toEqual(["Whitcombe", "J. Whitcombe", "/W\\d{4}/i"]);
    // A file whose only occurrence lies inside an exclusion: nothing to remove, and the presence check
    // excuses exactly that occurrence.
    const kept = textPdf([{ lines: ["Whitcombe & Co keeps its name"] }]);
    const keptPlan = await m.plan(kept, await m.analyse(kept));
    expect([keptPlan.regions.length, keptPlan.excluded]).toEqual([0, 1]);
    expect(await m.present(kept, keptPlan.excused)).toEqual([]);
    expect(await m.present(kept)).toEqual(["Whitcombe"]);
    expect(m.runTerms.map((t) => [t.text, t.label, t.regex])).toEqual([
      ["Whitcombe", "[P1]", false],
      ["J. Whitcombe", "[P1]", false],
      ["W\\d{4}", "", true],
    ]);
    expect(m.summary).toMatchObject({ count: 3, regexTerms: 1, exclusions: 1, substitutions: 2 });
    expect(m.profileRequest(1)).toMatchObject({ id: "p-1", exclusions_applied: 1, expect: { fingerprint: "f".repeat(64), effective_fingerprint: "e".repeat(64) } });
  });

  it("refuses a text two rows claim with different labels, naming the page", async () => {
    const m = profileMatcher(env, snapshot(profile([term("ACME Ltd", { label: "[CO]" }), term("ACME \\w+", { regex: true, label: "[X]" })])));
    await expect(m.analyse(textPdf([{ lines: ["nothing"] }, { lines: ["ACME Ltd paid"] }]))).rejects.toThrow(
      "The terms “ACME Ltd” and “ACME \\w+” match the same text on page 2 but have different labels or codes.",
    );
  });

  it("searches each option set on its own and sums the hits outside the page text", async () => {
    const rows = profile([term("Smith", { case_sensitive: true }), term("acme", { whole_word: false })]);
    const m = profileMatcher(env, snapshot(rows));
    const a = await m.analyse(textPdf([{ lines: ["Smith of smith and ACMEcorp"] }]));
    expect(a.matchCount).toBe(2);
    const typed = await analyseTyped(env, textPdf([{ lines: ["Smith of smith and ACMEcorp"] }]), ["Smith"], { caseSensitive: true, wholeWord: true });
    expect(typed.matches.map((x) => x.value)).toEqual(["Smith"]);
  });
});

describe("Start on the profile side", { timeout: 60000 }, () => {
  function world(
    p: MatterProfile | Error,
    effective: unknown | Error = { fingerprint: "f".repeat(64), effective_fingerprint: "e".repeat(64), edited: true },
    encrypt = { on: false },
  ) {
    const calls: string[] = [];
    const manifests: Record<string, unknown>[] = [];
    const delivered: DeliveryCall[] = [];
    const values: RunValues[] = [];
    const source = textPdf([{ lines: ["Jonathan Whitcombe signed for Whitcombe & Co"] }]);
    const s = {
      encryptRequested: () => encrypt.on,
      async pickSourceDir() {
        calls.push("pick_source_dir");
        return "/m/src";
      },
      listPdfsUnder: async () => ["/m/src/a.pdf"],
      pickSaveDir: async () => "/m/out",
      pathExists: async () => false,
      readFile: async () => source,
      sha256: sha256Hex,
      readBatchManifest: async () => null,
      async batchTermsMac(terms: unknown[]) {
        calls.push(`mac ${(terms as { text: string }[]).map((t) => t.text).join(",")}`);
        return "m".repeat(64);
      },
      async writeBatchManifest(_dir: string, json: string) {
        manifests.push(JSON.parse(json));
        return "/m/out/production-manifest.json";
      },
      verifyBatchManifest: async () => ({ verdict: "valid" }),
      async matterProfileGet(id: string) {
        calls.push(`get ${id}`);
        if (p instanceof Error) throw p;
        return p;
      },
      async matterProfileEffective(id: string, terms: ProfileTerm[], exclusions: string[]) {
        calls.push(`effective ${id} ${terms.length} ${exclusions.join("|")}`);
        if (effective instanceof Error) throw effective;
        return effective;
      },
      matcher(v: RunValues) {
        values.push(v);
        return v.profile ? profileMatcher(env, v.profile) : typedMatcher(env, v);
      },
      async deliver(call: DeliveryCall) {
        delivered.push(call);
        return {
          ok: true,
          summary: { published_sha256: "c".repeat(64), sealed: true, all_passed: true, audit_schema: "kivora.audit/v2", warnings: [] },
          bytes: call.input,
          tally: { applied: call.stamps.length, unencodable: 0, overflow: 0 },
          layer: null,
          stagedSha256: "c".repeat(64),
        };
      },
      unencodable: () => [],
      template: () => "{name}.redacted",
      firstExportNotice: async () => true,
      openTab: () => 7,
      setTabRunning: () => undefined,
      randomUUID: () => "0F8FAD5B-D9CB-469F-A165-70867728950E",
      now: () => new Date("2026-05-01T10:00:00.000Z"),
      showError: (title: string, text: string) => calls.push(`error ${title}: ${text}`),
    } as unknown as FolderRunServices;
    const runs = new FolderRuns(s);
    return { runs, calls, manifests, delivered, values, encrypt };
  }

  async function setUp(w: ReturnType<typeof world>) {
    await w.runs.openSetup();
    await w.runs.chooseOutput();
    expect(w.runs.getState().setup?.outputDir).toBe("/m/out");
  }

  it("reads the profile again and fingerprints it before planning, and the run records the profile, its codes and labels", async () => {
    const w = world(FOUR);
    await setUp(w);
    await w.runs.startProfile("p-1", {});
    expect(w.calls.filter((c) => !c.startsWith("pick")).slice(0, 3)).toEqual(["get p-1", "effective p-1 2 Whitcombe & Co", "mac Whitcombe,J. Whitcombe,W\\d{4}"]);
    const v = w.values.at(-1)!;
    expect(v).toMatchObject({ terms: ["Whitcombe", "J. Whitcombe", "W\\d{4}"], caseSensitive: false, wholeWord: true, replacements: new Map() });
    expect(v.profile).toMatchObject({ id: "p-1", fingerprint: "f".repeat(64), effectiveFingerprint: "e".repeat(64), edited: true });
    const last = w.manifests.at(-1) as { matter_profile: unknown; terms: unknown; files: { disposition: string; output: { exclusions_applied: number } }[] };
    expect(last.matter_profile).toEqual({ scheme: "kivora.matter-profile/v1", fingerprint: "f".repeat(64), effective_fingerprint: "e".repeat(64), edited: true });
    expect(last.terms).toMatchObject({ count: 3, regex_terms: 1, exclusions: 1, substitutions: 2 });
    expect(last.files.map((f) => [f.disposition, f.output.exclusions_applied])).toEqual([["produced", 1]]);
    expect(w.delivered).toHaveLength(1);
    expect(w.delivered[0].regionInputs.map((r) => r.reason_code)).toEqual(["NAME_LIST|X1=>[P1]"]);
    expect(w.delivered[0].matterProfile).toMatchObject({ id: "p-1", exclusions_applied: 1 });
  });

  it.each([
    [
      "a regex row hitting a file name",
      term("^A\\.pdf$", { regex: true }),
      "1 file name(s) contain a term being removed (a.pdf) — the name would travel into the output folder and the record. Rename the file(s) first.",
    ],
    ["a regex row hitting a folder name", term("sr[c]", { regex: true }), "A folder name contains a term being removed — the name would travel into the record. Rename the folder first."],
    [
      "a regex row that cannot be evaluated",
      term("(", { regex: true }),
      "Could not plan the run: the file and folder names could not be checked against the regular-expression rows (Invalid regular expression",
    ],
  ])("%s blocks the run before anything is written", async (_, row, blocker) => {
    const w = world(profile([term("Whitcombe"), row]));
    await setUp(w);
    await w.runs.startProfile("p-1", {});
    const setup = w.runs.getState().setup!;
    expect(setup.blockers).toHaveLength(1);
    expect(setup.blockers[0].startsWith(blocker)).toBe(true);
    expect([setup.busy, w.manifests, w.delivered]).toEqual([false, [], []]);
  });

  it("with the editor's password protection on, says why and opens no picker; Start refuses the same way", async () => {
    const w = world(FOUR, undefined, { on: true });
    await w.runs.openSetup();
    expect(w.calls).toEqual([`error Redact a folder: ${ENCRYPT_NOTICE}`]);
    expect(w.runs.getState().setup).toBeNull();
    w.encrypt.on = false;
    await setUp(w);
    w.encrypt.on = true;
    await w.runs.startProfile("p-1", {});
    expect(w.calls.at(-1)).toBe(`error Redact a folder: ${ENCRYPT_NOTICE}`);
    expect(w.calls.some((c) => c.startsWith("get"))).toBe(false);
    expect(w.manifests).toEqual([]);
  });

  it.each([
    ["a profile without terms", () => world(profile([])), PROFILE_UNUSABLE],
    ["a profile over the limit", () => world(profile(Array.from({ length: 201 }, (_, i) => term(`n${i}`)))), PROFILE_UNUSABLE],
    ["a profile that cannot be read", () => world(new Error("matter_profile_get: not found")), PROFILE_UNREADABLE],
    ["a profile that cannot be fingerprinted", () => world(FOUR, new Error("matter_profile_effective failed")), PROFILE_UNREADABLE],
    ["an answer without fingerprints", () => world(FOUR, null), PROFILE_UNREADABLE],
  ])("%s starts nothing and says why", async (_, make, sentence) => {
    const w = make();
    await setUp(w);
    await w.runs.startProfile("p-1", {});
    const setup = w.runs.getState().setup!;
    expect(setup.profileProblem).toBe(sentence);
    expect(setup.busy).toBe(false);
    expect(w.manifests).toEqual([]);
    expect(w.calls.some((c) => c.startsWith("mac"))).toBe(false);
  });
});
