// The scan's views: the toolbar button, the language picker and the review of the recognised words.
import { useSyncExternalStore } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { languageSentence, reviewTexts as R } from "./review";
import { pickerRows, scanTexts as T, type ScanController } from "./scanController";
import { pageList } from "./textLayer";

export function ScanButton({ scan, disabled }: { scan: ScanController; disabled?: boolean }) {
  const s = useSyncExternalStore(scan.subscribe, scan.getState);
  return (
    <>
      <button type="button" title={T.title} disabled={disabled || s.scanning} onClick={() => void scan.scan()}>
        {s.scanning ? (s.status ?? T.reading) : T.button}
      </button>
      {s.scanning && s.progress !== null && (
        <span className="road-progress scan-progress">
          <button type="button" onClick={() => scan.cancel()}>
            {T.cancel}
          </button>
          <progress aria-label={T.progressLabel} max={1} value={s.progress} />
        </span>
      )}
    </>
  );
}

export function ScanDialogs({ scan, userCode, onError }: { scan: ScanController; userCode: () => string | null; onError: (message: string) => void }) {
  const s = useSyncExternalStore(scan.subscribe, scan.getState);
  return (
    <>
      {s.picker && <Picker scan={scan} />}
      {s.review && <Review scan={scan} userCode={userCode} onError={onError} />}
    </>
  );
}

function Picker({ scan }: { scan: ScanController }) {
  const p = scan.getState().picker!;
  return (
    <ModalFrame title={T.pickerTitle} onClose={() => scan.closePicker()}>
      <p>{T.pickerPages(p.pageCount)}</p>
      <fieldset>
        <legend>{T.readWith}</legend>
        <label>
          <input type="checkbox" checked disabled /> English <span className="hint">{T.englishNote}</span>
        </label>
        {pickerRows(p).map((row) => (
          <label key={row.code}>
            <input type="checkbox" checked={row.ticked} disabled={row.disabled} onChange={() => scan.togglePickerLanguage(row.code)} /> {row.name}{" "}
            <span className="hint">{row.hint}</span>
          </label>
        ))}
      </fieldset>
      <p className="hint">{T.pickerNote}</p>
      <p>
        <a
          href="#"
          onClick={(e) => {
            e.preventDefault();
            scan.openLanguageSettings();
          }}
        >
          {T.settingsLink}
        </a>
      </p>
      <div className="buttons">
        <button type="button" onClick={() => scan.closePicker()}>
          Cancel
        </button>
        <button type="button" className="primary" onClick={() => void scan.scanWithPicked()}>
          {T.scan}
        </button>
      </div>
    </ModalFrame>
  );
}

