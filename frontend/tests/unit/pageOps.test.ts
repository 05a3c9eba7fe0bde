import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";
import { FileExistsError } from "../../src/shell/bridge/errors";
import * as hist from "../../src/shell/documents/history";
import { newDocument, snapshotOf, type DocumentState, type EditorRegion } from "../../src/shell/documents/model";
import { OutputOperations } from "../../src/output/outputOps";
import { deletePage, followPages, mapIndices, PageOperations, pageMaps, pageTexts, writeNumberedPng, type PageOpsServices } from "../../src/pages/pageOps";
import { openInNode, textPdf } from "./pdfText";
import { recordingOutputServices } from "./outputHarness";
import { quietWindowServices } from "./quietWindow";
import { WindowController } from "../../src/shell/window/controller";
import { tabDocument } from "../../src/shell/documents/workspace";

describe("page maps", () => {
  it("send every old page to its new place", () => {
    const cases: [string, ReturnType<typeof pageMaps.delete>, (number | null)[]][] = [
      ["delete 1", pageMaps.delete(1), [0, null, 1, 2]],
      ["insert after 1", pageMaps.insertAfter(1), [0, 1, 3, 4]],
      ["move 0 to 2", pageMaps.move(0, 2), [2, 0, 1, 3]],
      ["move 3 to 1", pageMaps.move(3, 1), [0, 2, 3, 1]],
      ["rotate", pageMaps.keep, [0, 1, 2, 3]],
    ];
    for (const [label, map, want] of cases) expect([0, 1, 2, 3].map(map), label).toEqual(want);
    expect(mapIndices([0, 1, 3], pageMaps.delete(1))).toEqual([0, 2]);
    // Placed items and measurements follow; those of a removed page go, items without a page stay.
    expect(followPages([{ id: "a", page: 0 }, { id: "b", page: 1 }, { id: "c" }], pageMaps.delete(0))).toEqual([{ id: "b", page: 0 }, { id: "c" }]);
  });
});

// A window holding a document of the given pages' texts, and services that record.
function harness(pages: string[], regions: EditorRegion[] = []) {
  const told: string[] = [];
  let doc: DocumentState = { ...newDocument("/docs/Report.pdf", textPdf(pages.map((t) => ({ lines: [t] }))), false), pageCount: pages.length, regions };
  const window = {
    state: { working: false, ws: { get doc() { return doc; }, activeId: 1, nextId: 2, tabs: [{ id: 1, kind: "document" as const }], parked: new Map() } },
    setWorking(w: boolean) {
      window.state.working = w;
    },
    setStatusNote() {},
    updateDocument(u: (d: DocumentState) => DocumentState) {
      doc = u(doc);
    },
    updateDocumentOfTab(_tab: number, u: (d: DocumentState) => DocumentState) {
      doc = u(doc);
      return true;
    },
    markEditedOfTab(_tab: number, u: (d: DocumentState) => DocumentState) {
      doc = u({ ...doc, history: hist.pushSnapshot(doc.history, snapshotOf(doc)) });
      doc = { ...doc, pageCount: pages.length }; // the viewer would count the pages again
      return true;
    },
  };
  const files = new Map<string, Uint8Array>();
  const applied: unknown[][] = [];
  const services: PageOpsServices = {
    pickOpenPath: async () => null,
    readFileBytes: async () => new Uint8Array(),
    probePdf: async () => "ok",
    askPassword: async () => null,
    pickSavePath: async (p) => p,
    pickSaveDir: async () => "/out",
    pathExists: async (p) => files.has(p),
    writeNewFile: async (p, b) => {
      if (files.has(p)) throw new FileExistsError("EEXIST: a file already exists at this path; nothing was written");
      files.set(p, b);
    },
    writeFileBytes: async (p, b) => void files.set(p, b),
    renderPng: async (_, page) => new TextEncoder().encode(`png of ${page}`),
    notify: async (t) => void told.push(t),
    ask: async () => true,
    viewBoxes: async (_, pages) => pages.map((p) => [0, 0, 600 + p, 800 + p] as [number, number, number, number]),
    applyWithFullPages: async (fullPages) => void applied.push(fullPages),
  };
  const output = new OutputOperations(window, { guard: () => true, protection: () => ({ protect: false, password: "" }) }, recordingOutputServices(files, told));
  const ops = new PageOperations(window, output, () => true, services);
  return { ops, told, files, applied, doc: () => doc };
}

