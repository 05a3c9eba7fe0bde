// The road by which pending redactions become a published, verified output: the native half stages a
// sealed output in memory, the page hashes exactly those bytes, runs its own re-checks on them and only
// then commits the delivery. Every exit that does not commit aborts what it staged, so nothing is written
// unless every re-check passed. The re-checks, the recogniser and the editor's state are injected.
import { errorText } from "../shell/bridge/errors";
import { fileName, type EditorRegion, type Rect } from "../shell/documents/model";
import {
  finaliseCandidate,
  gateOutcomes,
  stageCandidate,
  stageOneShot,
  type Bytes,
  type CandidateRequest,
  type DeliverySummary,
  type GateName,
  type LabelInput,
  type RedactionCommands,
  type RegionInput,
  type StagedDelivery,
} from "./deliveryCommands";
import { folderOf, outputName } from "./outputName";
import { reasonCode } from "./reasonCodes";
import { exportTexts } from "./texts";

const ignore = () => undefined;

// ---- Region inputs ----

export function provenanceOf(region: EditorRegion): string {
  if (region.source === "ocr") return region.corrected ? "OCR_CORRECTED" : "OCR";
  if (region.proposalId) return "AI_PROPOSAL";
  return "MANUAL";
}

export function regionInput(region: EditorRegion): RegionInput {
  const { x, y, width, height } = region.rect;
  return { page: region.page, x, y, width, height, reason_code: reasonCode(provenanceOf(region), region.userCode ?? null, null) };
}

// A whole page: the page's visible box as the renderer reports it, [x0, y0, x1, y1] in points.
export function fullPageRegion(page: number, box: readonly [number, number, number, number]): RegionInput {
  const [x0, y0, x1, y1] = box;
  return {
    page,
    x: Math.min(x0, x1),
    y: Math.min(y0, y1),
    width: Math.abs(x1 - x0),
    height: Math.abs(y1 - y0),
    reason_code: "FULL_PAGE",
  };
}

// Full pages first, then the pending regions in list order.
export function regionInputs(regions: readonly EditorRegion[], fullPages: readonly RegionInput[] = []): RegionInput[] {
  return [...fullPages, ...regions.map(regionInput)];
}

export function labelInputs(stamps: readonly Stamp[]): LabelInput[] {
  return stamps.map((s) => {
    const label: LabelInput = { page: s.page, x: s.rect.x, y: s.rect.y, width: s.rect.width, height: s.rect.height, text: s.text };
    if (s.fit !== undefined) label.fit = s.fit;
    return label;
  });
}

// ---- The output path ----

// The save dialog's proposal: the open document's folder and the templated file name.
export function defaultOutputPath(documentPath: string, template: string, at: Date): string {
  return folderOf(documentPath) + outputName(template, fileName(documentPath), at).fileName;
}

// ---- Injected re-checks and the recogniser ----

export type RecheckAnswer =
  | { ok: true; gates: GateName[]; targets?: Partial<Record<GateName, number>> }
  | { ok: false; reason: string };

// Given exactly the staged bytes.
export type Recheck = (staged: Bytes) => Promise<RecheckAnswer>;

export type LayerConfirmation = { accepted: true; targets: number } | { accepted: false; reason: string };

// ---- Progress and Cancel ----

export type RoadStep = keyof typeof exportTexts.steps;

// The steps of a long delivery as the window shows them, and its Cancel: the road names each step as it
// begins and looks at the signal between steps; the recogniser stops on it at once. Once the commit has
// begun the delivery can no longer be stopped.
export interface RoadProgress {
  signal: AbortSignal;
  step(step: RoadStep, index: number, count: number): void;
}

// Thrown where the road finds it was cancelled; whatever it staged has been or is then aborted.
export class Cancelled extends Error {
  constructor() {
    super(exportTexts.abortCancelled);
    this.name = "Cancelled";
  }
}

function checkpoint(progress: RoadProgress | undefined): void {
  if (progress?.signal.aborted) throw new Cancelled();
}

