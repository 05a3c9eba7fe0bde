import { row } from "./profileRows";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  FingerprintScheduler,
  addNameRow,
  attributeTyped,
  checkSearchedDocument,
  confirmText,
  fingerprintStatusText,
  missingCodesText,
  overLimitText,
  parseTypedNames,
  prepareNameListRun,
  planRefusal,
  stampTallyRefusal,
  stampingFontRefusal,
  survivorsRefusal,
  typedSearchExpression,
} from "../../src/profiles/nameList";


afterEach(() => vi.useRealTimers());

describe("typed names", () => {
  it("two names that start at the same place: the longer is removed whole", () => {
    const { terms } = parseTypedNames("John, John Smith");
    const found = [..."John Smith wrote to John.".matchAll(typedSearchExpression(terms, false, true))].map((m) => [m.index, m[0]]);
    expect(found).toEqual([
      [0, "John Smith"],
      [20, "John"],
    ]);
    expect(found.map(([, text]) => attributeTyped(terms, text as string, false))).toEqual(["John Smith", "John"]);
  });

  it("whole word and letter case, with names that hold expression characters", () => {
    const terms = ["Ann", "A.B. (Ltd)"];
    const text = "Annabel, ann, ANN and A.B. (Ltd) but not AxB. (Ltd)";
    expect(text.match(typedSearchExpression(terms, false, true))).toEqual(["ann", "ANN", "A.B. (Ltd)"]);
    expect(text.match(typedSearchExpression(terms, true, false))).toEqual(["Ann", "A.B. (Ltd)"]);
    expect(text.match(typedSearchExpression(terms, false, false))).toHaveLength(4);
    expect(attributeTyped(["Ann", "ann"], "ANN", false)).toBe("Ann");
    expect(attributeTyped(["Ann"], "ANN", true)).toBeNull();
    expect(attributeTyped(["Zoe\u0301"], "Zoé", false)).toBe("Zoe\u0301");
  });

  it("only the first 200 unique names are searched", () => {
    expect(parseTypedNames("Ann, ann, Bob")).toEqual({ terms: ["Ann", "Bob"], dropped: 0, notice: null });
    const r = parseTypedNames(Array.from({ length: 205 }, (_, i) => `n${i}`).join(","));
    expect(r.notice).toBe("Only the first 200 unique terms are searched; 5 term(s) were not included.");
  });
});

describe("profile rows edited for one document", () => {
  it("adding a name refuses repeats, long names and blanks", () => {
    const rows = [row("Smith Family", { aliases: ["smith"] })];
    expect(addNameRow(rows, "SMITH")).toEqual({ ok: false, message: "“SMITH” is already in this profile." });
    expect(addNameRow(rows, "  ")).toEqual({ ok: false, message: null });
    expect(addNameRow(rows, "x".repeat(201))).toEqual({ ok: false, message: "A name can be at most 200 characters." });
    const added = addNameRow(rows, "  Jane Doe ");
    expect(added.ok && added.rows[1]).toEqual(row("Jane Doe"));
  });

  it("over the limit, missing codes and the fingerprint line", () => {
    const rows = Array.from({ length: 150 }, (_, i) => row(`t${i}`, { aliases: i < 60 ? [`a${i}`] : [] }));
    expect(overLimitText(rows)).toBe("This list has more than 200 terms and aliases; remove some. A list over the limit is never truncated.");
    expect(overLimitText(rows.slice(0, 100))).toBeNull();
    expect(missingCodesText(["B6", "S22"])).toBe(
      "This profile uses exemption code(s) missing on this device: B6, S22. Add them in Manage codes first.",
    );
    const fp = "a".repeat(56) + "12345678";
    expect(fingerprintStatusText({ kind: "ok", fingerprint: fp, effective_fingerprint: fp, edited: true })).toBe(
      "Sealed report will record this profile's fingerprint hmac-sha256:aaaaaaaa…12345678 — edited for this document",
    );
    expect(fingerprintStatusText({ kind: "error", text: "not a profile id" })).toBe(
      "The profile fingerprint could not be computed (not a profile id), so this run cannot start.",
    );
  });

  it("the effective fingerprints are asked for 250 ms after the last change, and only the latest answer counts", async () => {
    vi.useFakeTimers();
    const asked: number[] = [];
    const answers: unknown[] = [];
    let n = 0;
    const pending: ((v: number) => void)[] = [];
    const s = new FingerprintScheduler<number>(
      () => {
        asked.push(Date.now());
        const mine = ++n;
        return new Promise<number>((resolve) => pending.push(() => resolve(mine)));
      },
      (r) => answers.push(r),
    );
    const start = Date.now();
    s.changed();
    await vi.advanceTimersByTimeAsync(200);
    s.changed();
    await vi.advanceTimersByTimeAsync(249);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual([start + 450]);
    // A change while the first request runs voids its answer.
    s.changed();
    await vi.advanceTimersByTimeAsync(250);
    pending[0](0);
    pending[1](0);
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toEqual([{ ok: true, value: 2 }]);
  });
});

