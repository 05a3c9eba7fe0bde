// Document-level page rewrites: a new document from chosen pages (extract, delete, printing a subset),
// reordering, and appending another PDF. Nothing of a page left out may survive in the result: its
// dictionary is emptied and its widgets taken out of their fields before anything is copied, field
// dictionaries no chosen page reaches are emptied, and only named document-level entries are carried over.
import {
  PDFArray,
  PDFBool,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObjectCopier,
  PDFPage,
  PDFRef,
  PDFStream,
  PDFString,
  type PDFContext,
  type PDFObject,
} from "pdf-lib";
import { loadDocument, saveReachable } from "../pdf/document";
import { LazyLoadError, loadLazily } from "../pdf/lazyLoad";

export interface PageSetOptions {
  // Also carry outlines, document information, page labels, named destinations and viewer preferences.
  preserveCatalog?: boolean;
}

const MAX_FIELD_DEPTH = 64;
const MAX_NESTING = 64;
const INHERITABLE = ["Resources", "MediaBox", "CropBox", "Rotate"];

// Names are interned by the library; their decoded texts are remembered, since decoding is a pattern
// replacement each time and the form scrubbing asks for the same few names over every object.
const names = new Map<string, PDFName>();
const name = (n: string): PDFName => {
  let v = names.get(n);
  if (v === undefined) names.set(n, (v = PDFName.of(n)));
  return v;
};
const nameTexts = new WeakMap<PDFName, string>();
const decoded = (n: PDFName): string => {
  let v = nameTexts.get(n);
  if (v === undefined) nameTexts.set(n, (v = n.decodeText()));
  return v;
};

const load = (bytes: Uint8Array) => loadDocument(bytes);

// Intermediate page-tree nodes of a reordered document, and whatever the source left unreferenced, are
// not written.
const save = saveReachable;

function resolve(ctx: PDFContext, obj: PDFObject | undefined): PDFObject | undefined {
  return obj instanceof PDFRef ? ctx.lookup(obj) : obj;
}

function dictOf(ctx: PDFContext, obj: PDFObject | undefined): PDFDict | undefined {
  const v = resolve(ctx, obj);
  if (v instanceof PDFDict) return v;
  if (v instanceof PDFStream) return undefined;
  return undefined;
}

function arrayOf(ctx: PDFContext, obj: PDFObject | undefined): PDFArray | undefined {
  const v = resolve(ctx, obj);
  return v instanceof PDFArray ? v : undefined;
}

function nameIs(ctx: PDFContext, d: PDFDict, key: string, value: string): boolean {
  const v = resolve(ctx, d.get(name(key)));
  return v instanceof PDFName && decoded(v) === value;
}

function nameText(ctx: PDFContext, obj: PDFObject | undefined): string | undefined {
  const v = resolve(ctx, obj);
  return v instanceof PDFName ? decoded(v) : undefined;
}

const isWidget = (ctx: PDFContext, d: PDFDict) => nameIs(ctx, d, "Subtype", "Widget");
const has = (d: PDFDict, key: string) => d.has(name(key));

// Moves the inherited page attributes onto each page, so a page no longer needs its ancestors.
function pushInheritedAttributes(doc: PDFDocument): void {
  for (const page of doc.getPages()) {
    for (const key of INHERITABLE) {
      if (page.node.has(name(key))) continue;
      const value = page.node.getInheritableAttribute(name(key));
      if (value !== undefined) page.node.set(name(key), value);
    }
  }
}

function emptyDict(d: PDFDict): void {
  for (const key of d.keys()) d.delete(key);
}

function removeFromArray(ctx: PDFContext, arr: PDFArray, drop: (obj: PDFObject | undefined) => boolean): void {
  for (let i = arr.size() - 1; i >= 0; i--) if (drop(resolve(ctx, arr.get(i)))) arr.remove(i);
}

// ---- Form scrubbing -------------------------------------------------------------------------------------

const KNOWN_NON_FIELD_TYPES = new Set([
  "Action", "Bead", "Thread", "Filespec", "EmbeddedFile", "Font", "FontDescriptor", "ExtGState", "Pattern",
  "Shading", "XObject", "OCG", "OCMD", "StructElem", "StructTreeRoot",
]);

class FieldClassifier {
  private readonly ancestorMemo = new Map<PDFDict, boolean>();
  constructor(private readonly ctx: PDFContext) {}

  private isNonField(d: PDFDict): boolean {
    if (has(d, "S")) return true;
    const type = nameText(this.ctx, d.get(name("Type")));
    if (type !== undefined && KNOWN_NON_FIELD_TYPES.has(type)) return true;
    return type === "Annot" && !isWidget(this.ctx, d);
  }

