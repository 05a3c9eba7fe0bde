// The editor's side of the export road: the toolbar's options, the first-export notice, the result banner
// and the redaction record, the pending-redactions guard, and the steps after a delivery that make the
// output the open document. The road itself is in exportRoad; the native services are injected.
import { errorText } from "../shell/bridge/errors";
import * as hist from "../shell/documents/history";
import { fileName, snapshotOf, type DocumentState } from "../shell/documents/model";
import { frontOrigin, originDocument, tabDocument, type DocumentOrigin } from "../shell/documents/workspace";
import type { WindowController } from "../shell/window/controller";
import type { Bytes, DeliverySummary, RedactionCommands, RegionInput } from "./deliveryCommands";
import { changeToolbarOptions, exportOptionsOf, initialToolbarOptions, type ToolbarOptions } from "./exportOptions";
import {
  Cancelled,
  defaultOutputPath,
  deliverWithChecks,
  exportRedaction,
  regionInputs,
  type DeliveredExport,
  type DeliveryAnswer,
  type DeliveryRequest,
  type ExportRecord,
  type LabelTally,
  type Recheck,
  type RoadProgress,
  type Stamp,
  type TextLayerServices,
} from "./exportRoad";
import { FirstExportGate, type NoticeChoice } from "./firstExportNotice";
import { bannerTexts, exportTexts, gateFailureTexts, type GuardAction } from "./texts";

export interface ExportControllerServices {
  commands: RedactionCommands;
  sha256(bytes: Bytes): Promise<string>;
  appVersion(): Promise<string>;
  pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null>;
  decryptPdf(bytes: Bytes, password: string): Promise<Bytes>;
  openSidecar(path: string): Promise<unknown>;
  notify(message: string): Promise<void>;
  now(): Date;
  // Opens bytes with a password in the page's renderer and closes them again; throws when they do not open
  // (without it a password-protected delivery is never verified, so never written).
  openProtected?(bytes: Bytes, password: string): Promise<void>;
  textLayer?: TextLayerServices;
  // The re-check and layer pages of the scanned regions of an "Apply & verify", given the export password
  // (null when password-protect is off) and the status line.
  scanned?(doc: DocumentState, password: string | null, setStatus: (text: string | null) => void): { recheck?: Recheck; layerPages: ReadonlySet<number> };
  // The document's bytes with the editor's annotations and placed marks baked in (the bytes as they are
  // without it).
  outputBytes?(doc: DocumentState): Promise<Bytes>;
  // The question asked when a placed image covers text; true to go on (always without it).
  confirmCoveredText?(doc: DocumentState): Promise<boolean>;
  // After a committed delivery: removes the review session of the bytes the work was done on.
  forgetSession?(sourceBytes: Bytes): Promise<void>;
  // Whether timestamp requests may go to the server (asked about first when new); without it, the program
  // alone decides, refusing a server it was not told of.
  timestampServerAllowed?(url: string): Promise<boolean>;
}

// The checks a caller of the editor's delivery supplies, made for the export password (null when
// password-protect is off).
export type CallerChecks = Pick<DeliveryRequest, "verifySurvivors" | "survivorFailure" | "verifyThrewFailure" | "stampTallyFailure">;

// A text-removal delivery of the editor (Replace, the name list): the caller's regions, labels and checks.
export interface CheckedDelivery {
  out: string;
  regionInputs: RegionInput[];
  stamps: Stamp[];
  matterProfile: unknown | null;
  // A sentence refusing the bytes about to be sent, or null to go on.
  refuseInput?(input: Bytes): Promise<string | null>;
  // The survivor search and the sentences, given the export password (or null).
  checks(password: string | null): CallerChecks;
}

export interface EditDeliveryPlan {
  regions: RegionInput[];
  stamps: Stamp[];
  checks(password: string | null): CallerChecks;
}

// delivered: the output is published and open; refused: a re-check refused it and the user was warned.
export type EditDeliveryOutcome = { delivered: true; tally: LabelTally | null } | { delivered: false };

export interface GuardRequest {
  action: GuardAction;
  tabId: number | null;
  count: number;
}

