// The main window's state and every operation on it: opening from each source, tabs, the edit history,
// the unsaved state, quitting, and the menu and shortcut dispatch. The React tree only renders this state
// and calls these operations; the native services are injected so that tests can give their own.
import { errorText } from "../bridge/errors";
import { notify, dialogs } from "../dialogs/dialogQueue";
import * as hist from "../documents/history";
import {
  documentDirty,
  fileName,
  newDocument,
  snapshotOf,
  type DocumentState,
  type EditorRegion,
  type Rect,
  type ToolId,
} from "../documents/model";
import { createOpenChain } from "../documents/openChain";
import { emailDocumentPath, emailNotice, isEmailPath } from "../../email/texts";
import type { Rendering } from "../../email/render";
import { tryPassword } from "../documents/password";
import {
  emptyWorkspace,
  findCheckTab,
  findDocumentTab,
  neighbourTab,
  openTab,
  removeTab,
  switchTab,
  tabDocument,
  unsaved,
  updateTabDocument,
  type Workspace,
} from "../documents/workspace";
import { platformText } from "../menu/keys";
import { menuItemActs, type MenuConditions } from "../menu/menuTable";
import { decideShortcut, type KeyInput, type ShortcutAction } from "../menu/shortcuts";
import { readFlag } from "../prefs";
import { confirmClose, type MessageBoxSpec } from "./quitPrompt";

export type CheckStatus =
  | { phase: "running"; dismissed: boolean }
  | { phase: "done"; result: unknown; dismissed: boolean }
  | { phase: "error"; error: string; dismissed: boolean };

// The panels beside the pages, by the names the native menu knows their items by (the sign panel's item
// is "sign_pades").
export interface Panels {
  thumbnails: boolean;
  outline: boolean;
  form: boolean;
  comments: boolean;
  sign_pades: boolean;
}

export interface PasswordPromptState {
  name: string;
  wrong: boolean;
  trying: boolean;
}

// What the viewer asks the window to do (zoom, fit, navigation, selection); the viewer registers itself.
export interface ViewerCommands {
  zoom(action: "zoom_in" | "zoom_out" | "zoom_actual" | "zoom_fit" | "zoom_fit_width"): void;
  goToPage(page: number): void;
  selectAll(): void;
  currentPageLaidOut(): boolean;
}

export interface FindCommands {
  act(action: "find" | "find_next" | "find_prev" | "escape"): void;
  hasMatches(): boolean;
}

// The Verify action (the window installs it): busy while a verification runs, and its dialog.
export interface OutputCommands {
  save(): Promise<boolean>;
  print(): void;
  // A page item of the menu (page_rotate_left, page_insert_after, page_merge, export_png, ...); false
  // when the output screens do not handle it.
  menu(id: string): boolean;
}

export interface VerifyCommands {
  busy(): boolean;
  dialogOpen(): boolean;
  start(): void;
}

export interface WindowState {
  ws: Workspace;
  opening: boolean;
  working: boolean;
  applyingHistory: boolean;
  checks: ReadonlyMap<string, CheckStatus>;
  password: PasswordPromptState | null;
  panels: Panels;
  settingsOpen: boolean;
  aboutOpen: boolean;
  // The editor's Bates or exhibit stamp dialog.
  stampDialog: "bates" | "exhibit" | null;
  statusNote: string | null;
  // The zoom shown while a zoom step is previewed, before the pages render at it.
  previewScale: number | null;
  status: string; // the live region's latest text
}

export interface WindowServices {
  readFileBytes(path: string): Promise<Uint8Array>;
  // An .eml message as a PDF in memory (parse and draw).
  convertEmail(bytes: Uint8Array): Promise<Rendering>;
  probePdf(bytes: Uint8Array): Promise<"ok" | "password">;
  decryptPdf(bytes: Uint8Array, password: string): Promise<Uint8Array>;
  pickOpenPath(): Promise<string | null>;
  checkPdf(path: string): Promise<unknown>;
  // One PDF for the check screen (filter "PDF"); null when none was chosen.
  pickCheckPath(): Promise<string | null>;
  messageBox(box: MessageBoxSpec): Promise<string | null>;
  exitProcess(code: number): Promise<void>;
  setUnsavedState(unsaved: boolean): Promise<unknown>;
  menuSync(documentOpen: boolean, tool: string, panels: Panels): Promise<unknown>;
  save(doc: DocumentState): Promise<boolean>;
  openUrl(url: string): Promise<void>;
}

