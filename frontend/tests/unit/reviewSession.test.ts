// Review sessions: what is kept when read back, the restore question and its answers, the stale-file
// notice, the autosave timer and the order of writes.
import { describe, expect, it, vi } from "vitest";
import {
  Autosaver,
  followWindow,
  SessionStore,
  readSessionText,
  restoreOnOpen,
  sessionRecord,
  sessionTexts,
  type RestoreServices,
  type SessionStorage,
  type SessionWork,
} from "../../src/sessions/reviewSession";

const rect = { x: 1, y: 2, width: 3, height: 4 };
const empty: SessionWork = { regions: [], selected: [], annotations: [], placedSigs: [], measurements: [], calibration: null };
const H = "a".repeat(64);

function text(work: Partial<Record<keyof SessionWork, unknown>>, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ ...sessionRecord(H, "/docs/a.pdf", { ...empty, ...(work as SessionWork) }, new Date(0)), ...extra });
}

class MemoryStorage implements SessionStorage {
  files = new Map<string, string>();
  log: string[] = [];
  async read(key: string) {
    return this.files.get(key) ?? "";
  }
  async write(key: string, contents: string) {
    this.log.push(`${contents === "" ? "clear" : "write"} ${key.slice(0, 4)}`);
    if (contents === "") this.files.delete(key);
    else this.files.set(key, contents);
  }
  async list() {
    return [...this.files.values()];
  }
}

describe("reading a session back", () => {
  it.each<[string, string]>([
    ["not JSON", "{"],
    ["version 2", text({}, { v: 2 })],
    ["regions not a list", text({}, { regions: {} })],
    ["no savedAt", text({}, { savedAt: 5 })],
  ])("%s is no session", (_, t) => {
    expect(readSessionText(t)).toBeNull();
  });

  it.each<[string, unknown, boolean]>([
    ["a plain region", { page: 0, rect }, true],
    ["an OCR region with its machine text", { page: 0, rect, source: "ocr", corrected: true, machineText: "Sm1th", text: "Smith" }, true],
    ["corrected without a source", { page: 2, rect, corrected: true, machineText: "x" }, false],
    ["corrected without machine text", { page: 2, rect, source: "ocr", corrected: true }, false],
    ["machine text without corrected", { page: 2, rect, source: "ocr", machineText: "x" }, false],
    ["a rect with a NaN side", { page: 2, rect: { ...rect, width: null } }, false],
    ["another source", { page: 2, rect, source: "ai" }, false],
  ])("%s kept: %s", (_, region, kept) => {
    const s = readSessionText(text({ regions: [region] }))!;
    expect(s.regions.length).toBe(kept ? 1 : 0);
    expect(s.dropped).toEqual(kept ? undefined : { count: 1, pages: [2] });
  });

  it("words the dropped-region warning with 1-based pages", () => {
    const s = readSessionText(text({ regions: [{ page: 2, rect, corrected: true, machineText: "x" }] }))!;
    expect(sessionTexts.dropped(s.dropped!)).toBe(
      "1 pending redaction(s) on page(s) 3 could not be restored and were dropped. Re-check those pages before applying.",
    );
  });

  it("keeps only valid placed marks, measurements, annotations and calibration", () => {
    const stamp = { kind: "stamp", id: "s", name: "DRAFT stamp", stampId: "draft", text: "DRAFT", aspect: 0.3, color: { r: 0.9, g: 0.13, b: 0.13 } };
    const s = readSessionText(
      text({
        placedSigs: [
          { page: 0, rect, signature: stamp },
          { page: 0, rect, signature: { ...stamp, text: "REDACTED" } },
          { page: 0, rect, signature: { ...stamp, color: { r: 0.5, g: 0.1, b: 0.1 } } },
          { page: 0, rect, signature: { kind: "inserted-image", id: "i", name: "I", dataUrl: "data:image/gif;base64,AA==", aspect: 1 } },
          { page: 0, rect, signature: { kind: "typed", id: "t", name: "T" } },
        ],
        measurements: [
          { id: "m", page: 0, mode: "area", points: [[0, 0], [1, 1]] },
          { id: "m", page: 0, mode: "volume", points: [] },
        ],
        annotations: [
          { id: "a", page: 0, kind: "shape", shape: "rect", a: [0, 0], b: [2, 2], width: 2, color: { r: 1, g: 0, b: 0 } },
          { id: "b", page: 0, kind: "shape", shape: "rect", a: [0, 0], b: [50, 50], width: 8, color: { r: 0, g: 0, b: 0 } },
          { id: 7, page: 0, kind: "note", x: 0, y: 0, text: "x" },
        ],
        calibration: { pointsPerMeter: 100, unit: "yd" },
      }),
    )!;
    expect(s.placedSigs.map((p) => p.signature.kind)).toEqual(["stamp", "typed"]);
    expect(s.measurements).toHaveLength(1);
    expect(s.annotations).toEqual([{ id: "b", page: 0, kind: "shape", shape: "rect", a: [0, 0], b: [50, 50], width: 4, color: { r: 0, g: 0, b: 0 } }]);
    expect(s.calibration).toBeNull();
  });

  it("asks with counts, naming stamps and images only when there are some", () => {
    const sig = { page: 0, rect, signature: { kind: "typed", id: "t", name: "T" } };
    const stamp = { page: 0, rect, signature: { kind: "stamp" } };
    expect(sessionTexts.restore({ ...empty, regions: [{ page: 0, rect }], placedSigs: [sig] } as never)).toBe(
      "Restore your previous review session for this file? (1 pending redaction, 0 annotations, 1 placed signature)",
    );
    expect(sessionTexts.restore({ ...empty, placedSigs: [stamp, stamp] } as never)).toBe(
      "Restore your previous review session for this file? (0 pending redactions, 0 annotations, 0 placed signatures, 2 inserted images/stamps)",
    );
  });
});

