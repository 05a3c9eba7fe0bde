// The name-list dialog as the editor opens it: its searches run over the open document's bytes, and its run
// goes through the export road's checked delivery with the toolbar's output options.
import { useSyncExternalStore } from "react";
import * as cmd from "../shell/bridge/commands";
import { ask, notify } from "../shell/dialogs/dialogQueue";
import type { WindowController } from "../shell/window/controller";
import { openDocument as openInViewer } from "../editor/viewer/pdf";
import type { TermRegexFind } from "../editor/text/regexSearch";
import type { ExportController } from "../redaction/exportController";
import { exportOptionsOf } from "../redaction/exportOptions";
import { defaultOutputPath } from "../redaction/exportRoad";
import { NameListDialog, type NameListRequest, type NameListSearchResult } from "./NameListDialog";
import { RoadProgressBar } from "../redaction/RoadProgressBar";
import { runNameList } from "./nameListRun";
import { searchProfileRows, searchTypedNames, type NameListFound } from "./nameListSearch";
import type { Matter } from "./useMatter";

const termRegexFind: TermRegexFind = (terms, pages, excused) => cmd.termRegexFind(terms, pages, excused);

export function EditorNameList({
  controller,
  exporter,
  matter,
  onClose,
}: {
  controller: WindowController;
  exporter: ExportController;
  matter: Matter;
  onClose: () => void;
}) {
  useSyncExternalStore(controller.subscribe, controller.getState);
  const bytes = () => {
    const doc = controller.state.ws.doc;
    if (!doc) throw new Error("no document is open");
    return doc;
  };

  async function search(request: NameListRequest): Promise<NameListSearchResult<NameListFound>> {
    const doc = bytes();
    return request.mode === "typed"
      ? searchTypedNames(openInViewer, doc.bytes, request.terms, { caseSensitive: request.caseSensitive, wholeWord: request.wholeWord })
      : searchProfileRows(openInViewer, doc.bytes, request.rows, request.exclusions, termRegexFind);
  }

  async function run(request: NameListRequest, found: unknown): Promise<boolean> {
    if (!found) return false;
    return runNameList(request, found as NameListFound, {
      current: () => controller.state.ws.doc?.bytes ?? null,
      open: openInViewer,
      find: termRegexFind,
      guardPending: () => exporter.guardPendingRedactions("save"),
      ask: (message) => ask(message),
      notify: (message) => notify(message),
      passNotice: () => exporter.gate.pass(),
      pickOutput: () =>
        cmd.pickSavePath(defaultOutputPath(bytes().path, exportOptionsOf(exporter.state.options).template, new Date()), "PDF", ["pdf"]),
      deliver: (d) => exporter.deliverChecked(d),
    });
  }

  return (
    <NameListDialog
      profiles={matter.state.profiles}
      initialProfileId={matter.state.activeId}
      busy={controller.busy()}
      document={controller.state.ws.doc?.bytes}
      search={search}
      run={run}
      onManage={matter.openProfiles}
      onClose={onClose}
      progress={<RoadProgressBar exporter={exporter} />}
    />
  );
}
