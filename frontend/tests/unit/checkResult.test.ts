import { describe, expect, it } from "vitest";
import {
  formatCheckedAt,
  formatSize,
  headerLine,
  lookOf,
  LOOK_TITLES,
  readCheckResult,
  sectionOrder,
  shortDigest,
  statusBar,
} from "../../src/check/checkResult";
import { CHANGED_LINE, CHANGED_TITLE, stripView } from "../../src/check/CheckStrip";

const line = (text: string) => ({ text });
const result = (over: Record<string, unknown>) =>
  readCheckResult({
    state: "safe_to_send",
    blocking: false,
    summary: "s",
    pagesTotal: 3,
    sizeBytes: 100,
    producer: null,
    checkedAt: "2026-03-07T09:05:00Z",
    kivoraVersion: "5.5.0",
    sha256: "a".repeat(64),
    checked: [line("c")],
    notChecked: [line("n")],
    problems: [line("p")],
    review: [line("r")],
    information: [line("i")],
    decisions: [line("d")],
    reasons: [],
    ...over,
  });

describe("looks and sections", () => {
  it.each([
    ["safe", { state: "safe_to_send" }, "safe", ["checked", "notChecked", "information", "decisions"]],
    ["unknown state", { state: "pass", reasons: [line("w")] }, "cannot", ["reasons", "checked", "notChecked", "information", "decisions"]],
    ["blocking, no reasons", { state: "needs_review", blocking: true }, "blocking", ["problems", "review", "information", "decisions"]],
    [
      "blocking, one reason",
      { state: "needs_review", blocking: true, reasons: [line("w")] },
      "blocking",
      ["problems", "review", "notChecked", "information", "decisions"],
    ],
    ["review", { state: "needs_review", reasons: [line("w")] }, "review", ["review", "checked", "notChecked", "information", "decisions"]],
    ["cannot", { state: "cannot_verify", reasons: [line("w")] }, "cannot", ["reasons", "checked", "notChecked", "information", "decisions"]],
    ["empty sections are left out", { state: "safe_to_send", checked: [], decisions: "not a list" }, "safe", ["notChecked", "information"]],
  ])("%s", (_name, over, look, order) => {
    const r = result(over);
    expect(lookOf(r)).toBe(look);
    expect(sectionOrder(r)).toEqual(order);
  });

  it("titles each look", () => {
    expect(LOOK_TITLES).toEqual({
      safe: "Safe to Send",
      blocking: "Needs Review — problems found",
      review: "Needs Review",
      cannot: "Cannot Verify",
    });
  });
});

describe("header and status", () => {
  it.each([
    [{ pagesTotal: 0, sizeBytes: 1023 }, "a.pdf · 1023 B"],
    [{ pagesTotal: 1, sizeBytes: 1536 }, "a.pdf · 1 page · 2 KB"],
    [{ pagesTotal: 2, sizeBytes: 1572864, producer: "Word" }, "a.pdf · 2 pages · 1.5 MB · from Word"],
    [{ pagesTotal: 2, sizeBytes: "big", producer: "" }, "a.pdf · 2 pages"],
  ])("header of %j", (over, text) => {
    expect(headerLine("a.pdf", result(over))).toBe(text);
  });

  it("shows the file name alone before a result", () => {
    expect(headerLine("a.pdf", null)).toBe("a.pdf");
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1572864, "1.5 MB"],
  ])("size %i", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    ["a".repeat(16), "a".repeat(16)],
    ["0123456789abcdef0", "01234567…9abcdef0"],
    ["a".repeat(28) + "b".repeat(36), "aaaaaaaa…bbbbbbbb"],
  ])("digest %s", (digest, text) => expect(shortDigest(digest)).toBe(text));

  it("writes dates in local time by hand and keeps what is no date", () => {
    const local = new Date(2026, 2, 7, 9, 5, 30).toISOString();
    expect(formatCheckedAt(local)).toBe("7 Mar 2026 09:05");
    expect(formatCheckedAt(new Date(2025, 11, 31, 23, 59).toISOString())).toBe("31 Dec 2025 23:59");
    expect(formatCheckedAt("yesterday")).toBe("yesterday");
    expect(formatCheckedAt("")).toBe("");
  });

  it.each([
    ["running", null, "Check runs on this PC only · no file leaves your device"],
    ["error", null, "Nothing was written"],
    ["cancelled", null, "Nothing was written"],
    ["done", { state: "cannot_verify" }, "Nothing was written · sha256 aaaaaaaa…aaaaaaaa"],
    ["done", { checkedAt: "not a date" }, "Checked not a date · Kivora 5.5.0 · sha256 aaaaaaaa…aaaaaaaa"],
  ] as const)("status %s", (phase, over, text) => {
    expect(statusBar(phase, over ? result(over) : null)).toBe(text);
  });
});

describe("the editor's check strip", () => {
  const done = { phase: "done" as const, dismissed: false, result: { state: "safe_to_send", blocking: false, summary: "6 pages checked. Nothing that blocks sending was found." } };
  it("shows the check of the file as opened", () => {
    expect(stripView(done, false)).toEqual({ look: "safe", title: LOOK_TITLES.safe, line: "6 pages checked. Nothing that blocks sending was found." });
  });

  it("once the document's pages changed, says the check describes the file as opened, not its verdict or page count", () => {
    const shown = stripView(done, true);
    expect(shown).toEqual({ look: "cannot", title: CHANGED_TITLE, line: CHANGED_LINE });
    expect(shown.line).not.toMatch(/6 pages/);
    // A running check still says it runs.
    expect(stripView({ phase: "running", dismissed: false }, true).look).toBe("running");
  });
});
