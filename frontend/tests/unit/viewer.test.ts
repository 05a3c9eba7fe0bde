import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { PageContextMenu, selectedText } from "../../src/editor/viewer/PageContextMenu";
import { anchoredScrollTop, computeLayout, matchScrollTop, withMeasuredSizes } from "../../src/editor/viewer/layout";
import { overBudgetMessage, planMountedPages } from "../../src/editor/viewer/planMountedPages";
import { clampPage, fitScale, zoomStep } from "../../src/editor/viewer/zoom";
import { mergeContainedLines, regionsForDrag, snapToTextLines } from "../../src/editor/viewer/snap";
import { linksFromAnnotations, spanUnderRegion, textBoxesFromItems } from "../../src/editor/viewer/textBoxes";
import { buildOutline, currentOutlineId, visibleRows, type RawOutlineNode } from "../../src/editor/viewer/outline";
import { LruMap } from "../../src/editor/viewer/lru";
import { cssRectToPdf, deleteHandle, pdfRectToCss } from "../../src/editor/viewer/coords";

const letter = { width: 612, height: 792 };

describe("layout and the mounted-page budget", () => {
  it("sizes pages as their canvases and stacks them 16 px apart", () => {
    const layout = computeLayout([letter, letter], 1.5, 2);
    expect(layout[0]).toEqual({ page: 1, top: 0, bottom: 1188, height: 1188, width: 918 });
    expect(layout[1].top).toBe(1188 + 16);
    // floor(w·s·d) / d
    expect(computeLayout([{ width: 100.3, height: 50 }], 1.1, 2)[0].width).toBe(Math.floor(100.3 * 1.1 * 2) / 2);
  });

  it("mounts only the pages near the viewport of a 600-page document at scale 4", () => {
    const layout = computeLayout(Array(600).fill(letter), 4, 2);
    const top = layout[299].top;
    const plan = planMountedPages(layout, top, 900, 2);
    expect(plan.range).not.toBeNull();
    expect(plan.range!.first).toBeLessThanOrEqual(300);
    expect(plan.range!.last).toBeGreaterThanOrEqual(300);
    expect(plan.range!.last - plan.range!.first).toBeLessThan(5);
    expect(plan.bytes).toBeLessThanOrEqual(400_000_000);
    expect(plan.overBudget).toBe(false);
  });

  it("keeps a page whose canvas alone is over the budget, and says so", () => {
    const layout = computeLayout([{ width: 14400, height: 14400 }], 4, 1);
    const plan = planMountedPages(layout, 0, 900, 1);
    expect(plan.range).toEqual({ first: 1, last: 1 });
    expect(plan.overBudget).toBe(true);
    expect(overBudgetMessage(plan.bytes)).toBe(
      `viewer: visible pages alone use ~${Math.round(plan.bytes / 1e6)} MB, over the mounted-page budget`,
    );
  });

  it("trims the farther end first and mounts the whole overscan when it fits", () => {
    const layout = computeLayout(Array(20).fill(letter), 1, 1);
    const plan = planMountedPages(layout, layout[10].top, 800, 1);
    expect(plan.trimmed).toBe(false);
    expect(plan.range).toEqual({ first: 10, last: 12 });
    const tight = planMountedPages(layout, layout[10].top, 800, 1, 612 * 792 * 4 * 2);
    expect(tight.trimmed).toBe(true);
    expect(tight.range).toEqual({ first: 11, last: 12 });
  });
});

describe("page sizes measured as pages mount", () => {
  const sizes = Array(6).fill(letter);
  const landscape = { width: 792, height: 612 };

  it("puts in only sizes that differ, keeping the array when none does", () => {
    expect(withMeasuredSizes(sizes, new Map([[2, { ...letter }]]))).toBe(sizes);
    expect(withMeasuredSizes(sizes, new Map([[0, landscape], [7, landscape]]))).toBe(sizes);
    const next = withMeasuredSizes(sizes, new Map([[3, landscape]]));
    expect(next).not.toBe(sizes);
    expect(next[2]).toEqual(landscape);
    expect(sizes[2]).toEqual(letter);
    expect(next.filter((s) => s === letter)).toHaveLength(5);
  });

  it.each([
    // [changed page, view top in page 4 at offset 100]: a page above moves the view by its change in height
    ["a page above the view", 2, -180],
    ["the page at the top of the view", 4, 0],
    ["a page below the view", 6, 0],
  ])("keeps the page at the top of the view in place when %s changes size", (_name, page, shift) => {
    const before = computeLayout(sizes, 1, 1);
    const after = computeLayout(withMeasuredSizes(sizes, new Map([[page, landscape]])), 1, 1);
    const top = before[3].top + 100;
    expect(anchoredScrollTop(before, after, top)).toBe(top + shift);
    expect(anchoredScrollTop(before, after, 0)).toBe(0);
  });
});

