// The PDF renderer, opened the one way the program allows: from a copy of the bytes, with no code
// generation (the page's policy forbids eval), and with the character maps and standard-font data from the
// program's own assets.
import { getDocument, type PDFDocumentLoadingTask } from "pdfjs-dist";
import type { DocumentInitParameters } from "pdfjs-dist/types/src/display/api";
import { pdfjsCMapUrl, pdfjsStandardFontUrl } from "../../context/assets";

export function loadPdf(bytes: Uint8Array, password?: string): PDFDocumentLoadingTask {
  // This renderer version has no code-generating path left (its worker holds no `new Function`), so the
  // eval switch older versions read is passed only so that an older renderer would keep it off too.
  const params = {
    data: bytes.slice(),
    password,
    isEvalSupported: false,
    cMapUrl: pdfjsCMapUrl,
    cMapPacked: true,
    standardFontDataUrl: pdfjsStandardFontUrl,
  } as DocumentInitParameters;
  return getDocument(params);
}

export function isPasswordError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "PasswordException";
}

// Opens and closes the document once: "ok", or "password" when the renderer asks for one; any other
// failure is thrown.
export async function probePdf(bytes: Uint8Array): Promise<"ok" | "password"> {
  const task = loadPdf(bytes);
  try {
    await task.promise;
    return "ok";
  } catch (e) {
    if (isPasswordError(e)) return "password";
    throw e;
  } finally {
    void task.destroy();
  }
}
