import { describe, expect, it } from "vitest";
import type { RunRow, RunState } from "../../src/production/record";
import { actions, banner, groupLines, groups, headerLine, recordStrip, rowView, totalsLine, type RunView } from "../../src/production/runScreen";

const out = (warnings = 0) => ({
  path: "/out/x.pdf",
  name: "x.pdf",
  sha256: "c".repeat(64),
  sealed: true,
  all_passed: true,
  audit_overall: "pass",
  audit_schema: "kivora.audit/v2",
  audit_log_path: "/out/x.pdf.audit.json",
  seal_public_key: null,
  warnings_count: warnings,
  occurrences_removed: 4,
  labels_applied: 0,
});
const row = (index: number, disposition: RunRow["disposition"], extra: Partial<RunRow> = {}): RunRow => ({
  index,
  source: { path: `/src/f${index}.pdf`, name: `f${index}.pdf` },
  disposition,
  ...(disposition === "produced" || disposition === "already_produced" ? { output: out() } : {}),
  ...(disposition === "cancelled" ? { reason: { code: "cancelled" as const, count: null } } : {}),
  ...(disposition === "failed" ? { reason: { code: "read_failed" as const, count: null } } : {}),
  ...extra,
});
const view = (status: RunState["status"], files: RunRow[], o: Partial<RunView> = {}): RunView => ({
  state: {
    status,
    sourceDir: "/m/Matter",
    outputDir: "/m/Out/",
    startedAt: "2026-05-01T10:00:00.000Z",
    ...(status !== "in_progress" ? { finishedAt: "2026-05-01T10:05:00.000Z" } : {}),
    pinnedDate: "2026-05-01",
    files,
    terms: { count: 3, caseSensitive: false, wholeWord: true, substitutions: 0 },
  },
  total: files.length,
  running: false,
  stopping: false,
  error: null,
  record: { name: "production-manifest.json", path: "/m/Out/production-manifest.json", fingerprint: "01:02:03:04:05:06:07:08:09:10", sealedByThisInstall: true, oneTimeKey: false },
  ...o,
});

