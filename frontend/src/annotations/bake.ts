// Writing the editor's annotations into a document and reading them back. Every annotation the editor
// writes is marked as its own by a literal /NM "kivora:<id>"; a bake replaces the document's own
// annotations by the list, deleting the old ones together with their appearance streams and the fonts only
// those streams used.
import fontkit from "@pdf-lib/fontkit";
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFPageLeaf,
  PDFPageTree,
  PDFRawStream,
  PDFRef,
  PDFStream,
  PDFString,
  type PDFFont,
} from "pdf-lib";
import {
  FREETEXT,
  boundingBox,
  cloudOutline,
  normaliseAnnotation,
  type Annotation,
  type MarkupKind,
  type Point,
  type Quad,
  type RgbColor,
  type ShapeAnnotation,
  type ShapeKind,
} from "./model";
import { freetextFontBytes } from "./fontAssets";
import { collectReachable, loadDocument, saveReachable } from "../pdf/document";
import { LazyLoadError, loadLazilyPausing } from "../pdf/lazyLoad";
import { formatNumber as f, formatNumbers } from "./numbers";

export const OWN_PREFIX = "kivora:";
const OLD_PREFIX = "quenby:";

export interface BakeOptions {
  // The free-text font's bytes; without them the font asset is fetched.
  freetextFontBytes?: Uint8Array;
}

// ---- Own annotations ----

// The id of an own annotation from its /NM, or null: only a literal string with the prefix counts.
export function ownId(nm: PDFObject | undefined): string | null {
  if (!(nm instanceof PDFString)) return null;
  const text = nm.decodeText();
  for (const prefix of [OWN_PREFIX, OLD_PREFIX]) if (text.startsWith(prefix)) return text.slice(prefix.length);
  return null;
}

// A literal string for printable ASCII (with CR, LF and tab), else UTF-16BE hexadecimal with a byte-order mark.
export function pdfText(text: string): PDFString | PDFHexString {
  if (/^[\x20-\x7e\r\n\t]*$/.test(text)) {
    return PDFString.of(text.replace(/[\\()]/g, "\\$&").replace(/\r/g, "\\r").replace(/\n/g, "\\n"));
  }
  return PDFHexString.fromText(text);
}

function textOf(obj: PDFObject | undefined): string {
  return obj instanceof PDFString || obj instanceof PDFHexString ? obj.decodeText() : "";
}

function numbersOf(doc: PDFDocument, obj: PDFObject | undefined): number[] {
  const arr = obj instanceof PDFRef ? doc.context.lookup(obj) : obj;
  if (!(arr instanceof PDFArray)) return [];
  const out: number[] = [];
  for (let i = 0; i < arr.size(); i++) {
    const v = arr.lookup(i);
    out.push(v instanceof PDFNumber ? v.asNumber() : NaN);
  }
  return out;
}

function colorOf(doc: PDFDocument, dict: PDFDict): RgbColor {
  const c = numbersOf(doc, dict.get(PDFName.of("C")));
  return { r: c[0] ?? 0, g: c[1] ?? 0, b: c[2] ?? 0 };
}

function borderWidth(dict: PDFDict): number {
  const bs = dict.lookup(PDFName.of("BS"));
  if (bs instanceof PDFDict) {
    const w = bs.lookup(PDFName.of("W"));
    if (w instanceof PDFNumber) return w.asNumber();
    if (w !== undefined) return NaN;
  }
  return 2;
}

const MARKUP_SUBTYPES: Record<string, MarkupKind> = { Highlight: "highlight", Underline: "underline", StrikeOut: "strikeout", Squiggly: "squiggly" };

function pairs(nums: number[]): Point[] {
  const out: Point[] = [];
  for (let i = 0; i + 1 < nums.length; i += 2) out.push([nums[i], nums[i + 1]]);
  return out;
}

