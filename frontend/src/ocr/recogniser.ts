// The recogniser as the window uses it: the page's renderer, an off-screen canvas per page, and the
// Tesseract engine; and the same run in the shape the re-checks take.
import { OPS } from "pdfjs-dist";
import type { Recognise, Recognition, RecognisedWord, UnreadReason } from "../redaction/rechecks";
import { isPasswordError, loadPdf } from "../editor/viewer/pdf";
import { decryptPdf } from "../shell/bridge/commands";
import { startTesseract } from "./engine";
import { imageOpsOf, rawPagesOf } from "./pageSources";
import { sha256Hex } from "../redaction/deliveryCommands";
import {
  PageReads,
  recogniseDocument,
  type OpenedPdf,
  type RecogniseOptions,
  type RecogniserDeps,
  type RecognitionResult,
  type RenderablePage,
  type Rotation,
  type ScanLanguages,
} from "./recognise";

interface PdfPage extends RenderablePage {
  getViewport(o: { scale: number; rotation?: number }): { width: number; height: number };
  render(o: { canvasContext: CanvasRenderingContext2D; canvas: HTMLCanvasElement; viewport: unknown }): { promise: Promise<void> };
  cleanup?(): void;
}

async function openPdf(bytes: Uint8Array, password?: string): Promise<OpenedPdf> {
  const task = loadPdf(bytes, password);
  let doc;
  try {
    doc = await task.promise;
  } catch (e) {
    void task.destroy();
    if (password !== undefined && isPasswordError(e))
      throw new Error("the password-protected output could not be opened for verification, so nothing was written");
    throw e;
  }
  return { numPages: doc.numPages, getPage: (n) => doc.getPage(n) as unknown as Promise<RenderablePage>, destroy: () => task.destroy() };
}

async function renderPage(page: RenderablePage, scale: number, rotation: Rotation): Promise<HTMLCanvasElement | null> {
  const p = page as PdfPage;
  const viewport = p.getViewport({ scale, rotation });
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const context = canvas.getContext("2d");
  if (!context) return null;
  await p.render({ canvasContext: context, canvas, viewport }).promise;
  return canvas;
}

// The SHA-256 of a rendered page's pixels, after its size; null (the page is read) when there is none.
async function pixelDigest(image: unknown): Promise<string | null> {
  const canvas = image as HTMLCanvasElement;
  const context = typeof canvas.getContext === "function" ? canvas.getContext("2d") : null;
  if (!context || canvas.width === 0 || canvas.height === 0) return null;
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  try {
    return `${canvas.width}x${canvas.height}:${await sha256Hex(new Uint8Array(data.buffer, data.byteOffset, data.byteLength))}`;
  } catch {
    return null;
  }
}

export const browserRecogniserDeps: RecogniserDeps = {
  open: openPdf,
  rawPages: (bytes, password) => rawPagesOf(bytes, password, decryptPdf),
  render: renderPage,
  startEngine: startTesseract,
  imageOps: imageOpsOf(OPS),
  fingerprint: pixelDigest,
  reads: new PageReads(64),
};

export function recogniseInWindow(bytes: Uint8Array, options: RecogniseOptions, deps: RecogniserDeps = browserRecogniserDeps): Promise<RecognitionResult> {
  return recogniseDocument(bytes, options, deps);
}

// Why a page that was asked for was not read.
export function unreadReason(result: RecognitionResult, page: number): UnreadReason {
  if (result.rotatedPages.includes(page)) return "malformed-rotate";
  if (result.renderFailedPages.includes(page)) return "render-failed";
  return "unknown";
}

// A result in the re-checks' shape: every word, filler and less confident read per page read.
export function asRecognition(result: RecognitionResult, pages: readonly number[]): Recognition {
  const words = new Map<number, RecognisedWord[]>();
  for (const p of result.ocredPages) words.set(p, []);
  for (const w of [...result.words, ...result.fillers, ...result.lowConfidenceWords])
    words.get(w.page)?.push({ text: w.text, rect: w.rect, confidence: w.confidence });
  const unread = new Map<number, UnreadReason>();
  for (const p of pages) if (!words.has(p)) unread.set(p, unreadReason(result, p));
  return { words, unread };
}

// The re-checks' recogniser, reading with the given languages.
export function recheckRecogniser(
  languages: () => ScanLanguages,
  deps: RecogniserDeps = browserRecogniserDeps,
  signal: () => AbortSignal | undefined = () => undefined,
): Recognise {
  return async (bytes, pages, options) => {
    const result = await recogniseDocument(
      bytes,
      {
        password: options.password,
        examinePages: new Set(pages),
        minConfidence: options.minConfidence,
        languages: languages(),
        signal: signal(),
        onProgress: (p) => options.progress?.(p.page + 1, p.pageCount, p.phase === "render" ? "rendering" : "reading"),
      },
      deps,
    );
    return asRecognition(result, pages);
  };
}
