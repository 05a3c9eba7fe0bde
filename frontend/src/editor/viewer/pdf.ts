// The PDF renderer, opened the one way the program allows: from a copy of the bytes, with no code
// generation (the page's policy forbids eval), and with the character maps and standard-font data from the
// program's own assets.
import { getDocument, PDFWorker, type PDFDocumentLoadingTask } from "pdfjs-dist";
import type { DocumentInitParameters } from "pdfjs-dist/types/src/display/api";
import { pdfjsCMapUrl, pdfjsStandardFontUrl } from "../../context/assets";
import type { DocumentLike, OpenDocument } from "../text/pageText";
import { sha256Hex } from "../../redaction/deliveryCommands";
import { ViewedDocuments } from "./viewedDocuments";

// With a worker, the document is opened in it (and the worker outlives the document); otherwise the
// document starts a worker of its own.
export function loadPdf(bytes: Uint8Array, password?: string, worker?: PDFWorker): PDFDocumentLoadingTask {
  // This renderer version has no code-generating path left (its worker holds no `new Function`), so the
  // eval switch older versions read is passed only so that an older renderer would keep it off too.
  const params = {
    data: bytes.slice(),
    password,
    isEvalSupported: false,
    cMapUrl: pdfjsCMapUrl,
    cMapPacked: true,
    standardFontDataUrl: pdfjsStandardFontUrl,
    ...(worker ? { worker } : {}),
  } as DocumentInitParameters;
  return getDocument(params);
}

// One renderer worker for documents opened one after another (a folder run's files): each open spares
// starting a worker, which costs more than reading a short document. A destroyed worker is replaced.
export function reusedWorker(): () => PDFWorker {
  let worker: PDFWorker | null = null;
  return () => {
    if (!worker || worker.destroyed) worker = new PDFWorker();
    return worker;
  };
}

// The renderer as the text searches and re-checks open bytes: a document of its own, released by destroy.
export const openDocument: OpenDocument = openDocumentIn();

// The same, each document opened in the worker given when there is one.
export function openDocumentIn(worker?: () => PDFWorker): OpenDocument {
  return async (bytes, password) => {
    const task = loadPdf(bytes, password, worker?.());
    const doc = await task.promise;
    return { numPages: doc.numPages, getPage: (n) => doc.getPage(n), destroy: () => task.destroy() } as DocumentLike;
  };
}

// The digest of the bytes the viewer's renderer was handed, per loading task, taken when it copied them (the
// digest reads its own copy of the bytes at the call); null where no digest can be taken.
const handedDigests = new WeakMap<PDFDocumentLoadingTask, Promise<string | null>>();
function viewerTask(bytes: Uint8Array, task: PDFDocumentLoadingTask): PDFDocumentLoadingTask {
  handedDigests.set(task, sha256Hex(bytes).catch(() => null));
  return task;
}

// The viewer's documents, lent to Find; the re-checks and Replace open the bytes they read on their own.
const viewedDocuments = new ViewedDocuments((bytes) => sha256Hex(bytes), openDocument);

// How Find opens the document it searches: in the viewer's renderer worker when the viewer has exactly these
// bytes open, else in one of its own.
export const openForFind: OpenDocument = viewedDocuments.opener;

// Lends the viewer's document for bytes (opened by openForViewing) to Find; returns what the viewer calls
// when it closes the document, before destroying it.
export function lendToFind(bytes: Uint8Array, task: PDFDocumentLoadingTask): () => void {
  return viewedDocuments.show(bytes, task.promise as unknown as Promise<DocumentLike>, handedDigests.get(task) ?? Promise.resolve(null));
}

// Opens bytes with a password and closes them again; throws when they do not open.
export async function openProtected(bytes: Uint8Array, password: string): Promise<void> {
  const doc = await openDocument(bytes, password);
  await doc.destroy?.();
}

export function isPasswordError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "PasswordException";
}

// Documents the probe opened, kept for the viewer to take over so that a document is not parsed twice;
// one not taken within a minute (the path was open already, or the open failed later) is closed.
const probed = new WeakMap<Uint8Array, PDFDocumentLoadingTask>();
const PROBED_KEPT_MS = 60_000;

// A renderer worker started while the window waits for its first document, so that opening it does not
// wait for a worker to start. The first probe takes it, and it goes with that document as a worker the
// renderer started itself would.
let spare: PDFWorker | null = null;
export function prepareWorker(): void {
  if (spare === null && typeof Worker !== "undefined") spare = new PDFWorker();
}
function probeTask(bytes: Uint8Array): PDFDocumentLoadingTask {
  const worker = spare;
  spare = null;
  if (!worker || worker.destroyed) return viewerTask(bytes, loadPdf(bytes));
  const task = viewerTask(bytes, loadPdf(bytes, undefined, worker));
  // The task's own worker field is what its destroy() ends.
  (task as unknown as { _worker: PDFWorker | null })._worker = worker;
  return task;
}

// Opens the document once: "ok", or "password" when the renderer asks for one; any other failure is
// thrown.
export async function probePdf(bytes: Uint8Array): Promise<"ok" | "password"> {
  const task = probeTask(bytes);
  try {
    await task.promise;
  } catch (e) {
    void task.destroy();
    if (isPasswordError(e)) return "password";
    throw e;
  }
  probed.set(bytes, task);
  setTimeout(() => {
    if (probed.get(bytes) === task) {
      probed.delete(bytes);
      void task.destroy();
    }
  }, PROBED_KEPT_MS);
  return "ok";
}

// The viewer's document for these bytes: the probe's when it opened exactly this buffer, else a new one.
export function openForViewing(bytes: Uint8Array): PDFDocumentLoadingTask {
  const task = probed.get(bytes);
  if (task) {
    probed.delete(bytes);
    return task;
  }
  return viewerTask(bytes, loadPdf(bytes));
}
