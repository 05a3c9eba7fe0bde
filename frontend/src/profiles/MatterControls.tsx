import { CodePicker } from "./CodePicker";
import "./profiles.css";
import type { ExemptionCode } from "./exemptionCodes";
import type { MatterState } from "./activeMatter";

interface MatterControlsProps {
  state: MatterState;
  codes: readonly ExemptionCode[];
  busy: boolean; // the editor is busy
  onChoose: (id: string | null) => void;
  onManageProfiles: () => void;
  onDefaultCode: (id: string | null) => void;
  onManageCodes: () => void;
}

const MANAGE = "\u0000manage";

// "Matter:" and "Default code" of the Redact toolbar.
export function MatterControls({ state, codes, busy, onChoose, onManageProfiles, onDefaultCode, onManageCodes }: MatterControlsProps) {
  return (
    <span className="matter-controls">
      <label>
        Matter:{" "}
        <select
          aria-label="Matter"
          disabled={busy}
          value={state.activeId ?? ""}
          onChange={(e) => {
            const v = e.target.value;
            if (v === MANAGE) onManageProfiles();
            else onChoose(v === "" ? null : v);
          }}
        >
          <option value="">No matter</option>
          {state.profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          <option value={MANAGE}>Manage profiles…</option>
        </select>
      </label>
      {state.loadError !== null && <span className="error">{state.loadError}</span>}
      <CodePicker
        label="Default exemption code for new redactions"
        codes={codes}
        value={state.defaultCode}
        onChange={onDefaultCode}
        chip
      />
      <button type="button" onClick={onManageCodes}>
        Codes…
      </button>
      <span className="hint">New boxes get the default code.</span>
    </span>
  );
}
