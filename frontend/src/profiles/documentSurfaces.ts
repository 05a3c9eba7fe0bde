// Term hits outside the page text of a document, as a folder run counts them before it redacts: in
// annotations, form fields, the document properties and XMP packet, bookmarks and attachments. Each distinct
// string of a surface counts once.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { termsExpression } from "./termLists";

export interface Surfaces {
  annotations: number;
  formFields: number;
  metadata: number;
  outline: number;
  attachments: number;
  annotationAttachments: number;
}

export interface SurfaceTerms {
  terms: readonly string[];
  caseSensitive: boolean;
  wholeWord: boolean;
  // Which of the given strings a regular-expression term hits (the native search, without exclusions).
  regexHits?: (strings: string[]) => Promise<Set<string>>;
}

const MAX_DEPTH = 16;
const SKIPPED_ANNOTATION_KEYS = new Set([
  "id",
  "subtype",
  "name",
  "fieldType",
  "dir",
  "state",
  "stateModel",
  "popupRef",
  "inReplyTo",
  "replyType",
  "modificationDate",
  "creationDate",
  "parentId",
  "attributes",
  "file",
]);
const SKIPPED_FIELD_KEYS = new Set(["id", "type", "kidIds"]);

// Every string reachable in value through arrays and plain objects, at most 16 levels deep.
export function collectStrings(value: unknown, skipped: ReadonlySet<string>, out: Set<string>, depth = 0): Set<string> {
  if (depth > MAX_DEPTH) return out;
  if (typeof value === "string") out.add(value);
  else if (Array.isArray(value)) for (const v of value) collectStrings(v, skipped, out, depth + 1);
  else if (value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype)
    for (const [k, v] of Object.entries(value)) if (!skipped.has(k)) collectStrings(v, skipped, out, depth + 1);
  return out;
}

// The text of an XMP packet with its tags turned into spaces and its character references decoded.
export function xmpText(raw: string): string {
  const named: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
  return raw
    .replace(/<[^>]*>/g, " ")
    .replace(/&#x([0-9a-fA-F]+);|&#([0-9]+);|&(amp|lt|gt|quot|apos);/g, (whole, hex, dec, name) => {
      if (name) return named[name];
      const cp = hex ? parseInt(hex, 16) : parseInt(dec, 10);
      return cp <= 0x10ffff ? String.fromCodePoint(cp) : whole;
    });
}

const stripInvisible = (s: string) => s.replace(/[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu, "");

// A test of one string against the terms: the string itself, without invisible characters, and (with the
// terms in NFC) the NFC form of either.
export function surfaceMatcher(t: SurfaceTerms): (s: string) => boolean {
  const terms = t.terms.filter((x) => x !== "");
  if (terms.length === 0) return () => false;
  const build = (list: readonly string[]) => termsExpression(list, t.caseSensitive, t.wholeWord);
  const plain = build(terms);
  const nfc = build(terms.map((x) => x.normalize("NFC")));
  return (s) => {
    const stripped = stripInvisible(s);
    return (
      plain.test(s) || plain.test(stripped) || nfc.test(s.normalize("NFC")) || nfc.test(stripped.normalize("NFC"))
    );
  };
}

interface AnnotationLike {
  subtype?: string;
  file?: unknown;
  [key: string]: unknown;
}

export async function documentSurfaces(doc: PDFDocumentProxy, t: SurfaceTerms): Promise<Surfaces> {
  const annotationStrings = new Set<string>();
  const fieldStrings = new Set<string>();
  let annotationAttachments = 0;
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    const annotations = (await page.getAnnotations({ intent: "any" })) as AnnotationLike[];
    for (const a of annotations) {
      collectStrings(a, SKIPPED_ANNOTATION_KEYS, a.subtype === "Widget" ? fieldStrings : annotationStrings);
      if (a.subtype === "FileAttachment" || a.file) annotationAttachments++;
    }
  }
  const fields = await doc.getFieldObjects();
  for (const list of fields?.values() ?? []) for (const field of list) collectStrings(field, SKIPPED_FIELD_KEYS, fieldStrings);

  const meta = await doc.getMetadata();
  const infoStrings = collectStrings(meta.info, new Set(), new Set<string>());
  const xmp: string | null = meta.metadata ? String(meta.metadata.getRaw() ?? "") : null;

  const outlineStrings = new Set<string>();
  const walk = (items: unknown, depth: number) => {
    if (!Array.isArray(items) || depth > MAX_DEPTH) return;
    for (const item of items as { title?: unknown; url?: unknown; unsafeUrl?: unknown; items?: unknown }[]) {
      for (const s of [item.title, item.url, item.unsafeUrl]) if (typeof s === "string") outlineStrings.add(s);
      walk(item.items, depth + 1);
    }
  };
  walk(await doc.getOutline(), 0);
  const embedded = (await doc.getAttachments()) ?? null;
  const embeddedCount = embedded instanceof Map ? embedded.size : embedded ? Object.keys(embedded).length : 0;

  const test = surfaceMatcher(t);
  let regexHit: Set<string> = new Set();
  if (t.regexHits) {
    const all = new Set([...annotationStrings, ...fieldStrings, ...infoStrings, ...outlineStrings]);
    if (xmp !== null) [xmp, xmpText(xmp)].forEach((s) => all.add(s));
    const candidates = [...all].flatMap((s) => [s, stripInvisible(s)]);
    regexHit = await t.regexHits([...new Set(candidates)]);
  }
  const hits = (s: string) => test(s) || regexHit.has(s) || regexHit.has(stripInvisible(s));
  const count = (strings: Set<string>) => [...strings].filter(hits).length;
  const xmpHit = xmp !== null && (hits(xmp) || hits(xmpText(xmp))) ? 1 : 0;

  return {
    annotations: count(annotationStrings),
    formFields: count(fieldStrings),
    metadata: count(infoStrings) + xmpHit,
    outline: count(outlineStrings),
    attachments: annotationAttachments + embeddedCount,
    annotationAttachments,
  };
}

// A document that asks for a password cannot be analysed.
export class PasswordProtectedError extends Error {
  constructor() {
    super("password-protected");
    this.name = "PasswordProtected";
  }
}

export function mapOpenError(error: unknown): unknown {
  return error !== null && typeof error === "object" && (error as { name?: string }).name === "PasswordException"
    ? new PasswordProtectedError()
    : error;
}
