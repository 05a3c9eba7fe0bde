// The document area's context menu: Copy, Replace selected text… and Select all. The page's selection is
// read when the menu opens, so that choosing an item works on what was selected under the pointer.
import { useEffect, useRef } from "react";
import { platformText } from "../../shell/menu/keys";
import { hintProps, MenuHint, useHeldTooltips } from "../../shell/menu/menuTooltips";

export interface PageContextMenuProps {
  at: { x: number; y: number }; // client coordinates of the pointer
  selectedText: string | null; // non-blank text selected when the menu opened, else null
  replaceDisabled: boolean; // the Replace tool is busy
  onCopy: (text: string) => void;
  onReplaceSelected: () => void;
  onSelectAll: () => void;
  onClose: () => void;
}

export const pageMenuTexts = {
  label: "Page actions",
  copy: "Copy",
  copyShortcut: "⌘C",
  replaceSelected: "Replace selected text…",
  replaceSelectedHint: "Remove the selected word/line through the verified redaction engine, then stamp a replacement in Helvetica",
  selectAll: "Select all",
  selectAllShortcut: "⌘A",
};

// Non-blank selected text, or null.
export function selectedText(selection: Selection | null): string | null {
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  const text = selection.toString();
  return text.trim() === "" ? null : text;
}

export function PageContextMenu({ at, selectedText: text, replaceDisabled, onCopy, onReplaceSelected, onSelectAll, onClose }: PageContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    menu.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    // Escape closes this menu before anything else hears it (the find bar closes only when no menu is open).
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    const outside = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener("keydown", key, true);
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);
  useHeldTooltips(menu, true);
  const item = (label: string, action: () => void, disabled: boolean, shortcut?: string, hint?: string) => (
    <button
      type="button"
      role="menuitem"
      {...hintProps(hint)}
      disabled={disabled}
      aria-keyshortcuts={shortcut ? platformText(shortcut) : undefined}
      onClick={() => {
        onClose();
        action();
      }}
    >
      <span>{label}</span>
      {shortcut && <span className="shortcut">{platformText(shortcut)}</span>}
    </button>
  );
  return (
    <div ref={menu} role="menu" aria-label={pageMenuTexts.label} className="page-menu" style={{ left: at.x, top: at.y }} onContextMenu={(e) => e.preventDefault()}>
      {item(pageMenuTexts.copy, () => text !== null && onCopy(text), text === null, pageMenuTexts.copyShortcut)}
      {item(pageMenuTexts.replaceSelected, onReplaceSelected, text === null || replaceDisabled, undefined, pageMenuTexts.replaceSelectedHint)}
      {item(pageMenuTexts.selectAll, onSelectAll, false, pageMenuTexts.selectAllShortcut)}
      <MenuHint menu={menu} />
    </div>
  );
}
