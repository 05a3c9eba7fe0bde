// The renderer's legacy build in Node, opened the way the re-checks open staged bytes, and a small PDF
// writer whose pages draw given lines of Helvetica text.
import type { DocumentLike, OpenDocument } from "../../src/editor/text/pageText";
import type { AnalysisEnvironment } from "../../src/production/analysis";

// The renderer expects Promise.withResolvers, which the Node that runs these tests may lack.
const promiseStatics = Promise as unknown as { withResolvers?: () => unknown };
promiseStatics.withResolvers ??= () => {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};
// The renderer copies buffers with ArrayBuffer's transfer methods, which that Node lacks too; without them
// it drops a page's drawing operations, and with them the glyphs that place Find's boxes.
const bufferMethods = ArrayBuffer.prototype as unknown as Record<string, unknown>;
for (const name of ["transfer", "transferToFixedLength"]) {
  bufferMethods[name] ??= function (this: ArrayBuffer, length?: number) {
    const copy = new Uint8Array(length ?? this.byteLength);
    copy.set(new Uint8Array(this, 0, Math.min(this.byteLength, copy.length)));
    return copy.buffer;
  };
}
// The renderer, loaded once the stand-ins are in place; tests that read PDF files import it from here.
export const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
const { getDocument } = pdfjs;

export const openInNode: OpenDocument = async (bytes, password) => {
  const task = getDocument({ data: bytes.slice(), password, verbosity: 0 });
  const doc = await task.promise;
  return doc as unknown as DocumentLike;
};

// A folder run's analysis on the renderer in Node, with the given stand-in for the native regex search.
export function nodeAnalysisEnvironment(find: AnalysisEnvironment["find"] = async () => []): AnalysisEnvironment {
  return {
    async openPdf(bytes) {
      const task = getDocument({ data: bytes.slice(), verbosity: 0 });
      const doc = await task.promise;
      return { doc: doc as never, close: () => task.destroy() };
    },
    openDocument: openInNode,
    ops: pdfjs.OPS as never,
    find,
  };
}

const escapePdf = (s: string) => s.replace(/[\\()]/g, "\\$&");

// One page per entry: each line drawn at its own baseline (72 pt from the left, 700, 680, ...), optionally
// with a /Rotate.
export function textPdf(pages: { lines: string[]; rotate?: number }[]): Uint8Array {
  const objects: string[] = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids: string[] = [];
  for (const page of pages) {
    const pageId = objects.length + 1;
    const contentId = pageId + 1;
    kids.push(`${pageId} 0 R`);
    const content = page.lines.map((l, i) => `BT /F1 12 Tf 72 ${700 - 20 * i} Td (${escapePdf(l)}) Tj ET`).join("\n");
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ${page.rotate ? `/Rotate ${page.rotate} ` : ""}/Contents ${contentId} 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> >>`,
    );
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects);
}

// A PDF written object by object, with its cross-reference table; each character of the text is one byte
// (ASCII, or Latin-1 inside strings). trailerExtra is added to the trailer dictionary.
export function pdfFromObjects(objects: string[], trailerExtra = ""): Uint8Array {
  let out = "%PDF-1.7\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R ${trailerExtra}>>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array([...out].map((c) => c.charCodeAt(0)));
}
