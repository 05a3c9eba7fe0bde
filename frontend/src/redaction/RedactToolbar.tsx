// The Redact toolbar: the output options, the region count, the codes list, Clear and "Apply & verify".
import { useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { fileName, type DocumentState } from "../shell/documents/model";
import type { WindowController } from "../shell/window/controller";
import { CodePicker } from "../profiles/CodePicker";
import { storedExemptionCodes } from "../profiles/exemptionCodes";
import type { EditTools } from "../editor/find/editTools";
import type { ExportController } from "./exportController";
import { outputName } from "./outputName";
import { RoadProgressBar } from "./RoadProgressBar";
import { namingTexts as N, toolbarTexts as T } from "./texts";
import { parseOutputNameTemplate } from "../shell/prefs";

const noSubscription = () => () => undefined;
const noState = () => null;

interface RedactToolbarProps {
  doc: DocumentState;
  window: WindowController;
  exporter: ExportController;
  // The window's "Matter:" and "Default code" controls, and the name-list dialog's opener.
  matter?: ReactNode;
  onNameList?: () => void;
  tools?: EditTools;
  // The scan's button ("Scan document (OCR)").
  scan?: ReactNode;
}

export function RedactToolbar({ doc, window: w, exporter, matter, onNameList, tools, scan }: RedactToolbarProps) {
  const state = useSyncExternalStore(exporter.subscribe, exporter.getState);
  const toolState = useSyncExternalStore(tools?.subscribe ?? noSubscription, tools?.getState ?? noState);
  useSyncExternalStore(w.subscribe, w.getState);
  const [showCodes, setShowCodes] = useState(false);
  const codes = useMemo(storedExemptionCodes, [showCodes]);
  const o = state.options;
  const busy = exporter.busy();
  const name = outputName(parseOutputNameTemplate(o.template), doc.path ? fileName(doc.path) : N.fallbackSourceName, new Date());
  const n = doc.regions.length;
  return (
    <>
      <div className="option-bar redact-toolbar" role="toolbar" aria-label="Redact">
        <span className="hint">{T.hint}</span>
        <span className="segmented" title={T.boxStyleTitle}>
          <button type="button" aria-pressed={o.boxStyle === "black"} onClick={() => exporter.setOptions({ boxStyle: "black" })}>
            {T.blackBars}
          </button>
          <button type="button" aria-pressed={o.boxStyle === "blank"} onClick={() => exporter.setOptions({ boxStyle: "blank" })}>
            {T.blank}
          </button>
        </span>
        <label title={N.fieldTitle}>
          {N.fieldLabel}{" "}
          <input aria-label={N.fieldAccessibleName} value={o.template} onChange={(e) => exporter.setOptions({ template: e.target.value })} />
        </label>
        <span className="output-name">
          {"→ "}
          {name.fileName}
          {name.adjusted && (
            <span className="adjusted" title={N.adjustedTitle}>
              {" " + N.adjusted}
            </span>
          )}
        </span>
        <label title={T.timestampTitle}>
          <input type="checkbox" checked={o.anchorProof} onChange={(e) => exporter.setOptions({ anchorProof: e.target.checked })} />
          {T.timestamp}
        </label>
        {o.anchorProof && (
          <span>
            {T.timestampSends}{" "}
            <input aria-label={T.timestampUrlLabel} value={o.tsaUrl} onChange={(e) => exporter.setOptions({ tsaUrl: e.target.value })} />
          </span>
        )}
        <label title={T.passwordTitle}>
          <input type="checkbox" checked={o.protect} onChange={(e) => exporter.setOptions({ protect: e.target.checked })} />
          {T.password}
        </label>
        {o.protect && (
          <input
            type="password"
            placeholder={T.passwordPlaceholder}
            aria-label={T.passwordLabel}
            autoComplete="new-password"
            value={o.password}
            onChange={(e) => exporter.setOptions({ password: e.target.value })}
          />
        )}
        <label title={T.preserveMetadataTitle}>
          <input type="checkbox" checked={o.preserveMetadata} onChange={(e) => exporter.setOptions({ preserveMetadata: e.target.checked })} />
          {T.preserveMetadata}
        </label>
        <label title={T.removeLabelsTitle}>
          <input type="checkbox" checked={o.removeLabels} onChange={(e) => exporter.setOptions({ removeLabels: e.target.checked })} />
          {T.removeLabels}
        </label>
        {tools && (
          <button type="button" title={T.detectPiiTitle} disabled={toolState?.detecting || busy} onClick={() => void tools.detectPii()}>
            {toolState?.detecting ? T.detectingPii : T.detectPii}
          </button>
        )}
        {matter}
        {onNameList && (
          <button type="button" title={T.nameListTitle} disabled={busy} onClick={onNameList}>
            {T.nameList}
          </button>
        )}
        {scan}
        <span className="spacer" />
        <span>{T.regionCount(n)}</span>
        <button type="button" aria-expanded={showCodes} onClick={() => setShowCodes(!showCodes)}>
          {showCodes ? T.hideCodes : T.showCodes}
        </button>
        <button type="button" disabled={n === 0} onClick={() => w.clearRegions()}>
          {T.clear}
        </button>
        <button type="button" className="primary" disabled={n === 0 || busy} onClick={() => void exporter.applyAndVerify()}>
          {T.apply}
        </button>
      </div>
      {state.status && (
        <div className="option-bar" role="status">
          {state.status}
        </div>
      )}
      <RoadProgressBar exporter={exporter} />
      {showCodes && (
        <div className="codes-list">
          <p>
            {T.codesNoteBefore}
            <b>{T.apply}</b>
            {T.codesNoteAfter}
          </p>
          <ul>
            {doc.regions.map((r, i) => (
              <li key={i}>
                <span>{T.pageLabel(r.page + 1)}</span>{" "}
                {r.source === "ocr" ? (
                  r.corrected ? (
                    <span className="tag" title={T.tagOcrCorrectedTitle(r.machineText ?? "")}>
                      {T.tagOcrCorrected}
                    </span>
                  ) : (
                    <span className="tag">{T.tagOcr}</span>
                  )
                ) : (
                  <span className="tag">{T.tagManual}</span>
                )}{" "}
                <CodePicker
                  label={T.codePickerLabel(r.page + 1, i + 1)}
                  codes={codes}
                  value={r.userCode ?? null}
                  disabled={busy}
                  onChange={(id) =>
                    w.markEdited((d) => ({ ...d, regions: d.regions.map((x, j) => (j === i ? { ...x, userCode: id } : x)) }))
                  }
                />
              </li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}
