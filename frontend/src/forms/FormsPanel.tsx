// The forms panel: the document's AcroForm fields, filled over the viewer and applied into the bytes.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { DocumentState } from "../shell/documents/model";
import type { WindowController } from "../shell/window/controller";
import { formTexts, readFormInfo, type FormField, type FormInfo } from "./formFill";
import type { FormOperations } from "./formOps";

function label(f: FormField): string {
  return f.name + (f.calculated ? " · calculated" : f.scripted ? " · scripted" : "");
}

export function FormsPanel({ ops, window: w, doc }: { ops: FormOperations; window: WindowController; doc: DocumentState }) {
  const working = useSyncExternalStore(w.subscribe, w.getState).working;
  const [info, setInfo] = useState<FormInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [edited, setEdited] = useState<Map<string, string>>(new Map());
  const [flatten, setFlatten] = useState(false);
  const [busy, setBusy] = useState(false);
  // Read again after every change of the bytes; the edited values start empty.
  useEffect(() => {
    let live = true;
    setEdited(new Map());
    readFormInfo(doc.bytes).then(
      (i) => live && (setInfo(i), setError(null)),
      (e: unknown) => live && (setInfo(null), setError(e instanceof Error ? e.message : String(e))),
    );
    return () => {
      live = false;
    };
  }, [doc.bytes]);
  const edit = (name: string, value: string) => {
    setEdited((m) => new Map(m).set(name, value));
    w.markChanged((d) => d);
  };
  const fields = info?.fields ?? [];
  const disabled = info?.xfa != null || working || busy;
  const scripted = fields.filter((f) => f.scripted).length;
  const calculated = fields.filter((f) => f.calculated).length;
  const signedNames = fields.filter((f) => f.signed).map((f) => f.name);
  return (
    <aside className="forms-panel" aria-label="Form fields">
      <h2>{formTexts.title(fields.length)}</h2>
      {error && <p className="field-error">{error}</p>}
      {info?.xfa && <p role="alert">{info.xfa.dynamic ? formTexts.xfaDynamic : formTexts.xfaStatic}</p>}
      {info && !info.xfa && signedNames.length > 0 && <p role="alert">{formTexts.signed(signedNames)}</p>}
      {info && fields.length === 0 && <p className="note">{formTexts.noFields}</p>}
      <ul className="forms-list">
        {fields.map((f) => {
          const value = edited.get(f.name) ?? f.value;
          return (
            <li key={f.name}>
              <label>
                <span>{label(f)}</span>
                {f.type === "signature" ? (
                  <span className="note">{f.signed ? formTexts.signatureSigned : formTexts.signatureUnsigned}</span>
                ) : f.type === "checkbox" ? (
                  <input type="checkbox" checked={value === "true"} disabled={disabled} onChange={(e) => edit(f.name, e.target.checked ? "true" : "false")} />
                ) : f.options ? (
                  <select value={value} disabled={disabled} onChange={(e) => edit(f.name, e.target.value)}>
                    <option value="">{formTexts.noChoice}</option>
                    {f.options.map((o) => (
                      <option key={o} value={o}>
                        {o}
                      </option>
                    ))}
                  </select>
                ) : (
                  <input type="text" value={value} disabled={disabled} onChange={(e) => edit(f.name, e.target.value)} />
                )}
              </label>
            </li>
          );
        })}
      </ul>
      {info && !info.xfa && scripted > 0 && <p className="note">{formTexts.scriptedNote(scripted, calculated)}</p>}
      {info && !info.xfa && fields.length > 0 && (
        <div className="forms-actions">
          <label>
            <input
              type="checkbox"
              checked={flatten}
              disabled={working || busy}
              onChange={(e) => {
                setFlatten(e.target.checked);
                w.markChanged((d) => d);
              }}
            />
            {formTexts.flatten}
          </label>
          <button
            type="button"
            disabled={working || busy}
            onClick={() => {
              setBusy(true);
              void ops.apply(edited, flatten).finally(() => setBusy(false));
            }}
          >
            {formTexts.apply}
          </button>
          {fields.some((f) => f.type === "signature") && <p className="note">{formTexts.flattenSignature}</p>}
        </div>
      )}
    </aside>
  );
}
