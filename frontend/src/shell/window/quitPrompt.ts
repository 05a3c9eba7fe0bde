// The unsaved-work prompts shown through the native message box when the window is asked to close or the
// user chooses Exit.
import { dirtyCounts, type Workspace } from "../documents/workspace";

export interface MessageBoxSpec {
  title: string;
  message: string;
  buttons: string[];
}

export const SINGLE_DOCUMENT_BOX: MessageBoxSpec = {
  title: "Unsaved changes",
  message: "This document has edits that may not have been saved. Save before closing?",
  buttons: ["Save", "Discard and Close", "Cancel"],
};

export function severalDocumentsBox(count: number): MessageBoxSpec {
  return {
    title: "Unsaved changes in several documents",
    message:
      `${count} open documents have edits that may not have been saved. Save works one document at a time \u2014 ` +
      "Cancel, then switch to each tab and save it, or discard them all and close.",
    buttons: ["Discard All and Close", "Cancel"],
  };
}

// Which box the window shows: none when nothing is unsaved; the several-documents box when a parked
// document is dirty; else the single-document box.
export function quitPromptFor(ws: Workspace): MessageBoxSpec | null {
  const c = dirtyCounts(ws);
  if (c.parked > 0) return severalDocumentsBox(c.parked + (c.active ? 1 : 0));
  return c.active ? SINGLE_DOCUMENT_BOX : null;
}

export interface QuitDeps {
  messageBox: (box: MessageBoxSpec) => Promise<string | null>;
  save: () => Promise<boolean>;
  setUnsavedState: (unsaved: boolean) => Promise<unknown>;
}

// True when the window may close.
export async function confirmClose(ws: Workspace, deps: QuitDeps): Promise<boolean> {
  const box = quitPromptFor(ws);
  if (!box) return true;
  const answer = await deps.messageBox(box);
  let close = false;
  if (answer === "Discard and Close" || answer === "Discard All and Close") close = true;
  else if (answer === "Save" && box === SINGLE_DOCUMENT_BOX) close = await deps.save();
  if (close) await deps.setUnsavedState(false);
  return close;
}