export const LAYERED_STEPS: readonly RoadStep[] = ["candidate", "layer", "finalise", "recheck", "commit"];
export const ONE_SHOT_STEPS: readonly RoadStep[] = ["redact", "recheck", "commit"];

function stepOf(progress: RoadProgress | undefined, steps: readonly RoadStep[], step: RoadStep): void {
  progress?.step(step, steps.indexOf(step), steps.length);
}

export interface TextLayerServices {
  // Recognises the candidate's layer pages and builds the layer input sent with finalize_candidate; the
  // regions are those the candidate was redacted with.
  build(candidate: Bytes, layerPages: ReadonlySet<number>, candidateSha256: string, regions: readonly RegionInput[]): Promise<unknown>;
  // Reads the staged output back and confirms the layer matches what the pages show.
  confirm(staged: Bytes, layer: unknown, candidateSha256: string): Promise<LayerConfirmation>;
  // Gets the recogniser ready while the native side makes the candidate, for build to use; release ends
  // what build did not use.
  prepare?(): void;
  release?(): void;
}

export interface LayeredDelivery extends StagedDelivery {
  layer: unknown;
  candidateSha256: string;
}

type LayeredRequest = CandidateRequest & {
  outputPath: string;
  anchorTsaUrl: string | null;
  layerPages: ReadonlySet<number>;
};

// The candidate road: stage a candidate, recognise it, finalise with the layer. Whatever fails after
// the candidate exists aborts it.
export async function candidateRoad(
  c: RedactionCommands,
  layer: TextLayerServices,
  r: LayeredRequest,
  setStatus: (text: string | null) => void,
  progress?: RoadProgress,
): Promise<LayeredDelivery> {
  layer.prepare?.();
  try {
    return await layeredDelivery(c, layer, r, setStatus, progress);
  } finally {
    layer.release?.();
  }
}

async function layeredDelivery(
  c: RedactionCommands,
  layer: TextLayerServices,
  r: LayeredRequest,
  setStatus: (text: string | null) => void,
  progress?: RoadProgress,
): Promise<LayeredDelivery> {
  stepOf(progress, LAYERED_STEPS, "candidate");
  const candidate = await stageCandidate(c, r);
  let built: unknown;
  try {
    checkpoint(progress);
    stepOf(progress, LAYERED_STEPS, "layer");
    setStatus(exportTexts.readingLayer);
    built = await layer.build(candidate.bytes, r.layerPages, candidate.sha256, r.regions);
    checkpoint(progress);
  } catch (e) {
    await c.abortCandidate(candidate.candidateId).catch(ignore);
    throw e;
  } finally {
    setStatus(null);
  }
  let staged: StagedDelivery;
  try {
    stepOf(progress, LAYERED_STEPS, "finalise");
    staged = await finaliseCandidate(c, candidate.candidateId, r.outputPath, r.anchorTsaUrl, built);
  } catch (e) {
    await c.abortCandidate(candidate.candidateId).catch(ignore);
    throw e;
  }
  return { ...staged, layer: built, candidateSha256: candidate.sha256 };
}

// ---- exportRedaction: the editor's export ----

export interface ExportOptions {
  drawBox: boolean;
  template: string;
  anchorTsaUrl: string | null;
  // null: password-protect is off.
  encryptPassword: string | null;
  preserveMetadata: boolean;
  removeLabels: boolean;
}

export interface ExportDocument {
  path: string;
  regions: readonly EditorRegion[];
}

export interface DeliveredExport {
  bytes: Bytes;
  summary: DeliverySummary;
}

export interface ExportRecord {
  summary: DeliverySummary;
  sentBytes: Bytes;
  regions: RegionInput[];
  layer: unknown;
  // The SHA-256 the page computed over the staged bytes it committed.
  stagedSha256: string;
}

