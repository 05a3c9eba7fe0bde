// The sign panel at the right of the editor, and the signing-keys block of the Sealing settings.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import * as cmd from "../shell/bridge/commands";
import { ask, notify } from "../shell/dialogs/dialogQueue";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { keyTexts as K, signTexts as T, SigningKeys, type SignController } from "./signing";

export function SignPanel({ signing }: { signing: SignController }) {
  const s = useSyncExternalStore(signing.subscribe, signing.getState);
  // Closing the panel (or the document) drops the pasted key.
  useEffect(() => () => signing.panelClosed(), [signing]);
  return (
    <aside className="sign-panel" aria-label={T.title}>
      <h2>{T.title}</h2>
      {s.imported === null ? (
        <>
          <p>{T.intro}</p>
          <label>
            {T.chainLabel}
            <textarea rows={5} className="mono" placeholder={T.chainPlaceholder} spellCheck={false} value={s.chain} onChange={(e) => signing.edit({ chain: e.target.value })} />
          </label>
          <label>
            {T.keyLabel}
            <textarea rows={5} className="mono" placeholder={T.keyPlaceholder} spellCheck={false} autoComplete="off" value={s.key} onChange={(e) => signing.edit({ key: e.target.value })} />
          </label>
          <button type="button" disabled={!signing.canImport()} onClick={() => void signing.importCertificate()}>
            {T.importButton}
          </button>
        </>
      ) : (
        <>
          <p>{T.signingAs(s.imported)}</p>
          {s.imported.warnings.length > 0 && (
            <ul>
              {s.imported.warnings.map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          )}
          <label>
            <input type="checkbox" checked={s.timestamp} onChange={(e) => signing.edit({ timestamp: e.target.checked })} />
            {T.timestamp}
          </label>
          {s.timestamp && (
            <>
              <p className="hint">{T.timestampNote}</p>
              <label>
                {T.timestampUrlLabel}
                <input type="text" value={s.timestampUrl} onChange={(e) => signing.edit({ timestampUrl: e.target.value })} />
              </label>
            </>
          )}
          <button type="button" disabled={s.busy} onClick={() => void signing.signAndSave()}>
            {s.busy ? T.signing : T.sign}
          </button>
          {s.result && (
            <div className="sign-result" role="status">
              <p>{T.savedTo(s.result.output_path)}</p>
              <p>{s.result.timestamped ? T.timestamped : T.notTimestamped}</p>
              {s.result.warnings.length > 0 && (
                <ul>
                  {s.result.warnings.map((w) => (
                    <li key={w}>{w}</li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </>
      )}
    </aside>
  );
}

export function SigningKeysBlock() {
  const keys = useMemo(
    () =>
      new SigningKeys({
        removeSigningKeys: cmd.removeSigningKeys,
        createNewSigningKey: cmd.createNewSigningKey,
        confirm: (text) => ask(text),
        alert: (text) => notify(text),
      }),
    [],
  );
  const s = useSyncExternalStore(keys.subscribe, keys.getState);
  return (
    <div className="signing-keys">
      <h3>{K.heading}</h3>
      <p className="hint">{K.intro}</p>
      <button type="button" className="danger" disabled={s.removing} onClick={() => void keys.remove()}>
        {s.removing ? K.removing : K.remove}
      </button>
      {s.status && <p role="status">{s.status}</p>}
      <p className="hint">{K.createIntro}</p>
      <button type="button" disabled={s.creating} onClick={() => keys.openCreate()}>
        {s.creating ? K.creating : K.create}
      </button>
      {s.outcome && (
        <p role="status">
          {K.createdBefore}
          <code className="fingerprint">{s.outcome.fingerprint.replaceAll(":", ":\u200b")}</code>
          {K.createdAfter}
        </p>
      )}
      {s.createOpen && (
        <ModalFrame title={K.createTitle} onClose={() => keys.closeCreate()}>
          <h2>{K.createTitle}</h2>
          {K.createParagraphs.map((p) => (
            <p key={p}>{p}</p>
          ))}
          <div className="dialog-buttons">
            <button type="button" disabled={s.creating} onClick={() => keys.closeCreate()}>
              {K.cancel}
            </button>
            <button type="button" disabled={s.creating} onClick={() => void keys.create()}>
              {s.creating ? K.creating : K.createConfirm}
            </button>
          </div>
        </ModalFrame>
      )}
    </div>
  );
}
