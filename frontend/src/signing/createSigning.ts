// Builds the sign panel's controller over the window, the export road's guard, the output rules and the
// native commands.
import * as cmd from "../shell/bridge/commands";
import { notify } from "../shell/dialogs/dialogQueue";
import type { DocumentState } from "../shell/documents/model";
import type { WindowController } from "../shell/window/controller";
import type { ExportController } from "../redaction/exportController";
import type { Outputs } from "../output/createOutputs";
import { confirmCoveredText, outputBytes } from "../annotations/editorOutput";
import { SignController, type ImportedCertificate, type SigningResult } from "./signing";
import { timestampServerAllowed } from "../shell/timestampServer";

export function createSigning(window: WindowController, exporter: ExportController, outputs: Outputs): SignController<DocumentState> {
  return new SignController<DocumentState>(
    {
      document: () => window.state.ws.doc,
      guard: () => exporter.guardPendingRedactions("sign"),
      refusedByPolicy: () => outputs.output.refusedByPolicy("sign"),
      placedItemsOk: confirmCoveredText,
      outputBytes,
    },
    {
      importSigningCertificate: async (input) => (await cmd.importSigningCertificate(input)) as unknown as ImportedCertificate | null,
      signPdf: async (pdf, path, url) => (await cmd.signPdf(pdf, path, url)) as unknown as SigningResult,
      pickSavePath: cmd.pickSavePath,
      notify: (text) => notify(text),
      timestampServerAllowed: (url) => timestampServerAllowed(url),
    },
  );
}