export interface ExportViewState {
  options: ToolbarOptions;
  // The export result the banner shows, and the record of the delivery it belongs to (none after a
  // refused re-check).
  result: DeliverySummary | null;
  record: ExportRecord | null;
  notice: boolean;
  guard: GuardRequest | null;
  status: string | null;
  // The running delivery's progress bar (0 to 1) and whether its Cancel still stops it; null when none runs.
  progress: { value: number; cancellable: boolean } | null;
}

type Listener = () => void;

const unopenable = async () => {
  throw new Error("no renderer to open the protected output");
};

export class ExportController {
  state: ExportViewState;
  readonly gate: FirstExportGate;
  private listeners = new Set<Listener>();
  private noticeAnswer: ((choice: NoticeChoice) => void) | null = null;
  // The tab the export result belongs to: another document or tab in front removes the banner.
  private resultTab: number | null = null;
  // The result of a delivery that ended while another tab was in front: its banner shows when the tab the
  // delivery was made from next comes forward.
  private held: { tab: number; result: DeliverySummary; record: ExportRecord | null } | null = null;
  // The running delivery's Cancel and its current step.
  private running: AbortController | null = null;
  private step = { index: 0, count: 1 };

  constructor(
    private window: WindowController,
    private services: ExportControllerServices,
  ) {
    this.state = { options: initialToolbarOptions(), result: null, record: null, notice: false, guard: null, status: null, progress: null };
    this.gate = new FirstExportGate({
      appVersion: services.appVersion,
      showNotice: () =>
        new Promise<NoticeChoice>((resolve) => {
          this.noticeAnswer = resolve;
          this.set({ notice: true });
        }),
      openSidecar: services.openSidecar,
      now: services.now,
    });
    window.beforeOutput = (action) => this.guardPendingRedactions(action);
    window.subscribe(() => {
      const ws = window.state.ws;
      if (this.state.result && ws.activeId !== this.resultTab) this.dismissBanner();
      const held = this.held;
      if (held && ws.activeId === held.tab) this.showResult(held.tab, held.result, held.record);
      else if (held && !ws.tabs.some((t) => t.id === held.tab)) this.held = null;
    });
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = (): ExportViewState => this.state;

  private set(patch: Partial<ExportViewState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  setOptions(patch: Partial<ToolbarOptions>): void {
    this.set({ options: changeToolbarOptions(this.state.options, patch) });
  }

  answerNotice(choice: NoticeChoice): void {
    const answer = this.noticeAnswer;
    this.noticeAnswer = null;
    this.set({ notice: false });
    answer?.(choice);
  }

  // The status line under the Redact toolbar (null clears it).
  showStatus(status: string | null): void {
    this.set({ status });
  }

  // The signal of the running delivery's Cancel (none when nothing runs).
  signal(): AbortSignal | undefined {
    return this.running?.signal;
  }

  // How far the running delivery's current step has come (0 to 1), e.g. the pages read of those to read.
  stepDone(fraction: number): void {
    const p = this.state.progress;
    if (!p || !this.running || !(fraction >= 0)) return;
    const value = (this.step.index + Math.min(1, fraction)) / this.step.count;
    if (value > p.value) this.set({ progress: { ...p, value } });
  }

  // Cancel of the running delivery: the recogniser stops at once, the road at its next step, and what was
  // staged is aborted. Too late once the commit has begun.
  cancel(): void {
    const p = this.state.progress;
    if (!this.running || !p?.cancellable) return;
    this.running.abort();
    this.set({ progress: { ...p, cancellable: false }, status: exportTexts.cancelling });
  }

  // Runs one delivery with its progress bar and Cancel; a cancelled one leaves the status line saying so.
  private async withProgress<T>(work: (progress: RoadProgress) => Promise<T>): Promise<T> {
    const control = new AbortController();
    this.running = control;
    this.step = { index: 0, count: 1 };
    // The bar comes with the road's first step, once the questions before it (notice, save path) are answered.
    const progress: RoadProgress = {
      signal: control.signal,
      step: (step, index, count) => {
        if (this.running !== control) return;
        this.step = { index, count };
        this.set({ progress: { value: index / count, cancellable: step !== "commit" && !control.signal.aborted } });
      },
    };
    try {
      return await work(progress);
    } finally {
      if (this.running === control) this.running = null;
      this.set({ progress: null, ...(control.signal.aborted ? { status: exportTexts.cancelled } : {}) });
    }
  }

  dismissBanner(): void {
    this.set({ result: null, record: null });
  }

  // A delivery's banner, on the tab the delivery was made from: now when that tab is in front, else held
  // until it comes forward.
  private showResult(tab: number, result: DeliverySummary, record: ExportRecord | null): void {
    if (this.window.state.ws.activeId !== tab) {
      this.held = { tab, result, record };
      return;
    }
    this.held = null;
    this.resultTab = tab;
    this.set({ result, record });
  }

  busy(): boolean {
    return this.window.busy();
  }

  // "Apply & verify": every pending region of the open document.
  applyAndVerify(fullPages: RegionInput[] = [], recheck?: Recheck, layerPages?: ReadonlySet<number>): Promise<DeliveredExport | null> {
    const doc = this.window.state.ws.doc;
    if (!doc || this.busy()) return Promise.resolve(null);
    if (recheck === undefined && layerPages === undefined && this.services.scanned) {
      const plan = this.services.scanned(doc, exportOptionsOf(this.state.options).encryptPassword, (status) => this.set({ status }));
      recheck = plan.recheck;
      layerPages = plan.layerPages;
    }
    return this.exportRegions(regionInputs(doc.regions, fullPages), recheck, layerPages);
  }

  // The regions of the document in front at the press: the output replaces that document in its tab, even
  // when another tab came forward meanwhile.
  exportRegions(regions: RegionInput[], recheck?: Recheck, layerPages?: ReadonlySet<number>): Promise<DeliveredExport | null> {
    const w = this.window;
    const { doc, activeId: origin } = w.state.ws;
    if (!doc || origin === null || this.busy()) return Promise.resolve(null);
    const options = exportOptionsOf(this.state.options);
    const s = this.services;
    return this.withProgress((progress) =>
      exportRedaction(
        {
          commands: s.commands,
          sha256: s.sha256,
          passNotice: () => this.gate.pass(),
          pickSavePath: s.pickSavePath,
          confirmPlacedSignatures: () => this.confirmCoveredText(doc),
          bakedBytes: () => this.outputBytes(doc),
          setBusy: (busy) => w.setWorking(busy),
          clearBanner: () => this.set({ result: null, status: null }),
          notify: s.notify,
          presentGateFailure: (summary, reason) => this.presentGateFailure(summary, reason, origin),
          setStatus: (status) => this.set({ status }),
          textLayer: s.textLayer,
          progress,
          now: s.now,
          timestampServerAllowed: s.timestampServerAllowed,
          delivered: (record, delivery, outputPath) => this.afterDelivery(record, delivery, outputPath, options.encryptPassword, doc, origin, true),
        },
        { path: doc.path, regions: doc.regions },
        options,
        regions,
        recheck,
        layerPages,
      ),
    );
  }

  // The editor's use of deliverWithChecks for a delivery whose output path is already chosen (the name
  // list): the open document's bytes through the caller's checks. A refused check shows the gate failure; a
  // delivery becomes the open document with its pending regions kept. Answers the label tally of a delivery,
  // or null when nothing was published; a failing command throws.
  async deliverChecked(d: CheckedDelivery): Promise<LabelTally | null> {
    const { doc, activeId } = this.window.state.ws;
    if (!doc || activeId === null) return null;
    if (this.busy()) {
      await this.services.notify(exportTexts.notStartedBusy);
      return null;
    }
    const outcome = await this.deliverOpenDocument(doc, activeId, d);
    return outcome?.delivered ? (outcome.tally ?? { applied: 0, unencodable: 0, overflow: 0 }) : null;
  }

  // The editor's delivery of Replace: the first-export notice, the output path, then the checked delivery
  // with the caller's regions, stamps and checks. Answers null when the user stopped at the notice or the
  // save dialog; a failure of the road is thrown for the caller's own notice. Pending regions stay.
  async deliverEdit(plan: EditDeliveryPlan): Promise<EditDeliveryOutcome | null> {
    const origin = frontOrigin(this.window.state.ws);
    if (!origin || this.busy()) return null;
    const options = exportOptionsOf(this.state.options);
    if (!(await this.gate.pass())) return null;
    const out = await this.services.pickSavePath(defaultOutputPath(origin.path, options.template, this.services.now()), "PDF", ["pdf"]);
    if (!out) return null;
    const now = await this.documentAfterQuestions(origin);
    if (!now) return null;
    return this.deliverOpenDocument(now, origin.tab, { out, regionInputs: plan.regions, stamps: plan.stamps, matterProfile: null, checks: plan.checks });
  }

  // The open document once the questions before a delivery are answered, or null after a notice saying why
  // the delivery cannot begin. The window goes on changing under the questions (the pages scroll to where
  // Find went, the view zooms, the page count arrives): the plan still holds while the same tab shows the
  // same bytes, and the delivery takes the document as it now stands.
  private async documentAfterQuestions(origin: DocumentOrigin): Promise<DocumentState | null> {
    const ws = this.window.state.ws;
    const doc = ws.activeId === origin.tab ? originDocument(ws, origin) : null;
    const why = !doc ? exportTexts.notStartedChanged : this.busy() ? exportTexts.notStartedBusy : null;
    if (why === null) return doc;
    await this.services.notify(why);
    return null;
  }

  // The delivery of the document of tab `origin` (in front when it begins); null: the caller's input check
  // refused the bytes (and said so).
  private async deliverOpenDocument(doc: DocumentState, origin: number, d: CheckedDelivery): Promise<EditDeliveryOutcome | null> {
    const w = this.window;
    const options = exportOptionsOf(this.state.options);
    const s = this.services;
    if (options.anchorTsaUrl !== null && s.timestampServerAllowed && !(await s.timestampServerAllowed(options.anchorTsaUrl))) return null;
    let cancelled = false;
    w.setWorking(true);
    try {
      this.set({ result: null });
      if (!(await this.confirmCoveredText(doc))) return null;
      const input = await this.outputBytes(doc);
      const refusal = d.refuseInput ? await d.refuseInput(input) : null;
      if (refusal !== null) {
        await s.notify(refusal);
        return null;
      }
      let answer: DeliveryAnswer;
      try {
        answer = await this.withProgress((progress) =>
          deliverWithChecks(
          {
            input,
            out: d.out,
            sourceName: fileName(doc.path),
            regionInputs: d.regionInputs,
            stamps: d.stamps,
            anchorTsaUrl: options.anchorTsaUrl,
            preserveMetadata: options.preserveMetadata,
            removeLabels: options.removeLabels,
            drawBox: options.drawBox,
            matterProfile: d.matterProfile,
            encryptPassword: options.encryptPassword,
            onStatus: (status) => this.set({ status }),
            ...d.checks(options.encryptPassword),
          },
          { commands: s.commands, sha256: s.sha256, openProtected: s.openProtected ?? unopenable, textLayer: s.textLayer, progress },
          ),
        );
      } catch (e) {
        if (!(e instanceof Cancelled)) throw e;
        cancelled = true;
        return { delivered: false };
      }
      if (!answer.ok) {
        await this.presentGateFailure(answer.summary, answer.reason, origin);
        return { delivered: false };
      }
      const delivered: DeliveredExport = { bytes: answer.bytes, summary: answer.summary };
      const record: ExportRecord = { summary: answer.summary, sentBytes: input, regions: d.regionInputs, layer: answer.layer, stagedSha256: answer.stagedSha256 };
      await this.afterDelivery(record, delivered, d.out, options.encryptPassword, doc, origin, false);
      return { delivered: true, tally: answer.tally };
    } finally {
      this.set({ status: cancelled ? exportTexts.cancelled : null });
      w.setWorking(false);
    }
  }

  private outputBytes(doc: DocumentState): Promise<Bytes> {
    return this.services.outputBytes ? this.services.outputBytes(doc) : Promise.resolve(doc.bytes);
  }

  private confirmCoveredText(doc: DocumentState): Promise<boolean> {
    return this.services.confirmCoveredText ? this.services.confirmCoveredText(doc) : Promise.resolve(true);
  }

  // A refused re-check: the banner with the staged summary marked failed (on the tab of the delivery), and
  // the security warning.
  private async presentGateFailure(summary: DeliverySummary, reason: string, origin: number): Promise<void> {
    this.gate.clearReviewRequest();
    const warnings = Array.isArray(summary.warnings) ? [...(summary.warnings as unknown[])] : [];
    warnings.push(gateFailureTexts.warning(reason));
    this.showResult(origin, { ...summary, all_passed: false, audit_v2_view: null, warnings }, null);
    await this.services.notify(gateFailureTexts.notice(reason));
  }

  // The published output replaces the delivered document in its own tab (source: that document as it was
  // delivered, with the history to mark saved); a tab closed meanwhile takes nothing, and the notice says
  // where the output is.
  private async afterDelivery(
    record: ExportRecord,
    delivery: DeliveredExport,
    outputPath: string,
    password: string | null,
    source: DocumentState,
    origin: number,
    clearRegions: boolean,
  ): Promise<void> {
    // The source's review session holds the words just removed: it goes once the delivery is committed.
    if (this.services.forgetSession)
      await this.services.forgetSession(source.bytes).catch((e: unknown) => console.error("session clear after export failed: " + errorText(e)));
    if (tabDocument(this.window.state.ws, origin) !== null) this.showResult(origin, delivery.summary, record);
    await this.gate.afterDelivery(delivery.summary);
    let bytes = delivery.bytes;
    let decrypted = false;
    if (password !== null) {
      try {
        bytes = await this.services.decryptPdf(delivery.bytes, password);
        decrypted = true;
      } catch (e) {
        console.error("the protected output could not be decrypted for viewing: " + errorText(e));
      }
    }
    const captured = source.history;
    const replaced = this.window.updateDocumentOfTab(origin, (doc) => ({
      ...doc,
      history: hist.markSaved(doc.history, captured, snapshotOf(doc)),
      path: outputPath,
      bytes,
      sourceWasEncrypted: decrypted,
      regions: clearRegions ? [] : doc.regions,
      selected: clearRegions ? [] : doc.selected,
      placedSigs: [],
      tool: "cursor",
      bytesVersion: doc.bytesVersion + 1,
    }));
    const name = fileName(source.path);
    if (!replaced) {
      if (this.held?.tab === origin) this.held = null;
      await this.services.notify(exportTexts.deliveredTabClosed(name, outputPath));
    } else if (this.window.state.ws.activeId !== origin) await this.services.notify(exportTexts.deliveredBehind(name, outputPath));
  }

  // Before Print, PNG export, Save, Extract pages and Signing: answers true to go on; with pending
  // regions the action stops and the dialog explains why.
  guardPendingRedactions(action: GuardAction): boolean {
    const doc = this.window.state.ws.doc;
    const n = doc?.regions.length ?? 0;
    if (n === 0) return true;
    this.set({ guard: { action, tabId: this.window.state.ws.activeId, count: n } });
    return false;
  }

  closeGuard(): void {
    if (this.state.guard) this.set({ guard: null });
  }

  showRedactionTools(): void {
    this.closeGuard();
    this.window.setTool("redact");
  }

  applyFromGuard(): void {
    const guard = this.state.guard;
    this.closeGuard();
    const ws = this.window.state.ws;
    if (!guard || ws.activeId !== guard.tabId || (ws.doc?.regions.length ?? 0) === 0) return;
    void this.applyAndVerify();
  }

  // The banner's buttons.
  openReport(): void {
    const path = this.state.result?.audit_html_path;
    if (typeof path === "string")
      void this.services.openSidecar(path).catch((e: unknown) => this.services.notify(bannerTexts.openReportFailed(errorText(e))));
  }

  openAuditJson(): void {
    const path = this.state.result?.audit_log_path;
    if (typeof path === "string")
      void this.services.openSidecar(path).catch((e: unknown) => this.services.notify(bannerTexts.auditJsonFailed(errorText(e))));
  }
}