  private isSignatureValue(d: PDFDict): boolean {
    const type = nameText(this.ctx, d.get(name("Type")));
    if (type === "Sig" || type === "DocTimeStamp" || type === "SV") return true;
    if (has(d, "Cert")) return true;
    return has(d, "Contents") && ["ByteRange", "Filter", "SubFilter", "Cert"].some((k) => has(d, k));
  }

  fieldLike(d: PDFDict): boolean {
    if (isWidget(this.ctx, d) || has(d, "FT")) return true;
    if (this.isNonField(d)) return false;
    return ["V", "DV", "RV"].some((k) => has(d, k)) && ["Parent", "T", "Kids"].some((k) => has(d, k));
  }

  // Whether an ancestor along the /Parent chain (d excluded) is field-like; remembered along the chain.
  ancestorFieldLike(d: PDFDict): boolean {
    const chain: PDFDict[] = [];
    const seen = new Set<PDFDict>([d]);
    let answer = false;
    let cur = dictOf(this.ctx, d.get(name("Parent")));
    for (let steps = 0; cur && !seen.has(cur); steps++) {
      if (steps >= MAX_FIELD_DEPTH) throw new Error("field hierarchy too deep to inspect");
      const memo = this.ancestorMemo.get(cur);
      if (memo !== undefined) {
        answer = memo || this.fieldLike(cur);
        break;
      }
      if (this.fieldLike(cur)) {
        answer = true;
        break;
      }
      seen.add(cur);
      chain.push(cur);
      cur = dictOf(this.ctx, cur.get(name("Parent")));
    }
    this.ancestorMemo.set(d, answer);
    for (const c of chain) this.ancestorMemo.set(c, answer);
    return answer;
  }

  fieldBearing(d: PDFDict): boolean {
    const isPage = nameIs(this.ctx, d, "Type", "Page") || nameIs(this.ctx, d, "Type", "Pages");
    const isOutlineItem = has(d, "Title") && has(d, "Parent");
    if ((isPage || isOutlineItem) && !["FT", "V", "DV", "RV"].some((k) => has(d, k)) && !isWidget(this.ctx, d))
      return this.ancestorFieldLike(d);
    if (this.isSignatureValue(d)) return false;
    if (this.isNonField(d)) return has(d, "FT") || isWidget(this.ctx, d);
    return this.fieldLike(d) || this.ancestorFieldLike(d);
  }
}

// The annotations of a page, resolved.
function annotationsOf(ctx: PDFContext, page: PDFDict): PDFDict[] {
  const annots = arrayOf(ctx, page.get(name("Annots")));
  if (!annots) return [];
  return annots.asArray().map((a) => dictOf(ctx, a)).filter((a): a is PDFDict => a !== undefined);
}

function scrubFormFields(doc: PDFDocument, chosen: PDFDict[], leftOut: ReadonlySet<PDFRef> = new Set()): void {
  const ctx = doc.context;
  const reachable = new Set<PDFDict>();
  for (const page of chosen) {
    for (const annot of annotationsOf(ctx, page)) {
      reachable.add(annot);
      if (!isWidget(ctx, annot)) continue;
      let cur = dictOf(ctx, annot.get(name("Parent")));
      for (let steps = 0; cur && !reachable.has(cur); steps++) {
        if (steps >= MAX_FIELD_DEPTH) throw new Error("field hierarchy too deep to inspect");
        reachable.add(cur);
        cur = dictOf(ctx, cur.get(name("Parent")));
      }
    }
  }
  const classifier = new FieldClassifier(ctx);
  const visited = new Set<PDFDict>();
  const marked = new Set<PDFDict>();
  // Only what the trailer still reaches can be copied: the pages left out are emptied already, so the
  // indirect objects walked are those reached from the catalog and /Info, each walked in its own right.
  const queued = new Set<PDFRef>();
  const pending: PDFObject[] = [];
  const walk = (obj: PDFObject | undefined, depth: number): void => {
    if (depth > MAX_NESTING) throw new Error("object nesting too deep to inspect for fields");
    if (obj instanceof PDFRef) {
      if (!queued.has(obj)) {
        queued.add(obj);
        const target = ctx.lookup(obj);
        if (target) pending.push(target);
      }
      return;
    }
    if (obj instanceof PDFStream) return walk(obj.dict, depth + 1);
    if (obj instanceof PDFArray) {
      for (const item of obj.asArray()) walk(item, depth + 1);
      return;
    }
    if (!(obj instanceof PDFDict) || visited.has(obj)) return;
    visited.add(obj);
    const kids = leftOut.size > 0 ? arrayOf(ctx, obj.get(name("Kids"))) : undefined;
    if (kids) for (let i = kids.size() - 1; i >= 0; i--) if (leftOut.has(kids.get(i) as PDFRef)) kids.remove(i);
    if (!reachable.has(obj) && classifier.fieldBearing(obj)) marked.add(obj);
    for (const [, value] of obj.entries()) walk(value, depth + 1);
  };
  walk(ctx.trailerInfo.Root, 0);
  walk(ctx.trailerInfo.Info, 0);
  while (pending.length > 0) walk(pending.pop(), 0);
  for (const field of reachable) {
    const kids = arrayOf(ctx, field.get(name("Kids")));
    if (kids) removeFromArray(ctx, kids, (k) => k instanceof PDFDict && marked.has(k));
  }
  for (const d of marked) emptyDict(d);
}

