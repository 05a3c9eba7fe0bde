import type { ExemptionCode } from "./exemptionCodes";
import { codeOptionText } from "./exemptionCodes";

interface CodePickerProps {
  label: string; // the accessible label
  codes: readonly ExemptionCode[];
  value: string | null; // a code id, or none
  onChange: (id: string | null) => void;
  disabled?: boolean;
  chip?: boolean; // show the chosen code's id in a chip before the list
}

// "No code", then one option per code of the device's list, in list order.
export function CodePicker({ label, codes, value, onChange, disabled, chip }: CodePickerProps) {
  const known = value !== null && codes.some((c) => c.id === value);
  return (
    <span className="code-picker">
      {chip && <span className="code-chip">{known ? value : "No code"}</span>}
      <select
        aria-label={label}
        value={known ? value! : ""}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}
      >
        <option value="">No code</option>
        {codes.map((c) => (
          <option key={c.id} value={c.id}>
            {codeOptionText(c)}
          </option>
        ))}
      </select>
    </span>
  );
}
