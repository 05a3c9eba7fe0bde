// Page operations on the open document: rotate, insert a blank page, delete, move, merge another PDF,
// extract checked pages into a new file, and export pages as PNG images. Operations that change the
// document rewrite its bytes, push an undo step and carry the pending redactions and checked pages along
// the page map.
import { degrees, PDFDocument } from "pdf-lib";
import { errorText, FileExistsError } from "../shell/bridge/errors";
import { fileName, type DocumentState } from "../shell/documents/model";
import { defaultOutputPath, noteTexts, type OutputOperations, type OutputWindow } from "../output/outputOps";
import { fullPageRegion } from "../redaction/exportRoad";
import type { RegionInput } from "../redaction/deliveryCommands";
import { appendDocument, buildFromPages, movePage } from "./pageSet";
import { loadDocument, saveReachable } from "../pdf/document";
import { frontOrigin, originDocument, tabDocument, type DocumentOrigin, type Workspace } from "../shell/documents/workspace";

// A map from an old 0-based page index to its new index, or null when the page is gone.
export type PageMap = (index: number) => number | null;

export const pageMaps = {
  keep: ((i) => i) as PageMap,
  delete: (p: number): PageMap => (i) => (i === p ? null : i > p ? i - 1 : i),
  insertAfter: (p: number): PageMap => (i) => (i > p ? i + 1 : i),
  move: (a: number, b: number): PageMap => (i) => {
    if (i === a) return b;
    if (a < b && i > a && i <= b) return i - 1;
    if (b < a && i >= b && i < a) return i + 1;
    return i;
  },
};

export function mapIndices(indices: Iterable<number>, map: PageMap): number[] {
  const out: number[] = [];
  for (const i of indices) {
    const n = map(i);
    if (n !== null) out.push(n);
  }
  return out;
}

// Items placed on pages (signatures, images, measurements) moved along the map; those of removed pages go.
export function followPages(items: unknown[], map: PageMap): unknown[] {
  return items.flatMap((item) => {
    const page = (item as { page?: unknown } | null)?.page;
    if (typeof page !== "number") return [item];
    const next = map(page);
    return next === null ? [] : [{ ...(item as object), page: next }];
  });
}

export const pageTexts = {
  rotated: (n: number) =>
    `Page ${n} is now rotated. Rotated pages are excluded from automatic PII detection, Find, and Replace All until rotated back upright — review this page's content manually before relying on those tools.`,
  deleteAsk: (n: number) => `Delete page ${n}? This can be undone with ⌘Z.`,
  extracted: (n: number, path: string) => `Extracted ${n} page(s) → ${path}`,
  exportedOne: (n: number, path: string) => `Exported page ${n} → ${path}`,
  exportedMany: (k: number, folder: string) => `Exported ${k} PNG(s) → ${folder}`,
  noPages: "No pages to export.",
  pngFailed: (e: string) => `PNG export failed: ${e}`,
  willSelect: (n: number) => `Will select ${n} page${n === 1 ? "" : "s"}`,
  redactFull: (n: number) => `Redact full page${n === 1 ? "" : "s"} (${n})`,
  redactFullHint: "Redact the entire content of every checked page (verified, same as a manual redaction)",
  fullPagesNotStarted: (name: string) =>
    `The full-page redaction of \u201c${name}\u201d did not begin: another document came to the front, or this one changed or was closed, while its pages were measured. Nothing was written; bring its tab to the front and try again.`,
  notApplied: (name: string) =>
    `The change to the pages of \u201c${name}\u201d was not made: its tab was closed, or its document changed, while the change was being prepared. Nothing was changed; try again.`,
};

export async function pageRotation(bytes: Uint8Array, page: number): Promise<number> {
  try {
    const doc = await loadDocument(bytes);
    return doc.getPage(page).getRotation().angle;
  } catch {
    return 0;
  }
}

async function edit(bytes: Uint8Array, change: (doc: PDFDocument) => void): Promise<Uint8Array> {
  const doc = await loadDocument(bytes);
  change(doc);
  return saveReachable(doc);
}

export async function rotatePage(bytes: Uint8Array, page: number, delta: number): Promise<Uint8Array> {
  const current = await pageRotation(bytes, page);
  return edit(bytes, (doc) => doc.getPage(page).setRotation(degrees((((current + delta) % 360) + 360) % 360)));
}

