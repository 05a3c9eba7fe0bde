// Review sessions: the unapplied work on one document (pending regions, annotations, placed marks,
// measurements, the drawing scale and the page selection), kept under the SHA-256 of the document's bytes
// so that it is only ever offered for the very bytes it was made on. The native side only stores texts
// under a key; what a session holds, how it is checked when read back and when it is written or cleared
// is decided here.
import { ANNOTATION_KINDS, normaliseAnnotation, type Annotation } from "../annotations/model";
import { IMAGE_DATA_URL, isStampColor, stampTextAllowed, type PlacedSignature } from "../annotations/placements";
import { CALIBRATION_UNITS, MEASURE_MODES, type Calibration, type Measurement } from "../annotations/measure";
import type { DocumentState, EditorRegion } from "../shell/documents/model";

export interface SessionRecord {
  v: 1;
  sourceHash: string;
  sourcePath: string;
  savedAt: string;
  regions: EditorRegion[];
  selected: number[];
  annotations: Annotation[];
  placedSigs: PlacedSignature[];
  measurements: Measurement[];
  calibration: Calibration | null;
}

export interface ReadSession extends SessionRecord {
  dropped?: { count: number; pages: number[] };
}

// The work a session keeps; the page selection and the scale alone are not worth keeping.
export type SessionWork = Pick<SessionRecord, "regions" | "selected" | "annotations" | "placedSigs" | "measurements" | "calibration">;

export function isEmptyWork(w: Pick<SessionWork, "regions" | "annotations" | "placedSigs" | "measurements">): boolean {
  return w.regions.length === 0 && w.annotations.length === 0 && w.placedSigs.length === 0 && w.measurements.length === 0;
}

export function sessionRecord(hash: string, path: string, work: SessionWork, at: Date): SessionRecord {
  return {
    v: 1,
    sourceHash: hash,
    sourcePath: path,
    savedAt: at.toISOString(),
    regions: work.regions,
    selected: work.selected,
    annotations: work.annotations,
    placedSigs: work.placedSigs,
    measurements: work.measurements,
    calibration: work.calibration,
  };
}

// ---- Validation ----

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

function validRect(r: unknown): boolean {
  return isObject(r) && isFiniteNumber(r.x) && isFiniteNumber(r.y) && isFiniteNumber(r.width) && isFiniteNumber(r.height);
}

function validRegion(r: unknown): boolean {
  if (!isObject(r) || !isFiniteNumber(r.page) || !validRect(r.rect)) return false;
  if (r.source !== undefined && r.source !== "ocr") return false;
  if (r.text !== undefined && !isText(r.text)) return false;
  if (r.userCode !== undefined && r.userCode !== null && !isText(r.userCode)) return false;
  if (r.corrected !== undefined && r.corrected !== true) return false;
  if (r.machineText !== undefined && !isText(r.machineText)) return false;
  if ((r.corrected === true) !== (r.machineText !== undefined)) return false;
  if (r.corrected === true && r.source !== "ocr") return false;
  return true;
}

const validAspect = (a: unknown) => isFiniteNumber(a) && a >= 0.0001 && a <= 10000;

function validPlaced(p: unknown): boolean {
  if (!isObject(p) || !isFiniteNumber(p.page) || !validRect(p.rect) || !isObject(p.signature)) return false;
  const s = p.signature;
  if (!isText(s.id) || !isText(s.name)) return false;
  switch (s.kind) {
    case "inserted-image":
      return isText(s.dataUrl) && IMAGE_DATA_URL.test(s.dataUrl) && validAspect(s.aspect);
    case "stamp": {
      const c = s.color;
      return (
        isText(s.stampId) &&
        isText(s.text) &&
        stampTextAllowed(s.stampId, s.text) &&
        validAspect(s.aspect) &&
        isObject(c) &&
        isFiniteNumber(c.r) &&
        isFiniteNumber(c.g) &&
        isFiniteNumber(c.b) &&
        isStampColor({ r: c.r, g: c.g, b: c.b })
      );
    }
    case "drawn":
    case "image":
    case "typed":
      return true;
    default:
      return false;
  }
}

