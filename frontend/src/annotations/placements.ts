// Signatures, stamps and inserted images placed on pages, and their burning into page content. These marks
// remove nothing, so two guards keep them from passing for redactions: a solid dark image cannot be
// inserted, and a stamp's words never suggest that something was taken out.
import fontkit from "@pdf-lib/fontkit";
import {
  LineCapStyle,
  StandardFontEmbedder,
  StandardFonts,
  TextRenderingMode,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  setLineWidth,
  setStrokingRgbColor,
  setTextRenderingMode,
  type PDFFont,
} from "pdf-lib";
import type { Rect } from "../shell/documents/model";
import { bakeAnnotations, type BakeOptions } from "./bake";
import { loadDocument, saveReachable } from "../pdf/document";
import { signatureFontBytes } from "./fontAssets";
import { COLOR_PRESETS, isNearBlack, sameColor, type Annotation, type RgbColor } from "./model";
import { formatNumber } from "./numbers";

export type InkColor = "black" | "blue";
export const INK: Record<InkColor, RgbColor> = { black: { r: 0, g: 0, b: 0 }, blue: { r: 0.11, g: 0.21, b: 0.53 } };

interface SignatureBase {
  id: string;
  name: string;
  createdAt: string;
  aspect: number;
}

export type SavedSignature =
  | (SignatureBase & { kind: "typed"; text: string; color: InkColor })
  | (SignatureBase & { kind: "drawn"; strokes: [number, number][][]; color: InkColor })
  | (SignatureBase & { kind: "image"; dataUrl: string });

export interface StampMark {
  kind: "stamp";
  id: string;
  name: string;
  stampId: string;
  text: string;
  aspect: number;
  color: RgbColor;
}

export interface InsertedImage {
  kind: "inserted-image";
  id: string;
  name: string;
  dataUrl: string;
  aspect: number;
}

export interface PlacedSignature {
  id: string;
  page: number;
  rect: Rect;
  signature: SavedSignature | StampMark | InsertedImage;
}

// ---- Stamps ----

export const STAMP_PRESETS: readonly { id: string; label: string; dated: boolean }[] = [
  { id: "approved", label: "APPROVED", dated: false },
  { id: "draft", label: "DRAFT", dated: false },
  { id: "confidential", label: "CONFIDENTIAL", dated: false },
  { id: "received", label: "RECEIVED", dated: true },
  { id: "for-review", label: "FOR REVIEW", dated: false },
];

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const FORBIDDEN = /redact|censor|obscur|withheld|removed|blacked/i;
const DATE_TAIL = /^ \d{1,2} (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4}$/;

export function stampDate(at: Date): string {
  return `${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()}`;
}

// A stamp's text is its preset's label (a dated preset's followed by the date), and never says that
// anything was removed.
export function stampTextAllowed(stampId: string, text: string): boolean {
  const preset = STAMP_PRESETS.find((p) => p.id === stampId);
  if (!preset || FORBIDDEN.test(text)) return false;
  if (text === preset.label) return true;
  return preset.dated && text.startsWith(preset.label) && DATE_TAIL.test(text.slice(preset.label.length));
}

const stampFont = StandardFontEmbedder.for(StandardFonts.HelveticaBold as unknown as Parameters<typeof StandardFontEmbedder.for>[0]);
const unitWidths = new Map<string, number>();

// The width of a stamp text in Helvetica-Bold at size 1.
export function stampUnitWidth(text: string): number {
  let w = unitWidths.get(text);
  if (w === undefined) {
    w = stampFont.widthOfTextAtSize(text, 1);
    unitWidths.set(text, w);
  }
  return w;
}

export function stampAspect(text: string): number {
  return 1 / (0.5 * stampUnitWidth(text) + 0.7);
}

export function isStampColor(color: RgbColor): boolean {
  return COLOR_PRESETS.some((p) => sameColor(p.color, color));
}

export function makeStamp(id: string, stampId: string, color: RgbColor, date: Date): StampMark {
  const preset = STAMP_PRESETS.find((p) => p.id === stampId);
  if (!preset) throw new Error(`unknown stamp "${stampId}"`);
  const exact = COLOR_PRESETS.find((p) => p.color.r === color.r && p.color.g === color.g && p.color.b === color.b);
  if (!exact) throw new Error("stamp colour must be one of the annotation presets");
  const text = preset.dated ? `${preset.label} ${stampDate(date)}` : preset.label;
  if (!stampTextAllowed(stampId, text)) throw new Error("stamp text is not allowed");
  return { kind: "stamp", id, name: `${text} stamp`, stampId, text, aspect: stampAspect(text), color: { ...exact.color } };
}

// ---- Saved signatures ----

