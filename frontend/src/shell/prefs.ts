// The user's preferences in the web view's local storage, under keys beginning "kivora.". Yes/no values
// are the texts "true" and "false"; anything else, and any storage failure, gives the default. A write
// that fails is dropped. Views that show a preference subscribe and hear every write.

export const DEFAULT_OUTPUT_NAME_TEMPLATE = "{name}.redacted";

export interface ExemptionCode {
  id: string;
  label: string;
  builtIn: boolean;
}

export const PREF_KEYS = {
  alwaysOpenInEdit: "kivora.alwaysOpenInEdit",
  searchableOutput: "kivora.searchableOutput",
  anchorProof: "kivora.anchorProof",
  preserveMetadata: "kivora.preserveMetadata",
  outputNameTemplate: "kivora.outputNameTemplate",
  acceptInApp: "kivora.acceptInApp",
  exemptionCodes: "kivora.exemptionCodes.v1",
  firstExportNotice: "kivora.firstExportNotice",
  updatesReminderLast: "kivora.updates.reminderLast",
} as const;

export type FlagName = "alwaysOpenInEdit" | "searchableOutput" | "anchorProof" | "preserveMetadata" | "acceptInApp";

export const FLAG_DEFAULTS: Record<FlagName, boolean> = {
  alwaysOpenInEdit: true,
  searchableOutput: true,
  anchorProof: false,
  preserveMetadata: false,
  acceptInApp: true,
};

// The storage the preferences use; tests and pages without storage give their own.
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

let storeOverride: KeyValueStore | undefined;
export function setPreferenceStore(store: KeyValueStore | undefined): void {
  storeOverride = store;
}

function store(): KeyValueStore | undefined {
  if (storeOverride) return storeOverride;
  try {
    return typeof localStorage !== "undefined" ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

export function readRaw(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

type Listener = (key: string) => void;
const listeners = new Set<Listener>();

export function subscribePreferences(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function writeRaw(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // storage unavailable or full: the value in use stays as the user set it
  }
  for (const l of listeners) l(key);
}

export function parseFlag(text: string | null, fallback: boolean): boolean {
  if (text === "true") return true;
  if (text === "false") return false;
  return fallback;
}

export function readFlag(name: FlagName): boolean {
  return parseFlag(readRaw(PREF_KEYS[name]), FLAG_DEFAULTS[name]);
}

export function writeFlag(name: FlagName, value: boolean): void {
  writeRaw(PREF_KEYS[name], value ? "true" : "false");
}

export function parseOutputNameTemplate(text: string | null): string {
  return text === null || text.trim() === "" ? DEFAULT_OUTPUT_NAME_TEMPLATE : text;
}

export function readOutputNameTemplate(): string {
  return parseOutputNameTemplate(readRaw(PREF_KEYS.outputNameTemplate));
}

export function writeOutputNameTemplate(value: string): void {
  writeRaw(PREF_KEYS.outputNameTemplate, value);
}

// The exemption codes list: a JSON list of {id, label, builtIn}; anything else gives the built-in codes.
export function parseExemptionCodes(text: string | null, builtIn: ExemptionCode[]): ExemptionCode[] {
  if (text === null) return builtIn;
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return builtIn;
    const codes: ExemptionCode[] = [];
    for (const v of value) {
      if (
        v === null ||
        typeof v !== "object" ||
        typeof (v as ExemptionCode).id !== "string" ||
        typeof (v as ExemptionCode).label !== "string" ||
        typeof (v as ExemptionCode).builtIn !== "boolean"
      )
        return builtIn;
      const { id, label, builtIn: b } = v as ExemptionCode;
      codes.push({ id, label, builtIn: b });
    }
    return codes;
  } catch {
    return builtIn;
  }
}

// The first-export notice record {major, shownAt}, or null when there is none: a value that does not
// parse, is no object or has no text shownAt. A major that is no number reads as null (the record stands).
export function parseFirstExportNotice(text: string | null): { major: number | null; shownAt: string } | null {
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
    const { major, shownAt } = v as { major?: unknown; shownAt?: unknown };
    if (typeof shownAt !== "string") return null;
    return { major: typeof major === "number" ? major : null, shownAt };
  } catch {
    return null;
  }
}

// The last update reminder, in milliseconds since 1970, or null.
export function parseReminderLast(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}