describe("zoom and navigation", () => {
  it.each([
    [3.9, 1, 4],
    [4, 1, 4],
    [0.5, -1, 0.4],
    [1.2, 1, 1.4],
    [1.25, -1, 1.05],
  ])("zoom from %f by %i gives %f", (from, dir, to) => {
    expect(zoomStep(from, dir as 1 | -1)).toBe(to);
  });

  it("fits width and page, clamped to 4", () => {
    expect(fitScale(1, { width: 100, height: 100 }, { width: 548, height: 1000 }, true)).toBe(4); // would be 5
    expect(fitScale(1.2, { width: 734.4, height: 950.4 }, { width: 782.4, height: 600 }, true)).toBe(1.2);
    expect(fitScale(1, { width: 612, height: 792 }, { width: 1000, height: 300 }, false)).toBe(0.4);
    expect(fitScale(1, { width: 612, height: 792 }, { width: 1000, height: 440 }, false)).toBe(0.49);
    expect(fitScale(1, { width: 0, height: 792 }, { width: 1000, height: 1000 }, false)).toBeNull();
  });

  it.each([
    [0, 12, 1],
    [9999, 12, 12],
    [3.6, 12, 4],
    [Number.NaN, 12, 1],
    [5, 0, null],
  ])("going to page %f of %i gives %s", (n, count, page) => {
    expect(clampPage(n, count)).toBe(page);
  });

  // A page 1,000 pixels tall from 500 down, its slot 24 pixels lower: centred in a view of 400 it shows its
  // pixels 276 to 676.
  const tall = { page: 2, top: 500, bottom: 1500, height: 1000, width: 700 };
  it.each([
    ["a page that fits is centred", 1200, null, 400],
    ["a page that fits is centred whatever the box", 1200, { y: 40, height: 20 }, 400],
    ["a taller page whose box is not placed yet is centred", 400, null, 800],
    ["a taller page is centred where that shows the box", 400, { y: 500, height: 20 }, 800],
    ["the box above what the centred page shows is centred", 400, { y: 100, height: 20 }, 500 + 24 + 110 - 200],
    ["the box below it is centred", 400, { y: 900, height: 20 }, 500 + 24 + 910 - 200],
    ["never above the top", 400, { y: -900, height: 20 }, 0],
  ])("the active match: %s", (_what, view, box, top) => {
    expect(matchScrollTop(tall, view as number, box as { y: number; height: number } | null)).toBe(top);
  });
});

describe("Redact regions snapped to text lines", () => {
  // Three lines of text, 12 pt high, each line two words.
  const boxes = [
    { x: 72, y: 700, width: 60, height: 12 },
    { x: 140, y: 700, width: 80, height: 12 },
    { x: 72, y: 680, width: 70, height: 12 },
    { x: 150, y: 680, width: 90, height: 12 },
    { x: 72, y: 660, width: 50, height: 12 },
    { x: 130, y: 660, width: 60, height: 12 },
  ];

  it("a drag over empty space yields exactly the drag rectangle", () => {
    const drag = { x: 300, y: 300, width: 50, height: 40 };
    expect(regionsForDrag(drag, boxes)).toEqual([drag]);
  });

  it.each([
    [2.9, 10, 0],
    [10, 2.9, 0],
    [3, 3, 1],
  ])("a drag of %f × %f points adds %i regions", (width, height, count) => {
    expect(regionsForDrag({ x: 300, y: 300, width, height }, boxes).length).toBe(count);
  });

  it("a drag across three lines: the first from the drag's left edge, the last to its right edge, the middle whole", () => {
    const drag = { x: 100, y: 665, width: 60, height: 40 };
    const lines = snapToTextLines(drag, boxes);
    expect(lines).toEqual([
      { x: 100, y: 700, width: 120, height: 12 },
      { x: 72, y: 680, width: 168, height: 12 },
      { x: 72, y: 660, width: 88, height: 12 },
    ]);
    // None lies inside the drag: the drag itself and each line.
    expect(mergeContainedLines(drag, lines)).toEqual([drag, ...lines]);
  });

  it("lines inside the drag merge with it", () => {
    const drag = { x: 60, y: 676, width: 200, height: 20 };
    const regions = regionsForDrag(drag, boxes);
    expect(regions).toEqual([{ x: 60, y: 676, width: 200, height: 20 }]);
  });
});

