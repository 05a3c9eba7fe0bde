// The small editor a Note or Text press opens on the page (and a double-click on one to change its text):
// what the text will lose is said before it is added.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { freetextCharset } from "./fontAssets";
import { annotationTexts, countBlockCharacters, noteText } from "./model";
import { unencodableCount } from "./tools";

interface Props {
  kind: "note" | "freetext";
  // CSS pixels inside the page overlay.
  x: number;
  y: number;
  initial: string;
  editing: boolean;
  onDone(text: string | null): void;
}

export function NoteEditor({ kind, x, y, initial, editing, onDone }: Props): ReactNode {
  const [text, setText] = useState(initial);
  const [charset, setCharset] = useState<ReadonlySet<number> | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    area.current?.focus();
    if (kind !== "freetext") return;
    let live = true;
    freetextCharset().then(
      (c) => live && setCharset(c),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [kind]);
  const blocks = countBlockCharacters(text);
  const unencodable = charset ? unencodableCount(text, charset) : 0;
  const ok = noteText(text) !== null;
  return (
    <div
      className="note-editor"
      role="group"
      aria-label={kind === "note" ? "Note" : "Text"}
      style={{ position: "absolute", left: x, top: y, pointerEvents: "auto", zIndex: 5 }}
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      <textarea
        ref={area}
        placeholder={kind === "note" ? "Note…" : "Text…"}
        value={text}
        rows={3}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") onDone(null);
        }}
      />
      {unencodable > 0 && <p className="hint">{annotationTexts.unencodable(unencodable)}</p>}
      {blocks > 0 && <p className="hint">{annotationTexts.blocks(blocks)}</p>}
      <button type="button" onClick={() => onDone(null)}>
        Cancel
      </button>
      <button type="button" disabled={!ok} onClick={() => onDone(text)}>
        {editing ? "Save" : "Add"}
      </button>
    </div>
  );
}
