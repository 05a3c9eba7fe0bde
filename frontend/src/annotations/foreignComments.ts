// Comments other PDF applications left in a document, listed read-only. Their texts are shown as plain
// text only, with direction-control and zero-width characters removed, so a comment cannot disguise what
// it says.
import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNumber, PDFString, type PDFDocument, type PDFObject } from "pdf-lib";
import { forEachPage, readDocument, readOwn } from "./bake";

export interface ForeignComment {
  key: string;
  page: number;
  kind: string;
  author: string;
  modified: Date | null;
  text: string;
  rect: [number, number, number, number] | null;
}

const KIND_NAMES: Record<string, string> = {
  Text: "Note",
  FreeText: "Comment",
  Highlight: "Highlight",
  Underline: "Underline",
  StrikeOut: "Strikeout",
  Squiggly: "Squiggly",
  Stamp: "Stamp",
  Ink: "Ink",
  Line: "Shape",
  Square: "Shape",
  Circle: "Shape",
  Polygon: "Shape",
  PolyLine: "Shape",
  Caret: "Caret",
  FileAttachment: "Attachment",
  Sound: "Sound",
  Redact: "Redaction mark (not applied)",
};
const NEVER_LISTED = new Set(["Link", "Widget", "Popup", "PrinterMark", "TrapNet"]);

// Plain text: line breaks unified, zero-width, direction-control and control characters removed, at most
// three line feeds in a row become two, trimmed, cut to the limit in code points with "…".
export function cleanCommentText(text: string, limit: number): string {
  let t = text
    .replace(/\r\n?|[\u2028\u2029]/g, "\n")
    .replace(/[\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g, "")
    .replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  const cps = [...t];
  if (cps.length > limit) t = cps.slice(0, limit).join("").trimEnd() + "\u2026";
  return t;
}

export function cleanAuthor(text: string): string {
  return cleanCommentText(text.replace(/[\r\n\t\u2028\u2029]+/g, " ").replace(/ +/g, " "), 120);
}

// A PDF date as a UTC time, or null when it is not one.
export function parsePdfDate(text: string): Date | null {
  const m = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?(?:([Zz+-])(?:(\d{2})'?(\d{2})?'?)?)?$/.exec(text.trim());
  if (!m) return null;
  const [year, month = 1, day = 1, hour = 0, minute = 0, second = 0] = [m[1], m[2], m[3], m[4], m[5], m[6]].map((v, i) =>
    v === undefined ? (i === 1 || i === 2 ? 1 : 0) : Number(v),
  );
  const oh = m[8] === undefined ? 0 : Number(m[8]);
  const om = m[9] === undefined ? 0 : Number(m[9]);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || oh > 23 || om > 59) return null;
  const local = Date.UTC(year, month - 1, day, hour, minute, second);
  const probe = new Date(local);
  if (probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return null;
  const offset = (oh * 60 + om) * 60_000;
  return new Date(m[7] === "+" ? local - offset : m[7] === "-" ? local + offset : local);
}

function text(obj: PDFObject | undefined): string {
  return obj instanceof PDFString || obj instanceof PDFHexString ? obj.decodeText() : "";
}

function rectOf(obj: PDFObject | undefined): [number, number, number, number] | null {
  if (!(obj instanceof PDFArray) || obj.size() !== 4) return null;
  const v: number[] = [];
  for (let i = 0; i < 4; i++) {
    const n = obj.lookup(i);
    if (!(n instanceof PDFNumber) || !Number.isFinite(n.asNumber())) return null;
    v.push(n.asNumber());
  }
  return [Math.min(v[0], v[2]), Math.min(v[1], v[3]), Math.max(v[0], v[2]), Math.max(v[1], v[3])];
}

export function listForeignComments(bytes: Uint8Array): Promise<ForeignComment[]> {
  return readDocument(bytes, foreignCommentsOf);
}

async function foreignCommentsOf(doc: PDFDocument): Promise<ForeignComment[]> {
  const found: (ForeignComment & { order: number; top: number | null })[] = [];
  await forEachPage(doc, (page, index) => {
    const annots = page.lookup(PDFName.of("Annots"));
    if (!(annots instanceof PDFArray)) return;
    for (let i = 0; i < annots.size(); i++) {
      const dict = annots.lookup(i);
      if (!(dict instanceof PDFDict)) continue;
      const subtype = dict.lookup(PDFName.of("Subtype"));
      const name = subtype instanceof PDFName ? subtype.decodeText() : "";
      if (NEVER_LISTED.has(name)) continue;
      const own = readOwn(doc, dict, index);
      if (own !== null && own.kind !== "invalid") continue;
      const rect = rectOf(dict.lookup(PDFName.of("Rect")));
      found.push({
        key: `${index}:${i}`,
        page: index,
        kind: KIND_NAMES[name] ?? "Other",
        author: cleanAuthor(text(dict.lookup(PDFName.of("T")))),
        modified: parsePdfDate(text(dict.lookup(PDFName.of("M")))) ?? parsePdfDate(text(dict.lookup(PDFName.of("CreationDate")))),
        text: cleanCommentText(text(dict.lookup(PDFName.of("Contents"))), 2000),
        rect,
        order: i,
        top: rect ? rect[3] : null,
      });
    }
  });
  found.sort((a, b) => a.page - b.page || (a.top === null ? 1 : 0) - (b.top === null ? 1 : 0) || (b.top ?? 0) - (a.top ?? 0) || a.order - b.order);
  return found.map(({ order: _o, top: _t, ...c }) => c);
}

const plural = (n: number) => (n === 1 ? "" : "s");

export const commentTexts = {
  title: (n: number) => `Comments (${n})`,
  intro: "Made in other PDF apps. Read-only in Kivora.",
  keeps: "Kivora keeps these when you save, but can\u2019t edit or remove them yet.",
  reading: "Reading comments\u2026",
  none: "This PDF has no comments from other apps. Notes and markup you add in Kivora are edited on the page.",
  banner: (n: number) => `This PDF has ${n === 1 ? "1 comment" : `${n} comment${plural(n)}`} made in another app. You can read them; Kivora keeps them when you save.`,
  unknownAuthor: "Unknown author",
  noDate: "no date",
  noText: "No comment text",
};
