// Builds the editor's output operations (Save, Print) and page operations over the window and the export
// road, with the native commands, and installs them as the window's Save, Print and page menu items.
import * as cmd from "../shell/bridge/commands";
import { ask, dialogs, notify } from "../shell/dialogs/dialogQueue";
import type { WindowController } from "../shell/window/controller";
import type { ExportController } from "../redaction/exportController";
import { loadPdf, probePdf } from "../editor/viewer/pdf";
import { PageOperations, pageMaps } from "../pages/pageOps";
import { FormOperations } from "../forms/formOps";
import { OutputOperations } from "./outputOps";
import { confirmCoveredText, outputBytes } from "../annotations/editorOutput";

// The print dialog's open state, shared by the window's menu and the dialog.
export class PrintDialogState {
  open = false;
  private listeners = new Set<() => void>();
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  getOpen = () => this.open;
  set(open: boolean) {
    this.open = open;
    for (const l of this.listeners) l();
  }
}

// A 1-based page of bytes drawn at scale 2 (144 pixels per inch), as PNG bytes.
export async function renderPng(bytes: Uint8Array, page: number): Promise<Uint8Array> {
  const task = loadPdf(bytes);
  try {
    const pdf = await task.promise;
    if (page < 1 || page > pdf.numPages) throw new Error(`page ${page} is out of range`);
    const p = await pdf.getPage(page);
    const viewport = p.getViewport({ scale: 2 });
    const canvas = document.createElement("canvas");
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("could not create a canvas context");
    await p.render({ canvas, canvasContext: context, viewport }).promise;
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("PNG encoding failed");
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    void task.destroy();
  }
}

// The view box [x0, y0, x1, y1] of each 0-based page, as the renderer reports it.
export async function viewBoxes(bytes: Uint8Array, pages: number[]): Promise<[number, number, number, number][]> {
  const task = loadPdf(bytes);
  try {
    const pdf = await task.promise;
    const out: [number, number, number, number][] = [];
    for (const page of pages) {
      if (page < 0 || page >= pdf.numPages) throw new Error(`no page ${page + 1}`);
      const [x0, y0, x1, y1] = (await pdf.getPage(page + 1)).view;
      out.push([x0, y0, x1, y1]);
    }
    return out;
  } finally {
    void task.destroy();
  }
}

export interface Outputs {
  output: OutputOperations;
  pages: PageOperations;
  forms: FormOperations;
  print: PrintDialogState;
}

export function createOutputs(window: WindowController, exporter: ExportController): Outputs {
  const output = new OutputOperations(
    window,
    {
      guard: (action) => exporter.guardPendingRedactions(action),
      protection: () => ({ protect: exporter.state.options.protect, password: exporter.state.options.password }),
      outputBytes,
      placedItemsCheck: confirmCoveredText,
    },
    {
      pickSavePath: cmd.pickSavePath,
      writeFileBytes: cmd.writeFileBytes,
      encryptPdf: cmd.encryptPdf,
      printWillHandOff: cmd.printWillHandOff,
      printPdf: cmd.printPdf,
      refuse: (title, text) => notify(text, title),
      confirm: (text) => ask(text, { confirmLabel: "Continue" }),
      notify: (text) => notify(text),
      setTimeout: (f, ms) => globalThis.setTimeout(f, ms),
      clearTimeout: (h) => globalThis.clearTimeout(h as number),
    },
  );
  const pages = new PageOperations(window, output, (action) => exporter.guardPendingRedactions(action), {
    pickOpenPath: () => cmd.pickOpenPath([{ name: "PDF", extensions: ["pdf"] }], "document", null),
    readFileBytes: cmd.readFileBytes,
    probePdf,
    askPassword: (path, bytes) => window.askPassword(path, bytes),
    pickSavePath: cmd.pickSavePath,
    pickSaveDir: cmd.pickSaveDir,
    pathExists: cmd.pathExists,
    writeNewFile: cmd.writeNewFile,
    writeFileBytes: cmd.writeFileBytes,
    renderPng,
    notify: (text) => notify(text),
    ask: (text) => ask(text, { confirmLabel: "Delete", destructive: true }),
    viewBoxes,
    applyWithFullPages: (fullPages) => exporter.applyAndVerify(fullPages),
  });
  const forms = new FormOperations(() => window.state.ws.doc, {
    origin: () => pages.origin(),
    change: (transform, origin) => pages.change(transform, pageMaps.keep, origin),
    notify: (text) => notify(text),
    ask: (text) => ask(text, { confirmLabel: "Apply" }),
  });
  const print = new PrintDialogState();
  window.output = {
    save: () => output.save(),
    print: () => {
      if (dialogs.busy()) return;
      void output.canOpenPrint().then((open) => {
        if (open && !dialogs.busy()) print.set(true);
      });
    },
    menu: (id) => {
      const doc = window.state.ws.doc;
      if (!doc) return false;
      const page = doc.currentPage - 1;
      switch (id) {
        case "page_rotate_left":
          void pages.rotate(page, -90);
          return true;
        case "page_rotate_right":
          void pages.rotate(page, 90);
          return true;
        case "page_insert_after":
          void pages.insertAfter(page);
          return true;
        case "page_delete":
          void pages.deleteAsking(page);
          return true;
        case "page_merge":
          void pages.merge();
          return true;
        case "page_extract":
          // Extracting works on the pages checked in the Pages panel: without any, the panel is shown.
          if (pages.checked.size > 0) void pages.extract();
          else if (!window.state.panels.thumbnails) window.togglePanel("thumbnails");
          return true;
        case "export_png":
          void pages.exportPng();
          return true;
        default:
          return false;
      }
    },
  };
  return { output, pages, forms, print };
}
