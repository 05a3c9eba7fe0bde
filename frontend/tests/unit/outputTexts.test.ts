import { afterEach, describe, expect, it } from "vitest";
import { cleanStem, outputName } from "../../src/redaction/outputName";
import { FirstExportGate, majorVersion, type NoticeChoice } from "../../src/redaction/firstExportNotice";
import { parseReasonCode, reasonCode, replacementError, userCodeError } from "../../src/redaction/reasonCodes";
import { regionInput, regionInputs, fullPageRegion, defaultOutputPath } from "../../src/redaction/exportRoad";
import { guardTexts } from "../../src/redaction/texts";
import * as prefs from "../../src/shell/prefs";

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

afterEach(() => prefs.setPreferenceStore(undefined));

describe("output naming", () => {
  const may1 = new Date(2024, 4, 1, 15, 30);
  const long = "x".repeat(200);
  it.each([
    ["{name}.redacted", "Q3 report.pdf", "Q3 report.redacted.pdf", false],
    ["{date} {name}", "Q3 report.pdf", "2024-05-01 Q3 report.pdf", false],
    ["{NAME}", "Q3 report.pdf", "Q3 report.pdf", false],
    ["{client}", "Q3 report.pdf", "document.pdf", true],
    ["../{name}", "memo.pdf", "memo.pdf", true],
    ["a?b", "memo.pdf", "ab.pdf", true],
    ["CON", "memo.pdf", "_CON.pdf", true],
    ["con.final", "memo.pdf", "_con.final.pdf", true],
    ["LPT9 .x", "memo.pdf", "_LPT9 .x.pdf", true],
    ["com10", "memo.pdf", "com10.pdf", false],
    ["{name}", "README", "README.pdf", false],
    ["{name}", ".profile", ".profile.pdf", false],
    ["{name}", "archive.tar.gz", "archive.tar.pdf", false],
    ["...", "memo.pdf", "document.pdf", true],
    ["  lead. . ", "memo.pdf", "lead.pdf", true],
    ["a\\b/c:d<e>f\"g|h*i\u0007j", "memo.pdf", "cdefghij.pdf", true],
    [long, "memo.pdf", "x".repeat(120) + ".pdf", true],
    // The cut never splits a surrogate pair.
    ["{name}", "a" + "\u{1F600}".repeat(70) + ".pdf", "a" + "\u{1F600}".repeat(59) + ".pdf", true],
  ])("%s with %s gives %s", (template, source, file, adjusted) => {
    const n = outputName(template, source, may1);
    expect(n.fileName).toBe(file);
    expect(n.adjusted).toBe(adjusted);
    expect(n.stem.length).toBeLessThanOrEqual(120);
  });

  it("cuts a long name back to 120 characters and then trims what the cut leaves at its end", () => {
    expect(cleanStem("a".repeat(118) + ". b")).toBe("a".repeat(118));
  });

  it.each([
    ["/home/u/cases/Q3 report.pdf", "/home/u/cases/Q3 report.redacted.pdf"],
    ["C:\\cases\\memo.pdf", "C:\\cases\\memo.redacted.pdf"],
    ["memo.pdf", "memo.redacted.pdf"],
  ])("proposes %s's folder with the templated name", (path, proposed) => {
    expect(defaultOutputPath(path, "{name}.redacted", new Date())).toBe(proposed);
  });
});

