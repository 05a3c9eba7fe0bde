import { describe, expect, it } from "vitest";
import {
  BUILT_IN_CODES,
  EXEMPTION_CODES_KEY,
  addCodesSkippingFailures,
  addImportedCodes,
  addTypedExemptionCode,
  codeUsageMap,
  loadExemptionCodes,
  removeBlockedReason,
  removeExemptionCode,
  renameExemptionCode,
  saveExemptionCodes,
  usageText,
  type CodeStorage,
} from "../../src/profiles/exemptionCodes";
import { replacementError, userCodeError } from "../../src/redaction/reasonCodes";

class MemoryStorage implements CodeStorage {
  values = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("quota");
    this.values.set(key, value);
  }
}

describe("the exemption code list", () => {
  it("loads the eight built-ins in order when nothing usable is stored", () => {
    const ids = ["FOI_S47F", "FOI_S42", "FOI_S45", "FOI_S37", "FOI_S33", "PRIVILEGE", "PII", "CONFIDENTIAL"];
    expect(BUILT_IN_CODES.map((c) => c.id)).toEqual(ids);
    for (const stored of [null, "", "{damaged", '{"id":"X"}', "[]", '[{"id":"X","label":"L"}]', "[1,null]"]) {
      const s = new MemoryStorage();
      if (stored !== null) s.values.set(EXEMPTION_CODES_KEY, stored);
      const codes = loadExemptionCodes(s);
      expect(codes.map((c) => c.id), String(stored)).toEqual(ids);
      expect(codes.every((c) => c.builtIn)).toBe(true);
    }
    expect(loadExemptionCodes({ getItem: () => { throw new Error("denied"); }, setItem: () => undefined })).toHaveLength(8);
  });

  it("keeps the usable stored entries, and an emptied list comes back as the built-ins", () => {
    const s = new MemoryStorage();
    s.values.set(EXEMPTION_CODES_KEY, '[{"id":"FOI_S22","label":"Deliberative","builtIn":false},{"id":3}]');
    expect(loadExemptionCodes(s)).toEqual([{ id: "FOI_S22", label: "Deliberative", builtIn: false }]);

    let codes = loadExemptionCodes(new MemoryStorage());
    for (const c of [...codes]) {
      const r = removeExemptionCode(codes, c.id);
      if (!r.ok) throw new Error(r.message);
      codes = r.codes;
    }
    saveExemptionCodes(s, codes);
    expect(s.values.get(EXEMPTION_CODES_KEY)).toBe("[]");
    expect(loadExemptionCodes(s)).toHaveLength(8);
    s.failWrites = true;
    expect(() => saveExemptionCodes(s, codes)).not.toThrow();
  });

  it("adds, renames and removes with the codes manager's messages", () => {
    const codes = loadExemptionCodes(new MemoryStorage());
    const added = addTypedExemptionCode(codes, " foi_s22 ", "  Deliberative process ");
    expect(added.ok && added.codes.at(-1)).toEqual({ id: "FOI_S22", label: "Deliberative process", builtIn: false });
    const cases: [string, string, string][] = [
      ["OCR", "x", '"OCR" is a reserved provenance token and can\'t be used as an exemption code.'],
      ["PII", "x", 'A code "PII" already exists.'],
      ["NEW", "   ", "Label can't be empty."],
      ["", "x", "Code can't be empty."],
      ["A|B", "x", 'Code can\'t contain "|" — that\'s the reason-code delimiter.'],
      ["-X", "x", "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters)."],
      ["X".repeat(65), "x", "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters)."],
    ];
    for (const [id, label, message] of cases) expect(addTypedExemptionCode(codes, id, label), id).toEqual({ ok: false, message });
    expect(renameExemptionCode(codes, "PII", " Personal ").ok && renameExemptionCode(codes, "PII", " Personal ")).toMatchObject({
      codes: expect.arrayContaining([{ id: "PII", label: "Personal", builtIn: true }]),
    });
    expect(renameExemptionCode(codes, "PII", " ")).toEqual({ ok: false, message: "Label can't be empty." });
    expect(renameExemptionCode(codes, "NOPE", "x")).toEqual({ ok: false, message: 'No code "NOPE" found.' });
    expect(removeExemptionCode(codes, "NOPE")).toEqual({ ok: false, message: 'No code "NOPE" found.' });
  });

  it("an import's new codes must all pass the user-code rule before anything is sent", () => {
    const codes = loadExemptionCodes(new MemoryStorage());
    expect(addImportedCodes(codes, [{ id: "B6", label: "Six" }, { id: "x1", label: "lower" }])).toEqual({
      ok: false,
      message:
        "code x1 cannot be added (Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).)",
    });
    expect(addImportedCodes(codes, [{ id: "ID", label: "reserved" }])).toMatchObject({ ok: false });
    const after = addCodesSkippingFailures(codes, [{ id: "B6", label: "Six" }, { id: "bad", label: "x" }]);
    expect(after.changed).toBe(true);
    expect(after.codes.map((c) => c.id).slice(-1)).toEqual(["B6"]);
    expect(addCodesSkippingFailures(codes, [{ id: "PII", label: "again" }]).changed).toBe(false);
  });

  it("removal is blocked while usage is unknown and for used codes", () => {
    const usage = codeUsageMap([
      { name: "A", used_codes: ["PII"] },
      { name: "B", used_codes: ["PII", "FOI_S42"] },
    ]);
    expect(removeBlockedReason("loading", 0, usage, "X")).toBe("Checking which profiles use this code…");
    expect(removeBlockedReason("failed", 1, usage, "X")).toBe("1 profile file could not be read, so codes cannot be removed right now");
    expect(removeBlockedReason("failed", 2, usage, "X")).toBe("2 profile files could not be read, so codes cannot be removed right now");
    expect(removeBlockedReason("failed", 0, usage, "X")).toBe("Could not read matter profiles, so codes cannot be removed right now");
    expect(removeBlockedReason("loaded", 0, usage, "PII")).toBe("In use by: A, B. Remove it from those profiles first.");
    expect(removeBlockedReason("loaded", 0, usage, "CONFIDENTIAL")).toBeNull();
    expect([usageText(usage.get("PII")), usageText(usage.get("FOI_S42")), usageText(undefined)]).toEqual([
      "Used by 2 profiles",
      "Used by 1 profile",
      "Not used by any profile",
    ]);
  });
});

describe("substitute labels", () => {
  it("follow the replacement rule in its order", () => {
    const cases: [string, string | null][] = [
      ["Person A", null],
      ["   ", "Replacement can't be empty."],
      [" Person", "Replacement can't start or end with whitespace."],
      ["a=>b", 'Replacement can\'t contain "=>" — that\'s the substitution delimiter.'],
      ["a|b", 'Replacement can\'t contain "|" — that\'s the reason-code delimiter.'],
      ["a\tb", "Replacement can't contain control characters or line breaks."],
      ["x".repeat(64), null],
      ["x".repeat(65), "Replacement must be 64 characters or fewer."],
    ];
    for (const [text, message] of cases) expect(replacementError(text), text).toBe(message);
    expect(userCodeError("FOI_S47F")).toBeNull();
  });
});
