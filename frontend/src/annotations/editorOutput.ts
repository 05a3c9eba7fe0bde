// The editor's marks on every output: the bytes with its annotations and placed marks baked in, and the
// covered-text question asked before anything is written. Page services (the renderer, the canvas, the
// dialogs) are bound here.
import { ask } from "../shell/dialogs/dialogQueue";
import type { DocumentState } from "../shell/documents/model";
import { openDocument } from "../editor/viewer/pdf";
import { checkCoveredText } from "./coveredText";
import type { Annotation } from "./model";
import { bakeForOutput, bytesOfBase64, isNearUniform, type DecodedImage, type ImageDecoder, type PlacedSignature } from "./placements";

export function outputBytes(doc: DocumentState): Promise<Uint8Array> {
  return bakeForOutput(doc.bytes, doc.annotations as Annotation[], doc.placedSigs as PlacedSignature[], doc.hadAnnotations);
}

async function decodedFrom(blob: Blob): Promise<DecodedImage> {
  const bitmap = await createImageBitmap(blob);
  return {
    width: bitmap.width,
    height: bitmap.height,
    async sample(side: number) {
      const canvas = document.createElement("canvas");
      canvas.width = side;
      canvas.height = side;
      const ctx = canvas.getContext("2d");
      if (!ctx) throw new Error("no 2D canvas");
      ctx.drawImage(bitmap, 0, 0, side, side);
      return ctx.getImageData(0, 0, side, side).data;
    },
  };
}

// The page's image decoder for inserted images.
export const decodeImage: ImageDecoder = (bytes, type) => decodedFrom(new Blob([bytes.slice()], { type: `image/${type}` }));

// Decoded from the data URL's own bytes: the page's policy lets nothing be fetched from data: addresses.
async function sampleDataUrl(dataUrl: string, side: number): Promise<Uint8ClampedArray> {
  const m = /^data:(image\/(?:png|jpeg));base64,(.*)$/.exec(dataUrl.trim());
  if (!m) throw new Error("not an image data URL");
  return (await decodedFrom(new Blob([bytesOfBase64(m[2]).slice()], { type: m[1] }))).sample(side);
}

// True to go on with an output of the document's current bytes.
export function confirmCoveredText(doc: DocumentState): Promise<boolean> {
  return checkCoveredText(doc.bytes, doc.placedSigs as PlacedSignature[], {
    open: openDocument,
    sample: sampleDataUrl,
    isUniform: isNearUniform,
    confirm: (question) => ask(question, { title: "Text under an image", confirmLabel: "Proceed", destructive: true }),
  });
}
