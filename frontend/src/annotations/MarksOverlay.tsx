// The editor's marks on the page overlay: annotations and placed marks drawn where they will be baked, the
// Shape tool (boxes and lines dragged, outlines clicked vertex by vertex and finished by a double-click),
// the Stamp tool (a text stamp or an inserted image placed by a click) and their panel.
import { useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import * as cmd from "../shell/bridge/commands";
import { errorText } from "../shell/bridge/errors";
import { notify } from "../shell/dialogs/dialogQueue";
import type { DocumentState, Rect } from "../shell/documents/model";
import type { WindowController } from "../shell/window/controller";
import { pdfToCssPoint, type ViewportLike } from "../editor/viewer/coords";
import { decodeImage } from "./editorOutput";
import {
  COLOR_PRESETS,
  MARKUP_KINDS,
  RED,
  SHAPE_KINDS,
  SHAPE_LABELS,
  STROKE_WIDTHS,
  annotationTexts,
  boundingBox,
  cloudOutline,
  effectiveWidth,
  sameColor,
  shapeClass,
  validatePath,
  widenToFloor,
  widthCap,
  parseHexColor,
  type Annotation,
  type MarkupKind,
  type Point,
  type RgbColor,
  type ShapeKind,
} from "./model";
import { INK, InsertImageError, STAMP_PRESETS, makeStamp, prepareInsertedImage, type InsertedImage, type PlacedSignature, type SavedSignature } from "./placements";
import { SignPanel } from "./SignPanel";
import { assetUrls } from "../context/assets";
import { CALIBRATION_UNITS, SCALE_PRESETS, customScale, scaleLine, type Calibration, type DisplayUnit, type Measurement, type MeasureMode } from "./measure";
import { useHeldTooltips } from "../shell/menu/menuTooltips";

// ---- Tool settings, shared by the panel and the pages ----

export interface MarkSettings {
  markup: MarkupKind;
  measureMode: MeasureMode | "calibrate";
  displayUnit: DisplayUnit;
  shape: ShapeKind;
  color: RgbColor;
  width: number;
  stampId: string | null;
  stampColor: RgbColor;
  stampWidth: number;
  image: InsertedImage | null;
  imageLoading: boolean;
  signature: SavedSignature | null;
  signatureWidth: number;
}

let settings: MarkSettings = { markup: "highlight", measureMode: "distance", displayUnit: "cm", shape: "rect", color: RED, width: 2, stampId: null, stampColor: RED, stampWidth: 160, image: null, imageLoading: false, signature: null, signatureWidth: 180 };
const listeners = new Set<() => void>();
export function setMarkSettings(patch: Partial<MarkSettings>): void {
  settings = { ...settings, ...patch };
  for (const l of listeners) l();
}
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};
export const useMarkSettings = () => useSyncExternalStore(subscribe, () => settings);
export const getMarkSettings = () => settings;

const MARKUP_LABELS: Record<MarkupKind, string> = { highlight: "Highlight", underline: "Underline", strikeout: "Strikethrough", squiggly: "Squiggly" };

export const css = (c: RgbColor) => `rgb(${Math.round(c.r * 255)}, ${Math.round(c.g * 255)}, ${Math.round(c.b * 255)})`;
const newId = () => crypto.randomUUID();

// ---- Adding marks ----

export function addAnnotation(w: WindowController, a: Annotation): void {
  w.markEdited((d) => ({ ...d, annotations: [...d.annotations, a], hadAnnotations: true }));
}

export function addPlacement(w: WindowController, p: PlacedSignature): void {
  w.markEdited((d) => ({ ...d, placedSigs: [...d.placedSigs, p] }));
}

// What the page overlay changes: marks are replaced by id (null deletes) with an undo step first;
// measurements and the drawing scale change without one.
export interface MarkActions {
  addAnnotation(a: Annotation): void;
  changeAnnotation(id: string, next: Annotation | null): void;
  addPlacement(p: PlacedSignature): void;
  changePlacement(id: string, next: PlacedSignature | null): void;
  addMeasurement(m: Measurement): void;
  deleteMeasurement(id: string): void;
  clearMeasurements(): void;
  setCalibration(c: Calibration | null): void;
}

