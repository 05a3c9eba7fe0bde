// Region planning of batch term matching: the kept matches become redaction regions tagged "NAME_LIST" (with
// the term's exemption code and substitute label), each substituted occurrence gets one stamp, and every
// inconsistency becomes a blocker sentence; any blocker stops the whole plan.
import type { Rect } from "../shell/documents/model";
import { reasonCode } from "../redaction/reasonCodes";
import { checkReplacements } from "./termLists";

export interface PlanRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// A kept match: its page (from 0), its text, its boxes (one per line it covers) and whether it was read
// from an image.
export interface PlanMatch {
  id: string;
  page: number;
  value: string;
  boxes: PlanRect[];
  // Its boxes on the following pages, when it is read on across a page break.
  more?: { page: number; boxes: PlanRect[] }[];
  ocr: boolean;
}

export const toPlanRect = (r: Rect): PlanRect => ({ x0: r.x, y0: r.y, x1: r.x + r.width, y1: r.y + r.height });

// A match the search found (its boxes, and those of its rest on the following pages when it is read on
// across a page break) as the plan takes it.
export function planMatchOf(m: {
  id: string;
  page: number;
  value: string;
  rects: readonly Rect[];
  more?: readonly { page: number; rects: readonly Rect[] }[];
  source: "text" | "ocr";
}): PlanMatch {
  return {
    id: m.id,
    page: m.page,
    value: m.value,
    boxes: m.rects.map(toPlanRect),
    ...(m.more ? { more: m.more.map((piece) => ({ page: piece.page, boxes: piece.rects.map(toPlanRect) })) } : {}),
    ocr: m.source === "ocr",
  };
}

export interface PlanInput {
  terms: readonly string[]; // in list order
  replacements: ReadonlyMap<string, string>;
  matches: readonly PlanMatch[];
  attribute: (match: PlanMatch) => string | null;
  // With a matter profile: the rows' codes and the profile's search strings.
  profile?: { codes: ReadonlyMap<string, string>; searchStrings: readonly string[] };
}

export interface PlannedRegion {
  page: number;
  rect: PlanRect;
  reason: string;
}

export interface Stamp {
  page: number;
  rect: PlanRect;
  text: string;
  fit: "shrink";
}

export interface Plan {
  regions: PlannedRegion[];
  stamps: Stamp[];
  mapping: { term: string; replacement: string; occurrences: number }[];
  substituted: number;
  blockers: string[];
  removable: number;
}

const quoted = (s: string) => `"${s}"`;

export function planRegions(input: PlanInput): Plan {
  const searched = input.profile ? input.profile.searchStrings : input.terms;
  const { used, blockers } = checkReplacements(input.terms, input.replacements, searched);
  const regions: PlannedRegion[] = [];
  const stamps: Stamp[] = [];
  const stamped = new Map<string, number>();
  const ocrCount = new Map<string, number>();
  let removable = 0;

  for (const m of input.matches) {
    const term = input.attribute(m);
    if (m.ocr) {
      if (term !== null) ocrCount.set(term, (ocrCount.get(term) ?? 0) + 1);
      continue;
    }
    removable++;
    if (term === null) {
      if (input.profile)
        blockers.push(
          `A match (${quoted(m.value)}) could not be attributed to any one term of the profile, so its exemption code and label cannot be applied.`,
        );
      else if (used.size > 0)
        blockers.push(`A match (${quoted(m.value)}) could not be attributed to any supplied term, so it cannot be labelled consistently.`);
    }
    const replacement = term !== null ? used.get(term) ?? null : null;
    const code = term !== null && input.profile ? input.profile.codes.get(term) ?? null : null;
    const reason = reasonCode("NAME_LIST", code, replacement);
    for (const rect of m.boxes) regions.push({ page: m.page, rect, reason });
    for (const piece of m.more ?? []) for (const rect of piece.boxes) regions.push({ page: piece.page, rect, reason });
    if (term === null || replacement === null) continue;
    const lines = m.boxes.length + (m.more ?? []).reduce((n, piece) => n + piece.boxes.length, 0);
    if (lines === 0)
      blockers.push(
        `An occurrence of ${quoted(term)} has no measurable position on page ${m.page + 1}, so ${quoted(replacement)} cannot be drawn over it.`,
      );
    else if (lines > 1)
      blockers.push(
        `An occurrence of ${quoted(term)} on page ${m.page + 1} is split across ${lines} lines; a substitute label cannot be placed on it cleanly.`,
      );
    else {
      const [page, rect] = m.boxes.length > 0 ? [m.page, m.boxes[0]] : [m.more![0].page, m.more![0].boxes[0]];
      stamps.push({ page, rect, text: replacement, fit: "shrink" });
      stamped.set(term, (stamped.get(term) ?? 0) + 1);
    }
  }

  for (const [term, replacement] of used) {
    const ocr = ocrCount.get(term) ?? 0;
    if (ocr === 0) continue;
    const all = (stamped.get(term) ?? 0) + ocr;
    blockers.push(
      `${quoted(term)} -> ${quoted(replacement)}: ${ocr} of its ${all} occurrence(s) are image text (OCR) and cannot be substituted. Pseudonymisation is all-or-nothing — remove the replacement for this term, or redact the image text separately first.`,
    );
  }

  const mapping = input.terms
    .filter((t) => used.has(t) && (stamped.get(t) ?? 0) > 0)
    .map((t) => ({ term: t, replacement: used.get(t)!, occurrences: stamped.get(t)! }));
  return { regions, stamps, mapping, substituted: stamps.length, blockers: [...new Set(blockers)], removable };
}
