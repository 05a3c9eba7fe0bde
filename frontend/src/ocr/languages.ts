// Added OCR languages: their names, how sizes, dates and digests are shown, the refusal texts of a file
// that cannot be added, and the pane's two-step add on the native language store.
import * as cmd from "../shell/bridge/commands";
import { errorText } from "../shell/bridge/errors";

export interface LanguageEntry {
  code: string;
  size: number;
  sha256: string;
  added_at: string;
}

export type ReviewAnswer =
  | { status: "ready"; file_name: string; code: string; size: number; sha256: string }
  | { status: "cancelled" }
  | { status: "refused"; file_name: string; reason: { kind: string; code?: string } };

const NAMES: Record<string, string> = {
  eng: "English",
  deu: "German",
  fra: "French",
  spa: "Spanish",
  ita: "Italian",
  por: "Portuguese",
  nld: "Dutch",
  swe: "Swedish",
  dan: "Danish",
  nor: "Norwegian",
  fin: "Finnish",
  pol: "Polish",
  ces: "Czech",
  hun: "Hungarian",
  ron: "Romanian",
  heb: "Hebrew",
  ara: "Arabic",
  hin: "Hindi",
  tha: "Thai",
  vie: "Vietnamese",
  ind: "Indonesian",
  msa: "Malay",
  jpn: "Japanese",
  kor: "Korean",
  chi_sim: "Chinese (Simplified)",
  chi_tra: "Chinese (Traditional)",
  tur: "Turkish",
  ell: "Greek",
  rus: "Russian",
  ukr: "Ukrainian",
};

export const languageName = (code: string): string => (Object.hasOwn(NAMES, code) ? NAMES[code] : code);

export function formatSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function formatDate(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return text;
  const month = Number(m[2]);
  if (month < 1 || month > 12) return text;
  return `${Number(m[3])} ${MONTHS[month - 1]} ${m[1]}`;
}

export const shortDigest = (sha256: string, k: number): string => `${sha256.slice(0, k)}…${sha256.slice(-k)}`;

// A space, a no-break space, a middle dot, a no-break space and a space.
export const WIDE_SEPARATOR = " \u00a0·\u00a0 ";

export function refusalText(kind: string, code?: string): string {
  const name = languageName(code ?? "");
  switch (kind) {
    case "not_a_language_file":
      return "This isn’t an OCR language file. Nothing was added.";
    case "too_large":
      return "It is larger than 60 MB. Nothing was added.";
    case "name_not_a_code":
      return "Its name doesn’t start with a language code (deu.traineddata is German). Nothing was added.";
    case "different_file_added":
      return `A different ${name} file is already added — remove that one first. Nothing was added.`;
    case "already_added":
      return `This exact ${name} file is already added. Nothing was changed.`;
    case "built_in":
      return "English is built in, so it can’t be added. Nothing was added.";
    case "not_a_language":
      return "This is Tesseract’s orientation data, not a language. Nothing was added.";
    case "unreadable":
      return "The file couldn’t be read. Nothing was added.";
    default:
      return "";
  }
}

export const paneTexts = {
  heading: "Languages used to read scanned pages",
  intro:
    "English is built in. To read scans in another language, add its OCR language file. These come free from the Tesseract project (the open-source OCR engine Kivora uses) and are named by language code — deu.traineddata is German. Kivora never downloads one: get it yourself or from your IT team, and compare its SHA-256 with the publisher’s.",
  builtIn: "Built in",
  alwaysAvailable: "Always available",
  add: "Add language file…",
  note: "Stored on this device only. Removing a file does not change documents already redacted.",
  listFailed: (e: string) => `Could not read the language list: ${e}`,
  readFailed: (e: string) => `Could not read that file: ${e}`,
  addFailed: (e: string) => `Nothing was added: ${e}`,
  removeFailed: (name: string, e: string) => `Could not remove ${name}: ${e}`,
  reviewTitle: "Add language file",
  reviewLine: (file: string) => `${file} — nothing is saved until you choose Add.`,
  compare:
    "Compare the SHA-256 with the one the publisher lists for this file. Kivora does not vouch for language files it does not ship; it records exactly which file read each scan.",
  checks: (name: string) => `✓ OCR language file${WIDE_SEPARATOR}✓ under 60 MB${WIDE_SEPARATOR}✓ no ${name} file already added`,
  refusalTitle: "This file can’t be added",
  languageCell: (code: string) => (languageName(code) === code ? code : `${languageName(code)} (${code})`),
} as const;

