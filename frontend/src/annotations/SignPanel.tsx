// The Sign tool's panel: typed and drawn signatures, the saved list (kept on the device only when the user
// asks), and the armed signature that a click on the page places. A placed signature is a visible mark,
// not a cryptographic signature.
import { useEffect, useRef, useState, type ReactNode } from "react";
import fontkit from "@pdf-lib/fontkit";
import { PDFDocument } from "pdf-lib";
import * as cmd from "../shell/bridge/commands";
import { errorText } from "../shell/bridge/errors";
import { signatureFontBytes } from "./fontAssets";
import { setMarkSettings, SizeSlider, useMarkSettings } from "./MarksOverlay";
import { decodeImage } from "./editorOutput";
import { drawnSignature, imageSignature, parseSignatureFile, signatureFile, signatureTexts, typedTextSupported, type InkColor, type SavedSignature } from "./placements";

// The typed text measured in the handwriting font: width and full height at size 1.
async function typedMetrics(text: string): Promise<{ width: number; height: number }> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(await signatureFontBytes(), { subset: true });
  return { width: font.widthOfTextAtSize(text, 1), height: font.heightAtSize(1) };
}

export async function typedSignature(text: string, color: InkColor, id: string, createdAt: string): Promise<SavedSignature> {
  const t = text.trim();
  if (!typedTextSupported(t)) throw new Error(signatureTexts.unencodable);
  const { width, height } = await typedMetrics(t);
  if (!(width > 0) || !(height > 0)) throw new Error("typed signature needs positive font metrics");
  return { kind: "typed", id, name: t || "Signature", createdAt, aspect: height / width, text: t, color };
}

let saved: SavedSignature[] | null = null;
let remember = false;

