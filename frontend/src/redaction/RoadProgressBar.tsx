// The running delivery's progress bar and its Cancel, wherever the window shows them (the Redact toolbar,
// a dialog that runs a delivery).
import { useSyncExternalStore } from "react";
import type { ExportController } from "./exportController";
import { exportTexts as X } from "./texts";

export function RoadProgressBar({ exporter }: { exporter: ExportController }) {
  const state = useSyncExternalStore(exporter.subscribe, exporter.getState);
  if (!state.progress) return null;
  return (
    <div className="option-bar road-progress">
      <button type="button" disabled={!state.progress.cancellable} onClick={() => exporter.cancel()}>
        {X.cancel}
      </button>
      <progress aria-label={X.progressLabel} max={1} value={state.progress.value} />
    </div>
  );
}