export async function insertBlankAfter(bytes: Uint8Array, page: number): Promise<Uint8Array> {
  return edit(bytes, (doc) => {
    const source = doc.getPage(page);
    const { width, height } = source.getMediaBox();
    const blank = doc.insertPage(page + 1, [width, height]);
    blank.setRotation(source.getRotation());
  });
}

export async function deletePage(bytes: Uint8Array, page: number, count: number): Promise<Uint8Array> {
  if (count <= 1) throw new Error("cannot delete the only page");
  if (page < 0 || page >= count) throw new Error(`no page ${page}`);
  const keep = Array.from({ length: count }, (_, i) => i).filter((i) => i !== page);
  return buildFromPages(bytes, keep, { preserveCatalog: true });
}

// Writes bytes as a new file at "<stem>.png", or "<stem> (2).png", "(3)" and so on: a name that exists,
// also one created meanwhile, is never replaced.
export async function writeNumberedPng(
  stem: string,
  bytes: Uint8Array,
  writeNewFile: (path: string, bytes: Uint8Array) => Promise<unknown>,
  pathExists: (path: string) => Promise<boolean>,
): Promise<string> {
  for (let n = 1; ; n++) {
    const path = n === 1 ? `${stem}.png` : `${stem} (${n}).png`;
    if (await pathExists(path)) continue;
    try {
      await writeNewFile(path, bytes);
      return path;
    } catch (e) {
      if (e instanceof FileExistsError || errorText(e).startsWith("EEXIST: ")) continue;
      throw e;
    }
  }
}

export interface PageOpsServices {
  pickOpenPath(): Promise<string | null>;
  readFileBytes(path: string): Promise<Uint8Array>;
  probePdf(bytes: Uint8Array): Promise<"ok" | "password">;
  // The editor's password prompt; null when cancelled.
  askPassword(path: string, bytes: Uint8Array): Promise<Uint8Array | null>;
  pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null>;
  pickSaveDir(): Promise<string | null>;
  pathExists(path: string): Promise<boolean>;
  writeNewFile(path: string, bytes: Uint8Array): Promise<unknown>;
  // A single PNG goes to the name chosen in the save dialog, which asked about replacing it.
  writeFileBytes(path: string, bytes: Uint8Array): Promise<unknown>;
  // Renders a 1-based page of bytes at scale 2 as PNG bytes.
  renderPng(bytes: Uint8Array, page: number): Promise<Uint8Array>;
  notify(text: string): Promise<void>;
  ask(text: string): Promise<boolean>;
  // The view box [x0, y0, x1, y1] of each 0-based page of bytes, as the PDF renderer reports it.
  viewBoxes(bytes: Uint8Array, pages: number[]): Promise<[number, number, number, number][]>;
  // The editor's "Apply & verify" with these whole-page regions before the pending redactions.
  applyWithFullPages(fullPages: RegionInput[]): Promise<unknown>;
}

export interface PageOpsWindow extends OutputWindow {
  state: { working: boolean; ws: Workspace };
  // A change as one undo step to the document of one tab, in front or parked; false when that tab is gone.
  markEditedOfTab(tabId: number, change: (doc: DocumentState) => DocumentState): boolean;
}

export class PageOperations {
  // The Shift-range anchor (the last page checked or unchecked without Shift). The checked pages are the
  // document's page selection, so undo and redo restore them and another document has its own.
  anchor: number | null = null;
  private anchorDoc: Uint8Array | null = null;

  constructor(
    private window: PageOpsWindow,
    private output: OutputOperations,
    private guard: (action: "extract" | "export") => boolean,
    private services: PageOpsServices,
  ) {}

  private get doc(): DocumentState | null {
    return this.window.state.ws.doc;
  }

  // The checked pages (0-based) of the open document.
  get checked(): Set<number> {
    return new Set(this.doc?.selected ?? []);
  }

  private setChecked(pages: Iterable<number>): void {
    const count = this.doc?.pageCount ?? 0;
    const selected = [...new Set(pages)].filter((p) => p >= 0 && p < count).sort((a, b) => a - b);
    this.window.updateDocument((d) => ({ ...d, selected }));
  }

  // ---- Checking pages ----