// What the road needs of the editor and the rest of the window.
export interface ExportServices {
  commands: RedactionCommands;
  sha256(bytes: Bytes): Promise<string>;
  passNotice(): Promise<boolean>;
  pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null>;
  // The placed-signature confirmation; true to go on.
  confirmPlacedSignatures(): Promise<boolean>;
  // The document's bytes with the editor's annotations and placed marks baked in.
  bakedBytes(): Promise<Bytes>;
  setBusy(busy: boolean): void;
  clearBanner(): void;
  notify(message: string): Promise<void>;
  presentGateFailure(summary: DeliverySummary, reason: string): Promise<void>;
  setStatus(text: string | null): void;
  textLayer?: TextLayerServices;
  progress?: RoadProgress;
  now(): Date;
  // Whether timestamp requests may go to the server (asked about first when new).
  timestampServerAllowed?(url: string): Promise<boolean>;
  // The after-delivery steps: record, banner, report, the output becomes the open document.
  delivered(record: ExportRecord, delivery: DeliveredExport, outputPath: string): Promise<void>;
}

export async function exportRedaction(
  s: ExportServices,
  doc: ExportDocument | null,
  options: ExportOptions,
  regions: RegionInput[],
  recheck?: Recheck,
  layerPages?: ReadonlySet<number>,
): Promise<DeliveredExport | null> {
  if (!doc || regions.length === 0) return null;
  let busy = false;
  let held: string | null = null;
  try {
    if (options.encryptPassword === "") {
      await s.notify(exportTexts.emptyPassword);
      return null;
    }
    if (!(await s.passNotice())) return null;
    const outputPath = await s.pickSavePath(defaultOutputPath(doc.path, options.template, s.now()), "PDF", ["pdf"]);
    if (!outputPath) return null;
    // After the save dialog, which takes the press that began the export: the question takes one of its own.
    if (options.anchorTsaUrl !== null && s.timestampServerAllowed && !(await s.timestampServerAllowed(options.anchorTsaUrl))) return null;
    if (!(await s.confirmPlacedSignatures())) return null;
    s.setBusy(true);
    busy = true;
    s.clearBanner();
    const input = await s.bakedBytes();
    const common = {
      input,
      sourceFilename: fileName(doc.path),
      regions,
      drawBox: options.drawBox,
      preserveMetadata: options.preserveMetadata,
      removeLabels: options.removeLabels,
      labels: [] as LabelInput[],
      matterProfile: null,
    };
    // A password-protected output carries no text layer, even when one was asked for.
    const layered = layerPages !== undefined && layerPages.size > 0 && options.encryptPassword === null;
    if (layered && !s.textLayer) throw new Error(exportTexts.noRecogniser);
    let staged: StagedDelivery;
    let layer: { value: unknown; candidateSha256: string } | null = null;
    const steps = layered ? LAYERED_STEPS : ONE_SHOT_STEPS;
    if (layered && s.textLayer) {
      const d = await candidateRoad(
        s.commands,
        s.textLayer,
        { ...common, outputPath, anchorTsaUrl: options.anchorTsaUrl, layerPages: layerPages! },
        s.setStatus,
        s.progress,
      );
      staged = d;
      layer = { value: d.layer, candidateSha256: d.candidateSha256 };
    } else {
      stepOf(s.progress, steps, "redact");
      staged = await stageOneShot(s.commands, {
        ...common,
        outputPath,
        anchorTsaUrl: options.anchorTsaUrl,
        encryptPassword: options.encryptPassword,
      });
    }
    held = staged.deliveryId;
    checkpoint(s.progress);
    stepOf(s.progress, steps, "recheck");
    const digest = await s.sha256(staged.bytes);
    let verdict: RecheckAnswer = recheck ? await recheck(staged.bytes) : { ok: true, gates: [] };
    if (verdict.ok && layer && s.textLayer) {
      checkpoint(s.progress);
      const confirmed = await s.textLayer.confirm(staged.bytes, layer.value, layer.candidateSha256);
      verdict = confirmed.accepted
        ? { ok: true, gates: [...verdict.gates, "ocr_layer_bound"], targets: { ...verdict.targets, ocr_layer_bound: confirmed.targets } }
        : { ok: false, reason: confirmed.reason };
    }
    // A re-check stopped by Cancel is no finding.
    checkpoint(s.progress);
    stepOf(s.progress, steps, "commit");
    if (!verdict.ok) {
      held = null;
      await s.commands.abortDelivery(staged.deliveryId, verdict.reason).catch(ignore);
      await s.presentGateFailure(staged.summary, verdict.reason);
      return null;
    }
    const summary = await s.commands.commitDelivery(staged.deliveryId, gateOutcomes(verdict.gates, digest, verdict.targets), false);
    held = null;
    const delivered: DeliveredExport = { bytes: staged.bytes, summary: asSummary(summary) };
    await s.delivered({ summary: delivered.summary, sentBytes: input, regions, layer: layer?.value ?? null, stagedSha256: digest }, delivered, outputPath);
    return delivered;
  } catch (e) {
    const cancelled = e instanceof Cancelled || s.progress?.signal.aborted === true;
    if (held !== null) await s.commands.abortDelivery(held, cancelled ? exportTexts.abortCancelled : errorText(e)).catch(ignore);
    if (!cancelled) await s.notify(exportTexts.failed(errorText(e)));
    return null;
  } finally {
    if (busy) s.setBusy(false);
  }
}

