// The front end's own files that are not code: the PDF renderer's worker and the two font faces. They are
// bundled by the build with content-hashed names and served from the program's asset table, never from
// the network.
import pdfWorkerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import dancingScriptUrl from "../fonts/DancingScript-Regular.ttf?url";
import liberationSansUrl from "../fonts/LiberationSans-Regular.ttf?url";

export const assetUrls = {
  pdfWorker: pdfWorkerUrl,
  // The handwriting face of typed signatures.
  signatureFont: dancingScriptUrl,
  // The sans-serif face embedded when the front end draws text into documents.
  textFont: liberationSansUrl,
} as const;

// The text recogniser's files, copied verbatim into the build under /ocr/.
export const ocrAssetBase = "/ocr/";

// The PDF renderer's predefined character maps and standard-font data, copied into the build under
// /pdfjs/ (the renderer asks for them by file name below these folders).
export const pdfjsCMapUrl = "/pdfjs/cmaps/";
export const pdfjsStandardFontUrl = "/pdfjs/standard_fonts/";