export const signatureTexts = {
  latinOnly: "Some characters aren\u2019t supported yet (Latin names only).",
  drawFirst: "Draw a signature first.",
  unencodable: "typed signature contains characters the bundled signature font can't encode",
};

export function typedTextSupported(text: string): boolean {
  const t = text.trim();
  if (t === "") return false;
  for (const ch of t) {
    const cp = ch.codePointAt(0)!;
    if (!((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff))) return false;
  }
  return true;
}

// A freehand drawing: strokes of at least two points, scaled so that its width runs from 0 to 1.
export function drawnSignature(
  strokes: readonly (readonly [number, number][])[],
  color: InkColor,
  id: string,
  createdAt: string,
): SavedSignature {
  const kept = strokes.filter((s) => s.length >= 2);
  const all = kept.flat();
  const xs = all.map((p) => p[0]);
  const ys = all.map((p) => p[1]);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const width = Math.max(...xs) - minX;
  const height = Math.max(...ys) - minY;
  if (kept.length === 0 || !(width > 0) || !(height > 0)) throw new Error(signatureTexts.drawFirst);
  return {
    kind: "drawn",
    id,
    name: "Drawn signature",
    createdAt,
    aspect: height / width,
    color,
    strokes: kept.map((s) => s.map(([x, y]) => [(x - minX) / width, (y - minY) / width] as [number, number])),
  };
}

export const IMAGE_DATA_URL = /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/=]+$/;
const isText = (v: unknown): v is string => typeof v === "string";
const isFinitePair = (p: unknown) => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);

export function validSignature(value: unknown): value is SavedSignature {
  if (value === null || typeof value !== "object") return false;
  const s = value as Record<string, unknown>;
  if (!isText(s.id) || !isText(s.name) || !isText(s.createdAt)) return false;
  if (typeof s.aspect !== "number" || !Number.isFinite(s.aspect) || s.aspect <= 0) return false;
  const inkKnown = s.color === "black" || s.color === "blue";
  switch (s.kind) {
    case "drawn":
      return inkKnown && Array.isArray(s.strokes) && s.strokes.every((st) => Array.isArray(st) && st.every(isFinitePair));
    case "image":
      return isText(s.dataUrl) && IMAGE_DATA_URL.test(s.dataUrl);
    case "typed":
      return inkKnown && isText(s.text) && s.text !== "";
    default:
      return false;
  }
}

// The stored signature file: anything unreadable gives an empty list.
export function parseSignatureFile(text: string | null): SavedSignature[] {
  if (!text) return [];
  try {
    const parsed = JSON.parse(text) as { signatures?: unknown };
    return Array.isArray(parsed?.signatures) ? parsed.signatures.filter(validSignature) : [];
  } catch {
    return [];
  }
}

export function signatureFile(list: readonly SavedSignature[]): string {
  return JSON.stringify({ v: 1, signatures: list });
}

// ---- Inserted images ----

export type InsertImageCode = "too-large" | "unsupported" | "too-many-pixels" | "undecodable" | "solid-dark";

export class InsertImageError extends Error {
  constructor(
    readonly code: InsertImageCode,
    message: string,
  ) {
    super(message);
  }
}

export const MAX_IMAGE_BYTES = 10_485_760;
export const MAX_IMAGE_SIDE = 8000;

