// The plain outputs of the editor — Save (an edited copy), Print, and the rules every output operation
// shares: the pending-redactions guard first, the password-protect policy, the bytes written, and the
// note shown when a file lost its embedded report and seal.
import { errorText } from "../shell/bridge/errors";
import * as hist from "../shell/documents/history";
import { snapshotOf, type DocumentState } from "../shell/documents/model";

export type OutputKind = "save" | "extract" | "png" | "sign" | "print-hand-off";
export type OutputAction = "save" | "print" | "extract" | "export" | "sign";

export const policyTexts = {
  title: "Password-protect is on",
  noPassword:
    "Password-protect is on, but no password is set. Enter a password, or turn off password-protect, before saving.",
  png: "Password-protect is on. PNG export can't produce a password-protected file. Turn it off to export images.",
  sign: "Password-protect is on. Signing can't produce a password-protected file (encrypting after signing would break the signature). Turn it off to sign.",
  printHandOff:
    "Password-protect is on. Printing here hands the document to your PDF viewer through a temporary unprotected copy on disk, which would defeat it. Turn password-protect off to print.",
};

export const noteTexts = {
  saved:
    "Saved without Kivora's redaction report and seal: the file was changed after it was sealed, so they no longer described it.",
  printed:
    "Printed without Kivora's redaction report and seal: the file was changed after it was sealed, so they no longer described it.",
};

export const NOTE_MS = 10_000;

export const printTexts = {
  title: "Print",
  all: (count: number) => `All pages (${count})`,
  current: (page: number) => `Current page (${page})`,
  pages: "Pages",
  placeholder: "e.g. 1-3, 5",
  rangeLabel: "Page range",
  allNote: "Prints the same verified, redacted document Save produces.",
  subsetNote:
    "A page subset is a new, UNSEALED PDF — the verification seal and audit attachment do not survive page extraction.",
  cancel: "Cancel",
  print: "Print",
  preparing: "Preparing…",
  opened: "Opened in your default PDF viewer — use that app’s own Print command to print it.",
  tempCopy: " A temporary copy was written to your system temp folder.",
  allOpenedNote:
    "It is the same verified, redacted document Save produces. A temporary copy was written to your system temp folder.",
  done: "Done",
  decryptedCopy:
    "This document is password-protected. Printing it hands off to your default PDF viewer, which requires writing a temporary DECRYPTED copy to this device first — continue?",
  failed: (e: string) => `Print failed: ${e}`,
};

export type PolicyDecision = { kind: "unchanged" } | { kind: "encrypt"; password: string } | { kind: "refuse"; text: string };

// What password-protect asks of an output kind; with the switch off every kind is unchanged.
export function policyDecision(kind: OutputKind, protect: boolean, password: string): PolicyDecision {
  if (!protect) return { kind: "unchanged" };
  switch (kind) {
    case "save":
    case "extract":
      return password === "" ? { kind: "refuse", text: policyTexts.noPassword } : { kind: "encrypt", password };
    case "png":
      return { kind: "refuse", text: policyTexts.png };
    case "sign":
      return { kind: "refuse", text: policyTexts.sign };
    case "print-hand-off":
      return { kind: "refuse", text: policyTexts.printHandOff };
  }
}

export type RangeResult = { pages: number[]; error: null } | { pages: null; error: string };

// A typed page list ("1-3, 5") against a document of count pages: 1-based, sorted, without repeats.
export function parsePageRange(text: string, count: number): RangeResult {
  const empty = "Enter one or more pages, e.g. 1-3, 5";
  const trimmed = text.trim();
  if (trimmed === "") return { pages: null, error: empty };
  if (count <= 0) return { pages: null, error: "No pages to print" };
  const pages = new Set<number>();
  for (const raw of trimmed.split(",")) {
    const item = raw.trim();
    if (item === "") continue;
    const m = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(item);
    if (!m) return { pages: null, error: `"${item}" isn't a valid page or range` };
    let a = Number(m[1]);
    let b = m[2] === undefined ? a : Number(m[2]);
    if (a > b) [a, b] = [b, a];
    if (a < 1 || b > count) return { pages: null, error: `Pages must be between 1 and ${count}` };
    for (let p = a; p <= b; p++) pages.add(p);
  }
  if (pages.size === 0) return { pages: null, error: empty };
  return { pages: [...pages].sort((x, y) => x - y), error: null };
}

