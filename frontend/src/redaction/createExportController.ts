// The export controller of the window, on the native commands, with the recogniser for scanned pages.
import * as cmd from "../shell/bridge/commands";
import { notify } from "../shell/dialogs/dialogQueue";
import { appVersion } from "../shell/bridge/shell";
import type { WindowController } from "../shell/window/controller";
import { openProtected } from "../editor/viewer/pdf";
import { recheckRecogniser, recogniseInWindow } from "../ocr/recogniser";
import { englishOnly, MIN_CONFIDENCE } from "../ocr/recognise";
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
  // The staged output's re-checks (scanned words re-read, the text layer read back) share one reading of it.
  const stagedRecogniser = sharedRecognise(recheckRecogniser(languages));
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
        const result = await recogniseInWindow(candidate, {
          examinePages: pages,
          minConfidence: MIN_CONFIDENCE,
          languages: scanned,
          onProgress: (p) =>
            status(`Reading redacted page ${p.page + 1} of ${p.pageCount} (${p.phase === "render" ? "rendering" : "reading"})…`),
        });
        return buildTextLayer(result, pages, candidateSha256, scanned, regions);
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
