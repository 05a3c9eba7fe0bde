import { describe, expect, it } from "vitest";
import { newDocument } from "../../src/shell/documents/model";
import { pushSnapshot } from "../../src/shell/documents/history";
import * as w from "../../src/shell/documents/workspace";
import { quitPromptFor } from "../../src/shell/window/quitPrompt";
import { snapshotOf } from "../../src/shell/documents/model";

const doc = (path: string, dirty = false) => {
  const d = newDocument(path, new Uint8Array([1]), false);
  return dirty ? { ...d, history: pushSnapshot(d.history, snapshotOf(d)) } : d;
};

function openDocs(...paths: string[]) {
  let ws = w.emptyWorkspace;
  for (const p of paths) ws = w.openTab(ws, { kind: "document" }, doc(p));
  return ws;
}

describe("tabs", () => {
  it("ids grow from 1, a new tab parks the active document and a switch brings it back", () => {
    const ws = openDocs("/a/one.pdf", "/a/two.pdf");
    expect(ws.tabs.map((t) => t.id)).toEqual([1, 2]);
    expect(ws.activeId).toBe(2);
    expect(ws.parked.get(1)?.path).toBe("/a/one.pdf");
    const back = w.switchTab(ws, 1);
    expect(back.doc?.path).toBe("/a/one.pdf");
    expect(back.parked.has(1)).toBe(false);
    expect(back.parked.get(2)?.path).toBe("/a/two.pdf");
    expect(w.switchTab(ws, 99)).toBe(ws);
    expect(w.switchTab(ws, 2)).toBe(ws);
  });

  it("labels documents, checks and folders", () => {
    let ws = openDocs("/a/one.pdf");
    ws = w.openTab(ws, { kind: "check", path: "/b/x.pdf", result: null }, null);
    ws = w.openTab(ws, { kind: "folder", folder: "/c/Matter 7", running: false }, null);
    expect(ws.tabs.map((t) => w.tabLabel(ws, t))).toEqual(["one.pdf", "Check · x.pdf", "Folder · Matter 7"]);
    expect(ws.doc).toBeNull();
    expect(w.findDocumentTab(ws, "/a/one.pdf")?.id).toBe(1);
    expect(w.findCheckTab(ws, "/b/x.pdf")?.id).toBe(2);
  });

  it.each([
    // tabs opened, active before, closed, active after (null: start screen)
    [3, 1, 1, 2],
    [3, 3, 3, 2],
    [3, 2, 2, 1],
    [3, 3, 1, 3],
    [1, 1, 1, null],
  ])("of %i tabs with %i active, closing %i leaves %s active", (count, active, closed, after) => {
    let ws = openDocs(...Array.from({ length: count }, (_, i) => `/d/${i + 1}.pdf`));
    ws = w.switchTab(ws, active);
    ws = w.removeTab(ws, closed);
    expect(ws.activeId).toBe(after);
    expect(ws.doc?.path ?? null).toBe(after === null ? null : `/d/${after}.pdf`);
    expect(ws.parked.has(closed)).toBe(false);
  });

  // A change made for one document tab (a delivery's output) lands in that tab, whether it is in front or
  // parked behind another, and nowhere when the tab is gone or is not a document's.
  it.each([
    ["in front", 3, "/d/3.pdf"],
    ["parked", 1, "/d/1.pdf"],
  ] as const)("updates the document of a tab %s and no other", (_where, id, path) => {
    let ws = openDocs("/d/1.pdf", "/d/2.pdf", "/d/3.pdf");
    ws = w.openTab(ws, { kind: "check", path: "/d/x.pdf", result: null }, null);
    ws = w.switchTab(ws, 3);
    const before = ws;
    const after = w.updateTabDocument(ws, id, (d) => ({ ...d, path: d.path + ".out" }));
    expect(w.tabDocument(after, id)?.path).toBe(path + ".out");
    expect(after.activeId).toBe(3);
    for (const t of after.tabs.filter((t) => t.id !== id)) expect(w.tabDocument(after, t.id)).toBe(w.tabDocument(before, t.id));
    expect(w.tabLabel(after, after.tabs[id - 1])).toBe(path.slice(3) + ".out");
    // Switching brings the updated document back.
    expect(w.switchTab(after, 1).doc?.path).toBe(id === 1 ? "/d/1.pdf.out" : "/d/1.pdf");
  });

  it.each([
    ["a closed tab", 2],
    ["an unknown id", 99],
    ["a check tab", 4],
  ])("changes nothing for %s", (_what, id) => {
    let ws = openDocs("/d/1.pdf", "/d/2.pdf", "/d/3.pdf");
    ws = w.openTab(ws, { kind: "check", path: "/d/x.pdf", result: null }, null);
    ws = w.removeTab(ws, 2);
    expect(w.updateTabDocument(ws, id, (d) => ({ ...d, path: "/changed.pdf" }))).toBe(ws);
    expect(w.tabDocument(ws, id)).toBeNull();
  });

  it("Ctrl+Tab order wraps and does nothing with one tab", () => {
    const ws = openDocs("/1.pdf", "/2.pdf", "/3.pdf");
    expect(w.neighbourTab(ws, 1)).toBe(1);
    expect(w.neighbourTab(ws, -1)).toBe(2);
    expect(w.neighbourTab(openDocs("/1.pdf"), 1)).toBeNull();
  });

  it("chooses the unsaved-work prompt from the dirty documents", () => {
    let ws = w.openTab(w.emptyWorkspace, { kind: "document" }, doc("/1.pdf", true));
    expect(quitPromptFor(ws)?.title).toBe("Unsaved changes");
    expect(quitPromptFor(ws)?.buttons).toEqual(["Save", "Discard and Close", "Cancel"]);
    ws = w.openTab(ws, { kind: "document" }, doc("/2.pdf", true));
    const several = quitPromptFor(ws)!;
    expect(several.title).toBe("Unsaved changes in several documents");
    expect(several.buttons).toEqual(["Discard All and Close", "Cancel"]);
    expect(several.message.startsWith("2 open documents have edits")).toBe(true);
    // One parked dirty document and a clean active one: still the several-documents box, counting 1.
    ws = w.openTab(ws, { kind: "document" }, doc("/3.pdf"));
    expect(quitPromptFor(ws)!.message.startsWith("2 open documents")).toBe(true);
    expect(quitPromptFor(openDocs("/clean.pdf"))).toBeNull();
  });
});
