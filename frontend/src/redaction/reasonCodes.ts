// The rules for the parts of a region's reason code that a user types: exemption codes and substitute labels.
// A code is checked wherever one is created or imported; a label before it is sent with a region.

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
  if (code.length === 0) return "Code can't be empty.";
  if (code.includes("|")) return 'Code can\'t contain "|" — that\'s the reason-code delimiter.';
  if (!USER_CODE.test(code))
    return "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).";
  if (RESERVED_PROVENANCE_TOKENS.includes(code))
    return `"${code}" is a reserved provenance token and can't be used as an exemption code.`;
  return null;
}

// The first rule a substitute label breaks, or null. Its length is counted in UTF-16 code units.
export function replacementError(text: string): string | null {
  if (text.trim().length === 0) return "Replacement can't be empty.";
  if (/^\s|\s$/.test(text)) return "Replacement can't start or end with whitespace.";
  if (text.includes("=>")) return 'Replacement can\'t contain "=>" — that\'s the substitution delimiter.';
  if (text.includes("|")) return 'Replacement can\'t contain "|" — that\'s the reason-code delimiter.';
  if (/[\u0000-\u001f\u007f]/.test(text)) return "Replacement can't contain control characters or line breaks.";
  if (text.length > MAX_REPLACEMENT_LENGTH) return `Replacement must be ${MAX_REPLACEMENT_LENGTH} characters or fewer.`;
  return null;
}

// A region's reason code: provenance, then "|" and the user code, then "=>" and the replacement.
export function reasonCode(provenance: string, userCode: string | null, replacement: string | null): string {
  let code = provenance;
  if (userCode) code += "|" + userCode;
  if (replacement) code += "=>" + replacement;
  return code;
}
