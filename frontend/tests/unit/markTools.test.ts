// The markup, note, text and ink tools' geometry; moving and resizing marks through the editor's history;
// a parked tab's review session.
import fontkit from "@pdf-lib/fontkit";
import { afterEach, describe, expect, it, vi } from "vitest";
import { getMarkSettings, markActions, placedAt } from "../../src/annotations/MarksOverlay";
import { calibrate, measurementText, snap45 } from "../../src/annotations/measure";
import { BLACK, HIGHLIGHT_COLOR, RED, annotationTexts, type Annotation, type Point } from "../../src/annotations/model";
import type { PlacedSignature, SavedSignature } from "../../src/annotations/placements";
import {
  annotationAnchor,
  extendStroke,
  freeTextAt,
  inkAnnotation,
  markupAnnotation,
  movedAnnotation,
  movedPlacement,
  noteAt,
  resizeFactor,
  resizedAnnotation,
  resizedPlacement,
  unencodableCount,
} from "../../src/annotations/tools";
import { createReviewSessions } from "../../src/sessions/reviewSessions";
import { setTransport } from "../../src/shell/bridge/transport";
import { dialogs } from "../../src/shell/dialogs/dialogQueue";
import { tabDocument } from "../../src/shell/documents/workspace";
import { WindowController } from "../../src/shell/window/controller";
import { FakeTransport } from "./fakeTransport";
import { frontendFile } from "./nodeTools";
import { textPdf } from "./pdfText";
import { quietWindowServices } from "./quietWindow";

afterEach(() => setTransport(undefined));
// The window's renderer is the browser build; these tests never draw a page.
vi.mock("../../src/editor/viewer/pdf", () => ({
  openDocument: async () => {
    throw new Error("no renderer here");
  },
  openForViewing: async () => {
    throw new Error("no renderer here");
  },
}));

const shape = (over: Partial<Extract<Annotation, { kind: "shape" }>>): Extract<Annotation, { kind: "shape" }> => ({
  id: "s",
  page: 0,
  kind: "shape",
  shape: "rect",
  a: [100, 100],
  b: [160, 140],
  color: RED,
  width: 2,
  ...over,
});

describe("adding with the tools", () => {
  // Two text lines: "Alice Smith" at (72, 700) and "owes money" at (72, 680), each 10 points high.
  const boxes = [
    { x: 72, y: 698, width: 60, height: 10 },
    { x: 72, y: 678, width: 62, height: 10 },
  ];
  it.each<[string, string, { x: number; y: number; width: number; height: number }, unknown]>([
    ["a highlight over two lines snaps to both", "highlight", { x: 100, y: 680, width: 100, height: 25 }, [
      { x: 100, y: 698, width: 32, height: 10 },
      { x: 72, y: 678, width: 62, height: 10 },
    ]],
    ["an underline away from text keeps the drag", "underline", { x: 300, y: 300, width: 40, height: 5 }, [{ x: 300, y: 300, width: 40, height: 5 }]],
    ["a drag under 3 points tall adds nothing", "strikeout", { x: 72, y: 700, width: 50, height: 2.9 }, null],
    ["a drag under 3 points wide adds nothing", "squiggly", { x: 72, y: 690, width: 2, height: 20 }, null],
  ])("%s", (_, kind, drag, quads) => {
    const a = markupAnnotation(2, kind as "highlight", drag, boxes);
    if (quads === null) return expect(a).toBeNull();
    expect(a).toMatchObject({ page: 2, kind, quads, color: kind === "highlight" ? HIGHLIGHT_COLOR : RED });
  });

  it.each<[string, string, string | null]>([
    ["a note of block characters only adds nothing", "\u2588\u2588 \u25a0", null],
    ["a word and a block character keeps the word", "word \u2588", "word"],
    ["white space around a text is trimmed", "  two\nlines \n", "two\nlines"],
  ])("%s", (_, typed, kept) => {
    expect(noteAt(0, [50, 60], typed)).toEqual(kept === null ? null : { id: expect.any(String), page: 0, kind: "note", x: 50, y: 60, text: kept });
    const free = freeTextAt(0, [50, 60], typed);
    expect(free).toEqual(
      kept === null ? null : { id: expect.any(String), page: 0, kind: "freetext", x: 47, y: 60 + 3 + 0.905 * 14, text: kept, size: 14, color: BLACK },
    );
  });

  it("counts what the free-text font cannot encode, read from the font itself", () => {
    const font = fontkit.create(frontendFile("src/fonts/LiberationSans-Regular.ttf"));
    const charset = new Set(font.characterSet);
    const n = unencodableCount("Zoë signs \u6f22\nhere \u2603", charset);
    expect(n).toBe(2);
    expect(annotationTexts.unencodable(1)).toBe("1 character can\u2019t be embedded and will appear as ? in the saved file.");
  });

  it("records a freehand position only beyond 1.5 pixels and keeps thin dark strokes thin", () => {
    let stroke: Point[] = [[10, 10]];
    for (const p of [[11, 11], [11.5, 10], [12, 10], [12, 12]] as Point[]) stroke = extendStroke(stroke, p) ?? stroke;
    expect(stroke).toEqual([[10, 10], [12, 10], [12, 12]]);
    expect(inkAnnotation(0, [[1, 1]], RED, 2)).toBeNull();
    expect(inkAnnotation(0, stroke, BLACK, 8)).toMatchObject({ kind: "ink", width: 4, color: BLACK, points: stroke });
    expect(inkAnnotation(0, stroke, RED, 8)).toMatchObject({ width: 8 });
  });
});

