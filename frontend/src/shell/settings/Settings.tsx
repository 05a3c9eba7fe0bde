// The Settings dialog. Its panes of other features plug in as they land.
import { useState } from "react";
import { ModalFrame } from "../dialogs/ModalFrame";
import {
  DEFAULT_OUTPUT_NAME_TEMPLATE,
  PREF_KEYS,
  readRaw,
  writeOutputNameTemplate,
} from "../prefs";
import { useFlag } from "./usePreference";
import { OcrLanguagesPane } from "../../ocr/OcrLanguagesPane";
import { ConnectPane } from "../../proposals/ConnectPane";
import { SigningKeysBlock } from "../../signing/SignViews";

const PANES = ["General", "Redaction", "Sealing", "OCR languages", "Connect your AI"] as const;
type Pane = (typeof PANES)[number];

export function Settings({ onClose, initialPane = "General" }: { onClose: () => void; initialPane?: Pane }) {
  const [pane, setPane] = useState<Pane>(initialPane);
  const [template, setTemplate] = useState(() => readRaw(PREF_KEYS.outputNameTemplate) ?? "");
  const [alwaysEdit, setAlwaysEdit] = useFlag("alwaysOpenInEdit");
  const [preserve, setPreserve] = useFlag("preserveMetadata");
  const [searchable, setSearchable] = useFlag("searchableOutput");
  const [anchor, setAnchor] = useFlag("anchorProof");

  return (
    <ModalFrame title="Settings" onClose={onClose} closeOnOutsideClick>
      <button type="button" className="close-x" aria-label="Close" onClick={onClose}>
        ×
      </button>
      <div className="settings">
        <nav aria-label="Settings panes">
          <ul>
            {PANES.map((p) => (
              <li key={p}>
                <button type="button" aria-current={p === pane ? "page" : undefined} onClick={() => setPane(p)}>
                  {p}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <section className="settings-pane">
          {pane === "General" && (
            <>
              <label>
                Output filename template
                <input
                  type="text"
                  value={template}
                  placeholder={DEFAULT_OUTPUT_NAME_TEMPLATE}
                  onChange={(e) => {
                    setTemplate(e.target.value);
                    writeOutputNameTemplate(e.target.value);
                  }}
                />
              </label>
              <label>
                <input type="checkbox" checked={alwaysEdit} onChange={(e) => setAlwaysEdit(e.target.checked)} />
                Always open PDFs in Edit
              </label>
              <p className="hint">
                Skip the Check screen when you open a file. The check still runs, and its result shows at the top of the
                editor.
              </p>
              <p className="hint">
                Kivora never checks for updates on its own. Use About → Check for updates whenever you want to look;
                nothing is contacted until you do.
              </p>
            </>
          )}
          {pane === "Redaction" && (
            <>
              <label>
                <input type="checkbox" checked={preserve} onChange={(e) => setPreserve(e.target.checked)} />
                Preserve document metadata
              </label>
              <p className="hint">Keep Creator, Producer, dates and XMP metadata in redacted output.</p>
              <label>
                <input type="checkbox" checked={searchable} onChange={(e) => setSearchable(e.target.checked)} />
                Make scanned pages searchable
              </label>
              <p className="hint">
                Writes the text the recogniser read on the redacted pages invisibly behind each page image. It may be
                incomplete or wrong, and is never the original document's text.
              </p>
            </>
          )}
          {pane === "Sealing" && (
            <>
              <label>
                <input type="checkbox" checked={anchor} onChange={(e) => setAnchor(e.target.checked)} />
                Timestamp proof by default
              </label>
              <p className="hint">Send only a hash of sealed output to an RFC 3161 timestamp authority.</p>
              <SigningKeysBlock />
            </>
          )}
          {pane === "OCR languages" && <OcrLanguagesPane />}
          {pane === "Connect your AI" && <ConnectPane />}
        </section>
      </div>
    </ModalFrame>
  );
}
