import { row } from "./profileRows";
import { describe, expect, it } from "vitest";
import {
  allStrings,
  checkReplacements,
  literalAlternation,
  overLimit,
  parseEditorTerms,
  parseFolderRunTerms,
  profileRunRequest,
  regexRows,
  regexTerms,
  runTermList,
  searchGroups,
  searchStrings,
  termsExpression,
  unencodableLabels,
} from "../../src/profiles/termLists";


describe("typed term lists", () => {
  it("the editor's list splits at commas and lines and keeps the first 200 unique terms", () => {
    expect(parseEditorTerms("Ann, ann, Bob")).toEqual({ terms: ["Ann", "Bob"], dropped: 0 });
    expect(parseEditorTerms(" a \r\n\n,b\rB")).toEqual({ terms: ["a", "b"], dropped: 0 });
    const many = Array.from({ length: 205 }, (_, i) => `name${i}`).join("\n");
    const r = parseEditorTerms(many);
    expect(r.terms).toHaveLength(200);
    expect(r.terms.at(-1)).toBe("name199");
    expect(r.dropped).toBe(5);
  });

  it("the folder run's list takes 'term = label' lines whole and counts malformed ones", () => {
    const r = parseFolderRunTerms("a=b\nx, y = L\nAnn, Bob\nann = Other\nZed = \n = Nothing");
    expect(r.malformed).toBe(1);
    expect(r.terms).toEqual(["x, y", "Ann", "Bob", "Zed"]);
    expect([...r.labels]).toEqual([["x, y", "L"]]);
    const many = parseFolderRunTerms(Array.from({ length: 203 }, (_, i) => `t${i} = L${i}`).join("\n"));
    expect(many.dropped).toBe(3);
    expect(many.labels.size).toBe(200);
    expect(many.labels.has("t200")).toBe(false);
  });

  it("a typed alternation takes the longer of two names that start at the same place", () => {
    const expression = new RegExp(literalAlternation(["John", "John Smith", "J.S."]), "g");
    expect("John Smith met John and J.S. (not JxSx)".match(expression)).toEqual(["John Smith", "John", "J.S."]);
  });
});

describe("the typed search expression", () => {
  it("takes names with hyphens, slashes and other punctuation as they are written", () => {
    const re = termsExpression(["Jean-Pierre", "A/B (Pty) Ltd.", "x"], false, true, true);
    expect("Met Jean-Pierre of A/B (Pty) Ltd. today".match(re)).toEqual(["Jean-Pierre", "A/B (Pty) Ltd."]);
  });
});

describe("lists derived from a profile snapshot", () => {
  const rows = [
    row("Jane Citizen", { aliases: ["J. Citizen", "Jane"], label: " Person A ", code: "PII" }),
    row("\\bACME\\b", { regex: true, wholeWord: false, caseSensitive: true, aliases: ["Acme Ltd"], label: "Company" }),
    row("Jane", { caseSensitive: true }),
    row("\\bACME\\b", { regex: true, wholeWord: false, caseSensitive: true }),
    row("Bob", { aliases: ["Robert"] }),
  ];

  it("strings, the run's term list and the regular-expression lists", () => {
    expect(allStrings(rows)).toEqual(["Jane Citizen", "J. Citizen", "Jane", "\\bACME\\b", "Acme Ltd", "Bob", "Robert"]);
    expect(searchStrings(rows)).toEqual(["Jane Citizen", "J. Citizen", "Jane", "Acme Ltd", "Bob", "Robert"]);
    const run = runTermList(rows);
    expect(run.map((t) => [t.text, t.label, t.regex])).toEqual([
      ["Jane Citizen", "Person A", false],
      ["J. Citizen", "Person A", false],
      ["Jane", "Person A", false],
      ["\\bACME\\b", "Company", true],
      ["Acme Ltd", "Company", false],
      ["Bob", "", false],
      ["Robert", "", false],
    ]);
    expect(regexTerms(run)).toEqual([{ pattern: "\\bACME\\b", caseSensitive: true }]);
    expect(regexRows(rows).map((r) => [r.pattern, r.label])).toEqual([
      ["\\bACME\\b", "Company"],
      ["\\bACME\\b", ""],
    ]);
  });

  it("search groups follow the options in order of first appearance, longest first", () => {
    expect(searchGroups(rows)).toEqual([
      { caseSensitive: false, wholeWord: true, strings: ["Jane Citizen", "J. Citizen", "Robert", "Jane", "Bob"] },
      { caseSensitive: true, wholeWord: false, strings: ["Acme Ltd"] },
      { caseSensitive: true, wholeWord: true, strings: ["Jane"] },
    ]);
  });

  it("over 200 texts and aliases, repeats counted, is over the limit", () => {
    const big = Array.from({ length: 150 }, (_, i) => row(`t${i}`, { aliases: i < 60 ? [`a${i}`] : [] }));
    expect(overLimit(big)).toBe(true);
    expect(overLimit(big.slice(0, 140))).toBe(false);
    expect(overLimit([row("x", { aliases: Array(200).fill("x") })])).toBe(true);
  });

  it("a folder run's request carries the expected fingerprints and trimmed labels", () => {
    const request = profileRunRequest(
      { id: "p", fingerprint: "f", effectiveFingerprint: "e", edited: true, rows: rows.slice(0, 1), exclusions: ["court"] },
      2,
    );
    expect(request).toEqual({
      id: "p",
      terms: [{ text: "Jane Citizen", aliases: ["J. Citizen", "Jane"], case_sensitive: false, whole_word: true, regex: false, label: "Person A", code: "PII" }],
      exclusions: ["court"],
      exclusions_applied: 2,
      expect: { fingerprint: "f", effective_fingerprint: "e" },
    });
  });
});

describe("substitute labels in a plan", () => {
  it("a label that puts back a searched string, or breaks the rule, blocks", () => {
    const r = checkReplacements(
      ["red", "Jane", "Bob", "Ann"],
      new Map([
        ["red", "[REDACTED]"],
        ["Jane", " Person A "],
        ["Bob", "a|b"],
        ["Ann", "   "],
      ]),
      ["red", "Jane", "Bob", "Ann"],
    );
    expect([...r.used]).toEqual([["Jane", "Person A"]]);
    expect(r.blockers).toEqual([
      '"red" -> "[REDACTED]": the replacement contains the supplied term "red", so it would put back the text it is meant to hide.',
      '"Bob" -> "a|b": Replacement can\'t contain "|" — that\'s the reason-code delimiter.',
    ]);
  });

  it("the stamping font encodes Latin-1 and the Windows additions only", () => {
    expect(unencodableLabels(["Person A", "Société Générale", "“Quoted” – €5", "Πρόσωπο Α", "Person 李", "Πρόσωπο Α"])).toEqual([
      "Πρόσωπο Α",
      "Person 李",
    ]);
  });
});
