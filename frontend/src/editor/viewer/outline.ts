// The document outline (bookmarks), read once per document: at most 2,000 items, children read only
// while the parent's depth is below 32.
import type { Destination } from "./textBoxes";

export const OUTLINE_MAX_ITEMS = 2000;
export const OUTLINE_MAX_DEPTH = 32;

export interface RawOutlineNode {
  title?: unknown;
  bold?: unknown;
  italic?: unknown;
  url?: unknown;
  dest?: unknown;
  items?: RawOutlineNode[];
}

export interface OutlineItem {
  id: string;
  title: string;
  pageIndex: number | null;
  bold: boolean;
  italic: boolean;
  children: OutlineItem[];
}

// Resolves a destination to a zero-based page index, or null.
export type DestinationResolver = (dest: Destination) => Promise<number | null>;

export async function buildOutline(raw: RawOutlineNode[] | null, resolve: DestinationResolver): Promise<OutlineItem[] | null> {
  if (!raw || raw.length === 0) return null;
  const roots: OutlineItem[] = [];
  const pending: { item: OutlineItem; dest: Destination | null }[] = [];
  // Explicit stack of (nodes, parent list, depth, id prefix), walked depth first in document order.
  const stack: { nodes: RawOutlineNode[]; index: number; into: OutlineItem[]; depth: number; prefix: string }[] = [
    { nodes: raw, index: 0, into: roots, depth: 0, prefix: "" },
  ];
  let count = 0;
  while (stack.length > 0 && count < OUTLINE_MAX_ITEMS) {
    const frame = stack[stack.length - 1];
    if (frame.index >= frame.nodes.length) {
      stack.pop();
      continue;
    }
    const i = frame.index++;
    const node = frame.nodes[i] ?? {};
    const title = typeof node.title === "string" ? node.title.trim() : "";
    const item: OutlineItem = {
      id: frame.prefix + String(i),
      title: title === "" ? "(Untitled)" : title,
      pageIndex: null,
      bold: node.bold === true,
      italic: node.italic === true,
      children: [],
    };
    count++;
    frame.into.push(item);
    const hasDest = typeof node.dest === "string" || Array.isArray(node.dest);
    pending.push({ item, dest: hasDest ? (node.dest as Destination) : null });
    if (frame.depth < OUTLINE_MAX_DEPTH && Array.isArray(node.items) && node.items.length > 0)
      stack.push({ nodes: node.items, index: 0, into: item.children, depth: frame.depth + 1, prefix: item.id + "." });
  }
  for (const p of pending) {
    if (p.dest === null) continue;
    try {
      p.item.pageIndex = await resolve(p.dest);
    } catch {
      p.item.pageIndex = null;
    }
  }
  return roots;
}

export interface OutlineRow {
  item: OutlineItem;
  depth: number;
}

// The visible rows: every item, its children unless collapsed.
export function visibleRows(items: OutlineItem[], collapsed: ReadonlySet<string>): OutlineRow[] {
  const rows: OutlineRow[] = [];
  const stack: { item: OutlineItem; depth: number }[] = [];
  for (let i = items.length - 1; i >= 0; i--) stack.push({ item: items[i], depth: 0 });
  while (stack.length > 0) {
    const { item, depth } = stack.pop()!;
    rows.push({ item, depth });
    if (!collapsed.has(item.id))
      for (let i = item.children.length - 1; i >= 0; i--) stack.push({ item: item.children[i], depth: depth + 1 });
  }
  return rows;
}

// The current row: the last item in document order whose target page is not after the current page.
export function currentOutlineId(rows: OutlineRow[], currentPage: number): string | null {
  let id: string | null = null;
  for (const r of rows) if (r.item.pageIndex !== null && r.item.pageIndex + 1 <= currentPage) id = r.item.id;
  return id;
}
