// Measurements on the page overlay: the stored ones with their labels and delete handles, and the one
// being drawn with its live length or area. Screen only: nothing here reaches a document.
import { useState, type ReactNode } from "react";
import type { ToolId } from "../shell/documents/model";
import { pdfToCssPoint, type ViewportLike } from "../editor/viewer/coords";
import { CALIBRATION_UNITS, areaText, calibrate, lengthText, measurementText, pathLength, polygonArea, type Calibration, type CalibrationUnit, type DisplayUnit, type Measurement } from "./measure";
import type { Point } from "./model";

const BLUE = "rgb(37,99,235)";
const LABEL = "rgb(30,58,138)";

export interface MeasureProgress {
  mode: "distance" | "calibrate" | "perimeter" | "area";
  // PDF points: the drag's two ends, or the path's vertices so far.
  points: Point[];
  // The pointer, in PDF points (paths only).
  cursor: Point | null;
}

interface Props {
  tool: ToolId;
  measurements: readonly Measurement[];
  progress: MeasureProgress | null;
  unit: DisplayUnit;
  calibration: Calibration | null;
  viewport: ViewportLike;
  dpr: number;
  onDelete(id: string): void;
}

function Label({ at, dx = 0, dy = 0, text }: { at: Point; dx?: number; dy?: number; text: string }): ReactNode {
  return (
    <text
      className="measure-label"
      x={at[0] + dx}
      y={at[1] + dy}
      fontSize={11}
      fill={LABEL}
      stroke="white"
      strokeWidth={3}
      paintOrder="stroke"
      textAnchor={dx === 0 ? "middle" : "start"}
    >
      {text}
    </text>
  );
}

export function MeasureOverlay({ tool, measurements, progress, unit, calibration, viewport, dpr, onDelete }: Props): ReactNode {
  const css = (p: Point) => pdfToCssPoint(viewport, dpr, p[0], p[1]);
  const list = (ps: readonly Point[]) => ps.map((p) => css(p).join(",")).join(" ");
  const mid = (a: Point, b: Point): Point => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  const out: ReactNode[] = [];
  for (const m of measurements) {
    const pts = m.points.map(css);
    const text = measurementText(m, unit, calibration);
    out.push(
      <g key={m.id} className="measurement" data-measurement-id={m.id} data-mode={m.mode}>
        {m.mode === "area" ? (
          <polygon points={list(m.points)} fill={BLUE} fillOpacity={0.12} stroke={BLUE} strokeWidth={1.5} />
        ) : (
          <polyline points={list(m.points)} fill="none" stroke={BLUE} strokeWidth={1.5} />
        )}
        {pts.map((p, i) => (
          <circle key={i} cx={p[0]} cy={p[1]} r={2.5} fill={BLUE} />
        ))}
        {m.mode === "area" ? (
          <Label at={[pts.reduce((s, p) => s + p[0], 0) / pts.length, pts.reduce((s, p) => s + p[1], 0) / pts.length]} text={text} />
        ) : m.mode === "distance" ? (
          <Label at={mid(pts[0], pts[1] ?? pts[0])} dy={-8} text={text} />
        ) : (
          <Label at={pts[pts.length - 1]} dx={8} dy={-8} text={text} />
        )}
      </g>,
    );
    if (tool === "cursor" || tool === "measure") {
      const [hx, hy] = pts[0];
      out.push(
        <g
          key={`del-${m.id}`}
          className="measure-delete"
          role="button"
          aria-label="Delete measurement"
          style={{ pointerEvents: "auto", cursor: "pointer" }}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            onDelete(m.id);
          }}
        >
          <circle cx={hx} cy={hy} r={7} fill="red" />
          <text x={hx} y={hy} fill="white" fontSize={11} textAnchor="middle" dominantBaseline="central">
            ×
          </text>
        </g>,
      );
    }
  }
  if (progress && progress.points.length > 0) {
    const pts = progress.points;
    if (progress.mode === "distance" || progress.mode === "calibrate") {
      const [a, b] = [css(pts[0]), css(pts[1] ?? pts[0])];
      out.push(
        <g key="live" className="measure-live">
          <line x1={a[0]} y1={a[1]} x2={b[0]} y2={b[1]} stroke={BLUE} strokeWidth={1.5} strokeDasharray={progress.mode === "calibrate" ? "4 3" : undefined} />
          <Label at={mid(a, b)} dy={-8} text={lengthText(pathLength(pts), unit, calibration)} />
        </g>,
      );
    } else {
      const cursor = progress.cursor ? css(progress.cursor) : null;
      const last = css(pts[pts.length - 1]);
      const first = css(pts[0]);
      const withCursor = progress.cursor ? [...pts, progress.cursor] : pts;
      const text =
        progress.mode === "area" && pts.length >= 2 ? areaText(polygonArea(withCursor), unit, calibration) : lengthText(pathLength(withCursor), unit, calibration);
      out.push(
        <g key="live" className="measure-live">
          <polyline points={list(pts)} fill="none" stroke={BLUE} strokeWidth={1.5} />
          {cursor && <line x1={last[0]} y1={last[1]} x2={cursor[0]} y2={cursor[1]} stroke={BLUE} strokeDasharray="4 3" />}
          {cursor && progress.mode === "area" && pts.length >= 2 && (
            <line x1={cursor[0]} y1={cursor[1]} x2={first[0]} y2={first[1]} stroke={BLUE} strokeDasharray="4 3" />
          )}
          {cursor && <Label at={cursor} dx={10} dy={-10} text={text} />}
        </g>,
      );
    }
  }
  return out;
}

// "This segment is:" a known length in a unit; Set stays disabled until the number is above 0, and the box
// stays open when the segment gives no usable scale.
export function CalibrationBox({ x, y, segment, unit, onDone }: { x: number; y: number; segment: number; unit: DisplayUnit; onDone(c: Calibration | null): void }): ReactNode {
  const [length, setLength] = useState("");
  const [u, setU] = useState<CalibrationUnit>(unit === "pt" ? "m" : unit);
  const n = Number(length);
  const can = length.trim() !== "" && Number.isFinite(n) && n > 0;
  const set = () => {
    const c = can ? calibrate(segment, n, u) : null;
    if (c) onDone(c);
  };
  return (
    <div
      className="calibration-box"
      role="group"
      aria-label="Calibrate"
      style={{ position: "absolute", left: x, top: y, pointerEvents: "auto", zIndex: 5 }}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") set();
        else if (e.key === "Escape") onDone(null);
      }}
    >
      <span>This segment is:</span>
      <input type="number" aria-label="Known real-world length" value={length} autoFocus onChange={(e) => setLength(e.target.value)} />
      <select aria-label="Unit" value={u} onChange={(e) => setU(e.target.value as CalibrationUnit)}>
        {CALIBRATION_UNITS.map((x) => (
          <option key={x} value={x}>
            {x}
          </option>
        ))}
      </select>
      <button type="button" onClick={() => onDone(null)}>
        Cancel
      </button>
      <button type="button" disabled={!can} onClick={set}>
        Set
      </button>
    </div>
  );
}