export function SignPanel(): ReactNode {
  const s = useMarkSettings();
  const [list, setList] = useState<SavedSignature[]>(saved ?? []);
  const [keep, setKeep] = useState(remember);
  const [mode, setMode] = useState<"type" | "draw" | "image" | null>(saved && saved.length > 0 ? null : "type");
  const [text, setText] = useState("");
  const [ink, setInk] = useState<InkColor>("black");
  const [error, setError] = useState<string | null>(null);
  const strokes = useRef<[number, number][][]>([]);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    if (saved !== null) return;
    void cmd.readSignatures().then(
      (t) => {
        saved = parseSignatureFile(t);
        remember = saved.length > 0;
        setList(saved);
        setKeep(remember);
        if (saved.length > 0) setMode(null);
      },
      () => (saved = []),
    );
  }, []);

  const store = async (next: SavedSignature[], on: boolean, failure: (e: string) => string) => {
    saved = next;
    setList(next);
    if (!on) return;
    try {
      await cmd.writeSignatures(signatureFile(next));
    } catch (e) {
      setError(failure(errorText(e)));
    }
  };

  const create = async (make: () => Promise<SavedSignature>) => {
    try {
      const sig = await make();
      const next = [...list.filter((x) => x.id !== sig.id), sig];
      setMarkSettings({ signature: sig, stampId: null, image: null });
      setMode(null);
      setError(null);
      await store(next, keep, (e) => `Couldn't save signatures: ${e}`);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const point = (e: React.PointerEvent<HTMLCanvasElement>): [number, number] => {
    const r = e.currentTarget.getBoundingClientRect();
    return [((e.clientX - r.left) * 360) / r.width, ((e.clientY - r.top) * 120) / r.height];
  };
  const paint = () => {
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, 360, 120);
    ctx.lineWidth = 2;
    ctx.lineCap = "round";
    ctx.strokeStyle = ink === "black" ? "#000" : "#1c357f";
    for (const st of strokes.current) {
      ctx.beginPath();
      st.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
      ctx.stroke();
    }
  };

  const [choosing, setChoosing] = useState(false);
  const chooseImage = async () => {
    setChoosing(true);
    try {
      const path = await cmd.pickOpenPath([{ name: "Image", extensions: ["png", "jpg", "jpeg"] }], "import", null);
      if (path === null) return;
      const bytes = await cmd.readFileBytes(path);
      await create(() => imageSignature(bytes, decodeImage, crypto.randomUUID(), new Date().toISOString()));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChoosing(false);
    }
  };

  const typedOk = typedTextSupported(text);
  const createTyped = () => create(() => typedSignature(text, ink, crypto.randomUUID(), new Date().toISOString()));
  return (
    <div className="marks-panel" role="group" aria-label="Sign">
      <p className="hint">Add a visible signature — not a certified/PAdES signature.</p>
      <p className="hint">{s.signature ? "Click the page to place it." : "Pick or create a signature, then click the page."}</p>
      <div role="group" aria-label="Saved signatures">
        {list.map((sig) => (
          <span key={sig.id}>
            <button
              type="button"
              aria-label={`Use signature ${sig.name}`}
              aria-pressed={s.signature?.id === sig.id}
              onClick={() => setMarkSettings({ signature: s.signature?.id === sig.id ? null : sig, stampId: null, image: null })}
            >
              {sig.name}
            </button>
            <button
              type="button"
              aria-label={`Delete signature ${sig.name}`}
              onClick={() => {
                if (s.signature?.id === sig.id) setMarkSettings({ signature: null });
                void store(
                  list.filter((x) => x.id !== sig.id),
                  keep,
                  (e) => `Couldn't save signatures: ${e}`,
                );
              }}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      <button type="button" aria-pressed={mode === "type"} onClick={() => setMode("type")}>
        Type
      </button>{" "}
      <button type="button" aria-pressed={mode === "draw"} onClick={() => setMode("draw")}>
        Draw
      </button>{" "}
      <button type="button" aria-pressed={mode === "image"} onClick={() => setMode("image")}>
        Image
      </button>{" "}
      {(mode === "type" || mode === "draw") && (
        <span role="group" aria-label="Ink">
          <button type="button" aria-pressed={ink === "black"} onClick={() => setInk("black")}>
            black ink
          </button>{" "}
          <button type="button" aria-pressed={ink === "blue"} onClick={() => setInk("blue")}>
            blue ink
          </button>{" "}
        </span>
      )}
      {mode === "type" && (
        <span>
          {/* Ready for typing when the editor opens; Enter creates. */}
          <input
            className="signature-type"
            placeholder="Type your name…"
            value={text}
            autoFocus
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && typedOk) void createTyped();
            }}
          />{" "}
          <button type="button" disabled={!typedOk} onClick={() => void createTyped()}>
            Create
          </button>{" "}
          {!typedOk && text.trim() !== "" && <span className="hint">{signatureTexts.latinOnly}</span>}
        </span>
      )}
      {mode === "draw" && (
        <span>
          <canvas
            ref={canvas}
            width={360}
            height={120}
            aria-label="Signature drawing"
            style={{ border: "1px solid #999", touchAction: "none" }}
            onPointerDown={(e) => {
              e.currentTarget.setPointerCapture(e.pointerId);
              strokes.current.push([point(e)]);
              paint();
            }}
            onPointerMove={(e) => {
              if (e.buttons === 0) return;
              strokes.current[strokes.current.length - 1]?.push(point(e));
              paint();
            }}
          />
          <button
            type="button"
            onClick={() => {
              strokes.current = [];
              paint();
            }}
          >
            Clear
          </button>{" "}
          <button
            type="button"
            onClick={() => void create(async () => drawnSignature(strokes.current, ink, crypto.randomUUID(), new Date().toISOString()))}
          >
            Create
          </button>{" "}
        </span>
      )}
      {mode === "image" && (
        <span>
          <button type="button" disabled={choosing} onClick={() => void chooseImage()}>
            Choose PNG/JPEG…
          </button>{" "}
          <span className="hint">A transparent PNG works best. Covering text with an opaque image does not remove it — use Redact to remove content.</span>
        </span>
      )}
      <SizeSlider label="Signature placement width" min={60} max={360} value={s.signatureWidth} onChange={(signatureWidth) => setMarkSettings({ signatureWidth })} />
      <label title="Store your signatures locally in ~/.kivora so they're available next time. They never leave this device.">
        <input
          type="checkbox"
          checked={keep}
          onChange={(e) => {
            const on = e.target.checked;
            setKeep(on);
            remember = on;
            void store(on ? list : [], true, (err) => `Couldn't update signature storage: ${err}`).then(() => {
              saved = list;
              setList(list);
            });
          }}
        />
        Remember on this device
      </label>
      {error && <p className="hint error">{error}</p>}
    </div>
  );
}
