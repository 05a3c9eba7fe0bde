import { describe, expect, it } from "vitest";
import { analyseTyped, hasVisibleText, typedMatcher } from "../../src/production/analysis";
import { nodeAnalysisEnvironment, textPdf } from "./pdfText";

const env = nodeAnalysisEnvironment();

describe("a typed run's file analysis", { timeout: 60000 }, () => {
  it("classes turned pages as unreadable and finds every occurrence with a box", async () => {
    const pdf = textPdf([{ lines: ["Mr Smith met Jane Smith", "Smithers stays"] }, { lines: ["Smith"], rotate: 90 }, { lines: [" "] }]);
    const a = await analyseTyped(env, pdf, ["Smith", "Jane Smith"], { caseSensitive: false, wholeWord: true });
    expect(a.pages).toBe(3);
    expect(a.unreadablePages).toEqual([1]);
    expect(a.pagesWithoutText).toEqual([2]);
    expect(a.matches.map((m) => [m.page, m.value, m.boxes.length])).toEqual([
      [0, "Smith", 1],
      [0, "Jane Smith", 1],
    ]);
  });

  it("plans one region per box and checks presence in the page text", async () => {
    const m = typedMatcher(env, { terms: ["Smith"], caseSensitive: false, wholeWord: true, replacements: new Map([["Smith", "[P1]"]]) });
    const pdf = textPdf([{ lines: ["Smith and smith"] }]);
    const a = await m.analyse(pdf);
    const plan = await m.plan(pdf, a);
    expect(plan.blockers).toEqual([]);
    expect(plan.regions).toHaveLength(2);
    expect(plan.regions.every((r) => r.reason_code.startsWith("NAME_LIST"))).toBe(true);
    expect(plan.stamps.map((s) => s.text)).toEqual(["[P1]", "[P1]"]);
    expect(await m.present(pdf)).toEqual(["Smith"]);
    expect(await m.present(textPdf([{ lines: ["nobody"] }]))).toEqual([]);
    expect(m.runTerms).toEqual([{ text: "Smith", label: "[P1]", case_sensitive: false, whole_word: true, regex: false }]);
  });

  it.each([
    ["\u200b\u00ad \t", false],
    ["\u0301", false],
    ["a", true],
  ])("visible text in %j: %s", (text, visible) => {
    expect(hasVisibleText(text)).toBe(visible);
  });
});