export const HELP_URL = "https://kivora.app/help";
export const SECURITY_URL = "https://kivora.app/security";

type Listener = () => void;

// A document after an edit: the snapshot to undo to first, then the change.
function editedBy(doc: DocumentState, change: (doc: DocumentState) => DocumentState): DocumentState {
  return change({ ...doc, history: hist.pushSnapshot(doc.history, snapshotOf(doc)) });
}

// A document after a change that takes no snapshot.
function changedBy(doc: DocumentState, change: (doc: DocumentState) => DocumentState): DocumentState {
  return change({ ...doc, history: hist.markChanged(doc.history) });
}

export class WindowController {
  state: WindowState = {
    ws: emptyWorkspace,
    opening: false,
    working: false,
    applyingHistory: false,
    checks: new Map(),
    password: null,
    panels: { thumbnails: false, outline: false, form: false, comments: false, sign_pades: false },
    settingsOpen: false,
    aboutOpen: false,
    stampDialog: null,
    statusNote: null,
    previewScale: null,
    status: "",
  };
  viewer: ViewerCommands | null = null;
  // Asked before an output is written from the open document (the pending-redactions guard); false stops it.
  beforeOutput: ((action: "save" | "print") => boolean) | null = null;
  // After a document opened in a new tab (its own annotations, the review session).
  afterOpen: ((path: string, bytes: Uint8Array) => Promise<void>) | null = null;
  // The find bar's handling of find, find_next, find_prev and Escape (the window installs it).
  find: FindCommands | null = null;
  verify: VerifyCommands | null = null;
  // Save (an edited copy), the print dialog and the page operations' menu items (the output screens install
  // them); without them Save writes in place through the window's services.
  output: OutputCommands | null = null;
  // The sign panel's toggle, installed by the window.
  // "Redact personal info" (the editor's text tools install it).
  detectPii: { run(): void; detecting(): boolean } | null = null;
  // The agent proposals' inbox, once mounted.
  proposals: { open(): void } | null = null;
  private listeners = new Set<Listener>();
  private closing = new Set<number>();
  private checkCalls = new Map<string, Promise<unknown>>();
  private passwordAnswer: ((password: string | null) => void) | null = null;
  private lastUnsaved: boolean | null = null;
  private lastMenuSync = "";
  readonly enqueueOpen: (path: string) => Promise<void>;

