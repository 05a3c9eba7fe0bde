import { describe, expect, it } from "vitest";
import { FileExistsError } from "../../src/shell/bridge/errors";
import {
  exportPrivilegeLog,
  logRows,
  logSummary,
  openPrivilegeLog,
  OTHER_RUN_TITLE,
  type LatestManifest,
  type LogDocument,
  type PrivilegeServices,
} from "../../src/production/privilegeLog";

const codes = new Map([["FOIA-6", "Personal privacy"], ["AC", "Attorney-client"]]);

describe("privilege log rows", () => {
  const doc = (entries: { page: unknown; reason_code: unknown }[]): LogDocument => ({
    index: 4,
    name: "a.redacted.pdf",
    bates: { first: "SM000001", last: "SM000003" },
    date: "2026-05-01",
    entries,
  });

  it.each([
    ["MANUAL|FOIA-6", 0, ["1", "FOIA-6", "Personal privacy", "basis six", "MANUAL"]],
    ["NAME_LIST|AC=>[Client]", 2, ["3", "AC", "Attorney-client", "", "NAME_LIST"]],
    ["MANUAL|X99", 1, ["2", "X99", "", "", "MANUAL"]],
    ["MANUAL|x99", 1, ["2", "", "", "", "MANUAL"]],
    ["MANUAL", 1.5, ["", "", "", "", "MANUAL"]],
    ["SCRIBBLE|AC", 0, ["1", "", "", "", "UNRECOGNISED"]],
    ["|AC", 0, ["1", "", "", "", "UNRECOGNISED"]],
    [7, -1, ["", "", "", "", "UNRECOGNISED"]],
  ])("%j on page %s", (reason_code, page, expected) => {
    const [row] = logRows([doc([{ page, reason_code }])], codes, new Map([["FOIA-6", "basis six"]]));
    expect([row.page, row.code, row.code_label, row.description, row.provenance]).toEqual(expected);
    expect([row.index, row.document, row.bates_first, row.bates_last, row.date]).toEqual([4, "a.redacted.pdf", "SM000001", "SM000003", "2026-05-01"]);
  });

  it("summarises codes in order of first appearance with their files", () => {
    const a = doc([
      { page: 0, reason_code: "MANUAL|AC" },
      { page: 1, reason_code: "MANUAL" },
    ]);
    const b = { ...doc([{ page: 0, reason_code: "MANUAL|AC" }, { page: 0, reason_code: "MANUAL|FOIA-6" }]), index: 5 };
    expect(logSummary(logRows([b, a], codes, new Map()))).toEqual({
      codes: [
        { id: "AC", label: "Attorney-client", count: 2, files: 2 },
        { id: "FOIA-6", label: "Personal privacy", count: 1, files: 1 },
      ],
      uncoded: 1,
      rows: 4,
    });
  });
});

describe("opening and exporting the privilege log", () => {
  const manifest = (o: Partial<LatestManifest> = {}): LatestManifest => ({
    run: { id: "run-2", status: "complete" },
    bates: { prefix: "SM", suffix: "", start: 1, digits: 6 },
    naming: { pinned_date: "2026-05-01" },
    files: [
      { index: 0, output: { name: "a.pdf", sha256: "a".repeat(64) }, bates: { first: 1, last: 2 } },
      { index: 1, output: null, bates: null },
      { index: 2, output: { name: "b.pdf", sha256: "b".repeat(64) }, bates: { first: 3, last: 3 } },
      { index: 3, output: { name: "c.pdf", sha256: "c".repeat(64) }, bates: { first: 4, last: 9 } },
    ],
    ...o,
  });
  function services(latest: LatestManifest | null, broken: string[] = [], existing = false) {
    const written: { path: string; text: string }[] = [];
    const s: PrivilegeServices = {
      readLatest: async () => latest,
      async entries(path) {
        if (broken.some((b) => path.endsWith("/" + b))) throw new Error("the audit report in this file could not be verified");
        return [{ page: 0, reason_code: "MANUAL|AC" }];
      },
      async writeNew(path, contents) {
        if (existing) throw new FileExistsError("EEXIST: " + path);
        written.push({ path, text: new TextDecoder().decode(contents) });
      },
    };
    return { s, written };
  }

  it("refuses another run's manifest and an unfinished production", async () => {
    expect(await openPrivilegeLog("run-1", "/out", codes, services(manifest()).s)).toMatchObject({ kind: "error", title: OTHER_RUN_TITLE });
    expect(await openPrivilegeLog("run-2", "/out", codes, services(manifest({ run: { id: "run-2", status: "incomplete" } })).s)).toEqual({ kind: "incomplete" });
    expect(await openPrivilegeLog("run-2", "/out", codes, services(null).s)).toMatchObject({ text: "No sealed production manifest in this folder" });
  });

  it("writes nothing when one output cannot be read", async () => {
    const { s, written } = services(manifest(), ["b.pdf"]);
    expect(await openPrivilegeLog("run-2", "/out", codes, s)).toEqual({ kind: "failed", failed: ["b.pdf"], total: 3 });
    expect(written).toEqual([]);
  });

  it("writes a new privilege-log.csv, never over an existing one", async () => {
    const { s, written } = services(manifest());
    const opened = await openPrivilegeLog("run-2", "/out/", codes, s);
    if (opened.kind !== "ready") throw new Error(opened.kind);
    expect(opened.summary).toEqual({ codes: [{ id: "AC", label: "Attorney-client", count: 3, files: 3 }], uncoded: 0, rows: 3 });
    const saved = await exportPrivilegeLog(opened, "/out/", codes, new Map([["AC", "legal advice"]]), s);
    expect(saved).toEqual({ kind: "saved", path: "/out/privilege-log.csv", rows: 3 });
    expect(written[0].text.split("\r\n")[1]).toBe("0,a.pdf,SM000001,SM000002,1,AC,Attorney-client,legal advice,MANUAL,2026-05-01");
    expect(await exportPrivilegeLog(opened, "/out/", codes, new Map(), services(manifest(), [], true).s)).toEqual({ kind: "exists" });
    const changed = manifest();
    changed.files[3] = { ...changed.files[3], output: { name: "c.pdf", sha256: "d".repeat(64) } };
    expect(await exportPrivilegeLog(opened, "/out/", codes, new Map(), services(changed).s)).toEqual({ kind: "changed" });
  });
});
