// The window's keyboard shortcuts as one pure decision: which action a key press asks for, and whether
// the web view's own handling of it is taken away.

export type ShortcutAction =
  | "print"
  | "next_tab"
  | "prev_tab"
  | "find"
  | "find_next"
  | "find_prev"
  | "select_all"
  | "undo"
  | "redo"
  | "zoom_in"
  | "zoom_out"
  | "zoom_actual"
  | "zoom_fit"
  | "zoom_fit_width"
  | "first_page"
  | "last_page"
  | "prev_page"
  | "next_page"
  | "escape";

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  // Focus is in an input, text area or select.
  inTextField: boolean;
}

export interface ShortcutContext {
  apple: boolean;
  documentOpen: boolean;
  dialogShowing: boolean;
}

export interface ShortcutDecision {
  action: ShortcutAction | null;
  preventDefault: boolean;
}

const NONE: ShortcutDecision = { action: null, preventDefault: false };
const take = (action: ShortcutAction | null): ShortcutDecision => ({ action, preventDefault: true });

export function decideShortcut(k: KeyInput, ctx: ShortcutContext): ShortcutDecision {
  const mod = ctx.apple ? k.metaKey : k.ctrlKey;
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  // Mod+P is always taken from the web view; it prints only when nothing else is showing.
  if (mod && key === "p") return take(ctx.dialogShowing ? null : "print");
  if (ctx.dialogShowing || !ctx.documentOpen) return NONE;

  if (key === "Tab" && k.ctrlKey && !k.metaKey && !k.altKey) return take(k.shiftKey ? "prev_tab" : "next_tab");
  if (mod && key === "f") return take("find");
  if (mod && key === "g") return take(k.shiftKey ? "find_prev" : "find_next");
  if (key === "Escape") return { action: "escape", preventDefault: false };
  if (k.inTextField) return NONE;
  if (mod && key === "a") return take("select_all");
  if (mod && key === "z") return take(k.shiftKey ? "redo" : "undo");
  if (mod && key === "y") return take("redo");
  if (mod && (key === "=" || key === "+")) return take("zoom_in");
  if (mod && (key === "-" || key === "_")) return take("zoom_out");
  if (mod && (key === "0" || key === ")")) {
    if (k.shiftKey) return take("zoom_fit");
    if (k.altKey) return take("zoom_fit_width");
    return take("zoom_actual");
  }
  if (mod || k.altKey) return NONE;
  if (key === "Home") return take("first_page");
  if (key === "End") return take("last_page");
  if (key === "PageUp") return take("prev_page");
  if (key === "PageDown") return take("next_page");
  return NONE;
}
