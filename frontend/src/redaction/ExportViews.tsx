// The export road's views: the first-export notice and the pending-redactions dialog (the result banner is
// the verification views').
import { useEffect, useSyncExternalStore } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import type { WindowController } from "../shell/window/controller";
import type { ExportController } from "./exportController";
import { guardTexts as G, noticeTexts as N } from "./texts";

export function FirstExportNoticeDialog({ exporter }: { exporter: ExportController }) {
  const state = useSyncExternalStore(exporter.subscribe, exporter.getState);
  if (!state.notice) return null;
  return (
    <ModalFrame title={N.title} onClose={() => exporter.answerNotice(null)}>
      <p>
        {N.firstBefore}
        <em>{N.firstEmphasis}</em>
        {N.firstAfter}
      </p>
      <p>{N.second}</p>
      <div className="dialog-buttons">
        <button type="button" onClick={() => exporter.answerNotice("review")}>
          {N.review}
        </button>
        <button type="button" className="primary" onClick={() => exporter.answerNotice("export")}>
          {N.exportButton}
        </button>
      </div>
    </ModalFrame>
  );
}

export function PendingRedactionsDialog({ exporter, window: w }: { exporter: ExportController; window: WindowController }) {
  const state = useSyncExternalStore(exporter.subscribe, exporter.getState);
  const ws = useSyncExternalStore(w.subscribe, w.getState).ws;
  const guard = state.guard;
  const gone = guard !== null && (ws.activeId !== guard.tabId || (ws.doc?.regions.length ?? 0) === 0);
  useEffect(() => {
    if (gone) exporter.closeGuard();
  }, [gone, exporter]);
  if (!guard || gone) return null;
  return (
    <ModalFrame title={G.title} onClose={() => exporter.closeGuard()}>
      <p>{G.body(guard.count, guard.action)}</p>
      <p>{G.second(guard.action)}</p>
      <div className="dialog-buttons">
        <button type="button" onClick={() => exporter.closeGuard()}>
          {G.cancel}
        </button>
        <button type="button" onClick={() => exporter.showRedactionTools()}>
          {G.showTools}
        </button>
        <button type="button" className="primary" disabled={exporter.busy()} onClick={() => exporter.applyFromGuard()}>
          {G.apply}
        </button>
      </div>
    </ModalFrame>
  );
}