  constructor(private services: WindowServices) {
    this.enqueueOpen = createOpenChain(() => (path) => this.openPath(path));
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = (): WindowState => this.state;

  private set(patch: Partial<WindowState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
    this.report();
  }

  private setDoc(update: (doc: DocumentState) => DocumentState): void {
    const doc = this.state.ws.doc;
    if (!doc) return;
    this.set({ ws: { ...this.state.ws, doc: update(doc) } });
  }

  // Reports the unsaved state and the menu state whenever they change (failures are ignored).
  private report(): void {
    const now = unsaved(this.state.ws);
    if (now !== this.lastUnsaved) {
      this.lastUnsaved = now;
      void this.services.setUnsavedState(now).catch(() => undefined);
    }
    const doc = this.state.ws.doc;
    const sync = JSON.stringify([doc !== null, doc?.tool ?? "cursor", this.state.panels]);
    if (sync !== this.lastMenuSync) {
      this.lastMenuSync = sync;
      void this.services.menuSync(doc !== null, doc?.tool ?? "cursor", this.state.panels).catch(() => undefined);
    }
  }

  // The first report at start: nothing unsaved, no document, the cursor tool, no panel.
  start(): void {
    this.report();
  }

  busy(): boolean {
    const s = this.state;
    return s.opening || s.working || s.applyingHistory || s.password !== null;
  }

  blockingDialog(): boolean {
    const s = this.state;
    return s.password !== null || s.settingsOpen || s.aboutOpen || s.stampDialog !== null;
  }

  // ---- Opening ----

  async openDialog(): Promise<void> {
    if (this.state.opening) return;
    this.set({ opening: true });
    let path: string | null = null;
    try {
      path = await this.services.pickOpenPath();
    } catch (e) {
      console.error("the Open dialog failed", e);
    } finally {
      this.set({ opening: false });
    }
    if (path !== null) await this.enqueueOpen(path);
  }

  // Routes a path from any source.
  async openPath(path: string): Promise<void> {
    if (isEmailPath(path)) return this.openInEditor(path, false);
    if (readFlag("alwaysOpenInEdit")) return this.openInEditor(path, true);
    return this.openCheckTab(path, null);
  }

  openCheckTab(path: string, result: unknown | null): void {
    const existing = findCheckTab(this.state.ws, path);
    if (existing) {
      this.set({ ws: switchTab(this.state.ws, existing.id) });
      return;
    }
    this.set({ ws: openTab(this.state.ws, { kind: "check", path, result }, null) });
  }

  async openInEditor(path: string, checkInBackground: boolean): Promise<void> {
    this.set({ opening: true });
    try {
      const bytes = await this.services.readFileBytes(path);
      if (isEmailPath(path)) {
        await this.openEmail(path, bytes);
        return;
      }
      let docBytes = bytes;
      let encrypted = false;
      if ((await this.services.probePdf(bytes)) === "password") {
        const decrypted = await this.askPassword(path, bytes);
        if (decrypted === null) return;
        docBytes = decrypted;
        encrypted = true;
      }
      const existing = findDocumentTab(this.state.ws, path);
      if (existing) {
        this.set({ ws: switchTab(this.state.ws, existing.id) });
        return;
      }
      if (checkInBackground) this.startBackgroundCheck(path);
      this.set({ ws: openTab(this.state.ws, { kind: "document" }, newDocument(path, docBytes, encrypted)) });
      if (this.afterOpen) void this.afterOpen(path, docBytes).catch((e: unknown) => console.error("after-open steps failed", e));
    } catch (e) {
      await dialogs.notify(errorText(e), "Could not open file");
    } finally {
      this.set({ opening: false });
    }
  }

  // The converted message opens under "<name>.eml.pdf" (a name only, never written), with its notice.
  private async openEmail(path: string, bytes: Uint8Array): Promise<void> {
    const rendering = await this.services.convertEmail(bytes);
    const docPath = emailDocumentPath(path);
    const existing = findDocumentTab(this.state.ws, docPath);
    if (existing) {
      this.set({ ws: switchTab(this.state.ws, existing.id) });
      return;
    }
    const notice = emailNotice(rendering);
    const doc = { ...newDocument(docPath, rendering.bytes, false), emailNotice: notice };
    this.set({ ws: openTab(this.state.ws, { kind: "document" }, doc) });
    this.announce(notice);
    if (this.afterOpen)
      void this.afterOpen(docPath, rendering.bytes).catch((e: unknown) => console.error("after-open steps failed", e));
  }

  dismissEmailNotice(): void {
    this.setDoc((d) => ({ ...d, emailNotice: null }));
  }

  // The answer of check_pdf for the path: a pending one is shared, so the native check runs once.
  checkOnce(path: string): Promise<unknown> {
    let call = this.checkCalls.get(path);
    if (!call) {
      call = this.services.checkPdf(path).finally(() => this.checkCalls.delete(path));
      this.checkCalls.set(path, call);
    }
    return call;
  }

  // Keeps a check screen's result in its tab, so that coming back to the tab shows it without a check.
  storeCheckResult(tabId: number, result: unknown): void {
    const ws = this.state.ws;
    if (!ws.tabs.some((t) => t.id === tabId && t.kind === "check")) return;
    this.set({ ws: { ...ws, tabs: ws.tabs.map((t) => (t.id === tabId && t.kind === "check" ? { ...t, result } : t)) } });
  }

  // Opens the checked file in the editor (no further check); the check tab goes when the editor took the
  // front.
  async openCheckedInEditor(tabId: number, path: string): Promise<void> {
    await this.openInEditor(path, false);
    if (this.state.ws.activeId !== tabId && this.state.ws.tabs.some((t) => t.id === tabId))
      this.set({ ws: removeTab(this.state.ws, tabId) });
  }

  // Asks for one PDF and opens a check tab for it; the current tab stays.
  async checkAnother(): Promise<void> {
    let path: string | null = null;
    try {
      path = await this.services.pickCheckPath();
    } catch (e) {
      console.error("the Open dialog failed", e);
    }
    if (path !== null) this.openCheckTab(path, null);
  }

  private startBackgroundCheck(path: string): void {
    if (findDocumentTab(this.state.ws, path)) return;
    const dismissed = this.state.checks.get(path)?.dismissed ?? false;
    this.setCheck(path, { phase: "running", dismissed });
    this.checkOnce(path).then(
      (result) => this.updateCheck(path, (d) => ({ phase: "done", result, dismissed: d })),
      (e: unknown) => this.updateCheck(path, (d) => ({ phase: "error", error: errorText(e), dismissed: d })),
    );
  }

  private setCheck(path: string, status: CheckStatus | null): void {
    const checks = new Map(this.state.checks);
    if (status) checks.set(path, status);
    else checks.delete(path);
    this.set({ checks });
  }

  // A check answer only updates an entry that is still there.
  private updateCheck(path: string, make: (dismissed: boolean) => CheckStatus): void {
    const current = this.state.checks.get(path);
    if (current) this.setCheck(path, make(current.dismissed));
  }

  dismissCheck(path: string): void {
    const current = this.state.checks.get(path);
    if (current) this.setCheck(path, { ...current, dismissed: true });
  }

  // The password prompt: shows until the bytes are decrypted (answers them), the user cancels (null), or
  // a failure other than a wrong password (thrown).
  // The password prompt for a protected PDF: its decrypted bytes, or null when cancelled.
  askPassword(path: string, bytes: Uint8Array): Promise<Uint8Array | null> {
    this.set({ password: { name: fileName(path), wrong: false, trying: false } });
    return new Promise<Uint8Array | null>((resolve, reject) => {
      this.passwordAnswer = (password) => {
        if (password === null) {
          this.passwordAnswer = null;
          this.set({ password: null });
          resolve(null);
          return;
        }
        const shown = this.state.password;
        if (!shown || shown.trying) return;
        this.set({ password: { ...shown, trying: true } });
        void tryPassword(this.services.decryptPdf, bytes, password).then((t) => {
          if (t.kind === "wrong") {
            this.set({ password: { ...shown, wrong: true, trying: false } });
            return;
          }
          this.passwordAnswer = null;
          this.set({ password: null });
          if (t.kind === "ok") resolve(t.bytes);
          else reject(t.error);
        });
      };
    });
  }

  // From the prompt: a password to try, or null for Cancel. Ignored while a try runs.
  answerPassword(password: string | null): void {
    if (this.state.password?.trying) return;
    this.passwordAnswer?.(password);
  }

  // ---- Tabs ----

  switchTo(id: number): void {
    if (this.busy()) return;
    this.set({ ws: switchTab(this.state.ws, id) });
  }

  // A folder run's tab: opened for a run, marked busy while it runs, and closed by the run itself once a
  // close asked while running has stopped it. The guard answers false to keep a running tab open.
  folderCloseGuard: ((id: number) => boolean) | null = null;

  openFolderTab(folder: string): number {
    const ws = openTab(this.state.ws, { kind: "folder", folder, running: false }, null);
    this.set({ ws });
    return ws.activeId!;
  }

  setFolderTabRunning(id: number, running: boolean): void {
    const ws = this.state.ws;
    if (!ws.tabs.some((t) => t.id === id && t.kind === "folder")) return;
    this.set({ ws: { ...ws, tabs: ws.tabs.map((t) => (t.id === id && t.kind === "folder" ? { ...t, running } : t)) } });
  }

  removeFolderTab(id: number): void {
    if (this.state.ws.tabs.some((t) => t.id === id && t.kind === "folder")) this.set({ ws: removeTab(this.state.ws, id) });
  }

  async closeTab(id: number): Promise<void> {
    if (this.busy() || this.closing.has(id)) return;
    const ws = this.state.ws;
    const tab = ws.tabs.find((t) => t.id === id);
    if (!tab) return;
    if (tab.kind === "folder" && this.folderCloseGuard && !this.folderCloseGuard(id)) return;
    this.closing.add(id);
    try {
      if (tab.kind === "document") {
        const doc = tabDocument(ws, id);
        if (doc && documentDirty(doc)) {
          const yes = await dialogs.ask(
            `Close \u201c${fileName(doc.path)}\u201d? Its pending redactions and unsaved edits will be discarded.`,
            { confirmLabel: "Close", destructive: true },
          );
          if (!yes) return;
        }
        // The background check status goes only once the close is certain: a declined close keeps the
        // document's check strip.
        if (doc) this.setCheck(doc.path, null);
      }
      this.set({ ws: removeTab(this.state.ws, id) });
    } finally {
      this.closing.delete(id);
    }
  }

  // ---- Editing and history ----

  // A change to regions, annotations or placed marks: the snapshot first, then the change.
  markEdited(change: (doc: DocumentState) => DocumentState): void {
    this.setDoc((doc) => editedBy(doc, change));
  }

  // The same for the document of one tab, in front or parked (an operation that awaited while another tab
  // may have come forward); false when that tab is no longer open.
  markEditedOfTab(tabId: number, change: (doc: DocumentState) => DocumentState): boolean {
    return this.updateDocumentOfTab(tabId, (doc) => editedBy(doc, change));
  }

  // A change that takes no snapshot (measurements, calibration, form values).
  markChanged(change: (doc: DocumentState) => DocumentState): void {
    this.setDoc((doc) => changedBy(doc, change));
  }

  markChangedOfTab(tabId: number, change: (doc: DocumentState) => DocumentState): boolean {
    return this.updateDocumentOfTab(tabId, (doc) => changedBy(doc, change));
  }

  // The user code a new region gets when none is given (the window's default exemption code).
  newRegionCode: () => string | null = () => null;

  addRegions(page: number, rects: Rect[], userCode: string | null = this.newRegionCode()): void {
    if (rects.length === 0) return;
    const added: EditorRegion[] = rects.map((rect) => ({ page, rect, userCode }));
    this.markEdited((doc) => ({ ...doc, regions: [...doc.regions, ...added] }));
  }

  // index: the region's position among the regions of that page.
  deleteRegion(page: number, index: number): void {
    const doc = this.state.ws.doc;
    if (!doc) return;
    let seen = -1;
    const at = doc.regions.findIndex((r) => r.page === page && ++seen === index);
    if (at < 0) return;
    this.markEdited((d) => ({ ...d, regions: d.regions.filter((_, i) => i !== at) }));
  }

  // Sets the pending regions as given, with no undo step and no change mark (the regions an export takes).
  setRegions(regions: EditorRegion[]): void {
    this.setDoc((doc) => ({ ...doc, regions }));
  }

  // "Clear" removes every pending region without an undo step.
  clearRegions(): void {
    this.setDoc((doc) => ({ ...doc, regions: [] }));
  }

  private applyHistory(step: typeof hist.undo): void {
    const doc = this.state.ws.doc;
    if (!doc || this.state.applyingHistory) return;
    const moved = step(doc.history, snapshotOf(doc));
    if (!moved) return;
    const r = moved.restore;
    this.set({ applyingHistory: true });
    const bytesChanged = r.bytes !== doc.bytes;
    this.setDoc((d) => ({
      ...d,
      path: r.path,
      bytes: r.bytes,
      regions: r.regions,
      selected: r.selected,
      annotations: r.annotations,
      placedSigs: r.placedSigs,
      measurements: r.measurements,
      calibration: r.calibration ?? null,
      hadAnnotations: d.hadAnnotations || r.annotations.length > 0,
      history: moved.history,
      bytesVersion: bytesChanged ? d.bytesVersion + 1 : d.bytesVersion,
    }));
    this.set({ applyingHistory: false });
  }

  undo(): void {
    this.applyHistory(hist.undo);
  }

  redo(): void {
    this.applyHistory(hist.redo);
  }

  setTool(tool: ToolId): void {
    this.setDoc((doc) => ({ ...doc, tool }));
  }

  setView(patch: Partial<Pick<DocumentState, "scale" | "currentPage" | "pageCount">>): void {
    const doc = this.state.ws.doc;
    if (!doc) return;
    if (Object.entries(patch).every(([k, v]) => doc[k as keyof DocumentState] === v)) return;
    this.setDoc((d) => ({ ...d, ...patch }));
  }

  togglePanel(name: keyof Panels): void {
    this.set({ panels: { ...this.state.panels, [name]: !this.state.panels[name] } });
  }

  setDialogs(patch: Partial<Pick<WindowState, "settingsOpen" | "aboutOpen" | "stampDialog">>): void {
    this.set(patch);
  }

  setPreviewScale(previewScale: number | null): void {
    if (previewScale !== this.state.previewScale) this.set({ previewScale });
  }

  // Tells screen readers (the window's live region).
  announce(text: string): void {
    this.set({ status: text });
  }

  setStatusNote(note: string | null): void {
    this.set({ statusNote: note });
  }

  // The busy flag of long operations on the open document (saving, exporting).
  setWorking(working: boolean): void {
    this.set({ working });
  }

  // A change made by an operation outside the editor's own (a delivered export replacing the document).
  updateDocument(update: (doc: DocumentState) => DocumentState): void {
    this.setDoc(update);
  }

  // The same for the document of one tab, in front or parked behind another (an operation that outlasts a
  // change of tab); false when that tab is no longer open.
  updateDocumentOfTab(tabId: number, update: (doc: DocumentState) => DocumentState): boolean {
    const ws = updateTabDocument(this.state.ws, tabId, update);
    if (ws === this.state.ws) return false;
    this.set({ ws });
    return true;
  }

  async save(): Promise<boolean> {
    if (this.output) return this.output.save();
    const { doc, activeId: tab } = this.state.ws;
    if (!doc || tab === null || this.state.working) return false;
    if (this.beforeOutput && !this.beforeOutput("save")) return false;
    const captured = doc.history;
    this.set({ working: true });
    try {
      const saved = await this.services.save(doc);
      if (saved) this.updateDocumentOfTab(tab, (d) => ({ ...d, history: hist.markSaved(d.history, captured) }));
      return saved;
    } catch (e) {
      await notify("Save failed: " + errorText(e));
      return false;
    } finally {
      this.set({ working: false });
    }
  }

  // ---- Quitting ----

  // The shell asks to quit (the window's close request, or quit while work is unsaved).
  async quitRequested(): Promise<void> {
    if (await this.confirmClose()) await this.services.exitProcess(0);
  }

  private confirmClose(): Promise<boolean> {
    return confirmClose(this.state.ws, {
      messageBox: this.services.messageBox,
      save: () => this.save(),
      setUnsavedState: (u) => this.services.setUnsavedState(u).catch(() => undefined),
    });
  }

  // ---- Menu and shortcuts ----

  conditions(focusInTextField: boolean): MenuConditions {
    const doc = this.state.ws.doc;
    return {
      documentOpen: doc !== null,
      opening: this.state.opening,
      working: this.state.working,
      blockingDialog: this.blockingDialog(),
      verifying: this.verify?.busy() ?? false,
      detecting: this.detectPii?.detecting() ?? false,
      hasMatches: this.find?.hasMatches() ?? false,
      focusInTextField,
      pageCount: doc?.pageCount ?? 0,
      currentPageLaidOut: this.viewer?.currentPageLaidOut() ?? false,
    };
  }

  menu(id: string, focusInTextField = false): void {
    if (dialogs.busy()) return;
    if (!menuItemActs(id, this.conditions(focusInTextField))) return;
    if (id.startsWith("tool_")) return this.setTool(id.slice(5) as ToolId);
    switch (id) {
      case "open":
        void this.openDialog();
        return;
      case "save":
        void this.save();
        return;
      case "undo":
        return this.undo();
      case "redo":
        return this.redo();
      case "select_all":
        return this.viewer?.selectAll();
      case "zoom_in":
      case "zoom_out":
      case "zoom_actual":
      case "zoom_fit":
      case "zoom_fit_width":
        return this.viewer?.zoom(id);
      case "panel_thumbnails":
      case "panel_outline":
      case "panel_comments":
      case "panel_form":
        return this.togglePanel(id.slice(6) as keyof Panels);
      case "print":
        return this.output?.print();
      case "page_delete": {
        if (this.output?.menu(id)) return;
        const page = this.state.ws.doc?.currentPage ?? 1;
        void dialogs.ask(platformText(`Delete page ${page}? This can be undone with \u2318Z.`), {
          confirmLabel: "Delete",
          destructive: true,
        });
        return;
      }
      case "find":
      case "find_next":
      case "find_prev":
        return this.find?.act(id);
      case "verify":
        if (!this.verify?.dialogOpen()) this.verify?.start();
        return;
      case "detect_pii":
        return this.detectPii?.run();
      case "about":
        return this.setDialogs({ aboutOpen: true });
      case "settings":
        return this.setDialogs({ settingsOpen: true });
      case "proposals":
        return this.proposals?.open();
      case "help":
        void this.services.openUrl(HELP_URL).catch(() => undefined);
        return;
      case "help_security":
        void this.services.openUrl(SECURITY_URL).catch(() => undefined);
        return;
      case "quit":
        void this.quitRequested();
        return;
      case "sign_pades":
        // The panel belongs to an open document: without one the item does nothing.
        if (this.state.ws.doc) this.togglePanel("sign_pades");
        return;
      default:
        // Items whose screens have not landed yet do nothing.
        this.output?.menu(id);
        return;
    }
  }

  // A key press at window level; answers whether its default handling was taken.
  key(input: KeyInput, apple: boolean): { action: ShortcutAction | null; preventDefault: boolean } {
    const decision = decideShortcut(input, {
      apple,
      documentOpen: this.state.ws.doc !== null,
      dialogShowing: dialogs.busy() || this.state.password !== null,
    });
    const a = decision.action;
    if (!a) return decision;
    const c = this.conditions(input.inTextField);
    const doc = this.state.ws.doc;
    switch (a) {
      case "print":
        if (c.documentOpen && !c.working && !c.blockingDialog) this.output?.print();
        break;
      case "next_tab":
      case "prev_tab": {
        const id = neighbourTab(this.state.ws, a === "next_tab" ? 1 : -1);
        if (id !== null) this.switchTo(id);
        break;
      }
      case "undo":
        if (!c.working && !c.blockingDialog) this.undo();
        break;
      case "redo":
        if (!c.working && !c.blockingDialog) this.redo();
        break;
      case "select_all":
        this.viewer?.selectAll();
        break;
      case "zoom_in":
      case "zoom_out":
      case "zoom_actual":
      case "zoom_fit":
      case "zoom_fit_width":
        this.viewer?.zoom(a);
        break;
      case "first_page":
        this.viewer?.goToPage(1);
        break;
      case "last_page":
        this.viewer?.goToPage(doc?.pageCount ?? 1);
        break;
      case "prev_page":
        this.viewer?.goToPage((doc?.currentPage ?? 1) - 1);
        break;
      case "next_page":
        this.viewer?.goToPage((doc?.currentPage ?? 1) + 1);
        break;
      case "find":
      case "find_next":
      case "find_prev":
      case "escape":
        if (a === "find" || c.hasMatches || a === "escape") this.find?.act(a);
        break;
      default:
        break;
    }
    return decision;
  }
}
