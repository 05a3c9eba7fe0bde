// Loading and writing a document with the PDF writing library. Loading parses in one go: yielding to the
// event loop every hundred objects (the library's default) costs more than the parse itself on a document
// of many objects, since a browser waits at least 4 ms on each yield. Writing: the library keeps every
// object it parsed or made and writes them all, so an object nothing refers to any more (a field's old
// appearance, a deleted annotation, content another program left behind) would be written out again with
// whatever it holds; only what the document refers to is written here.
import { ParseSpeeds, PDFArray, PDFDict, PDFDocument, PDFRef, PDFStream, type PDFObject } from "pdf-lib";

// Loads bytes without letting the library rewrite the document information.
export function loadDocument(bytes: Uint8Array, options: { ignoreEncryption?: boolean } = {}): Promise<PDFDocument> {
  return PDFDocument.load(bytes, { updateMetadata: false, parseSpeed: ParseSpeeds.Fastest, ...options });
}

// Every object reachable from a value through dictionaries, arrays and stream dictionaries.
export function collectReachable(doc: PDFDocument, start: PDFObject | undefined, into: Set<PDFRef>): void {
  const stack: PDFObject[] = start ? [start] : [];
  while (stack.length > 0) {
    const obj = stack.pop()!;
    if (obj instanceof PDFRef) {
      if (into.has(obj)) continue;
      into.add(obj);
      const target = doc.context.lookup(obj);
      if (target) stack.push(target);
    } else if (obj instanceof PDFDict) {
      for (const [, v] of obj.entries()) stack.push(v);
    } else if (obj instanceof PDFArray) {
      for (let i = 0; i < obj.size(); i++) stack.push(obj.get(i));
    } else if (obj instanceof PDFStream) {
      stack.push(obj.dict);
    }
  }
}

// Removes the objects the trailer does not reach.
export function dropUnreferenced(doc: PDFDocument): void {
  const ctx = doc.context;
  const { Root, Info, Encrypt, ID } = ctx.trailerInfo;
  const seen = new Set<PDFRef>();
  for (const start of [Root, Info, Encrypt, ID]) collectReachable(doc, start, seen);
  for (const [ref] of ctx.enumerateIndirectObjects()) if (!seen.has(ref)) ctx.delete(ref);
}

// Saves the document without object streams and without drawing field appearances again, writing only the
// objects it refers to. Embedded fonts and images are written out first (their numbers are taken when they
// are embedded, their objects only now); the trailer's /Size follows the highest object number still
// present, so the objects dropped leave no gap readers complain about.
export async function saveReachable(doc: PDFDocument): Promise<Uint8Array> {
  await doc.flush();
  dropUnreferenced(doc);
  let highest = 0;
  for (const [ref] of doc.context.enumerateIndirectObjects()) highest = Math.max(highest, ref.objectNumber);
  doc.context.largestObjectNumber = highest;
  return doc.save({ useObjectStreams: false, updateFieldAppearances: false });
}