describe("first-export notice", () => {
  it.each([
    ["5.5.0", 5],
    ["v6.0.0-beta", 6],
    [" 7 ", 7],
    ["12+build", 12],
    ["6-beta", 6],
    ["dev-build", null],
    ["5a", null],
    ["", null],
  ])("the major version of %j is %j", (text, major) => {
    expect(majorVersion(text)).toBe(major);
  });

  function gate(version: string | (() => Promise<string>), choices: NoticeChoice[] = []) {
    const shown: string[] = [];
    const opened: string[] = [];
    const g = new FirstExportGate({
      appVersion: typeof version === "string" ? async () => version : version,
      showNotice: async () => {
        shown.push("notice");
        return choices.shift() ?? null;
      },
      openSidecar: async (p) => void opened.push(p),
      now: () => new Date("2026-03-03T10:00:00Z"),
    });
    return { g, shown, opened };
  }

  it.each([
    ["no record", null, "5.5.0", true],
    ["the same major", '{"major":5,"shownAt":"x"}', "5.9.1", false],
    ["a newer major", '{"major":5,"shownAt":"x"}', "6.0.0-beta", true],
    ["a record without a major", '{"major":null,"shownAt":"x"}', "99.0.0", false],
    ["a major that is no number", '{"major":"5","shownAt":"x"}', "99.0.0", false],
    ["a version without a major", '{"major":5,"shownAt":"x"}', "dev-build", false],
    ["a record without shownAt", '{"major":5}', "5.5.0", true],
    ["a record that is no object", "[1]", "5.5.0", true],
    ["text that does not parse", "{", "5.5.0", true],
  ])("%s: shown %s", async (_label, record, version, due) => {
    const store = memoryStore(record === null ? {} : { "kivora.firstExportNotice": record });
    prefs.setPreferenceStore(store);
    const { g, shown } = gate(version, ["export"]);
    expect(await g.pass()).toBe(true);
    expect(shown.length).toBe(due ? 1 : 0);
  });

  it("Export stores the major version and time, and the next export with the same major shows nothing", async () => {
    const store = memoryStore();
    prefs.setPreferenceStore(store);
    const first = gate("5.5.0", ["export"]);
    expect(await first.g.pass()).toBe(true);
    expect(JSON.parse(store.data.get("kivora.firstExportNotice")!)).toEqual({ major: 5, shownAt: "2026-03-03T10:00:00.000Z" });
    const next = gate("5.9.1");
    expect(await next.g.pass()).toBe(true);
    expect(next.shown).toEqual([]);
  });

  it("Escape stops the export and stores nothing, so the notice comes back", async () => {
    const store = memoryStore();
    prefs.setPreferenceStore(store);
    const { g, shown } = gate("5.5.0", [null, "export"]);
    expect(await g.pass()).toBe(false);
    expect(store.data.has("kivora.firstExportNotice")).toBe(false);
    expect(await g.pass()).toBe(true);
    expect(shown.length).toBe(2);
  });

  it("a failing version request counts as no version: a stored record is enough, none still shows", async () => {
    const store = memoryStore({ "kivora.firstExportNotice": '{"major":5,"shownAt":"x"}' });
    prefs.setPreferenceStore(store);
    const failing = () => Promise.reject("no shell");
    const withRecord = gate(failing);
    expect(await withRecord.g.pass()).toBe(true);
    expect(withRecord.shown).toEqual([]);
    store.data.clear();
    const fresh = gate(failing, ["export"]);
    expect(await fresh.g.pass()).toBe(true);
    expect(JSON.parse(store.data.get("kivora.firstExportNotice")!).major).toBeNull();
  });

  it("a second road while the notice is open stops at once", async () => {
    prefs.setPreferenceStore(memoryStore());
    let answer: (c: NoticeChoice) => void = () => undefined;
    const g = new FirstExportGate({
      appVersion: async () => "5.5.0",
      showNotice: () => new Promise((r) => (answer = r)),
      openSidecar: async () => undefined,
      now: () => new Date(),
    });
    const first = g.pass();
    await new Promise((r) => setTimeout(r, 0));
    expect(await g.pass()).toBe(false);
    answer("export");
    expect(await first).toBe(true);
  });

  it("Review audit report opens the report only after a delivery, once; the next gate clears the request", async () => {
    prefs.setPreferenceStore(memoryStore());
    const { g, opened } = gate("5.5.0", ["review"]);
    expect(await g.pass()).toBe(true);
    expect(opened).toEqual([]);
    await g.afterDelivery({ audit_html_path: "/out/a.audit.html" });
    await g.afterDelivery({ audit_html_path: "/out/b.audit.html" });
    expect(opened).toEqual(["/out/a.audit.html"]);

    prefs.setPreferenceStore(memoryStore());
    const refused = gate("5.5.0", ["review"]);
    expect(await refused.g.pass()).toBe(true);
    // The export was refused: no delivery. The next gate (no notice now) clears the request.
    expect(await refused.g.pass()).toBe(true);
    await refused.g.afterDelivery({ audit_html_path: "/out/c.audit.html" });
    expect(refused.opened).toEqual([]);
  });
});

