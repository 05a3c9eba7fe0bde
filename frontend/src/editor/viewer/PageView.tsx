// One mounted page: the rendered canvas, the renderer's selectable text layer (spans under a pending region
// hidden, emptied and unselectable), and the overlay with the regions, the Redact tool's drag, and links.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { TextLayer, type PDFDocumentProxy, type PDFPageProxy, type PageViewport } from "pdfjs-dist";
import type { EditorRegion, Rect, ToolId } from "../../shell/documents/model";
import { cssRectToPdf, deleteHandle, pdfRectToCss } from "./coords";
import { mergeContainedLines, regionsForDrag, snapToTextLines } from "./snap";
import { overlapsStrictly, spanUnderRegion, type LinkArea } from "./textBoxes";
import { cssToPdfPoint, pdfToCssPoint } from "./coords";
import { MarkShapes, acceptsVertex, css as cssColor, draggedShape, getMarkSettings, pathShape, placedAt, useMarkSettings, type MarkActions } from "../../annotations/MarksOverlay";
import { MarkEditing } from "../../annotations/MarkEditing";
import { CalibrationBox, MeasureOverlay, type MeasureProgress } from "../../annotations/MeasureOverlay";
import { NoteEditor } from "../../annotations/NoteEditor";
import { finishPath, snap45, type Calibration, type Measurement } from "../../annotations/measure";
import { noteText, shapeClass, type Annotation, type Point } from "../../annotations/model";
import type { PlacedSignature } from "../../annotations/placements";
import { extendStroke, freeTextAt, inkAnnotation, markupAnnotation, noteAt } from "../../annotations/tools";

let renderSeq = 0;

export interface PageData {
  textBoxes: Rect[];
  links: LinkArea[];
}

interface PageViewProps {
  doc: PDFDocumentProxy;
  pageNumber: number; // 1-based
  scale: number;
  dpr: number;
  previewing: boolean;
  tool: ToolId;
  regions: EditorRegion[]; // this page's regions, in list order
  pageData: (page: PDFPageProxy) => Promise<PageData>;
  // The page's size in points at scale 1 (after its rotation), once the page is loaded.
  onMeasured?: (pageNumber: number, size: { width: number; height: number }) => void;
  // How long the page waits, once mounted, before it loads (0: at once).
  loadDelay?: () => number;
  onRedactRegion: (page: number, rects: Rect[]) => void;
  onDeleteRegion: (page: number, index: number) => void;
  onLink: (link: LinkArea) => void;
  // The find bar's match boxes on this page, the active match's first box marked.
  highlights?: { rect: Rect; active: boolean }[];
  // Where the page draws the active match's box (CSS pixels from the page's top), once it is loaded.
  onActiveMatchPlaced?: (pageNumber: number, rect: Rect, box: { y: number; height: number }) => void;
  // The editor's annotations and placed marks on this page, and where new ones go.
  annotations?: Annotation[];
  placements?: PlacedSignature[];
  measurements?: Measurement[];
  calibration?: Calibration | null;
  marks?: MarkActions;
}

// The note or text editor open on the page: a new one at a pressed point, or an existing one's text.
interface TextEdit {
  kind: "note" | "freetext";
  x: number;
  y: number;
  at: Point;
  editing: Annotation | null;
}

const CURSORS: Record<ToolId, string> = {
  cursor: "default",
  redact: "crosshair",
  highlight: "crosshair",
  ink: "crosshair",
  note: "copy",
  text: "text",
  shape: "crosshair",
  signature: "copy",
  measure: "crosshair",
  stamp: "copy",
};

