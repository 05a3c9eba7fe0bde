import { row } from "./profileRows";
import { describe, expect, it } from "vitest";
import { joinProfileMatches, regexAgreementError, unplacedRegexText } from "../../src/profiles/profileSearch";
import { regexRows, regexTerms, runTermList } from "../../src/profiles/termLists";


describe("joining the plain and the regular-expression halves of a profile search", () => {
  const rows = [
    row("ACME Ltd", { label: "Company A" }),
    row("ACME\\s+\\w+", { regex: true, wholeWord: false, label: "Company B" }),
    row("Acme\\b", { regex: true, wholeWord: false, label: " Company A ", code: "" }),
  ];
  const m = (id: string, page = 1) => ({ id, page, value: "ACME Ltd" });

  it("two terms with different labels on the same text are refused, naming the page", () => {
    const joined = joinProfileMatches(rows, [{ match: m("p2:10:18"), term: "ACME Ltd" }], [{ match: m("p2:10:18"), term: "ACME\\s+\\w+" }]);
    expect(joined.conflict).toBe(
      "The terms “ACME Ltd” and “ACME\\s+\\w+” match the same text on page 2 but have different labels or codes. Make the patterns distinct or give them the same label and code.",
    );
  });

  it("agreeing terms share a text, and every id is kept once", () => {
    const joined = joinProfileMatches(
      rows,
      [
        { match: m("a"), term: "ACME Ltd" },
        { match: m("a"), term: "ACME Ltd" },
      ],
      [
        { match: m("a"), term: "Acme\\b" },
        { match: m("b", 4), term: "ACME\\s+\\w+" },
      ],
    );
    expect(joined.conflict).toBeNull();
    expect(joined.matches.map((x) => x.id)).toEqual(["a", "b"]);
    expect(joined.terms.get("a")).toBe("ACME Ltd");
    const unknown = joinProfileMatches(rows, [{ match: m("c"), term: null }], [{ match: m("c"), term: "ACME\\s+\\w+" }]);
    expect(unknown.conflict).toContain("The terms “?” and “ACME\\s+\\w+”");
  });

  it("the profile's patterns must be the run's regular-expression terms", () => {
    expect(regexAgreementError(regexRows(rows), regexTerms(runTermList(rows)))).toBeNull();
    expect(regexAgreementError(regexRows(rows), [{ pattern: "ACME\\s+\\w+", caseSensitive: true }, { pattern: "Acme\\b", caseSensitive: false }])).toBe(
      "the matter profile's regex terms do not match the terms the run records",
    );
    expect([unplacedRegexText(1), unplacedRegexText(3)]).toEqual([
      "1 regex match could not be located on the page and cannot be removed. Nothing can be applied until every match can be located.",
      "3 regex matches could not be located on the page and cannot be removed. Nothing can be applied until every match can be located.",
    ]);
  });
});