describe("placing a signature or stamp", () => {
  const signature: SavedSignature = { kind: "typed", id: "s", name: "S", createdAt: "t", aspect: 0.5, text: "S", color: "black" };
  const settings = { ...getMarkSettings(), signature, signatureWidth: 180 };
  it.each<[string, [number, number], number[]]>([
    ["near the right edge", [600, 400], [0, 0, 612, 792]],
    ["near the bottom left", [-20, 10], [0, 0, 612, 792]],
    ["above the top", [100, 900], [0, 0, 612, 792]],
    ["past the corner of a crop box that does not start at 0", [390, 60], [50, 50, 400, 500]],
  ])("pressed %s: the mark lies whole inside the page's visible box", (_name, at, box) => {
    const placed = placedAt(0, at, settings, new Date(), "signature", box)!;
    const { x, y, width, height } = placed.rect;
    expect([width, height]).toEqual([180, 90]);
    expect(x).toBeGreaterThanOrEqual(box[0]);
    expect(y).toBeGreaterThanOrEqual(box[1]);
    expect(x + width).toBeLessThanOrEqual(box[2]);
    expect(y + height).toBeLessThanOrEqual(box[3]);
  });

  it("a mark wider than the page is made smaller with its shape kept, and a press inside the page is where it goes", () => {
    const wide = placedAt(0, [10, 100], { ...settings, signatureWidth: 360 }, new Date(), "signature", [0, 0, 200, 300])!;
    expect(wide.rect).toEqual({ x: 0, y: 0, width: 200, height: 100 });
    expect(placedAt(0, [100, 400], settings, new Date(), "signature", [0, 0, 612, 792])!.rect).toEqual({ x: 100, y: 310, width: 180, height: 90 });
  });
});

describe("the Measure tool's geometry", () => {
  it.each<[string, Point, number]>([
    ["a shallow drag snaps flat", [100, 3], 0],
    ["a near-diagonal drag snaps to 45°", [70, 72], 45],
    ["a drag down snaps straight down", [-2, -50], -90],
  ])("%s, keeping its length", (_, end, degrees) => {
    const [x, y] = snap45([10, 10], [10 + end[0], 10 + end[1]]);
    const length = Math.hypot(end[0], end[1]);
    expect(x).toBeCloseTo(10 + length * Math.cos((degrees * Math.PI) / 180), 9);
    expect(y).toBeCloseTo(10 + length * Math.sin((degrees * Math.PI) / 180), 9);
  });

  it("labels a stored measurement in the display unit and the drawing scale", () => {
    const inch = { id: "m", page: 0, mode: "distance" as const, points: [[72, 440], [144, 440]] as Point[] };
    expect(measurementText(inch, "cm", null)).toBe("\u2248 2.54 cm");
    expect(measurementText({ ...inch, mode: "area", points: [[0, 0], [144, 0], [144, 144], [0, 144]] }, "in", null)).toBe("\u2248 4.00 in\u00b2");
    expect(measurementText(inch, "ft", calibrate(72, 2, "ft"))).toBe("\u2248 2.00 ft");
  });
});