// True when the 1-based list is every page of the document, in order.
export function isEveryPage(pages: number[] | null, count: number): boolean {
  return pages === null || (pages.length === count && pages.every((p, i) => p === i + 1));
}

// The source path without its extension (cut only when a dot follows the last separator and is not the
// name's first character), followed by suffix.
export function defaultOutputPath(source: string, suffix: string): string {
  const sep = Math.max(source.lastIndexOf("/"), source.lastIndexOf("\\"));
  const dot = source.lastIndexOf(".");
  const base = dot > sep + 1 ? source.slice(0, dot) : source;
  return base + suffix;
}

export interface OutputServices {
  pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null>;
  writeFileBytes(path: string, bytes: Uint8Array): Promise<{ stripped_kivora_evidence: boolean }>;
  encryptPdf(bytes: Uint8Array, password: string): Promise<{ stripped: boolean; pdf: Uint8Array }>;
  printWillHandOff(): Promise<boolean>;
  // The document's bytes and the pages (from 1) to print, null for all: the program cuts them itself.
  printPdf(bytes: Uint8Array, pages: number[] | null): Promise<{ native: boolean; stripped_kivora_evidence: boolean }>;
  // The modal titled "Password-protect is on" with an "OK" button.
  refuse(title: string, text: string): Promise<void>;
  confirm(text: string): Promise<boolean>;
  notify(text: string): Promise<void>;
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// What the output operations need of the window.
export interface OutputWindow {
  state: { working: boolean; ws: { doc: DocumentState | null; activeId: number | null } };
  setWorking(working: boolean): void;
  setStatusNote(note: string | null): void;
  updateDocument(update: (doc: DocumentState) => DocumentState): void;
  // The same for the document of one tab, in front or parked; false when that tab is no longer open.
  updateDocumentOfTab(tabId: number, update: (doc: DocumentState) => DocumentState): boolean;
}

export interface OutputHooks {
  // The pending-redactions guard: false stops the action (its dialog explains why).
  guard(action: OutputAction): boolean;
  // The password-protect switch and password of the Redact toolbar.
  protection(): { protect: boolean; password: string };
  // The document's bytes as they are written: annotations and placed items drawn in where there are any.
  outputBytes?(doc: DocumentState): Promise<Uint8Array>;
  // The placed-item check: false when the user declined.
  placedItemsCheck?(doc: DocumentState): Promise<boolean>;
}

export type PrintOutcome =
  | { kind: "stopped" }
  | { kind: "closed" }
  | { kind: "opened"; note: string }
  | { kind: "failed"; error: string };

export class OutputOperations {
  private noteTimer: unknown = null;

  constructor(
    private window: OutputWindow,
    private hooks: OutputHooks,
    private services: OutputServices,
  ) {}

  // Shows the note for ten seconds; a new note replaces it and restarts the time.
  showNote(text: string): void {
    if (this.noteTimer !== null) this.services.clearTimeout(this.noteTimer);
    this.window.setStatusNote(text);
    this.noteTimer = this.services.setTimeout(() => {
      this.noteTimer = null;
      this.window.setStatusNote(null);
    }, NOTE_MS);
  }

  // Shows the policy's refusal for kind and answers true when the operation is refused.
  async refusedByPolicy(kind: OutputKind): Promise<boolean> {
    const { protect, password } = this.hooks.protection();
    const decision = policyDecision(kind, protect, password);
    if (decision.kind !== "refuse") return false;
    await this.services.refuse(policyTexts.title, decision.text);
    return true;
  }

  async applyPolicy(kind: OutputKind, bytes: Uint8Array): Promise<{ bytes: Uint8Array; stripped: boolean }> {
    const { protect, password } = this.hooks.protection();
    const decision = policyDecision(kind, protect, password);
    if (decision.kind === "refuse") throw new Error(decision.text);
    if (decision.kind === "unchanged") return { bytes, stripped: false };
    const answer = await this.services.encryptPdf(bytes, decision.password);
    return { bytes: answer.pdf, stripped: answer.stripped };
  }

  async outputBytes(doc: DocumentState): Promise<Uint8Array> {
    return this.hooks.outputBytes ? this.hooks.outputBytes(doc) : doc.bytes;
  }

  async placedItemsOk(doc: DocumentState): Promise<boolean> {
    return this.hooks.placedItemsCheck ? this.hooks.placedItemsCheck(doc) : true;
  }