// ---- Build from pages -----------------------------------------------------------------------------------

interface CopyState {
  src: PDFDocument;
  dst: PDFDocument;
  copier: PDFObjectCopier;
  // Source page dictionary → its 0-based index in the source, and → its new index when chosen.
  srcIndex: Map<PDFDict, number>;
  newIndex: Map<number, number>;
}

// The source page a destination points at: the first element of its array (a dictionary destination is
// followed through /D); a named destination has no page.
function destinationPage(ctx: PDFContext, dest: PDFObject | undefined): PDFDict | undefined {
  let v = resolve(ctx, dest);
  if (v instanceof PDFDict) v = resolve(ctx, v.get(name("D")));
  if (!(v instanceof PDFArray) || v.size() === 0) return undefined;
  return dictOf(ctx, v.get(0));
}

function copiedRef(state: CopyState, obj: PDFObject): PDFRef {
  const copy = state.copier.copy(obj);
  return copy instanceof PDFRef ? copy : state.dst.context.register(copy);
}

function rebuildForm(state: CopyState, chosenWidgets: Set<PDFDict>): void {
  const { src, dst } = state;
  const ctx = src.context;
  const form = dictOf(ctx, src.catalog.get(name("AcroForm")));
  if (!form || chosenWidgets.size === 0) return;
  const fields = arrayOf(ctx, form.get(name("Fields")));
  const kept = new Set<PDFDict>();
  const keep = (ref: PDFObject, depth: number): PDFRef | undefined => {
    if (depth > MAX_FIELD_DEPTH) throw new Error("field hierarchy too deep to inspect");
    const field = dictOf(ctx, ref);
    if (!field || kept.has(field)) return undefined;
    const kids = arrayOf(ctx, field.get(name("Kids")));
    if (!kids) {
      if (!chosenWidgets.has(field)) return undefined;
      kept.add(field);
      return copiedRef(state, ref);
    }
    const keptKids = kids.asArray().map((k) => keep(k, depth + 1)).filter((k): k is PDFRef => k !== undefined);
    if (keptKids.length === 0) return undefined;
    kept.add(field);
    // The copy the pages' widgets already lead to (through /Parent) is used, so no second one is left.
    const copyRef = copiedRef(state, ref);
    const copy = dst.context.lookup(copyRef, PDFDict);
    copy.set(name("Kids"), dst.context.obj(keptKids));
    for (const kid of keptKids) dst.context.lookup(kid, PDFDict).set(name("Parent"), copyRef);
    return copyRef;
  };
  const top = (fields?.asArray() ?? []).map((f) => keep(f, 0)).filter((f): f is PDFRef => f !== undefined);
  if (top.length === 0) return;
  const newForm = dst.context.obj({});
  newForm.set(name("Fields"), dst.context.obj(top));
  for (const key of ["DA", "DR", "Q", "NeedAppearances", "SigFlags"]) {
    const v = form.get(name(key));
    if (v !== undefined) newForm.set(name(key), state.copier.copy(v));
  }
  const co = arrayOf(ctx, form.get(name("CO")));
  if (co) {
    const keptCo = co.asArray().filter((c) => {
      const d = dictOf(ctx, c);
      return d !== undefined && kept.has(d);
    });
    if (keptCo.length > 0) newForm.set(name("CO"), dst.context.obj(keptCo.map((c) => copiedRef(state, c))));
  }
  dst.catalog.set(name("AcroForm"), dst.context.register(newForm));
}

interface OutlineCopy {
  dict: PDFDict;
  children: OutlineCopy[];
}

