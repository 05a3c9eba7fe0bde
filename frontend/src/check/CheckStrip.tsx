// The editor check strip: the outcome of the check that ran when a document was opened straight into the
// editor, in one line above the page view, with the way to the full check screen.
import { useSyncExternalStore } from "react";
import type { CheckStatus, WindowController } from "../shell/window/controller";
import { lookOf, LOOK_TITLES, readCheckResult } from "./checkResult";

export const CHANGED_TITLE = "Checked as opened";
export const CHANGED_LINE =
  "The document has changed since it was opened (its pages were changed), so this check describes the file as it was opened, not what is shown now. Save it and check the saved file.";

// What the strip shows: the check's look, title and line; once the document's bytes have changed since it
// was opened, a result no longer describes it (its page count among others), and the strip says so.
export function stripView(status: CheckStatus, changed: boolean): { look: string; title: string; line: string } {
  if (status.phase === "running")
    return {
      look: "running",
      title: "Checking…",
      line: "Opened straight in Edit. The check is running; its result appears here. Nothing is written to disk during a check.",
    };
  if (changed) return { look: "cannot", title: CHANGED_TITLE, line: CHANGED_LINE };
  if (status.phase === "done") {
    const view = readCheckResult(status.result);
    const l = lookOf(view);
    return { look: l, title: LOOK_TITLES[l], line: view.summary };
  }
  return { look: "cannot", title: "Cannot Verify", line: "Check could not run. Nothing was written." };
}

// changed: the open document's bytes are no longer those it was opened with.
export function CheckStrip({ controller, path, changed }: { controller: WindowController; path: string; changed: boolean }) {
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const status = state.checks.get(path);
  if (!status || status.dismissed) return null;
  const { look, title, line } = stripView(status, changed);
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