describe("region reason codes", () => {
  it.each([
    ["NAME_LIST|PII=>Person A", { provenance: "NAME_LIST", userCode: "PII", substitution: "Person A", malformed: false }],
    ["|PII", { provenance: "|PII", userCode: "PII", substitution: null, malformed: true }],
    ["REPLACE=>", { provenance: "REPLACE", userCode: null, substitution: null, malformed: true }],
    ["MANUAL", { provenance: "MANUAL", userCode: null, substitution: null, malformed: false }],
    ["OCR|", { provenance: "OCR", userCode: null, substitution: null, malformed: true }],
    ["OCR|A|B", { provenance: "OCR", userCode: "A|B", substitution: null, malformed: true }],
    ["=>X", { provenance: "=>X", userCode: null, substitution: "X", malformed: true }],
    ["REPLACE=>a=>b", { provenance: "REPLACE", userCode: null, substitution: "a=>b", malformed: true }],
    ["", { provenance: "", userCode: null, substitution: null, malformed: true }],
    [42, { provenance: "", userCode: null, substitution: null, malformed: true }],
  ])("reads %j back", (code, parsed) => {
    expect(parseReasonCode(code)).toEqual(parsed);
  });

  it("builds the code from provenance, code and replacement and reads it back the same", () => {
    const built = reasonCode("NAME_LIST", "PII", "Person A");
    expect(built).toBe("NAME_LIST|PII=>Person A");
    expect(parseReasonCode(built)).toMatchObject({ provenance: "NAME_LIST", userCode: "PII", substitution: "Person A" });
  });

  it.each([
    ["", "Code can't be empty."],
    ["A|B", 'Code can\'t contain "|" — that\'s the reason-code delimiter.'],
    ["_A", "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters)."],
    ["a", "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters)."],
    ["A".repeat(65), "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters)."],
    ["OCR", '"OCR" is a reserved provenance token and can\'t be used as an exemption code.'],
    ["FULL_PAGE", '"FULL_PAGE" is a reserved provenance token and can\'t be used as an exemption code.'],
    ["A".repeat(64), null],
    ["FOI_S47F", null],
    ["9.A-B", null],
  ])("the code %j: %j", (code, message) => {
    expect(userCodeError(code)).toBe(message);
  });

  it.each([
    ["  ", "Replacement can't be empty."],
    [" A", "Replacement can't start or end with whitespace."],
    ["A=>B", 'Replacement can\'t contain "=>" — that\'s the substitution delimiter.'],
    ["A|B", 'Replacement can\'t contain "|" — that\'s the reason-code delimiter.'],
    ["A\nB", "Replacement can't contain control characters or line breaks."],
    ["A\u007fB", "Replacement can't contain control characters or line breaks."],
    ["x".repeat(65), "Replacement must be 64 characters or fewer."],
    ["\u{1F600}".repeat(33), "Replacement must be 64 characters or fewer."],
    ["x".repeat(64), null],
    ["Person A", null],
  ])("the replacement %j: %j", (text, message) => {
    expect(replacementError(text)).toBe(message);
  });

  it.each([
    [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 } }, "MANUAL"],
    [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 }, userCode: "PII" }, "MANUAL|PII"],
    [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 }, source: "ocr" as const }, "OCR"],
    [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 }, source: "ocr" as const, corrected: true, userCode: "FOI_S47F" }, "OCR_CORRECTED|FOI_S47F"],
    [{ page: 0, rect: { x: 1, y: 2, width: 3, height: 4 }, proposalId: "p1" }, "AI_PROPOSAL"],
  ])("an editor region is sent with its provenance and code (%#)", (region, code) => {
    expect(regionInput(region)).toEqual({ page: 0, x: 1, y: 2, width: 3, height: 4, reason_code: code });
  });

  it("puts full pages first, with their visible box and no code", () => {
    const pending = [{ page: 1, rect: { x: 10, y: 20, width: 30, height: 40 }, userCode: "PII" }];
    const inputs = regionInputs(pending, [fullPageRegion(2, [0, 0, 612, 792])]);
    expect(inputs).toEqual([
      { page: 2, x: 0, y: 0, width: 612, height: 792, reason_code: "FULL_PAGE" },
      { page: 1, x: 10, y: 20, width: 30, height: 40, reason_code: "MANUAL|PII" },
    ]);
  });
});

describe("pending-redactions guard texts", () => {
  it.each([
    [
      2,
      "print" as const,
      "You have 2 pending redactions that haven't been applied. Printing now would leak the content under the boxes — pending redactions are on-screen only and are NOT removed from the output.",
      "Apply & verify removes the content and checks the result. Then try printing again.",
    ],
    [
      1,
      "extract" as const,
      "You have 1 pending redaction that hasn't been applied. Extracting pages now would leak the content under the box — pending redactions are on-screen only and are NOT removed from the output.",
      "Apply & verify removes the content and checks the result. Then try extracting pages again.",
    ],
  ])("%d pending, %s", (n, action, body, second) => {
    expect(guardTexts.body(n, action)).toBe(body);
    expect(guardTexts.second(action)).toBe(second);
  });
});
