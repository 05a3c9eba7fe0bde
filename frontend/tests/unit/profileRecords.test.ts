import { describe, expect, it } from "vitest";
import {
  exportDefaultPath,
  failureText,
  fingerprintDisplay,
  hasUnsavedChanges,
  matterProfileRequest,
  newProfileTemplate,
  NO_PENDING,
  parseTermLines,
  profileDateText,
  profileForSave,
  profileSnapshot,
  termFromLine,
} from "../../src/profiles/profileRecords";

describe("parseTermLines", () => {
  it("adds new lines, takes labels after the first equals sign and skips repeats in any letter case", () => {
    const existing = [{ ...termFromLine("Jane Citizen", ""), aliases: ["J. Citizen"] }];
    const r = parseTermLines("Acme Pty Ltd\r\nJANE CITIZEN\nBob Smith = Person B = x\r= label only\n  \nj. citizen", existing);
    expect(r.terms.map((t) => [t.text, t.label])).toEqual([
      ["Jane Citizen", ""],
      ["Acme Pty Ltd", ""],
      ["Bob Smith", "Person B = x"],
    ]);
    expect(r.duplicates).toBe(2);
    expect(r.notice).toBe("2 duplicate lines skipped — already in this profile.");
    expect(r.terms[1]).toEqual({ text: "Acme Pty Ltd", aliases: [], case_sensitive: false, whole_word: true, regex: false, label: "", code: "" });
  });

  it("the issue's paste of three lines with one repeat, and a pseudonym line", () => {
    const existing = [termFromLine("Acme", "")];
    const r = parseTermLines("one\nACME\ntwo", existing);
    expect(r.added).toBe(2);
    expect(r.notice).toBe("1 duplicate line skipped — already in this profile.");
    expect(parseTermLines("Jane Citizen = Person A", []).terms[0].label).toBe("Person A");
    expect(parseTermLines("= Person A", []).terms).toEqual([]);
    expect(parseTermLines("x\nX", []).notice).toBe("1 duplicate line skipped — already in this profile.");
  });
});

describe("the profiles screen's rules", () => {
  it("a regular-expression term is always saved with whole word off", () => {
    const p = newProfileTemplate();
    p.terms = [{ ...termFromLine("\\bA\\d+", ""), regex: true, whole_word: true }, termFromLine("plain", "")];
    const sent = profileForSave(p);
    expect(sent.terms.map((t) => t.whole_word)).toEqual([false, true]);
    expect(p.terms[0].whole_word).toBe(true);
  });

  it("unsaved changes: the profile differs from its snapshot, or a pending input holds text", () => {
    const p = newProfileTemplate();
    const snap = profileSnapshot(p);
    expect(hasUnsavedChanges(p, snap, NO_PENDING)).toBe(false);
    expect(hasUnsavedChanges({ ...p, name: "x" }, snap, NO_PENDING)).toBe(true);
    expect(hasUnsavedChanges(p, snap, { ...NO_PENDING, term: "  " })).toBe(false);
    expect(hasUnsavedChanges(p, snap, { ...NO_PENDING, term: "Jane" })).toBe(true);
    expect(hasUnsavedChanges(p, snap, { ...NO_PENDING, exclusion: "court" })).toBe(true);
    expect(hasUnsavedChanges(p, snap, { ...NO_PENDING, alias: { index: 0, text: "JC" } })).toBe(true);
  });

  it("texts: fingerprints, default export names, dates and failures", () => {
    const fp = "0123456789abcdef".repeat(4);
    expect(fingerprintDisplay(fp)).toBe("hmac-sha256:01234567…89abcdef");
    expect(fingerprintDisplay("short")).toBe("hmac-sha256:short");
    expect(exportDefaultPath("Acme")).toBe("Acme.kivora-profile.json");
    expect(exportDefaultPath("")).toBe("matter-profile.kivora-profile.json");
    const now = new Date(2026, 11, 16, 12, 0, 0);
    expect(profileDateText(new Date(2026, 11, 16, 1, 0, 0).toISOString(), now)).toBe("edited today");
    expect(profileDateText(new Date(2026, 2, 4, 12).toISOString(), now)).toBe("4 Mar");
    expect(profileDateText("not a date", now)).toBe("");
    expect([failureText("plain"), failureText(new Error("boom")), failureText({ a: 1 }), failureText(undefined)]).toEqual([
      "plain",
      "boom",
      '{"a":1}',
      "Something went wrong.",
    ]);
  });

  it("an editor run's profile request carries no fingerprints and 0 excluded occurrences by default", () => {
    const terms = [termFromLine("Jane", "Person A")];
    expect(matterProfileRequest({ id: "p", terms, exclusions: ["court"] })).toEqual({
      id: "p",
      terms,
      exclusions: ["court"],
      exclusions_applied: 0,
    });
    expect(matterProfileRequest({ id: "p", terms, exclusions: [], exclusionsApplied: 3 }).exclusions_applied).toBe(3);
  });
});