  click(page: number, shift: boolean): void {
    const doc = this.doc;
    const count = doc?.pageCount ?? 0;
    if (!doc || page < 0 || page >= count) return;
    if (this.anchorDoc !== doc.bytes) this.anchor = null;
    const next = this.checked;
    if (shift && this.anchor !== null) {
      const [a, b] = this.anchor < page ? [this.anchor, page] : [page, this.anchor];
      for (let i = a; i <= b; i++) next.add(i);
    } else if (shift) {
      next.add(page);
    } else {
      if (next.has(page)) next.delete(page);
      else next.add(page);
      this.anchor = page;
      this.anchorDoc = doc.bytes;
    }
    this.setChecked(next);
  }

  selectAll(): void {
    this.setChecked(Array.from({ length: this.doc?.pageCount ?? 0 }, (_, i) => i));
  }

  invert(): void {
    const checked = this.checked;
    this.setChecked(Array.from({ length: this.doc?.pageCount ?? 0 }, (_, i) => i).filter((i) => !checked.has(i)));
  }

  selectPages(pages1: number[]): void {
    this.setChecked(pages1.map((p) => p - 1));
  }

  // ---- Changing the document ----

  // The document in front as the origin of a change.
  origin(): DocumentOrigin | null {
    return frontOrigin(this.window.state.ws);
  }

  // Rewrites the bytes of the origin's document (by default the one in front) with transform, as one undo
  // step in its tab; the pending redactions and checked pages follow map, and patch is set with it. A
  // failure is told and leaves everything as it was; so is a tab closed, or a document changed, before
  // the change could be made.
  async change(
    transform: (bytes: Uint8Array, doc: DocumentState) => Promise<Uint8Array>,
    map: PageMap,
    origin: DocumentOrigin | null = this.origin(),
    patch: Partial<DocumentState> = {},
  ): Promise<boolean> {
    if (!origin || this.window.state.working) return false;
    const doc = originDocument(this.window.state.ws, origin);
    if (!doc) {
      await this.services.notify(pageTexts.notApplied(fileName(origin.path)));
      return false;
    }
    this.window.setWorking(true);
    try {
      const source = await this.output.outputBytes(doc);
      const bytes = await transform(source, doc);
      if (!originDocument(this.window.state.ws, origin)) {
        await this.services.notify(pageTexts.notApplied(fileName(origin.path)));
        return false;
      }
      this.window.markEditedOfTab(origin.tab, (d) => ({
        ...d,
        ...patch,
        bytes,
        regions: d.regions.flatMap((r) => {
          const page = map(r.page);
          return page === null ? [] : [{ ...r, page }];
        }),
        selected: mapIndices(d.selected, map),
        placedSigs: followPages(d.placedSigs, map),
        measurements: followPages(d.measurements, map),
        bytesVersion: d.bytesVersion + 1,
      }));
      // The Shift-range anchor is the document in front's.
      if (this.window.state.ws.activeId === origin.tab) {
        if (this.anchor !== null) this.anchor = map(this.anchor);
        this.anchorDoc = this.doc?.bytes ?? null;
      }
      return true;
    } catch (e) {
      await this.services.notify(errorText(e));
      return false;
    } finally {
      this.window.setWorking(false);
    }
  }

  async rotate(page: number, delta: 90 | -90): Promise<void> {
    const origin = this.origin();
    if (!origin) return;
    const before = await pageRotation(origin.bytes, page);
    const done = await this.change((b) => rotatePage(b, page, delta), pageMaps.keep, origin);
    if (done && before === 0 && (((before + delta) % 360) + 360) % 360 !== 0) await this.services.notify(pageTexts.rotated(page + 1));
  }

  insertAfter(page: number): Promise<boolean> {
    return this.change((b) => insertBlankAfter(b, page), pageMaps.insertAfter(page));
  }

  delete(page: number, origin: DocumentOrigin | null = this.origin()): Promise<boolean> {
    return this.change((b, d) => deletePage(b, page, d.pageCount), pageMaps.delete(page), origin);
  }

  // The page asked about is the page of the document in front at the press.
  async deleteAsking(page: number): Promise<void> {
    const origin = this.origin();
    if (origin && (await this.services.ask(pageTexts.deleteAsk(page + 1)))) await this.delete(page, origin);
  }

  move(from: number, to: number): Promise<boolean> {
    return this.change((b) => movePage(b, from, to), pageMaps.move(from, to));
  }

