import { describe, expect, it } from "vitest";
import { csvBytes, csvText } from "../../src/production/csv";
import {
  buildManifest,
  inFolder,
  productionLogRecords,
  profileTermSummary,
  reasonText,
  typedTermSummary,
  type RunRow,
  type RunState,
} from "../../src/production/record";
import { manifestBanner, manifestBody, UNREADABLE, type ManifestVerification } from "../../src/production/manifestView";

const output = (name: string) => ({
  path: "/out/" + name,
  name,
  sha256: "b".repeat(64),
  sealed: true,
  all_passed: true,
  audit_overall: "pass",
  audit_schema: "kivora.audit/v2",
  audit_log_path: `/out/${name}.audit.json`,
  seal_public_key: "k",
  warnings_count: 0,
  occurrences_removed: 3,
  labels_applied: 1,
});

const rows: RunRow[] = [
  {
    index: 0,
    source: { path: "/src/a.pdf", name: "a.pdf", sha256: "a".repeat(64), bytes: 10, pages: 2 },
    disposition: "produced",
    output: output("a.redacted.pdf"),
    bates: { first: 7, last: 8 },
  },
  { index: 1, source: { path: "/src/=SUM(1,2).pdf", name: "=SUM(1,2).pdf" }, disposition: "failed", reason: { code: "read_failed", count: null } },
  { index: 2, source: { path: "/src/c.pdf", name: "c.pdf" }, disposition: "no_occurrences" },
];

const state: RunState = {
  status: "incomplete",
  sourceDir: "/home/u/Matter 12/",
  outputDir: "C:\\prod\\out\\",
  startedAt: "2026-05-01T10:00:00.000Z",
  finishedAt: "2026-05-01T10:05:00.000Z",
  pinnedDate: "2026-05-01",
  bates: { prefix: "SM", suffix: "", start: 1, digits: 6 },
  files: rows,
  terms: typedTermSummary(["Smith", "Jones"], false, true, new Map([["Smith", "[A]"]])),
};
const facts = { runId: "0f8fad5b-d9cb-469f-a165-70867728950e", template: "{name}.redacted", resumes: null, filesPlanned: 3 };

describe("production manifest", () => {
  it("keeps its members in the record's order and names folders by their last component", () => {
    const m = buildManifest(state, facts);
    expect(Object.keys(m)).toEqual(["schema", "run", "source_dir", "output_dir", "terms", "matter_profile", "bates", "naming", "files", "totals"]);
    expect(Object.keys(m.run)).toEqual([
      "id",
      "started_at",
      "finished_at",
      "status",
      "app_version",
      "engine_commit",
      "decision_channel",
      "one_time_key",
      "files_planned",
      "resumes",
    ]);
    expect(Object.keys(m.totals)).toEqual([
      "files",
      "produced",
      "already_produced",
      "no_occurrences",
      "not_searchable",
      "unresolved",
      "skipped_encrypted",
      "failed",
      "cancelled",
      "needs_you",
    ]);
    expect([m.source_dir, m.output_dir]).toEqual(["Matter 12", "out"]);
    expect(m.terms).toEqual({ count: 2, case_sensitive_terms: 0, whole_word_terms: 2, regex_terms: 0, substitutions: 1, exclusions: 0, mac: null });
    expect(m.totals.needs_you).toBe(1);
    expect(m.files[0].output?.audit_log).toBe("a.redacted.pdf.audit.json");
    expect(m.files.map((f) => f.bates)).toEqual([{ first: 7, last: 8 }, null, null]);
    expect(m.files[1].reason).toEqual({ code: "read_failed", count: null });
    expect(buildManifest({ ...state, status: "in_progress" }, facts).run.finished_at).toBeNull();
  });

  it("counts a profile run over its run term list", () => {
    const summary = profileTermSummary(
      [
        { text: "ACME", label: "[Co]", case_sensitive: true, whole_word: true, regex: false },
        { text: "\\d{3}", label: "", case_sensitive: false, whole_word: false, regex: true },
      ],
      2,
      { fingerprint: "f".repeat(64), effectiveFingerprint: "f".repeat(64), edited: false },
    );
    const m = buildManifest({ ...state, terms: summary }, facts);
    expect(m.terms).toEqual({ count: 2, case_sensitive_terms: 1, whole_word_terms: 1, regex_terms: 1, substitutions: 1, exclusions: 2, mac: null });
    expect(m.matter_profile?.scheme).toBe("kivora.matter-profile/v1");
  });
});

describe("CSV writer", () => {
  it("starts with a byte-order mark and ends every line with CR LF", () => {
    const bytes = csvBytes(["a", "b"], [["1", "2"]]);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.slice(3))).toBe("a,b\r\n1,2\r\n");
  });

  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["＝1", "'＝1"],
    ["  +1", "'  +1"],
    ["\u200b@x", "'\u200b@x"],
    ["\ttab", "'\ttab"],
    ["-5", "'-5"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["line\nbreak", '"line\nbreak"'],
    ["=1,2", "\"'=1,2\""],
    ["plain", "plain"],
    ["", ""],
  ])("cell %j", (cell, written) => {
    expect(csvText(["h"], [[cell]])).toBe(`\ufeffh\r\n${written}\r\n`);
  });
});