const imageTexts: Record<InsertImageCode, string> = {
  "too-large": "That image is larger than 10 MB. Choose a smaller file.",
  unsupported: "Only PNG and JPEG images can be inserted, and this file is neither.",
  "too-many-pixels": "That image is more than 8000 pixels on a side. Choose a smaller one.",
  undecodable: "That file could not be read as an image.",
  "solid-dark":
    "That image is a solid dark block. Placed over text it would look like a redaction but remove nothing, so it cannot be inserted. Use Redact to remove content.",
};
const refuse = (code: InsertImageCode) => new InsertImageError(code, imageTexts[code]);

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export function imageType(bytes: Uint8Array): "png" | "jpeg" | null {
  if (bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return "png";
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "jpeg";
  return null;
}

// The size a file's header declares, read without decoding; null when the header does not say.
export function headerSize(bytes: Uint8Array, type: "png" | "jpeg"): { width: number; height: number } | null {
  const u32 = (o: number) => ((bytes[o] << 24) | (bytes[o + 1] << 16) | (bytes[o + 2] << 8) | bytes[o + 3]) >>> 0;
  const u16 = (o: number) => (bytes[o] << 8) | bytes[o + 1];
  if (type === "png") return bytes.length < 24 ? null : { width: u32(16), height: u32(20) };
  let i = 2;
  while (i < bytes.length) {
    if (bytes[i] !== 0xff) {
      i++;
      continue;
    }
    const marker = bytes[i + 1];
    if (marker === undefined) return null;
    if (marker === 0xff) {
      i++;
      continue;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (i + 9 > bytes.length) return null;
      return { height: u16(i + 5), width: u16(i + 7) };
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    if (i + 4 > bytes.length) return null;
    i += u16(i + 2) + 2;
  }
  return null;
}

// Composites RGBA samples over white; answers the share that is near-black.
export function darkFraction(rgba: Uint8ClampedArray | Uint8Array): number {
  const n = rgba.length / 4;
  if (n === 0) return 0;
  let dark = 0;
  for (let i = 0; i < rgba.length; i += 4) {
    const a = rgba[i + 3] / 255;
    const c = (v: number) => (v * a + 255 * (1 - a)) / 255;
    if (isNearBlack({ r: c(rgba[i]), g: c(rgba[i + 1]), b: c(rgba[i + 2]) })) dark++;
  }
  return dark / n;
}

// A near-uniform block: mean alpha at least 0.85 and a mean per-channel standard deviation (after
// compositing over white, on the 0-255 scale) of at most 10.
export function isNearUniform(rgba: Uint8ClampedArray | Uint8Array): boolean {
  const n = rgba.length / 4;
  if (n === 0) return false;
  let alpha = 0;
  const sums = [0, 0, 0];
  const squares = [0, 0, 0];
  for (let i = 0; i < rgba.length; i += 4) {
    const a = rgba[i + 3] / 255;
    alpha += a;
    for (let c = 0; c < 3; c++) {
      const v = rgba[i + c] * a + 255 * (1 - a);
      sums[c] += v;
      squares[c] += v * v;
    }
  }
  const sd = [0, 1, 2].map((c) => Math.sqrt(Math.max(0, squares[c] / n - (sums[c] / n) ** 2)));
  return alpha / n >= 0.85 && (sd[0] + sd[1] + sd[2]) / 3 <= 10;
}

// The decoder the page supplies: the decoded size and an RGBA sample of the image drawn into side × side.
export interface DecodedImage {
  width: number;
  height: number;
  sample(side: number): Promise<Uint8ClampedArray>;
}
export type ImageDecoder = (bytes: Uint8Array, type: "png" | "jpeg") => Promise<DecodedImage>;

export function base64Of(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function bytesOfBase64(text: string): Uint8Array {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

// The checks every image taken from a file passes, in order: its size in bytes, its type by content, the
// size its header declares and a decode (whose sides must be positive, else notPositive, and within the
// limit). Answers the type and the decoded image.
async function decodedImage(
  bytes: Uint8Array,
  decode: ImageDecoder,
  notPositive: () => InsertImageError,
): Promise<{ type: "png" | "jpeg"; decoded: DecodedImage }> {
  if (bytes.length > MAX_IMAGE_BYTES) throw refuse("too-large");
  const type = imageType(bytes);
  if (!type) throw refuse("unsupported");
  const declared = headerSize(bytes, type);
  if (declared && (declared.width > MAX_IMAGE_SIDE || declared.height > MAX_IMAGE_SIDE)) throw refuse("too-many-pixels");
  try {
    const decoded = await decode(bytes, type);
    if (!(decoded.width > 0) || !(decoded.height > 0)) throw notPositive();
    if (decoded.width > MAX_IMAGE_SIDE || decoded.height > MAX_IMAGE_SIDE) throw refuse("too-many-pixels");
    return { type, decoded };
  } catch (e) {
    throw e instanceof InsertImageError ? e : refuse("undecodable");
  }
}

export async function prepareInsertedImage(who: { id: string; name?: string }, bytes: Uint8Array, decode: ImageDecoder): Promise<InsertedImage> {
  const { type, decoded } = await decodedImage(bytes, decode, () => refuse("undecodable"));
  let sample: Uint8ClampedArray;
  try {
    sample = await decoded.sample(32);
  } catch {
    throw refuse("undecodable");
  }
  if (darkFraction(sample) >= 0.9) throw refuse("solid-dark");
  return {
    kind: "inserted-image",
    id: who.id,
    name: who.name ?? "Inserted image",
    dataUrl: `data:image/${type};base64,${base64Of(bytes)}`,
    aspect: decoded.height / decoded.width,
  };
}

// A saved signature from a PNG or JPEG file, under the same size limits as an inserted image; its type is
// read from the content, so that the bytes are embedded as what they are.
export async function imageSignature(bytes: Uint8Array, decode: ImageDecoder, id: string, createdAt: string): Promise<SavedSignature> {
  const { type, decoded } = await decodedImage(
    bytes,
    decode,
    () => new InsertImageError("undecodable", "image signature needs positive width and height"),
  );
  return {
    kind: "image",
    id,
    name: "Image signature",
    createdAt,
    aspect: decoded.height / decoded.width,
    dataUrl: `data:image/${type};base64,${base64Of(bytes)}`,
  };
}

// ---- Burning into page content ----

const DATA_URL = /^data:(image\/png|image\/jpeg);base64,([A-Za-z0-9+/=]+)$/;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const color = (c: RgbColor) => rgb(c.r, c.g, c.b);

export interface PlacementOptions {
  signatureFontBytes?: Uint8Array;
}

// A drawn signature's strokes as one SVG path, numbers to four decimals.
export function strokesPath(strokes: readonly (readonly [number, number][])[]): string {
  const f = (v: number) => formatNumber(v, 4);
  return strokes.map((s) => s.map(([x, y], i) => `${i === 0 ? "M" : " L"} ${f(x)} ${f(y)}`).join("")).join(" ");
}

export async function bakePlacements(bytes: Uint8Array, placements: readonly PlacedSignature[], options: PlacementOptions = {}): Promise<Uint8Array> {
  if (placements.length === 0) return bytes;
  const doc = await loadDocument(bytes);
  const pages = doc.getPages();
  let bold: PDFFont | null = null;
  let script: PDFFont | null = null;
  for (const p of placements) {
    const page = pages[p.page];
    if (!Number.isInteger(p.page) || !page) continue;
    const { x, y, width, height } = p.rect;
    const sig = p.signature;
    if (sig.kind === "stamp") {
      if (!stampTextAllowed(sig.stampId, sig.text)) throw new Error("refusing to burn a stamp whose text is not in the fixed stamp set");
      bold ??= await doc.embedFont(StandardFonts.HelveticaBold);
      const w1 = bold.widthOfTextAtSize(sig.text, 1);
      if (!(w1 > 0) || !(width > 0) || !(height > 0)) continue;
      const m = 0.35 * height;
      const s = Math.min(0.5 * height, (width - 2 * m) / w1);
      if (!(s > 0)) continue;
      const b = clamp(0.06 * height, 0.75, 3);
      page.drawRectangle({ x: x + b / 2, y: y + b / 2, width: width - b, height: height - b, borderWidth: b, borderColor: color(sig.color) });
      page.pushOperators(
        pushGraphicsState(),
        setTextRenderingMode(TextRenderingMode.Outline),
        setStrokingRgbColor(sig.color.r, sig.color.g, sig.color.b),
        setLineWidth(Math.max(0.4, 0.03 * s)),
      );
      page.drawText(sig.text, { x: x + (width - w1 * s) / 2, y: y + height / 2 - (0.72 * s) / 2, size: s, font: bold, color: color(sig.color) });
      page.pushOperators(popGraphicsState());
    } else if (sig.kind === "drawn") {
      page.drawSvgPath(strokesPath(sig.strokes), {
        x,
        y: y + height,
        scale: width,
        borderColor: color(INK[sig.color]),
        borderWidth: 1.4 / width,
        borderLineCap: LineCapStyle.Round,
      });
    } else if (sig.kind === "typed") {
      if (!script) {
        doc.registerFontkit(fontkit);
        script = await doc.embedFont(options.signatureFontBytes ?? (await signatureFontBytes()), { subset: true });
      }
      const charset = new Set(script.getCharacterSet());
      for (const ch of sig.text)
        if (!charset.has(ch.codePointAt(0)!))
          throw new Error(`typed signature contains "${ch}" \u2014 no glyph in the bundled signature font; refusing to mangle the name`);
      const unit = script.widthOfTextAtSize(sig.text, 1);
      if (!(unit > 0)) continue;
      const size = width / unit;
      const d = script.heightAtSize(size) - script.heightAtSize(size, { descender: false });
      page.drawText(sig.text, { x, y: y + d, size, font: script, color: color(INK[sig.color]) });
    } else {
      const m = DATA_URL.exec(sig.dataUrl.trim());
      if (!m) throw new Error("signature image must be a base64 image/png or image/jpeg data URL");
      const image = m[1] === "image/png" ? await doc.embedPng(m[2]) : await doc.embedJpg(m[2]);
      page.drawImage(image, { x, y, width, height });
    }
  }
  return saveReachable(doc);
}

// The bytes every output of the editor sends: its annotations (when the document has had any), then the
// placed marks burned in.
export async function bakeForOutput(
  bytes: Uint8Array,
  annotations: readonly Annotation[],
  placements: readonly PlacedSignature[],
  withAnnotations: boolean,
  options: BakeOptions & PlacementOptions = {},
): Promise<Uint8Array> {
  const annotated = withAnnotations ? await bakeAnnotations(bytes, annotations, options) : bytes;
  return placements.length > 0 ? bakePlacements(annotated, placements, options) : annotated;
}
