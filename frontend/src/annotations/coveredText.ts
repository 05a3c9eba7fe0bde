// Before any output is written: an image placed over text hides nothing, so the user confirms that the
// covered text is meant to stay. Placements and the renderer's text items are both in the page's unrotated
// user space, so turned pages are checked the same way; a check that cannot run asks rather than passes.
import type { Rect } from "../shell/documents/model";
import { withDocument, type OpenDocument, type TextItemLike } from "../editor/text/pageText";
import type { PlacedSignature } from "./placements";

const plural = (n: number) => (n === 1 ? "" : "s");

export const coveredTexts = {
  solidBlock:
    "At least one of these images is a solid block of colour \u2014 the exact appearance of a redaction that was never actually applied. Anyone viewing this document could reasonably believe the covered text was removed; it was not.",
  proceed: "Proceed anyway?",
  couldNotRun: "The covered-text check could not run. Proceed anyway?",
  covered: (images: number, runs: number, pages: number[]) =>
    `${images} image${plural(images)} cover${images === 1 ? "s" : ""} ${runs} text run${plural(runs)} on page${plural(pages.length)} ${pages.join(", ")}. The covered text is still present and extractable. Use Redact to remove it.`,
};

// The box a text item's run occupies.
export function runBox(item: TextItemLike): Rect | null {
  const t = item.transform;
  if (!item.str || !t || !(typeof item.width === "number" && item.width > 0)) return null;
  const h = Math.max(item.height || Math.abs(t[3]) || Math.abs(t[0]) || 10, 6);
  return { x: t[4] - 1, y: t[5] - 0.3 * h, width: item.width + 2, height: 1.45 * h };
}

const meets = (a: Rect, b: Rect) => a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;

export const isImagePlacement = (p: PlacedSignature) => p.signature.kind === "image" || p.signature.kind === "inserted-image";

export interface Coverage {
  covering: PlacedSignature[];
  runs: number;
  pages: number[]; // 1-based, ascending
}

// Which image placements cover which text runs, given each page's text items (by 0-based page index).
export function coverage(placements: readonly PlacedSignature[], itemsOf: (page: number) => readonly TextItemLike[]): Coverage {
  const covering = new Set<PlacedSignature>();
  const runs = new Set<string>();
  const pages = new Set<number>();
  const byPage = new Map<number, PlacedSignature[]>();
  for (const p of placements.filter(isImagePlacement)) byPage.set(p.page, [...(byPage.get(p.page) ?? []), p]);
  for (const [page, list] of byPage) {
    itemsOf(page).forEach((item, i) => {
      const box = runBox(item);
      if (!box) return;
      for (const p of list)
        if (meets(p.rect, box)) {
          covering.add(p);
          runs.add(`${page}:${i}`);
          pages.add(page + 1);
        }
    });
  }
  return { covering: placements.filter((p) => covering.has(p)), runs: runs.size, pages: [...pages].sort((a, b) => a - b) };
}

export function coverageQuestion(c: Coverage, anyUniform: boolean): string {
  const head = coveredTexts.covered(c.covering.length, c.runs, c.pages);
  return anyUniform ? `${head}\n\n${coveredTexts.solidBlock}\n\n${coveredTexts.proceed}` : `${head}\n\n${coveredTexts.proceed}`;
}

export interface CoveredTextServices {
  open: OpenDocument;
  // A 16 × 16 RGBA sample of an image data URL; a failure counts as not uniform.
  sample(dataUrl: string, side: number): Promise<Uint8ClampedArray>;
  isUniform(rgba: Uint8ClampedArray): boolean;
  confirm(question: string): Promise<boolean>;
}

// Answers true to go on with the output.
export async function checkCoveredText(bytes: Uint8Array, placements: readonly PlacedSignature[], s: CoveredTextServices): Promise<boolean> {
  const images = placements.filter(isImagePlacement);
  if (images.length === 0) return true;
  let found: Coverage;
  try {
    const items = new Map<number, TextItemLike[]>();
    await withDocument(s.open, bytes, undefined, async (doc) => {
      for (const page of new Set(images.map((p) => p.page))) {
        if (!Number.isInteger(page) || page < 0 || page >= doc.numPages) continue;
        const content = await (await doc.getPage(page + 1)).getTextContent();
        items.set(page, content.items as TextItemLike[]);
      }
    });
    found = coverage(images, (page) => items.get(page) ?? []);
  } catch (e) {
    console.error("covered-text check failed", e);
    return s.confirm(coveredTexts.couldNotRun);
  }
  if (found.covering.length === 0) return true;
  let uniform = false;
  for (const p of found.covering) {
    const sig = p.signature;
    if (!("dataUrl" in sig)) continue;
    try {
      if (s.isUniform(await s.sample(sig.dataUrl, 16))) {
        uniform = true;
        break;
      }
    } catch {
      // An image that cannot be sampled counts as not uniform.
    }
  }
  return s.confirm(coverageQuestion(found, uniform));
}
