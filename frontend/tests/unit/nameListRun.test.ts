// The name-list searches over real page texts (the renderer in Node, a fake term_regex_find made of the
// platform's own regular expressions) and the run's order of refusals and what it hands to the delivery.
import { describe, expect, it } from "vitest";
import { openInNode, textPdf } from "./pdfText";
import type { TermRegexFind } from "../../src/editor/text/regexSearch";
import type { CheckedDelivery } from "../../src/redaction/exportController";
import type { NameListRequest } from "../../src/profiles/NameListDialog";
import { attributeProfile, searchProfileRows, searchTypedNames, type NameListFound } from "../../src/profiles/nameListSearch";
import { runNameList, type NameListRunServices } from "../../src/profiles/nameListRun";
import { row } from "./profileRows";

// Every hit of every pattern, marked excused when it lies inside one of the page's excused spans.
const regexFind: TermRegexFind = async (terms, pages, excused) =>
  terms.flatMap((t, term) =>
    pages.flatMap((text, page) =>
      [...text.matchAll(new RegExp(t.pattern, t.case_sensitive ? "gu" : "giu"))].map((m) => {
        const start = m.index!;
        const end = start + m[0].length;
        const inside = (excused?.[page] ?? []).some((s) => s.start_utf16 <= start && end <= s.end_utf16);
        return { term, page, start_utf16: start, end_utf16: end, excused: inside };
      }),
    ),
  );

describe("the profile search over a document", () => {
  const doc = textPdf([
    { lines: ["Cover page"] },
    { lines: ["ACME Ltd signed with Jane Roe.", "Roe & Partners acted for ACME Ltd."] },
  ]);

  it("a regular-expression row and a plain row with different labels on one text are refused, naming its page", async () => {
    const rows = [row("ACME Ltd", { label: "Company A" }), row("AC\\w+ Ltd", { regex: true, wholeWord: false, label: "Company B" })];
    const answer = await searchProfileRows(openInNode, doc, rows, [], regexFind);
    expect(answer.error).toBe(
      "The terms “ACME Ltd” and “AC\\w+ Ltd” match the same text on page 2 but have different labels or codes. Make the patterns distinct or give them the same label and code.",
    );
    expect(answer.found).toBeNull();
  });

  it("an occurrence inside an exclusion stays visible and is listed; the others are kept with their terms", async () => {
    const rows = [row("Jane Roe", { aliases: ["Roe"], label: "Person A" }), row("ACME\\s+Ltd", { regex: true, wholeWord: false })];
    const answer = await searchProfileRows(openInNode, doc, rows, ["Roe & Partners"], regexFind);
    expect(answer.error).toBeNull();
    const found = answer.found!;
    expect(found.matches.map((m) => [m.page, m.value, found.owner.get(m.id)])).toEqual(
      expect.arrayContaining([
        [1, "Jane Roe", "Jane Roe"],
        [1, "ACME Ltd", "ACME\\s+Ltd"],
      ]),
    );
    expect(found.matches).toHaveLength(3);
    expect(found.excluded.map((e) => [e.match.value, e.exclusion])).toEqual([["Roe", "Roe & Partners"]]);
    expect(answer.excludedLines).toEqual(["1 match(es) of “Jane Roe” are inside the exclusion “Roe & Partners” and stay visible"]);
    expect(answer.counts.get("Jane Roe")).toEqual({ removable: 1, ocr: 0 });
    expect(answer.counts.get("ACME\\s+Ltd")).toEqual({ removable: 2, ocr: 0 });
  });

  it("a regular-expression term alone still reports a turned page as skipped; the upright page's hit is placed", async () => {
    const turned = textPdf([{ lines: ["ACME Ltd"], rotate: 90 }, { lines: ["ACME Ltd"] }]);
    const answer = await searchProfileRows(openInNode, turned, [row("ACME\\s+Ltd", { regex: true, wholeWord: false })], [], regexFind);
    expect(answer.error).toBeNull();
    expect(answer.skippedPages).toEqual([0]);
    expect(answer.found!.matches.map((m) => [m.page, m.value, m.rects.length])).toEqual([[1, "ACME Ltd", 1]]);
  });

  it.each([
    ["the native search fails", async () => Promise.reject(new Error("regex term 1 hit the match limit")), "regex term 1 hit the match limit"],
    ["the answer is no list", async () => ({ hits: [] }), "the regex survivor check returned no match list"],
    [
      "a hit lies outside its page",
      async () => [{ term: 0, page: 1, start_utf16: 0, end_utf16: 10_000, excused: false }],
      "the regex survivor check returned a match outside the text it was given",
    ],
  ] as [string, TermRegexFind, string][])("%s: the answer's error names the regular-expression search", async (_, find, reason) => {
    const answer = await searchProfileRows(openInNode, doc, [row("ACME\\s+Ltd", { regex: true, wholeWord: false })], [], find);
    expect(answer.error).toBe("Regex search failed: " + reason);
    expect(answer.found).toBeNull();
  });

  it("regular-expression rows without a regular-expression search are an error", async () => {
    const answer = await searchProfileRows(openInNode, doc, [row("AC.E", { regex: true })], [], null);
    expect(answer.error).toBe("Regex terms cannot be searched here.");
  });
});

