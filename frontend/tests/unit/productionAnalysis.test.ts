import { describe, expect, it } from "vitest";
import { analyseTyped, hasVisibleText, typedMatcher } from "../../src/production/analysis";
import { nodeAnalysisEnvironment, textPdf } from "./pdfText";
import { run, tempFile } from "./nodeTools";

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

  // Readers read on from a page's last line into the next page's first: the plan covers each piece of a name
  // split at the break on its own page, where pdftotext places that piece's word.
  it.each([
    ["a name hyphenated at the break", [["Dear Sir,", "the tenant Kowal-"], ["czyk signed the lease."]], "Kowalczyk", ["Kowal-", "czyk"]],
    ["a first name ending a page, its surname opening the next", [["Dear Sir,", "we met John"], ["Smith, who paid."]], "John Smith", ["John", "Smith,"]],
  ])("plans a region on each page for %s", async (_, pages, term, words) => {
    const m = typedMatcher(env, { terms: [term], caseSensitive: false, wholeWord: true, replacements: new Map() });
    const pdf = textPdf(pages.map((lines) => ({ lines })));
    const plan = await m.plan(pdf, await m.analyse(pdf));
    expect(plan.blockers).toEqual([]);
    const xml = run("pdftotext", ["-bbox", tempFile(pdf), "-"]);
    const pageXml = [...xml.matchAll(/<page width="[\d.]+" height="([\d.]+)">([\s\S]*?)<\/page>/g)];
    const wordBox = (p: number, w: string) => {
      const x = new RegExp(`xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${w}<`).exec(pageXml[p][2])!;
      const h = Number(pageXml[p][1]);
      return { x0: Number(x[1]), x1: Number(x[3]), y0: h - Number(x[4]), y1: h - Number(x[2]) };
    };
    expect(plan.regions.map((r) => r.page)).toEqual([0, 1]);
    plan.regions.forEach((r, k) => {
      const w = wordBox(k, words[k]);
      const cx = (w.x0 + w.x1) / 2;
      const cy = (w.y0 + w.y1) / 2;
      expect(cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height, `region ${k} over ${words[k]}`).toBe(true);
    });
    expect(await m.present(pdf)).toEqual([term]);
  });

  it.each([
    ["\u200b\u00ad \t", false],
    ["\u0301", false],
    ["a", true],
  ])("visible text in %j: %s", (text, visible) => {
    expect(hasVisibleText(text)).toBe(visible);
  });
});
