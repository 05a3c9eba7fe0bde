// Loading a document whose objects are parsed only when first looked up, through its cross-reference
// sections (tables and streams, with their /Prev and /XRefStm chains; the newest entry of an object wins,
// and a freed entry hides older ones). Extracting a few pages of a document of many objects then parses
// what it touches instead of the whole file. Anything unexpected (no readable cross-reference, an entry
// that does not point at its object, an encrypted document) raises LazyLoadError, and the caller loads the
// document the ordinary way instead.
import {
  decodePDFRawStream,
  PDFArray,
  PDFContext,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFObjectParser,
  PDFRawStream,
  PDFRef,
  type PDFObject,
} from "pdf-lib";

export class LazyLoadError extends Error {}

const fail = (why: string): never => {
  throw new LazyLoadError(why);
};

const MAX_SECTIONS = 1000;
// Reading the cross-reference is done in steps of this many entries (see loadLazilyPausing).
const STEP_ENTRIES = 4096;
const DECODE_STEP = 8192;
type Steps<T> = Generator<void, T, void>;
const MAX_OBJECTS = 10_000_000;

// Object number → where it is: 1 = at byte offset `where`, 2 = in object stream `where` (gen 0), 0 = free.
// One map to a slot of three parallel arrays: a long document's cross-reference has an entry per object.
class XrefEntries {
  private slot = new Map<number, number>();
  private kinds: number[] = [];
  private wheres: number[] = [];
  private gens: number[] = [];
  largest = -1;
  set(num: number, kind: number, where: number, gen: number): void {
    if (num < 0 || num >= MAX_OBJECTS || this.slot.has(num)) return;
    if (num > this.largest) this.largest = num;
    this.slot.set(num, this.kinds.length);
    this.kinds.push(kind);
    this.wheres.push(where);
    this.gens.push(gen);
  }
  kind(num: number): number | undefined {
    const i = this.slot.get(num);
    return i === undefined ? undefined : this.kinds[i];
  }
  where(num: number): number {
    return this.wheres[this.slot.get(num)!];
  }
  gen(num: number): number {
    return this.gens[this.slot.get(num)!];
  }
}

const isWhite = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09 || c === 0x0c || c === 0x00;
function latin1(bytes: Uint8Array, from: number, to: number): string {
  let out = "";
  const end = Math.min(to, bytes.length);
  for (let i = from; i < end; i += 8192) out += String.fromCharCode(...bytes.subarray(i, Math.min(end, i + 8192)));
  return out;
}

function parseAt(bytes: Uint8Array, at: number, ctx: PDFContext): PDFObject {
  return PDFObjectParser.forBytes(bytes.subarray(at), ctx).parseObject();
}

// The indirect object at a byte offset: "<num> <gen> obj" followed by the object.
function objectAt(bytes: Uint8Array, at: number, num: number, gen: number, ctx: PDFContext): PDFObject {
  const head = /^\s*(\d+)\s+(\d+)\s+obj/.exec(latin1(bytes, at, at + 48));
  if (!head || Number(head[1]) !== num || Number(head[2]) !== gen) fail(`object ${num} is not where its entry says`);
  return parseAt(bytes, at + head![0].length, ctx);
}

function intOf(obj: PDFObject | undefined): number | undefined {
  return obj instanceof PDFNumber && Number.isInteger(obj.asNumber()) ? obj.asNumber() : undefined;
}

// A classic table at `at` ("xref", subsections, "trailer" and its dictionary); answers the trailer.
function* readTable(bytes: Uint8Array, at: number, entries: XrefEntries, ctx: PDFContext): Steps<PDFDict> {
  let p = at;
  const skip = () => {
    while (p < bytes.length && isWhite(bytes[p])) p++;
  };
  const int = (): number => {
    skip();
    const start = p;
    let v = 0;
    while (p < bytes.length && bytes[p] >= 0x30 && bytes[p] <= 0x39) v = v * 10 + bytes[p++] - 0x30;
    if (p === start) fail("bad cross-reference table");
    return v;
  };
  skip();
  if (latin1(bytes, p, p + 4) !== "xref") fail("no cross-reference table");
  p += 4;
  for (;;) {
    skip();
    if (latin1(bytes, p, p + 7) === "trailer") break;
    const first = int();
    const count = int();
    for (let i = 0; i < count; i++) {
      if (i % STEP_ENTRIES === STEP_ENTRIES - 1) yield;
      const where = int();
      const gen = int();
      skip();
      const type = bytes[p++];
      if (type === 0x6e) entries.set(first + i, 1, where, gen);
      else if (type === 0x66) entries.set(first + i, 0, 0, gen);
      else fail("bad cross-reference entry");
    }
  }
  const trailer = parseAt(bytes, p + 7, ctx);
  if (!(trailer instanceof PDFDict)) fail("no trailer dictionary");
  return trailer as PDFDict;
}