describe("refusals before anything is written", () => {
  it("a Greek label is refused by the stamping-font test", () => {
    expect(stampingFontRefusal(["Person A", "Πρόσωπο Α"])).toBe(
      'Replacement refused — the standard stamping font can\'t encode: "Πρόσωπο Α".\n\nKivora stamps substitute labels in a standard WinAnsi font (Helvetica) so the overlay can never reintroduce the removed text; non-Latin labels are outside it. Use a Latin-script label. Nothing was written.',
    );
    expect(stampingFontRefusal(["Person A", "Société"])).toBeNull();
  });

  it("blockers and nothing removable", () => {
    expect(planRefusal(["one", "two"], 3)).toBe(
      "Replacement refused — it would not be applied consistently:\n\n• one\n\n• two\n\nNothing was written. Consistency is the whole point of a substitute label: a term replaced in some occurrences but not others is worse than one that was not replaced at all.",
    );
    expect(planRefusal([], 0)).toBe(
      "Nothing could be removed: none of the matches is eligible for verified removal (image text, or kept visible by an exclusion). Nothing was written.",
    );
    expect(planRefusal([], 2)).toBeNull();
  });

  it("a document changed after the search is refused when the profile has exclusions", async () => {
    expect(await checkSearchedDocument(["a", "b"], async () => ["a", "b"])).toBeNull();
    expect(await checkSearchedDocument(["a", "b"], async () => ["a", "c"])).toBe(
      "The document changed after the search, so the matter profile's exclusions no longer describe it. Search again. Nothing was written.",
    );
    expect(
      await checkSearchedDocument(["a"], async () => {
        throw new Error("bad xref");
      }),
    ).toBe("Could not confirm the document is the one that was searched (bad xref). Nothing was written.");
  });

  it("the stamp tally and the presence check", () => {
    expect(stampTallyRefusal({ stamps: 3, applied: 2, unencodable: 1, overflowed: 0 })).toBe(
      "only 2 of 3 substitute label(s) could be drawn; 1 could not be encoded by the standard font — a partially-labelled document is not a valid substitution and must not be shared",
    );
    expect(stampTallyRefusal({ stamps: 3, applied: 3, unencodable: 0, overflowed: 0 })).toBeNull();
    const survivors = Array.from({ length: 12 }, (_, i) => `s${i}`);
    expect(survivorsRefusal(survivors, 20)).toBe("12 of 20 supplied term(s) are STILL present after removal: s0, s1, s2, s3, s4, s5, s6, s7, s8, s9");
  });

  it("the confirmation lists the mapping and the excluded occurrences", () => {
    expect(
      confirmText({ removable: 5, terms: 2, substituted: 3, mapping: [{ term: "Jane", replacement: "Person A", occurrences: 3 }], excluded: 1 }),
    ).toBe(
      "Permanently remove 5 occurrence(s) of 2 term(s) and replace 3 of them with a substitute label?\n\n  Jane → Person A  (3 occurrence(s))\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file.\n\n1 occurrence(s) lie inside an exclusion from the matter profile and stay visible.",
    );
  });
});

describe("a name-list run prepared before anything is sent", () => {
  const box = { x0: 72, y0: 700, x1: 140, y1: 712 };
  const matches = [
    { id: "1", page: 0, value: "John Smith", boxes: [box], ocr: false },
    { id: "2", page: 1, value: "John", boxes: [box], ocr: false },
  ];
  const terms = parseTypedNames("John, John Smith").terms;
  const attribute = (m: { value: string }) => attributeTyped(terms, m.value, false);

  it("a Greek label is refused with the stamping-font sentence", () => {
    const run = prepareNameListRun({
      terms,
      replacements: new Map([["John Smith", "Πρόσωπο Α"]]),
      matches,
      attribute,
      excluded: 0,
    });
    expect(run).toEqual({ ok: false, notice: stampingFontRefusal(["Πρόσωπο Α"]) });
  });

  it("labels the whole longer name and asks with the mapping", () => {
    const run = prepareNameListRun({
      terms,
      replacements: new Map([
        ["John Smith", "Person A"],
        ["John", "Person B"],
      ]),
      matches,
      attribute,
      excluded: 2,
    });
    if (!run.ok) throw new Error(run.notice);
    expect(run.plan.regions.map((r) => r.reason)).toEqual(["NAME_LIST=>Person A", "NAME_LIST=>Person B"]);
    expect(run.confirm).toBe(
      "Permanently remove 2 occurrence(s) of 2 term(s) and replace 2 of them with a substitute label?\n\n  John → Person B  (1 occurrence(s))\n  John Smith → Person A  (1 occurrence(s))\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file.\n\n2 occurrence(s) lie inside an exclusion from the matter profile and stay visible.",
    );
  });

  it("only image text is nothing to remove", () => {
    const run = prepareNameListRun({
      terms,
      replacements: new Map(),
      matches: [{ ...matches[0], ocr: true }],
      attribute,
      excluded: 0,
    });
    expect(run.ok).toBe(false);
    expect(!run.ok && run.notice).toMatch(/^Nothing could be removed/);
  });
});