function Review({ scan, userCode, onError }: { scan: ScanController; userCode: () => string | null; onError: (message: string) => void }) {
  const s = scan.getState();
  const r = s.review!;
  const result = r.result;
  const words = r.offered.map((w) => r.words.get(w.id) ?? w);
  const pages = [...new Set(words.map((w) => w.page))];
  const correctedCount = [...r.words.values()].filter((w) => w.corrected).length;
  const k = r.ticked.size;
  const preselected = r.labels.size > 0;
  const mark = () => {
    try {
      scan.mark(userCode());
    } catch (e) {
      onError(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <ModalFrame title={R.title} onClose={() => scan.closeReview()}>
      <div className="ocr-review">
        <p>{R.head(words.length, pages.length, k, preselected)}</p>
        <p className="warning">
          {"⚠ OCR detection is "}
          <b>best-effort</b>
          {": it may miss text, so a clean result is "}
          <b>not</b>
          {" a guarantee that nothing remains. What you confirm becomes a redaction region you apply with "}
          <em>Apply &amp; verify</em>
          {"; it removes only the covered area of the scan (not the whole page) and is independently re-checked by re-OCR — if a redacted word is still readable, you'll get a warning."}
        </p>
        <p>{languageSentence(scan.languageNames())}</p>
        {correctedCount > 0 && (
          <p>
            {R.correctedBefore(correctedCount)}
            <b>{R.correctedBold}</b>
            {R.correctedAfter}
          </p>
        )}
        {result.renderFailedPages.length > 0 && <p className="warning">{R.failedPages(result.renderFailedPages.map((p) => p + 1).join(", "))}</p>}
        {r.notOffered > 0 && <p className="warning">{R.notOffered(r.notOffered)}</p>}
        <details>
          <summary>{R.termSummary}</summary>
          <input
            aria-label={R.termSummary}
            placeholder={R.termPlaceholder}
            value={r.term}
            onChange={(e) => scan.setTerm(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                scan.selectTerm();
              }
            }}
          />{" "}
          <button type="button" disabled={r.term.trim().length < 2} onClick={() => scan.selectTerm()}>
            Select all
          </button>
          {r.termAnswer && <p role="status">{r.termAnswer}</p>}
        </details>
        <div>
          <button type="button" onClick={() => scan.selectAll(true)}>
            Select all
          </button>{" "}
          <button type="button" onClick={() => scan.selectAll(false)}>
            Deselect all
          </button>{" "}
          <span>{k} selected</span>
        </div>
        {words.length === 0 ? (
          <p>{result.renderFailedPages.length > 0 ? R.emptyFailed(pageList(result.renderFailedPages)) : R.empty}</p>
        ) : (
          <div className="ocr-pages">
            {pages.map((page) => (
              <section key={page} aria-label={`Page ${page + 1}`}>
                <h3>Page {page + 1}</h3>
                <ul className="ocr-words">
                  {words
                    .filter((w) => w.page === page)
                    .map((w) => (
                      <li key={w.id}>
                        {r.editing?.id === w.id ? (
                          <span>
                            <input
                              aria-label={R.correctionName(w.machineText ?? w.text)}
                              maxLength={100}
                              value={r.editing.text}
                              autoFocus
                              onChange={(e) => scan.typeFix(e.target.value)}
                              onKeyDown={(e) => {
                                if (e.key === "Enter") {
                                  e.preventDefault();
                                  scan.saveFix();
                                } else if (e.key === "Escape") {
                                  e.preventDefault();
                                  e.stopPropagation();
                                  scan.cancelFix();
                                }
                              }}
                            />{" "}
                            <button type="button" onClick={() => scan.saveFix()}>
                              Save
                            </button>{" "}
                            <button type="button" onClick={() => scan.cancelFix()}>
                              Cancel
                            </button>
                            {r.editing.message && <span className="error">{r.editing.message}</span>}
                          </span>
                        ) : (
                          <label>
                            <input type="checkbox" checked={r.ticked.has(w.id)} onChange={() => scan.toggle(w.id)} /> {w.text}
                          </label>
                        )}{" "}
                        {w.corrected && (
                          <span className="tag" title={R.correctedTagTitle(w.machineText ?? "")}>
                            corrected <s>{w.machineText}</s>
                          </span>
                        )}{" "}
                        {r.labels.get(w.id) && <span className="tag">{r.labels.get(w.id)}</span>} <span className="hint">{Math.round(w.confidence)}%</span>{" "}
                        <button type="button" title={R.fixTitle} aria-label={R.fixName(w.text, w.page + 1)} onClick={() => scan.startFix(w.id)}>
                          Fix
                        </button>
                      </li>
                    ))}
                </ul>
              </section>
            ))}
          </div>
        )}
        {result.bornDigitalPages.length > 0 && (
          <p className="hint">
            {R.bornDigital(result.bornDigitalPages.length)}
            <b>Find</b>
            {" or "}
            <b>Redact emails</b>
            {" there."}
            {result.smallImagePages.length > 0 && R.smallImages(result.smallImagePages.length, result.smallImagePages.map((p) => p + 1).join(", "))}
          </p>
        )}
        {result.rotatedPages.length > 0 && (
          <p className="warning">{R.rotated(result.rotatedPages.length, result.rotatedPages.map((p) => p + 1).join(", "))}</p>
        )}
        <div className="buttons">
          <button type="button" onClick={() => scan.closeReview()}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={k === 0 || s.scanning} onClick={mark}>
            {R.mark(k)}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