function validMeasurement(m: unknown): boolean {
  return (
    isObject(m) &&
    isText(m.id) &&
    isFiniteNumber(m.page) &&
    (MEASURE_MODES as readonly unknown[]).includes(m.mode) &&
    Array.isArray(m.points) &&
    m.points.every((p) => Array.isArray(p) && p.length === 2 && isFiniteNumber(p[0]) && isFiniteNumber(p[1]))
  );
}

// A stored text as a session, or null when it is not one.
export function readSessionText(text: string): ReadSession | null {
  let o: unknown;
  try {
    o = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(o) || o.v !== 1 || !isText(o.sourceHash) || !isText(o.sourcePath) || !isText(o.savedAt)) return null;
  const lists = [o.regions, o.selected, o.annotations, o.placedSigs, o.measurements];
  if (!lists.every(Array.isArray)) return null;
  const c = o.calibration;
  const calibration: Calibration | null =
    isObject(c) && isFiniteNumber(c.pointsPerMeter) && (CALIBRATION_UNITS as readonly unknown[]).includes(c.unit)
      ? { pointsPerMeter: c.pointsPerMeter, unit: c.unit as Calibration["unit"] }
      : null;
  const regions: EditorRegion[] = [];
  let droppedCount = 0;
  const droppedPages = new Set<number>();
  for (const r of o.regions as unknown[]) {
    if (validRegion(r)) regions.push(r as EditorRegion);
    else {
      droppedCount++;
      if (isObject(r) && isFiniteNumber(r.page)) droppedPages.add(r.page);
    }
  }
  const annotations: Annotation[] = [];
  for (const a of o.annotations as unknown[]) {
    if (!isObject(a) || !isText(a.id) || !isFiniteNumber(a.page) || !(ANNOTATION_KINDS as readonly unknown[]).includes(a.kind)) continue;
    const n = normaliseAnnotation(a);
    if (n) annotations.push(n);
  }
  const session: ReadSession = {
    v: 1,
    sourceHash: o.sourceHash,
    sourcePath: o.sourcePath,
    savedAt: o.savedAt,
    regions,
    selected: (o.selected as unknown[]).filter(isFiniteNumber),
    annotations,
    placedSigs: (o.placedSigs as unknown[]).filter(validPlaced) as PlacedSignature[],
    measurements: (o.measurements as unknown[]).filter(validMeasurement) as Measurement[],
    calibration,
  };
  if (droppedCount > 0) session.dropped = { count: droppedCount, pages: [...droppedPages].sort((a, b) => a - b) };
  return session;
}

// ---- Texts ----

const s = (n: number) => (n === 1 ? "" : "s");

export const sessionTexts = {
  restore(session: SessionWork): string {
    const images = session.placedSigs.filter((p) => p.signature.kind === "inserted-image" || p.signature.kind === "stamp").length;
    const sigs = session.placedSigs.length - images;
    const r = session.regions.length;
    const a = session.annotations.length;
    let text = `Restore your previous review session for this file? (${r} pending redaction${s(r)}, ${a} annotation${s(a)}, ${sigs} placed signature${s(sigs)}`;
    if (images !== 0) text += `, ${images} inserted image${s(images)}/stamp${s(images)}`;
    return text + ")";
  },
  dropped: (d: { count: number; pages: number[] }) =>
    `${d.count} pending redaction(s) on page(s) ${d.pages.map((p) => p + 1).join(", ")} could not be restored and were dropped. Re-check those pages before applying.`,
  changed: "A saved review session exists for this file, but the file has changed since \u2014 it can't be restored.",
};

// ---- Storage ----

export interface SessionStorage {
  read(key: string): Promise<string>;
  write(key: string, contents: string): Promise<void>;
  list(): Promise<string[]>;
}

