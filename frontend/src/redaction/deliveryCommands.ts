// The native redaction commands as the export road drives them. Each wrapper that creates something on the
// native side (a staged candidate or delivery) and then fails to fetch its bytes aborts it before passing
// the failure on, so nothing is left staged behind a failed call. Every other exit of the road aborts what
// it holds itself.
import * as cmd from "../shell/bridge/commands";
import { exportTexts } from "./texts";

export type Bytes = Uint8Array;

// A region sent for redaction: zero-based page, PDF points of the page's default user space.
export interface RegionInput {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  reason_code: string;
}

export interface LabelInput {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  fit?: string;
}

export type GateName = "scanned_reocr" | "text_survivors" | "pii_survivors" | "stamp_tally" | "ocr_layer_bound";

export interface GateOutcome {
  gate: GateName;
  passed: true;
  bytes_sha256: string;
  targets?: number;
}

// The native answer of a staged or committed delivery; the road reads only a few members.
export type DeliverySummary = Record<string, unknown>;

export interface RedactionCommands {
  redactPdf: typeof cmd.redactPdf;
  pendingDeliveryBytes(deliveryId: string): Promise<Bytes>;
  prepareCandidate: typeof cmd.prepareCandidate;
  candidateBytes(candidateId: string): Promise<Bytes>;
  finalizeCandidate(candidateId: string, outputPath: string, anchorTsaUrl: string | null, ocrLayer: unknown): Promise<{ delivery_id: string; summary: unknown }>;
  abortCandidate(candidateId: string): Promise<void>;
  commitDelivery(deliveryId: string, gates: unknown[], refuseIfExists: boolean): Promise<unknown>;
  abortDelivery(deliveryId: string, reason: string): Promise<void>;
}

export const nativeRedactionCommands: RedactionCommands = {
  redactPdf: cmd.redactPdf,
  pendingDeliveryBytes: cmd.pendingDeliveryBytes,
  prepareCandidate: cmd.prepareCandidate,
  candidateBytes: cmd.candidateBytes,
  finalizeCandidate: cmd.finalizeCandidate,
  abortCandidate: cmd.abortCandidate,
  commitDelivery: cmd.commitDelivery,
  abortDelivery: cmd.abortDelivery,
};

export interface StagedDelivery {
  deliveryId: string;
  bytes: Bytes;
  summary: DeliverySummary;
}

export interface StagedCandidate {
  candidateId: string;
  sha256: string;
  bytes: Bytes;
}

export interface OneShotRequest {
  input: Bytes;
  outputPath: string;
  sourceFilename: string | null;
  regions: RegionInput[];
  drawBox: boolean;
  preserveMetadata: boolean;
  removeLabels: boolean | null;
  anchorTsaUrl: string | null;
  encryptPassword: string | null;
  labels: LabelInput[];
  matterProfile: unknown | null;
}

export interface CandidateRequest {
  input: Bytes;
  sourceFilename: string | null;
  regions: RegionInput[];
  drawBox: boolean;
  preserveMetadata: boolean;
  removeLabels: boolean | null;
  labels: LabelInput[];
  matterProfile: unknown | null;
}

const ignore = () => undefined;

function summaryOf(value: unknown): DeliverySummary {
  return value !== null && typeof value === "object" ? (value as DeliverySummary) : {};
}

async function fetchStaged(c: RedactionCommands, deliveryId: string, summary: unknown): Promise<StagedDelivery> {
  let bytes: Bytes;
  try {
    bytes = await c.pendingDeliveryBytes(deliveryId);
  } catch (e) {
    await c.abortDelivery(deliveryId, exportTexts.abortUnreadable).catch(ignore);
    throw e;
  }
  return { deliveryId, bytes, summary: summaryOf(summary) };
}

// The one-shot redaction: every key is sent, a missing value as null and an empty list as [].
export async function stageOneShot(c: RedactionCommands, r: OneShotRequest): Promise<StagedDelivery> {
  const answer = await c.redactPdf({
    input: r.input,
    outputPath: r.outputPath,
    sourceFilename: r.sourceFilename,
    regions: r.regions,
    drawBox: r.drawBox,
    preserveMetadata: r.preserveMetadata,
    removeLabels: r.removeLabels,
    anchorTsaUrl: r.anchorTsaUrl,
    encryptPassword: r.encryptPassword,
    labels: r.labels,
    matterProfile: r.matterProfile,
  });
  return fetchStaged(c, answer.delivery_id, answer.summary);
}

export async function stageCandidate(c: RedactionCommands, r: CandidateRequest): Promise<StagedCandidate> {
  const answer = await c.prepareCandidate({
    input: r.input,
    sourceFilename: r.sourceFilename,
    regions: r.regions,
    drawBox: r.drawBox,
    preserveMetadata: r.preserveMetadata,
    removeLabels: r.removeLabels,
    labels: r.labels,
    matterProfile: r.matterProfile,
  });
  let bytes: Bytes;
  try {
    bytes = await c.candidateBytes(answer.candidate_id);
  } catch (e) {
    await c.abortCandidate(answer.candidate_id).catch(ignore);
    throw e;
  }
  return { candidateId: answer.candidate_id, sha256: answer.sha256, bytes };
}

export async function finaliseCandidate(
  c: RedactionCommands,
  candidateId: string,
  outputPath: string,
  anchorTsaUrl: string | null,
  ocrLayer: unknown,
): Promise<StagedDelivery> {
  const answer = await c.finalizeCandidate(candidateId, outputPath, anchorTsaUrl, ocrLayer);
  return fetchStaged(c, answer.delivery_id, answer.summary);
}

// One outcome per passed check, keys in the order the native reader expects; every outcome carries the
// same digest of the examined bytes, and targets only where a count was given.
export function gateOutcomes(
  gates: readonly GateName[],
  digest: string,
  targets: Partial<Record<GateName, number>> = {},
): GateOutcome[] {
  return gates.map((gate) => {
    const outcome: GateOutcome = { gate, passed: true, bytes_sha256: digest };
    const t = targets[gate];
    if (t !== undefined) outcome.targets = t;
    return outcome;
  });
}

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits. The web view's digest exists only in a
// secure context, which the program's own scheme is.
export async function sha256Hex(bytes: Bytes): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error("SHA-256 is not available in this window (it is not a secure context)");
  const digest = new Uint8Array(await subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  let hex = "";
  for (const b of digest) hex += b.toString(16).padStart(2, "0");
  return hex;
}
