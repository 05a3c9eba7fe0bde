// The editor's text tools that end in a delivery: Replace all, Replace selected text (its dialog) and
// "Redact personal info" (detection and its review). The roads themselves are replaceRoad and the export
// controller; this keeps the dialogs' state for the views and the window's services.
import { errorText } from "../../shell/bridge/errors";
import type { WindowController } from "../../shell/window/controller";
import type { ExportController } from "../../redaction/exportController";
import { exportOptionsOf } from "../../redaction/exportOptions";
import { piiRecheck, piiTexts } from "../../redaction/rechecks";
import { applyReview, defaultCode, detectDocument, piiReviewTexts, type PiiMatch, type ReviewChoice } from "../../detect/piiDocument";
import type { OpenDocument } from "../text/pageText";
import type { TermRegexFind } from "../text/regexSearch";
import type { MatchOptions } from "../text/matcher";
import type { SearchResult } from "../text/findInDocument";
import { findTexts, type SelectionRecord } from "./findReplace";
import { replaceAll, replaceSelected, type ReplaceServices } from "./replaceRoad";

export interface EditToolsServices {
  open: OpenDocument;
  find: TermRegexFind;
  ask(message: string): Promise<boolean>;
  notify(message: string): Promise<void>;
  // The ids of the user's exemption codes, for the review's default codes.
  codeIds(): string[];
}

export interface PiiReviewState {
  choices: ReviewChoice[];
  skippedPages: number[];
}

export interface EditToolsState {
  // The selection "Replace selected text" works on, while its dialog is open.
  replaceDialog: SelectionRecord | null;
  replacing: boolean;
  detecting: boolean;
  review: PiiReviewState | null;
}

type Listener = () => void;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// The page's selection as a selection record: non-blank text whose both ends lie in the text layer of one
// page; the box as fractions of that layer, from its top left.
export function captureSelection(selection: Selection | null): SelectionRecord | null {
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  const text = selection.toString();
  if (text.trim() === "") return null;
  const layerOf = (node: Node | null) => {
    const el = node instanceof Element ? node : (node?.parentElement ?? null);
    return el?.closest(".textLayer") ?? null;
  };
  const layer = layerOf(selection.anchorNode);
  if (!layer || layer !== layerOf(selection.focusNode)) return null;
  const page = Number(layer.closest(".page")?.getAttribute("data-page"));
  if (!Number.isInteger(page) || page < 1) return null;
  const l = layer.getBoundingClientRect();
  if (l.width <= 0 || l.height <= 0) return null;
  const r = selection.getRangeAt(0).getBoundingClientRect();
  const x0 = clamp01((r.left - l.left) / l.width);
  const y0 = clamp01((r.top - l.top) / l.height);
  const x1 = clamp01((r.right - l.left) / l.width);
  const y1 = clamp01((r.bottom - l.top) / l.height);
  return { page: page - 1, text, box: { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } };
}

export class EditTools {
  state: EditToolsState = { replaceDialog: null, replacing: false, detecting: false, review: null };
  private listeners = new Set<Listener>();

  constructor(
    private window: WindowController,
    private exporter: ExportController,
    private services: EditToolsServices,
  ) {}

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = (): EditToolsState => this.state;

  private set(patch: Partial<EditToolsState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  private replaceServices(): ReplaceServices {
    const s = this.services;
    return {
      open: s.open,
      find: s.find,
      guard: () => this.exporter.guardPendingRedactions("save"),
      ask: s.ask,
      notify: s.notify,
      deliver: (plan) => this.exporter.deliverEdit(plan),
    };
  }

  busy(): boolean {
    return this.window.busy() || this.state.replacing;
  }

  async replaceAll(query: string, options: MatchOptions, replacement: string, found: SearchResult): Promise<void> {
    if (!this.window.state.ws.doc || this.busy()) return;
    this.set({ replacing: true });
    try {
      await replaceAll(this.replaceServices(), query, options, replacement, found);
    } finally {
      this.set({ replacing: false });
    }
  }

  // "Replace selected text…": the dialog for the page's selection, or the notice asking for one.
  openReplaceSelected(selection: SelectionRecord | null = captureSelection(window.getSelection())): void {
    if (!this.window.state.ws.doc || this.busy()) return;
    if (!selection) {
      void this.services.notify(findTexts.noSelection);
      return;
    }
    this.set({ replaceDialog: selection });
  }

  closeReplaceSelected(): void {
    if (!this.state.replacing) this.set({ replaceDialog: null });
  }

  async submitReplaceSelected(replacement: string): Promise<void> {
    const selection = this.state.replaceDialog;
    const doc = this.window.state.ws.doc;
    if (!selection || !doc || this.busy()) return;
    this.set({ replaceDialog: null, replacing: true });
    try {
      await replaceSelected(this.replaceServices(), doc.bytes, selection, replacement);
    } finally {
      this.set({ replacing: false });
    }
  }

  // ---- Personal data ----

  async detectPii(): Promise<void> {
    const doc = this.window.state.ws.doc;
    if (!doc || this.state.detecting || this.busy()) return;
    this.set({ detecting: true });
    let found: { matches: PiiMatch[]; skippedPages: number[] };
    try {
      found = await detectDocument(this.services.open, doc.bytes);
    } catch (e) {
      this.set({ detecting: false });
      await this.services.notify(piiReviewTexts.failed(errorText(e)));
      return;
    }
    this.set({ detecting: false });
    if (found.matches.length === 0 && found.skippedPages.length === 0) {
      await this.services.notify(piiReviewTexts.nothingFound);
      return;
    }
    const ids = this.services.codeIds();
    const choices = found.matches.map((match) => ({ match, ticked: true, code: defaultCode(match.label, ids) }));
    this.set({ review: { choices, skippedPages: found.skippedPages } });
  }

  setChoices(choices: ReviewChoice[]): void {
    if (this.state.review) this.set({ review: { ...this.state.review, choices } });
  }

  closeReview(): void {
    if (!this.busy()) this.set({ review: null });
  }

  // "Redact <k> & verify": the review closes at once and the export runs with the personal-data re-check.
  async applyReview(): Promise<void> {
    const review = this.state.review;
    if (!review || this.busy()) return;
    const { regions, chosen, others } = applyReview(review.choices);
    if (regions.length === 0) return;
    this.set({ review: null });
    const password = exportOptionsOf(this.exporter.state.options).encryptPassword ?? undefined;
    let unexpected: { label: string; value: string }[] = [];
    const recheck = piiRecheck(this.services.open, this.services.find, chosen, others, password, (u) => (unexpected = u));
    const delivered = await this.exporter.exportRegions(regions, recheck);
    if (delivered && unexpected.length > 0) await this.services.notify(piiTexts.unexpected(unexpected));
  }
}
