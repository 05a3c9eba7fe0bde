import { describe, expect, it } from "vitest";
import { buildPatternTable, detectPersonalData, luhn, PII_PATTERNS, VALIDATORS } from "../../src/detect/pii";
import { PII_PATTERNS_TEXT } from "../../src/detect/piiPatternFile";

const found = (text: string) => detectPersonalData(text).map((m) => [m.label, m.value]);

describe("the pattern table", () => {
  it("holds the desktop's 26 patterns in the file's order, with their kinds", () => {
    expect(PII_PATTERNS).toHaveLength(26);
    expect(PII_PATTERNS.map((p) => p.label)).toEqual([
      "email", "SSN", "IHI", "IHI", "card", "card", "card", "TFN", "TFN", "ABN", "ABN", "ACN", "ACN", "Medicare",
      "CRN", "CRN", "BSB", "phone", "phone", "phone", "phone", "phone", "phone", "phone", "date", "ID",
    ]);
    expect(PII_PATTERNS.filter((p) => !p.detected).map((p) => p.priority)).toEqual([9, 10, 11, 12, 24, 25]);
  });

  it("refuses a checksum it does not know", () => {
    const file = JSON.parse(PII_PATTERNS_TEXT);
    file.kinds[0].checksum = "crc";
    expect(() => buildPatternTable(JSON.stringify(file))).toThrow("pii-patterns.json: unknown checksum 'crc' for kind 'email'");
  });
});

describe("validators", () => {
  it.each([
    ["luhn", "4111 1111 1111 1111", true],
    ["luhn", "4111 1111 1111 1112", false],
    ["tfn", "123 456 782", true],
    ["tfn", "123 456 783", false],
    ["abn", "51 824 753 556", true],
    ["abn", "12 004 044 937", true],
    ["abn", "12 004 044 938", false],
    ["acn", "000 000 019", true],
    ["acn", "000 000 018", false],
    ["medicare", "2123 45670 1", true],
    ["medicare", "2123 45671 1", false],
    ["ihi", "8003608166690503", true],
    ["ihi", "8003608166690504", false],
  ])("%s %s", (name, value, ok) => {
    expect(VALIDATORS[name](value)).toBe(ok);
  });
});

describe("detectPersonalData", () => {
  it.each([
    ["SSN 123-45-6789 here", [["SSN", "123-45-6789"]]],
    ["card 4111111111111111.", [["card", "4111111111111111"]]],
    ["card 4111111111111112.", []],
    ["number 123 456 782", [["TFN", "123 456 782"]]],
    ["TFN: 123 456 782", [["TFN", "TFN: 123 456 782"]]],
    ["ABN 12 004 044 937", []],
    ["call (02) 5550 4477 now", [["phone", "(02) 5550 4477"]]],
    ["call +1 212-555-0101 now", [["phone", "+1 212-555-0101"]]],
    ["id 123452125550101 end", []],
    ["mail jane@example.com today", [["email", "jane@example.com"]]],
    ["jane@example.comjohn@example.org", [["email", "jane@example.com"], ["email", "john@example.org"]]],
    ["jane@example.xyzjohn@example.org", [["email", "jane@example.xyzjohn@example.org"]]],
    ["41111111111111114012888888881881", [["card", "4111111111111111"], ["card", "4012888888881881"]]],
    ["41111111111111114012888888881882", []],
    ["123-45-6789123-45-6788", [["SSN", "123-45-6789"], ["SSN", "123-45-6788"]]],
  ])("%j", (text, expected) => {
    expect(found(text)).toEqual(expected);
  });

  it("finds a value behind an invisible character once, its span holding the character", () => {
    const text = "SSN 123-45\u200b-6789.";
    const m = detectPersonalData(text);
    expect(m).toEqual([{ label: "SSN", value: "123-45-6789", start: 4, end: 16 }]);
  });

  it("keeps the longer of two overlapping matches and, at equal length, the lower priority", () => {
    // A 16-digit card also holds a TFN-like run; the card is longer.
    expect(found("4111 1111 1111 1111")).toEqual([["card", "4111 1111 1111 1111"]]);
    // "123 456 782" is both a TFN (priority 7) and a valid-looking CRN without letter: the TFN wins.
    expect(found("123 456 782")).toEqual([["TFN", "123 456 782"]]);
  });

  it("luhn needs a digit", () => {
    expect(luhn("--")).toBe(false);
  });
});
