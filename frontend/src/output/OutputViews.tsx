// The print dialog and the Pages panel.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { ModalFrame } from "../shell/dialogs/ModalFrame";
import type { DocumentState } from "../shell/documents/model";
import type { WindowController } from "../shell/window/controller";
import { loadPdf } from "../editor/viewer/pdf";
import { pageTexts } from "../pages/pageOps";
import type { Outputs } from "./createOutputs";
import { isEveryPage, parsePageRange, printTexts as P } from "./outputOps";

export function PrintDialog({ outputs, window: w }: { outputs: Outputs; window: WindowController }) {
  const open = useSyncExternalStore(outputs.print.subscribe, outputs.print.getOpen);
  const doc = useSyncExternalStore(w.subscribe, w.getState).ws.doc;
  if (!open || !doc) return null;
  return <PrintDialogBody outputs={outputs} doc={doc} />;
}

function PrintDialogBody({ outputs, doc }: { outputs: Outputs; doc: DocumentState }) {
  const [choice, setChoice] = useState<"all" | "current" | "pages">("all");
  const [range, setRange] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [opened, setOpened] = useState<string | null>(null);
  const close = () => !running && outputs.print.set(false);
  const chosen = choice === "all" ? null : choice === "current" ? [doc.currentPage] : parsePageRange(range, doc.pageCount).pages;
  const all = choice === "all" || (chosen !== null && isEveryPage(chosen, doc.pageCount));

  async function run() {
    let pages: number[] | null = null;
    if (choice === "current") pages = [doc.currentPage];
    if (choice === "pages") {
      const parsed = parsePageRange(range, doc.pageCount);
      if (parsed.error !== null) return setError(parsed.error);
      pages = parsed.pages;
    }
    setRunning(true);
    try {
      const outcome = await outputs.output.print(pages, () => outputs.print.set(false));
      if (outcome.kind === "closed") outputs.print.set(false);
      if (outcome.kind === "opened") setOpened(outcome.note);
    } finally {
      setRunning(false);
    }
  }

  if (opened !== null)
    return (
      <ModalFrame title={P.title} onClose={close}>
        <p>{P.opened}</p>
        <p className="note">{opened}</p>
        <div className="dialog-buttons">
          <button type="button" className="primary" onClick={close}>
            {P.done}
          </button>
        </div>
      </ModalFrame>
    );
  return (
    <ModalFrame title={P.title} onClose={close}>
      <div role="radiogroup" aria-label="Pages to print">
        <label>
          <input type="radio" checked={choice === "all"} onChange={() => setChoice("all")} /> {P.all(doc.pageCount)}
        </label>
        <label>
          <input type="radio" checked={choice === "current"} onChange={() => setChoice("current")} /> {P.current(doc.currentPage)}
        </label>
        <label>
          <input type="radio" checked={choice === "pages"} onChange={() => setChoice("pages")} /> {P.pages}
        </label>
        <input
          type="text"
          aria-label={P.rangeLabel}
          placeholder={P.placeholder}
          value={range}
          onChange={(e) => {
            setRange(e.target.value);
            setChoice("pages");
            setError(null);
          }}
        />
        {error && <p className="field-error">{error}</p>}
      </div>
      <p className="note">{all ? P.allNote : P.subsetNote}</p>
      <div className="dialog-buttons">
        <button type="button" disabled={running} onClick={close}>
          {P.cancel}
        </button>
        <button type="button" className="primary" disabled={running} onClick={() => void run()}>
          {running ? P.preparing : P.print}
        </button>
      </div>
    </ModalFrame>
  );
}

// ---- The Pages panel ----

const THUMB_WIDTH = 120;
const THUMB_CACHE = 64;

// Renders thumbnails two at a time, newest wish last, keeping at most 64 per document.
class ThumbnailRenderer {
  private cache = new Map<number, string>();
  private queue: { page: number; done: (url: string) => void; cancelled: boolean }[] = [];
  private running = 0;
  private task: ReturnType<typeof loadPdf> | null = null;

  constructor(private bytes: Uint8Array) {}

  want(page: number, done: (url: string) => void): () => void {
    const cached = this.cache.get(page);
    if (cached) {
      this.cache.delete(page);
      this.cache.set(page, cached);
      done(cached);
      return () => undefined;
    }
    const item = { page, done, cancelled: false };
    this.queue.push(item);
    this.pump();
    return () => {
      item.cancelled = true;
    };
  }

  private pump(): void {
    while (this.running < 2 && this.queue.length > 0) {
      const item = this.queue.shift()!;
      if (item.cancelled) continue;
      this.running++;
      void this.render(item.page)
        .then((url) => {
          if (!item.cancelled && url) item.done(url);
        })
        .catch(() => undefined)
        .finally(() => {
          this.running--;
          this.pump();
        });
    }
  }

  private async render(page: number): Promise<string | null> {
    this.task ??= loadPdf(this.bytes);
    const pdf = await this.task.promise;
    const p = await pdf.getPage(page);
    const unscaled = p.getViewport({ scale: 1 });
    const viewport = p.getViewport({ scale: (THUMB_WIDTH * (globalThis.devicePixelRatio || 1)) / unscaled.width });
    const canvas = document.createElement("canvas");
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    const context = canvas.getContext("2d");
    if (!context) return null;
    await p.render({ canvas, canvasContext: context, viewport }).promise;
    const url = canvas.toDataURL("image/png");
    this.cache.set(page, url);
    while (this.cache.size > THUMB_CACHE) this.cache.delete(this.cache.keys().next().value!);
    return url;
  }

