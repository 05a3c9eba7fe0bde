// Selecting, moving, resizing and deleting marks on the page overlay. Drags are followed on screen by a
// dashed outline; the mark itself changes once, on release, through the editor's history.
import { useEffect, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import type { Rect, ToolId } from "../shell/documents/model";
import { cssToPdfPoint, pdfRectToCss, pdfToCssPoint, type ViewportLike } from "../editor/viewer/coords";
import type { MarkActions } from "./MarksOverlay";
import type { Annotation, Point } from "./model";
import type { PlacedSignature } from "./placements";
import { annotationAnchor, annotationBox, movedAnnotation, movedPlacement, resizeFactor, resizedAnnotation, resizedPlacement } from "./tools";

interface Props {
  tool: ToolId;
  annotations: readonly Annotation[];
  placements: readonly PlacedSignature[];
  viewport: ViewportLike;
  dpr: number;
  actions: MarkActions;
  onEditText(a: Annotation): void;
  onDelete?: () => void;
}

type Target = { kind: "annotation"; mark: Annotation } | { kind: "placement"; mark: PlacedSignature };
interface Drag {
  target: Target;
  mode: "move" | "resize";
  x0: number;
  y0: number;
  dx: number;
  dy: number;
}

const GRAB_MARGIN = 6;
const HANDLE_R = 7;

// Which marks a tool lets the user move: every annotation but markup with the Cursor tool, notes with the
// Note tool, free text with the Text tool; placements with the Cursor, Sign and Stamp tools.
export function movableWith(tool: ToolId, a: Annotation): boolean {
  if (tool === "cursor") return a.kind === "note" || a.kind === "freetext" || a.kind === "shape" || a.kind === "ink";
  return (tool === "note" && a.kind === "note") || (tool === "text" && a.kind === "freetext");
}
export const placementsEditableWith = (tool: ToolId) => tool === "cursor" || tool === "signature" || tool === "stamp";

const isTextField = (el: Element | null) => !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || (el as HTMLElement).isContentEditable);