describe("the run screen", () => {
  it("a finished run with one failed row needs the user and offers to re-run it", () => {
    const v = view("complete", [row(0, "produced"), row(1, "failed")]);
    expect(banner(v)).toMatchObject({ look: "blocking", title: "Incomplete production — 1 file(s) need you" });
    expect(banner(v).line).toBe(
      "Nothing was written for the file below. The other 1 is done — 1 produced and sealed — and the signed record lists every file, including this one.",
    );
    expect(actions(v).map((a) => [a.label, a.primary])).toEqual([
      ["Re-run the file that needs you", true],
      ["Open output folder", false],
      ["Export production log (CSV)", false],
      ["Export privilege log (CSV)…", false],
      ["Redact another folder", false],
    ]);
  });

  it("a run stopped by an error keeps its title, explains, and offers only another folder", () => {
    const v = view("in_progress", [row(0, "produced")], { error: "The folder run could not continue: disk full" });
    expect(banner(v)).toEqual({ look: "running", title: "Redacting…", line: "Every file below that needs you is listed first. Nothing was written for those." });
    expect(actions(v).map((a) => a.label)).toEqual(["Redact another folder"]);
  });

  it("folds five cancelled rows into one line after a stop at 2 of 7", () => {
    const rows = [row(0, "produced"), row(1, "produced"), ...[2, 3, 4, 5, 6].map((i) => row(i, "cancelled"))];
    const v = view("cancelled", rows);
    expect(banner(v).title).toBe("Stopped — 5 file(s) need you");
    expect(banner(v).line).toBe(
      "You stopped the run after 2 of 7 files. The 5 it had not reached are recorded as cancelled; continue into this folder and finished files are carried, not redone.",
    );
    const lines = groupLines("needs", groups(rows)[0].rows, false, new Set());
    expect(lines).toEqual([{ kind: "cancelled", text: "f2.pdf … and 4 more", count: 5 }]);
    expect(groupLines("needs", groups(rows)[0].rows, false, new Set(["needs-cancelled"]))).toHaveLength(5);
    expect(actions(v)[0].label).toBe("Continue the run (5 files)");
    expect(headerLine(v)).toMatch(/^Matter → Out · 3 term\(s\) · stopped 1 May 2026, \d\d:\d\d$/);
  });

  it("a complete run with a record and sealed outputs says so; without a record no signed-record clause", () => {
    const rows = [0, 1, 2, 3, 4, 5, 6].map((i) => row(i, i < 5 ? "produced" : "no_occurrences"));
    expect(banner(view("complete", rows)).line).toBe(
      "Every input is produced, already produced, or had no occurrences. Each output is sealed on its own, and the signed record lists all 7 files.",
    );
    expect(banner(view("complete", rows, { record: null })).line).toBe(
      "Every input is produced, already produced, or had no occurrences. Each output is sealed on its own.",
    );
    expect(actions(view("complete", rows)).filter((a) => a.primary).map((a) => a.label)).toEqual(["Open output folder"]);
  });

  it("groups, folds and totals the rows", () => {
    const rows = [
      row(0, "produced", { output: out(2) }),
      ...[1, 2, 3, 4, 5, 6].map((i) => row(i, "produced")),
      row(7, "no_occurrences"),
      row(8, "already_produced"),
      row(9, "unresolved", { reason: { code: "terms_in_outline", count: 2 }, pages: [3], operatorMessage: "details" }),
    ];
    expect(groups(rows).map((g) => [g.key, g.rows.length])).toEqual([
      ["needs", 1],
      ["warnings", 1],
      ["produced", 6],
      ["none", 1],
      ["already", 1],
    ]);
    expect(groupLines("produced", groups(rows)[2].rows, false, new Set()).at(-1)).toEqual({ kind: "more", label: "Show all 6" });
    expect(groupLines("none", groups(rows)[3].rows, false, new Set())).toEqual([
      { kind: "folded", label: "Show 1 — no supplied term was found in these; no output was written" },
    ]);
    expect(groupLines("produced", groups(rows)[2].rows, true, new Set())).toHaveLength(6);
    expect(totalsLine(view("complete", rows))).toEqual({
      text: "10 files · 7 produced · 1 with warnings · 1 no occurrences · 1 already produced",
      needYou: "1 need you",
    });
    expect(rowView(rows[9])).toMatchObject({
      label: "Needs review",
      reason: "supplied terms appear in 2 bookmark(s), outside the page text — review the file",
      open: { label: "Open at page 4", path: "/src/f9.pdf" },
      details: "details",
    });
    expect(rowView(rows[0])).toMatchObject({ removed: "4 occurrence(s) removed · 2 warnings", open: { label: "Open output", path: "/out/x.pdf" } });
    expect(rowView(row(3, "cancelled")).open).toBeNull();
  });

  it("an output whose own release check did not pass is never counted as cleanly produced, and the summary names it", () => {
    const unsafe = (name: string, o: { all_passed: boolean; audit_overall: string | null }) => ({ ...out(), name, path: `/out/${name}`, ...o });
    const painted = row(1, "produced", { output: unsafe("painted.redacted.pdf", { all_passed: false, audit_overall: "unsafe" }) });
    const unknown = row(2, "produced", { output: unsafe("odd.redacted.pdf", { all_passed: false, audit_overall: null }) });
    for (const [rows, names, warned] of [
      [[row(0, "produced"), painted, row(3, "no_occurrences")], "painted.redacted.pdf", 1],
      [[row(0, "produced"), painted, unknown], "painted.redacted.pdf, odd.redacted.pdf", 2],
    ] as [RunRow[], string, number][]) {
      const v = view("complete", rows);
      const b = banner(v);
      expect(b.look).not.toBe("safe");
      expect(b.title).not.toBe("Complete production");
      expect(b.line).toContain(names);
      expect(b.line).not.toMatch(/^Every input is produced/);
      expect(groups(rows).find((g) => g.key === "produced")?.rows.map((r) => r.index) ?? []).toEqual([0]);
      expect(totalsLine(v).text).toContain(`${warned} with warnings`);
      expect(actions(v).filter((a) => a.primary).map((a) => a.label)).toEqual(["Open output folder"]);
    }
    expect(rowView(painted).removed).toBe("4 occurrence(s) removed · release check: unsafe — do not send this output");
    // A run that also has files needing the user says both.
    const mixed = view("complete", [painted, row(4, "failed")]);
    expect(banner(mixed).line).toContain("painted.redacted.pdf");
    expect(banner(mixed).title).toBe("Incomplete production — 1 file(s) need you");
  });

  it("cuts the record's fingerprint to eight groups and names the key", () => {
    expect(recordStrip(view("complete", []).record!)).toBe("production-manifest.json · sealed by this install · 01:02:03:04:05:06:07:08");
    expect(recordStrip({ name: "m.json", path: "/m.json", oneTimeKey: true })).toBe("m.json · one-time keys");
  });

  it("while running shows progress and only the stop button", () => {
    const v = view("in_progress", [row(0, "produced")], { running: true, total: 10 });
    expect(banner(v).line).toBe(
      "1 of 10 files done. Outputs are written one at a time, each sealed on its own; a failed file is queued for you and the run continues.",
    );
    expect(actions({ ...v, stopping: true })).toEqual([{ action: "stop", label: "Stopping after this file…", primary: true, disabled: true }]);
  });
});
