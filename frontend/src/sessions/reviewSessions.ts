// The window's review sessions on the native store: the restore question after a document opens (with its
// own annotations read back from the bytes), autosave of the active document, and forgetting a source once
// an export of it is committed.
import { readOwnAnnotations } from "../annotations/bake";
import { decodeImage } from "../annotations/editorOutput";
import { bytesOfBase64, imageType, prepareInsertedImage } from "../annotations/placements";
import * as cmd from "../shell/bridge/commands";
import { ask, notify } from "../shell/dialogs/dialogQueue";
import type { DocumentState } from "../shell/documents/model";
import { originDocument, type DocumentOrigin } from "../shell/documents/workspace";
import type { WindowController } from "../shell/window/controller";
import { openDocument } from "../editor/viewer/pdf";
import { sha256Hex } from "../redaction/deliveryCommands";
import { Autosaver, SessionStore, followWindow, restoreOnOpen, type SessionWork } from "./reviewSession";

export interface ReviewSessions {
  // Subscribes to the window; answers the unsubscribe.
  mount(): () => void;
  forgetSource(sourceBytes: Uint8Array): Promise<void>;
}


async function imageStillAccepted(dataUrl: string): Promise<boolean> {
  const bytes = bytesOfBase64(dataUrl.slice(dataUrl.indexOf(",") + 1));
  if (!imageType(bytes)) return false;
  await prepareInsertedImage({ id: "check" }, bytes, decodeImage);
  return true;
}

async function pageCount(bytes: Uint8Array): Promise<number> {
  const doc = await openDocument(bytes);
  try {
    return doc.numPages;
  } finally {
    await doc.destroy?.();
  }
}

export function createReviewSessions(window: WindowController): ReviewSessions {
  const store = new SessionStore({ read: cmd.readReviewSession, write: cmd.writeReviewSession, list: cmd.listReviewSessions });
  const autosaver = new Autosaver({
    store,
    sha256: sha256Hex,
    now: () => new Date(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });

  // The document just opened is in front; what is read back for it (its own annotations, a restored session)
  // goes to its tab while that still holds the opened bytes, whichever tab is in front by then.
  async function opened(path: string, bytes: Uint8Array): Promise<void> {
    const tab = window.state.ws.activeId;
    if (tab === null) return;
    const origin: DocumentOrigin = { tab, bytes, path };
    const holdsOpened = () => originDocument(window.state.ws, origin) !== null;
    autosaver.restoring = true;
    try {
      let own: SessionWork["annotations"] = [];
      try {
        own = await readOwnAnnotations(bytes);
      } catch (e) {
        console.error("reading the document's own annotations failed", e);
      }
      if (own.length > 0 && holdsOpened()) window.updateDocumentOfTab(tab, (d) => ({ ...d, annotations: own, hadAnnotations: true }));
      const restored = await restoreOnOpen(bytes, path, {
        store,
        sha256: sha256Hex,
        ask: (q) => ask(q, { title: "Review session", confirmLabel: "Restore", cancelLabel: "Discard" }),
        notify: (m) => notify(m),
        pageCount,
        imageStillAccepted,
      });
      const work = restored?.work;
      if (work && holdsOpened()) {
        const any = work.regions.length + work.annotations.length + work.placedSigs.length + work.measurements.length > 0;
        const install = (d: DocumentState): DocumentState => ({
          ...d,
          regions: work.regions,
          selected: work.selected,
          annotations: work.annotations,
          placedSigs: work.placedSigs,
          measurements: work.measurements,
          hadAnnotations: d.hadAnnotations || work.annotations.length > 0 || own.length > 0,
        });
        if (any) window.markChangedOfTab(tab, install);
        else window.updateDocumentOfTab(tab, install);
        if (restored.warning) await notify("\u26a0 " + restored.warning);
      }
    } finally {
      autosaver.restoring = false;
    }
  }

  return {
    mount() {
      window.afterOpen = opened;
      const unsubscribe = followWindow(window, autosaver);
      return () => {
        unsubscribe();
        if (window.afterOpen === opened) window.afterOpen = null;
      };
    },
    async forgetSource(sourceBytes) {
      await autosaver.forgetSource(await sha256Hex(sourceBytes));
    },
  };
}