// Undoes the PNG predictors (/Predictor 10 to 15) a cross-reference stream's /DecodeParms may name; the
// library's decoding leaves them in place.
function* unpredict(data: Uint8Array, dict: PDFDict): Steps<Uint8Array> {
  const parms = dict.get(PDFName.of("DecodeParms"));
  if (parms === undefined) return data;
  if (!(parms instanceof PDFDict)) return fail("unsupported cross-reference stream parameters");
  const predictor = intOf(parms.get(PDFName.of("Predictor"))) ?? 1;
  if (predictor === 1) return data;
  const colors = intOf(parms.get(PDFName.of("Colors"))) ?? 1;
  const bits = intOf(parms.get(PDFName.of("BitsPerComponent"))) ?? 8;
  const columns = intOf(parms.get(PDFName.of("Columns"))) ?? 1;
  if (predictor < 10 || colors !== 1 || bits !== 8 || columns < 1) return fail("unsupported cross-reference stream predictor");
  const rows = Math.floor(data.length / (columns + 1));
  const out = new Uint8Array(rows * columns);
  for (let r = 0; r < rows; r++) {
    if (r % STEP_ENTRIES === STEP_ENTRIES - 1) yield;
    const type = data[r * (columns + 1)];
    for (let c = 0; c < columns; c++) {
      const raw = data[r * (columns + 1) + 1 + c];
      const left = c > 0 ? out[r * columns + c - 1] : 0;
      const up = r > 0 ? out[(r - 1) * columns + c] : 0;
      const upLeft = r > 0 && c > 0 ? out[(r - 1) * columns + c - 1] : 0;
      let v: number;
      if (type === 0) v = raw;
      else if (type === 1) v = raw + left;
      else if (type === 2) v = raw + up;
      else if (type === 3) v = raw + ((left + up) >> 1);
      else if (type === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        v = raw + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
      } else return fail("bad predictor row");
      out[r * columns + c] = v & 0xff;
    }
  }
  return out;
}

// A cross-reference stream at `at`; answers its dictionary (which serves as the trailer).
function* readStream(bytes: Uint8Array, at: number, entries: XrefEntries, ctx: PDFContext): Steps<PDFDict> {
  const head = /^\s*(\d+)\s+(\d+)\s+obj/.exec(latin1(bytes, at, at + 48));
  if (!head) fail("no cross-reference stream");
  const stream = objectAt(bytes, at, Number(head![1]), Number(head![2]), ctx);
  if (!(stream instanceof PDFRawStream) || stream.dict.get(PDFName.of("Type")) !== PDFName.of("XRef")) return fail("no cross-reference stream");
  const dict = (stream as PDFRawStream).dict;
  const w = dict.get(PDFName.of("W"));
  const widths = w instanceof PDFArray ? w.asArray().map(intOf) : [];
  if (widths.length !== 3 || widths.some((x) => x === undefined || x < 0 || x > 8)) fail("bad cross-reference stream widths");
  const [w0, w1, w2] = widths as number[];
  const size = intOf(dict.get(PDFName.of("Size"))) ?? fail("cross-reference stream without /Size");
  const index = dict.get(PDFName.of("Index"));
  const ranges = index instanceof PDFArray ? index.asArray().map(intOf) : [0, size];
  if (ranges.length % 2 !== 0 || ranges.some((x) => x === undefined)) fail("bad cross-reference stream index");
  // Decoded in steps of DECODE_STEP bytes of output; the whole is what one decode answers.
  const decoder = decodePDFRawStream(stream as PDFRawStream);
  while (decoder.getBytes(DECODE_STEP).length === DECODE_STEP) yield;
  const data = yield* unpredict(decoder.decode(), dict);
  const row = w0 + w1 + w2;
  let p = 0;
  const field = (width: number, fallback: number): number => {
    if (width === 0) return fallback;
    let v = 0;
    for (let i = 0; i < width; i++) v = v * 256 + data[p++];
    return v;
  };
  for (let r = 0; r < ranges.length; r += 2) {
    const first = ranges[r]!;
    const count = ranges[r + 1]!;
    for (let i = 0; i < count; i++) {
      if (i % STEP_ENTRIES === STEP_ENTRIES - 1) yield;
      if (p + row > data.length) fail("cross-reference stream too short");
      const type = field(w0, 1);
      const a = field(w1, 0);
      const b = field(w2, 0);
      if (type === 0) entries.set(first + i, 0, 0, b);
      else if (type === 1) entries.set(first + i, 1, a, b);
      else if (type === 2) entries.set(first + i, 2, a, 0);
      // Other types are to be read as null references.
      else entries.set(first + i, 0, 0, 0);
    }
  }
  return dict;
}

