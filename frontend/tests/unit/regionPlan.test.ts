import { describe, expect, it } from "vitest";
import { planRegions, type PlanMatch } from "../../src/profiles/regionPlan";

const box = (y: number) => ({ x0: 72, y0: y, x1: 140, y1: y + 12 });
const match = (id: string, value: string, o: Partial<PlanMatch> = {}): PlanMatch => ({
  id,
  page: 0,
  value,
  boxes: [box(700)],
  ocr: false,
  ...o,
});
const byValue = (terms: string[]) => (m: PlanMatch) => terms.find((t) => t.toLowerCase() === m.value.toLowerCase()) ?? null;

describe("region planning", () => {
  it("labels each occurrence once and tags regions with the code and the label", () => {
    const plan = planRegions({
      terms: ["Jane Citizen", "Bob"],
      replacements: new Map([["Jane Citizen", " Person A "]]),
      matches: [match("1", "Jane Citizen"), match("2", "jane citizen", { page: 2 }), match("3", "Bob")],
      attribute: byValue(["Jane Citizen", "Bob"]),
      profile: { codes: new Map([["Jane Citizen", "PII"]]), searchStrings: ["Jane Citizen", "Bob"] },
    });
    expect(plan.blockers).toEqual([]);
    expect(plan.regions.map((r) => [r.page, r.reason])).toEqual([
      [0, "NAME_LIST|PII=>Person A"],
      [2, "NAME_LIST|PII=>Person A"],
      [0, "NAME_LIST"],
    ]);
    expect(plan.stamps).toEqual([
      { page: 0, rect: box(700), text: "Person A", fit: "shrink" },
      { page: 2, rect: box(700), text: "Person A", fit: "shrink" },
    ]);
    expect(plan.mapping).toEqual([{ term: "Jane Citizen", replacement: "Person A", occurrences: 2 }]);
    expect([plan.substituted, plan.removable]).toEqual([2, 3]);
  });

  it("every inconsistency blocks, each sentence once", () => {
    const plan = planRegions({
      terms: ["red", "Ann", "Bob"],
      replacements: new Map([
        ["red", "[REDACTED]"],
        ["Ann", "Person A"],
        ["Bob", "Person B"],
      ]),
      matches: [
        match("1", "Ann", { boxes: [box(700), box(688)], page: 1 }),
        match("2", "Ann", { boxes: [box(700), box(688)], page: 1 }),
        match("3", "Bob"),
        match("4", "Bob", { ocr: true, boxes: [] }),
        match("5", "Zed"),
        match("6", "Ann", { boxes: [], page: 3 }),
      ],
      attribute: byValue(["red", "Ann", "Bob"]),
    });
    expect(plan.blockers).toEqual([
      '"red" -> "[REDACTED]": the replacement contains the supplied term "red", so it would put back the text it is meant to hide.',
      'An occurrence of "Ann" on page 2 is split across 2 lines; a substitute label cannot be placed on it cleanly.',
      'A match ("Zed") could not be attributed to any supplied term, so it cannot be labelled consistently.',
      'An occurrence of "Ann" has no measurable position on page 4, so "Person A" cannot be drawn over it.',
      '"Bob" -> "Person B": 1 of its 2 occurrence(s) are image text (OCR) and cannot be substituted. Pseudonymisation is all-or-nothing — remove the replacement for this term, or redact the image text separately first.',
    ]);
    expect(plan.removable).toBe(5);
  });

  it("with a profile, an unattributed match blocks even without labels", () => {
    const plan = planRegions({
      terms: ["Acme"],
      replacements: new Map(),
      matches: [match("1", "ACME Ltd")],
      attribute: () => null,
      profile: { codes: new Map(), searchStrings: ["Acme"] },
    });
    expect(plan.blockers).toEqual([
      'A match ("ACME Ltd") could not be attributed to any one term of the profile, so its exemption code and label cannot be applied.',
    ]);
    expect(plan.regions).toHaveLength(1);
  });
});
