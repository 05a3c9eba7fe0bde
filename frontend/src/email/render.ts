// Draws an e-mail record into a new PDF: the header block, the body as plain text and the list of
// attachments, on US Letter pages in the carried sans-serif face (embedded as a subset).
//
// Characters the face has no glyph for are never dropped silently: each is drawn as a visible replacement
// mark (U+FFFD, else a white square, else "?", whichever the face has first) and counted, and the count goes into the notice, so a
// user knows that part of the message is not shown as written.
import fontkit from "@pdf-lib/fontkit";
import { degrees, drawText, PDFDocument, PDFHexString, rgb, type Color, type PDFFont, type PDFName, type PDFPage } from "pdf-lib";
import { htmlToText } from "./htmlToText";
import type { EmailRecord } from "./emailRecord";
import { emailTexts, MAX_BODY_CHARS, MAX_HEADER_CHARS, MAX_HTML_CHARS, MAX_LISTED_ATTACHMENTS } from "./texts";

export const PAGE_WIDTH = 612;
export const PAGE_HEIGHT = 792;
export const MARGIN = 54;
export const TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
export const FONT_SIZE = 11;
export const ADVANCE = FONT_SIZE * 1.4;
// Bounds the work a hostile message can cause; a longer one fails to open with this limit named.
export const MAX_PAGES = 2000;

const LABEL = rgb(0, 0, 0);
const TEXT = rgb(0.1, 0.1, 0.1);
const RULE = rgb(0.72, 0.72, 0.72);

export interface Rendering {
  bytes: Uint8Array;
  // No text body, and the body drawn was the HTML one turned into text.
  fromHtml: boolean;
  attachments: number;
  // Characters the face cannot draw, shown as the replacement mark.
  replaced: number;
  mark: string;
}

// "512 B", "2 KB", "2.5 MB".
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function attachmentLine(a: { filename: string; mimeType: string; size: number; inline: boolean }): string {
  return `• ${a.filename} — ${a.mimeType}, ${sizeText(a.size)}${a.inline ? " (inline)" : ""}`;
}

// The widths of text in the face at the type size, summed per character.
export interface Measure {
  width(text: string): number;
}

// Splits at spaces and fills lines up to maxWidth; a word wider than that is cut into the longest prefixes
// that fit (at least one character each), each on a line of its own. No words give one empty line.
export function wrap(text: string, maxWidth: number, m: Measure): string[] {
  const lines: string[] = [];
  const spaceWidth = m.width(" ");
  let line = "";
  let lineWidth = 0;
  for (const word of text.split(" ")) {
    if (word === "") continue;
    const w = m.width(word);
    if (w > maxWidth) {
      if (line) lines.push(line);
      line = "";
      lineWidth = 0;
      let piece = "";
      let pieceWidth = 0;
      for (const ch of word) {
        const cw = m.width(ch);
        if (piece && pieceWidth + cw > maxWidth) {
          lines.push(piece);
          piece = "";
          pieceWidth = 0;
        }
        piece += ch;
        pieceWidth += cw;
      }
      lines.push(piece);
      continue;
    }
    if (!line) {
      line = word;
      lineWidth = w;
    } else if (lineWidth + spaceWidth + w <= maxWidth) {
      line += " " + word;
      lineWidth += spaceWidth + w;
    } else {
      lines.push(line);
      line = word;
      lineWidth = w;
    }
  }
  if (line || lines.length === 0) lines.push(line);
  return lines;
}

// Tabs become four spaces, control characters go, and characters without a glyph become the mark.
export class TextCleaner {
  replaced = 0;
  readonly mark: string;
  constructor(private readonly glyphs: ReadonlySet<number>) {
    this.mark = String.fromCodePoint([0xfffd, 0x25a1].find((cp) => glyphs.has(cp)) ?? 0x3f);
  }

  clean(text: string): string {
    let out = "";
    for (const ch of text.replace(/\t/g, "    ")) {
      const cp = ch.codePointAt(0)!;
      if (cp < 0x20 || cp === 0x7f) continue;
      if (this.glyphs.has(cp)) out += ch;
      else {
        out += this.mark;
        this.replaced++;
      }
    }
    return out;
  }
}

class FontMeasure implements Measure {
  private readonly widths = new Map<string, number>();
  constructor(private readonly font: PDFFont) {}
  width(text: string): number {
    let total = 0;
    for (const ch of text) {
      let w = this.widths.get(ch);
      if (w === undefined) {
        w = this.font.widthOfTextAtSize(ch, FONT_SIZE);
        this.widths.set(ch, w);
      }
      total += w;
    }
    return total;
  }
}

