// What the recogniser reads pages with, apart from the engine: the raw page values through the PDF writing
// library (the renderer normalises a /Rotate of 45 to 0 and so cannot tell such a page apart), and the
// renderer's operator numbers for the image-area walk.
import { PDFDocument, PDFName, PDFNumber } from "pdf-lib";
import { rawRotation } from "../production/stamps";
import type { CoverageOps } from "../profiles/imageCoverage";
import type { ImageOps, RawPage } from "./recognise";

// The inherited /Rotate as written and the page's /UserUnit (1 when absent or not a positive number).
// A document the writing library cannot read yields no pages, so every page counts as unplaceable rather
// than being placed with the renderer's normalised rotation.
export async function rawPages(bytes: Uint8Array): Promise<RawPage[]> {
  try {
    const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false, throwOnInvalidObject: false });
    return doc.getPages().map((page) => {
      const unit = page.node.get(PDFName.of("UserUnit"));
      const u = unit instanceof PDFNumber ? unit.asNumber() : 1;
      return { rotate: rawRotation(page), userUnit: Number.isFinite(u) && u > 0 ? u : 1 };
    });
  } catch {
    return [];
  }
}

// An encrypted file's objects may sit in encrypted object streams the writing library cannot read: the
// raw values of a password-protected file are read from its decrypted copy.
export async function rawPagesOf(
  bytes: Uint8Array,
  password: string | undefined,
  decrypt: (bytes: Uint8Array, password: string) => Promise<ArrayBuffer | Uint8Array>,
): Promise<RawPage[]> {
  return rawPages(password === undefined ? bytes : new Uint8Array(await decrypt(bytes, password)));
}

export interface OpsTable extends CoverageOps {
  paintImageMaskXObjectGroup: number;
  paintInlineImageXObjectGroup: number;
  paintImageMaskXObjectRepeat: number;
}

export function imageOpsOf(OPS: OpsTable): ImageOps {
  return {
    save: OPS.save,
    restore: OPS.restore,
    transform: OPS.transform,
    formBegin: OPS.paintFormXObjectBegin,
    formEnd: OPS.paintFormXObjectEnd,
    images: [OPS.paintImageXObject, OPS.paintImageMaskXObject, OPS.paintInlineImageXObject, OPS.paintSolidColorImageMask],
    whole: [
      OPS.paintImageMaskXObjectGroup,
      OPS.paintInlineImageXObjectGroup,
      OPS.paintImageXObjectRepeat,
      OPS.paintImageMaskXObjectRepeat,
    ],
  };
}