  // Asks for a path and writes; null when the dialog was cancelled.
  async saveCopy(bytes: Uint8Array, source: string, suffix = ".edited.pdf"): Promise<{ path: string; stripped: boolean } | null> {
    const path = await this.services.pickSavePath(defaultOutputPath(source, suffix), "PDF", ["pdf"]);
    if (path === null) return null;
    const answer = await this.services.writeFileBytes(path, bytes);
    return { path, stripped: answer.stripped_kivora_evidence };
  }

  // Save: answers whether the document is now saved.
  // The saved copy replaces the document in the tab Save was pressed in, even when another tab came to the
  // front while the dialog was open or the file was written.
  async save(): Promise<boolean> {
    const { doc, activeId: tab } = this.window.state.ws;
    if (!doc || tab === null || this.window.state.working) return false;
    const captured = doc.history;
    if (!this.hooks.guard("save")) return false;
    if (await this.refusedByPolicy("save")) return false;
    if (!(await this.placedItemsOk(doc))) return false;
    this.window.setWorking(true);
    try {
      const bytes = await this.outputBytes(doc);
      const protectedOut = await this.applyPolicy("save", bytes);
      const written = await this.saveCopy(protectedOut.bytes, doc.path);
      if (!written) return false;
      if (written.stripped || protectedOut.stripped) this.showNote(noteTexts.saved);
      let savedHere = false;
      this.window.updateDocumentOfTab(tab, (d) => {
        const drawnIn = d.hadAnnotations || d.placedSigs.length > 0;
        const history = hist.markSaved(d.history, captured, drawnIn ? snapshotOf(d) : undefined);
        savedHere = hist.atSavedPosition(history);
        const bytesChanged = bytes !== d.bytes;
        return {
          ...d,
          history,
          path: written.path,
          bytes,
          placedSigs: [],
          bytesVersion: bytesChanged ? d.bytesVersion + 1 : d.bytesVersion,
        };
      });
      return savedHere;
    } catch (e) {
      await this.services.notify("Save failed: " + errorText(e));
      return false;
    } finally {
      this.window.setWorking(false);
    }
  }

  // Opening the print dialog: false when the guard stopped it, or when printing would hand a temporary copy
  // to the system's viewer while password-protect refuses that (refused before any page is chosen).
  async canOpenPrint(): Promise<boolean> {
    if (!this.window.state.ws.doc || this.window.state.working) return false;
    if (!this.hooks.guard("print")) return false;
    try {
      if (await this.services.printWillHandOff()) return !(await this.refusedByPolicy("print-hand-off"));
    } catch {
      // The print run asks again and shows its failure.
    }
    return true;
  }

  // The print run; pages are 1-based, null for all pages.
  async print(pages: number[] | null, closeDialog: () => void): Promise<PrintOutcome> {
    const doc = this.window.state.ws.doc;
    if (!doc || this.window.state.working) return { kind: "stopped" };
    if (!this.hooks.guard("print")) {
      closeDialog();
      return { kind: "stopped" };
    }
    // A refusal or a declined question ends the printing: the dialog closes with it. A failure keeps it.
    const stopped = (): PrintOutcome => {
      closeDialog();
      return { kind: "stopped" };
    };
    try {
      if (await this.services.printWillHandOff()) {
        if (await this.refusedByPolicy("print-hand-off")) return stopped();
        if (doc.sourceWasEncrypted && !(await this.services.confirm(printTexts.decryptedCopy))) return stopped();
      }
      if (!(await this.placedItemsOk(doc))) return stopped();
    } catch (e) {
      return this.printFailed(e);
    }
    this.window.setWorking(true);
    try {
      const bytes = await this.outputBytes(doc);
      const all = isEveryPage(pages, doc.pageCount);
      const answer = await this.services.printPdf(bytes, all ? null : pages);
      if (answer.stripped_kivora_evidence) this.showNote(noteTexts.printed);
      if (answer.native) return { kind: "closed" };
      return { kind: "opened", note: all ? printTexts.allOpenedNote : printTexts.subsetNote + printTexts.tempCopy };
    } catch (e) {
      return this.printFailed(e);
    } finally {
      this.window.setWorking(false);
    }
  }

  private async printFailed(e: unknown): Promise<PrintOutcome> {
    const error = errorText(e);
    await this.services.notify(printTexts.failed(error));
    return { kind: "failed", error };
  }
}