// Draws and measures character by character: each character's glyph code is looked up once, so a long
// message costs no shaping per line, and what is drawn is exactly what was measured.
class Pages {
  private page: PDFPage | null = null;
  private fontKey: PDFName | null = null;
  private readonly codes = new Map<string, string>();
  private y = 0;
  private count = 0;
  constructor(
    private readonly doc: PDFDocument,
    private readonly font: PDFFont,
    readonly measure: Measure,
    private readonly maxPages: number,
  ) {}

  private newPage(): void {
    if (this.count >= this.maxPages) throw new Error(`the email is too long to convert (more than ${this.maxPages} pages)`);
    this.page = this.doc.addPage([PAGE_WIDTH, PAGE_HEIGHT]);
    this.fontKey = this.page.node.newFontDictionary(this.font.name, this.font.ref);
    this.count++;
    this.y = PAGE_HEIGHT - MARGIN;
  }

  private room(): PDFPage {
    if (!this.page || this.y - ADVANCE < MARGIN) this.newPage();
    return this.page!;
  }

  private draw(text: string, x: number, color: Color): void {
    if (!text) return;
    let hex = "";
    for (const ch of text) {
      let code = this.codes.get(ch);
      if (code === undefined) {
        code = this.font.encodeText(ch).asString();
        this.codes.set(ch, code);
      }
      hex += code;
    }
    const zero = degrees(0);
    this.page!.pushOperators(
      ...drawText(PDFHexString.of(hex), { x, y: this.y, size: FONT_SIZE, font: this.fontKey!, color, rotate: zero, xSkew: zero, ySkew: zero }),
    );
  }

  line(text: string, x: number, color = TEXT): void {
    this.room();
    this.y -= ADVANCE;
    this.draw(text, x, color);
  }

  paragraph(text: string): void {
    for (const l of wrap(text, TEXT_WIDTH, this.measure)) this.line(l, MARGIN);
  }

  labelled(label: string, value: string): void {
    const labelWidth = this.measure.width(label + " ");
    const lines = wrap(value, TEXT_WIDTH - labelWidth, this.measure);
    lines.forEach((l, i) => {
      if (i === 0) {
        this.line(label, MARGIN, LABEL);
        this.draw(l, MARGIN + labelWidth, TEXT);
      } else this.line(l, MARGIN + labelWidth);
    });
  }

  rule(): void {
    const page = this.room();
    this.y -= 0.6 * ADVANCE;
    page.drawLine({ start: { x: MARGIN, y: this.y }, end: { x: PAGE_WIDTH - MARGIN, y: this.y }, thickness: 0.5, color: RULE });
    this.y -= 0.4 * ADVANCE;
  }
}

export async function renderEmail(record: EmailRecord, fontBytes: Uint8Array, maxPages = MAX_PAGES): Promise<Rendering> {
  // No creation or modification time: the same message gives the same bytes, so the review session saved
  // for them (keyed by their digest) is found again when the message is opened again.
  const doc = await PDFDocument.create({ updateMetadata: false });
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(fontBytes, { subset: true });
  const cleaner = new TextCleaner(new Set(font.getCharacterSet()));
  const c = (t: string) => cleaner.clean(t);
  const pages = new Pages(doc, font, new FontMeasure(font), maxPages);

  // Each bound is checked before any work on the text it bounds.
  const headers = [record.from, record.to.join(", "), record.cc.join(", "), record.date, record.subject];
  if (headers.some((h) => h.length > MAX_HEADER_CHARS)) throw new Error(emailTexts.headerTooLong);
  if (record.text === null && record.html !== null && record.html.length > MAX_HTML_CHARS) throw new Error(emailTexts.htmlTooLong);
  pages.labelled("From:", c(record.from));
  pages.labelled("To:", c(record.to.join(", ")));
  if (record.cc.length > 0) pages.labelled("Cc:", c(record.cc.join(", ")));
  if (record.date) pages.labelled("Date:", c(record.date));
  pages.labelled("Subject:", c(record.subject));
  pages.rule();

  const fromHtml = record.text === null && record.html !== null;
  const body = record.text ?? (record.html !== null ? htmlToText(record.html) : "");
  if (body.length > MAX_BODY_CHARS) throw new Error(emailTexts.bodyTooLong);
  if (body.trim() === "") pages.paragraph("(no text body)");
  else for (const l of body.split("\n")) pages.paragraph(c(l));

  const n = record.attachments.length;
  if (n > 0) {
    pages.rule();
    pages.paragraph(`Attachments (${n}):`);
    for (const a of record.attachments.slice(0, MAX_LISTED_ATTACHMENTS)) pages.paragraph(c(attachmentLine(a)));
    if (n > MAX_LISTED_ATTACHMENTS) pages.paragraph(emailTexts.moreAttachments(n - MAX_LISTED_ATTACHMENTS));
  }
  const bytes = await doc.save();
  return { bytes, fromHtml, attachments: n, replaced: cleaner.replaced, mark: cleaner.mark };
}