describe("text boxes, links and the hiding rule", () => {
  it("keeps upright, unmirrored items only", () => {
    const items = [
      { transform: [12, 0, 0, 12, 72, 700], width: 50, height: 12 },
      { transform: [0, 12, -12, 0, 72, 700], width: 50, height: 12 }, // rotated
      { transform: [-12, 0, 0, 12, 72, 700], width: 50, height: 12 }, // mirrored
      { transform: [12, 0, 0, -12, 72, 700], width: 50, height: 12 }, // flipped
      { transform: [12, 0, 0, 12, 72, 700], width: 0, height: 12 },
      { transform: [12, 0.1, 0, 12, 72, 650], width: 30, height: 12 }, // within 2 % of upright
    ];
    expect(textBoxesFromItems(items)).toEqual([
      { x: 72, y: 700 - 2.4, width: 50, height: 12 },
      { x: 72, y: 650 - 2.4, width: 30, height: 12 },
    ]);
  });

  it("makes links only of http and https addresses and of destinations", () => {
    const links = linksFromAnnotations([
      { subtype: "Link", rect: [10, 10, 50, 20], url: "https://example.com/a b" },
      { subtype: "Link", rect: [10, 30, 50, 40], url: "file:///etc/passwd" },
      { subtype: "Link", rect: [10, 50, 50, 60], url: "javascript:alert(1)" },
      { subtype: "Link", rect: [50, 80, 10, 70], dest: "chapter2" },
      { subtype: "Link", rect: [10, 90, 10, 95], dest: [0] },
      { subtype: "Text", rect: [10, 10, 50, 20], url: "https://example.com" },
    ]);
    expect(links).toEqual([
      { rect: { x: 10, y: 10, width: 40, height: 10 }, url: "https://example.com/a%20b" },
      { rect: { x: 10, y: 70, width: 40, height: 10 }, dest: "chapter2" },
    ]);
  });

  it.each([
    [{ x: 0, y: 0, width: 100, height: 10 }, { x: 80, y: 0, width: 100, height: 10 }, true],
    [{ x: 0, y: 0, width: 100, height: 10 }, { x: 86, y: 0, width: 100, height: 10 }, false],
    [{ x: 0, y: 0, width: 100, height: 10 }, { x: 0, y: 8.6, width: 100, height: 10 }, false],
    [{ x: 0, y: 0, width: 100, height: 10 }, { x: 40, y: 2, width: 5, height: 5 }, true],
  ])("span %o under region %o: %s", (span, region, hidden) => {
    expect(spanUnderRegion(span, region)).toBe(hidden);
  });
});

describe("coordinates", () => {
  // A viewport of a /Rotate 90 letter page at scale s·d (as the renderer builds it).
  function rotated90(scale: number) {
    return {
      convertToViewportPoint: (x: number, y: number) => [y * scale, x * scale],
      convertToPdfPoint: (vx: number, vy: number) => [vy / scale, vx / scale],
    };
  }

  it.each([1, 2])("round-trips a rectangle through a rotated viewport at device ratio %i", (d) => {
    const vp = rotated90(1.5 * d);
    const pdf = { x: 100, y: 200, width: 50, height: 20 };
    const css = pdfRectToCss(vp, d, pdf);
    expect(css).toEqual({ x: 300, y: 150, width: 30, height: 75 });
    expect(cssRectToPdf(vp, d, css)).toEqual(pdf);
  });

  it("keeps the delete handle of a top-left region on the page", () => {
    const h = deleteHandle({ x: 0, y: 0, width: 40, height: 10 }, 1.2, { width: 600, height: 800 });
    expect(h.r).toBeCloseTo(8.4);
    expect(h.cx - h.r).toBeGreaterThanOrEqual(0);
    expect(h.cy - h.r).toBeGreaterThanOrEqual(0);
    expect(deleteHandle({ x: 100, y: 100, width: 1, height: 1 }, 10, letter).r).toBe(9);
    expect(deleteHandle({ x: 100, y: 100, width: 1, height: 1 }, 0.4, letter).r).toBe(4);
  });
});

