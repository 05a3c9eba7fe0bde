// The outline (bookmarks) panel: a tree of the visible rows with keyboard navigation. Titles are text
// nodes only.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { currentOutlineId, visibleRows, type OutlineItem } from "./outline";

interface OutlinePanelProps {
  outline: OutlineItem[] | null;
  currentPage: number;
  onGoToPage: (pageIndex: number) => void;
}

export function OutlinePanel({ outline, currentPage, onGoToPage }: OutlinePanelProps) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [focusId, setFocusId] = useState<string | null>(null);
  const tree = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setCollapsed(new Set());
    setFocusId(null);
  }, [outline]);

  const rows = useMemo(() => visibleRows(outline ?? [], collapsed), [outline, collapsed]);
  const currentId = currentOutlineId(rows, currentPage);
  const focused = rows.some((r) => r.item.id === focusId) ? focusId : (rows[0]?.item.id ?? null);

  useEffect(() => {
    if (!currentId || !tree.current || tree.current.contains(document.activeElement)) return;
    tree.current.querySelector(`[data-id="${CSS.escape(currentId)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [currentId]);

  if (!outline) {
    return (
      <aside className="side-panel" aria-label="Outline">
        <h3>Outline</h3>
        <p>This PDF has no bookmarks.</p>
      </aside>
    );
  }

  const toggle = (id: string) =>
    setCollapsed((c) => {
      const next = new Set(c);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const activate = (item: OutlineItem) => {
    if (item.pageIndex !== null) onGoToPage(item.pageIndex);
    else if (item.children.length > 0) toggle(item.id);
  };
  const moveFocus = (index: number) => {
    const row = rows[Math.max(0, Math.min(rows.length - 1, index))];
    if (!row) return;
    setFocusId(row.item.id);
    tree.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(row.item.id)}"]`)?.focus();
  };

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>, index: number) {
    const { item, depth } = rows[index];
    const open = item.children.length > 0 && !collapsed.has(item.id);
    switch (e.key) {
      case "Enter":
      case " ":
        activate(item);
        break;
      case "ArrowDown":
        moveFocus(index + 1);
        break;
      case "ArrowUp":
        moveFocus(index - 1);
        break;
      case "Home":
        moveFocus(0);
        break;
      case "End":
        moveFocus(rows.length - 1);
        break;
      case "ArrowRight":
        if (item.children.length > 0 && !open) toggle(item.id);
        else if (open) moveFocus(index + 1);
        break;
      case "ArrowLeft":
        if (open) toggle(item.id);
        else if (depth > 0) {
          for (let i = index - 1; i >= 0; i--)
            if (rows[i].depth === depth - 1) {
              moveFocus(i);
              break;
            }
        }
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  return (
    <aside className="side-panel" aria-label="Outline">
      <h3>Outline</h3>
      <div role="tree" aria-label="Document outline" ref={tree} className="outline-tree">
        {rows.map(({ item, depth }, index) => (
          <div
            key={item.id}
            data-id={item.id}
            role="treeitem"
            aria-level={depth + 1}
            aria-selected={item.id === currentId}
            aria-expanded={item.children.length > 0 ? !collapsed.has(item.id) : undefined}
            tabIndex={item.id === focused ? 0 : -1}
            className={"outline-row" + (item.id === currentId ? " current" : "")}
            style={{ paddingLeft: 8 + 12 * depth, fontWeight: item.bold ? "bold" : undefined, fontStyle: item.italic ? "italic" : undefined }}
            onFocus={() => setFocusId(item.id)}
            onKeyDown={(e) => onKeyDown(e, index)}
            onClick={() => activate(item)}
          >
            {item.children.length > 0 ? (
              <span
                className="outline-arrow"
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(item.id);
                }}
              >
                {collapsed.has(item.id) ? "▸" : "▾"}
              </span>
            ) : (
              <span className="outline-arrow" />
            )}
            <span className="outline-title" title={item.title}>
              {item.title}
            </span>
            {item.pageIndex !== null && <span className="outline-page">{item.pageIndex + 1}</span>}
          </div>
        ))}
      </div>
    </aside>
  );
}
