// The folder runs of the window: the setup dialog, one run tab per run (its state, running and stopping
// flags, the record of its manifest), planning one run at a time, and the dialogs the run screen opens.
import { errorText } from "../shell/bridge/errors";
import type { ContinuationServices } from "./continuation";
import { UNREADABLE, type ManifestVerification } from "./manifestView";
import {
  exportPrivilegeLog,
  filesCount,
  NOT_READY_TEXT,
  NOT_READY_TITLE,
  openPrivilegeLog,
  PRIVILEGE_LOG_NAME,
  rowsCount,
  type LogSummary,
  type Opening,
  type PrivilegeServices,
} from "./privilegeLog";
import { planRun, type PlanningServices, type PlanValues } from "./planning";
import { inFolder, lastComponent, productionLogBytes, type RunRow, type RunState } from "./record";
import { ENCRYPT_NOTICE, runFolder, type DeliveryCall, type RunMatcher, type RunPlan } from "./runLoop";
import { carriedRow } from "./continuation";
import type { ManifestRecord } from "./runScreen";
import type { BatesNumbering, ExhibitSettings } from "./stamps";
import type { DeliveryAnswer } from "../redaction/exportRoad";
import type { EffectiveFingerprints } from "../profiles/profileCommands";
import type { MatterProfile, ProfileTerm } from "../profiles/profileRecords";
import { allStrings, overLimit, rowFromTerm, rowsAsTerms, type ProfileSnapshot } from "../profiles/termLists";

// What Start hands over: typed terms, or a matter profile as read at Start.
export interface RunValues {
  terms: string[];
  caseSensitive: boolean;
  wholeWord: boolean;
  replacements: Map<string, string>;
  profile?: ProfileSnapshot;
  bates?: BatesNumbering;
  exhibit?: ExhibitSettings;
}

export interface SetupState {
  sourceDir: string;
  sources: string[];
  outputDir: string | null;
  blockers: string[];
  busy: boolean;
  serial: number;
  // Why the last Start on the profile side started nothing.
  profileProblem: string | null;
}

export interface RunTab {
  tabId: number;
  runId: string;
  setup: { sourceDir: string; sources: string[]; outputDir: string };
  values: RunValues;
  state: RunState | null;
  total: number;
  running: boolean;
  starting: boolean;
  cancel: boolean;
  closeRequested: boolean;
  record: ManifestRecord | null;
  error: string | null;
}

export type PrivilegeDialog =
  | { token: number; tabId: number; kind: "incomplete" }
  | { token: number; tabId: number; kind: "exists" }
  | { token: number; tabId: number; kind: "failed"; failed: string[]; total: number }
  | { token: number; tabId: number; kind: "ready"; summary: LogSummary; opened: Extract<Opening, { kind: "ready" }>; exporting: boolean };

export interface SavedFile {
  title: string;
  status: string;
  path: string;
}

export interface FolderRunsState {
  setup: SetupState | null;
  tabs: ReadonlyMap<number, RunTab>;
  planning: boolean;
  manifest: { path: string; verification: ManifestVerification | null } | null;
  privilege: PrivilegeDialog | null;
  saved: SavedFile | null;
}

export interface FolderRunServices extends PlanningServices, ContinuationServices {
  encryptRequested(): boolean;
  pickSourceDir(): Promise<string | null>;
  listPdfsUnder(dir: string): Promise<string[]>;
  pickSaveDir(): Promise<string | null>;
  writeBatchManifest(outputDir: string, manifestJson: string, terms: unknown[], exclusions: string[]): Promise<string>;
  verifyBatchManifest(path: string): Promise<unknown>;
  privilegeLogEntries(path: string, expectedSha256: string): Promise<unknown[]>;
  writeNewFile(path: string, contents: Uint8Array): Promise<void>;
  pickSavePath(defaultPath: string, filterName: string, filterExtensions: string[]): Promise<string | null>;
  writeFileBytes(path: string, contents: Uint8Array): Promise<unknown>;
  openOutputFolder(dir: string): Promise<void>;
  revealItem(path: string): Promise<void>;
  openDocument(path: string): void;
  showError(title: string, text: string): void;
  firstExportNotice(): Promise<boolean>;
  openTab(folder: string): number;
  setTabRunning(tabId: number, running: boolean): void;
  closeTab(tabId: number): void;
  matcher(values: RunValues): RunMatcher;
  deliver(call: DeliveryCall): Promise<DeliveryAnswer>;
  unencodable(labels: readonly string[]): string[];
  template(): string;
  exemptionCodes(): Map<string, string>;
  randomUUID(): string;
  now(): Date;
  matterProfileGet(id: string): Promise<MatterProfile>;
  matterProfileEffective(id: string, terms: ProfileTerm[], exclusions: string[]): Promise<EffectiveFingerprints>;
}