// Every write and clear waits for the one before it, whether that succeeded or not.
export class SessionStore {
  private chain: Promise<unknown> = Promise.resolve();

  constructor(private storage: SessionStorage) {}

  private queue(step: () => Promise<void>): Promise<void> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return next;
  }

  async read(key: string): Promise<ReadSession | null> {
    const text = await this.storage.read(key);
    return text ? readSessionText(text) : null;
  }

  async list(): Promise<ReadSession[]> {
    const texts = await this.storage.list();
    return texts.map(readSessionText).filter((x): x is ReadSession => x !== null);
  }

  write(record: SessionRecord): Promise<void> {
    const text = JSON.stringify(record);
    return this.queue(() => this.storage.write(record.sourceHash, text));
  }

  clear(key: string): Promise<void> {
    return this.queue(() => this.storage.write(key, ""));
  }
}

// ---- Restoring ----

export interface RestoreServices {
  store: SessionStore;
  sha256(bytes: Uint8Array): Promise<string>;
  ask(question: string): Promise<boolean>;
  notify(message: string): Promise<void>;
  pageCount(bytes: Uint8Array): Promise<number>;
  // Whether an inserted image's data still passes the insertion checks.
  imageStillAccepted(dataUrl: string): Promise<boolean>;
}

export interface RestoreResult {
  hash: string;
  // The work to install, or null when nothing is restored.
  work: SessionWork | null;
  warning: string | null;
}

const onPage = (count: number | null) => (p: { page: number }) => count === null || (p.page >= 0 && p.page < count);

export async function applySession(session: ReadSession, bytes: Uint8Array, s: RestoreServices): Promise<SessionWork> {
  let count: number | null = null;
  try {
    count = await s.pageCount(bytes);
  } catch {
    console.error("session restore: page-count probe failed, skipping range validation");
  }
  const keep = onPage(count);
  const placed: PlacedSignature[] = [];
  for (const p of session.placedSigs.filter(keep)) {
    const sig = p.signature;
    if (sig.kind === "inserted-image" && !(await s.imageStillAccepted(sig.dataUrl).catch(() => false))) continue;
    placed.push(p);
  }
  return {
    regions: session.regions.filter(keep),
    annotations: session.annotations.filter(keep),
    placedSigs: placed,
    measurements: session.measurements.filter(keep),
    selected: session.selected.filter((p) => count === null || (p >= 0 && p < count)),
    calibration: session.calibration,
  };
}

export async function restoreOnOpen(bytes: Uint8Array, path: string, s: RestoreServices): Promise<RestoreResult | null> {
  let hash: string;
  try {
    hash = await s.sha256(bytes);
  } catch {
    console.error("session restore: hashing failed");
    return null;
  }
  let session: ReadSession | null = null;
  try {
    session = await s.store.read(hash);
  } catch {
    console.error("session restore: load failed");
  }
  if (session && !isEmptyWork(session)) {
    if (await s.ask(sessionTexts.restore(session))) {
      const work = await applySession(session, bytes, s);
      return { hash, work, warning: session.dropped ? sessionTexts.dropped(session.dropped) : null };
    }
    await s.store.clear(hash).catch(() => console.error("session restore: clear-on-decline failed"));
    return { hash, work: null, warning: null };
  }
  try {
    const stale = (await s.store.list()).find((x) => x.sourcePath === path && x.sourceHash !== hash);
    if (stale) {
      await s.notify(sessionTexts.changed);
      await s.store.clear(stale.sourceHash).catch(() => console.error("session restore: clear-stale failed"));
    }
  } catch {
    console.error("session restore: changed-source check failed");
  }
  return { hash, work: null, warning: null };
}

// ---- Autosave ----

