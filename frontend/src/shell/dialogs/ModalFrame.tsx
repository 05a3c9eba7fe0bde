import { useEffect, useId, useRef, type ReactNode, type KeyboardEvent } from "react";

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// What can take the focus in the dialog, in order: a field inside a closed <details> is in the tree but
// drawn nowhere, and cannot.
const focusables = (root: HTMLElement): HTMLElement[] =>
  Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);

interface ModalFrameProps {
  title: string;
  onClose: () => void;
  closeOnOutsideClick?: boolean;
  children: ReactNode;
}

// The frame of every dialog: labelled by its title, focus moved in on show and back on close, Tab and
// Shift+Tab kept inside, Escape closes, an outside click closes only where the dialog asks for it.
export function ModalFrame({ title, onClose, closeOnOutsideClick = false, children }: ModalFrameProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    // A dialog opened over another (a review inside Settings) hands the focus back to that one when what
    // had the focus before cannot take it (a button disabled while the dialog was open), so its keys work.
    const outer = panel.current?.parentElement?.closest<HTMLElement>('[role="dialog"]') ?? null;
    const first = panel.current ? focusables(panel.current)[0] : undefined;
    // The dialog opens at its top (a verdict, a question), whatever control further down takes the focus.
    (first ?? panel.current)?.focus({ preventScroll: true });
    return () => {
      previous?.focus?.();
      if (outer?.isConnected && !outer.contains(document.activeElement)) outer.focus();
    };
  }, []);

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key === "Escape") {
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "Tab" || !panel.current) return;
    const items = focusables(panel.current);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  }

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (closeOnOutsideClick && e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        className="modal-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId}>{title}</h2>
        {children}
      </div>
    </div>
  );
}
