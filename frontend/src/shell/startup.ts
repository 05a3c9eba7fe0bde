// What the main component starts when it first mounts, in this order. Steps whose native commands have
// not landed yet simply fail like any other command and are handled as their callers handle failures.
import * as cmd from "./bridge/commands";
import { listen } from "./bridge/events";
import type { Unlisten } from "./bridge/transport";

export interface StartUpHandlers {
  // A document to open (dropped, chosen from Open Recent, or queued before start-up).
  openDocument: (path: string) => void;
  // The native side asks to quit while work is unsaved.
  quitRequested: () => void;
  // An application-menu item was chosen.
  menu: (id: string) => void;
}

export const NO_PANELS: cmd.MenuPanels = { thumbnails: false, outline: false, form: false, comments: false, sign_pades: false };

// Runs the start-up sequence and resolves with the function that removes every subscription it made.
export async function startUp(handlers: StartUpHandlers): Promise<Unlisten> {
  const unlisten: Unlisten[] = [];

  // Reported in the first pass: nothing unsaved, no document, the cursor tool, every panel off.
  void cmd.setUnsavedState(false);
  void cmd.menuSync(false, "cursor", NO_PANELS);

  // Documents: subscribe first, then drain what was queued before the front end asked.
  try {
    unlisten.push(await listen<string>("open-document", (path) => handlers.openDocument(path)));
  } catch (e) {
    console.error("open-document subscription failed", e);
  }
  try {
    const queued = await cmd.takePendingOpenPaths();
    for (const path of queued) handlers.openDocument(path);
  } catch (e) {
    console.error("take_pending_open_paths failed", e);
  }

  try {
    unlisten.push(await listen<null>("quit-requested", () => handlers.quitRequested()));
  } catch (e) {
    console.error("quit-requested subscription failed", e);
  }
  try {
    unlisten.push(await listen<string>("menu", (id) => handlers.menu(id)));
  } catch (e) {
    console.error("menu subscription failed", e);
  }
  return () => {
    for (const u of unlisten) u();
  };
}
