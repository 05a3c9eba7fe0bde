// The export controller of the window, on the native commands.
import * as cmd from "../shell/bridge/commands";
import { notify } from "../shell/dialogs/dialogQueue";
import { appVersion } from "../shell/bridge/shell";
import type { WindowController } from "../shell/window/controller";
import { openProtected } from "../editor/viewer/pdf";
import { nativeRedactionCommands, sha256Hex } from "./deliveryCommands";
import { ExportController } from "./exportController";
import { confirmCoveredText, outputBytes } from "../annotations/editorOutput";
import type { ReviewSessions } from "../sessions/reviewSessions";

export function createExportController(window: WindowController, sessions?: ReviewSessions): ExportController {
  return new ExportController(window, {
    commands: nativeRedactionCommands,
    sha256: sha256Hex,
    appVersion,
    pickSavePath: cmd.pickSavePath,
    decryptPdf: cmd.decryptPdf,
    openSidecar: cmd.openOutputSidecar,
    notify: (message) => notify(message),
    now: () => new Date(),
    openProtected,
    outputBytes,
    confirmCoveredText,
    forgetSession: sessions ? (bytes) => sessions.forgetSource(bytes) : undefined,
  });
}
