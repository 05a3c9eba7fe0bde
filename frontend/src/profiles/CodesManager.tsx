import { useState } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import "./profiles.css";
import {
  addTypedExemptionCode,
  removeBlockedReason,
  removeExemptionCode,
  renameExemptionCode,
  usageFailureText,
  usageText,
  type CodeListChange,
  type ExemptionCode,
  type UsageStatus,
} from "./exemptionCodes";

interface CodesManagerProps {
  codes: readonly ExemptionCode[];
  usage: UsageStatus;
  unreadableFiles: number;
  usageMap: Map<string, string[]>;
  // Every successful add, rename or removal: the new list, for the window to keep and store.
  onChange: (codes: ExemptionCode[]) => void;
  onClose: () => void;
}

// The device's exemption codes: add, rename, and remove those no profile uses.
export function CodesManager({ codes, usage, unreadableFiles, usageMap, onChange, onClose }: CodesManagerProps) {
  const [newId, setNewId] = useState("");
  const [newLabel, setNewLabel] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; label: string } | null>(null);

  function apply(change: CodeListChange): boolean {
    if (!change.ok) {
      setMessage(change.message);
      return false;
    }
    setMessage(null);
    onChange(change.codes);
    return true;
  }

  function add() {
    if (apply(addTypedExemptionCode(codes, newId, newLabel))) {
      setNewId("");
      setNewLabel("");
    }
  }

  return (
    <ModalFrame title="Exemption codes" onClose={onClose}>
      <p>The codes you can give a redaction. They are stored with each sealed redaction and listed in the privilege log.</p>
      {message !== null && <p className="error">{message}</p>}
      {codes.length === 0 && <p>No codes yet — add one below.</p>}
      <ul className="codes-list">
        {codes.map((c) => {
          const blocked = removeBlockedReason(usage, unreadableFiles, usageMap, c.id);
          return (
            <li key={c.id}>
              <span className="code-chip">{c.id}</span>
              {renaming?.id === c.id ? (
                <>
                  <input
                    aria-label={`Rename ${c.id}`}
                    value={renaming.label}
                    onChange={(e) => setRenaming({ id: c.id, label: e.target.value })}
                  />
                  <button
                    type="button"
                    onClick={() => apply(renameExemptionCode(codes, c.id, renaming.label)) && setRenaming(null)}
                  >
                    Save
                  </button>
                  <button type="button" onClick={() => setRenaming(null)}>
                    Cancel
                  </button>
                </>
              ) : (
                <>
                  <span className="code-label">{c.label}</span>
                  {usage === "loaded" && <span className="hint">{usageText(usageMap.get(c.id))}</span>}
                  <button type="button" onClick={() => setRenaming({ id: c.id, label: c.label })}>
                    Rename
                  </button>
                </>
              )}
              <button
                type="button"
                aria-label={`Remove ${c.id}`}
                disabled={blocked !== null}
                title={blocked ?? undefined}
                onClick={() => apply(removeExemptionCode(codes, c.id))}
              >
                Remove
              </button>
            </li>
          );
        })}
      </ul>
      {usage === "failed" && <p className="error">{usageFailureText(unreadableFiles)}</p>}
      {usage === "loaded" && (
        <p className="hint">
          A code used by a profile cannot be removed until no profile uses it; rename it instead. Already-sealed reports are
          never affected.
        </p>
      )}
      <div className="add-code">
        <input placeholder="ID e.g. FOI_S22" aria-label="New code id" value={newId} onChange={(e) => setNewId(e.target.value)} />
        <input
          placeholder="Label e.g. Deliberative process"
          aria-label="New code label"
          value={newLabel}
          onChange={(e) => setNewLabel(e.target.value)}
        />
        <button type="button" disabled={!newId.trim() || !newLabel.trim()} onClick={add}>
          Add
        </button>
      </div>
      <div className="dialog-buttons">
        <button type="button" onClick={onClose}>
          Done
        </button>
      </div>
    </ModalFrame>
  );
}
