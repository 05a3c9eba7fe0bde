// One mounted page: the rendered canvas, the renderer's selectable text layer (spans under a pending region
// hidden, emptied and unselectable), and the overlay with the regions, the Redact tool's drag, and links.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { TextLayer, type PDFDocumentProxy, type PDFPageProxy, type PageViewport } from "pdfjs-dist";
import type { EditorRegion, Rect, ToolId } from "../../shell/documents/model";
import { cssRectToPdf, deleteHandle, pdfRectToCss } from "./coords";
import { mergeContainedLines, regionsForDrag, snapToTextLines } from "./snap";
import { overlapsStrictly, spanUnderRegion, type LinkArea } from "./textBoxes";
import { cssToPdfPoint, pdfToCssPoint } from "./coords";
import { MarkShapes, acceptsVertex, draggedShape, getMarkSettings, pathShape, placedAt } from "../../annotations/MarksOverlay";
import { shapeClass, type Annotation, type Point } from "../../annotations/model";
import type { PlacedSignature } from "../../annotations/placements";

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
  // The editor's annotations and placed marks on this page, and where new ones go.
  annotations?: Annotation[];
  placements?: PlacedSignature[];
  onAddAnnotation?: (a: Annotation) => void;
  onAddPlacement?: (p: PlacedSignature) => void;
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

  useEffect(() => {
    if (!page) return;
    let live = true;
    void props.pageData(page).then((d) => live && setData(d));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page]);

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

    container.replaceChildren();
    container.style.visibility = "hidden";
    container.style.setProperty("--scale-factor", String(scale));
    container.style.setProperty("--total-scale-factor", String(scale));
    const textLayer = new TextLayer({
      textContentSource: page.streamTextContent(),
      container,
      viewport: page.getViewport({ scale }),
    });
    let live = true;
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

    const task = page.render({ canvas, viewport: vp });
    task.promise.then(
      () => {
        if (!live) return;
        canvas.dataset.renderSeq = String(++renderSeq);
        canvas.dataset.renderState = "done";
      },
      () => undefined, // failed or cancelled: the canvas stays blank and "pending"
    );
    return () => {
      live = false;
      task.cancel();
      textLayer.cancel();
    };
  }, [page, scale, dpr]);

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
          if (e.button === 0 && viewport && (tool === "shape" || tool === "stamp" || tool === "signature")) {
            const p = point(e);
            const at = cssToPdfPoint(viewport, dpr, p.x, p.y);
            const marks = getMarkSettings();
            if (tool === "stamp" || tool === "signature") {
              const placed = placedAt(pageNumber - 1, at, marks, new Date(), tool);
              if (placed) props.onAddPlacement?.(placed);
            } else if (shapeClass(marks.shape) === "path") {
              if (acceptsVertex(vertices, at, marks, scale)) setVertices([...vertices, at]);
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
          if (tool !== "shape" || vertices.length === 0) return;
          const shape = pathShape(pageNumber - 1, vertices, getMarkSettings());
          if (shape) {
            props.onAddAnnotation?.(shape);
            setVertices([]);
          }
        }}
        onPointerMove={(e) => {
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
          if (shapeDrag && viewport) {
            const p = point(e);
            setShapeDrag(null);
            if (Math.hypot(p.x - shapeDrag.x0, p.y - shapeDrag.y0) < 3) return;
            const a = cssToPdfPoint(viewport, dpr, shapeDrag.x0, shapeDrag.y0);
            const b = cssToPdfPoint(viewport, dpr, p.x, p.y);
            props.onAddAnnotation?.(draggedShape(pageNumber - 1, a, b, getMarkSettings()));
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
        }}
      >
        {viewport && (
          <svg className="page-overlay-svg" width={cssWidth} height={cssHeight}>
            <MarkShapes annotations={props.annotations ?? []} placements={props.placements ?? []} viewport={viewport} dpr={dpr} scale={scale} />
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