function replaceById<T extends { id: string }>(list: readonly T[], id: string, next: T | null): T[] {
  return list.flatMap((x) => (x.id === id ? (next ? [next] : []) : [x]));
}

export function markActions(w: WindowController): MarkActions {
  const has = (list: unknown[], id: string) => (list as { id: string }[]).some((x) => x.id === id);
  return {
    addAnnotation: (a) => addAnnotation(w, a),
    addPlacement: (p) => addPlacement(w, p),
    changeAnnotation(id, next) {
      if (!w.state.ws.doc || !has(w.state.ws.doc.annotations, id)) return;
      w.markEdited((d) => ({ ...d, annotations: replaceById(d.annotations as Annotation[], id, next) }));
    },
    changePlacement(id, next) {
      if (!w.state.ws.doc || !has(w.state.ws.doc.placedSigs, id)) return;
      w.markEdited((d) => ({ ...d, placedSigs: replaceById(d.placedSigs as PlacedSignature[], id, next) }));
    },
    addMeasurement: (m) => w.markChanged((d) => ({ ...d, measurements: [...d.measurements, m] })),
    deleteMeasurement: (id) => w.markChanged((d) => ({ ...d, measurements: replaceById(d.measurements as Measurement[], id, null) })),
    clearMeasurements: () => w.markChanged((d) => ({ ...d, measurements: [] })),
    setCalibration(c) {
      w.markChanged((d) => ({ ...d, calibration: c }));
      if (c) setMarkSettings({ displayUnit: c.unit });
    },
  };
}

// A box or stroke shape dragged from a to b (PDF points).
export function draggedShape(page: number, a: Point, b: Point, s: MarkSettings): Annotation {
  const width = effectiveWidth(s.width, s.color);
  const [na, nb] = shapeClass(s.shape) === "box" ? widenToFloor(a, b, width) : [a, b];
  return { id: newId(), page, kind: "shape", shape: s.shape, a: na, b: nb, color: s.color, width };
}

// A path shape from its vertices, or null while it is not acceptable.
export function pathShape(page: number, vertices: Point[], s: MarkSettings): Annotation | null {
  const width = effectiveWidth(s.width, s.color);
  if (validatePath(vertices, width, s.shape) !== null) return null;
  const [a, b] = boundingBox(vertices);
  return { id: newId(), page, kind: "shape", shape: s.shape, a, b, points: vertices, color: s.color, width };
}

// Whether a click adds a vertex to a path in progress: a click within 8 screen pixels of the previous one
// is ignored, and the vertices so far plus the new one must make an acceptable open path.
export function acceptsVertex(vertices: readonly Point[], at: Point, s: MarkSettings, scale: number): boolean {
  const last = vertices[vertices.length - 1];
  if (!last) return true;
  if (Math.hypot(at[0] - last[0], at[1] - last[1]) * scale < 8) return false;
  return validatePath([...vertices, at], effectiveWidth(s.width, s.color), s.shape, false) === null;
}

// A mark's box moved, and made smaller with its shape kept when it is larger, so that it lies whole inside
// the page's visible box [x0, y0, x1, y1] (the crop box).
export function keptInside(rect: Rect, box: readonly number[] | undefined): Rect {
  if (!box || box.length < 4 || !box.every(Number.isFinite)) return rect;
  const [x0, x1] = [Math.min(box[0], box[2]), Math.max(box[0], box[2])];
  const [y0, y1] = [Math.min(box[1], box[3]), Math.max(box[1], box[3])];
  const shrink = Math.min(1, (x1 - x0) / rect.width, (y1 - y0) / rect.height);
  const width = rect.width * shrink;
  const height = rect.height * shrink;
  return {
    x: Math.min(Math.max(rect.x, x0), x1 - width),
    y: Math.min(Math.max(rect.y, y0), y1 - height),
    width,
    height,
  };
}