describe("moving and resizing", () => {
  const ink: Annotation = { id: "i", page: 0, kind: "ink", points: [[10, 50], [30, 20], [40, 45]], color: RED, width: 2 };
  const free: Annotation = { id: "f", page: 0, kind: "freetext", x: 10, y: 200, text: "Hi", size: 14, color: BLACK };
  const cloud = shape({ shape: "cloud", points: [[100, 100], [200, 100], [200, 200], [100, 200]], a: [100, 100], b: [200, 200] });

  it.each<[string, Annotation, unknown]>([
    ["a note shifts its point", { id: "n", page: 0, kind: "note", x: 5, y: 6, text: "t" }, { x: 15, y: 1 }],
    ["free text shifts its point", free, { x: 20, y: 195 }],
    ["ink shifts every point", ink, { points: [[20, 45], [40, 15], [50, 40]] }],
    ["a path shape shifts its corners and every vertex", cloud, { a: [110, 95], b: [210, 195], points: [[110, 95], [210, 95], [210, 195], [110, 195]] }],
  ])("%s", (_, a, moved) => {
    expect(movedAnnotation(a, 10, -5)).toMatchObject(moved as object);
  });

  it("does not move markup, and a move of nothing changes nothing", () => {
    expect(movedAnnotation({ id: "h", page: 0, kind: "highlight", quads: [{ x: 1, y: 1, width: 5, height: 5 }], color: RED }, 5, 5)).toBeNull();
    expect(movedAnnotation(free, 0, 0)).toBeNull();
    expect(movedPlacement({ id: "p", page: 0, rect: { x: 1, y: 2, width: 3, height: 4 } } as PlacedSignature, 0, 0)).toBeNull();
  });

  it("takes the handle's factor from the larger side, within 0.2 and 10", () => {
    expect(resizeFactor(100, 50, 50)).toBe(1.5);
    expect(resizeFactor(5, 5, 12)).toBe(2);
    expect(resizeFactor(100, 50, -500)).toBe(0.2);
    expect(resizeFactor(10, 10, 1000)).toBe(10);
  });

  it.each<[string, Annotation, number, unknown]>([
    ["a box stops at three widths on its shorter side", shape({ a: [100, 100], b: [160, 140] }), 0.05, { a: [100, 140 - 40 * 0.15], b: [100 + 60 * 0.15, 140] }],
    ["a line has no floor", shape({ shape: "line", a: [0, 0], b: [100, 0] }), 0.2, { a: [0, 0], b: [20, 0] }],
    ["ink grows about its box's top-left point", ink, 2, { points: [[10, 50], [50, -10], [70, 40]] }],
    ["free text scales its size, clamped to 72", free, 10, { size: 72, x: 10, y: 200 }],
  ])("%s", (_, a, factor, expected) => {
    expect(resizedAnnotation(a, factor)).toMatchObject(expected as object);
  });

  it("keeps a cloud's open interior: it shrinks no further than its floor, and not at all when already below it", () => {
    const small = resizedAnnotation(cloud, 0.1) as Extract<Annotation, { kind: "shape" }>;
    // Floor: 3 × 2 + 2 × max(bump radius 6, 6) = 18 points between the sides.
    expect(small.points![1][0] - small.points![0][0]).toBeCloseTo(18, 6);
    const below = shape({ shape: "polygon", width: 8, points: [[0, 0], [20, 0], [20, 20]], a: [0, 0], b: [20, 20] });
    expect(resizedAnnotation(below, 0.5)).toBeNull();
    expect(resizedAnnotation(below, 2)).toMatchObject({ points: [[0, -20], [40, -20], [40, 20]] });
  });

  it("grows a placement from its top-left corner, and never below 16 pixels wide", () => {
    const p = { id: "p", page: 0, rect: { x: 100, y: 500, width: 200, height: 50 } } as PlacedSignature;
    expect(resizedPlacement(p, 400, 200)!.rect).toEqual({ x: 100, y: 550 - 75, width: 300, height: 75 });
    expect(resizedPlacement(p, 400, -1000)!.rect.width).toBeCloseTo(8, 9);
    expect(resizedPlacement(p, 400, 0)).toBeNull();
  });

  it("puts the delete handle on the anchor the overlay names", () => {
    expect(annotationAnchor(shape({ a: [100, 100], b: [160, 140] }))).toEqual([100, 140]);
    expect(annotationAnchor(shape({ shape: "line", a: [0, 0], b: [50, 10] }))).toEqual([50, 10]);
    expect(annotationAnchor(shape({ shape: "polygon", points: [[0, 0], [40, 30], [10, 30]] }))).toEqual([10, 30]);
    expect(annotationAnchor(ink)).toEqual([10, 50]);
  });
});

describe("marks through the editor's history", () => {
  it("moves, resizes and deletes with an undo step each; a change of nothing records none", async () => {
    const c = new WindowController(quietWindowServices({ readFileBytes: async () => textPdf([{ lines: ["x"] }]) }));
    await c.openPath("/docs/a.pdf");
    const m = markActions(c);
    const box = shape({});
    m.addAnnotation(box);
    const steps = () => c.state.ws.doc!.history.past.length;
    expect(steps()).toBe(1);
    m.changeAnnotation("s", movedAnnotation(box, 5, 5));
    m.changeAnnotation("s", resizedAnnotation(c.state.ws.doc!.annotations[0] as Annotation, 2));
    m.changeAnnotation("missing", null);
    expect(steps()).toBe(3);
    expect(c.state.ws.doc!.annotations).toMatchObject([{ a: [105, 65], b: [225, 145] }]);
    c.undo();
    expect(c.state.ws.doc!.annotations).toMatchObject([{ a: [105, 105], b: [165, 145] }]);
    c.undo();
    expect(c.state.ws.doc!.annotations).toEqual([box]);
    m.changeAnnotation("s", null);
    expect(c.state.ws.doc!.annotations).toEqual([]);
    c.undo();
    expect(c.state.ws.doc!.annotations).toEqual([box]);
  });
});