function copyOutlines(state: CopyState): void {
  const ctx = state.src.context;
  const root = dictOf(ctx, state.src.catalog.get(name("Outlines")));
  if (!root) return;
  const dctx = state.dst.context;
  const seenItems = new Set<PDFDict>();
  const targetKept = (dest: PDFObject | undefined): boolean => {
    const page = destinationPage(ctx, dest);
    if (!page) return false;
    const index = state.srcIndex.get(page);
    return index !== undefined && state.newIndex.has(index);
  };
  const gotoOf = (item: PDFDict): PDFObject | undefined => {
    const action = dictOf(ctx, item.get(name("A")));
    return action && nameIs(ctx, action, "S", "GoTo") ? action.get(name("D")) : undefined;
  };
  const level = (first: PDFObject | undefined, depth: number): OutlineCopy[] => {
    if (depth > MAX_NESTING) throw new Error("object nesting too deep to inspect for fields");
    const out: OutlineCopy[] = [];
    const seen = new Set<PDFDict>();
    for (let item = dictOf(ctx, first); item && !seen.has(item) && !seenItems.has(item); item = dictOf(ctx, item.get(name("Next")))) {
      seen.add(item);
      seenItems.add(item);
      const children = level(item.get(name("First")), depth + 1);
      const hasDest = item.has(name("Dest"));
      const goto = gotoOf(item);
      const pageDependent = hasDest || goto !== undefined;
      const kept = !pageDependent || targetKept(hasDest ? item.get(name("Dest")) : goto);
      if (!kept && children.length === 0) continue;
      const copy = dctx.obj({});
      const skip = new Set(["Parent", "Prev", "Next", "First", "Last", "Count", "Dest", "A"]);
      for (const [key, value] of item.entries()) if (!skip.has(key.decodeText())) copy.set(key, state.copier.copy(value));
      if (kept) {
        if (hasDest) copy.set(name("Dest"), state.copier.copy(item.get(name("Dest"))!));
        else if (item.has(name("A"))) copy.set(name("A"), state.copier.copy(item.get(name("A"))!));
      }
      out.push({ dict: copy, children });
    }
    return out;
  };
  const top = level(root.get(name("First")), 0);
  if (top.length === 0) return;
  const link = (parentRef: PDFRef, parent: PDFDict, items: OutlineCopy[]): number => {
    const refs = items.map((i) => dctx.register(i.dict));
    let total = 0;
    items.forEach((item, i) => {
      item.dict.set(name("Parent"), parentRef);
      if (i > 0) item.dict.set(name("Prev"), refs[i - 1]);
      if (i < items.length - 1) item.dict.set(name("Next"), refs[i + 1]);
      total += 1;
      if (item.children.length > 0) total += link(refs[i], item.dict, item.children);
    });
    parent.set(name("First"), refs[0]);
    parent.set(name("Last"), refs[refs.length - 1]);
    parent.set(name("Count"), PDFNumber.of(total));
    return total;
  };
  const outlines = dctx.obj({ Type: "Outlines" });
  const outlinesRef = dctx.register(outlines);
  link(outlinesRef, outlines, top);
  state.dst.catalog.set(name("Outlines"), outlinesRef);
}

function copyPageLabels(state: CopyState): void {
  const ctx = state.src.context;
  const labels = dictOf(ctx, state.src.catalog.get(name("PageLabels")));
  const nums = labels && arrayOf(ctx, labels.get(name("Nums")));
  if (!nums) return;
  const pairs: [number, PDFObject][] = [];
  for (let i = 0; i + 1 < nums.size(); i += 2) {
    const index = resolve(ctx, nums.get(i));
    if (!(index instanceof PDFNumber)) continue;
    const next = state.newIndex.get(index.asNumber());
    if (next !== undefined) pairs.push([next, nums.get(i + 1)]);
  }
  if (pairs.length === 0) return;
  pairs.sort((a, b) => a[0] - b[0]);
  const out: PDFObject[] = [];
  for (const [index, label] of pairs) out.push(PDFNumber.of(index), state.copier.copy(label));
  state.dst.catalog.set(name("PageLabels"), state.dst.context.obj({ Nums: state.dst.context.obj(out) }));
}

