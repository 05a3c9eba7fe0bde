// Tooltips around the window's own menus. The desktop draws an element's tooltip (its title) under the
// pointer, over whatever is there: over an open menu that would hide its items. So while a menu is open the
// titles of everything outside it are held back, and a menu item carries its hint not as a title but in
// data-hint (and aria-description), shown by MenuHint beside the menu.
import { useEffect, useState, type RefObject } from "react";

const HELD = "data-held-title";

// Holds back the title of every element outside keep, including elements that get one while held, until
// the answered function is called; then each gets its title back (unless it has been given a new one).
export function holdTooltipsOutside(keep: Element, root: Element = document.body): () => void {
  const hold = (el: Element) => {
    if (keep.contains(el)) return;
    const title = el.getAttribute("title");
    if (title === null) return;
    el.setAttribute(HELD, title);
    el.removeAttribute("title");
  };
  const sweep = (node: Element) => {
    hold(node);
    node.querySelectorAll("[title]").forEach(hold);
  };
  sweep(root);
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes") {
        if (r.target instanceof Element) hold(r.target);
      } else {
        r.addedNodes.forEach((n) => n instanceof Element && sweep(n));
      }
    }
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
  return () => {
    observer.disconnect();
    root.querySelectorAll(`[${HELD}]`).forEach((el) => {
      const held = el.getAttribute(HELD);
      if (held !== null && !el.hasAttribute("title")) el.setAttribute("title", held);
      el.removeAttribute(HELD);
    });
  };
}

// Holds back the tooltips outside the menu while it is open.
export function useHeldTooltips(menu: RefObject<HTMLElement | null>, open: boolean): void {
  useEffect(() => {
    if (!open || !menu.current) return;
    return holdTooltipsOutside(menu.current);
  }, [menu, open]);
}

// The attributes of a menu item with a hint.
export function hintProps(hint: string | undefined): { "data-hint"?: string; "aria-description"?: string } {
  return hint ? { "data-hint": hint, "aria-description": hint } : {};
}

// How long the pointer rests on an item before its hint shows (about a tooltip's delay).
const HINT_DELAY_MS = 500;
// The hint's width in pixels (the stylesheet's 16rem); it goes left of the menu when that much room is there.
const HINT_WIDTH = 256;

interface Shown {
  text: string;
  top: number;
  side: "left" | "right";
}

// The hint of the menu item under the pointer (after a short rest) or reached with the keyboard, placed
// beside the menu at the item's height, so that it covers none of the menu's items. Rendered inside the
// menu, which must be positioned.
export function MenuHint({ menu }: { menu: RefObject<HTMLElement | null> }) {
  const [shown, setShown] = useState<Shown | null>(null);
  useEffect(() => {
    const el = menu.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = (target: EventTarget | null, delay: number) => {
      clearTimeout(timer);
      const item = target instanceof Element ? target.closest("[data-hint]") : null;
      if (!item || !el.contains(item)) {
        setShown(null);
        return;
      }
      timer = setTimeout(() => {
        const m = el.getBoundingClientRect();
        const r = item.getBoundingClientRect();
        setShown({ text: item.getAttribute("data-hint") ?? "", top: r.top - m.top, side: m.left >= HINT_WIDTH + 8 ? "left" : "right" });
      }, delay);
    };
    const over = (e: PointerEvent) => show(e.target, HINT_DELAY_MS);
    const focus = (e: FocusEvent) => {
      if (e.target instanceof Element && e.target.matches(":focus-visible")) show(e.target, 0);
    };
    const leave = () => {
      clearTimeout(timer);
      setShown(null);
    };
    el.addEventListener("pointerover", over);
    el.addEventListener("focusin", focus);
    el.addEventListener("pointerleave", leave);
    return () => {
      clearTimeout(timer);
      el.removeEventListener("pointerover", over);
      el.removeEventListener("focusin", focus);
      el.removeEventListener("pointerleave", leave);
    };
  }, [menu]);
  if (!shown) return null;
  return (
    <div role="tooltip" className={"menu-hint " + shown.side} style={{ top: shown.top }}>
      {shown.text}
    </div>
  );
}