// ---- The pane's state, on the native language store ----

export interface PaneState {
  entries: LanguageEntry[];
  busy: boolean;
  error: string | null;
  review: Extract<ReviewAnswer, { status: "ready" }> | null;
  refusal: { file_name: string; text: string } | null;
}

export interface LanguageCommands {
  list(): Promise<unknown>;
  pickAndReview(): Promise<unknown>;
  confirmAdd(sha256: string): Promise<unknown>;
  cancelAdd(): Promise<unknown>;
  remove(code: string): Promise<unknown>;
}

export const nativeLanguageCommands: LanguageCommands = {
  list: cmd.ocrLanguagesList,
  pickAndReview: cmd.ocrLanguagePickAndReview,
  confirmAdd: cmd.ocrLanguageConfirmAdd,
  cancelAdd: cmd.ocrLanguageCancelAdd,
  remove: cmd.ocrLanguageRemove,
};

export function languageEntries(answer: unknown): LanguageEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((e): e is Record<string, unknown> => e !== null && typeof e === "object" && typeof (e as { code?: unknown }).code === "string")
    .map((e) => ({ code: String(e.code), size: Number(e.size ?? 0), sha256: String(e.sha256 ?? ""), added_at: String(e.added_at ?? "") }));
}

export class LanguagePane {
  state: PaneState = { entries: [], busy: false, error: null, review: null, refusal: null };
  private listeners = new Set<() => void>();

  constructor(private c: LanguageCommands = nativeLanguageCommands) {}

  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  getState = () => this.state;
  private set(patch: Partial<PaneState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  async refresh(): Promise<void> {
    try {
      this.set({ entries: languageEntries(await this.c.list()) });
    } catch (e) {
      this.set({ error: paneTexts.listFailed(errorText(e)) });
    }
  }

  async add(): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: true, error: null });
    try {
      const answer = (await this.c.pickAndReview()) as ReviewAnswer;
      if (answer?.status === "ready") this.set({ review: answer });
      else if (answer?.status === "refused") this.set({ refusal: { file_name: answer.file_name, text: refusalText(answer.reason?.kind, answer.reason?.code) } });
    } catch (e) {
      this.set({ error: paneTexts.readFailed(errorText(e)) });
    } finally {
      this.set({ busy: false });
    }
  }

  async confirm(): Promise<void> {
    const review = this.state.review;
    if (!review || this.state.busy) return;
    this.set({ busy: true });
    let error: string | null = null;
    try {
      await this.c.confirmAdd(review.sha256);
    } catch (e) {
      error = paneTexts.addFailed(errorText(e));
    }
    // The review closes in the same change that enables the pane's buttons again, so the focus can go
    // back to "Add language file…" and the keyboard keeps working in Settings.
    this.set({ busy: false, review: null, ...(error !== null ? { error } : {}) });
    if (error === null) await this.refresh();
  }

  cancel(): void {
    if (!this.state.review || this.state.busy) return;
    this.set({ review: null });
    void Promise.resolve()
      .then(() => this.c.cancelAdd())
      .catch(() => undefined);
  }

  closeRefusal(): void {
    this.set({ refusal: null });
  }

  async remove(code: string): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: true, error: null });
    try {
      await this.c.remove(code);
    } catch (e) {
      this.set({ error: paneTexts.removeFailed(languageName(code), errorText(e)) });
    } finally {
      this.set({ busy: false });
    }
    await this.refresh();
  }
}