// The native review-session store kept in a map of file contents by key.
function sessionFiles(): Record<string, string> {
  const files: Record<string, string> = {};
  setTransport(
    new FakeTransport({
      read_review_session: (a) => files[a.key as string] ?? "",
      list_review_sessions: () => Object.values(files),
      write_review_session: (a) => {
        if (a.contents === "") delete files[a.key as string];
        else files[a.key as string] = a.contents as string;
        return null;
      },
    }),
  );
  return files;
}

describe("a parked tab's review session", () => {
  it("is written when its tab is left, though the autosave follows only the active document", async () => {
    const files = sessionFiles();
    const docs: Record<string, Uint8Array> = { "/docs/a.pdf": textPdf([{ lines: ["Alice"] }]), "/docs/b.pdf": textPdf([{ lines: ["Bob"] }]) };
    const c = new WindowController(quietWindowServices({ readFileBytes: async (p: string) => docs[p] }));
    const off = createReviewSessions(c).mount();
    try {
      await c.openPath("/docs/a.pdf");
      c.addRegions(0, [{ x: 72, y: 698, width: 30, height: 12 }]);
      c.updateDocument((d) => ({ ...d, regions: d.regions.map((r) => ({ ...r, text: "Alice" })) }));
      markActions(c).setCalibration({ pointsPerMeter: 100, unit: "ft" });
      await c.openPath("/docs/b.pdf");
      await vi.waitFor(() => expect(Object.values(files).some((t) => t.includes('"sourcePath":"/docs/a.pdf"'))).toBe(true));
      // The drawing scale travels with the work.
      expect(JSON.parse(Object.values(files)[0]).calibration).toEqual({ pointsPerMeter: 100, unit: "ft" });
      // Emptied in its tab, it is cleared when left again.
      const aTab = c.state.ws.tabs[0].id;
      const bTab = c.state.ws.tabs[1].id;
      c.switchTo(aTab);
      c.clearRegions();
      c.switchTo(bTab);
      await vi.waitFor(() => expect(Object.values(files).some((t) => t.includes("Alice"))).toBe(false));
    } finally {
      off();
    }
  });
});

// The restore question waits while the window goes on: a file opened under it comes to the front. The
// restored work goes to the tab of the document it was saved for; the document in front keeps its own.
describe("a review session restored while another document comes to the front", () => {
  it("lands in the tab of the reopened document", async () => {
    const files = sessionFiles();
    const docs: Record<string, Uint8Array> = {
      "/docs/a.pdf": textPdf([{ lines: ["Alice"] }]),
      "/docs/b.pdf": textPdf([{ lines: ["Bob"] }]),
      "/docs/c.pdf": textPdf([{ lines: ["Carol"] }]),
    };
    const region = { x: 72, y: 698, width: 30, height: 12 };
    // A first window leaves work on a.pdf behind.
    const first = new WindowController(quietWindowServices({ readFileBytes: async (p: string) => docs[p] }));
    const offFirst = createReviewSessions(first).mount();
    await first.openInEditor("/docs/a.pdf", false);
    first.addRegions(0, [region]);
    await first.openInEditor("/docs/b.pdf", false);
    await vi.waitFor(() => expect(Object.values(files).some((t) => t.includes('"sourcePath":"/docs/a.pdf"'))).toBe(true));
    offFirst();
    // (Its own restore question may come after the work was saved: it is answered.)
    while (dialogs.showing()) dialogs.answer(true);
    // A second window reopens a.pdf; c.pdf opens under the restore question, which is then answered.
    const c = new WindowController(quietWindowServices({ readFileBytes: async (p: string) => docs[p] }));
    const off = createReviewSessions(c).mount();
    const unsubscribe = dialogs.subscribe((shown) => {
      if (shown?.kind !== "ask") return;
      void c.openInEditor("/docs/c.pdf", false).then(() => dialogs.answer(true));
    });
    try {
      await c.openInEditor("/docs/a.pdf", false);
      await vi.waitFor(() => expect(c.state.ws.tabs).toHaveLength(2));
      await vi.waitFor(() => expect(tabDocument(c.state.ws, 1)!.regions.map((r) => r.rect)).toEqual([region]));
      expect(c.state.ws.activeId).toBe(2);
      expect(tabDocument(c.state.ws, 2)!.path).toBe("/docs/c.pdf");
      expect(tabDocument(c.state.ws, 2)!.regions).toEqual([]);
    } finally {
      unsubscribe();
      off();
    }
  });
});