type Listener = () => void;

export const PLAN_ERROR = "Could not plan the run: ";
export const PROFILE_UNUSABLE = "That profile cannot be used for a folder run (no terms, or more than the search limit).";
export const PROFILE_UNREADABLE = "The profile could not be read or fingerprinted, so nothing was started.";

export class FolderRuns {
  private state: FolderRunsState = { setup: null, tabs: new Map(), planning: false, manifest: null, privilege: null, saved: null };
  private listeners = new Set<Listener>();
  private token = 0;
  private privilegeOpening = false;

  constructor(private s: FolderRunServices) {}

  subscribe = (l: Listener) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  getState = () => this.state;

  private set(patch: Partial<FolderRunsState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  private setTab(tabId: number, patch: Partial<RunTab>) {
    const tab = this.state.tabs.get(tabId);
    if (!tab) return;
    const tabs = new Map(this.state.tabs);
    tabs.set(tabId, { ...tab, ...patch });
    this.set({ tabs });
  }

  private setSetup(patch: Partial<SetupState>) {
    if (this.state.setup) this.set({ setup: { ...this.state.setup, ...patch } });
  }

  // With the editor's password protection on, a folder run cannot start: says so.
  private encryptionRefused(): boolean {
    if (!this.s.encryptRequested()) return false;
    this.s.showError("Redact a folder", ENCRYPT_NOTICE);
    return true;
  }

  // ---- setup ----

  async openSetup(): Promise<void> {
    if (this.encryptionRefused()) return;
    let dir: string | null;
    try {
      dir = await this.s.pickSourceDir();
    } catch {
      return;
    }
    if (!dir) return;
    let sources: string[];
    try {
      sources = await this.s.listPdfsUnder(dir);
    } catch (e) {
      this.s.showError("Could not open the folder", "Could not list the folder: " + errorText(e));
      return;
    }
    this.set({ setup: { sourceDir: dir, sources, outputDir: null, blockers: [], busy: false, serial: ++this.token, profileProblem: null } });
  }

  cancelSetup(): void {
    if (this.state.setup?.busy || this.state.planning) return;
    this.set({ setup: null });
  }

  async chooseOutput(): Promise<void> {
    const setup = this.state.setup;
    if (!setup || setup.busy) return;
    let dir: string | null;
    try {
      dir = await this.s.pickSaveDir();
    } catch {
      return;
    }
    if (!dir) return;
    const plan = await this.plan(setup.sourceDir, setup.sources, dir, null);
    this.setSetup({ outputDir: dir, blockers: plan.blockers });
  }

  private planValues(values: RunValues): PlanValues {
    return {
      terms: values.terms,
      matcher: this.s.matcher(values),
      typed: values.profile ? null : { caseSensitive: values.caseSensitive, wholeWord: values.wholeWord },
      profile: values.profile
        ? { fingerprint: values.profile.fingerprint, effectiveFingerprint: values.profile.effectiveFingerprint, edited: values.profile.edited }
        : null,
      bates: values.bates,
      exhibit: values.exhibit,
    };
  }

  private async plan(sourceDir: string, sources: string[], outputDir: string, values: PlanValues | null) {
    this.set({ planning: true });
    try {
      return await planRun({ sourceDir, sources, outputDir, template: this.s.template(), at: this.s.now(), values }, this.s);
    } catch (e) {
      return { entries: [], blockers: [PLAN_ERROR + errorText(e)], pinnedDate: "", resumes: null, earlier: [] } as RunPlan;
    } finally {
      this.set({ planning: false });
    }
  }

  // The profile as the setup dialog shows it (its counts); Start reads it again.
  readProfile(id: string): Promise<MatterProfile> {
    return this.s.matterProfileGet(id);
  }

  // Start on the profile side: the profile is read again and fingerprinted for exactly the rows the run
  // searches, and the run takes every text and alias once with the rows' own options, labels and codes.
  async startProfile(id: string, numbering: Pick<RunValues, "bates" | "exhibit">): Promise<void> {
    const setup = this.state.setup;
    if (!setup || !setup.outputDir || setup.busy || this.state.planning) return;
    if (this.encryptionRefused()) return;
    this.setSetup({ busy: true, profileProblem: null });
    let snapshot: ProfileSnapshot;
    try {
      const profile = await this.s.matterProfileGet(id);
      const rows = profile.terms.map(rowFromTerm);
      if (rows.length === 0 || overLimit(rows)) {
        this.setSetup({ busy: false, profileProblem: PROFILE_UNUSABLE });
        return;
      }
      const exclusions = [...profile.exclusions];
      const fp = await this.s.matterProfileEffective(profile.id, rowsAsTerms(rows), exclusions);
      if (typeof fp?.fingerprint !== "string" || typeof fp.effective_fingerprint !== "string") throw new Error("no fingerprint");
      snapshot = { id: profile.id, fingerprint: fp.fingerprint, effectiveFingerprint: fp.effective_fingerprint, edited: fp.edited === true, rows, exclusions };
    } catch {
      this.setSetup({ busy: false, profileProblem: PROFILE_UNREADABLE });
      return;
    }
    this.setSetup({ busy: false });
    await this.start({ terms: allStrings(snapshot.rows), caseSensitive: false, wholeWord: true, replacements: new Map(), profile: snapshot, ...numbering });
  }

  async start(values: RunValues): Promise<void> {
    const setup = this.state.setup;
    if (!setup || !setup.outputDir || setup.busy || this.state.planning) return;
    if (this.encryptionRefused()) return;
    this.setSetup({ busy: true, profileProblem: null });
    const pv = this.planValues(values);
    const plan = await this.plan(setup.sourceDir, setup.sources, setup.outputDir, pv);
    if (plan.blockers.length > 0) {
      this.setSetup({ busy: false, blockers: plan.blockers });
      return;
    }
    if (!(await this.s.firstExportNotice())) {
      this.setSetup({ busy: false });
      return;
    }
    this.set({ setup: null });
    const tabId = this.s.openTab(setup.sourceDir);
    const tabs = new Map(this.state.tabs);
    tabs.set(tabId, {
      tabId,
      runId: "",
      setup: { sourceDir: setup.sourceDir, sources: setup.sources, outputDir: setup.outputDir },
      values,
      state: null,
      total: plan.entries.length,
      running: false,
      starting: false,
      cancel: false,
      closeRequested: false,
      record: null,
      error: null,
    });
    this.set({ tabs });
    await this.run(tabId, plan, pv.matcher);
  }

  // Continue or re-run in the same tab, with a new run id.
  async continueRun(tabId: number): Promise<void> {
    const tab = this.state.tabs.get(tabId);
    if (!tab || tab.running || tab.starting || this.state.planning) return;
    if (this.encryptionRefused()) return;
    this.setTab(tabId, { starting: true });
    try {
      const pv = this.planValues(tab.values);
      const plan = await this.plan(tab.setup.sourceDir, tab.setup.sources, tab.setup.outputDir, pv);
      if (plan.blockers.length > 0) {
        this.setTab(tabId, { error: "The run could not be continued: " + plan.blockers.join(" ") });
        return;
      }
      if (!(await this.s.firstExportNotice())) return;
      this.setTab(tabId, { starting: false, total: plan.entries.length });
      await this.run(tabId, plan, pv.matcher);
    } finally {
      this.setTab(tabId, { starting: false });
    }
  }

  private async run(tabId: number, plan: RunPlan, matcher: RunMatcher): Promise<void> {
    const tab = this.state.tabs.get(tabId)!;
    const runId = this.s.randomUUID().toLowerCase();
    this.setTab(tabId, { runId, running: true, cancel: false, closeRequested: false, record: null, error: null, state: null, total: plan.entries.length });
    this.s.setTabRunning(tabId, true);
    const outcome = await runFolder(
      {
        runId,
        sourceDir: tab.setup.sourceDir,
        outputDir: tab.setup.outputDir,
        template: this.s.template(),
        plan,
        matcher,
        bates: tab.values.bates,
        exhibit: tab.values.exhibit,
        encrypt: this.s.encryptRequested(),
        cancelled: () => this.state.tabs.get(tabId)?.cancel ?? true,
        onRow: (_row: RunRow, state: RunState) => this.setTab(tabId, { state: { ...state, files: [...state.files] } }),
      },
      {
        readFile: (p) => this.s.readFile(p),
        sha256: (b) => this.s.sha256(b),
        deliver: (c) => this.s.deliver(c),
        writeManifest: (json, terms, exclusions) => this.s.writeBatchManifest(tab.setup.outputDir, json, terms, exclusions),
        carriedRow: (entry, index, bates, exhibit) => carriedRow(entry, index, bates, exhibit, this.s),
        now: () => this.s.now(),
        unencodable: (labels) => this.s.unencodable(labels),
      },
    );
    this.setTab(tabId, { state: { ...outcome.state, files: [...outcome.state.files] }, running: false, error: outcome.error });
    this.s.setTabRunning(tabId, false);
    if (outcome.manifestPath) {
      const path = outcome.manifestPath;
      let record: ManifestRecord = { name: lastComponent(path), path };
      try {
        const v = (await this.s.verifyBatchManifest(path)) as ManifestVerification;
        if (v.verdict === "valid")
          record = { ...record, fingerprint: v.fingerprint ?? undefined, sealedByThisInstall: v.sealed_by_this_install, oneTimeKey: v.one_time_key };
      } catch {
        // the record keeps name and path only
      }
      if (this.state.tabs.get(tabId)?.runId === runId) this.setTab(tabId, { record });
    }
    const after = this.state.tabs.get(tabId);
    if (after?.closeRequested && !outcome.error) this.forget(tabId, true);
  }

  stop(tabId: number): void {
    this.setTab(tabId, { cancel: true });
  }

  // Closing a run tab: a running run is asked to stop and the tab closes when it has. Answers whether the
  // tab may close now.
  requestClose(tabId: number): boolean {
    const tab = this.state.tabs.get(tabId);
    if (!tab) return true;
    if (tab.running) {
      this.setTab(tabId, { cancel: true, closeRequested: true });
      return false;
    }
    this.forget(tabId, false);
    return true;
  }

  private forget(tabId: number, close: boolean) {
    const tabs = new Map(this.state.tabs);
    tabs.delete(tabId);
    this.set({ tabs });
    if (close) this.s.closeTab(tabId);
  }

  // ---- the run screen's actions ----

  async openOutputFolder(tabId: number): Promise<void> {
    const tab = this.state.tabs.get(tabId);
    if (!tab) return;
    try {
      await this.s.openOutputFolder(tab.setup.outputDir);
    } catch (e) {
      this.s.showError("Could not open the output folder", errorText(e));
    }
  }

  async verifyRecord(path: string): Promise<void> {
    this.set({ manifest: { path, verification: null } });
    let v: ManifestVerification;
    try {
      v = (await this.s.verifyBatchManifest(path)) as ManifestVerification;
    } catch (e) {
      console.error("verify_batch_manifest failed:", errorText(e));
      v = UNREADABLE;
    }
    if (this.state.manifest?.path === path) this.set({ manifest: { path, verification: v } });
  }

  closeManifest(): void {
    this.set({ manifest: null });
  }

  async exportProductionLog(tabId: number): Promise<void> {
    const tab = this.state.tabs.get(tabId);
    if (!tab || !tab.state || tab.running) return;
    let path: string | null;
    try {
      path = await this.s.pickSavePath(inFolder(tab.setup.outputDir, "production-log.csv"), "CSV", ["csv"]);
    } catch (e) {
      this.s.showError("Could not export the production log", errorText(e));
      return;
    }
    if (!path) return;
    try {
      await this.s.writeFileBytes(path, productionLogBytes(tab.runId, tab.state));
    } catch (e) {
      this.s.showError("Could not export the production log", errorText(e));
      return;
    }
    this.set({ saved: { title: "Production log", status: `Saved ${lastComponent(path)} — ${filesCount(tab.state.files.length)}`, path } });
  }

  closeSaved(): void {
    this.set({ saved: null });
  }

  async revealSaved(): Promise<void> {
    const saved = this.state.saved;
    if (!saved) return;
    try {
      await this.s.revealItem(saved.path);
    } catch (e) {
      this.s.showError("Could not show the file", errorText(e));
    }
  }

  // ---- privilege log ----

  private privilegeReady(): boolean {
    return !this.state.planning && !this.state.setup?.busy && ![...this.state.tabs.values()].some((t) => t.running || t.starting);
  }

  private privilegeServices(): PrivilegeServices {
    return {
      readLatest: async (dir) => {
        const answer = await this.s.readBatchManifest(dir);
        return answer ? ((answer.latest as { manifest: never }).manifest ?? null) : null;
      },
      entries: (path, sha) => this.s.privilegeLogEntries(path, sha) as never,
      writeNew: (path, contents) => this.s.writeNewFile(path, contents),
    };
  }

  async openPrivilegeLog(tabId: number): Promise<void> {
    const tab = this.state.tabs.get(tabId);
    if (!tab || this.privilegeOpening) return;
    if (!this.privilegeReady()) {
      this.s.showError(NOT_READY_TITLE, NOT_READY_TEXT);
      return;
    }
    this.privilegeOpening = true;
    const token = ++this.token;
    try {
      const opening = await openPrivilegeLog(tab.runId, tab.setup.outputDir, this.s.exemptionCodes(), this.privilegeServices());
      if (!this.privilegeReady() || !this.state.tabs.has(tabId)) {
        this.s.showError(NOT_READY_TITLE, NOT_READY_TEXT);
        return;
      }
      if (opening.kind === "error") this.s.showError(opening.title, opening.text);
      else if (opening.kind === "ready")
        this.set({ privilege: { token, tabId, kind: "ready", summary: opening.summary, opened: opening, exporting: false } });
      else if (opening.kind === "failed") this.set({ privilege: { token, tabId, kind: "failed", failed: opening.failed, total: opening.total } });
      else this.set({ privilege: { token, tabId, kind: "incomplete" } });
    } catch (e) {
      this.s.showError("Could not read the privilege log", errorText(e));
    } finally {
      this.privilegeOpening = false;
    }
  }

  async exportPrivilege(descriptions: Map<string, string>): Promise<void> {
    const d = this.state.privilege;
    if (!d || d.kind !== "ready" || d.exporting) return;
    const tab = this.state.tabs.get(d.tabId);
    if (!tab) return;
    this.set({ privilege: { ...d, exporting: true } });
    const current = () => this.state.privilege?.token === d.token;
    if (!this.privilegeReady()) {
      if (current()) this.set({ privilege: null });
      this.s.showError("The production changed", "Nothing was written. " + NOT_READY_TEXT);
      return;
    }
    const outcome = await exportPrivilegeLog(d.opened, tab.setup.outputDir, this.s.exemptionCodes(), descriptions, this.privilegeServices());
    if (!current()) return;
    if (outcome.kind === "changed") {
      this.set({ privilege: null });
      this.s.showError("The production changed", "Nothing was written. " + NOT_READY_TEXT);
    } else if (outcome.kind === "exists") this.set({ privilege: { token: d.token, tabId: d.tabId, kind: "exists" } });
    else if (outcome.kind === "saved")
      this.set({ privilege: null, saved: { title: "Privilege log", status: `Saved ${PRIVILEGE_LOG_NAME} — ${rowsCount(outcome.rows)}`, path: outcome.path } });
    else {
      this.set({ privilege: null });
      this.s.showError("Could not export the privilege log", outcome.text);
    }
  }

  closePrivilege(): void {
    const d = this.state.privilege;
    if (d && d.kind === "ready" && d.exporting) return;
    this.set({ privilege: null });
  }
}