describe("production log", () => {
  it("prints Bates labels and leaves the output columns of a row without output empty", () => {
    const records = productionLogRecords(facts.runId, state);
    expect(records[0].slice(17, 19)).toEqual(["SM000007", "SM000008"]);
    const text = csvText(["x"], [records[1]]).split("\r\n")[1];
    expect(text).toBe(
      `1,"'=SUM(1,2).pdf",,,,failed,read_failed,,,,,,,,,,,,,${facts.runId},incomplete,2026-05-01,2026-05-01T10:00:00.000Z,2026-05-01T10:05:00.000Z`,
    );
  });

  it("proposes its file in the folder's own separator", () => {
    expect(inFolder("C:\\prod\\out\\", "production-log.csv")).toBe("C:\\prod\\out\\production-log.csv");
    expect(inFolder("/prod/out/", "production-log.csv")).toBe("/prod/out/production-log.csv");
  });
});

describe("reason texts", () => {
  it.each([
    [{ code: "pages_without_text" as const, count: 2 }, "2 page(s) have no text layer — a scan or an image; a term search cannot see them"],
    [{ code: "terms_in_metadata" as const, count: 1 }, "supplied terms appear in 1 document propert(ies), outside the page text — review the file"],
    [{ code: "cancelled" as const, count: null }, "the run was stopped before this file"],
  ])("%o", (reason, text) => {
    expect(reasonText(reason)).toBe(text);
  });
});

describe("manifest verification view", () => {
  const valid = (patch: Partial<ManifestVerification>, status = "complete"): ManifestVerification => ({
    verdict: "valid",
    reason: null,
    fingerprint: "ab:cd",
    one_time_key: false,
    sealed_by_this_install: true,
    outputs_missing: 0,
    outputs_differ: 0,
    manifest: {
      run: { status },
      files: [
        { index: 0, source: { name: "a.pdf" }, disposition: "produced", reason: null, output: { name: "a.r.pdf" } },
        { index: 1, source: { name: "b.pdf" }, disposition: "failed", reason: { code: "read_failed", count: null }, output: null },
      ],
      totals: { files: 2, produced: 1, already_produced: 0, no_occurrences: 0, needs_you: 1 },
    },
    outputs: [{ index: 0, name: "a.r.pdf", present: true, sha256_matches: false }],
    ...patch,
  });

  it.each([
    [valid({ outputs_missing: 2 }), "review", "Signed production manifest — complete production, but 2 output(s) missing and 0 changed beside it"],
    [valid({ one_time_key: true, sealed_by_this_install: false }), "review", "Signed production manifest — complete production, one-time key"],
    [valid({}), "safe", "Signed production manifest — complete production"],
    [valid({}, "incomplete"), "blocking", "Signed production manifest — incomplete production"],
    [valid({}, "cancelled"), "error", "Signed production manifest — the run was stopped"],
    [valid({}, "in_progress"), "review", "Signed production manifest — the run did not finish"],
    [{ ...UNREADABLE }, "cannot", "The manifest could not be checked"],
    [{ ...UNREADABLE, verdict: "not_sealed", reason: "no seal" }, "error", "Not a signed production manifest"],
    [{ ...UNREADABLE, verdict: "unsupported", reason: "v9" }, "cannot", "Not a production manifest this version can read"],
    [{ ...UNREADABLE, verdict: "invalid", reason: "x" }, "error", "Seal broken — this manifest was changed after it was signed"],
  ])("banner %#", (v, look, title) => {
    const b = manifestBanner(v);
    expect([b.look, b.title]).toEqual([look, title]);
  });

  it("an output whose own release check did not pass is named, and the production is not called clean", () => {
    const unsafe = valid({});
    unsafe.manifest!.files[0].output = { name: "a.r.pdf", all_passed: false, audit_overall: "unsafe" };
    unsafe.outputs[0].sha256_matches = true;
    expect(manifestBanner(unsafe)).toMatchObject({
      look: "review",
      title: "Signed production manifest — complete production, but 1 output(s) did not pass their release check",
    });
    expect(manifestBody(unsafe)!.rows[1]).toMatchObject({
      output: "a.r.pdf — Output present · hash matches · release check NOT passed — do not send it",
      highlighted: true,
    });
  });

  it("names the sealer only from this installation's answer, never from the one-time-key claim", () => {
    expect(manifestBanner(valid({})).line).toBe("Seal ab:cd · intact and self-consistent · sealed by this install's key");
    const claimed = manifestBanner(valid({ one_time_key: true, sealed_by_this_install: false })).line;
    expect(claimed).toContain("not this install's key");
    expect(claimed).not.toMatch(/one-time/);
    expect(manifestBanner(valid({ one_time_key: false, sealed_by_this_install: null })).line).toContain("not this install's key");
    expect(manifestBanner(UNREADABLE).line).toBe("The file could not be read.");
  });

  it("lists rows needing the user first, with each output's check", () => {
    const body = manifestBody(valid({}))!;
    expect(body.summary).toBe("2 file(s) · 1 produced · 0 with no occurrences · 1 need you");
    expect(body.rows.map((r) => [r.source, r.label, r.reason, r.output, r.highlighted])).toEqual([
      ["b.pdf", "Failed", "the file could not be read", null, false],
      ["a.pdf", "Produced", null, "a.r.pdf — Output present · HASH DIFFERS", true],
    ]);
  });
});