function asSummary(value: unknown): DeliverySummary {
  return value !== null && typeof value === "object" ? (value as DeliverySummary) : {};
}

// ---- deliverWithChecks: the shared delivery of Replace, the name list and folder runs ----

export interface Stamp {
  page: number;
  rect: Rect;
  text: string;
  fit?: string;
}

export interface LabelTally {
  applied: number;
  unencodable: number;
  overflow: number;
}

export interface DeliveryRequest {
  input: Bytes;
  out: string;
  sourceName: string | null;
  regionInputs: RegionInput[];
  stamps: Stamp[];
  anchorTsaUrl: string | null;
  preserveMetadata: boolean;
  removeLabels: boolean;
  // The box style the user chose ("Black bars": true); folder runs always draw black boxes.
  drawBox?: boolean;
  layerPages?: ReadonlySet<number>;
  matterProfile: unknown | null;
  encryptPassword: string | null;
  onStatus(text: string | null): void;
  verifySurvivors(staged: Bytes): Promise<string[]>;
  survivorFailure(survivors: string[]): string;
  verifyThrewFailure(error: unknown): string;
  stampTallyFailure?(tally: LabelTally): string | null;
}

export interface DeliveryServices {
  commands: RedactionCommands;
  sha256(bytes: Bytes): Promise<string>;
  // Opens the staged bytes with the password in the page's renderer and closes them; throws on failure.
  openProtected(bytes: Bytes, password: string): Promise<void>;
  textLayer?: TextLayerServices;
  // Folder runs commit with refuseIfExists true.
  refuseIfExists?: boolean;
  // Cancelled, the road throws Cancelled after aborting what it staged.
  progress?: RoadProgress;
}

export type DeliveryAnswer =
  | { ok: true; summary: DeliverySummary; bytes: Bytes; tally: LabelTally | null; layer: unknown; stagedSha256: string }
  | { ok: false; summary: DeliverySummary; reason: string; deliveryId: string };

function tallyOf(summary: DeliverySummary): LabelTally | null {
  const t = summary.label_tally as Partial<LabelTally> | null | undefined;
  if (!t || typeof t !== "object") return null;
  return { applied: Number(t.applied ?? 0), unencodable: Number(t.unencodable ?? 0), overflow: Number(t.overflow ?? 0) };
}

class Refusal {
  constructor(readonly reason: string) {}
}