function copyNamedDestinations(state: CopyState): void {
  const ctx = state.src.context;
  const dctx = state.dst.context;
  const kept = (dest: PDFObject | undefined) => {
    const page = destinationPage(ctx, dest);
    const index = page && state.srcIndex.get(page);
    return index !== undefined && state.newIndex.has(index);
  };
  const dests = dictOf(ctx, state.src.catalog.get(name("Dests")));
  if (dests) {
    const copy = dctx.obj({});
    for (const [key, value] of dests.entries()) if (kept(value)) copy.set(key, state.copier.copy(value));
    if (copy.keys().length > 0) state.dst.catalog.set(name("Dests"), dctx.register(copy));
  }
  const names = dictOf(ctx, state.src.catalog.get(name("Names")));
  const destTree = names && dictOf(ctx, names.get(name("Dests")));
  const flat = destTree && arrayOf(ctx, destTree.get(name("Names")));
  if (!flat) return;
  const out: PDFObject[] = [];
  for (let i = 0; i + 1 < flat.size(); i += 2)
    if (kept(flat.get(i + 1))) out.push(state.copier.copy(flat.get(i)), state.copier.copy(flat.get(i + 1)));
  if (out.length === 0) return;
  state.dst.catalog.set(name("Names"), dctx.obj({ Dests: dctx.obj({ Names: dctx.obj(out) }) }));
}

// The source is read lazily (only the objects the rewrite touches are parsed), or in full when its
// cross-reference cannot be followed.
export async function buildFromPages(bytes: Uint8Array, indices: number[], options: PageSetOptions = {}): Promise<Uint8Array> {
  let src: PDFDocument;
  try {
    src = loadLazily(bytes);
  } catch (e) {
    if (!(e instanceof LazyLoadError)) throw e;
    return buildFrom(await load(bytes), indices, options);
  }
  try {
    return await buildFrom(src, indices, options);
  } catch (e) {
    if (!(e instanceof LazyLoadError)) throw e;
    return buildFrom(await load(bytes), indices, options);
  }
}

async function buildFrom(src: PDFDocument, indices: number[], options: PageSetOptions): Promise<Uint8Array> {
  if (indices.length === 0) throw new Error("no pages selected");
  const pages = src.getPages();
  const seen = new Set<number>();
  for (const i of indices) {
    if (!Number.isInteger(i) || i < 0 || i >= pages.length) throw new Error(`no page ${i}`);
    if (seen.has(i)) throw new Error(`page ${i} selected twice`);
    seen.add(i);
  }
  const ctx = src.context;
  const srcIndex = new Map<PDFDict, number>();
  pages.forEach((p, i) => srcIndex.set(p.node, i));
  pushInheritedAttributes(src);
  const chosen = indices.map((i) => pages[i].node);
  const chosenWidgets = new Set<PDFDict>();
  for (const page of chosen) for (const a of annotationsOf(ctx, page)) if (isWidget(ctx, a)) chosenWidgets.add(a);

  // The annotations of the pages left out are taken out of every /Kids array the scrubbing below meets
  // (their fields' among them), without reading the annotations themselves.
  const leftOut = new Set<PDFRef>();
  pages.forEach((page, i) => {
    if (seen.has(i)) return;
    for (const annot of arrayOf(ctx, page.node.get(name("Annots")))?.asArray() ?? []) if (annot instanceof PDFRef) leftOut.add(annot);
    emptyDict(page.node);
    page.node.set(name("Type"), name("Page"));
    page.node.set(name("MediaBox"), ctx.obj([0, 0, 1, 1]));
  });
  scrubFormFields(src, chosen, leftOut);

  const dst = await PDFDocument.create({ updateMetadata: false });
  const copier = PDFObjectCopier.for(ctx, dst.context);
  const state: CopyState = { src, dst, copier, srcIndex, newIndex: new Map() };
  indices.forEach((i, n) => state.newIndex.set(i, n));
  for (const i of indices) {
    // Copied by reference, so every link to the page (widgets' /P, destinations) reaches the same copy.
    pages[i].node.delete(name("Parent"));
    const ref = copier.copy(pages[i].ref) as PDFRef;
    const leaf = dst.context.lookup(ref);
    if (!(leaf instanceof PDFDict) || !nameIs(dst.context, leaf, "Type", "Page")) throw new Error(`page ${i} did not copy`);
    dst.addPage(PDFPage.of(leaf as never, ref, dst));
  }
  rebuildForm(state, chosenWidgets);
  if (options.preserveCatalog) {
    copyOutlines(state);
    const info = ctx.trailerInfo.Info;
    if (info) dst.context.trailerInfo.Info = copier.copy(info);
    copyPageLabels(state);
    copyNamedDestinations(state);
    const prefs = src.catalog.get(name("ViewerPreferences"));
    if (prefs) dst.catalog.set(name("ViewerPreferences"), copier.copy(prefs));
  }
  return save(dst);
}