async function textsOf(bytes: Uint8Array): Promise<string[]> {
  const pdf = await openInNode(bytes);
  const out: string[] = [];
  for (let n = 1; n <= pdf.numPages; n++) {
    const page = await pdf.getPage(n);
    const content = await page.getTextContent();
    out.push((content.items as { str: string }[]).map((i) => i.str).join(""));
  }
  return out;
}

const region = (page: number): EditorRegion => ({ page, rect: { x: 1, y: 2, width: 3, height: 4 } });

describe("checking pages", () => {
  it("toggles, extends a Shift-range from the anchor, selects all and inverts", () => {
    const h = harness(Array.from({ length: 10 }, (_, i) => `p${i + 1}`));
    h.ops.click(2, false); // page 3
    h.ops.click(6, true); // Shift-click page 7
    expect([...h.ops.checked].sort((a, b) => a - b)).toEqual([2, 3, 4, 5, 6]);
    h.ops.click(1, true); // Shift-click page 2: the anchor stays at page 3
    expect([...h.ops.checked].sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(h.ops.anchor).toBe(2);
    h.ops.invert();
    expect([...h.ops.checked].sort((a, b) => a - b)).toEqual([0, 7, 8, 9]);
    h.ops.selectAll();
    expect(h.ops.checked.size).toBe(10);
  });
});

describe("changing the document", { timeout: 30000 }, () => {
  it("deletes, moves and inserts pages with the redactions following them, one undo step each", async () => {
    const h = harness(["one", "two", "three"], [region(0), region(1)]);
    h.ops.click(2, false);
    expect(await h.ops.delete(0)).toBe(true);
    expect(await textsOf(h.doc().bytes)).toEqual(["two", "three"]);
    // The region of the deleted page is gone; the one of page 2 is now on page 1.
    expect(h.doc().regions).toEqual([region(0)]);
    expect([...h.ops.checked]).toEqual([1]);
    expect(h.doc().history.past).toHaveLength(1);
    // The checked pages belong to the document: the step before the deletion holds them as they were.
    expect(h.doc().history.past[0].selected).toEqual([2]);

    expect(await h.ops.move(0, 1)).toBe(true);
    expect(await textsOf(h.doc().bytes)).toEqual(["three", "two"]);
    expect(h.doc().regions).toEqual([region(1)]);

    expect(await h.ops.insertAfter(0)).toBe(true);
    const doc = await PDFDocument.load(h.doc().bytes);
    expect(doc.getPageCount()).toBe(3);
    expect(await textsOf(h.doc().bytes)).toEqual(["three", "", "two"]);
    expect(h.doc().regions).toEqual([region(2)]);
  });

  it("refuses to delete the only page and leaves the document as it was", async () => {
    const h = harness(["only"]);
    const before = h.doc().bytes;
    expect(await h.ops.delete(0)).toBe(false);
    expect(h.told).toEqual(["cannot delete the only page"]);
    expect(h.doc().bytes).toBe(before);
  });

  it("tells about a rotation only when an upright page turns", async () => {
    const h = harness(["one", "two"]);
    await h.ops.rotate(0, 90);
    await h.ops.rotate(0, 90);
    expect(h.told).toEqual([pageTexts.rotated(1)]);
    expect((await PDFDocument.load(h.doc().bytes)).getPage(0).getRotation().angle).toBe(180);
    await h.ops.rotate(1, -90);
    expect((await PDFDocument.load(h.doc().bytes)).getPage(1).getRotation().angle).toBe(270);
  });

  it("extracts the checked pages into <name>.pages.pdf and leaves the document alone", async () => {
    const h = harness(["one", "two", "three"]);
    const before = h.doc().bytes;
    h.ops.click(2, false);
    h.ops.click(0, false);
    await h.ops.extract();
    expect(h.told).toEqual([pageTexts.extracted(2, "/docs/Report.pages.pdf")]);
    expect(await textsOf(h.files.get("/docs/Report.pages.pdf")!)).toEqual(["one", "three"]);
    expect(h.doc().bytes).toBe(before);
  });
});

describe("redacting full pages", () => {
  it("hands one FULL_PAGE region per checked page, ascending, from each page's view box", async () => {
    const h = harness(["one", "two", "three"], [region(1)]);
    await h.ops.redactFullPages();
    expect(h.applied).toEqual([]);
    h.ops.click(2, false);
    h.ops.click(0, false);
    expect(pageTexts.redactFull(2)).toBe("Redact full pages (2)");
    expect(pageTexts.redactFull(1)).toBe("Redact full page (1)");
    await h.ops.redactFullPages();
    expect(h.applied).toEqual([
      [
        { page: 0, x: 0, y: 0, width: 600, height: 800, reason_code: "FULL_PAGE" },
        { page: 2, x: 0, y: 0, width: 602, height: 802, reason_code: "FULL_PAGE" },
      ],
    ]);
  });
});

describe("PNG export", () => {
  it("numbers names that exist, also one created after the check", async () => {
    const files = new Map<string, Uint8Array>([["/out/Report-page-1.png", new Uint8Array([1])]]);
    // A file appears between the existence check and the write.
    let raced = false;
    const writeNew = async (p: string, b: Uint8Array) => {
      if (!raced && p === "/out/Report-page-1 (2).png") {
        raced = true;
        files.set(p, new Uint8Array([2]));
      }
      if (files.has(p)) throw new Error("EEXIST: a file already exists at this path; nothing was written");
      files.set(p, b);
    };
    const exists = async (p: string) => files.has(p);
    const png = new Uint8Array([9]);
    expect(await writeNumberedPng("/out/Report-page-1", png, writeNew, exists)).toBe("/out/Report-page-1 (3).png");
    expect(files.get("/out/Report-page-1.png")).toEqual(new Uint8Array([1]));
    expect(files.get("/out/Report-page-1 (2).png")).toEqual(new Uint8Array([2]));
    await expect(writeNumberedPng("/out/x", png, async () => Promise.reject(new Error("write failed: No space left on device")), exists)).rejects.toThrow(
      "write failed: No space left on device",
    );
  });

  it("exports every page into a folder when none is checked", async () => {
    const h = harness(["one", "two", "three"]);
    h.files.set("/out/Report-page-1.png", new Uint8Array([1]));
    await h.ops.exportPng();
    expect(h.told).toEqual([pageTexts.exportedMany(3, "/out")]);
    expect([...h.files.keys()].sort()).toEqual([
      "/out/Report-page-1 (2).png",
      "/out/Report-page-1.png",
      "/out/Report-page-2.png",
      "/out/Report-page-3.png",
    ]);
  });
});

// A page change waits (on a question, a file dialog, the rewriting of the bytes) while the window goes on:
// a file opened meanwhile comes to the front. The change belongs to the tab it was asked in; the document
// in front keeps its own bytes. A tab closed, or a document changed, meanwhile takes nothing, and says so.
describe("a page change while another document comes to the front", { timeout: 30000 }, () => {
  const OWN = "/docs/Report.pdf";
  const OTHER = "/docs/Other.pdf";
  type Run = (ops: PageOperations, meanwhile: () => Promise<void>, setAsk: (ask: () => Promise<boolean>) => void, setPick: (pick: () => Promise<string | null>) => void) => Promise<unknown>;
  const underTransform: Run = (ops, meanwhile) =>
    ops.change(async (b) => {
      await meanwhile();
      return deletePage(b, 0, 2);
    }, pageMaps.delete(0));
  const underQuestion: Run = (ops, meanwhile, setAsk) => {
    setAsk(async () => (await meanwhile(), true));
    return ops.deleteAsking(0);
  };
  const underFileDialog: Run = (ops, meanwhile, _setAsk, setPick) => {
    setPick(async () => (await meanwhile(), "/docs/Appendix.pdf"));
    return ops.merge();
  };

  const runs = { underTransform, underQuestion, underFileDialog };
  it.each([
    ["a page change made from the bytes", "stays open", "underTransform", ["two"]],
    ["a page deleted after its question", "stays open", "underQuestion", ["two"]],
    ["a document merged after its file dialog", "stays open", "underFileDialog", ["one", "two", "appendix"]],
    ["a page deleted after its question", "is closed", "underQuestion", null],
    ["a document merged after its file dialog", "is closed", "underFileDialog", null],
    ["a page change made from the bytes", "gets other bytes", "underTransform", null],
    ["a page deleted after its question", "gets other bytes", "underQuestion", null],
  ] as const)("%s: another document comes forward and the first tab %s", async (_what, meanwhileDoes, runName, want) => {
    const run = runs[runName];
    const own = textPdf([{ lines: ["one"] }, { lines: ["two"] }]);
    const other = textPdf([{ lines: ["other a"] }, { lines: ["other b"] }]);
    const files: Record<string, Uint8Array> = { [OWN]: own, [OTHER]: other, "/docs/Appendix.pdf": textPdf([{ lines: ["appendix"] }]) };
    const w = new WindowController(quietWindowServices({ readFileBytes: async (p) => files[p] }));
    await w.openInEditor(OWN, false);
    w.setView({ pageCount: 2 });
    w.setRegions([region(1)]);
    const replaced = textPdf([{ lines: ["newer one"] }, { lines: ["newer two"] }]);
    const meanwhile = async () => {
      // (A tab with pending regions would ask before closing.)
      if (meanwhileDoes === "is closed") w.clearRegions();
      await w.openInEditor(OTHER, false);
      w.setView({ pageCount: 2 });
      if (meanwhileDoes === "is closed") await w.closeTab(1);
      if (meanwhileDoes === "gets other bytes") w.updateDocumentOfTab(1, (d) => ({ ...d, bytes: replaced, bytesVersion: d.bytesVersion + 1 }));
    };
    const told: string[] = [];
    let ask = async () => true;
    let pick = async (): Promise<string | null> => null;
    const services = {
      pickOpenPath: () => pick(),
      readFileBytes: async (p: string) => files[p],
      probePdf: async () => "ok" as const,
      askPassword: async () => null,
      notify: async (t: string) => void told.push(t),
      ask: () => ask(),
    } as unknown as PageOpsServices;
    const output = new OutputOperations(w, { guard: () => true, protection: () => ({ protect: false, password: "" }) }, recordingOutputServices(new Map(), told));
    const ops = new PageOperations(w, output, () => true, services);
    await run(
      ops,
      meanwhile,
      (a) => (ask = a),
      (p) => (pick = p),
    );
    const ws = w.state.ws;
    expect(ws.activeId).toBe(2);
    // The document in front is the one opened meanwhile, untouched.
    expect(tabDocument(ws, 2)!.bytes).toBe(other);
    expect(tabDocument(ws, 2)!.history.past).toHaveLength(0);
    if (want === null) {
      expect(told).toEqual([pageTexts.notApplied("Report.pdf")]);
      if (meanwhileDoes === "is closed") expect(ws.tabs.map((t) => t.id)).toEqual([2]);
      else expect(tabDocument(ws, 1)!.bytes).toBe(replaced);
      return;
    }
    // The tab the change was asked in holds it, as one undo step, with its region following the pages.
    expect(told).toEqual([]);
    const doc = tabDocument(ws, 1)!;
    expect(await textsOf(doc.bytes)).toEqual(want);
    expect(doc.history.past).toHaveLength(1);
    expect(doc.regions.map((r) => r.page)).toEqual([want.length === 1 ? 0 : 1]);
  });

  // Redact full pages measures the checked pages, then hands them to Apply & verify, which takes the
  // document in front: with another document there by then, nothing begins.
  it("a full-page redaction whose document went behind another does not begin", async () => {
    const files: Record<string, Uint8Array> = { [OWN]: textPdf([{ lines: ["one"] }, { lines: ["two"] }]), [OTHER]: textPdf([{ lines: ["other"] }]) };
    const w = new WindowController(quietWindowServices({ readFileBytes: async (p) => files[p] }));
    await w.openInEditor(OWN, false);
    w.setView({ pageCount: 2 });
    const told: string[] = [];
    const applied: unknown[] = [];
    const services = {
      notify: async (t: string) => void told.push(t),
      viewBoxes: async (_: Uint8Array, pages: number[]) => {
        await w.openInEditor(OTHER, false);
        return pages.map(() => [0, 0, 600, 800]);
      },
      applyWithFullPages: async (regions: unknown) => void applied.push(regions),
    } as unknown as PageOpsServices;
    const output = new OutputOperations(w, { guard: () => true, protection: () => ({ protect: false, password: "" }) }, recordingOutputServices(new Map(), told));
    const ops = new PageOperations(w, output, () => true, services);
    ops.click(1, false);
    await ops.redactFullPages();
    expect(applied).toEqual([]);
    expect(told).toEqual([pageTexts.fullPagesNotStarted("Report.pdf")]);
    expect(w.state.ws.activeId).toBe(2);
  });
});