describe("restoring on open", () => {
  function services(storage: MemoryStorage, answers: boolean[] = [], pages: number | Error = 10) {
    const asked: string[] = [];
    const notices: string[] = [];
    const s: RestoreServices = {
      store: new SessionStore(storage),
      sha256: async () => H,
      ask: async (q) => {
        asked.push(q);
        return answers.shift() ?? false;
      },
      notify: async (m) => void notices.push(m),
      pageCount: async () => {
        if (pages instanceof Error) throw pages;
        return pages;
      },
      imageStillAccepted: async () => true,
    };
    return { s, asked, notices };
  }
  const bytes = new Uint8Array([1]);

  it("does not offer a session that holds only a selection and a scale", async () => {
    const storage = new MemoryStorage();
    storage.files.set(H, text({ selected: [1], calibration: { pointsPerMeter: 3, unit: "m" } }));
    const { s, asked } = services(storage);
    expect(await restoreOnOpen(bytes, "/docs/a.pdf", s)).toEqual({ hash: H, work: null, warning: null });
    expect(asked).toEqual([]);
  });

  it("drops entries for pages the document lacks, unless the page count cannot be read", async () => {
    const storage = new MemoryStorage();
    storage.files.set(H, text({ regions: [{ page: 3, rect }, { page: 11, rect }], measurements: [{ id: "m", page: 11, mode: "distance", points: [[0, 0], [1, 1]] }], selected: [3, 11] }));
    const restored = await restoreOnOpen(bytes, "/docs/a.pdf", services(storage, [true]).s);
    expect(restored!.work!.regions.map((r) => r.page)).toEqual([3]);
    expect(restored!.work!.measurements).toEqual([]);
    expect(restored!.work!.selected).toEqual([3]);
    const probeFails = await restoreOnOpen(bytes, "/docs/a.pdf", services(storage, [true], new Error("no renderer")).s);
    expect(probeFails!.work!.regions.map((r) => r.page)).toEqual([3, 11]);
  });

  it("clears the session when the user declines, so reopening offers nothing", async () => {
    const storage = new MemoryStorage();
    storage.files.set(H, text({ regions: [{ page: 0, rect, text: "Alice" }] }));
    const first = services(storage, [false]);
    expect((await restoreOnOpen(bytes, "/docs/a.pdf", first.s))!.work).toBeNull();
    expect(storage.files.size).toBe(0);
    const again = services(storage);
    await restoreOnOpen(bytes, "/docs/a.pdf", again.s);
    expect(again.asked).toEqual([]);
  });

  it("tells once that the file changed and removes the old session", async () => {
    const storage = new MemoryStorage();
    const old = "b".repeat(64);
    storage.files.set(old, text({ regions: [{ page: 0, rect }] }, { sourceHash: old }));
    const { s, notices } = services(storage);
    await restoreOnOpen(bytes, "/docs/a.pdf", s);
    expect(notices).toEqual(["A saved review session exists for this file, but the file has changed since \u2014 it can't be restored."]);
    expect(storage.files.size).toBe(0);
    await restoreOnOpen(bytes, "/docs/a.pdf", s);
    expect(notices).toHaveLength(1);
  });
});

