// The "OCR languages" pane of Settings: the added language files, the two-step add and removal.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { formatDate, formatSize, LanguagePane, languageName, paneTexts as T, shortDigest, WIDE_SEPARATOR, type LanguageCommands } from "./languages";

export function OcrLanguagesPane({ commands }: { commands?: LanguageCommands }) {
  const pane = useMemo(() => new LanguagePane(commands), [commands]);
  const s = useSyncExternalStore(pane.subscribe, pane.getState);
  useEffect(() => void pane.refresh(), [pane]);
  return (
    <div className="ocr-languages">
      <h3>{T.heading}</h3>
      <p className="hint">{T.intro}</p>
      <ul aria-label="OCR languages">
        <li>
          <code>eng</code> English <span className="tag">{T.builtIn}</span> <span className="hint">{T.alwaysAvailable}</span>
        </li>
        {s.entries.map((e) => (
          <li key={e.code}>
            <code>{e.code}</code> {languageName(e.code)}{" "}
            <span className="hint">
              {"Added "}
              {formatDate(e.added_at)}
              {" · "}
              {formatSize(e.size)}
              {WIDE_SEPARATOR}
              {"sha256 "}
              {shortDigest(e.sha256, 8)}
            </span>{" "}
            <button type="button" aria-label={`Remove ${languageName(e.code)}`} disabled={s.busy} onClick={() => void pane.remove(e.code)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      <button type="button" disabled={s.busy} onClick={() => void pane.add()}>
        {T.add}
      </button>
      <p className="hint">{T.note}</p>
      {s.error && (
        <p className="error" role="alert">
          {s.error}
        </p>
      )}
      {s.review && (
        <ModalFrame title={T.reviewTitle} onClose={() => pane.cancel()}>
          <p>{T.reviewLine(s.review.file_name)}</p>
          <dl>
            <dt>Language</dt>
            <dd>{T.languageCell(s.review.code)}</dd>
            <dt>Size</dt>
            <dd>{formatSize(s.review.size)}</dd>
            <dt>SHA-256</dt>
            <dd>
              <code>{s.review.sha256}</code>
            </dd>
          </dl>
          <p className="hint">{T.compare}</p>
          <p>{T.checks(languageName(s.review.code))}</p>
          <div className="buttons">
            <button type="button" disabled={s.busy} onClick={() => pane.cancel()}>
              Cancel
            </button>
            <button type="button" className="primary" disabled={s.busy} onClick={() => void pane.confirm()}>
              Add
            </button>
          </div>
        </ModalFrame>
      )}
      {s.refusal && (
        <ModalFrame title={T.refusalTitle} onClose={() => pane.closeRefusal()}>
          <p>{s.refusal.file_name}</p>
          <p role="alert">{s.refusal.text}</p>
          <div className="buttons">
            <button type="button" className="primary" onClick={() => pane.closeRefusal()}>
              OK
            </button>
          </div>
        </ModalFrame>
      )}
    </div>
  );
}