// ---- Reorder, move ----------------------------------------------------------------------------------------

export async function reorderPages(bytes: Uint8Array, order: number[]): Promise<Uint8Array> {
  const doc = await load(bytes);
  const pages = doc.getPages();
  if (order.length !== pages.length) throw new Error(`order has ${order.length} entries, expected ${pages.length}`);
  const seen = new Set<number>();
  for (const i of order) {
    if (!Number.isInteger(i) || i < 0 || i >= pages.length) throw new Error(`no page ${i}`);
    if (seen.has(i)) throw new Error(`order repeats page ${i}`);
    seen.add(i);
  }
  const rootRef = doc.catalog.get(name("Pages"));
  if (!(rootRef instanceof PDFRef)) throw new Error("catalog has no Pages ref");
  pushInheritedAttributes(doc);
  const root = doc.context.lookup(rootRef, PDFDict);
  root.set(name("Kids"), doc.context.obj(order.map((i) => pages[i].ref)));
  for (const page of pages) page.node.set(name("Parent"), rootRef);
  root.set(name("Count"), PDFNumber.of(pages.length));
  return save(doc);
}

export function moveOrder(count: number, from: number, to: number): number[] {
  const order = Array.from({ length: count }, (_, i) => i);
  const [taken] = order.splice(from, 1);
  order.splice(to, 0, taken);
  return order;
}

export async function movePage(bytes: Uint8Array, from: number, to: number): Promise<Uint8Array> {
  const count = (await load(bytes)).getPageCount();
  return reorderPages(bytes, moveOrder(count, from, to));
}

// ---- Append -------------------------------------------------------------------------------------------------

// FNV-1a, 32 bits, over bytes.
function fnv1a(data: Uint8Array): number {
  let h = 2166136261;
  for (const b of data) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h >>> 0;
}

let deepCounter = 0;

// A structural fingerprint of a value: equal for values that are written alike, following references.
export function fingerprint(ctx: PDFContext, obj: PDFObject | undefined, path: Set<PDFRef> = new Set(), depth = 0): string {
  if (obj === undefined) return "u";
  if (depth > 12) return `deep#${deepCounter++}`;
  if (obj instanceof PDFRef) {
    if (path.has(obj)) return "cycle";
    const inner = new Set(path).add(obj);
    return fingerprint(ctx, ctx.lookup(obj), inner, depth + 1);
  }
  if (obj instanceof PDFStream) {
    const data = obj.getContents();
    return `S{${fingerprint(ctx, obj.dict, path, depth + 1)}|${data.length}|${fnv1a(data)}}`;
  }
  if (obj instanceof PDFDict) {
    const entries = obj.entries().map(([k, v]) => `${k.toString()}=${fingerprint(ctx, v, path, depth + 1)}`);
    entries.sort();
    return `D{${entries.join(",")}}`;
  }
  if (obj instanceof PDFArray) return `A[${obj.asArray().map((v) => fingerprint(ctx, v, path, depth + 1)).join(",")}]`;
  return obj.toString();
}

// The bytes of a /DA string, or undefined when it cannot be decoded.
export function decodeDa(obj: PDFObject | undefined): Uint8Array | undefined {
  if (obj instanceof PDFString) return obj.asBytes();
  if (obj instanceof PDFHexString) {
    const hex = obj.asString().replace(/\s+/g, "");
    if (!/^[0-9a-fA-F]*$/.test(hex)) return undefined;
    const even = hex.length % 2 ? `${hex}0` : hex;
    const out = new Uint8Array(even.length / 2);
    for (let i = 0; i < out.length; i++) out[i] = parseInt(even.slice(2 * i, 2 * i + 2), 16);
    return out;
  }
  return undefined;
}

const WHITE = new Set([0, 9, 10, 12, 13, 32]);
const DELIM = new Set([..."()<>[]{}/%"].map((c) => c.charCodeAt(0)));

interface DaToken {
  kind: "name" | "number" | "word" | "other";
  text: string; // a name decoded (#xx), else the written text
  start: number;
  end: number;
}

