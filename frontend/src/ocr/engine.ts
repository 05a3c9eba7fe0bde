// The Tesseract engine in the web view, set up for the program's own files only: its worker and cores from
// /ocr/, English from /ocr/, added languages from the kivora-ocr scheme. Left to its defaults it would
// fetch all three from a public CDN, which the page's policy blocks.
import { createWorker } from "tesseract.js";
import { ocrAssetBase } from "../context/assets";
import type { OcrEngine, ScanLanguages } from "./recognise";

export const ENGINE_NAME = "tesseract.js-lstm";
export const ENGINE_VERSION = "7.0.0";

const LSTM_ONLY = 1;

export const noSchemeSentence = "OCR language files are only available in the desktop app";

// The shell's file-address converter, when the shell offers one.
interface Converter {
  convertFileSrc?: (path: string, scheme: string) => string;
}

// The base address of the kivora-ocr scheme as the shell answers it for an empty path.
export function ocrSchemeBase(): string {
  const shell = typeof window !== "undefined" ? (window.__KIVORA__ as Converter | undefined) : undefined;
  if (!shell || typeof shell.convertFileSrc !== "function") throw new Error(noSchemeSentence);
  return shell.convertFileSrc("", "kivora-ocr");
}

export interface EngineSetup {
  langs: string[];
  langPath: string;
  cacheMethod?: "none";
}

// English alone reads /ocr/ with the engine's own cache; added languages read the scheme, uncached, so
// every scan fetches (and the native side re-verifies) the files again.
export function engineSetup(languages: ScanLanguages, schemeBase: () => string = ocrSchemeBase): EngineSetup {
  if (languages.added.length === 0) return { langs: ["eng"], langPath: ocrAssetBase.replace(/\/$/, "") };
  return { langs: ["eng", ...languages.added.map((a) => a.code)], langPath: schemeBase().replace(/\/$/, ""), cacheMethod: "none" };
}

// A rendered page as a binary PPM (P6) of its red, green and blue samples, any pixel not fully opaque laid
// over white. Given the canvas itself, the engine would have it encoded as PNG on this thread and decoded
// again inside the engine: the same pixels, a second or more later on a full page.
export function ppmOf(rgba: ArrayLike<number>, width: number, height: number): Uint8Array {
  const header = new TextEncoder().encode(`P6\n${width} ${height}\n255\n`);
  const out = new Uint8Array(header.length + width * height * 3);
  out.set(header);
  for (let i = 0, o = header.length; o < out.length; i += 4, o += 3) {
    const a = rgba[i + 3];
    if (a === 255) {
      out[o] = rgba[i];
      out[o + 1] = rgba[i + 1];
      out[o + 2] = rgba[i + 2];
    } else
      for (let k = 0; k < 3; k++) out[o + k] = Math.round((rgba[i + k] * a + 255 * (255 - a)) / 255);
  }
  return out;
}

function pageImage(image: unknown): Blob | HTMLCanvasElement {
  const canvas = image as HTMLCanvasElement;
  const context = typeof canvas.getContext === "function" ? canvas.getContext("2d") : null;
  if (!context || canvas.width === 0 || canvas.height === 0) return canvas;
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  return new Blob([ppmOf(data, canvas.width, canvas.height) as BlobPart]);
}

export async function startTesseract(languages: ScanLanguages): Promise<OcrEngine> {
  const setup = engineSetup(languages);
  const worker = await createWorker(setup.langs, LSTM_ONLY, {
    workerPath: `${ocrAssetBase}worker.min.js`,
    corePath: ocrAssetBase,
    langPath: setup.langPath,
    gzip: true,
    workerBlobURL: true,
    ...(setup.cacheMethod ? { cacheMethod: setup.cacheMethod } : {}),
  });
  try {
    await worker.setParameters({ tessedit_pageseg_mode: "3" as never });
  } catch (e) {
    await worker.terminate().catch(() => undefined);
    throw e;
  }
  return {
    recognize: async (image) => (await worker.recognize(pageImage(image), {}, { blocks: true, text: true })).data,
    terminate: () => worker.terminate(),
  };
}
