// The Verify controller of the window, on the native commands.
import * as cmd from "../shell/bridge/commands";
import { notify } from "../shell/dialogs/dialogQueue";
import { openManifestVerification, type ManifestRoute } from "./manifestRoute";
import { VerifyController } from "./verifyController";

export const manifestRoute: ManifestRoute = {
  verify: cmd.verifyBatchManifest,
  show: null,
  notify: (message) => notify(message),
};

// showManifest: the window's manifest verification dialog, given a picked production manifest.
export function createVerifyController(showManifest?: (path: string) => Promise<void>): VerifyController {
  return new VerifyController({
    pickOpenPath: (filters, purpose) => cmd.pickOpenPath(filters, purpose, null),
    pickSavePath: cmd.pickSavePath,
    readFileBytes: cmd.readFileBytes,
    pathExists: cmd.pathExists,
    verifyAudit: cmd.verifyAudit,
    verifyAnchor: cmd.verifyAnchor,
    verifySignature: cmd.verifySignature,
    exportCertificate: cmd.exportCertificate,
    verifyManifest: showManifest ?? ((path) => openManifestVerification(manifestRoute, path)),
    notify: (message) => notify(message),
    alert: (title, message) => notify(message, title),
  });
}