  // Appends a chosen PDF to the document in front at the press, in its tab, as it is once the file is
  // chosen and opened.
  async merge(): Promise<void> {
    const pressed = this.origin();
    if (!pressed) return;
    try {
      const path = await this.services.pickOpenPath();
      if (path === null) return;
      let other = await this.services.readFileBytes(path);
      let decrypted = false;
      if ((await this.services.probePdf(other)) === "password") {
        const opened = await this.services.askPassword(path, other);
        if (opened === null) return;
        other = opened;
        decrypted = true;
      }
      const now = tabDocument(this.window.state.ws, pressed.tab);
      const origin = { ...pressed, bytes: now?.bytes ?? pressed.bytes };
      await this.change((b) => appendDocument(b, other), pageMaps.keep, origin, decrypted ? { sourceWasEncrypted: true } : {});
    } catch (e) {
      await this.services.notify(errorText(e));
    }
  }

  async extract(): Promise<void> {
    const doc = this.doc;
    if (!doc || this.checked.size === 0 || this.window.state.working) return;
    if (!this.guard("extract")) return;
    if (await this.output.refusedByPolicy("extract")) return;
    if (!(await this.output.placedItemsOk(doc))) return;
    const pages = [...this.checked].sort((a, b) => a - b);
    this.window.setWorking(true);
    try {
      const bytes = await buildFromPages(await this.output.outputBytes(doc), pages);
      const out = await this.output.applyPolicy("extract", bytes);
      const written = await this.output.saveCopy(out.bytes, doc.path, ".pages.pdf");
      if (!written) return;
      await this.services.notify(pageTexts.extracted(pages.length, written.path));
      if (written.stripped || out.stripped) this.output.showNote(noteTexts.saved);
    } catch (e) {
      await this.services.notify(errorText(e));
    } finally {
      this.window.setWorking(false);
    }
  }

  // Redacts the whole of every checked page through the verified export road, together with the pending
  // redactions, as "Apply & verify" does. Apply & verify takes the document in front: when that is no longer
  // the one whose pages were checked, as it was, nothing begins and the notice says so.
  async redactFullPages(): Promise<void> {
    const doc = this.doc;
    const origin = this.origin();
    if (!doc || !origin || this.checked.size === 0 || this.window.state.working) return;
    const pages = [...this.checked].sort((a, b) => a - b);
    let boxes: [number, number, number, number][];
    try {
      boxes = await this.services.viewBoxes(doc.bytes, pages);
    } catch (e) {
      await this.services.notify(errorText(e));
      return;
    }
    if (this.window.state.ws.activeId !== origin.tab || !originDocument(this.window.state.ws, origin)) {
      await this.services.notify(pageTexts.fullPagesNotStarted(fileName(origin.path)));
      return;
    }
    await this.services.applyWithFullPages(pages.map((p, i) => fullPageRegion(p, boxes[i])));
  }

  async exportPng(): Promise<void> {
    const doc = this.doc;
    if (!doc || this.window.state.working) return;
    if (!this.guard("export")) return;
    if (await this.output.refusedByPolicy("png")) return;
    if (!(await this.output.placedItemsOk(doc))) return;
    const checked = [...this.checked].filter((p) => p < doc.pageCount).sort((a, b) => a - b);
    const pages = checked.length > 0 ? checked : Array.from({ length: doc.pageCount }, (_, i) => i);
    if (pages.length === 0) {
      await this.services.notify(pageTexts.noPages);
      return;
    }
    const stemOf = (folder: string, page: number) => `${folder}/${defaultOutputPath(fileName(doc.path), "")}-page-${page + 1}`;
    let target: string | null;
    if (pages.length === 1) {
      const path = await this.services.pickSavePath(`${defaultOutputPath(doc.path, "")}-page-${pages[0] + 1}.png`, "PNG image", ["png"]);
      if (path === null) return;
      target = path;
    } else {
      target = await this.services.pickSaveDir();
      if (target === null) return;
    }
    this.window.setWorking(true);
    try {
      const bytes = await this.output.outputBytes(doc);
      if (pages.length === 1) {
        // The dialog asked about replacing the chosen name already.
        await this.services.writeFileBytes(target, await this.services.renderPng(bytes, pages[0] + 1));
        await this.services.notify(pageTexts.exportedOne(pages[0] + 1, target));
        return;
      }
      for (const page of pages) {
        const png = await this.services.renderPng(bytes, page + 1);
        await writeNumberedPng(stemOf(target, page), png, this.services.writeNewFile, this.services.pathExists);
      }
      await this.services.notify(pageTexts.exportedMany(pages.length, target));
    } catch (e) {
      await this.services.notify(pageTexts.pngFailed(errorText(e)));
    } finally {
      this.window.setWorking(false);
    }
  }
}