describe("outline", () => {
  const resolveAll = async (dest: unknown) => (Array.isArray(dest) ? (dest[0] as number) : null);

  it("reads at most 2,000 items and no deeper than 33 levels", async () => {
    const many: RawOutlineNode[] = Array.from({ length: 2500 }, (_, i) => ({ title: `Item ${i}`, dest: [0] }));
    const outline = (await buildOutline(many, resolveAll))!;
    expect(outline.length).toBe(2000);

    let deep: RawOutlineNode = { title: "level 40" };
    for (let level = 39; level >= 0; level--) deep = { title: `level ${level}`, items: [deep] };
    const rows = visibleRows((await buildOutline([deep], resolveAll))!, new Set());
    expect(rows.length).toBe(33);
    expect(rows[rows.length - 1].item.title).toBe("level 32");
  });

  it("trims titles, names untitled items, drops URL-only destinations, and finds the current row", async () => {
    const outline = (await buildOutline(
      [
        { title: "  Intro  ", dest: [0] },
        { title: "", dest: [2], items: [{ title: "Child", dest: [3] }] },
        { title: "Web", url: "https://example.com" },
        { title: "Missing", dest: "nowhere", items: [{ title: "Deep", dest: [5] }] },
      ],
      resolveAll,
    ))!;
    expect(outline.map((o) => [o.id, o.title, o.pageIndex])).toEqual([
      ["0", "Intro", 0],
      ["1", "(Untitled)", 2],
      ["2", "Web", null],
      ["3", "Missing", null],
    ]);
    expect(outline[1].children[0].id).toBe("1.0");
    const rows = visibleRows(outline, new Set(["1"]));
    expect(rows.map((r) => r.item.id)).toEqual(["0", "1", "2", "3", "3.0"]);
    expect(currentOutlineId(rows, 4)).toBe("1");
    expect(currentOutlineId(rows, 6)).toBe("3.0");
    expect(await buildOutline([], resolveAll)).toBeNull();
  });
});

describe("page data cache", () => {
  it("drops the least recently used entry when full", () => {
    const lru = new LruMap<number, string>(2);
    lru.set(1, "a");
    lru.set(2, "b");
    expect(lru.get(1)).toBe("a");
    lru.set(3, "c");
    expect(lru.get(2)).toBeUndefined();
    expect(lru.get(1)).toBe("a");
    expect(lru.get(3)).toBe("c");
  });
});

describe("the page context menu", () => {
  const selection = (text: string, collapsed = false) => ({ isCollapsed: collapsed, rangeCount: 1, toString: () => text }) as unknown as Selection;
  const menu = (text: string | null, replaceDisabled: boolean) =>
    renderToStaticMarkup(
      createElement(PageContextMenu, {
        at: { x: 10, y: 20 },
        selectedText: text,
        replaceDisabled,
        onCopy: () => undefined,
        onReplaceSelected: () => undefined,
        onSelectAll: () => undefined,
        onClose: () => undefined,
      }),
    );
  // The items in order, each with whether it is disabled.
  const items = (html: string) =>
    [...html.matchAll(/<button([^>]*)><span>([^<]*)<\/span>(?:<span class="shortcut">([^<]*)<\/span>)?/g)].map((m) => [
      m[2],
      m[1].includes(' disabled=""'),
      m[3] ?? null,
    ]);

  it.each([
    ["a word selected", selection("Jones"), "Jones", false],
    ["blank text", selection("  \n "), null, true],
    ["a collapsed selection", selection("Jones", true), null, true],
    ["no selection", null, null, true],
  ])("offers Copy and Replace selected text… only with non-blank text selected: %s", (_name, sel, text, disabled) => {
    expect(selectedText(sel)).toBe(text);
    expect(items(menu(selectedText(sel), false))).toEqual([
      ["Copy", disabled, "Ctrl+C"],
      ["Replace selected text…", disabled, null],
      ["Select all", false, "Ctrl+A"],
    ]);
  });

  it("leaves Replace selected text… disabled while the text tools are busy", () => {
    expect(items(menu("Jones", true)).map(([label, off]) => [label, off])).toEqual([
      ["Copy", false],
      ["Replace selected text…", true],
      ["Select all", false],
    ]);
  });
});
