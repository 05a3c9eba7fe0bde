// Personal data over a whole document and the review's choices: every upright page's detections with their
// boxes, the pages skipped for their rotation, the default exemption code of a kind, and the regions and
// values a confirmed review exports.
import type { Rect } from "../shell/documents/model";
import { reasonCode } from "../redaction/reasonCodes";
import { glyphPlacedLayout, pageLayout, spanBoxes, withDocument, type OpenDocument } from "../editor/text/pageText";
import { detectPersonalData } from "./pii";
import type { RegionInput } from "../editor/find/findReplace";

export interface PiiMatch {
  id: string;
  page: number;
  label: string;
  value: string;
  rects: Rect[];
}

export async function detectDocument(open: OpenDocument, bytes: Uint8Array): Promise<{ matches: PiiMatch[]; skippedPages: number[] }> {
  return withDocument(open, bytes, undefined, async (doc) => {
    const matches: PiiMatch[] = [];
    const skippedPages: number[] = [];
    for (let p = 0; p < doc.numPages; p++) {
      const page = await doc.getPage(p + 1);
      let layout = await pageLayout(page);
      if (!layout) {
        skippedPages.push(p);
        continue;
      }
      const found = detectPersonalData(layout.pageStr);
      if (found.length > 0) layout = await glyphPlacedLayout(page, layout);
      for (const d of found) {
        const rects = spanBoxes(layout, d.start, d.end);
        if (rects.length === 0) continue;
        matches.push({ id: `${p}:${d.start}:${d.value}`, page: p, label: d.label, value: d.value, rects });
      }
    }
    return { matches, skippedPages };
  });
}

const DEFAULT_CODES: Record<string, string> = {
  SSN: "FOI_S47F",
  TFN: "FOI_S47F",
  IHI: "FOI_S47F",
  MEDICARE: "FOI_S47F",
  CRN: "FOI_S47F",
  EMAIL: "PII",
  PHONE: "PII",
  CARD: "CONFIDENTIAL",
};

// The kind's default code when the user's list has it.
export function defaultCode(label: string, codeIds: readonly string[]): string | null {
  const code = DEFAULT_CODES[label.toUpperCase()];
  return code !== undefined && codeIds.includes(code) ? code : null;
}

export const piiReviewTexts = {
  nothingFound: "No emails, SSNs, card or phone numbers found in this document.",
  failed: (error: string) => "Detection failed: " + error,
  title: "Redact personal info — review",
  line: (n: number) =>
    `${n} ${n === 1 ? "match" : "matches"} detected (emails, SSNs, cards, phones). Uncheck anything to keep. Selected items are removed and verified, with an audit log.`,
  skipped: (pages: readonly number[]) =>
    `⚠ ${pages.length} rotated page(s) skipped (${pages.map((p) => p + 1).join(", ")}) — auto-detection doesn't handle rotation yet. Redact those manually.`,
  none: "No personal info detected.",
  apply: (k: number, busy: boolean) => (busy ? "Redacting…" : `Redact ${k} & verify`),
} as const;

export interface ReviewChoice {
  match: PiiMatch;
  ticked: boolean;
  code: string | null;
}

// The regions of the ticked matches and the values chosen and left.
export function applyReview(choices: readonly ReviewChoice[]): { regions: RegionInput[]; chosen: string[]; others: string[] } {
  const ticked = choices.filter((c) => c.ticked);
  const chosen = [...new Set(ticked.map((c) => c.match.value))];
  const others = [...new Set(choices.map((c) => c.match.value).filter((v) => !chosen.includes(v)))];
  const regions = ticked.flatMap((c) =>
    c.match.rects.map((r) => ({
      page: c.match.page,
      x: r.x,
      y: r.y,
      width: r.width,
      height: r.height,
      reason_code: reasonCode(c.match.label.toUpperCase(), c.code, null),
    })),
  );
  return { regions, chosen, others };
}