export async function deliverWithChecks(r: DeliveryRequest, s: DeliveryServices): Promise<DeliveryAnswer> {
  const labels = labelInputs(r.stamps);
  const wantsLayer = r.layerPages !== undefined && r.layerPages.size > 0;
  if (r.encryptPassword === "") throw new Error(exportTexts.deliverEmptyPassword);
  if (wantsLayer && r.encryptPassword !== null) throw new Error(exportTexts.deliverLayerWithPassword);
  if (wantsLayer && !s.textLayer) throw new Error(exportTexts.noRecogniser);

  let staged: StagedDelivery;
  let layer: { value: unknown; candidateSha256: string } | null = null;
  if (wantsLayer && s.textLayer) {
    const d = await candidateRoad(
      s.commands,
      s.textLayer,
      {
        input: r.input,
        sourceFilename: r.sourceName,
        regions: r.regionInputs,
        drawBox: r.drawBox ?? false,
        preserveMetadata: r.preserveMetadata,
        removeLabels: r.removeLabels,
        labels,
        matterProfile: r.matterProfile,
        outputPath: r.out,
        anchorTsaUrl: r.anchorTsaUrl,
        layerPages: r.layerPages!,
      },
      r.onStatus,
      s.progress,
    );
    staged = d;
    layer = { value: d.layer, candidateSha256: d.candidateSha256 };
  } else {
    stepOf(s.progress, ONE_SHOT_STEPS, "redact");
    staged = await stageOneShot(s.commands, {
      input: r.input,
      outputPath: r.out,
      sourceFilename: r.sourceName,
      regions: r.regionInputs,
      drawBox: r.drawBox ?? false,
      preserveMetadata: r.preserveMetadata,
      removeLabels: r.removeLabels,
      anchorTsaUrl: r.anchorTsaUrl,
      encryptPassword: r.encryptPassword,
      labels,
      matterProfile: r.matterProfile,
    });
  }
  const { deliveryId, summary, bytes } = staged;
  const tally = tallyOf(summary);
  const steps = layer ? LAYERED_STEPS : ONE_SHOT_STEPS;

  let digest: string;
  const gates: GateName[] = [];
  const targets: Partial<Record<GateName, number>> = {};
  try {
    let survivors: string[];
    checkpoint(s.progress);
    stepOf(s.progress, steps, "recheck");
    try {
      digest = await s.sha256(bytes);
      if (r.encryptPassword !== null) {
        try {
          await s.openProtected(bytes, r.encryptPassword);
        } catch {
          throw new Error(exportTexts.protectedUnverifiable);
        }
      }
      survivors = await r.verifySurvivors(bytes);
    } catch (e) {
      throw new Refusal(r.verifyThrewFailure(e));
    }
    if (survivors.length > 0) throw new Refusal(r.survivorFailure(survivors));
    gates.push("text_survivors");
    if (r.stampTallyFailure) {
      const sentence = r.stampTallyFailure(tally ?? { applied: 0, unencodable: 0, overflow: 0 });
      if (sentence !== null) throw new Refusal(sentence);
      gates.push("stamp_tally");
    }
    if (layer && s.textLayer) {
      const confirmed = await s.textLayer.confirm(bytes, layer.value, layer.candidateSha256);
      checkpoint(s.progress);
      if (!confirmed.accepted) throw new Refusal(confirmed.reason);
      gates.push("ocr_layer_bound");
      targets.ocr_layer_bound = confirmed.targets;
    }
    checkpoint(s.progress);
    stepOf(s.progress, steps, "commit");
  } catch (e) {
    if (e instanceof Cancelled || s.progress?.signal.aborted) {
      await s.commands.abortDelivery(deliveryId, exportTexts.abortCancelled).catch(ignore);
      throw new Cancelled();
    }
    if (e instanceof Refusal) {
      await s.commands.abortDelivery(deliveryId, e.reason).catch(ignore);
      return { ok: false, summary, reason: e.reason, deliveryId };
    }
    await s.commands.abortDelivery(deliveryId, exportTexts.abortGateEvaluation).catch(ignore);
    throw e;
  }

  let committed: unknown;
  try {
    committed = await s.commands.commitDelivery(deliveryId, gateOutcomes(gates, digest!, targets), s.refuseIfExists ?? false);
  } catch (e) {
    await s.commands.abortDelivery(deliveryId, errorText(e)).catch(ignore);
    throw e;
  }
  return { ok: true, summary: asSummary(committed), bytes, tally, layer: layer?.value ?? null, stagedSha256: digest! };
}
