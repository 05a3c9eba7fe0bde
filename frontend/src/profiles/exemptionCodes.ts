// The device's exemption codes: kept by the front end in local storage, given to regions, sealed in audit
// reports and listed in the privilege log. The native side only ever receives them as {id, label}.
import { userCodeError } from "../redaction/reasonCodes";

export interface ExemptionCode {
  id: string;
  label: string;
  builtIn: boolean;
}

export const EXEMPTION_CODES_KEY = "kivora.exemptionCodes.v1";

export const BUILT_IN_CODES: readonly ExemptionCode[] = [
  { id: "FOI_S47F", label: "FOI s 47F — personal privacy", builtIn: true },
  { id: "FOI_S42", label: "FOI s 42 — legal professional privilege", builtIn: true },
  { id: "FOI_S45", label: "FOI s 45 — trade secrets / commercial value", builtIn: true },
  { id: "FOI_S37", label: "FOI s 37 — law enforcement / public safety", builtIn: true },
  { id: "FOI_S33", label: "FOI s 33 — national security / defence / international relations", builtIn: true },
  { id: "PRIVILEGE", label: "Legal professional privilege (general)", builtIn: true },
  { id: "PII", label: "Personal information", builtIn: true },
  { id: "CONFIDENTIAL", label: "Confidential / commercially sensitive", builtIn: true },
];

// The part of local storage the list needs; a test passes its own.
export type CodeStorage = Pick<Storage, "getItem" | "setItem">;

function builtIns(): ExemptionCode[] {
  return BUILT_IN_CODES.map((c) => ({ ...c }));
}

function isCode(v: unknown): v is ExemptionCode {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
  const o = v as Record<string, unknown>;
  return typeof o.id === "string" && typeof o.label === "string" && typeof o.builtIn === "boolean";
}

// The stored list; a missing, empty, damaged or unreadable one (or one with no usable entry) is the built-in
// list.
export function loadExemptionCodes(storage: CodeStorage): ExemptionCode[] {
  let text: string | null;
  try {
    text = storage.getItem(EXEMPTION_CODES_KEY);
  } catch {
    return builtIns();
  }
  if (!text) return builtIns();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return builtIns();
  }
  if (!Array.isArray(parsed)) return builtIns();
  const kept = parsed.filter(isCode).map((c) => ({ id: c.id, label: c.label, builtIn: c.builtIn }));
  return kept.length > 0 ? kept : builtIns();
}

// Storage failures are ignored: the list stays as it is for this window.
export function saveExemptionCodes(storage: CodeStorage, codes: readonly ExemptionCode[]): void {
  try {
    storage.setItem(EXEMPTION_CODES_KEY, JSON.stringify(codes));
  } catch {
    // ignored
  }
}

export type CodeListChange = { ok: true; codes: ExemptionCode[] } | { ok: false; message: string };

export function addExemptionCode(codes: readonly ExemptionCode[], id: string, label: string): CodeListChange {
  const broken = userCodeError(id);
  if (broken) return { ok: false, message: broken };
  if (codes.some((c) => c.id === id)) return { ok: false, message: `A code "${id}" already exists.` };
  const trimmed = label.trim();
  if (!trimmed) return { ok: false, message: "Label can't be empty." };
  return { ok: true, codes: [...codes, { id, label: trimmed, builtIn: false }] };
}

export function renameExemptionCode(codes: readonly ExemptionCode[], id: string, label: string): CodeListChange {
  const trimmed = label.trim();
  if (!trimmed) return { ok: false, message: "Label can't be empty." };
  if (!codes.some((c) => c.id === id)) return { ok: false, message: `No code "${id}" found.` };
  return { ok: true, codes: codes.map((c) => (c.id === id ? { ...c, label: trimmed } : c)) };
}

export function removeExemptionCode(codes: readonly ExemptionCode[], id: string): CodeListChange {
  if (!codes.some((c) => c.id === id)) return { ok: false, message: `No code "${id}" found.` };
  return { ok: true, codes: codes.filter((c) => c.id !== id) };
}

// The codes manager's add: the id trimmed and upper-cased first.
export function addTypedExemptionCode(codes: readonly ExemptionCode[], id: string, label: string): CodeListChange {
  return addExemptionCode(codes, id.trim().toUpperCase(), label);
}

// Each code of a profile file not on this device, added one after another; the first that cannot be added
// stops it.
export function addImportedCodes(
  codes: readonly ExemptionCode[],
  incoming: readonly { id: string; label: string }[],
): CodeListChange {
  let list: ExemptionCode[] = [...codes];
  for (const code of incoming) {
    const added = addExemptionCode(list, code.id, code.label);
    if (!added.ok) return { ok: false, message: `code ${code.id} cannot be added (${added.message})` };
    list = added.codes;
  }
  return { ok: true, codes: list };
}

// After an import: each code to add that can be added, the others skipped. Answers whether the list changed.
export function addCodesSkippingFailures(
  codes: readonly ExemptionCode[],
  incoming: readonly { id: string; label: string }[],
): { codes: ExemptionCode[]; changed: boolean } {
  let list: ExemptionCode[] = [...codes];
  for (const code of incoming) {
    const added = addExemptionCode(list, code.id, code.label);
    if (added.ok) list = added.codes;
  }
  return { codes: list, changed: list.length !== codes.length };
}

export type UsageStatus = "loading" | "loaded" | "failed";

export interface ProfileUsage {
  name: string;
  used_codes: string[];
}

// Each code id → the names of the profiles that use it, in list order.
export function codeUsageMap(profiles: readonly ProfileUsage[]): Map<string, string[]> {
  const map = new Map<string, string[]>();
  for (const p of profiles)
    for (const code of p.used_codes) {
      const names = map.get(code) ?? [];
      names.push(p.name);
      map.set(code, names);
    }
  return map;
}

// Why a code cannot be removed now (the tooltip of its disabled "Remove"), or null when it can.
export function removeBlockedReason(
  status: UsageStatus,
  unreadableFiles: number,
  usage: Map<string, string[]>,
  id: string,
): string | null {
  if (status === "loading") return "Checking which profiles use this code…";
  if (status === "failed") return usageFailureText(unreadableFiles);
  const users = usage.get(id);
  if (users && users.length > 0) return `In use by: ${users.join(", ")}. Remove it from those profiles first.`;
  return null;
}

export function usageFailureText(unreadableFiles: number): string {
  if (unreadableFiles > 0)
    return `${unreadableFiles} profile ${unreadableFiles === 1 ? "file" : "files"} could not be read, so codes cannot be removed right now`;
  return "Could not read matter profiles, so codes cannot be removed right now";
}

// "Used by 1 profile", "Used by 2 profiles", "Not used by any profile".
export function usageText(users: readonly string[] | undefined): string {
  const n = users?.length ?? 0;
  if (n === 0) return "Not used by any profile";
  return `Used by ${n} ${n === 1 ? "profile" : "profiles"}`;
}

// The code picker's option text.
export function codeOptionText(code: ExemptionCode): string {
  return `${code.label} (${code.id})`;
}

// The device's list from the page's storage, or the built-in codes when that storage cannot be read.
export function storedExemptionCodes(): ExemptionCode[] {
  try {
    return loadExemptionCodes(window.localStorage);
  } catch {
    return loadExemptionCodes({ getItem: () => null, setItem: () => undefined });
  }
}