export function MarkEditing({ tool, annotations, placements, viewport, dpr, actions, onEditText }: Props): ReactNode {
  const [selected, setSelected] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const toCss = (p: Point) => pdfToCssPoint(viewport, dpr, p[0], p[1]);

  // A selection belongs to the tool it was made with.
  useEffect(() => setSelected(null), [tool]);
  const selectedMark = annotations.find((a) => a.id === selected) ?? null;
  useEffect(() => {
    if (!selectedMark) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.key === "Delete" || e.key === "Backspace") && !isTextField(document.activeElement)) {
        e.preventDefault();
        actions.changeAnnotation(selectedMark.id, null);
        setSelected(null);
      } else if (e.key === "Escape") setSelected(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selectedMark, actions]);

  const start = (target: Target, mode: Drag["mode"]) => (e: ReactPointerEvent<SVGElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    if (target.kind === "annotation") setSelected(target.mark.id);
    setDrag({ target, mode, x0: e.clientX, y0: e.clientY, dx: 0, dy: 0 });
  };
  const follow = (e: ReactPointerEvent<SVGElement>) => {
    if (drag) setDrag({ ...drag, dx: e.clientX - drag.x0, dy: e.clientY - drag.y0 });
  };
  const finish = (e: ReactPointerEvent<SVGElement>) => {
    if (!drag) return;
    e.stopPropagation();
    const dx = e.clientX - drag.x0;
    const dy = e.clientY - drag.y0;
    setDrag(null);
    if (dx === 0 && (dy === 0 || drag.mode === "resize")) return;
    const { target } = drag;
    if (drag.mode === "move") {
      // The displacement of the mark's anchor, converted back to PDF points.
      const anchor: Point = target.kind === "annotation" ? annotationAnchor(target.mark) : [target.mark.rect.x, target.mark.rect.y];
      const [cx, cy] = toCss(anchor);
      const [px, py] = cssToPdfPoint(viewport, dpr, cx + dx, cy + dy);
      const ddx = px - anchor[0];
      const ddy = py - anchor[1];
      if (target.kind === "annotation") {
        const next = movedAnnotation(target.mark, ddx, ddy);
        if (next) actions.changeAnnotation(target.mark.id, next);
      } else {
        const next = movedPlacement(target.mark, ddx, ddy);
        if (next) actions.changePlacement(target.mark.id, next);
      }
      return;
    }
    if (target.kind === "annotation") {
      const box = pdfRectToCss(viewport, dpr, annotationBox(target.mark)!);
      const next = resizedAnnotation(target.mark, resizeFactor(box.width, box.height, dx));
      if (next) actions.changeAnnotation(target.mark.id, next);
    } else {
      const box = pdfRectToCss(viewport, dpr, target.mark.rect);
      const next = resizedPlacement(target.mark, box.width, dx);
      if (next) actions.changePlacement(target.mark.id, next);
    }
  };
  const events = (target: Target, mode: Drag["mode"]) => ({
    onPointerDown: start(target, mode),
    onPointerMove: follow,
    onPointerUp: finish,
    onPointerCancel: () => setDrag(null),
  });

  const out: ReactNode[] = [];
  const handle = (key: string, c: Point, label: string, onClick: () => void) =>
    out.push(
      <g
        key={key}
        className="mark-delete"
        role="button"
        aria-label={label}
        style={{ pointerEvents: "auto", cursor: "pointer" }}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        <circle cx={c[0]} cy={c[1]} r={HANDLE_R} fill="red" />
        <text x={c[0]} y={c[1]} fill="white" fontSize={HANDLE_R * 1.6} textAnchor="middle" dominantBaseline="central">
          ×
        </text>
      </g>,
    );
  const resizeHandle = (key: string, box: Rect, target: Target) =>
    out.push(
      <rect
        key={key}
        className="mark-resize"
        data-resize-for={target.mark.id}
        x={box.x + box.width - 4}
        y={box.y + box.height - 4}
        width={8}
        height={8}
        fill="white"
        stroke="rgb(37,99,235)"
        style={{ pointerEvents: "auto", cursor: "nwse-resize" }}
        {...events(target, "resize")}
      />,
    );

  for (const a of annotations) {
    const movable = movableWith(tool, a);
    const box = annotationBox(a);
    const target: Target = { kind: "annotation", mark: a };
    if (movable && box) {
      const c = pdfRectToCss(viewport, dpr, box);
      out.push(
        <rect
          key={`grab-${a.id}`}
          className="mark-grab"
          data-grab-for={a.id}
          x={c.x - GRAB_MARGIN}
          y={c.y - GRAB_MARGIN}
          width={c.width + 2 * GRAB_MARGIN}
          height={c.height + 2 * GRAB_MARGIN}
          fill="transparent"
          style={{ pointerEvents: "auto", cursor: "move" }}
          onDoubleClick={(e) => {
            e.stopPropagation();
            if (a.kind === "note" || a.kind === "freetext") onEditText(a);
          }}
          {...events(target, "move")}
        />,
      );
      if (selected === a.id) {
        out.push(
          <rect
            key={`sel-${a.id}`}
            className="mark-selected"
            x={c.x - 4}
            y={c.y - 4}
            width={c.width + 8}
            height={c.height + 8}
            fill="none"
            stroke="rgb(37,99,235)"
            strokeDasharray="4 3"
          />,
        );
        if (a.kind !== "note") resizeHandle(`rs-${a.id}`, c, target);
      }
    }
    if (tool === "cursor") handle(`del-${a.id}`, toCss(annotationAnchor(a)), `Delete ${a.kind === "shape" ? a.shape : a.kind} annotation`, () => actions.changeAnnotation(a.id, null));
  }
  if (placementsEditableWith(tool))
    for (const p of placements) {
      const c = pdfRectToCss(viewport, dpr, p.rect);
      const target: Target = { kind: "placement", mark: p };
      out.push(
        <rect
          key={`grab-${p.id}`}
          className="mark-grab"
          data-grab-for={p.id}
          {...c}
          fill="transparent"
          style={{ pointerEvents: "auto", cursor: "move" }}
          {...events(target, "move")}
        />,
      );
      resizeHandle(`rs-${p.id}`, c, target);
      handle(`del-${p.id}`, toCss([p.rect.x, p.rect.y + p.rect.height]), `Delete ${p.signature.name}`, () => actions.changePlacement(p.id, null));
    }

  if (drag) {
    const { target } = drag;
    const box = target.kind === "annotation" ? annotationBox(target.mark) : target.mark.rect;
    if (box) {
      const c = pdfRectToCss(viewport, dpr, box);
      const shown =
        drag.mode === "move"
          ? { ...c, x: c.x + drag.dx, y: c.y + drag.dy }
          : target.kind === "placement"
            ? { ...c, width: Math.max(16, c.width + drag.dx), height: (c.height * Math.max(16, c.width + drag.dx)) / c.width }
            : { ...c, width: c.width * resizeFactor(c.width, c.height, drag.dx), height: c.height * resizeFactor(c.width, c.height, drag.dx) };
      out.push(<rect key="drag-outline" className="mark-drag" {...shown} fill="none" stroke="rgb(37,99,235)" strokeDasharray="4 3" />);
    }
  }
  return out;
}
