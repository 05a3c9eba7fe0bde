// The dialogs of the editor's text tools: "Replace selected text" and the personal-data review.
import { useMemo, useState, useSyncExternalStore } from "react";
import { ModalFrame } from "../../shell/dialogs/ModalFrame";
import { CodePicker } from "../../profiles/CodePicker";
import { storedExemptionCodes, type ExemptionCode } from "../../profiles/exemptionCodes";
import { piiReviewTexts as P } from "../../detect/piiDocument";
import type { EditTools } from "./editTools";

export const replaceSelectedTexts = {
  title: "Replace selected text",
  line: "The selected text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place.",
  selected: "Selected",
  field: "Replace with",
  placeholder: "Replacement text (leave empty to remove)",
  points: [
    "The replacement is drawn in Helvetica, not the document's original font — it will look different from the surrounding text.",
    "It is stamped as an overlay on top of the cleared area. The original glyphs are removed and verified; nothing is edited in place.",
    "One word or one line only — the position is approximate and the paragraph is not reflowed.",
  ],
  cancel: "Cancel",
  submit: (busy: boolean) => (busy ? "Replacing…" : "Remove & replace"),
  menuItem: "Replace selected text…",
  menuHint: "Remove the selected word/line through the verified redaction engine, then stamp a replacement in Helvetica",
} as const;

function ReplaceSelectedDialog({ tools }: { tools: EditTools }) {
  const state = useSyncExternalStore(tools.subscribe, tools.getState);
  const [replacement, setReplacement] = useState("");
  const selection = state.replaceDialog;
  if (!selection) return null;
  const busy = state.replacing;
  const T = replaceSelectedTexts;
  return (
    <ModalFrame title={T.title} onClose={() => tools.closeReplaceSelected()}>
      <p>{T.line}</p>
      <div className="replace-selected">
        <span className="label">{T.selected}</span> <span className="selected-text">{selection.text.trim()}</span>
      </div>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void tools.submitReplaceSelected(replacement);
        }}
      >
        <label>
          {T.field}{" "}
          <input type="text" aria-label={T.field} placeholder={T.placeholder} value={replacement} onChange={(e) => setReplacement(e.target.value)} />
        </label>
        <ul>
          {T.points.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
        <div className="dialog-buttons">
          <button type="button" disabled={busy} onClick={() => tools.closeReplaceSelected()}>
            {T.cancel}
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {T.submit(busy)}
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}

// The device's exemption codes as the window keeps them, and its codes manager.
export interface ReviewCodes {
  codes: readonly ExemptionCode[];
  manage: () => void;
}

function PiiReviewDialog({ tools, reviewCodes }: { tools: EditTools; reviewCodes?: ReviewCodes }) {
  const state = useSyncExternalStore(tools.subscribe, tools.getState);
  const stored = useMemo(storedExemptionCodes, [state.review]);
  const codes = reviewCodes?.codes ?? stored;
  const review = state.review;
  if (!review) return null;
  const busy = tools.busy();
  const { choices } = review;
  const k = choices.filter((c) => c.ticked).length;
  const change = (i: number, patch: Partial<(typeof choices)[number]>) => tools.setChoices(choices.map((c, j) => (j === i ? { ...c, ...patch } : c)));
  const pages = [...new Set(choices.map((c) => c.match.page))].sort((a, b) => a - b);
  return (
    <ModalFrame title={P.title} onClose={() => tools.closeReview()}>
      {choices.length === 0 ? <p>{P.none}</p> : <p>{P.line(choices.length)}</p>}
      {review.skippedPages.length > 0 && <p className="warning">{P.skipped(review.skippedPages)}</p>}
      {choices.length > 0 && (
        <div className="pii-review-controls">
          <button type="button" onClick={() => tools.setChoices(choices.map((c) => ({ ...c, ticked: k < choices.length })))}>
            {k < choices.length ? "Select all" : "Deselect all"}
          </button>
          <span>{`${k} selected`}</span>{" "}
          <label>
            {"Default code for all: "}
            <CodePicker
              label="Default exemption code for all matches"
              codes={codes}
              value={null}
              onChange={(id) => tools.setChoices(choices.map((c) => ({ ...c, code: id })))}
            />
          </label>{" "}
          {reviewCodes && (
            <button type="button" onClick={reviewCodes.manage}>
              Manage codes…
            </button>
          )}
        </div>
      )}
      <div className="pii-review-list">
        {pages.map((page) => (
          <section key={page} aria-label={`Page ${page + 1}`}>
            <h3>{`Page ${page + 1}`}</h3>
            {choices.map((c, i) =>
              c.match.page !== page ? null : (
                <div key={c.match.id} className="pii-row">
                  <label>
                    <input type="checkbox" checked={c.ticked} onChange={(e) => change(i, { ticked: e.target.checked })} />
                    <span className="pii-value">{c.match.value}</span>
                  </label>{" "}
                  <span className="tag">{c.match.label.toUpperCase()}</span>{" "}
                  <CodePicker
                    label={"Exemption code for " + c.match.value}
                    codes={codes}
                    value={c.code}
                    disabled={!c.ticked}
                    onChange={(id) => change(i, { code: id })}
                  />
                </div>
              ),
            )}
          </section>
        ))}
      </div>
      <div className="dialog-buttons">
        <button type="button" disabled={busy} onClick={() => tools.closeReview()}>
          Cancel
        </button>
        <button type="button" className="primary" disabled={busy || k === 0} onClick={() => void tools.applyReview()}>
          {P.apply(k, busy)}
        </button>
      </div>
    </ModalFrame>
  );
}

export function EditToolsDialogs({ tools, reviewCodes }: { tools: EditTools; reviewCodes?: ReviewCodes }) {
  return (
    <>
      <ReplaceSelectedDialog tools={tools} />
      <PiiReviewDialog tools={tools} reviewCodes={reviewCodes} />
    </>
  );
}