// Rebuilds an annotation from a dictionary with an own /NM, before normalisation; null when it cannot.
function rebuild(doc: PDFDocument, dict: PDFDict, id: string, page: number): Record<string, unknown> | null {
  const subtype = dict.lookup(PDFName.of("Subtype"));
  if (!(subtype instanceof PDFName)) return null;
  const name = subtype.decodeText();
  const rect = numbersOf(doc, dict.get(PDFName.of("Rect")));
  const base = { id, page };
  if (name in MARKUP_SUBTYPES) {
    const q = numbersOf(doc, dict.get(PDFName.of("QuadPoints")));
    const quads: Quad[] = [];
    for (let i = 0; i + 8 <= q.length; i += 8) {
      const [[x0, y0], [x1, y1]] = boundingBox(pairs(q.slice(i, i + 8)));
      quads.push({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
    }
    if (quads.length === 0) return null;
    return { ...base, kind: MARKUP_SUBTYPES[name], quads, color: colorOf(doc, dict) };
  }
  switch (name) {
    case "Line": {
      const l = numbersOf(doc, dict.get(PDFName.of("L")));
      if (l.length < 4) return null;
      const le = dict.lookup(PDFName.of("LE"));
      const ends: string[] = [];
      if (le instanceof PDFArray) for (let i = 0; i < le.size(); i++) ends.push(String(le.lookup(i)?.toString() ?? ""));
      const arrows = ends.map((e) => e.includes("Arrow"));
      const shape: ShapeKind = ends.length === 2 && arrows[0] && arrows[1] ? "doublearrow" : arrows.some(Boolean) ? "arrow" : "line";
      return { ...base, kind: "shape", shape, a: [l[0], l[1]], b: [l[2], l[3]], color: colorOf(doc, dict), width: borderWidth(dict) };
    }
    case "Square":
    case "Circle": {
      if (rect.length < 4) return null;
      const rd = numbersOf(doc, dict.get(PDFName.of("RD")));
      const w = borderWidth(dict);
      const d = rd.length === 4 && rd.every(Number.isFinite) ? rd[0] : w;
      return {
        ...base,
        kind: "shape",
        shape: name === "Square" ? "rect" : "ellipse",
        a: [rect[0] + d, rect[1] + d],
        b: [rect[2] - d, rect[3] - d],
        color: colorOf(doc, dict),
        width: d,
      };
    }
    case "Polygon":
    case "PolyLine": {
      const v = numbersOf(doc, dict.get(PDFName.of("Vertices")));
      if (v.length < 4 || v.length % 2 !== 0 || !v.every(Number.isFinite)) return null;
      const points = pairs(v);
      let shape: ShapeKind = name === "PolyLine" ? "polyline" : "polygon";
      const be = dict.lookup(PDFName.of("BE"));
      if (name === "Polygon" && be instanceof PDFDict && be.lookup(PDFName.of("S"))?.toString() === "/C") shape = "cloud";
      const [a, b] = boundingBox(points);
      return { ...base, kind: "shape", shape, a, b, points, color: colorOf(doc, dict), width: borderWidth(dict) };
    }
    case "FreeText": {
      if (rect.length < 4) return null;
      const da = textOf(dict.lookup(PDFName.of("DA")));
      const size = /(-?[\d.]+)\s+Tf/.exec(da);
      const rg = /(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+rg/.exec(da);
      return {
        ...base,
        kind: "freetext",
        x: rect[0],
        y: Math.max(rect[1], rect[3]),
        text: textOf(dict.lookup(PDFName.of("Contents"))),
        size: size ? Number(size[1]) : FREETEXT.defaultSize,
        color: rg ? { r: Number(rg[1]), g: Number(rg[2]), b: Number(rg[3]) } : { r: 0, g: 0, b: 0 },
      };
    }
    case "Ink": {
      const list = dict.lookup(PDFName.of("InkList"));
      if (!(list instanceof PDFArray) || list.size() === 0) return null;
      const first = numbersOf(doc, list.get(0));
      if (first.length < 4) return null;
      return { ...base, kind: "ink", points: pairs(first), color: colorOf(doc, dict), width: borderWidth(dict) };
    }
    case "Text": {
      if (rect.length < 4) return null;
      return { ...base, kind: "note", x: rect[0], y: rect[3], text: textOf(dict.lookup(PDFName.of("Contents"))) };
    }
    default:
      return null;
  }
}

export type OwnState = { kind: "valid"; annotation: Annotation } | { kind: "invalid" } | { kind: "unreadable" };

// How an annotation dictionary with an own /NM reads back: valid, rebuilt but refused by the normaliser
// (kept untouched and shown as another app's comment), or not rebuildable (deleted by the next bake).
export function readOwn(doc: PDFDocument, dict: PDFDict, page: number): OwnState | null {
  const id = ownId(dict.get(PDFName.of("NM")));
  if (id === null) return null;
  const raw = rebuild(doc, dict, id, page);
  if (!raw) return { kind: "unreadable" };
  const annotation = normaliseAnnotation(raw);
  return annotation ? { kind: "valid", annotation } : { kind: "invalid" };
}

function annotsOf(node: PDFPageLeaf): PDFArray | null {
  const annots = node.lookup(PDFName.of("Annots"));
  return annots instanceof PDFArray ? annots : null;
}

// The fully parsed document of these bytes for readers that only look at it. Readers asking while a parse
// of the same buffer is under way share that parse: opening a document runs two such readers at once, and a
// long document parsed twice side by side doubles what opening it costs. Nothing is kept once the parse ends.
const parsesUnderWay = new WeakMap<Uint8Array, Promise<PDFDocument>>();
export function loadForReading(bytes: Uint8Array): Promise<PDFDocument> {
  const underWay = parsesUnderWay.get(bytes);
  if (underWay) return underWay;
  const parse = PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true });
  parsesUnderWay.set(bytes, parse);
  const done = () => {
    if (parsesUnderWay.get(bytes) === parse) parsesUnderWay.delete(bytes);
  };
  parse.then(done, done);
  return parse;
}

// Gives the page's other work (drawing the first pages, input) its turn, and answers how many milliseconds
// the next slice of a long reading may take: in the next idle period where the browser reports them, else
// after the tasks already queued.
function giveWay(): Promise<number> {
  const idle = (globalThis as { requestIdleCallback?: (cb: (d: { timeRemaining(): number; didTimeout: boolean }) => void, o: { timeout: number }) => number })
    .requestIdleCallback;
  if (idle) return new Promise((resolve) => idle.call(globalThis, (d) => resolve(d.didTimeout ? SLICE_MS : Math.min(SLICE_MS, Math.max(d.timeRemaining(), 1))), { timeout: 200 }));
  return new Promise((resolve) => setTimeout(() => resolve(SLICE_MS), 0));
}
const SLICE_MS = 8;

// A long reading's pause: gives way once the current slice has run its time.
function slicedPause(): () => Promise<void> {
  let until = performance.now() + SLICE_MS;
  return async () => {
    if (performance.now() >= until) until = performance.now() + (await giveWay());
  };
}

// Visits every page leaf in the order of the library's own page list (a leaf named twice is visited twice),
// pausing between pages: reading a long document's annotations then does not hold up what the window shows
// meanwhile. A page tree that contains itself is refused, as the library's walk fails on it too.
export async function forEachPage(doc: PDFDocument, visit: (page: PDFPageLeaf, index: number) => void): Promise<void> {
  const pause = slicedPause();
  let index = 0;
  // The page tree nodes from the root down to the one walked, by their entries in their parents.
  const path = new Set<PDFObject>();
  const walk = async (tree: PDFPageTree, entry: PDFObject): Promise<void> => {
    if (path.has(entry)) throw new Error("the page tree contains itself");
    path.add(entry);
    const kids = tree.Kids();
    for (let i = 0, n = kids.size(); i < n; i++) {
      await pause();
      const kidEntry = kids.get(i);
      const kid = doc.context.lookup(kidEntry);
      if (kid instanceof PDFPageTree) await walk(kid, kidEntry);
      if (kid instanceof PDFPageLeaf) visit(kid, index++);
    }
    path.delete(entry);
  };
  const root = doc.catalog.Pages();
  if (!(root instanceof PDFPageTree)) throw new Error("the catalog names no page tree");
  await walk(root, doc.catalog.get(PDFName.of("Pages"))!);
}

// Lazily loaded documents of readings under way, by buffer: a reader asking while another reads the same
// buffer object shares its document, so its cross-reference and object streams are read once (opening a
// document runs two readers at once). Objects are parsed anew at each lookup, so a reading holds no more
// than the page it is at. Nothing is kept once the last reader ends; another buffer, even with equal bytes,
// is loaded anew.
const readingsUnderWay = new WeakMap<Uint8Array, { doc: Promise<PDFDocument>; readers: number }>();

// What `read` answers for the document of these bytes. The document is loaded lazily, so a reader that
// walks the pages' annotations parses the page tree and the annotations rather than every object of the
// file; where the lazy loading cannot read the file exactly as the full parse does, `read` runs again over
// the full parse. Opening a document asks first: the reading gives way to the window's work of showing it.
export async function readDocument<T>(bytes: Uint8Array, read: (doc: PDFDocument) => Promise<T>): Promise<T> {
  await giveWay();
  let reading = readingsUnderWay.get(bytes);
  if (!reading) {
    reading = { doc: loadLazilyPausing(bytes, { strict: true, keepParsed: false }, slicedPause()), readers: 0 };
    readingsUnderWay.set(bytes, reading);
  }
  reading.readers++;
  try {
    return await read(await reading.doc);
  } catch (e) {
    if (!(e instanceof LazyLoadError)) throw e;
  } finally {
    if (--reading.readers === 0 && readingsUnderWay.get(bytes) === reading) readingsUnderWay.delete(bytes);
  }
  return read(await loadForReading(bytes));
}

export function readOwnAnnotations(bytes: Uint8Array): Promise<Annotation[]> {
  return readDocument(bytes, ownAnnotationsOf);
}

async function ownAnnotationsOf(doc: PDFDocument): Promise<Annotation[]> {
  const out: Annotation[] = [];
  await forEachPage(doc, (page, index) => {
    const annots = annotsOf(page);
    if (!annots) return;
    for (let i = 0; i < annots.size(); i++) {
      const dict = annots.lookup(i);
      if (!(dict instanceof PDFDict)) continue;
      const state = readOwn(doc, dict, index);
      if (state?.kind === "valid") out.push(state.annotation);
    }
  });
  return out;
}

// ---- Deleting own annotations ----

function removeOwnAnnotations(doc: PDFDocument): void {
  const fonts = new Set<PDFRef>();
  const ctx = doc.context;
  doc.getPages().forEach((page, index) => {
    const annots = annotsOf(page.node);
    if (!annots) return;
    for (let i = annots.size() - 1; i >= 0; i--) {
      const entry = annots.get(i);
      if (!(entry instanceof PDFRef)) continue;
      const dict = ctx.lookup(entry);
      if (!(dict instanceof PDFDict)) continue;
      const state = readOwn(doc, dict, index);
      if (state === null || state.kind === "invalid") continue;
      const apEntry = dict.get(PDFName.of("AP"));
      const ap = dict.lookup(PDFName.of("AP"));
      if (ap instanceof PDFDict) {
        const n = ap.get(PDFName.of("N"));
        if (n instanceof PDFRef) {
          const stream = ctx.lookup(n);
          if (stream instanceof PDFStream) {
            const resources = stream.dict.lookup(PDFName.of("Resources"));
            const fontDict = resources instanceof PDFDict ? resources.lookup(PDFName.of("Font")) : undefined;
            if (fontDict instanceof PDFDict) for (const [, font] of fontDict.entries()) collectReachable(doc, font, fonts);
          }
          ctx.delete(n);
        }
        if (apEntry instanceof PDFRef) ctx.delete(apEntry);
      }
      annots.remove(i);
      ctx.delete(entry);
    }
  });
  for (const ref of fonts) ctx.delete(ref);
}

// ---- Writing ----

const rgb = (c: RgbColor) => formatNumbers([c.r, c.g, c.b]);

function name(n: string): PDFName {
  return PDFName.of(n);
}

function formStream(doc: PDFDocument, content: string, w: number, h: number, resources?: PDFDict): PDFRef {
  const dict = doc.context.obj({ Type: "XObject", Subtype: "Form", BBox: [0, 0, w, h] }) as PDFDict;
  if (resources) dict.set(name("Resources"), resources);
  const stream = PDFRawStream.of(dict, new TextEncoder().encode(content));
  dict.set(name("Length"), PDFNumber.of(stream.contents.length));
  return doc.context.register(stream);
}

function strokeStream(w: number, color: RgbColor, path: string): string {
  return `q ${f(w)} w 1 J 1 j ${rgb(color)} RG ${path} S Q`;
}

function borderStyle(doc: PDFDocument, w: number): PDFDict {
  return doc.context.obj({ W: w, S: "S" }) as PDFDict;
}

function colorArray(doc: PDFDocument, c: RgbColor): PDFArray {
  return doc.context.obj([c.r, c.g, c.b]) as PDFArray;
}

// The free-text lines with every character the font lacks replaced by "?".
export function encodableLines(text: string, charset: ReadonlySet<number>): string[] {
  return text.split("\n").map((line) => {
    let out = "";
    for (const ch of line) out += charset.has(ch.codePointAt(0)!) ? ch : "?";
    return out;
  });
}

const ARROW = (w: number) => Math.max(8, 4 * w);

function rotate(v: Point, degrees: number): Point {
  const t = (degrees * Math.PI) / 180;
  return [v[0] * Math.cos(t) - v[1] * Math.sin(t), v[0] * Math.sin(t) + v[1] * Math.cos(t)];
}

function barbs(tip: Point, from: Point, len: number): [Point, Point] {
  const dx = tip[0] - from[0];
  const dy = tip[1] - from[1];
  const l = Math.hypot(dx, dy);
  const u: Point = l < 0.01 ? [1, 0] : [dx / l, dy / l];
  const r1 = rotate(u, 150);
  const r2 = rotate(u, -150);
  return [
    [tip[0] + len * r1[0], tip[1] + len * r1[1]],
    [tip[0] + len * r2[0], tip[1] + len * r2[1]],
  ];
}

// The appearance stream and geometry of a box, stroke or path shape.
export function shapeAppearance(s: ShapeAnnotation): { content: string; rect: [number, number, number, number]; w: number; h: number } {
  const w = s.width;
  const isPath = s.shape === "polygon" || s.shape === "polyline" || s.shape === "cloud";
  const cloud = s.shape === "cloud" ? cloudOutline(s.points ?? [], w) : null;
  const p = w + (s.shape === "arrow" || s.shape === "doublearrow" ? ARROW(w) : 0) + (cloud ? cloud.radius : 0);
  const [[x0, y0], [x1, y1]] = isPath ? boundingBox(s.points ?? []) : boundingBox([s.a, s.b]);
  const X = (x: number) => x - x0 + p;
  const Y = (y: number) => y - y0 + p;
  const pt = (q: Point) => `${f(X(q[0]))} ${f(Y(q[1]))}`;
  let path: string;
  switch (s.shape) {
    case "rect":
      path = `${f(p)} ${f(p)} ${f(x1 - x0)} ${f(y1 - y0)} re`;
      break;
    case "ellipse": {
      const X0 = p;
      const Y0 = p;
      const X1 = x1 - x0 + p;
      const Y1 = y1 - y0 + p;
      const cx = (X0 + X1) / 2;
      const cy = (Y0 + Y1) / 2;
      const kx = (0.5523 * (X1 - X0)) / 2;
      const ky = (0.5523 * (Y1 - Y0)) / 2;
      path = [
        `${f(X1)} ${f(cy)} m`,
        `${f(X1)} ${f(cy + ky)} ${f(cx + kx)} ${f(Y1)} ${f(cx)} ${f(Y1)} c`,
        `${f(cx - kx)} ${f(Y1)} ${f(X0)} ${f(cy + ky)} ${f(X0)} ${f(cy)} c`,
        `${f(X0)} ${f(cy - ky)} ${f(cx - kx)} ${f(Y0)} ${f(cx)} ${f(Y0)} c`,
        `${f(cx + kx)} ${f(Y0)} ${f(X1)} ${f(cy - ky)} ${f(X1)} ${f(cy)} c`,
      ].join(" ");
      break;
    }
    case "line":
    case "arrow":
    case "doublearrow": {
      path = `${pt(s.a)} m ${pt(s.b)} l`;
      if (s.shape !== "line") {
        const [b1, b2] = barbs(s.b, s.a, ARROW(w));
        path += ` ${pt(b1)} m ${pt(s.b)} l ${pt(b2)} l`;
      }
      if (s.shape === "doublearrow") {
        const [c1, c2] = barbs(s.a, s.b, ARROW(w));
        path += ` ${pt(c1)} m ${pt(s.a)} l ${pt(c2)} l`;
      }
      break;
    }
    case "polygon":
    case "polyline": {
      const pts = s.points ?? [];
      path = pts.map((q, i) => `${pt(q)} ${i === 0 ? "m" : "l"}`).join(" ") + (s.shape === "polygon" ? " h" : "");
      break;
    }
    case "cloud": {
      const first = (s.points ?? [])[0];
      path = `${pt(first)} m ` + cloud!.curves.map(([c1, c2, e]) => `${pt(c1)} ${pt(c2)} ${pt(e)} c`).join(" ") + " h";
      break;
    }
  }
  return { content: strokeStream(w, s.color, path), rect: [x0 - p, y0 - p, x1 + p, y1 + p], w: x1 - x0 + 2 * p, h: y1 - y0 + 2 * p };
}

export function inkAppearance(points: readonly Point[], w: number, color: RgbColor): { content: string; rect: [number, number, number, number]; w: number; h: number } {
  const [[x0, y0], [x1, y1]] = boundingBox(points);
  const path = points.map(([x, y], i) => `${f(x - x0 + w)} ${f(y - y0 + w)} ${i === 0 ? "m" : "l"}`).join(" ");
  return { content: strokeStream(w, color, path), rect: [x0 - w, y0 - w, x1 + w, y1 + w], w: x1 - x0 + 2 * w, h: y1 - y0 + 2 * w };
}

function annotationDict(doc: PDFDocument, a: Annotation, font: PDFFont | null): PDFDict {
  const ctx = doc.context;
  const dict = ctx.obj({ Type: "Annot", F: 4 }) as PDFDict;
  dict.set(name("NM"), pdfText(OWN_PREFIX + a.id));
  const setRect = (r: readonly number[]) => dict.set(name("Rect"), ctx.obj([...r]));
  const setAP = (ref: PDFRef) => dict.set(name("AP"), ctx.obj({ N: ref }));
  switch (a.kind) {
    case "highlight":
    case "underline":
    case "strikeout":
    case "squiggly": {
      const subtype = { highlight: "Highlight", underline: "Underline", strikeout: "StrikeOut", squiggly: "Squiggly" }[a.kind];
      dict.set(name("Subtype"), name(subtype));
      const q: number[] = [];
      const corners: Point[] = [];
      for (const { x, y, width, height } of a.quads) {
        q.push(x, y + height, x + width, y + height, x, y, x + width, y);
        corners.push([x, y], [x + width, y + height]);
      }
      const [[x0, y0], [x1, y1]] = boundingBox(corners);
      dict.set(name("QuadPoints"), ctx.obj(q));
      setRect([x0, y0, x1, y1]);
      dict.set(name("C"), colorArray(doc, a.color));
      if (a.kind === "highlight") dict.set(name("CA"), PDFNumber.of(0.4));
      break;
    }
    case "note":
      dict.set(name("Subtype"), name("Text"));
      setRect([a.x, a.y - 20, a.x + 20, a.y]);
      dict.set(name("C"), ctx.obj([1, 0.85, 0.2]));
      dict.set(name("Name"), name("Note"));
      dict.set(name("Open"), ctx.obj(false));
      dict.set(name("Contents"), pdfText(a.text));
      break;
    case "freetext": {
      if (!font) throw new Error("freetext annotation without an embedded font");
      const charset = new Set(font.getCharacterSet());
      const lines = encodableLines(a.text, charset);
      const size = a.size;
      const L = FREETEXT.leading * size;
      const A = FREETEXT.ascent * size;
      const W = Math.max(1, ...lines.map((l) => font.widthOfTextAtSize(l, size))) + 2 * FREETEXT.margin;
      const H = L * lines.length + 2 * FREETEXT.margin;
      const shown = lines.map((l, i) => (i === 0 ? "" : " T* ") + `${font.encodeText(l).toString()} Tj`).join("");
      const content = `q BT ${rgb(a.color)} rg /F0 ${f(size)} Tf ${f(L)} TL 1 0 0 1 3 ${f(H - 3 - A)} Tm ${shown} ET Q`;
      const resources = ctx.obj({ Font: { F0: font.ref } }) as PDFDict;
      dict.set(name("Subtype"), name("FreeText"));
      setRect([a.x, a.y - H, a.x + W, a.y]);
      setAP(formStream(doc, content, W, H, resources));
      dict.set(name("BS"), ctx.obj({ W: 0 }));
      dict.set(name("Contents"), pdfText(a.text));
      dict.set(name("DA"), PDFString.of(`${rgb(a.color)} rg /Helv ${f(size)} Tf`));
      break;
    }
    case "ink": {
      const ap = inkAppearance(a.points, a.width, a.color);
      dict.set(name("Subtype"), name("Ink"));
      setRect(ap.rect);
      dict.set(name("InkList"), ctx.obj([a.points.flat()]));
      dict.set(name("C"), colorArray(doc, a.color));
      dict.set(name("BS"), borderStyle(doc, a.width));
      setAP(formStream(doc, ap.content, ap.w, ap.h));
      break;
    }
    case "shape": {
      const ap = shapeAppearance(a);
      const sub: Record<ShapeKind, string> = {
        rect: "Square",
        ellipse: "Circle",
        line: "Line",
        arrow: "Line",
        doublearrow: "Line",
        polygon: "Polygon",
        cloud: "Polygon",
        polyline: "PolyLine",
      };
      dict.set(name("Subtype"), name(sub[a.shape]));
      setRect(ap.rect);
      const p = a.width;
      if (a.shape === "rect" || a.shape === "ellipse") dict.set(name("RD"), ctx.obj([p, p, p, p]));
      dict.set(name("C"), colorArray(doc, a.color));
      dict.set(name("BS"), borderStyle(doc, a.width));
      setAP(formStream(doc, ap.content, ap.w, ap.h));
      if (a.shape === "line" || a.shape === "arrow" || a.shape === "doublearrow") {
        dict.set(name("L"), ctx.obj([a.a[0], a.a[1], a.b[0], a.b[1]]));
        if (a.shape === "arrow") dict.set(name("LE"), ctx.obj(["None", "OpenArrow"]));
        if (a.shape === "doublearrow") dict.set(name("LE"), ctx.obj(["OpenArrow", "OpenArrow"]));
      }
      if (a.shape === "polygon" || a.shape === "polyline" || a.shape === "cloud")
        dict.set(name("Vertices"), ctx.obj((a.points ?? []).flat()));
      if (a.shape === "cloud") dict.set(name("BE"), ctx.obj({ S: "C", I: 1 }));
      break;
    }
  }
  return dict;
}

export async function bakeAnnotations(bytes: Uint8Array, annotations: readonly Annotation[], options: BakeOptions = {}): Promise<Uint8Array> {
  const doc = await loadDocument(bytes);
  removeOwnAnnotations(doc);
  let font: PDFFont | null = null;
  if (annotations.some((a) => a.kind === "freetext")) {
    const fontBytes = options.freetextFontBytes ?? (await freetextFontBytes());
    doc.registerFontkit(fontkit);
    font = await doc.embedFont(fontBytes, { subset: true });
  }
  const pages = doc.getPages();
  for (const a of annotations) {
    const page = pages[a.page];
    if (!Number.isInteger(a.page) || !page) continue;
    const ref = doc.context.register(annotationDict(doc, a, font));
    let annots = page.node.lookup(name("Annots"));
    if (!(annots instanceof PDFArray)) {
      annots = doc.context.obj([]) as PDFArray;
      page.node.set(name("Annots"), annots);
    }
    (annots as PDFArray).push(ref);
  }
  return saveReachable(doc);
}