// The tokens of a content text, read with PDF rules; undefined for an unterminated hexadecimal string.
export function daTokens(b: Uint8Array): DaToken[] | undefined {
  const out: DaToken[] = [];
  let i = 0;
  const text = (s: number, e: number) => String.fromCharCode(...b.slice(s, e));
  while (i < b.length) {
    const c = b[i];
    if (WHITE.has(c)) {
      i++;
    } else if (c === 0x25) {
      while (i < b.length && b[i] !== 10 && b[i] !== 13) i++;
    } else if (c === 0x28) {
      const s = i;
      let depth = 0;
      for (; i < b.length; i++) {
        if (b[i] === 0x5c) i++;
        else if (b[i] === 0x28) depth++;
        else if (b[i] === 0x29 && --depth === 0) break;
      }
      i++;
      out.push({ kind: "other", text: text(s, Math.min(i, b.length)), start: s, end: Math.min(i, b.length) });
    } else if (c === 0x3c && b[i + 1] === 0x3c) {
      out.push({ kind: "other", text: "<<", start: i, end: i + 2 });
      i += 2;
    } else if (c === 0x3e && b[i + 1] === 0x3e) {
      out.push({ kind: "other", text: ">>", start: i, end: i + 2 });
      i += 2;
    } else if (c === 0x3c) {
      const s = i;
      const close = b.indexOf(0x3e, i);
      if (close < 0) return undefined;
      i = close + 1;
      out.push({ kind: "other", text: text(s, i), start: s, end: i });
    } else if (c === 0x2f) {
      const s = i++;
      while (i < b.length && !WHITE.has(b[i]) && !DELIM.has(b[i])) i++;
      const raw = text(s + 1, i).replace(/#([0-9a-fA-F]{2})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16)));
      out.push({ kind: "name", text: raw, start: s, end: i });
    } else if (DELIM.has(c)) {
      out.push({ kind: "other", text: text(i, i + 1), start: i, end: i + 1 });
      i++;
    } else {
      const s = i;
      while (i < b.length && !WHITE.has(b[i]) && !DELIM.has(b[i])) i++;
      const w = text(s, i);
      out.push({ kind: /^[+-]?(\d+\.?\d*|\.\d+)$/.test(w) ? "number" : "word", text: w, start: s, end: i });
    }
  }
  return out;
}

// A /DA with the fonts renamed, as a hexadecimal string; undefined when nothing changed or it cannot be read.
export function renameDaFonts(da: PDFObject | undefined, renamed: Map<string, string>, known: Set<string>): PDFHexString | undefined {
  const bytes = decodeDa(da);
  if (!bytes) return undefined;
  const tokens = daTokens(bytes);
  if (!tokens) return undefined;
  let out = "";
  let last = 0;
  let changed = false;
  for (let i = 0; i + 2 < tokens.length; i++) {
    const [n, size, op] = [tokens[i], tokens[i + 1], tokens[i + 2]];
    if (n.kind !== "name" || size.kind !== "number" || op.kind !== "word" || op.text !== "Tf") continue;
    const to = renamed.get(n.text);
    if (to === undefined) continue;
    if (!known.has(to)) return undefined;
    out += String.fromCharCode(...bytes.slice(last, n.start)) + PDFName.of(to).toString();
    last = n.end;
    changed = true;
  }
  if (!changed) return undefined;
  out += String.fromCharCode(...bytes.slice(last));
  return PDFHexString.of([...out].map((c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join(""));
}

function asHex(obj: PDFObject): PDFObject {
  const bytes = decodeDa(obj);
  if (!bytes) return obj;
  return PDFHexString.of([...bytes].map((c) => c.toString(16).padStart(2, "0")).join(""));
}

export async function appendDocument(bytes: Uint8Array, other: Uint8Array): Promise<Uint8Array> {
  const doc = await load(bytes);
  const add = await load(other);
  pushInheritedAttributes(add);
  const copier = PDFObjectCopier.for(add.context, doc.context);
  for (const page of add.getPages()) {
    page.node.delete(name("Parent"));
    const ref = copier.copy(page.ref);
    const leaf = ref instanceof PDFRef ? doc.context.lookup(ref) : undefined;
    if (!(leaf instanceof PDFDict) || !nameIs(doc.context, leaf, "Type", "Page")) throw new Error("appended page did not copy");
    doc.addPage(PDFPage.of(leaf as never, ref as PDFRef, doc));
  }
  mergeForms(doc, add, copier);
  return save(doc);
}

function mergeForms(doc: PDFDocument, add: PDFDocument, copier: PDFObjectCopier): void {
  const actx = add.context;
  const dctx = doc.context;
  const addForm = dictOf(actx, add.catalog.get(name("AcroForm")));
  const addFields = addForm && arrayOf(actx, addForm.get(name("Fields")));
  if (!addForm || !addFields || addFields.size() === 0) return;
  let form = dictOf(dctx, doc.catalog.get(name("AcroForm")));
  if (!form) {
    form = dctx.obj({ Fields: dctx.obj([]) });
    doc.catalog.set(name("AcroForm"), dctx.register(form));
  }
  let fields = arrayOf(dctx, form.get(name("Fields")));
  if (!fields) {
    fields = dctx.obj([]);
    form.set(name("Fields"), fields);
  }
  const fieldName = (ctx: PDFContext, f: PDFObject | undefined) => {
    const d = dictOf(ctx, f);
    const t = d && resolve(ctx, d.get(name("T")));
    return t instanceof PDFString || t instanceof PDFHexString ? t.decodeText() : undefined;
  };
  const used = new Set(fields.asArray().map((f) => fieldName(dctx, f)).filter((n): n is string => n !== undefined));
  const copied: PDFDict[] = [];
  for (const f of addFields.asArray()) {
    const ref = copiedRef({ copier, dst: doc } as CopyState, f);
    const copy = dctx.lookup(ref, PDFDict);
    const t = fieldName(dctx, copy);
    if (t !== undefined) {
      let chosen = t;
      for (let n = 2; used.has(chosen); n++) chosen = `${t} (${n})`;
      if (chosen !== t) copy.set(name("T"), PDFHexString.fromText(chosen));
      used.add(chosen);
    }
    fields.push(ref);
    copied.push(copy);
  }
  const firstDa = form.get(name("DA"));
  for (const key of ["DA", "Q", "SigFlags"]) {
    const v = addForm.get(name(key));
    if (v !== undefined && !form.has(name(key))) form.set(name(key), copier.copy(v));
  }
  // Default resources: what is missing is copied; a name in both with a different value gets a new name.
  const renamed = new Map<string, string>();
  const addDr = dictOf(actx, addForm.get(name("DR")));
  if (addDr) {
    let dr = dictOf(dctx, form.get(name("DR")));
    if (!dr) {
      dr = dctx.obj({});
      form.set(name("DR"), dr);
    }
    for (const [category, value] of addDr.entries()) {
      const theirs = dictOf(actx, value);
      const ours = dictOf(dctx, dr.get(category));
      if (!ours || !theirs) {
        if (!dr.has(category)) dr.set(category, copier.copy(value));
        continue;
      }
      const given = new Set<string>();
      for (const [key, v] of theirs.entries()) {
        const existing = ours.get(key);
        if (existing === undefined) {
          ours.set(key, copier.copy(v));
          continue;
        }
        if (fingerprint(dctx, existing) === fingerprint(actx, v)) continue;
        let n = 2;
        const base = key.decodeText();
        while (ours.has(name(`${base}_${n}`)) || theirs.has(name(`${base}_${n}`)) || given.has(`${base}_${n}`)) n++;
        const fresh = `${base}_${n}`;
        given.add(fresh);
        ours.set(name(fresh), copier.copy(v));
        if (category.decodeText() === "Font") renamed.set(base, fresh);
      }
    }
  }
  const drFonts = new Set<string>();
  const mergedFonts = dictOf(dctx, dictOf(dctx, form.get(name("DR")))?.get(name("Font")));
  for (const k of mergedFonts?.keys() ?? []) drFonts.add(k.decodeText());
  const addDa = addForm.get(name("DA"));
  const daDiffers = addDa !== undefined && firstDa !== undefined && firstDa.toString() !== addDa.toString();
  if (addDa !== undefined && (daDiffers || renamed.size > 0)) {
    const da = renameDaFonts(addDa, renamed, drFonts) ?? asHex(addDa);
    for (const f of copied) if (!f.has(name("DA"))) f.set(name("DA"), da);
  }
  if (renamed.size > 0) {
    const rewrite = (d: PDFDict, depth: number) => {
      if (depth > MAX_FIELD_DEPTH) return;
      const da = renameDaFonts(d.get(name("DA")), renamed, drFonts);
      if (da) d.set(name("DA"), da);
      for (const kid of arrayOf(dctx, d.get(name("Kids")))?.asArray() ?? []) {
        const k = dictOf(dctx, kid);
        if (k) rewrite(k, depth + 1);
      }
    };
    for (const f of copied) rewrite(f, 0);
  }
  const need = resolve(actx, addForm.get(name("NeedAppearances")));
  if (need instanceof PDFBool && need.asBoolean()) form.set(name("NeedAppearances"), PDFBool.True);
  const addCo = arrayOf(actx, addForm.get(name("CO")));
  if (addCo && addCo.size() > 0) {
    let co = arrayOf(dctx, form.get(name("CO")));
    if (!co) {
      co = dctx.obj([]);
      form.set(name("CO"), co);
    }
    for (const c of addCo.asArray()) co.push(copier.copy(c));
  }
}