function* readSections(bytes: Uint8Array, ctx: PDFContext): Steps<{ entries: XrefEntries; trailer: PDFDict }> {
  const tail = latin1(bytes, Math.max(0, bytes.length - 1024), bytes.length);
  const m = /startxref\s+(\d+)\s*%%EOF\s*$/.exec(tail);
  if (!m) fail("no startxref");
  const entries = new XrefEntries();
  let trailer: PDFDict | undefined;
  const seen = new Set<number>();
  let next: number | undefined = Number(m![1]);
  while (next !== undefined) {
    if (seen.has(next) || seen.size >= MAX_SECTIONS || next >= bytes.length) fail("bad cross-reference chain");
    seen.add(next);
    let p = next;
    while (p < bytes.length && isWhite(bytes[p])) p++;
    const section = latin1(bytes, p, p + 4) === "xref" ? yield* readTable(bytes, next, entries, ctx) : yield* readStream(bytes, next, entries, ctx);
    trailer ??= section;
    const hybrid = intOf(section.get(PDFName.of("XRefStm")));
    if (hybrid !== undefined && !seen.has(hybrid)) {
      seen.add(hybrid);
      yield* readStream(bytes, hybrid, entries, ctx);
    }
    next = intOf(section.get(PDFName.of("Prev")));
  }
  return { entries, trailer: trailer! };
}

// The objects of a context, parsed from the bytes on first lookup. An object once looked up (found or not)
// is never parsed again, so a deleted object stays deleted.
class LazyObjects extends Map<PDFRef, PDFObject> {
  private tried = new Set<PDFRef>();
  private failure: LazyLoadError | null = null;
  private streams = new Map<number, { data: Uint8Array; offsets: Map<number, number> }>();

  constructor(
    private bytes: Uint8Array,
    private xref: XrefEntries,
    private ctx: PDFContext,
    private strict: boolean,
    private keep: boolean,
  ) {
    super();
  }

  override get(ref: PDFRef): PDFObject | undefined {
    if (this.failure) throw this.failure;
    const known = super.get(ref);
    if (known !== undefined || this.tried.has(ref)) return known;
    if (this.keep) this.tried.add(ref);
    let found: PDFObject | undefined;
    try {
      found = this.parse(ref);
    } catch (e) {
      // Every later lookup fails too: an object that failed is not to read as absent the next time.
      this.failure = e instanceof LazyLoadError ? e : new LazyLoadError(`object ${ref.objectNumber} does not parse`);
      throw this.failure;
    }
    if (found !== undefined && this.keep) super.set(ref, found);
    return found;
  }

  override has(ref: PDFRef): boolean {
    return this.get(ref) !== undefined;
  }

  override set(ref: PDFRef, obj: PDFObject): this {
    this.tried.add(ref);
    return super.set(ref, obj);
  }

  override delete(ref: PDFRef): boolean {
    this.tried.add(ref);
    return super.delete(ref);
  }

  private parse(ref: PDFRef): PDFObject | undefined {
    const num = ref.objectNumber;
    const kind = this.xref.kind(num);
    if (kind === 1 && this.xref.gen(num) === ref.generationNumber) return objectAt(this.bytes, this.xref.where(num), num, ref.generationNumber, this.ctx);
    if (kind === 2 && ref.generationNumber === 0) {
      const stream = this.objectStream(this.xref.where(num));
      const offset = stream.offsets.get(num);
      if (offset === undefined) fail(`object ${num} is not in its object stream`);
      return parseAt(stream.data, offset!, this.ctx);
    }
    if (this.strict) fail(`object ${num} ${ref.generationNumber} is not placed by the cross-reference`);
    return undefined;
  }

