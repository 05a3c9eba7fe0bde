// The open document as the window holds it, and the snapshot its edit history keeps.
import type { Calibration } from "../../annotations/measure";
import { emptyHistory, isDirty, type History } from "./history";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// One pending redaction region, in PDF points of the page's unrotated user space (y upwards).
export interface EditorRegion {
  page: number; // 0-based
  rect: Rect;
  userCode?: string | null;
  source?: "ocr";
  text?: string;
  corrected?: boolean;
  machineText?: string;
  proposalId?: string;
  proposalReason?: string;
}

export const TOOL_IDS = [
  "cursor",
  "redact",
  "highlight",
  "ink",
  "note",
  "text",
  "shape",
  "signature",
  "measure",
  "stamp",
] as const;
export type ToolId = (typeof TOOL_IDS)[number];
export const TOOL_LABELS: Record<ToolId, string> = {
  cursor: "Cursor",
  redact: "Redact",
  highlight: "Highlight",
  ink: "Ink",
  note: "Note",
  text: "Text",
  shape: "Shape",
  signature: "Sign",
  measure: "Measure",
  stamp: "Stamp",
};

export interface DocSnapshot {
  path: string;
  bytes: Uint8Array;
  regions: EditorRegion[];
  selected: number[];
  annotations: unknown[];
  placedSigs: unknown[];
  measurements: unknown[];
  calibration?: Calibration | null;
}

export const DEFAULT_SCALE = 1.2;

export interface DocumentState {
  path: string;
  bytes: Uint8Array;
  // True when the bytes came through decrypt_pdf.
  sourceWasEncrypted: boolean;
  pageCount: number;
  currentPage: number; // 1-based
  scale: number;
  regions: EditorRegion[];
  annotations: unknown[];
  hadAnnotations: boolean;
  placedSigs: unknown[];
  measurements: unknown[];
  // The drawing scale of the measurements; none means the page's own scale.
  calibration?: Calibration | null;
  selected: number[];
  history: History<DocSnapshot>;
  tool: ToolId;
  // Counts every change of the bytes; the viewer reopens the document when it changes, and fits the
  // width when it changes for any reason but a parked tab coming back.
  bytesVersion: number;
  // The notice of a document converted from an e-mail, until the user dismisses it.
  emailNotice: string | null;
}

export function newDocument(path: string, bytes: Uint8Array, sourceWasEncrypted: boolean): DocumentState {
  return {
    path,
    bytes,
    sourceWasEncrypted,
    pageCount: 0,
    currentPage: 1,
    scale: DEFAULT_SCALE,
    regions: [],
    annotations: [],
    hadAnnotations: false,
    placedSigs: [],
    measurements: [],
    selected: [],
    history: emptyHistory(),
    tool: "cursor",
    bytesVersion: 1,
    emailNotice: null,
  };
}

export function snapshotOf(doc: DocumentState): DocSnapshot {
  return {
    path: doc.path,
    bytes: doc.bytes,
    regions: doc.regions,
    selected: doc.selected,
    annotations: doc.annotations,
    placedSigs: doc.placedSigs,
    measurements: doc.measurements,
    calibration: doc.calibration ?? null,
  };
}

export function documentDirty(doc: DocumentState): boolean {
  return isDirty(doc.history, doc.regions.length);
}

// The last path segment, for tab labels, titles and messages.
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
