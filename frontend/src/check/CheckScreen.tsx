// The check screen of one file: the running check with its steps and Cancel, then the verdict with the
// lines that explain it, grouped by the look's sections, and the ways on (save a sealed report or a
// certificate beside the file, open it in the editor, check another file).
import { useEffect, useRef, useState, type ReactElement } from "react";
import * as cmd from "../shell/bridge/commands";
import { errorText } from "../shell/bridge/errors";
import { listen } from "../shell/bridge/events";
import { useFlag } from "../shell/settings/usePreference";
import type { WindowController } from "../shell/window/controller";
import {
  headerLine,
  lastComponent,
  lookOf,
  LOOK_TITLES,
  readCheckResult,
  sectionOrder,
  statusBar,
  type CheckProgress,
  type CheckResultView,
  type ScreenPhase,
} from "./checkResult";
import { Sections } from "./Sections";

type SaveKind = "sealed_report" | "certificate" | "report";

const STEP_MARKERS: Record<string, string> = { done: "✓", running: "⋯" };

export function CheckScreen({ controller, tabId, path, result }: { controller: WindowController; tabId: number; path: string; result: unknown | null }) {
  const [phase, setPhase] = useState<ScreenPhase>(result === null ? "running" : "done");
  const [view, setView] = useState<CheckResultView | null>(result === null ? null : readCheckResult(result));
  const [error, setError] = useState("");
  const [progress, setProgress] = useState<CheckProgress | null>(null);
  const [saved, setSaved] = useState<{ ok: boolean; text: string } | null>(null);
  const [alwaysEdit, setAlwaysEdit] = useFlag("alwaysOpenInEdit");
  const cancelled = useRef(false);
  const name = lastComponent(path);

  useEffect(() => {
    if (result !== null) return;
    let live = true;
    let unlisten: (() => void) | undefined;
    listen<CheckProgress>("check-progress", (p) => live && setProgress(p)).then(
      (u) => (live ? (unlisten = u) : u()),
      (e: unknown) => console.error("check progress is not shown:", errorText(e)),
    );
    controller.checkOnce(path).then(
      (answer) => {
        if (cancelled.current) return;
        // The tab keeps the result even when this screen has gone meanwhile.
        controller.storeCheckResult(tabId, answer);
        if (!live) return;
        setView(readCheckResult(answer));
        setPhase("done");
      },
      (e: unknown) => {
        if (!live || cancelled.current) return;
        setError(errorText(e));
        setPhase("error");
      },
    );
    return () => {
      live = false;
      unlisten?.();
    };
    // One check per screen: the result arriving in the tab record must not start another.
  }, [controller, path, tabId]);

  const cancel = () => {
    cancelled.current = true;
    cmd.cancelCheck().catch((e: unknown) => console.error("cancel_check failed:", errorText(e)));
    setPhase("cancelled");
  };
  const save = (kind: SaveKind) => {
    setSaved(null);
    cmd.saveCheckReport(path, kind).then(
      (written) => setSaved({ ok: true, text: `Saved ${lastComponent(String(written))}` }),
      (e: unknown) => setSaved({ ok: false, text: `Could not save: ${errorText(e)}` }),
    );
  };
  const openInEdit = () => void controller.openCheckedInEditor(tabId, path);
  const checkAnother = () => void controller.checkAnother();

  const look = phase === "done" && view ? lookOf(view) : null;
  const lookClass = phase === "running" ? "running" : phase === "done" && look ? look : "cannot";
  const banner =
    phase === "running"
      ? {
          title: "Checking…",
          line: progress
            ? `${progress.done} of ${progress.total} checks done. Nothing is written to disk during a check.`
            : "Nothing is written to disk during a check.",
        }
      : phase === "done" && view && look
        ? { title: LOOK_TITLES[look], line: view.summary }
        : phase === "error"
          ? { title: "Check could not run", line: error }
          : { title: "Check cancelled", line: "Nothing was written." };

  const button = (label: string, action: () => void, primary = false) => (
    <button key={label} type="button" className={primary ? "primary" : undefined} onClick={action}>
      {label}
    </button>
  );
  let buttons: ReactElement[] = [];
  if (phase === "running") buttons = [button("Cancel", cancel, true)];
  else if (look === "safe")
    buttons = [
      button("Save sealed report…", () => save("sealed_report"), true),
      button("Save certificate…", () => save("certificate")),
      button("Open in Edit", openInEdit),
    ];
  else if (look === "blocking") buttons = [button("Open in Edit to fix", openInEdit, true), button("Save report…", () => save("report"))];
  else if (look === "review") buttons = [button("Open in Edit", openInEdit, true), button("Save report…", () => save("report"))];
  else buttons = [button("Open in Edit", openInEdit, true), button("Check another…", checkAnother)];

  return (
    <section className={`check-screen look-${lookClass}`} data-phase={phase} data-look={look ?? undefined}>
      <header className="check-header">
        <h2>{`Check · ${name}`}</h2>
        <p className="check-file">{headerLine(name, phase === "done" ? view : null)}</p>
        <label>
          <input type="checkbox" checked={alwaysEdit} onChange={(e) => setAlwaysEdit(e.target.checked)} />
          Always open in Edit
        </label>
        {button("Open in Edit", openInEdit)}
        {button("Check another…", checkAnother)}
      </header>
      <div className="check-banner" role="status">
        <strong>{banner.title}</strong>
        <p>{banner.line}</p>
      </div>
      {phase === "running" && progress && (
        <div className="check-section">
          <h3>CHECKS</h3>
          <ul className="check-steps">
            {progress.steps.map((step, i) => (
              <li key={i} data-state={step.state}>
                <span aria-hidden="true">{STEP_MARKERS[step.state] ?? "·"}</span> {step.label}
              </li>
            ))}
          </ul>
        </div>
      )}
      {phase === "done" && view && <Sections view={view} order={sectionOrder(view)} />}
      <div className="check-actions">{buttons}</div>
      {look === "safe" && <p className="check-note">The sealed report is a separate file next to the original. The original is never changed.</p>}
      {saved && <p className={saved.ok ? "check-saved" : "check-saved failed"}>{saved.text}</p>}
      <footer className="check-status">{statusBar(phase, view)}</footer>
    </section>
  );
}
