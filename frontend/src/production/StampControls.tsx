// Controls the stamp dialogs share: the corner picker and the reading of typed whole numbers.
import { CORNERS, type Corner } from "./stamps";

const ARROWS: Record<Corner, string> = {
  "top-left": "↖",
  "top-center": "↑",
  "top-right": "↗",
  "bottom-left": "↙",
  "bottom-center": "↓",
  "bottom-right": "↘",
};

export function CornerPicker({ value, onChange }: { value: Corner; onChange: (c: Corner) => void }) {
  return (
    <div role="group" aria-label="Stamp position" className="corner-picker">
      {CORNERS.map((c) => (
        <button key={c} type="button" aria-label={c.replace("-", " ")} aria-pressed={c === value} onClick={() => onChange(c)}>
          {ARROWS[c]}
        </button>
      ))}
    </div>
  );
}

// A typed number; empty or unreadable text counts as fallback.
export const readWhole = (text: string, fallback: number) => {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? fallback : n;
};
