// The folder runs of the window on the native commands: the same renderer, presence check and verified
// delivery road as the editor's exports, publishing with refuseIfExists.
import { OPS } from "pdfjs-dist";
import { loadPdf, openDocumentIn, reusedWorker } from "../editor/viewer/pdf";
import { loadExemptionCodes } from "../profiles/exemptionCodes";
import type { CoverageOps } from "../profiles/imageCoverage";
import { unencodableLabels } from "../profiles/termLists";
import { nativeRedactionCommands, sha256Hex } from "../redaction/deliveryCommands";
import { deliverWithChecks } from "../redaction/exportRoad";
import type { ExportController } from "../redaction/exportController";
import * as cmd from "../shell/bridge/commands";
import { revealItemInDir } from "../shell/bridge/shell";
import { notify } from "../shell/dialogs/dialogQueue";
import { readOutputNameTemplate } from "../shell/prefs";
import type { WindowController } from "../shell/window/controller";
import { effectiveFingerprints, getProfile } from "../profiles/profileCommands";
import { profileMatcher, typedMatcher, type AnalysisEnvironment } from "./analysis";
import { FolderRuns } from "./folderRuns";
import { stampPageCount } from "./stamps";

// The folder runs' documents share one renderer worker.
const worker = reusedWorker();

const openDocument = openDocumentIn(worker);

export const analysisEnvironment: AnalysisEnvironment = {
  async openPdf(bytes) {
    const task = loadPdf(bytes, undefined, worker());
    const doc = await task.promise;
    return { doc, close: () => task.destroy() };
  },
  openDocument,
  ops: OPS as unknown as CoverageOps,
  find: (terms, pages, excused) => cmd.termRegexFind(terms, pages, excused),
};

export function createFolderRuns(window: WindowController, exporter: ExportController): FolderRuns {
  const runs: FolderRuns = new FolderRuns({
    encryptRequested: () => exporter.getState().options.protect,
    pickSourceDir: cmd.pickSourceDir,
    listPdfsUnder: cmd.listPdfsUnder,
    pickSaveDir: cmd.pickSaveDir,
    pathExists: cmd.pathExists,
    readFile: cmd.readFileBytes,
    sha256: sha256Hex,
    readBatchManifest: cmd.readBatchManifest,
    batchTermsMac: (terms, exclusions) => cmd.batchTermsMac(terms, exclusions),
    writeBatchManifest: (dir, json, terms, exclusions) => cmd.writeBatchManifest(dir, json, terms, exclusions),
    verifyBatchManifest: cmd.verifyBatchManifest,
    verifyAudit: async (pdf, source) => (await cmd.verifyAudit(pdf, source)) as Record<string, unknown>,
    outputAttachmentsClean: async (pdf) => (await cmd.outputAttachmentsClean(pdf)) === true,
    privilegeLogEntries: cmd.privilegeLogEntries,
    writeNewFile: cmd.writeNewFile,
    pickSavePath: cmd.pickSavePath,
    writeFileBytes: cmd.writeFileBytes,
    openOutputFolder: cmd.openOutputFolder,
    revealItem: revealItemInDir,
    openDocument: (path) => void window.openPath(path),
    showError: (title, text) => void notify(text, title),
    async firstExportNotice() {
      const go = await exporter.gate.pass();
      exporter.gate.clearReviewRequest();
      return go;
    },
    openTab: (folder) => window.openFolderTab(folder),
    setTabRunning: (id, running) => window.setFolderTabRunning(id, running),
    closeTab: (id) => window.removeFolderTab(id),
    matcher: (values) => (values.profile ? profileMatcher(analysisEnvironment, values.profile) : typedMatcher(analysisEnvironment, values)),
    matterProfileGet: getProfile,
    matterProfileEffective: effectiveFingerprints,
    deliver: (call) =>
      deliverWithChecks(
        {
          ...call,
          anchorTsaUrl: null,
          preserveMetadata: false,
          removeLabels: false,
          encryptPassword: null,
          onStatus: () => undefined,
        },
        {
          commands: nativeRedactionCommands,
          sha256: sha256Hex,
          openProtected: async () => {
            throw new Error("a folder run never writes password-protected output");
          },
          refuseIfExists: true,
        },
      ),
    unencodable: unencodableLabels,
    template: readOutputNameTemplate,
    exemptionCodes: () => new Map(loadExemptionCodes(localStorage).map((c) => [c.id, c.label])),
    randomUUID: () => crypto.randomUUID(),
    now: () => new Date(),
  });
  window.folderCloseGuard = (id) => runs.requestClose(id);
  return runs;
}

// Each source's page count as the stamping library reads it, for the numbering previews.
export async function sourcePageCounts(paths: string[]): Promise<(number | null)[]> {
  const out: (number | null)[] = [];
  for (const p of paths) {
    try {
      out.push(await stampPageCount(await cmd.readFileBytes(p)));
    } catch {
      out.push(null);
    }
  }
  return out;
}
