// A document's edit history: snapshots before each change to regions, annotations or placed marks, a
// position at which the document was last saved, and the dirty rule built on both. Pure: every function
// answers a new history and leaves its argument as it was.

export const HISTORY_LIMIT = 30;

export interface History<S> {
  past: S[];
  future: S[];
  // How many snapshots have been dropped from the front of `past`.
  evicted: number;
  // The position (evicted + past.length) at the last save; undefined counts as 0; null when the saved
  // state can no longer be reached.
  savedAt?: number | null;
  // Edits that took no snapshot (measurements, calibration, form values).
  edits: number;
}

export function emptyHistory<S>(): History<S> {
  return { past: [], future: [], evicted: 0, edits: 0 };
}

export function position<S>(h: History<S>): number {
  return h.evicted + h.past.length;
}

// True when the history stands where the document was last saved.
export function atSavedPosition<S>(h: History<S>): boolean {
  if (h.savedAt === null) return false;
  return (h.savedAt ?? 0) === position(h);
}

// Dirty: pending regions, or a history away from the saved position.
export function isDirty<S>(h: History<S>, pendingRegions: number): boolean {
  return pendingRegions > 0 || !atSavedPosition(h);
}

// Before a change to regions, annotations or placed marks: the current snapshot goes onto `past`.
export function pushSnapshot<S>(h: History<S>, current: S): History<S> {
  const oldPosition = position(h);
  let past = [...h.past, current];
  let evicted = h.evicted;
  while (past.length > HISTORY_LIMIT) {
    past = past.slice(1);
    evicted += 1;
  }
  let savedAt = h.savedAt;
  // The saved state had been undone: a new branch makes it unreachable.
  if (savedAt !== null && (savedAt ?? 0) > oldPosition) savedAt = null;
  return { past, future: [], evicted, savedAt, edits: h.edits };
}

// A change that takes no snapshot: the saved state is no longer reachable.
export function markChanged<S>(h: History<S>): History<S> {
  return { ...h, savedAt: null, edits: h.edits + 1 };
}

// Undo: answers the snapshot to restore and the new history, or null when there is nothing to undo.
export function undo<S>(h: History<S>, current: S): { history: History<S>; restore: S } | null {
  if (h.past.length === 0) return null;
  const restore = h.past[h.past.length - 1];
  return {
    restore,
    history: { ...h, past: h.past.slice(0, -1), future: [...h.future, current] },
  };
}

// Redo, the mirror image of undo.
export function redo<S>(h: History<S>, current: S): { history: History<S>; restore: S } | null {
  if (h.future.length === 0) return null;
  const restore = h.future[h.future.length - 1];
  return {
    restore,
    history: { ...h, future: h.future.slice(0, -1), past: [...h.past, current] },
  };
}

// After a save: `captured` is the history as it stood before the save began and `pre` an optional
// snapshot taken before the operation. The saved position is set only when the history is still the one
// captured; otherwise the saved state cannot be named and becomes unreachable.
export function markSaved<S>(h: History<S>, captured: History<S>, pre?: S): History<S> {
  if (h !== captured) return { ...h, savedAt: null };
  const pushed = pre === undefined ? h : pushSnapshot(h, pre);
  return { ...pushed, savedAt: position(pushed) };
}