describe("autosave", () => {
  function saver(storage: MemoryStorage) {
    vi.useFakeTimers();
    return new Autosaver({
      store: new SessionStore(storage),
      sha256: async (b) => String(b[0]).repeat(64),
      now: () => new Date(0),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
  }
  const work = (n: number): SessionWork => ({ ...empty, regions: Array.from({ length: n }, () => ({ page: 0, rect, text: "Alice" })) });

  it("writes 1,500 ms after the last change only, and clears an empty state", async () => {
    const storage = new MemoryStorage();
    const a = saver(storage);
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: work(1) });
    await vi.advanceTimersByTimeAsync(1000);
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: work(2) });
    await vi.advanceTimersByTimeAsync(1499);
    expect(storage.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(storage.log).toEqual(["write 1111"]);
    expect(JSON.parse(storage.files.get("1".repeat(64))!).regions).toHaveLength(2);
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: empty });
    await vi.advanceTimersByTimeAsync(1500);
    expect(storage.log).toEqual(["write 1111", "clear 1111"]);
    vi.useRealTimers();
  });

  it("forgets the source after a delivery: no write of it lands later and no file keeps a removed word", async () => {
    const storage = new MemoryStorage();
    const a = saver(storage);
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: work(1) });
    await vi.advanceTimersByTimeAsync(1500);
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: work(3) });
    await a.forgetSource("1".repeat(64));
    await vi.advanceTimersByTimeAsync(5000);
    expect(storage.log).toEqual(["write 1111", "clear 1111"]);
    expect([...storage.files.values()].some((t) => t.includes("Alice"))).toBe(false);
    vi.useRealTimers();
  });

  it.each([
    ["another tab comes to the front (a folder run, say): the parked document's work is written at once", true, ["write 1111"]],
    ["without parking, a change to another document drops the wait as before", false, []],
  ])("%s", async (_, parked, log) => {
    const storage = new MemoryStorage();
    const a = saver(storage);
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: work(2) });
    await vi.advanceTimersByTimeAsync(200);
    a.changed(null, parked);
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.log).toEqual(log);
    await vi.advanceTimersByTimeAsync(5000);
    expect(storage.log).toEqual(log);
    if (parked) expect(JSON.parse(storage.files.get("1".repeat(64))!).regions).toHaveLength(2);
    vi.useRealTimers();
  });

  it("a parked write of a source forgotten meanwhile never lands; nothing pending means nothing to write", async () => {
    const storage = new MemoryStorage();
    let hashed!: (h: string) => void;
    vi.useFakeTimers();
    const a = new Autosaver({
      store: new SessionStore(storage),
      sha256: () => new Promise<string>((r) => (hashed = r)),
      now: () => new Date(0),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    a.changed({ path: "/a.pdf", bytes: new Uint8Array([1]), work: work(1) });
    a.changed(null, true);
    await a.forgetSource("1".repeat(64));
    hashed("1".repeat(64));
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.log).toEqual(["clear 1111"]);
    a.changed(null, true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(storage.log).toEqual(["clear 1111"]);
    vi.useRealTimers();
  });

  it("runs writes and clears one after another, in call order, even after a failure", async () => {
    const order: string[] = [];
    let release!: () => void;
    const slow: SessionStorage = {
      read: async () => "",
      list: async () => [],
      write: (key, contents) => {
        order.push(`start ${contents === "" ? "clear" : "write"} ${key}`);
        if (key === "first") return new Promise<void>((r) => (release = r));
        if (key === "fails") return Promise.reject(new Error("disk full"));
        return Promise.resolve();
      },
    };
    const store = new SessionStore(slow);
    const rec = (key: string) => sessionRecord(key, "/a.pdf", work(1), new Date(0));
    const done = [store.write(rec("first")), store.write(rec("fails")).catch(() => undefined), store.clear("third")];
    await Promise.resolve();
    expect(order).toEqual(["start write first"]);
    release();
    await Promise.all(done);
    expect(order).toEqual(["start write first", "start write fails", "start clear third"]);
  });
});

describe("following the window", () => {
  it("writes the active document's work at once when another tab comes to the front, not on its own edits", () => {
    const listeners = new Set<() => void>();
    const window = {
      state: { ws: { activeId: 1 as number | null, doc: null as unknown } },
      subscribe: (l: () => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    };
    const calls: [string | null, boolean][] = [];
    const stop = followWindow(window as never, { changed: (subject, parked = false) => calls.push([subject?.path ?? null, parked]) });
    const show = (activeId: number, doc: unknown) => {
      window.state.ws = { activeId, doc };
      listeners.forEach((l) => l());
    };
    const doc = (regions: number) => ({ path: "/a.pdf", bytes: new Uint8Array([1]), regions: Array(regions), selected: [], annotations: [], placedSigs: [], measurements: [] });
    const a = doc(1);
    show(1, a);
    show(1, { ...a, regions: Array(2) });
    show(2, null); // a folder run's tab
    show(1, a); // back to the document
    show(3, null);
    stop();
    show(1, a);
    expect(calls).toEqual([
      ["/a.pdf", false],
      ["/a.pdf", false],
      [null, true],
      ["/a.pdf", false],
      [null, true],
    ]);
  });
});
