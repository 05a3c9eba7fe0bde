// The inbox "Proposals from your AI": a button in the window's corner while proposals wait, and the dialog
// in which a person shows, accepts or rejects them. Agents' names, reasons and kinds are shown as text only.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import * as cmd from "../shell/bridge/commands";
import { readFlag } from "../shell/prefs";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import type { WindowController } from "../shell/window/controller";
import { adoptNativeAcceptPreference } from "./ConnectPane";
import { ProposalsController, type ProposalExporter } from "./proposalsController";
import { bylineText, clientsLine, fileNameOf, footerText, groupByDocument, hintText, isAcceptable, proposalTarget, summaryLine, tagText } from "./proposalModel";
import "./proposals.css";

export function createProposals(window: WindowController, exporter: ProposalExporter): ProposalsController {
  return new ProposalsController(window, exporter, {
    proposalsList: cmd.proposalsList,
    proposalsResolve: (id, status, output, verdict, note) => cmd.proposalsResolve(id, status, output, verdict, note),
    connectedClientsList: cmd.connectedClientsList,
    setAcceptInApp: cmd.setAcceptInApp,
    acceptPreference: () => readFlag("acceptInApp"),
    adoptAcceptPreference: adoptNativeAcceptPreference,
    pickOpenPath: (path) => cmd.pickDocumentPath(path),
  });
}

export function ProposalsInbox({ window, exporter }: { window: WindowController; exporter: ProposalExporter & { getState(): unknown; subscribe(l: () => void): () => void } }) {
  const inbox = useMemo(() => createProposals(window, exporter), [window, exporter]);
  const state = useSyncExternalStore(inbox.subscribe, inbox.getState);
  const windowState = useSyncExternalStore(window.subscribe, () => window.state);
  useSyncExternalStore(exporter.subscribe, exporter.getState);

  useEffect(() => {
    window.proposals = { open: () => inbox.openInbox() };
    const stop = inbox.start();
    return () => {
      window.proposals = null;
      stop();
    };
  }, [window, inbox]);

  const openPath = windowState.ws.doc?.path ?? null;
  const target = proposalTarget(windowState.ws.doc);
  const n = state.list.length;
  return (
    <>
      {n > 0 && !state.open && (
        <button type="button" className="proposals-badge" onClick={() => inbox.openInbox()}>
          {`Proposals from your AI · ${n} pending`}
        </button>
      )}
      {state.open && <InboxDialog inbox={inbox} openPath={openPath} target={target} busy={state.busy || exporter.busy()} />}
    </>
  );
}

function InboxDialog({ inbox, openPath, target, busy }: { inbox: ProposalsController; openPath: string | null; target: string | null; busy: boolean }) {
  const state = useSyncExternalStore(inbox.subscribe, inbox.getState);
  const list = state.list;
  const selected = inbox.selectedProposals();
  const acceptable = selected.filter((p) => isAcceptable(p, target)).length;
  return (
    <ModalFrame title="Proposals from your AI" onClose={() => inbox.closeInbox()} closeOnOutsideClick>
      <div className="proposals-inbox">
        <p className="proposals-head">
          <span className="badge">{`${list.length} pending`}</span>
        </p>
        <p className="hint">
          {list.length > 0
            ? "Nothing is written until you accept. Accepting runs the verified engine and the survivor scan, then seals the file."
            : "Your AI can send more at any time."}
        </p>
        {list.length === 0 ? (
          <div className="proposals-empty">
            <p>No proposals waiting</p>
            <p>{clientsLine(state.clients)}</p>
          </div>
        ) : (
          <>
            {groupByDocument(list).map((g) => (
              <section key={g.pdfPath} className="proposals-group">
                <h3>
                  {"PENDING · " + fileNameOf(g.pdfPath)}
                  {openPath !== null && openPath !== g.pdfPath && <span className="hint">{" not the open document — Show asks you to open it"}</span>}
                </h3>
                <ul>
                  {g.proposals.map((p, i) => {
                    const tag = tagText(p);
                    return (
                      <li key={p.id} className="proposal" data-proposal-id={p.id}>
                        <input type="checkbox" aria-label={`Select proposal ${i + 1}`} checked={state.selected.has(p.id)} onChange={(e) => inbox.setSelected(p.id, e.target.checked)} />
                        <span className="badge">{String(i + 1)}</span>
                        <span className="proposal-summary">{summaryLine(p)}</span>
                        {tag !== null && <span className="proposal-tag">{tag}</span>}
                        <span className="proposal-byline">{bylineText(p)}</span>
                        <button type="button" disabled={busy} onClick={() => void inbox.show(p)}>
                          Show
                        </button>
                      </li>
                    );
                  })}
                </ul>
              </section>
            ))}
            <p className="hint">{hintText(selected, acceptable, target, openPath)}</p>
          </>
        )}
        <footer className="proposals-footer">
          <span>{footerText(selected.length, list.length, acceptable)}</span>
          <button type="button" onClick={() => inbox.closeInbox()}>
            Close
          </button>
          <button type="button" disabled={busy || selected.length === 0} onClick={() => void inbox.reject()}>
            Reject selected
          </button>
          <button type="button" className="primary" disabled={busy || acceptable === 0} onClick={() => void inbox.accept()}>
            {busy ? "Working…" : `Accept ${acceptable} and redact`}
          </button>
        </footer>
      </div>
    </ModalFrame>
  );
}
