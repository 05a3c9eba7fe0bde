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
    recognize: async (image) => (await worker.recognize(image as HTMLCanvasElement, {}, { blocks: true, text: true })).data,
    terminate: () => worker.terminate(),
  };
}