// The armed stamp or image placed with its top-left corner at the pressed point, kept whole inside the
// page's visible box when one is given.
export function placedAt(
  page: number,
  at: Point,
  s: MarkSettings,
  now: Date,
  tool: "stamp" | "signature" = "stamp",
  box?: readonly number[],
): PlacedSignature | null {
  let mark: PlacedSignature["signature"] | null = null;
  try {
    if (tool === "signature") mark = s.signature;
    else if (s.stampId) mark = makeStamp(newId(), s.stampId, s.stampColor, now);
    else if (s.image) mark = s.image;
  } catch (e) {
    console.warn("stamp placement failed", e);
  }
  if (!mark) return null;
  const W = tool === "signature" ? s.signatureWidth : s.stampWidth;
  const H = W * mark.aspect;
  return { id: newId(), page, rect: keptInside({ x: at[0], y: at[1] - H, width: W, height: H }, box), signature: mark };
}

// ---- Drawing ----

// The handwriting face typed signatures are drawn in, from the program's own assets.
// Registered through the font API (the page's policy admits no inline style sheet).
if (typeof document !== "undefined" && typeof FontFace !== "undefined") {
  const face = new FontFace("Kivora Signature", `url("${assetUrls.signatureFont}")`);
  document.fonts.add(face);
  face.load().catch(() => console.warn("the signature face could not be loaded"));
}

interface DrawProps {
  annotations: readonly Annotation[];
  placements: readonly PlacedSignature[];
  viewport: ViewportLike;
  dpr: number;
  scale: number;
}

