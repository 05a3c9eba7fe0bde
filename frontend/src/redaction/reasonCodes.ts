// A region's reason code: where the region came from, the user's exemption code and a substitute label.
// The rules for the typed parts (a code is checked wherever one is created or imported; a label before it
// is sent with a region), the building of a code and its reading back.
import { reasonTexts as T } from "./texts";

export const RESERVED_PROVENANCE_TOKENS: readonly string[] = [
  "MANUAL",
  "OCR",
  "OCR_CORRECTED",
  "AI_PROPOSAL",
  "FULL_PAGE",
  "REPLACE",
  "NAME_LIST",
  "EMAIL",
  "SSN",
  "IHI",
  "CARD",
  "TFN",
  "ABN",
  "ACN",
  "MEDICARE",
  "CRN",
  "BSB",
  "PHONE",
  "DATE",
  "ID",
];

export const MAX_REPLACEMENT_LENGTH = 64;

const USER_CODE = /^[A-Z0-9][A-Z0-9_.-]{0,63}$/;

// The first rule a user code breaks, as the message shown, or null when it is acceptable.
export function userCodeError(code: string): string | null {
  if (code.length === 0) return T.codeEmpty;
  if (code.includes("|")) return T.codeHasBar;
  if (!USER_CODE.test(code)) return T.codeShape;
  if (RESERVED_PROVENANCE_TOKENS.includes(code)) return T.codeReserved(code);
  return null;
}

// The first rule a substitute label breaks, or null. Its length is counted in UTF-16 code units.
export function replacementError(text: string): string | null {
  if (text.trim().length === 0) return T.replacementEmpty;
  if (/^\s|\s$/.test(text)) return T.replacementSpace;
  if (text.includes("=>")) return T.replacementArrow;
  if (text.includes("|")) return T.replacementBar;
  if (/[\u0000-\u001f\u007f]/.test(text)) return T.replacementControl;
  if (text.length > MAX_REPLACEMENT_LENGTH) return T.replacementLength(MAX_REPLACEMENT_LENGTH);
  return null;
}

// A region's reason code: provenance, then "|" and the user code, then "=>" and the replacement.
export function reasonCode(provenance: string, userCode: string | null, replacement: string | null): string {
  let code = provenance;
  if (userCode) code += "|" + userCode;
  if (replacement) code += "=>" + replacement;
  return code;
}

export interface ParsedReasonCode {
  provenance: string;
  userCode: string | null;
  substitution: string | null;
  malformed: boolean;
}

// Reads a reason code back. Anything that does not follow the grammar is marked malformed; the provenance
// then falls back to the whole text (or head) so that no region is counted under a token it does not carry.
export function parseReasonCode(value: unknown): ParsedReasonCode {
  if (typeof value !== "string" || value === "")
    return { provenance: typeof value === "string" ? value : "", userCode: null, substitution: null, malformed: true };
  let head = value;
  let substitution: string | null = null;
  let substitutionMalformed = false;
  const arrow = value.indexOf("=>");
  if (arrow >= 0) {
    head = value.slice(0, arrow);
    const tail = value.slice(arrow + 2);
    if (tail !== "") substitution = tail;
    substitutionMalformed = head === "" || tail === "" || tail.includes("=>");
  }
  const bar = head.indexOf("|");
  if (bar < 0)
    return {
      provenance: head === "" ? value : head,
      userCode: null,
      substitution,
      malformed: substitutionMalformed || head === "",
    };
  const before = head.slice(0, bar);
  const after = head.slice(bar + 1);
  return {
    provenance: before === "" ? head : before,
    userCode: after === "" ? null : after,
    substitution,
    malformed: substitutionMalformed || before === "" || after === "" || after.includes("|"),
  };
}
