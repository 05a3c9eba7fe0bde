// The window's tabs: document tabs (the active one holds the active document, the others are parked
// snapshots), check tabs and folder tabs. Pure: every operation answers a new workspace.
import { documentDirty, fileName, type DocumentState } from "./model";

export type Tab =
  | { id: number; kind: "document" }
  | { id: number; kind: "check"; path: string; result: unknown | null }
  | { id: number; kind: "folder"; folder: string; running: boolean };

export interface Workspace {
  nextId: number; // starts at 1 and only grows
  tabs: Tab[]; // in the order they were opened
  activeId: number | null;
  doc: DocumentState | null; // the active document
  parked: ReadonlyMap<number, DocumentState>;
}

export const emptyWorkspace: Workspace = { nextId: 1, tabs: [], activeId: null, doc: null, parked: new Map() };

export function tabPath(ws: Workspace, tab: Tab): string | null {
  if (tab.kind === "check") return tab.path;
  if (tab.kind === "folder") return null;
  if (tab.id === ws.activeId) return ws.doc?.path ?? null;
  return ws.parked.get(tab.id)?.path ?? null;
}

export function tabLabel(ws: Workspace, tab: Tab): string {
  if (tab.kind === "check") return "Check · " + fileName(tab.path);
  if (tab.kind === "folder") return "Folder · " + fileName(tab.folder);
  return fileName(tabPath(ws, tab) ?? "");
}

export function tabDirty(ws: Workspace, tab: Tab): boolean {
  if (tab.kind === "check") return false;
  if (tab.kind === "folder") return tab.running;
  const doc = tabDocument(ws, tab.id);
  return doc ? documentDirty(doc) : false;
}

// The document of an open document tab, in front or parked; null for any other id.
export function tabDocument(ws: Workspace, id: number): DocumentState | null {
  if (!ws.tabs.some((t) => t.id === id && t.kind === "document")) return null;
  return (id === ws.activeId ? ws.doc : ws.parked.get(id)) ?? null;
}

// Where something was asked for on a document: the tab in front at the press, the bytes it then held and its
// path (for the notices). What is computed from those bytes goes to that tab only while it still holds them,
// whichever tab is in front by then.
export interface DocumentOrigin {
  tab: number;
  bytes: Uint8Array;
  path: string;
}

// The document in front as an origin; null with no document in front.
export function frontOrigin(ws: Workspace): DocumentOrigin | null {
  const { doc, activeId } = ws;
  return doc && activeId !== null ? { tab: activeId, bytes: doc.bytes, path: doc.path } : null;
}

// The document of the origin's tab, in front or parked, while it still holds the origin's bytes; null once
// that tab was closed or its bytes changed.
export function originDocument(ws: Workspace, origin: DocumentOrigin): DocumentState | null {
  const doc = tabDocument(ws, origin.tab);
  return doc?.bytes === origin.bytes ? doc : null;
}

// Changes the document of one document tab, whether it is in front or parked; the same workspace when the
// id names no open document tab (it was closed, or is another kind of tab).
export function updateTabDocument(ws: Workspace, id: number, update: (doc: DocumentState) => DocumentState): Workspace {
  const doc = tabDocument(ws, id);
  if (!doc) return ws;
  if (id === ws.activeId) return { ...ws, doc: update(doc) };
  return { ...ws, parked: new Map(ws.parked).set(id, update(doc)) };
}

export function findDocumentTab(ws: Workspace, path: string): Tab | undefined {
  return ws.tabs.find((t) => t.kind === "document" && tabPath(ws, t) === path);
}

export function findCheckTab(ws: Workspace, path: string): Tab | undefined {
  return ws.tabs.find((t) => t.kind === "check" && t.path === path);
}

// Parks the active document under the active tab id (when there is one).
function park(ws: Workspace): Map<number, DocumentState> {
  const parked = new Map(ws.parked);
  if (ws.doc && ws.activeId !== null) parked.set(ws.activeId, ws.doc);
  return parked;
}

// A new tab, appended and made active; the active document (if any) is parked first.
type NewTab =
  | { kind: "document" }
  | { kind: "check"; path: string; result: unknown | null }
  | { kind: "folder"; folder: string; running: boolean };

export function openTab(ws: Workspace, tab: NewTab, doc: DocumentState | null): Workspace {
  const id = ws.nextId;
  return {
    nextId: id + 1,
    tabs: [...ws.tabs, { ...tab, id } as Tab],
    activeId: id,
    doc,
    parked: park(ws),
  };
}

// Makes a known, inactive tab active: a parked document comes back, a check or folder tab clears the
// document. Unknown ids and the active tab change nothing.
export function switchTab(ws: Workspace, id: number): Workspace {
  if (id === ws.activeId) return ws;
  const target = ws.tabs.find((t) => t.id === id);
  if (!target) return ws;
  const parked = park(ws);
  let doc: DocumentState | null = null;
  if (target.kind === "document") {
    const restored = parked.get(id);
    parked.delete(id);
    doc = restored ? { ...restored, tool: "cursor" } : null;
  }
  return { ...ws, tabs: ws.tabs, activeId: id, doc, parked };
}

// Removes a tab (the confirmation has been given). The tab before it becomes active when it was active
// (the first remaining one when it was first); with no tab left nothing is active.
export function removeTab(ws: Workspace, id: number): Workspace {
  const index = ws.tabs.findIndex((t) => t.id === id);
  if (index < 0) return ws;
  const tabs = ws.tabs.filter((t) => t.id !== id);
  const parked = new Map(ws.parked);
  if (id !== ws.activeId) {
    parked.delete(id);
    return { ...ws, tabs, parked };
  }
  const next = tabs.length === 0 ? null : tabs[Math.max(0, index - 1)];
  const cleared: Workspace = { ...ws, tabs, parked, activeId: null, doc: null };
  if (!next) return cleared;
  return switchTab(cleared, next.id);
}

// The next or previous tab, wrapping around; null with fewer than two tabs.
export function neighbourTab(ws: Workspace, step: 1 | -1): number | null {
  if (ws.tabs.length < 2) return null;
  const index = ws.tabs.findIndex((t) => t.id === ws.activeId);
  const next = (index + step + ws.tabs.length) % ws.tabs.length;
  return ws.tabs[next].id;
}

// Counts of dirty documents, for the quit prompt.
export function dirtyCounts(ws: Workspace): { parked: number; active: boolean } {
  let parked = 0;
  for (const [id, doc] of ws.parked) if (ws.tabs.some((t) => t.id === id) && documentDirty(doc)) parked++;
  return { parked, active: ws.doc ? documentDirty(ws.doc) : false };
}

export function unsaved(ws: Workspace): boolean {
  const c = dirtyCounts(ws);
  return c.active || c.parked > 0;
}
