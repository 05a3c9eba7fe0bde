// Measurement on screen: distances, path lengths and areas in the page's own scale (1 pt = 1/72 in) or a
// drawing scale picked from presets, typed as a ratio or calibrated against a segment. Nothing here is
// ever written into a document.
import type { Point } from "./model";

export const MEASURE_MODES = ["distance", "perimeter", "area"] as const;
export type MeasureMode = (typeof MEASURE_MODES)[number];

export interface Measurement {
  id: string;
  page: number;
  mode: MeasureMode;
  points: Point[];
}

export const CALIBRATION_UNITS = ["in", "cm", "mm", "m", "ft"] as const;
export type CalibrationUnit = (typeof CALIBRATION_UNITS)[number];
export type DisplayUnit = CalibrationUnit | "pt";

export interface Calibration {
  pointsPerMeter: number;
  unit: CalibrationUnit;
}

export const METRES: Record<CalibrationUnit, number> = { in: 0.0254, cm: 0.01, mm: 0.001, m: 1, ft: 0.3048 };
export const PAGE_SCALE = 72 / 0.0254;

export interface ScalePreset {
  group: "Metric" | "Architectural" | "Engineering";
  label: string;
  id: string;
  unit: CalibrationUnit;
  pointsPerMeter: number;
}

// Where P paper inches stand for L real units.
const ratio = (paperInches: number, length: number, unit: CalibrationUnit) => (length * METRES[unit]) / (paperInches * 0.0254);

export const SCALE_PRESETS: readonly ScalePreset[] = [
  ...[1, 5, 10, 20, 50, 100, 200, 500, 1000].map(
    (n): ScalePreset => ({ group: "Metric", label: `1:${n}`, id: `metric-1-${n}`, unit: n <= 10 ? "mm" : "m", pointsPerMeter: PAGE_SCALE / n }),
  ),
  ...(
    [
      ["1/8\" = 1'-0\"", 1 / 8],
      ["1/4\" = 1'-0\"", 1 / 4],
      ["1/2\" = 1'-0\"", 1 / 2],
      ["3/4\" = 1'-0\"", 3 / 4],
      ["1\" = 1'-0\"", 1],
    ] as const
  ).map(([label, paper]): ScalePreset => ({ group: "Architectural", label, id: `arch-${label}`, unit: "ft", pointsPerMeter: PAGE_SCALE / ratio(paper, 1, "ft") })),
  ...[10, 20, 30, 40, 50, 100].map(
    (n): ScalePreset => ({ group: "Engineering", label: `1" = ${n}'`, id: `eng-1-${n}`, unit: "ft", pointsPerMeter: PAGE_SCALE / (n * 12) }),
  ),
];

function decimals(v: number): number {
  const m = Math.abs(v);
  return m >= 100 ? 0 : m >= 10 ? 1 : m >= 1 ? 2 : 3;
}

export function lengthText(points: number, unit: DisplayUnit, calibration: Calibration | null): string {
  const v = unit === "pt" ? points : points / (calibration?.pointsPerMeter ?? PAGE_SCALE) / METRES[unit];
  return `\u2248 ${v.toFixed(decimals(v))} ${unit}`;
}

export function areaText(squarePoints: number, unit: DisplayUnit, calibration: Calibration | null): string {
  const ppm = calibration?.pointsPerMeter ?? PAGE_SCALE;
  const v = unit === "pt" ? squarePoints : squarePoints / ppm ** 2 / METRES[unit] ** 2;
  return `\u2248 ${v.toFixed(decimals(v))} ${unit}\u00b2`;
}

// Sum of the segments, without a closing one.
export function pathLength(points: readonly Point[]): number {
  let total = 0;
  for (let i = 1; i < points.length; i++) total += Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]);
  return total;
}

export function polygonArea(points: readonly Point[]): number {
  if (points.length < 3) return 0;
  let sum = 0;
  for (let i = 0; i < points.length; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[(i + 1) % points.length];
    sum += x0 * y1 - x1 * y0;
  }
  return Math.abs(sum) / 2;
}

export function measurementText(m: Measurement, unit: DisplayUnit, calibration: Calibration | null): string {
  return m.mode === "area" ? areaText(polygonArea(m.points), unit, calibration) : lengthText(pathLength(m.points), unit, calibration);
}

// A calibrated segment: null (the box stays open) when the segment is too short or the result unusable.
export function calibrate(segmentPoints: number, length: number, unit: CalibrationUnit): Calibration | null {
  if (!(segmentPoints >= 0.000001) || !(length > 0)) return null;
  const ppm = segmentPoints / (length * METRES[unit]);
  return Number.isFinite(ppm) && ppm > 0 ? { pointsPerMeter: ppm, unit } : null;
}

export function customScale(n: number): Calibration | null {
  return Number.isFinite(n) && n > 0 ? { pointsPerMeter: PAGE_SCALE / n, unit: "m" } : null;
}

export function scaleLine(calibration: Calibration | null): string {
  if (!calibration) return "Scale: page size (1 pt = 1/72 in) \u2014 Set scale or Calibrate for drawings";
  return `Scale: 1 ${calibration.unit} = ${(calibration.pointsPerMeter * METRES[calibration.unit]).toFixed(1)} pt`;
}

// Finishing a path: vertices closer than minGap (in the caller's pixels, via toScreen) are merged; null
// when too few remain.
export function finishPath(mode: "perimeter" | "area", vertices: readonly Point[], toScreen: (p: Point) => Point, minGap = 2): Point[] | null {
  const kept: Point[] = [];
  for (const v of vertices) {
    const last = kept[kept.length - 1];
    if (last) {
      const [ax, ay] = toScreen(last);
      const [bx, by] = toScreen(v);
      if (Math.hypot(bx - ax, by - ay) < minGap) continue;
    }
    kept.push(v);
  }
  return kept.length >= (mode === "area" ? 3 : 2) ? kept : null;
}

// The end of a drag snapped to the nearest multiple of 45° around the start (while Shift is held).
export function snap45(start: Point, end: Point): Point {
  const dx = end[0] - start[0];
  const dy = end[1] - start[1];
  const len = Math.hypot(dx, dy);
  const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
  return [start[0] + len * Math.cos(angle), start[1] + len * Math.sin(angle)];
}
