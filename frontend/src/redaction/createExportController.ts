// The export controller of the window, on the native commands, with the recogniser for scanned pages.
import * as cmd from "../shell/bridge/commands";
import { notify } from "../shell/dialogs/dialogQueue";
import { appVersion } from "../shell/bridge/shell";
import type { WindowController } from "../shell/window/controller";
import { openProtected } from "../editor/viewer/pdf";
import { browserRecogniserDeps, recheckRecogniser, recogniseInWindow } from "../ocr/recogniser";
import { englishOnly, MIN_CONFIDENCE, type OcrEngine, type ScanLanguages } from "../ocr/recognise";
import { scannedLayerPages, scanLanguagesOf } from "../ocr/scanController";
import { buildTextLayer, layerToConfirm, type OcrLayerInput } from "../ocr/textLayer";
import { nativeRedactionCommands, sha256Hex } from "./deliveryCommands";
import { ExportController } from "./exportController";
import { confirmTextLayer, scannedRecheck, sharedRecognise } from "./rechecks";
import { confirmCoveredText, outputBytes } from "../annotations/editorOutput";
import type { ReviewSessions } from "../sessions/reviewSessions";
import { timestampServerAllowed } from "../shell/timestampServer";

export function createExportController(window: WindowController, sessions?: ReviewSessions): ExportController {
  // The scan languages of the document being exported.
  const languages = () => {
    const doc = window.state.ws.doc;
    return doc ? scanLanguagesOf(doc.bytes) : englishOnly;
  };
  const status = (text: string | null) => exporter.showStatus(text);
  // A page read moves the running step's bar: half a page rendered, the whole once read.
  const pageDone = (p: { phase: "render" | "recognize"; page: number; pageCount: number }, of: ReadonlySet<number> | null) => {
    const order = of ? [...of].sort((a, b) => a - b) : null;
    const at = order ? order.indexOf(p.page) : p.page;
    const count = order ? order.length : p.pageCount;
    if (at >= 0 && count > 0) exporter.stepDone((at + (p.phase === "render" ? 0.25 : 0.5)) / count);
  };
  // The staged output's re-checks (scanned words re-read, the text layer read back) share one reading of it.
  const rereading = recheckRecogniser(languages, browserRecogniserDeps, () => exporter.signal());
  const stagedRecogniser = sharedRecognise((bytes, pages, options) =>
    rereading(bytes, pages, {
      ...options,
      progress: (page, of, phase) => {
        pageDone({ phase: phase === "rendering" ? "render" : "recognize", page: page - 1, pageCount: of }, new Set(pages));
        options.progress?.(page, of, phase);
      },
    }),
  );
  // The engine started while the native side makes the candidate, for the candidate's reading in the same
  // languages.
  let spare: { languages: string; engine: Promise<OcrEngine> } | null = null;
  const startEngine = (scan: ScanLanguages): Promise<OcrEngine> => {
    const taken = spare;
    spare = null;
    if (taken && taken.languages === JSON.stringify(scan.added)) return taken.engine;
    if (taken) void taken.engine.then((e) => e.terminate()).catch(() => undefined);
    return browserRecogniserDeps.startEngine(scan);
  };
  const exporter: ExportController = new ExportController(window, {
    commands: nativeRedactionCommands,
    sha256: sha256Hex,
    appVersion,
    pickSavePath: cmd.pickSavePath,
    decryptPdf: cmd.decryptPdf,
    openSidecar: cmd.openOutputSidecar,
    notify: (message) => notify(message),
    now: () => new Date(),
    openProtected,
    textLayer: {
      build: async (candidate, pages, candidateSha256, regions) => {
        const scanned = languages();
        const result = await recogniseInWindow(
          candidate,
          {
            examinePages: pages,
            minConfidence: MIN_CONFIDENCE,
            languages: scanned,
            signal: exporter.signal(),
            onProgress: (p) => {
              pageDone(p, pages);
              status(`Reading redacted page ${p.page + 1} of ${p.pageCount} (${p.phase === "render" ? "rendering" : "reading"})…`);
            },
          },
          { ...browserRecogniserDeps, startEngine },
        );
        return buildTextLayer(result, pages, candidateSha256, scanned, regions);
      },
      prepare: () => {
        const scan = languages();
        const engine = browserRecogniserDeps.startEngine(scan);
        engine.catch(() => undefined);
        spare = { languages: JSON.stringify(scan.added), engine };
      },
      release: () => {
        const left = spare;
        spare = null;
        if (left) void left.engine.then((e) => e.terminate()).catch(() => undefined);
      },
      confirm: (staged, layer, candidateSha256) =>
        confirmTextLayer(staged, layerToConfirm(layer as OcrLayerInput), candidateSha256, stagedRecogniser, status),
    },
    scanned: (doc, password, setStatus) => ({
      recheck: scannedRecheck(doc.regions, stagedRecogniser, password ?? undefined, setStatus),
      layerPages: scannedLayerPages(doc),
    }),
    outputBytes,
    confirmCoveredText,
    forgetSession: sessions ? (bytes) => sessions.forgetSource(bytes) : undefined,
    timestampServerAllowed: (url) => timestampServerAllowed(url),
  });
  return exporter;
}
