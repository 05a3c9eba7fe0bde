// The editor check strip: the outcome of the check that ran when a document was opened straight into the
// editor, in one line above the page view, with the way to the full check screen.
import { useSyncExternalStore } from "react";
import type { WindowController } from "../shell/window/controller";
import { lookOf, LOOK_TITLES, readCheckResult } from "./checkResult";

export function CheckStrip({ controller, path }: { controller: WindowController; path: string }) {
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const status = state.checks.get(path);
  if (!status || status.dismissed) return null;
  let look: string;
  let title: string;
  let line: string;
  if (status.phase === "running") {
    look = "running";
    title = "Checking…";
    line = "Opened straight in Edit. The check is running; its result appears here. Nothing is written to disk during a check.";
  } else if (status.phase === "done") {
    const view = readCheckResult(status.result);
    const l = lookOf(view);
    look = l;
    title = LOOK_TITLES[l];
    line = view.summary;
  } else {
    look = "cannot";
    title = "Cannot Verify";
    line = "Check could not run. Nothing was written.";
  }
  const show = () => controller.openCheckTab(path, status.phase === "done" ? status.result : null);
  return (
    <div className={`check-strip look-${look}`} role="status">
      <strong>{title}</strong>
      <span>{line}</span>
      {status.phase !== "running" && (
        <button type="button" onClick={show}>
          {look === "blocking" ? "Show problems" : "Show details"}
        </button>
      )}
      {status.phase !== "running" && look !== "blocking" && (
        <button type="button" aria-label="Dismiss" onClick={() => controller.dismissCheck(path)}>
          ×
        </button>
      )}
    </div>
  );
}