  destroy(): void {
    this.queue = [];
    void this.task?.destroy();
  }
}

export function PagesPanel({ outputs, window: w, doc }: { outputs: Outputs; window: WindowController; doc: DocumentState }) {
  const ops = outputs.pages;
  const checked = new Set(doc.selected);
  const working = useSyncExternalStore(w.subscribe, w.getState).working;
  const [range, setRange] = useState("");
  const [renderer, setRenderer] = useState<ThumbnailRenderer | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const r = new ThumbnailRenderer(doc.bytes);
    setRenderer(r);
    return () => r.destroy();
  }, [doc.bytes]);
  // The current page's entry is kept in view, unless the keyboard is inside the panel.
  useEffect(() => {
    if (panel.current?.contains(document.activeElement)) return;
    panel.current?.querySelector(`[data-page="${doc.currentPage}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [doc.currentPage]);
  const parsed = range.trim() === "" ? null : parsePageRange(range, doc.pageCount);
  const n = checked.size;
  const count = doc.pageCount;
  return (
    <aside className="pages-panel" aria-label="Pages" ref={panel}>
      <div className="pages-actions">
        <button type="button" disabled={working} onClick={() => void ops.merge()}>
          Merge PDF…
        </button>
        <button type="button" disabled={working || n === 0} onClick={() => void ops.extract()}>
          {`Extract (${n})`}
        </button>
        <button type="button" title={pageTexts.redactFullHint} disabled={working || n === 0} onClick={() => void ops.redactFullPages()}>
          {pageTexts.redactFull(n)}
        </button>
        <div className="pages-range">
          <input
            type="text"
            aria-label="Select page range"
            placeholder="e.g. 12-450, 500"
            value={range}
            onChange={(e) => setRange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && parsed?.pages) ops.selectPages(parsed.pages);
            }}
          />
          <button type="button" disabled={working || !parsed || parsed.error !== null} onClick={() => parsed?.pages && ops.selectPages(parsed.pages)}>
            Select
          </button>
          {parsed && <p className={parsed.error ? "field-error" : "note"}>{parsed.error ?? pageTexts.willSelect(parsed.pages.length)}</p>}
        </div>
        <button type="button" disabled={working} onClick={() => ops.selectAll()}>
          All
        </button>
        <button type="button" disabled={working} onClick={() => ops.invert()}>
          Invert
        </button>
      </div>
      <ol className="pages-list">
        {Array.from({ length: count }, (_, i) => (
          <li key={i} data-page={i + 1} className={doc.currentPage === i + 1 ? "current" : undefined}>
            <input
              type="checkbox"
              aria-label={`Select page ${i + 1}`}
              checked={checked.has(i)}
              disabled={working}
              onChange={() => undefined}
              onClick={(e) => ops.click(i, e.shiftKey)}
            />
            <button type="button" className="thumb" aria-label={`Go to page ${i + 1}`} onClick={() => w.viewer?.goToPage(i + 1)}>
              <Thumbnail renderer={renderer} page={i + 1} />
            </button>
            <span className="page-number">{i + 1}</span>
            <span className="page-buttons">
              <button type="button" title="Rotate left" aria-label="Rotate left" disabled={working} onClick={() => void ops.rotate(i, -90)}>
                ↺
              </button>
              <button type="button" title="Rotate right" aria-label="Rotate right" disabled={working} onClick={() => void ops.rotate(i, 90)}>
                ↻
              </button>
              <button type="button" title="Move up" aria-label="Move up" disabled={working || i === 0} onClick={() => void ops.move(i, i - 1)}>
                ↑
              </button>
              <button type="button" title="Move down" aria-label="Move down" disabled={working || i === count - 1} onClick={() => void ops.move(i, i + 1)}>
                ↓
              </button>
              <button type="button" title="Insert blank page after" aria-label="Insert blank page after" disabled={working} onClick={() => void ops.insertAfter(i)}>
                +
              </button>
              <button type="button" title="Delete page" aria-label="Delete page" disabled={working || count <= 1} onClick={() => void ops.delete(i)}>
                ✕
              </button>
            </span>
          </li>
        ))}
      </ol>
    </aside>
  );
}

function Thumbnail({ renderer, page }: { renderer: ThumbnailRenderer | null; page: number }) {
  const [url, setUrl] = useState<string | null>(null);
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    setUrl(null);
    if (!renderer || !box.current) return;
    let cancel: (() => void) | null = null;
    // Only entries near the visible part of the panel are drawn.
    const observer = new IntersectionObserver(
      (entries) => {
        const near = entries.some((e) => e.isIntersecting);
        if (near && !cancel) cancel = renderer.want(page, setUrl);
        if (!near && cancel) {
          cancel();
          cancel = null;
        }
      },
      { rootMargin: "100% 0px" },
    );
    observer.observe(box.current);
    return () => {
      observer.disconnect();
      cancel?.();
    };
  }, [renderer, page]);
  return (
    <span ref={box} className="thumb-box" style={{ width: THUMB_WIDTH }}>
      {url ? <img src={url} alt="" width={THUMB_WIDTH} data-testid={`thumb-${page}`} /> : <span className="thumb-placeholder" />}
    </span>
  );
}
