// The export road's views: the first-export notice, the pending-redactions dialog and the result banner.
import { useEffect, useSyncExternalStore } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import type { WindowController } from "../shell/window/controller";
import type { ExportController } from "./exportController";
import { bannerTexts as B, guardTexts as G, noticeTexts as N } from "./texts";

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

function short8(x: unknown): string {
  const s = typeof x === "string" ? x : "";
  return s.length <= 16 ? s : `${s.slice(0, 8)}…${s.slice(-8)}`;
}

const lines = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => String(x)) : []);

// The banner of the last export, in its plain form: title, region count, metadata and signing, failed
// entries, warnings and disclosures, the digests, and the report buttons.
export function ExportBanner({ exporter }: { exporter: ExportController }) {
  const state = useSyncExternalStore(exporter.subscribe, exporter.getState);
  const s = state.result;
  if (!s) return null;
  const passed = s.all_passed === true;
  const title = passed ? (s.sealed === true ? B.sealed : B.notSealed) : B.failed;
  const audit = Array.isArray(s.audit) ? (s.audit as { page?: number; verification?: { result?: string; detail?: string } }[]) : [];
  const metadata =
    s.metadata_preserved_by_request === true ? "preserved (by request)" : s.metadata_scrubbed === true ? "scrubbed" : "NOT scrubbed";
  const signed = typeof s.signature_public_key === "string" && s.signature_public_key !== "";
  let digests = "out " + short8(s.output_sha256) + " · in " + short8(s.input_sha256);
  if (signed) digests += " · key " + short8(s.signature_public_key);
  return (
    <div
      className={"export-banner " + (passed ? "ok" : "bad")}
      role="region"
      aria-label="Export result"
      data-staged-sha256={state.record?.stagedSha256}
      data-published-sha256={typeof s.published_sha256 === "string" ? s.published_sha256 : undefined}
    >
      <div className="visually-hidden" aria-live="polite">
        {passed ? B.announceOk : B.announceFailed}
      </div>
      <p>
        <b>{title}</b>
        {` ${B.regions(audit.length)}, ${B.metadata(metadata)}${signed ? B.signed : ""}.`}
      </p>
      {!passed &&
        audit
          .filter((e) => e.verification?.result === "fail")
          .map((e, i) => <p key={"f" + i}>{B.failedEntry((e.page ?? 0) + 1, e.verification?.detail ?? "")}</p>)}
      {lines(s.warnings).map((t, i) => (
        <p key={"w" + i}>{"⚠ " + t}</p>
      ))}
      {lines(s.disclosures).map((t, i) => (
        <p key={"d" + i}>{"ℹ " + t}</p>
      ))}
      <p className="digests">{digests}</p>
      <div className="banner-buttons">
        {typeof s.audit_html_path === "string" && (
          <button type="button" onClick={() => exporter.openReport()}>
            {B.openReport}
          </button>
        )}
        {typeof s.audit_log_path === "string" && (
          <button type="button" onClick={() => exporter.openAuditJson()}>
            {B.auditJson}
          </button>
        )}
        <button type="button" onClick={() => exporter.dismissBanner()}>
          {B.dismiss}
        </button>
      </div>
    </div>
  );
}
