// The page viewer: every page of the document's bytes through the renderer, only the pages near the
// viewport mounted within the memory budget, zoom with a preview, navigation, and the outline panel.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import type { DocumentState, Rect } from "../../shell/documents/model";
import type { ViewerCommands, WindowController } from "../../shell/window/controller";
import { errorText } from "../../shell/bridge/errors";
import {
  AREA_PADDING_TOP,
  anchoredScrollTop,
  computeLayout,
  matchScrollTop,
  mostVisiblePage,
  scrollHeight,
  withMeasuredSizes,
  type PageLayoutEntry,
  type PageSize,
} from "./layout";
import { LruMap, PAGE_DATA_CACHE_ENTRIES } from "./lru";
import { buildOutline, type OutlineItem, type RawOutlineNode } from "./outline";
import { OutlinePanel } from "./OutlinePanel";
import { lendToFind, openForViewing } from "./pdf";
import { markActions } from "../../annotations/MarksOverlay";
import type { Annotation } from "../../annotations/model";
import type { Measurement } from "../../annotations/measure";
import type { PlacedSignature } from "../../annotations/placements";
import { PageView, type PageData } from "./PageView";
import { overBudgetMessage, planMountedPages } from "./planMountedPages";
import { linksFromAnnotations, textBoxesFromItems, type Destination, type LinkArea } from "./textBoxes";
import { clampPage, fitScale, zoomStep } from "./zoom";
import type { FindHighlights } from "../find/FindBar";
import { captureSelection } from "../find/editTools";
import type { SelectionRecord } from "../find/findReplace";
import { PageContextMenu, selectedText } from "./PageContextMenu";

const ZOOM_RENDER_DELAY_MS = 170;
// How long a go-to-page scroll is followed when pages above its target measure a size of their own.
const NAV_SCROLL_MS = 2000;
// A page mounted while the view scrolls loads only once it stayed mounted this long, so that a fast scroll
// across a long document does not load and draw every page it passes.
const SCROLL_SETTLE_MS = 100;

interface ViewerProps {
  doc: DocumentState;
  controller: WindowController;
  showOutline: boolean;
  // False when a parked tab came back: the view keeps its scale instead of fitting the width.
  fitOnOpen: boolean;
  onFitted: () => void;
  openUrl: (url: string) => void;
  highlights?: FindHighlights | null;
  // The page context menu's "Replace selected text…", with the selection as it stood when the menu opened.
  onReplaceSelected?: (selection: SelectionRecord | null) => void;
  replaceBusy?: boolean;
}

interface OpenPageMenu {
  at: { x: number; y: number };
  text: string | null;
  selection: SelectionRecord | null;
}

// Copies text to the clipboard; where the clipboard interface refuses, the page's own copy command.
export function copyText(text: string): void {
  const fallback = () => {
    try {
      document.execCommand("copy");
    } catch {
      // nothing to copy with
    }
  };
  if (navigator.clipboard?.writeText) navigator.clipboard.writeText(text).catch(fallback);
  else fallback();
}