  private objectStream(num: number): { data: Uint8Array; offsets: Map<number, number> } {
    const cached = this.streams.get(num);
    if (cached) return cached;
    if (this.xref.kind(num) !== 1) fail(`object stream ${num} is not in the file`);
    const stream = this.get(PDFRef.of(num, this.xref.gen(num)));
    if (!(stream instanceof PDFRawStream) || stream.dict.get(PDFName.of("Type")) !== PDFName.of("ObjStm")) return fail(`object ${num} is not an object stream`);
    const n = intOf(stream.dict.get(PDFName.of("N")));
    const first = intOf(stream.dict.get(PDFName.of("First")));
    if (n === undefined || first === undefined) fail(`object stream ${num} without /N or /First`);
    const data = decodePDFRawStream(stream as PDFRawStream).decode();
    const numbers = latin1(data, 0, first!).trim().split(/\s+/).map(Number);
    if (numbers.length < 2 * n! || numbers.some((x) => !Number.isInteger(x) || x < 0)) fail(`object stream ${num} has a bad header`);
    const offsets = new Map<number, number>();
    for (let i = 0; i < n!; i++) {
      const objNum = numbers[2 * i];
      // Only objects whose newest entry points into this stream are read from it.
      if (this.xref.kind(objNum) === 2 && this.xref.where(objNum) === num && !offsets.has(objNum)) offsets.set(objNum, first! + numbers[2 * i + 1]);
    }
    const entry = { data, offsets };
    this.streams.set(num, entry);
    return entry;
  }
}

export interface LazyLoadOptions {
  // Read as the full parse reads, or raise LazyLoadError: a looked-up object the cross-reference frees or
  // leaves out (the full parse may still find an older body's copy of it), and a catalog without
  // /Type /Catalog (the full parse then looks for another one).
  strict?: boolean;
  // Keep every object once parsed (the default), or parse it again at each lookup: a reader that only looks
  // then holds no more than what it is looking at. Each lookup parses the same bytes at the same place, so
  // it answers an equal object; only objects the caller sets or deletes are kept either way.
  keepParsed?: boolean;
}

// A document over bytes whose objects are parsed on first lookup (see above). The document information is
// left as it is.
export function loadLazily(bytes: Uint8Array, options: LazyLoadOptions = {}): PDFDocument {
  const steps = loadSteps(bytes, options);
  for (;;) {
    const step = nextStep(steps);
    if (step.done) return step.value;
  }
}

// A step of loading; whatever it throws (the library's parser too) is a LazyLoadError.
function nextStep(steps: Steps<PDFDocument>): IteratorResult<void, PDFDocument> {
  try {
    return steps.next();
  } catch (e) {
    throw e instanceof LazyLoadError ? e : new LazyLoadError(`the cross-reference does not read: ${String(e)}`);
  }
}

// The same, awaiting `pause` between steps of reading the cross-reference (a long document's has an entry
// per object), so that a caller can let other work run meanwhile.
export async function loadLazilyPausing(bytes: Uint8Array, options: LazyLoadOptions, pause: () => Promise<void>): Promise<PDFDocument> {
  const steps = loadSteps(bytes, options);
  for (;;) {
    const step = nextStep(steps);
    if (step.done) return step.value;
    await pause();
  }
}

function* loadSteps(bytes: Uint8Array, options: LazyLoadOptions): Steps<PDFDocument> {
  const strict = options.strict === true;
  const ctx = PDFContext.create();
  const { entries, trailer } = yield* readSections(bytes, ctx);
  if (trailer.get(PDFName.of("Encrypt")) !== undefined) fail("encrypted");
  const root = trailer.get(PDFName.of("Root"));
  if (!(root instanceof PDFRef)) fail("no catalog reference");
  const size = intOf(trailer.get(PDFName.of("Size"))) ?? 0;
  const largest = Math.max(size - 1, entries.largest);
  (ctx as unknown as { indirectObjects: Map<PDFRef, PDFObject> }).indirectObjects = new LazyObjects(bytes, entries, ctx, strict, options.keepParsed !== false);
  ctx.largestObjectNumber = largest;
  ctx.trailerInfo = {
    Root: root,
    Info: trailer.get(PDFName.of("Info")),
    ID: trailer.get(PDFName.of("ID")),
    Encrypt: undefined,
  };
  const catalog = ctx.lookup(root);
  if (!(catalog instanceof PDFDict)) fail("no catalog");
  if (strict && (catalog as PDFDict).lookup(PDFName.of("Type")) !== PDFName.of("Catalog")) fail("no /Type /Catalog");
  const construct = PDFDocument as unknown as new (context: PDFContext, ignoreEncryption: boolean, updateMetadata: boolean) => PDFDocument;
  return new construct(ctx, false, false);
}
