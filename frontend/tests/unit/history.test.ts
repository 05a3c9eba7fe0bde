import { describe, expect, it } from "vitest";
import * as h from "../../src/shell/documents/history";

// Snapshots are plain numbers here: the state before change n is n.
function pushN(n: number, from = h.emptyHistory<number>()) {
  let history = from;
  for (let i = 0; i < n; i++) history = h.pushSnapshot(history, i);
  return history;
}

describe("edit history", () => {
  it("keeps 30 snapshots; a 31st push drops the oldest and 30 undos reach the state after the first change", () => {
    let history = pushN(31);
    expect(history.past.length).toBe(30);
    expect(history.evicted).toBe(1);
    let current = 31;
    for (let i = 0; i < 30; i++) {
      const u = h.undo(history, current)!;
      history = u.history;
      current = u.restore;
    }
    expect(current).toBe(1); // not 0, the state as opened
    expect(h.undo(history, current)).toBeNull();
  });

  it("redo is the mirror image of undo", () => {
    const history = pushN(2);
    const u = h.undo(history, 2)!;
    expect(u.restore).toBe(1);
    const r = h.redo(u.history, u.restore)!;
    expect(r.restore).toBe(2);
    expect(r.history.past).toEqual([0, 1]);
    expect(r.history.future).toEqual([]);
  });

  it.each([
    ["fresh", h.emptyHistory<number>(), 0, false],
    ["fresh with pending regions", h.emptyHistory<number>(), 1, true],
    ["one change", pushN(1), 0, true],
    ["saved after a change", h.markSaved(pushN(1), pushN(1) as h.History<number>), 0, true], // another history object: unreachable
    ["a change without a snapshot", h.markChanged(h.emptyHistory<number>()), 0, true],
  ])("dirty: %s", (_name, history, regions, dirty) => {
    expect(h.isDirty(history, regions)).toBe(dirty);
  });

  it("a saved document is clean, and dirty again with pending regions", () => {
    const before = pushN(2);
    const saved = h.markSaved(before, before);
    expect(h.isDirty(saved, 0)).toBe(false);
    expect(h.isDirty(saved, 3)).toBe(true);
    // Undo away from the save point, redo back: clean again.
    const u = h.undo(saved, 2)!;
    expect(h.isDirty(u.history, 0)).toBe(true);
    expect(h.isDirty(h.redo(u.history, u.restore)!.history, 0)).toBe(false);
  });

  it("after undoing past the save point a new change leaves the document dirty for good", () => {
    const before = pushN(2);
    let history = h.markSaved(before, before);
    history = h.undo(history, 2)!.history;
    history = h.pushSnapshot(history, 1);
    expect(history.savedAt).toBeNull();
    const back = h.undo(history, 5)!;
    expect(h.isDirty(back.history, 0)).toBe(true);
    expect(h.isDirty(h.undo(back.history, back.restore)!.history, 0)).toBe(true);
  });

  it("a save whose history moved meanwhile leaves the saved state unreachable", () => {
    const captured = pushN(1);
    const moved = h.pushSnapshot(captured, 1);
    expect(h.markSaved(moved, captured).savedAt).toBeNull();
    const withPre = h.markSaved(captured, captured, 9);
    expect(withPre.past).toEqual([0, 9]);
    expect(withPre.savedAt).toBe(2);
  });
});