export function Viewer({ doc, controller, showOutline, fitOnOpen, onFitted, openUrl, highlights, onReplaceSelected, replaceBusy = false }: ViewerProps) {
  const [pageMenu, setPageMenu] = useState<OpenPageMenu | null>(null);
  const closePageMenu = useCallback(() => setPageMenu(null), []);
  const [pdf, setPdf] = useState<PDFDocumentProxy | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [sizes, setSizes] = useState<PageSize[]>([]);
  const [outline, setOutline] = useState<OutlineItem[] | null>(null);
  const [preview, setPreview] = useState<number | null>(null);
  const [scroll, setScroll] = useState<{ top: number; height: number } | null>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const cache = useRef(new LruMap<number, PageData>(PAGE_DATA_CACHE_ENTRIES));
  const zoomTimer = useRef<number | undefined>(undefined);
  const frame = useRef<number | undefined>(undefined);
  const warned = useRef<string>("");
  const dpr = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const scale = doc.scale;

  // Opening: a fresh renderer document whenever the bytes change.
  useEffect(() => {
    cache.current.clear();
    setPdf(null);
    setFailure(null);
    setSizes([]);
    setOutline(null);
    const task = openForViewing(doc.bytes);
    const giveBack = lendToFind(doc.bytes, task);
    let live = true;
    task.promise.then(
      async (d) => {
        if (!live) return;
        setPdf(d);
        controller.setView({ pageCount: d.numPages });
        // Page sizes: the first page's stands in for every page until a page is mounted and measures its
        // own, so that opening touches one page whatever the document's length.
        let first: PageSize = { width: 612, height: 792 };
        try {
          const vp = (await d.getPage(1)).getViewport({ scale: 1 });
          first = { width: vp.width, height: vp.height };
        } catch {
          // the default letter size stands in
        }
        if (!live) return;
        setSizes(Array.from({ length: d.numPages }, () => first));
        try {
          const raw = (await d.getOutline()) as RawOutlineNode[] | null;
          const items = await buildOutline(raw, async (dest) => {
            const index = await resolveDestination(d, dest);
            return index !== null && index >= 0 && index < d.numPages ? index : null;
          });
          if (live) setOutline(items);
        } catch {
          if (live) setOutline(null);
        }
      },
      (e: unknown) => live && setFailure(errorText(e)),
    );
    return () => {
      live = false;
      giveBack();
      void task.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc.bytes]);

  const layout = useMemo(() => computeLayout(sizes, scale, dpr), [sizes, scale, dpr]);
  const marks = useMemo(() => markActions(controller), [controller]);
  const layoutRef = useRef<PageLayoutEntry[]>(layout);
  layoutRef.current = layout;

  // Sizes the mounted pages measured, put in once a frame. The page at the top of the view keeps its place
  // on screen, unless a go-to-page scroll is under way: that one is aimed again at its page's new place.
  const measured = useRef(new Map<number, PageSize>());
  const measureFrame = useRef<number | undefined>(undefined);
  const anchor = useRef<{ before: PageLayoutEntry[]; scrollTop: number } | null>(null);
  const navTarget = useRef<{ page: number; until: number } | null>(null);
  const onMeasured = useCallback((pageNumber: number, size: PageSize) => {
    measured.current.set(pageNumber, size);
    if (measureFrame.current !== undefined) return;
    measureFrame.current = requestAnimationFrame(() => {
      measureFrame.current = undefined;
      const batch = measured.current;
      measured.current = new Map();
      setSizes((prev) => {
        const next = withMeasuredSizes(prev, batch);
        if (next !== prev && areaRef.current) anchor.current = { before: layoutRef.current, scrollTop: areaRef.current.scrollTop };
        return next;
      });
    });
  }, []);
  useEffect(() => () => cancelAnimationFrame(measureFrame.current ?? 0), []);
  useLayoutEffect(() => {
    const held = anchor.current;
    const area = areaRef.current;
    anchor.current = null;
    if (!held || !area) return;
    const target = navTarget.current;
    if (target !== null && Date.now() < target.until && layout[target.page - 1]) {
      area.scrollTo({ top: layout[target.page - 1].top, behavior: "smooth" });
      return;
    }
    const top = anchoredScrollTop(held.before, layout, held.scrollTop);
    if (Math.abs(top - area.scrollTop) >= 1) area.scrollTop = top;
  }, [layout]);

  // Fit the width once the first page size is known, unless a parked tab came back.
  useEffect(() => {
    if (!fitOnOpen || sizes.length === 0) return;
    const area = areaRef.current;
    if (!area) return;
    const first = sizes[0];
    const s = fitScale(1, first, { width: area.clientWidth, height: area.clientHeight }, true);
    if (s !== null) controller.setView({ scale: s });
    onFitted();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sizes.length > 0, fitOnOpen]);

  // When the view last scrolled: a page mounted in the middle of a scroll waits a moment before loading.
  const lastScrollAt = useRef(0);
  const scrolling = useCallback(() => performance.now() - lastScrollAt.current < SCROLL_SETTLE_MS, []);
  const onScroll = useCallback(() => {
    lastScrollAt.current = performance.now();
    if (frame.current !== undefined) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      const area = areaRef.current;
      if (!area) return;
      setScroll({ top: area.scrollTop, height: area.clientHeight });
      const target = navTarget.current;
      const entry = target ? layout[target.page - 1] : undefined;
      if (target && (!entry || Date.now() >= target.until || Math.abs(entry.top - area.scrollTop) < 2)) navTarget.current = null;
      controller.setView({ currentPage: mostVisiblePage(layout, area.scrollTop, area.clientHeight) });
    });
  }, [controller, layout]);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const observer = new ResizeObserver(onScroll);
    observer.observe(area);
    return () => observer.disconnect();
  }, [onScroll]);

  useEffect(() => onScroll(), [layout, onScroll]);

  // The scroll area's position as last reported, or as it stands now before the first report: with a
  // thousand pages, mounting every page until the first scroll event would render them all.
  const area = areaRef.current;
  const view = scroll ?? (area && area.clientHeight > 0 ? { top: area.scrollTop, height: area.clientHeight } : null);
  const plan = useMemo(
    () => (view ? planMountedPages(layout, view.top, view.height, dpr) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [layout, view?.top, view?.height, dpr],
  );
  useEffect(() => {
    if (!plan?.overBudget) return;
    const message = overBudgetMessage(plan.bytes);
    if (warned.current === message) return;
    warned.current = message;
    console.warn(message);
  }, [plan]);

  const pageData = useCallback(
    async (page: PDFPageProxy): Promise<PageData> => {
      const hit = cache.current.get(page.pageNumber);
      if (hit) return hit;
      let textBoxes: Rect[] = [];
      let links: LinkArea[] = [];
      try {
        const content = await page.getTextContent();
        textBoxes = textBoxesFromItems(content.items as { transform?: number[]; width?: number; height?: number }[]);
      } catch {
        textBoxes = [];
      }
      try {
        links = linksFromAnnotations(await page.getAnnotations({ intent: "display" }));
      } catch {
        links = [];
      }
      const data = { textBoxes, links };
      cache.current.set(page.pageNumber, data);
      return data;
    },
    [],
  );

  const goToPage = useCallback(
    (n: number) => {
      const page = clampPage(n, layout.length);
      if (page === null) return;
      controller.setView({ currentPage: page });
      navTarget.current = { page, until: Date.now() + NAV_SCROLL_MS };
      areaRef.current?.scrollTo({ top: layout[page - 1].top, behavior: "smooth" });
    },
    [controller, layout],
  );

  const setScaleWithPreview = useCallback(
    (next: number) => {
      setPreview(next);
      controller.setPreviewScale(next);
      window.clearTimeout(zoomTimer.current);
      zoomTimer.current = window.setTimeout(() => {
        setPreview(null);
        controller.setPreviewScale(null);
        controller.setView({ scale: next });
      }, ZOOM_RENDER_DELAY_MS);
    },
    [controller],
  );

  const commands = useMemo<ViewerCommands>(
    () => ({
      zoom(action) {
        const current = preview ?? scale;
        if (action === "zoom_in" || action === "zoom_out") {
          setScaleWithPreview(zoomStep(current, action === "zoom_in" ? 1 : -1));
          return;
        }
        if (action === "zoom_actual") {
          setScaleWithPreview(1);
          return;
        }
        const area = areaRef.current;
        const entry = layout[doc.currentPage - 1];
        const canvas = areaRef.current?.querySelector<HTMLCanvasElement>(`.page[data-page="${doc.currentPage}"] canvas`);
        const size = canvas && canvas.clientWidth > 0 ? { width: canvas.clientWidth, height: canvas.clientHeight } : entry;
        if (!area || !size) return;
        const s = fitScale(current, size, { width: area.clientWidth, height: area.clientHeight }, action === "zoom_fit_width");
        if (s !== null) setScaleWithPreview(s);
      },
      goToPage,
      selectAll() {
        const area = areaRef.current;
        const selection = window.getSelection();
        if (!area || !selection) return;
        selection.selectAllChildren(area);
        if (plan?.range && (plan.range.first > 1 || plan.range.last < layout.length)) {
          controller.setStatusNote(
            `Selected text on pages ${plan.range.first}\u2013${plan.range.last} of ${layout.length} (the pages currently in view)`,
          );
          window.setTimeout(() => controller.setStatusNote(null), 5000);
        }
      },
      currentPageLaidOut() {
        return layout.length >= doc.currentPage && layout.length > 0;
      },
    }),
    [preview, scale, layout, doc.currentPage, goToPage, plan, controller, setScaleWithPreview],
  );
  useEffect(() => {
    controller.viewer = commands;
    return () => {
      if (controller.viewer === commands) controller.viewer = null;
    };
  }, [controller, commands]);

  // The active match is brought into view: its page centred, or the match itself where the centred page
  // would not show it, once its page has placed the box (the page reports it when loaded, before this
  // effect runs).
  const activeMatchPage = highlights?.activePage ?? null;
  const activeBox = highlights && activeMatchPage !== null ? highlights.byPage.get(activeMatchPage)?.find((h) => h.active) : undefined;
  const placedMatch = useRef<{ rect: Rect; box: { y: number; height: number } } | null>(null);
  const scrollToMatch = useCallback((page: number, box: { y: number; height: number } | null) => {
    const area = areaRef.current;
    const entry = layoutRef.current[page];
    if (!area || !entry) return;
    area.scrollTo({ top: matchScrollTop(entry, area.clientHeight, box), behavior: "smooth" });
  }, []);
  // A match placed again (a zoom, the page mounted anew) is not scrolled to again: the user's view stays.
  const onActiveMatchPlaced = useCallback(
    (pageNumber: number, rect: Rect, box: { y: number; height: number }) => {
      const placedBefore = placedMatch.current?.rect === rect;
      placedMatch.current = { rect, box };
      if (!placedBefore) scrollToMatch(pageNumber - 1, box);
    },
    [scrollToMatch],
  );
  useEffect(() => {
    if (activeMatchPage === null) return;
    const placed = placedMatch.current;
    scrollToMatch(activeMatchPage, placed && activeBox && placed.rect === activeBox.rect ? placed.box : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeMatchPage, activeBox, layout.length]);

  const onLink = useCallback(
    (link: LinkArea) => {
      if (link.url) {
        openUrl(link.url);
        return;
      }
      if (link.dest === undefined || !pdf) return;
      void resolveDestination(pdf, link.dest).then((index) => {
        if (index !== null && index >= 0 && index < pdf.numPages) goToPage(index + 1);
      });
    },
    [pdf, goToPage, openUrl],
  );

  if (failure !== null) return <div className="viewer-message">Failed to open PDF: {failure}</div>;

  const previewFactor = preview !== null ? preview / scale : 1;
  return (
    <div className="viewer">
      {showOutline && (
        <OutlinePanel outline={outline} currentPage={doc.currentPage} onGoToPage={(index) => goToPage(index + 1)} />
      )}
      <div
        className="scroll-area"
        ref={areaRef}
        onScroll={onScroll}
        data-testid="scroll-area"
        onContextMenu={(e) => {
          if (!pdf) return;
          e.preventDefault();
          const selection = window.getSelection();
          setPageMenu({ at: { x: e.clientX, y: e.clientY }, text: selectedText(selection), selection: captureSelection(selection) });
        }}
      >
        {!pdf && <div className="viewer-message">Loading…</div>}
        <div className="pages" style={{ height: scrollHeight(layout) }}>
          {pdf &&
            // Only the mounted pages have a slot: the others are empty space in the scroll area's height, so a
            // scroll of a long document re-renders a few pages rather than a slot for every page.
            (plan?.range ? layout.slice(plan.range.first - 1, plan.range.last) : layout).map((entry) => (
                <div
                  key={entry.page}
                  className="page-slot"
                  style={{
                    top: entry.top + AREA_PADDING_TOP,
                    width: entry.width,
                    height: entry.height,
                    transform: previewFactor !== 1 ? `scale(${previewFactor})` : undefined,
                    transformOrigin: "top center",
                    pointerEvents: preview !== null ? "none" : undefined,
                  }}
                >
                  <PageView
                      doc={pdf}
                      pageNumber={entry.page}
                      scale={scale}
                      dpr={dpr}
                      previewing={preview !== null}
                      tool={doc.tool}
                      regions={doc.regions.filter((r) => r.page === entry.page - 1)}
                      pageData={pageData}
                      onMeasured={onMeasured}
                      loadDelay={() => (scrolling() ? SCROLL_SETTLE_MS : 0)}
                      onRedactRegion={(page, rects) => controller.addRegions(page, rects)}
                      onDeleteRegion={(page, index) => controller.deleteRegion(page, index)}
                      onLink={onLink}
                      highlights={highlights?.byPage.get(entry.page - 1)}
                      onActiveMatchPlaced={onActiveMatchPlaced}
                      annotations={(doc.annotations as Annotation[]).filter((a) => a.page === entry.page - 1)}
                      placements={(doc.placedSigs as PlacedSignature[]).filter((p) => p.page === entry.page - 1)}
                      measurements={(doc.measurements as Measurement[]).filter((m) => m.page === entry.page - 1)}
                      calibration={doc.calibration ?? null}
                      marks={marks}
                  />
                </div>
              ))}
        </div>
      </div>
      {pageMenu && (
        <PageContextMenu
          at={pageMenu.at}
          selectedText={pageMenu.text}
          replaceDisabled={replaceBusy || !onReplaceSelected || pageMenu.selection === null}
          onCopy={copyText}
          onReplaceSelected={() => onReplaceSelected?.(pageMenu.selection)}
          onSelectAll={() => commands.selectAll()}
          onClose={closePageMenu}
        />
      )}
    </div>
  );
}

// A destination to a zero-based page index: a named destination is looked up first; the first element
// of an explicit one is a page number or a page reference.
export async function resolveDestination(pdf: PDFDocumentProxy, dest: Destination): Promise<number | null> {
  try {
    const explicit = typeof dest === "string" ? await pdf.getDestination(dest) : dest;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const target = explicit[0] as unknown;
    if (typeof target === "number") return Number.isInteger(target) ? target : null;
    if (target && typeof target === "object") return await pdf.getPageIndex(target as { num: number; gen: number });
    return null;
  } catch {
    return null;
  }
}