export function MarkShapes({ annotations, placements, viewport, dpr, scale }: DrawProps): ReactNode {
  const pt = (p: Point) => pdfToCssPoint(viewport, dpr, p[0], p[1]);
  const pts = (list: readonly Point[]) => list.map((p) => pt(p).join(",")).join(" ");
  const box = (a: Point, b: Point) => {
    const [x1, y1] = pt(a);
    const [x2, y2] = pt(b);
    return { x: Math.min(x1, x2), y: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
  };
  const out: ReactNode[] = [];
  for (const a of annotations) {
    const key = `a-${a.id}`;
    const tag = { "data-annotation-id": a.id, "data-kind": a.kind === "shape" ? a.shape : a.kind };
    if (a.kind === "shape") {
      const stroke = { stroke: css(a.color), strokeWidth: a.width * scale, fill: "none", strokeLinecap: "round" as const, strokeLinejoin: "round" as const };
      const b = box(a.a, a.b);
      if (a.shape === "rect") out.push(<rect key={key} {...tag} {...stroke} {...b} />);
      else if (a.shape === "ellipse")
        out.push(<ellipse key={key} {...tag} {...stroke} cx={b.x + b.width / 2} cy={b.y + b.height / 2} rx={b.width / 2} ry={b.height / 2} />);
      else if (a.shape === "polygon") out.push(<polygon key={key} {...tag} {...stroke} points={pts(a.points ?? [])} />);
      else if (a.shape === "polyline") out.push(<polyline key={key} {...tag} {...stroke} points={pts(a.points ?? [])} />);
      else if (a.shape === "cloud") {
        const vs = a.points ?? [];
        const { curves } = cloudOutline(vs, a.width);
        const d = vs.length ? `M ${pt(vs[0]).join(" ")} ` + curves.map((c) => `C ${c.map((p) => pt(p).join(" ")).join(" ")}`).join(" ") + " Z" : "";
        out.push(<path key={key} {...tag} {...stroke} d={d} />);
      } else out.push(<polyline key={key} {...tag} {...stroke} points={pts([a.a, a.b])} />);
    } else if (a.kind === "ink") {
      out.push(<polyline key={key} {...tag} points={pts(a.points)} stroke={css(a.color)} strokeWidth={a.width * scale} fill="none" strokeLinecap="round" />);
    } else if (a.kind === "note") {
      const [x, y] = pt([a.x, a.y]);
      out.push(
        <g key={key} {...tag}>
          <rect x={x} y={y} width={16} height={16} fill="rgb(255,217,51)" stroke="rgb(153,115,0)" />
          <text x={x + 8} y={y + 12} fontSize={12} textAnchor="middle">
            !
          </text>
          <title>{a.text}</title>
        </g>,
      );
    } else if (a.kind === "freetext") {
      const [x, y] = pt([a.x, a.y]);
      out.push(
        <text key={key} {...tag} x={x + 3 * scale} y={y + (3 + 0.905 * a.size) * scale} fontSize={a.size * scale} fill={css(a.color)} fontFamily="Liberation Sans, sans-serif">
          {a.text.split("\n").map((line, i) => (
            <tspan key={i} x={x + 3 * scale} dy={i === 0 ? 0 : 1.117 * a.size * scale}>
              {line}
            </tspan>
          ))}
        </text>,
      );
    } else {
      a.quads.forEach((q, i) => {
        const b = box([q.x, q.y], [q.x + q.width, q.y + q.height]);
        if (a.kind === "highlight") out.push(<rect key={`${key}-${i}`} {...tag} {...b} fill="rgb(255,235,59)" fillOpacity={0.4} />);
        else {
          const y = a.kind === "strikeout" ? b.y + b.height / 2 : b.y + b.height;
          out.push(<line key={`${key}-${i}`} {...tag} x1={b.x} x2={b.x + b.width} y1={y} y2={y} stroke={css(a.color)} strokeWidth={1.5} />);
        }
      });
    }
  }
  for (const p of placements) {
    const b = box([p.rect.x, p.rect.y], [p.rect.x + p.rect.width, p.rect.y + p.rect.height]);
    const sig = p.signature;
    const tag = { key: `p-${p.id}`, "data-placement-id": p.id, "data-kind": sig.kind };
    if (sig.kind === "stamp") {
      const border = Math.min(3, Math.max(0.75, 0.06 * p.rect.height)) * scale;
      out.push(
        <g {...tag}>
          <rect x={b.x + border / 2} y={b.y + border / 2} width={b.width - border} height={b.height - border} fill="none" stroke={css(sig.color)} strokeWidth={border} />
          <text
            x={b.x + 0.35 * b.height}
            y={b.y + b.height / 2 + 0.36 * 0.5 * b.height}
            fontSize={0.5 * b.height}
            fontWeight="bold"
            fontFamily="Liberation Sans, Helvetica, sans-serif"
            textLength={b.width - 0.7 * b.height}
            lengthAdjust="spacingAndGlyphs"
            fill="none"
            stroke={css(sig.color)}
            strokeWidth={Math.max(0.4, 0.015 * b.height)}
          >
            {sig.text}
          </text>
        </g>,
      );
    } else if ("dataUrl" in sig) out.push(<image {...tag} href={sig.dataUrl} {...b} preserveAspectRatio="none" />);
    else if (sig.kind === "typed")
      out.push(
        <text {...tag} x={b.x} y={b.y + (b.height * 920) / 1200} fontSize={(b.height * 1000) / 1200} fontFamily="Kivora Signature" fill={css(INK[sig.color])} textLength={b.width} lengthAdjust="spacingAndGlyphs">
          {sig.text}
        </text>,
      );
    else if (sig.kind === "drawn")
      out.push(
        <g {...tag}>
          {sig.strokes.map((st, i) => (
            <polyline key={i} points={st.map(([x, y]) => `${b.x + x * b.width},${b.y + y * b.width}`).join(" ")} fill="none" stroke={css(INK[sig.color])} strokeWidth={1.4 * scale} strokeLinecap="round" />
          ))}
        </g>,
      );
    else out.push(<rect {...tag} {...b} fill="none" stroke="rgb(28,53,127)" strokeDasharray="4 2" />);
  }
  return out;
}

// ---- The panel ----

export function MarksPanel({ doc, actions }: { doc: DocumentState; actions: MarkActions }): ReactNode {
  const s = useMarkSettings();
  if (doc.tool === "highlight")
    return (
      <div className="marks-panel" role="group" aria-label="Markup">
        {MARKUP_KINDS.map((k) => (
          <button key={k} type="button" aria-pressed={s.markup === k} onClick={() => setMarkSettings({ markup: k })}>
            {MARKUP_LABELS[k]}
          </button>
        ))}
        <p className="hint">Drag across text to mark it up.</p>
      </div>
    );
  if (doc.tool === "ink")
    return (
      <div className="marks-panel" role="group" aria-label="Draw">
        <StrokeSettings s={s} />
        <p className="hint">Drag to draw freehand.</p>
      </div>
    );
  if (doc.tool === "shape") {
    const path = shapeClass(s.shape) === "path";
    return (
      <div className="marks-panel" role="group" aria-label="Shape">
        <div role="group" aria-label="Shape kind">
          {SHAPE_KINDS.map((k) => (
            <button key={k} type="button" aria-pressed={s.shape === k} onClick={() => setMarkSettings({ shape: k })}>
              {SHAPE_LABELS[k]}
            </button>
          ))}
        </div>
        <StrokeSettings s={s} />
        <p className="hint">
          {path ? "Click to add points; double-click or Enter to finish, Esc to cancel." : "Drag to draw."} Shapes are outlines — use Redact to remove
          content.
        </p>
      </div>
    );
  }
  if (doc.tool === "measure") return <MeasurePanel doc={doc} actions={actions} s={s} />;
  if (doc.tool === "signature") return <SignPanel />;
  if (doc.tool === "stamp") {
    const insert = async () => {
      setMarkSettings({ imageLoading: true });
      try {
        const path = await cmd.pickOpenPath([{ name: "Image", extensions: ["png", "jpg", "jpeg"] }], "import", null);
        if (!path) return;
        const bytes = await cmd.readFileBytes(path);
        const image = await prepareInsertedImage({ id: newId() }, bytes, decodeImage);
        setMarkSettings({ image, stampId: null });
      } catch (e) {
        await notify(e instanceof InsertImageError ? e.message : "That image could not be inserted.", "Image not inserted");
        if (!(e instanceof InsertImageError)) console.error("image insertion failed: " + errorText(e));
      } finally {
        setMarkSettings({ imageLoading: false });
      }
    };
    return (
      <div className="marks-panel" role="group" aria-label="Stamp">
        <p className="hint">Insert an image or place a text stamp. These are visible marks only - they remove nothing.</p>
        <p className="hint">{s.stampId || s.image ? "Click the page to place it." : "Pick a stamp or insert an image, then click the page."}</p>
        <button type="button" disabled={s.imageLoading} onClick={() => void insert()}>
          {s.imageLoading ? "Loading…" : "Insert image…"}
        </button>
        <div role="group" aria-label="Text stamps">
          {STAMP_PRESETS.map((p) => (
            <button key={p.id} type="button" aria-pressed={s.stampId === p.id} onClick={() => setMarkSettings({ stampId: s.stampId === p.id ? null : p.id, image: null })}>
              {p.label + (p.dated ? " + date" : "")}
            </button>
          ))}
        </div>
        <ColorButtons value={s.stampColor} onPick={(stampColor) => setMarkSettings({ stampColor })} label="Stamp colour" />
        <SizeSlider label="Stamp placement width" min={40} max={400} value={s.stampWidth} onChange={(stampWidth) => setMarkSettings({ stampWidth })} />
      </div>
    );
  }
  return null;
}

// The "Size" slider of the Sign and Stamp panels: the placement width in points, in steps of 10.
export function SizeSlider({ label, min, max, value, onChange }: { label: string; min: number; max: number; value: number; onChange: (width: number) => void }): ReactNode {
  return (
    <label>
      Size{" "}
      <input type="range" aria-label={label} min={min} max={max} step={10} value={value} onChange={(e) => onChange(Number(e.target.value))} />
    </label>
  );
}

// Colour presets, a custom colour and the widths (a width above the colour's cap is not offered).
function StrokeSettings({ s }: { s: MarkSettings }): ReactNode {
  const cap = widthCap(s.color);
  return (
    <>
      <ColorButtons value={s.color} onPick={(color) => setMarkSettings({ color })} label="Colour" />
      <input
        type="text"
        aria-label="Custom colour"
        placeholder="#rrggbb"
        size={8}
        onKeyDown={(e) => {
          if (e.key === "Enter") setMarkSettings({ color: parseHexColor(e.currentTarget.value) });
        }}
        onBlur={(e) => e.currentTarget.value && setMarkSettings({ color: parseHexColor(e.currentTarget.value) })}
      />
      <div role="group" aria-label="Width">
        {STROKE_WIDTHS.map((w) => (
          <button
            key={w}
            type="button"
            aria-pressed={effectiveWidth(s.width, s.color) === w}
            disabled={w > cap}
            title={w > cap ? annotationTexts.widthUnavailable(w) : undefined}
            onClick={() => setMarkSettings({ width: w })}
          >
            {w} pt
          </button>
        ))}
      </div>
    </>
  );
}

const MEASURE_LABELS: Record<MarkSettings["measureMode"], string> = { distance: "Distance", perimeter: "Perimeter", area: "Area", calibrate: "Calibrate" };
const DISPLAY_UNITS: readonly DisplayUnit[] = ["pt", ...CALIBRATION_UNITS];

function MeasurePanel({ doc, actions, s }: { doc: DocumentState; actions: MarkActions; s: MarkSettings }): ReactNode {
  const [menu, setMenu] = useState(false);
  const scaleMenu = useRef<HTMLDivElement>(null);
  useHeldTooltips(scaleMenu, menu);
  const [ratio, setRatio] = useState("");
  const calibration = doc.calibration ?? null;
  const n = doc.measurements.length;
  const custom = customScale(Number(ratio));
  const groups = ["Metric", "Architectural", "Engineering"] as const;
  return (
    <div className="marks-panel" role="group" aria-label="Measure">
      <div role="group" aria-label="Measure mode">
        {(Object.keys(MEASURE_LABELS) as MarkSettings["measureMode"][]).map((m) => (
          <button key={m} type="button" aria-pressed={s.measureMode === m} onClick={() => setMarkSettings({ measureMode: m })}>
            {MEASURE_LABELS[m]}
          </button>
        ))}
      </div>
      <select aria-label="Measurement display unit" value={s.displayUnit} onChange={(e) => setMarkSettings({ displayUnit: e.target.value as DisplayUnit })}>
        {DISPLAY_UNITS.map((u) => (
          <option key={u} value={u}>
            {u}
          </option>
        ))}
      </select>
      <button
        type="button"
        aria-expanded={menu}
        title="Set the drawing scale from a preset or a custom ratio (precise for CAD/vector PDFs at true sheet size)"
        onClick={() => setMenu(!menu)}
      >
        Set scale ▾
      </button>
      {menu && (
        <div ref={scaleMenu} className="scale-menu" role="menu">
          {groups.map((g) => (
            <div key={g} role="group" aria-label={g}>
              <span>{g}</span>
              {SCALE_PRESETS.filter((p) => p.group === g).map((p) => (
                <button
                  key={p.id}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    actions.setCalibration({ pointsPerMeter: p.pointsPerMeter, unit: p.unit });
                    setMenu(false);
                  }}
                >
                  {p.label}
                </button>
              ))}
            </div>
          ))}
          <div role="group" aria-label="Custom">
            <span>Custom</span> 1 :{" "}
            <input type="number" aria-label="Custom scale ratio (1:N)" value={ratio} onChange={(e) => setRatio(e.target.value)} />
            <button
              type="button"
              disabled={!custom}
              onClick={() => {
                actions.setCalibration(custom);
                setMenu(false);
              }}
            >
              Apply
            </button>
          </div>
        </div>
      )}
      <span className="scale-line">{scaleLine(calibration)}</span>
      <button type="button" disabled={!calibration} onClick={() => actions.setCalibration(null)}>
        Reset scale
      </button>
      <span>
        {n} measurement{n === 1 ? "" : "s"}
      </span>
      <button type="button" disabled={n === 0} onClick={() => actions.clearMeasurements()}>
        Clear
      </button>
      <p className="hint">Approximate, on-screen only — measurements are never saved into the PDF.</p>
    </div>
  );
}

function ColorButtons({ value, onPick, label }: { value: RgbColor; onPick(c: RgbColor): void; label: string }): ReactNode {
  return (
    <div role="group" aria-label={label}>
      {COLOR_PRESETS.map((p) => (
        <button
          key={p.id}
          type="button"
          className="swatch"
          aria-label={`${label} ${p.label}`}
          aria-pressed={sameColor(p.color, value)}
          style={{ background: css(p.color), width: 18, height: 18 }}
          onClick={() => onPick(p.color)}
        />
      ))}
    </div>
  );
}