export function PageView(props: PageViewProps) {
  const { doc, pageNumber, scale, dpr, previewing, tool, regions } = props;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const textRef = useRef<HTMLDivElement>(null);
  const [page, setPage] = useState<PDFPageProxy | null>(null);
  const [viewport, setViewport] = useState<PageViewport | null>(null);
  const [textReady, setTextReady] = useState(0);
  const [data, setData] = useState<PageData | null>(null);
  const [drag, setDrag] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const [shapeDrag, setShapeDrag] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const [vertices, setVertices] = useState<Point[]>([]);
  const [shapeCursor, setShapeCursor] = useState<Point | null>(null);
  const [markupDrag, setMarkupDrag] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const [inkStroke, setInkStroke] = useState<Point[] | null>(null);
  const [textEdit, setTextEdit] = useState<TextEdit | null>(null);
  const [measure, setMeasure] = useState<(MeasureProgress & { start: [number, number] }) | null>(null);
  const [calib, setCalib] = useState<{ x: number; y: number; segment: number } | null>(null);
  const markSettings = useMarkSettings();
  const marks = props.marks;

  // A path or measurement in progress is abandoned when the tool, the mode or the zoom changes.
  useEffect(() => {
    setVertices([]);
    setMeasure(null);
    setCalib(null);
    setTextEdit(null);
  }, [tool, scale, markSettings.measureMode, markSettings.shape]);

  const finishShape = () => {
    const shape = pathShape(pageNumber - 1, vertices, getMarkSettings());
    if (shape) {
      marks?.addAnnotation(shape);
      setVertices([]);
    }
  };
  const finishMeasure = () => {
    if (!measure || !viewport || (measure.mode !== "perimeter" && measure.mode !== "area")) return;
    const kept = finishPath(measure.mode, measure.points, (q) => pdfToCssPoint(viewport, dpr, q[0], q[1]));
    if (kept) marks?.addMeasurement({ id: crypto.randomUUID(), page: pageNumber - 1, mode: measure.mode, points: kept });
    setMeasure(null);
  };
  // Enter finishes a path in progress, Escape abandons it, Backspace takes its last vertex back.
  const pathOpen = vertices.length > 0 || (measure !== null && (measure.mode === "perimeter" || measure.mode === "area"));
  useEffect(() => {
    if (!pathOpen) return;
    const onKey = (e: KeyboardEvent) => {
      const inText = document.activeElement?.tagName === "INPUT" || document.activeElement?.tagName === "TEXTAREA";
      if (inText) return;
      const measuring = measure !== null;
      if (e.key === "Enter") measuring ? finishMeasure() : finishShape();
      else if (e.key === "Escape") measuring ? setMeasure(null) : setVertices([]);
      else if (e.key === "Backspace") {
        if (measuring) setMeasure(measure.points.length > 1 ? { ...measure, points: measure.points.slice(0, -1) } : null);
        else setVertices(vertices.slice(0, -1));
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  useEffect(() => {
    let live = true;
    let loaded: PDFPageProxy | null = null;
    const load = () =>
      doc.getPage(pageNumber).then(
        (p) => {
          loaded = p;
          if (!live) return;
          const vp = p.getViewport({ scale: 1 });
          props.onMeasured?.(pageNumber, { width: vp.width, height: vp.height });
          setPage(p);
        },
        () => undefined,
      );
    const delay = props.loadDelay?.() ?? 0;
    const timer = delay > 0 ? window.setTimeout(load, delay) : undefined;
    if (timer === undefined) void load();
    return () => {
      live = false;
      window.clearTimeout(timer);
      // A page leaving the mounted range gives back what the renderer keeps for drawing it.
      loaded?.cleanup();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc, pageNumber]);

  // A canvas leaving the page gives its backing store back at once rather than at the next collection.
  useEffect(() => {
    const canvas = canvasRef.current;
    return () => {
      if (canvas) {
        canvas.width = 0;
        canvas.height = 0;
      }
    };
  }, []);

  // Render and text layer, again on every change of page or scale.
  useEffect(() => {
    const canvas = canvasRef.current;
    const container = textRef.current;
    if (!page || !canvas || !container) return;
    canvas.dataset.renderState = "pending";
    const vp = page.getViewport({ scale: scale * dpr });
    canvas.width = Math.floor(vp.width);
    canvas.height = Math.floor(vp.height);
    canvas.style.width = `${canvas.width / dpr}px`;
    canvas.style.height = `${canvas.height / dpr}px`;
    setViewport(vp);

    let live = true;
    // The drawing is asked first: the renderer's worker then takes it before the text layer's words.
    const task = page.render({ canvas, viewport: vp });
    task.promise.then(
      () => {
        if (!live) return;
        canvas.dataset.renderSeq = String(++renderSeq);
        canvas.dataset.renderState = "done";
      },
      () => undefined, // failed or cancelled: the canvas stays blank and "pending"
    );

    container.replaceChildren();
    container.style.visibility = "hidden";
    container.style.setProperty("--scale-factor", String(scale));
    container.style.setProperty("--total-scale-factor", String(scale));
    const textLayer = new TextLayer({
      textContentSource: page.streamTextContent(),
      container,
      viewport: page.getViewport({ scale }),
    });
    textLayer.render().then(
      () => {
        if (!live) return;
        container.style.visibility = "";
        setTextReady((n) => n + 1);
      },
      (e: unknown) => {
        if (live && (e as { name?: string })?.name !== "AbortException") container.replaceChildren();
      },
    );
    return () => {
      live = false;
      task.cancel();
      textLayer.cancel();
    };
  }, [page, scale, dpr]);

  // The page's words and links, asked after its drawing and text layer so that the renderer's worker
  // takes the drawing first.
  useEffect(() => {
    if (!page) return;
    let live = true;
    void props.pageData(page).then((d) => live && setData(d));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page]);

  // The active match's box, where this page draws it, for the viewer to bring into view.
  const activeRect = props.highlights?.find((h) => h.active)?.rect;
  const onActiveMatchPlaced = props.onActiveMatchPlaced;
  useEffect(() => {
    if (!viewport || !activeRect || !onActiveMatchPlaced) return;
    const c = pdfRectToCss(viewport, dpr, activeRect);
    onActiveMatchPlaced(pageNumber, activeRect, { y: c.y, height: c.height });
  }, [viewport, activeRect, onActiveMatchPlaced, pageNumber, dpr]);

  // Hides every text span that a pending region covers; restores the others.
  useEffect(() => {
    const container = textRef.current;
    if (!container || !viewport) return;
    const regionBoxes = regions.map((r) => pdfRectToCss(viewport, dpr, r.rect));
    const origin = container.getBoundingClientRect();
    for (const span of Array.from(container.querySelectorAll<HTMLElement>("span:not(.markedContent)"))) {
      const saved = span.dataset.hiddenText;
      if (saved !== undefined) {
        span.textContent = saved;
        delete span.dataset.hiddenText;
        span.classList.remove("under-region");
      }
      if (regionBoxes.length === 0) continue;
      const b = span.getBoundingClientRect();
      const box = { x: b.left - origin.left, y: b.top - origin.top, width: b.width, height: b.height };
      if (regionBoxes.some((r) => spanUnderRegion(box, r))) {
        span.dataset.hiddenText = span.textContent ?? "";
        span.textContent = "";
        span.classList.add("under-region");
      }
    }
  }, [regions, viewport, textReady, dpr]);

  const cssWidth = viewport ? Math.floor(viewport.width) / dpr : 0;
  const cssHeight = viewport ? Math.floor(viewport.height) / dpr : 0;

  function point(e: ReactPointerEvent<HTMLDivElement>): { x: number; y: number } {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }
  const dragRect = (d: { x0: number; y0: number; x1: number; y1: number }): Rect => ({
    x: Math.min(d.x0, d.x1),
    y: Math.min(d.y0, d.y1),
    width: Math.abs(d.x1 - d.x0),
    height: Math.abs(d.y1 - d.y0),
  });

  const overlayTakesInput = tool !== "cursor" && !previewing;
  let preview: { rects: Rect[]; snapped: boolean } | null = null;
  if (drag && viewport) {
    const pdf = cssRectToPdf(viewport, dpr, dragRect(drag));
    const lines = snapToTextLines(pdf, data?.textBoxes ?? []);
    preview =
      lines.length > 0
        ? { rects: mergeContainedLines(pdf, lines).map((r) => pdfRectToCss(viewport, dpr, r)), snapped: true }
        : { rects: [dragRect(drag)], snapped: false };
  }

  return (
    <div className="page" style={{ width: cssWidth || undefined, height: cssHeight || undefined }} data-page={pageNumber}>
      <canvas ref={canvasRef} data-render-state="pending" />
      <div ref={textRef} className="textLayer" style={{ visibility: "hidden" }} />
      <div
        className="page-overlay"
        style={{ pointerEvents: overlayTakesInput ? "auto" : "none", cursor: CURSORS[tool] }}
        onPointerDown={(e) => {
          if (e.button === 0 && viewport && (tool === "highlight" || tool === "ink" || tool === "note" || tool === "text" || tool === "measure")) {
            const p = point(e);
            const at = cssToPdfPoint(viewport, dpr, p.x, p.y);
            if (tool === "note" || tool === "text") {
              setTextEdit({ kind: tool === "note" ? "note" : "freetext", x: p.x, y: p.y, at, editing: null });
              return;
            }
            const mode = getMarkSettings().measureMode;
            if (tool === "measure" && (mode === "perimeter" || mode === "area")) {
              const prev = measure?.points[measure.points.length - 1];
              const v = prev && e.shiftKey ? snap45(prev, at) : at;
              setMeasure({ mode, points: [...(measure?.points ?? []), v], cursor: v, start: [p.x, p.y] });
              return;
            }
            e.currentTarget.setPointerCapture(e.pointerId);
            if (tool === "highlight") setMarkupDrag({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
            else if (tool === "ink") setInkStroke([[p.x, p.y]]);
            else setMeasure({ mode, points: [at, at], cursor: null, start: [p.x, p.y] });
            return;
          }
          if (e.button === 0 && viewport && (tool === "shape" || tool === "stamp" || tool === "signature")) {
            const p = point(e);
            const at = cssToPdfPoint(viewport, dpr, p.x, p.y);
            const settingsNow = getMarkSettings();
            if (tool === "stamp" || tool === "signature") {
              const placed = placedAt(pageNumber - 1, at, settingsNow, new Date(), tool, viewport.viewBox);
              if (placed) marks?.addPlacement(placed);
            } else if (shapeClass(settingsNow.shape) === "path") {
              if (acceptsVertex(vertices, at, settingsNow, scale)) setVertices([...vertices, at]);
            } else {
              e.currentTarget.setPointerCapture(e.pointerId);
              setShapeDrag({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
            }
            return;
          }
          if (tool !== "redact" || e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          const p = point(e);
          setDrag({ x0: p.x, y0: p.y, x1: p.x, y1: p.y });
        }}
        onDoubleClick={() => {
          if (tool === "measure") finishMeasure();
          if (tool !== "shape" || vertices.length === 0) return;
          finishShape();
        }}
        onPointerMove={(e) => {
          if (viewport && (markupDrag || inkStroke || measure)) {
            const p = point(e);
            if (markupDrag) setMarkupDrag({ ...markupDrag, x1: p.x, y1: p.y });
            if (inkStroke) {
              const longer = extendStroke(inkStroke, [p.x, p.y]);
              if (longer) setInkStroke(longer);
            }
            if (measure) {
              const at = cssToPdfPoint(viewport, dpr, p.x, p.y);
              if (measure.mode === "distance" || measure.mode === "calibrate")
                setMeasure({ ...measure, points: [measure.points[0], e.shiftKey ? snap45(measure.points[0], at) : at] });
              else {
                const prev = measure.points[measure.points.length - 1];
                setMeasure({ ...measure, cursor: e.shiftKey ? snap45(prev, at) : at });
              }
            }
            return;
          }
          if (tool === "shape" && vertices.length > 0 && viewport) {
            const p = point(e);
            setShapeCursor(cssToPdfPoint(viewport, dpr, p.x, p.y));
          }
          if (shapeDrag) {
            const p = point(e);
            setShapeDrag({ ...shapeDrag, x1: p.x, y1: p.y });
            return;
          }
          if (!drag) return;
          const p = point(e);
          setDrag({ ...drag, x1: p.x, y1: p.y });
        }}
        onPointerUp={(e) => {
          if (viewport && markupDrag) {
            const p = point(e);
            setMarkupDrag(null);
            const rect = cssRectToPdf(viewport, dpr, dragRect({ ...markupDrag, x1: p.x, y1: p.y }));
            const a = markupAnnotation(pageNumber - 1, getMarkSettings().markup, rect, data?.textBoxes ?? []);
            if (a) marks?.addAnnotation(a);
            return;
          }
          if (viewport && inkStroke) {
            setInkStroke(null);
            const s = getMarkSettings();
            const a = inkAnnotation(
              pageNumber - 1,
              inkStroke.map(([x, y]) => cssToPdfPoint(viewport, dpr, x, y)),
              s.color,
              s.width,
            );
            if (a) marks?.addAnnotation(a);
            return;
          }
          if (viewport && measure && (measure.mode === "distance" || measure.mode === "calibrate")) {
            const p = point(e);
            setMeasure(null);
            if (Math.hypot(p.x - measure.start[0], p.y - measure.start[1]) < 3) return;
            const [a, b] = measure.points;
            if (measure.mode === "distance") marks?.addMeasurement({ id: crypto.randomUUID(), page: pageNumber - 1, mode: "distance", points: [a, b] });
            else setCalib({ x: p.x, y: p.y, segment: Math.hypot(b[0] - a[0], b[1] - a[1]) });
            return;
          }
          if (shapeDrag && viewport) {
            const p = point(e);
            setShapeDrag(null);
            if (Math.hypot(p.x - shapeDrag.x0, p.y - shapeDrag.y0) < 3) return;
            const a = cssToPdfPoint(viewport, dpr, shapeDrag.x0, shapeDrag.y0);
            const b = cssToPdfPoint(viewport, dpr, p.x, p.y);
            marks?.addAnnotation(draggedShape(pageNumber - 1, a, b, getMarkSettings()));
            return;
          }
          if (!drag || !viewport) return;
          const p = point(e);
          const done = { ...drag, x1: p.x, y1: p.y };
          setDrag(null);
          const rects = regionsForDrag(cssRectToPdf(viewport, dpr, dragRect(done)), data?.textBoxes ?? []);
          if (rects.length > 0) props.onRedactRegion(pageNumber - 1, rects);
        }}
        onPointerCancel={() => {
          setDrag(null);
          setShapeDrag(null);
          setMarkupDrag(null);
          setInkStroke(null);
        }}
      >
        {viewport && (
          <svg className="page-overlay-svg" width={cssWidth} height={cssHeight}>
            <MarkShapes annotations={props.annotations ?? []} placements={props.placements ?? []} viewport={viewport} dpr={dpr} scale={scale} />
            <MeasureOverlay
              tool={tool}
              measurements={props.measurements ?? []}
              progress={measure}
              unit={markSettings.displayUnit}
              calibration={props.calibration ?? null}
              viewport={viewport}
              dpr={dpr}
              onDelete={(id) => marks?.deleteMeasurement(id)}
            />
            {markupDrag && (
              <rect
                className="markup-preview"
                {...dragRect(markupDrag)}
                fill="rgb(255,235,59)"
                fillOpacity={0.4}
              />
            )}
            {inkStroke && (
              <polyline
                className="ink-preview"
                points={inkStroke.map((q) => q.join(",")).join(" ")}
                fill="none"
                stroke={cssColor(markSettings.color)}
                strokeWidth={markSettings.width * scale}
                strokeLinecap="round"
              />
            )}
            {shapeDrag && (
              <rect
                className="shape-preview"
                x={Math.min(shapeDrag.x0, shapeDrag.x1)}
                y={Math.min(shapeDrag.y0, shapeDrag.y1)}
                width={Math.abs(shapeDrag.x1 - shapeDrag.x0)}
                height={Math.abs(shapeDrag.y1 - shapeDrag.y0)}
                fill="none"
                stroke="grey"
                strokeDasharray="4 2"
              />
            )}
            {vertices.length > 0 && (
              <polyline
                className="shape-preview"
                points={vertices.map((v) => pdfToCssPoint(viewport, dpr, v[0], v[1]).join(",")).join(" ")}
                fill="none"
                stroke="grey"
                strokeDasharray="4 2"
              />
            )}
            {vertices.length > 0 && shapeCursor && (
              <RubberBand vertices={vertices} cursor={shapeCursor} toCss={(q) => pdfToCssPoint(viewport, dpr, q[0], q[1])} scale={scale} />
            )}
            {regions.map((r, i) => {
              const c = pdfRectToCss(viewport, dpr, r.rect);
              return (
                <rect
                  key={i}
                  className="region"
                  data-pdf-rect={`${r.rect.x} ${r.rect.y} ${r.rect.width} ${r.rect.height}`}
                  x={c.x}
                  y={c.y}
                  width={c.width}
                  height={c.height}
                  fill="black"
                  fillOpacity={0.7}
                  stroke="red"
                />
              );
            })}
            {props.highlights?.map((h, i) => {
              const c = pdfRectToCss(viewport, dpr, h.rect);
              return (
                <rect
                  key={`f${i}`}
                  className={h.active ? "find-match active" : "find-match"}
                  data-pdf-rect={`${h.rect.x} ${h.rect.y} ${h.rect.width} ${h.rect.height}`}
                  x={c.x}
                  y={c.y}
                  width={c.width}
                  height={c.height}
                />
              );
            })}
            {preview?.rects.map((c, i) => (
              <rect
                key={`p${i}`}
                className="region-preview"
                x={c.x}
                y={c.y}
                width={c.width}
                height={c.height}
                fill="red"
                fillOpacity={preview!.snapped ? 0.45 : 0.3}
                stroke="red"
              />
            ))}
            {marks && !previewing && (
              <MarkEditing
                tool={tool}
                annotations={props.annotations ?? []}
                placements={props.placements ?? []}
                viewport={viewport}
                dpr={dpr}
                actions={marks}
                onEditText={(a) => {
                  if (a.kind !== "note" && a.kind !== "freetext") return;
                  const [x, y] = pdfToCssPoint(viewport, dpr, a.x, a.y);
                  setTextEdit({ kind: a.kind, x, y, at: [a.x, a.y], editing: a });
                }}
              />
            )}
            {(tool === "cursor" || tool === "redact") &&
              regions.map((r, i) => {
                const h = deleteHandle(pdfRectToCss(viewport, dpr, r.rect), scale, { width: cssWidth, height: cssHeight });
                return (
                  <g
                    key={`h${i}`}
                    className="region-delete"
                    role="button"
                    aria-label={`Delete region ${i + 1} on page ${pageNumber}`}
                    style={{ pointerEvents: "auto", cursor: "pointer" }}
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      props.onDeleteRegion(pageNumber - 1, i);
                    }}
                  >
                    <circle cx={h.cx} cy={h.cy} r={h.r} fill="red" />
                    <text x={h.cx} y={h.cy} fill="white" fontSize={h.r * 1.6} textAnchor="middle" dominantBaseline="central">
                      ×
                    </text>
                  </g>
                );
              })}
          </svg>
        )}
        {textEdit && (
          <NoteEditor
            key={`${textEdit.x},${textEdit.y}`}
            kind={textEdit.kind}
            x={textEdit.x}
            y={textEdit.y}
            initial={textEdit.editing && "text" in textEdit.editing ? textEdit.editing.text : ""}
            editing={textEdit.editing !== null}
            onDone={(text) => {
              setTextEdit(null);
              if (text === null) return;
              const old = textEdit.editing;
              if (old) {
                const t = noteText(text);
                if (t !== null && "text" in old && t !== old.text) marks?.changeAnnotation(old.id, { ...old, text: t } as Annotation);
                return;
              }
              const a = textEdit.kind === "note" ? noteAt(pageNumber - 1, textEdit.at, text) : freeTextAt(pageNumber - 1, textEdit.at, text);
              if (a) marks?.addAnnotation(a);
            }}
          />
        )}
        {calib && (
          <CalibrationBox
            x={calib.x}
            y={calib.y}
            segment={calib.segment}
            unit={markSettings.displayUnit}
            onDone={(c) => {
              setCalib(null);
              if (c) marks?.setCalibration(c);
            }}
          />
        )}
        {viewport &&
          tool === "cursor" &&
          (data?.links ?? [])
            .filter((l) => !regions.some((r) => overlapsStrictly(l.rect, r.rect)))
            .map((l, i) => {
              const c = pdfRectToCss(viewport, dpr, l.rect);
              return (
                <a
                  key={`l${i}`}
                  className="link-area"
                  href="#"
                  title={l.url ?? "Go to linked page"}
                  style={{ left: c.x, top: c.y, width: c.width, height: c.height }}
                  onClick={(e) => {
                    e.preventDefault();
                    props.onLink(l);
                  }}
                />
              );
            })}
      </div>
    </div>
  );
}

// The line from a path's last vertex to the pointer: in the shape's colour where the next click would be
// taken, grey where it would not; a polygon or cloud also shows its closing edge, dashed, from two vertices.
function RubberBand({ vertices, cursor, toCss, scale }: { vertices: Point[]; cursor: Point; toCss: (p: Point) => [number, number]; scale: number }) {
  const s = getMarkSettings();
  const last = toCss(vertices[vertices.length - 1]);
  const at = toCss(cursor);
  const first = toCss(vertices[0]);
  const ok = acceptsVertex(vertices, cursor, s, scale);
  return (
    <g className="shape-rubber-band">
      <line x1={last[0]} y1={last[1]} x2={at[0]} y2={at[1]} stroke={ok ? cssColor(s.color) : "grey"} data-accepts={ok} />
      {(s.shape === "polygon" || s.shape === "cloud") && vertices.length >= 2 && (
        <line x1={at[0]} y1={at[1]} x2={first[0]} y2={first[1]} stroke="grey" strokeDasharray="4 3" />
      )}
    </g>
  );
}
