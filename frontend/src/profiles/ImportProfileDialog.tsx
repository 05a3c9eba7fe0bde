import { useEffect, useRef, useState } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import { addImportedCodes, type ExemptionCode } from "./exemptionCodes";
import { commitImport, previewImport, type CodeEntry, type ImportChoice } from "./profileCommands";
import { countPhrase, failureText, fingerprintDisplay, type ImportPreview, type ImportResult } from "./profileRecords";

interface ImportProfileDialogProps {
  path: string;
  codes: readonly ExemptionCode[];
  // The commit succeeded; replacedId is the target's id when Replace was sent with a target.
  onImported: (result: ImportResult, replacedId: string | null) => void;
  onClose: () => void;
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

// Reads and checks the file natively, shows what an import would do, and imports only with the preview's
// token: a file or store changed since the preview is refused and can be reviewed again.
export function ImportProfileDialog({ path, codes, onImported, onClose }: ImportProfileDialogProps) {
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [reading, setReading] = useState(true);
  const [choice, setChoice] = useState<ImportChoice>("keep_both");
  const [importing, setImporting] = useState(false);
  const [commitError, setCommitError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const entries: CodeEntry[] = codes.map((c) => ({ id: c.id, label: c.label }));
  const busy = useRef(false);

  useEffect(() => {
    let current = true;
    setReading(true);
    setPreview(null);
    setPreviewError(null);
    setCommitError(null);
    setChoice("keep_both");
    previewImport(path, entries)
      .then((p) => current && setPreview(p))
      .catch((e: unknown) => current && setPreviewError(failureText(e)))
      .finally(() => current && setReading(false));
    return () => {
      current = false;
    };
    // The preview is taken again only on "Review again".
  }, [path, round]);

  const close = () => {
    if (!busy.current) onClose();
  };

  async function runImport() {
    if (!preview || busy.current) return;
    const addable = addImportedCodes(codes, preview.new_codes);
    if (!addable.ok) {
      setCommitError("This file cannot be imported: " + addable.message);
      return;
    }
    busy.current = true;
    setImporting(true);
    setCommitError(null);
    const sent: ImportChoice = preview.replace_ambiguous || !(preview.name_clash || preview.id_clash) ? "keep_both" : choice;
    try {
      const result = await commitImport(path, entries, sent, preview.preview_token);
      busy.current = false;
      onImported(result, sent === "replace" ? (preview.replace_target?.id ?? null) : null);
    } catch (e) {
      busy.current = false;
      setCommitError(failureText(e));
    } finally {
      setImporting(false);
    }
  }

  const clash = preview && (preview.name_clash || preview.id_clash);
  return (
    <ModalFrame title="Import matter profile" onClose={close}>
      <p className="import-file">{fileName(path)} — nothing is saved until you choose Import.</p>
      {reading && <p>Reading the file…</p>}
      {previewError !== null && <p className="error">This file cannot be imported: {previewError}</p>}
      {preview && (
        <dl className="import-preview">
          <dt>Profile</dt>
          <dd>{preview.name}</dd>
          <dt>Contents</dt>
          <dd>
            {[
              countPhrase(preview.term_count, "term"),
              countPhrase(preview.alias_count, "alias", "aliases"),
              countPhrase(preview.exclusion_count, "exclusion"),
            ].join(" · ")}
          </dd>
          <dt>Codes</dt>
          <dd>
            {preview.code_count} used, {preview.new_codes.length} not on this device
          </dd>
          <dt>Fingerprint</dt>
          <dd>
            <code>{fingerprintDisplay(preview.fingerprint)}</code>
            <p className="hint">Compare the fingerprint with the sender’s — it is the same on every seat for the same profile.</p>
          </dd>
        </dl>
      )}
      {preview && preview.regex_patterns.length > 0 && (
        <div className="import-regex">
          <p>{countPhrase(preview.regex_patterns.length, "regex term")} — check before you use this profile</p>
          <pre>{preview.regex_patterns.join("\n")}</pre>
        </div>
      )}
      {preview && preview.new_codes.length > 0 && (
        <p className="import-new-codes">
          {countPhrase(preview.new_codes.length, "exemption code")} will be added to this device:{" "}
          {preview.new_codes.map((c) => `${c.id} — ${c.label}`).join(" · ")}. Existing codes are never renamed by an import.
        </p>
      )}
      {preview && preview.label_conflicts.length > 0 && (
        <div className="import-conflicts">
          <p>{countPhrase(preview.label_conflicts.length, "code")} already on this device with a different label</p>
          <ul>
            {preview.label_conflicts.map((c) => (
              <li key={c.id}>
                {c.id}: this device keeps “{c.local_label}”; the file says “{c.imported_label}”
              </li>
            ))}
          </ul>
        </div>
      )}
      {preview && clash && (
        <fieldset className="import-choice">
          <legend>{preview.name_clash ? "A profile with this name already exists" : "This profile is already on this device"}</legend>
          <label>
            <input type="radio" name="import-choice" checked={choice === "keep_both"} onChange={() => setChoice("keep_both")} />
            Keep both — import as “{preview.name} (2)”
          </label>
          <label className={preview.replace_ambiguous ? "dimmed" : undefined}>
            <input
              type="radio"
              name="import-choice"
              disabled={preview.replace_ambiguous}
              checked={choice === "replace" && !preview.replace_ambiguous}
              onChange={() => setChoice("replace")}
            />
            {preview.replace_target ? `Replace “${preview.replace_target.name}”` : "Replace the existing profile"}
          </label>
          {preview.replace_ambiguous && (
            <p className="hint">This file matches more than one existing profile, so it can only be imported alongside them.</p>
          )}
        </fieldset>
      )}
      {!previewError && (
        <p className="hint">A file that fails any check is refused as a whole and the reason is shown — no part of it is imported.</p>
      )}
      {commitError !== null && <p className="error">{commitError}</p>}
      <div className="dialog-buttons">
        {commitError !== null && commitError.includes("changed since the preview") && (
          <button type="button" disabled={importing} onClick={() => setRound((r) => r + 1)}>
            Review again
          </button>
        )}
        {previewError !== null ? (
          <button type="button" onClick={close}>
            Close
          </button>
        ) : (
          <>
            <button type="button" disabled={importing} onClick={close}>
              Cancel
            </button>
            <button type="button" disabled={!preview || importing} onClick={() => void runImport()}>
              {importing ? "Importing…" : "Import"}
            </button>
          </>
        )}
      </div>
    </ModalFrame>
  );
}