export interface AutosaveServices {
  store: SessionStore;
  sha256(bytes: Uint8Array): Promise<string>;
  now(): Date;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface AutosaveSubject {
  path: string;
  bytes: Uint8Array;
  work: SessionWork;
}

export const AUTOSAVE_DELAY_MS = 1500;

// Writes the active document's session 1,500 ms after its last change; an empty state clears it.
export class Autosaver {
  private timer: unknown = null;
  private generation = 0;
  private pending: AutosaveSubject | null = null;
  private forgotten = 0;
  restoring = false;

  constructor(private s: AutosaveServices) {}

  // A change of the active document's work, or another document (none) in its place. With parked, the
  // document that was active has left for another tab: work still waiting for its delay is written at once
  // instead of being dropped, even when the document now in front is being restored (that restore is
  // another document's).
  changed(subject: AutosaveSubject | null, parked = false): void {
    const due = parked && this.timer !== null ? this.pending : null;
    if (this.timer !== null) this.s.clearTimer(this.timer);
    this.timer = null;
    this.pending = null;
    const generation = ++this.generation;
    const forgotten = this.forgotten;
    if (due) void this.save(due, () => this.forgotten === forgotten);
    if (!subject) return;
    this.pending = subject;
    this.timer = this.s.setTimer(() => {
      this.timer = null;
      this.pending = null;
      if (this.restoring) return;
      void this.save(subject, () => generation === this.generation);
    }, AUTOSAVE_DELAY_MS);
  }

  private async save(subject: AutosaveSubject, current: () => boolean): Promise<void> {
    let hash: string;
    try {
      hash = await this.s.sha256(subject.bytes);
    } catch {
      console.error("session autosave: hashing failed");
      return;
    }
    // A newer change, another document or a forgotten source abandons this write.
    if (!current()) return;
    try {
      await this.store(hash, subject);
    } catch {
      console.error("session autosave: save/clear failed");
    }
  }

  private store(hash: string, subject: AutosaveSubject): Promise<void> {
    if (isEmptyWork(subject.work)) return this.s.store.clear(hash);
    return this.s.store.write(sessionRecord(hash, subject.path, subject.work, this.s.now()));
  }

  // After a delivery is committed: the source's session holds the words that were just removed, so it goes.
  // A pending autosave of the source is abandoned first.
  async forgetSource(hash: string): Promise<void> {
    if (this.timer !== null) this.s.clearTimer(this.timer);
    this.timer = null;
    this.pending = null;
    this.generation++;
    this.forgotten++;
    await this.s.store.clear(hash);
  }
}

// ---- Following the window ----

// The work of a document as its session keeps it.
export const workOf = (d: DocumentState): SessionWork => ({
  regions: d.regions,
  selected: d.selected,
  annotations: d.annotations as SessionWork["annotations"],
  placedSigs: d.placedSigs as SessionWork["placedSigs"],
  measurements: d.measurements as SessionWork["measurements"],
  calibration: d.calibration ?? null,
});

// Tells the autosaver of every change to the active document's work; answers the unsubscribe. Another tab
// in front (a new document, a check or a folder run) parks the document that was active, and its session is
// written at once.
export function followWindow(
  window: { state: { ws: { activeId: number | null; doc: DocumentState | null } }; subscribe(listener: () => void): () => void },
  autosaver: Pick<Autosaver, "changed">,
): () => void {
  let last: DocumentState | null = null;
  let lastTab = window.state.ws.activeId;
  return window.subscribe(() => {
    const d = window.state.ws.doc;
    const parked = window.state.ws.activeId !== lastTab && last !== null;
    lastTab = window.state.ws.activeId;
    const same =
      d === last ||
      (d &&
        last &&
        d.path === last.path &&
        d.bytes === last.bytes &&
        d.regions === last.regions &&
        d.selected === last.selected &&
        d.annotations === last.annotations &&
        d.placedSigs === last.placedSigs &&
        d.measurements === last.measurements &&
        d.calibration === last.calibration);
    last = d;
    if (same) return;
    autosaver.changed(d ? { path: d.path, bytes: d.bytes, work: workOf(d) } : null, parked);
  });
}