describe("profile attribution", () => {
  it.each([
    ["a row's alias", [row("Jane Roe", { aliases: ["J. Roe"] })], "j. roe", "Jane Roe"],
    ["two rows that agree on label and code", [row("Roe", { label: "P" }), row("Jane", { aliases: ["Roe"], label: "P " })], "Roe", "Roe"],
    ["two rows with different labels", [row("Roe", { label: "P" }), row("Jane", { aliases: ["Roe"], label: "Q" })], "Roe", null],
    ["a case-sensitive row", [row("ROE", { caseSensitive: true })], "Roe", null],
    ["a regular-expression row's text is no literal", [row("R.e", { regex: true })], "R.e", null],
  ])("%s", (_, rows, value, owner) => {
    expect(attributeProfile(rows, { value })).toBe(owner);
  });
});

describe("a typed name-list run", () => {
  const doc = textPdf([{ lines: ["John Smith met John at noon."] }]);
  const typed = (replacements: [string, string][]): NameListRequest => ({
    mode: "typed",
    terms: ["John", "John Smith"],
    caseSensitive: false,
    wholeWord: true,
    replacements: new Map(replacements),
  });

  // Every step is logged; the one named by stopAt answers no.
  function services(stopAt: string | null = null) {
    const log: string[] = [];
    const delivered: CheckedDelivery[] = [];
    const step = (name: string) => (log.push(name), name !== stopAt);
    const s: NameListRunServices = {
      open: openInNode,
      find: regexFind,
      guardPending: () => step("guard"),
      ask: async () => step("ask"),
      notify: async (m) => void log.push("notify: " + m),
      passNotice: async () => step("notice"),
      pickOutput: async () => (step("path") ? "/out.pdf" : null),
      deliver: async (d) => (log.push("deliver"), delivered.push(d), { applied: d.stamps.length, unencodable: 0, overflow: 0 }),
    };
    return { s, log, delivered };
  }

  it("searches the longer name whole and hands the delivery its regions, labels and checks", async () => {
    const answer = await searchTypedNames(openInNode, doc, ["John", "John Smith"], { caseSensitive: false, wholeWord: true });
    expect([...answer.counts]).toEqual([
      ["John", { removable: 1, ocr: 0 }],
      ["John Smith", { removable: 1, ocr: 0 }],
    ]);
    const { s, log, delivered } = services();
    expect(await runNameList(typed([["John Smith", "Person A"]]), answer.found!, s)).toBe(true);
    expect(log).toEqual(["guard", "ask", "notice", "path", "deliver"]);
    const d = delivered[0];
    expect(d.regionInputs.map((r) => r.reason_code)).toEqual(["NAME_LIST=>Person A", "NAME_LIST"]);
    const labelled = d.regionInputs[0];
    expect(d.stamps).toEqual([
      { page: 0, rect: { x: labelled.x, y: labelled.y, width: labelled.width, height: labelled.height }, text: "Person A", fit: "shrink" },
    ]);
    expect(d.matterProfile).toBeNull();
    // Only the document searched is sent.
    expect(await d.refuseInput!(doc)).toBeNull();
    expect(await d.refuseInput!(doc.slice())).toBe("The document changed after the search. Search again. Nothing was written.");

    // The presence check reads the output: a survivor refuses, a clean page passes.
    const checks = d.checks(null);
    const left = textPdf([{ lines: ["Person A met John at noon."] }]);
    expect(checks.survivorFailure(await checks.verifySurvivors(left))).toBe("1 of 2 supplied term(s) are STILL present after removal: John");
    expect(await checks.verifySurvivors(textPdf([{ lines: ["Person A met at noon."] }]))).toEqual([]);
    expect(checks.stampTallyFailure!({ applied: 0, unencodable: 1, overflow: 0 })).toBe(
      "only 0 of 1 substitute label(s) could be drawn; 1 could not be encoded by the standard font — a partially-labelled document is not a valid substitution and must not be shared",
    );
    expect(checks.verifyThrewFailure(new Error("bad bytes"))).toBe(
      "could not verify the supplied terms were removed (bad bytes) — the output cannot be trusted",
    );
  });

  it.each([
    ["the document searched", (found: Uint8Array) => found, ["guard", "ask", "notice", "path", "deliver"]],
    ["another document in front", () => doc.slice(), ["notify: The document changed after the search. Search again. Nothing was written."]],
    ["no document", () => null, ["notify: The document changed after the search. Search again. Nothing was written."]],
  ] as [string, (found: Uint8Array) => Uint8Array | null, string[]][])("with %s in front, the run goes on or is refused before anything is asked", async (_what, current, expected) => {
    const answer = await searchTypedNames(openInNode, doc, ["John"], { caseSensitive: false, wholeWord: true });
    const { s, log } = services();
    s.current = () => current(answer.found!.bytes);
    await runNameList({ mode: "typed", terms: ["John"], caseSensitive: false, wholeWord: true, replacements: new Map() }, answer.found!, s);
    expect(log).toEqual(expected);
  });

  it.each([
    ["pending regions stop it before anything else", "guard", [], ["guard"]],
    ["a declined confirmation", "ask", [], ["guard", "ask"]],
    ["a declined first-export notice", "notice", [], ["guard", "ask", "notice"]],
    ["no output path", "path", [], ["guard", "ask", "notice", "path"]],
    ["a Greek label, before any question", null, [["John Smith", "Πρόσωπο Α"]], ["guard", "notify: Replacement refused"]],
  ] as [string, string | null, [string, string][], string[]][])("%s", async (_, stopAt, labels, seen) => {
    const answer = await searchTypedNames(openInNode, doc, ["John", "John Smith"], { caseSensitive: false, wholeWord: true });
    const { s, log, delivered } = services(stopAt);
    expect(await runNameList(typed(labels), answer.found as NameListFound, s)).toBe(false);
    expect(delivered).toEqual([]);
    expect(log.map((l, i) => (l.startsWith(seen[i] ?? "\u0000") ? seen[i] : l))).toEqual(seen);
  });
});
