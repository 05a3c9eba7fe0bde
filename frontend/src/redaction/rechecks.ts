// The front end's own re-checks on the staged bytes of a delivery, read with its own renderer and
// recogniser, never with the engine that produced them: scanned words re-read, the recognised-text layer
// read back, personal data and supplied texts searched again. Each answers the shape the export road takes:
//   Recheck = (staged bytes) => Promise<{ ok: true; gates; targets? } | { ok: false; reason }>
//   layer confirmation = { accepted: true; targets } | { accepted: false; reason }
// and the survivor search and sentences deliverWithChecks asks of its callers (replaceChecks below).
// Recognition is injected (the recogniser lives elsewhere).
import type { Rect } from "../shell/documents/model";
import { detectAcrossPages, detectInPage } from "../detect/piiDocument";
import { checkPageSources, type OpenDocument } from "../editor/text/pageText";
import type { MatchOptions } from "../editor/text/matcher";
import { joinSources, PageViews, viewMatcher, type PageSource } from "../editor/text/searchText";
import { foldText } from "../editor/text/fold";
import { findRemainingStrings, remainingInTexts, stripInvisible, textBeforeLabels } from "./presence";
import type { TermRegexFind } from "../editor/text/regexSearch";

export type GateName = "scanned_reocr" | "text_survivors" | "pii_survivors" | "stamp_tally" | "ocr_layer_bound";

export type RecheckAnswer =
  | { ok: true; gates: GateName[]; targets?: Partial<Record<GateName, number>> }
  | { ok: false; reason: string };

export type Recheck = (staged: Uint8Array) => Promise<RecheckAnswer>;

export type LayerConfirmation = { accepted: true; targets: number } | { accepted: false; reason: string };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// ---- Folding and matching what OCR reads ----

export function foldRecognised(text: string): string {
  const base = text
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, "");
  return base
    .replaceAll("rn", "m")
    .replaceAll("vv", "w")
    .replaceAll("cl", "d")
    .replace(/[il]/g, "1")
    .replaceAll("o", "0")
    .replaceAll("s", "5")
    .replaceAll("b", "8");
}

function withinOneEdit(a: string, b: string): boolean {
  if (Math.abs(a.length - b.length) > 1) return false;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  let j = 0;
  while (j < a.length - i && j < b.length - i && a[a.length - 1 - j] === b[b.length - 1 - j]) j++;
  return a.length - i - j <= 1 && b.length - i - j <= 1;
}

export function ocrTextMatches(read: string, recorded: string, confidence = 100): boolean {
  const r = foldRecognised(read);
  const t = foldRecognised(recorded);
  if (!r || !t) return false;
  const confident = confidence >= 60;
  const tokens = recorded
    .split(/\s+/)
    .map(foldRecognised)
    .filter((x) => x.length > 0);
  if (r === t) return true;
  if (tokens.includes(r)) return r.length >= 3 || confident;
  if (r.length <= 2) return confident && tokens.some((k) => k.length > r.length && (k.startsWith(r) || k.endsWith(r)));
  if (t.includes(r) || tokens.some((k) => k.includes(r))) return true;
  if (r.length >= 4 && (withinOneEdit(r, t) || tokens.some((k) => k.length >= 4 && withinOneEdit(r, k)))) return true;
  if (t.length >= 2 && r.includes(t)) return true;
  return tokens.some((k) => k.length >= 2 && r.includes(k));
}

// Touching edges count.
export function rectsTouch(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// ---- Recognition (injected) ----

export type UnreadReason = "malformed-rotate" | "render-failed" | "unknown";

export interface RecognisedWord {
  text: string; // a word or a one-character filler
  rect: Rect;
  confidence: number;
}

export interface Recognition {
  words: Map<number, RecognisedWord[]>; // pages read
  unread: Map<number, UnreadReason>;
}

export type Recognise = (
  bytes: Uint8Array,
  pages: readonly number[],
  options: { minConfidence: number; password?: string; progress?: (page: number, of: number, phase: "rendering" | "reading") => void },
) => Promise<Recognition>;

// A recogniser that reads each page of the same bytes once (with the same password and confidence floor):
// the re-checks of one staged output (its scanned words re-read, its text layer read back) judge one reading
// of exactly those bytes instead of each reading them again. Keyed by the bytes themselves; a reading that
// fails is not kept.
export function sharedRecognise(recognise: Recognise): Recognise {
  type PageRead = { words?: RecognisedWord[]; unread?: UnreadReason };
  const read = new WeakMap<Uint8Array, Map<string, Promise<PageRead>>>();
  return async (bytes, pages, options) => {
    let known = read.get(bytes);
    if (!known) read.set(bytes, (known = new Map()));
    const pagesOf = known;
    const key = (page: number) => `${options.password ?? ""}\u0000${options.minConfidence}\u0000${page}`;
    const missing = pages.filter((p) => !pagesOf.has(key(p)));
    if (missing.length > 0) {
      const run = recognise(bytes, missing, options);
      for (const p of missing) {
        const one = run.then((r): PageRead => ({ words: r.words.get(p), unread: r.unread.get(p) }));
        one.catch(() => {
          if (pagesOf.get(key(p)) === one) pagesOf.delete(key(p));
        });
        pagesOf.set(key(p), one);
      }
    }
    const out: Recognition = { words: new Map(), unread: new Map() };
    for (const p of pages) {
      const one = await pagesOf.get(key(p))!;
      if (one.words) out.words.set(p, one.words);
      if (one.unread) out.unread.set(p, one.unread);
    }
    return out;
  };
}

// ---- Scanned re-OCR ----

export interface ScanTarget {
  page: number;
  rect: Rect;
  text: string;
}

export interface ScannedRegionLike {
  page: number;
  rect: Rect;
  source?: "ocr";
  text?: string;
  machineText?: string;
}

// One target per distinct non-blank text of a scanned region (machine text first) whose folded form is
// not empty; a scanned region left without one has no usable text.
export function scanTargets(regions: readonly ScannedRegionLike[]): { targets: ScanTarget[]; scanned: number; unusable: number } {
  const targets: ScanTarget[] = [];
  let scanned = 0;
  let unusable = 0;
  for (const r of regions) {
    if (r.source !== "ocr") continue;
    scanned++;
    const texts = [...new Set([r.machineText, r.text].filter((t): t is string => typeof t === "string" && t.trim() !== ""))];
    const usable = texts.filter((t) => foldRecognised(t) !== "");
    if (usable.length === 0) unusable++;
    for (const text of usable) targets.push({ page: r.page, rect: r.rect, text });
  }
  return { targets, scanned, unusable };
}

export type RescanOutcome =
  | { checked: false; error: string }
  | { checked: true; survivors: ScanTarget[]; unexaminedPages: number[]; unexaminedReasons: Map<number, UnreadReason> };

const letterOrDigit = /[\p{L}\p{N}]/u;

export async function rescanTargets(
  staged: Uint8Array,
  targets: readonly ScanTarget[],
  recognise: Recognise,
  password?: string,
  onStatus?: (text: string | null) => void,
): Promise<RescanOutcome> {
  const pages = [...new Set(targets.map((t) => t.page))].sort((a, b) => a - b);
  onStatus?.("Re-checking scanned redactions (OCR)…");
  try {
    const read = await recognise(staged, pages, {
      minConfidence: 0,
      password,
      progress: (p, n, phase) => onStatus?.(`Re-checking page ${p} of ${n} (${phase})…`),
    });
    const survivors = targets.filter((t) =>
      (read.words.get(t.page) ?? []).some(
        (w) => letterOrDigit.test(w.text) && rectsTouch(w.rect, t.rect) && ocrTextMatches(w.text, t.text, w.confidence),
      ),
    );
    const unexaminedPages = pages.filter((p) => !read.words.has(p));
    const unexaminedReasons = new Map(unexaminedPages.map((p) => [p, read.unread.get(p) ?? ("unknown" as UnreadReason)]));
    return { checked: true, survivors, unexaminedPages, unexaminedReasons };
  } catch (e) {
    return { checked: false, error: errorText(e) };
  } finally {
    onStatus?.(null);
  }
}

const unreadTexts: Record<UnreadReason, string> = {
  "malformed-rotate": "the page has a malformed rotation (/Rotate), so it could not be re-scanned safely",
  "render-failed": "the page could not be rendered for re-scanning (no canvas context)",
  unknown: "the page was not re-scanned for an unknown reason (unattributed skip)",
};

export function acceptRescan(outcome: RescanOutcome): { accepted: true } | { accepted: false; reason: string } {
  if (!outcome.checked)
    return {
      accepted: false,
      reason: `could not re-OCR-verify the scanned redaction (${outcome.error}) — the scanned text may or may not have been removed`,
    };
  if (outcome.unexaminedPages.length > 0) {
    const groups = new Map<UnreadReason, number[]>();
    for (const p of outcome.unexaminedPages) {
      const reason = outcome.unexaminedReasons.get(p) ?? "unknown";
      groups.set(reason, [...(groups.get(reason) ?? []), p + 1]);
    }
    const described = [...groups]
      .map(([reason, list]) => `${list.length === 1 ? "page" : "pages"} ${list.join(", ")}: ${unreadTexts[reason]}`)
      .join("; ");
    return {
      accepted: false,
      reason: `could not confirm removal on page(s) ${outcome.unexaminedPages.map((p) => p + 1).join(", ")} — ${described}. A scanned target may or may not still be readable there`,
    };
  }
  if (outcome.survivors.length > 0) {
    const texts = [...new Set(outcome.survivors.map((t) => t.text))].join(", ");
    return { accepted: false, reason: `${outcome.survivors.length} scanned item(s) still readable by OCR after redaction: ${texts}` };
  }
  return { accepted: true };
}

export const noUsableTextSentence = (k: number, n: number) =>
  `${k} of ${n} scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed — run the scan again and re-select the words`;

// The scanned re-OCR as the export road's re-check: gate scanned_reocr with the number of scanned regions.
export function scannedRecheck(
  regions: readonly ScannedRegionLike[],
  recognise: Recognise,
  password?: string,
  onStatus?: (text: string | null) => void,
): Recheck | undefined {
  const { targets, scanned, unusable } = scanTargets(regions);
  if (scanned === 0 && targets.length === 0) return undefined;
  const unverifiable = unusable > 0 ? unusable : targets.length === 0 ? scanned : 0;
  if (unverifiable > 0) return async () => ({ ok: false, reason: noUsableTextSentence(unverifiable, scanned) });
  return async (staged) => {
    const verdict = acceptRescan(await rescanTargets(staged, targets, recognise, password, onStatus));
    return verdict.accepted ? { ok: true, gates: ["scanned_reocr"], targets: { scanned_reocr: scanned } } : { ok: false, reason: verdict.reason };
  };
}

// ---- The recognised-text layer read back ----

export interface LayerPage {
  page: number;
  examined: boolean;
  words: { text: string; rect: Rect }[];
}

export interface LayerToConfirm {
  candidateSha256: string;
  pages: LayerPage[];
}

export type LayerReadBack =
  | { confirmed: number; missing: { page: number; index: number }[]; unexaminedPages: number[] }
  | { error: string };

export async function readLayerBack(
  staged: Uint8Array,
  layer: LayerToConfirm,
  recognise: Recognise,
  onStatus?: (text: string | null) => void,
): Promise<LayerReadBack> {
  onStatus?.("Confirming the searchable text layer…");
  try {
    const examined = layer.pages.filter((p) => p.examined);
    if (examined.length === 0) return { confirmed: 0, missing: [], unexaminedPages: [] };
    const read = await recognise(
      staged,
      examined.map((p) => p.page),
      { minConfidence: 0, progress: (p, n) => onStatus?.(`Confirming searchable text on page ${p} of ${n}…`) },
    );
    let confirmed = 0;
    const missing: { page: number; index: number }[] = [];
    const unexaminedPages: number[] = [];
    for (const lp of examined) {
      const words = read.words.get(lp.page);
      if (!words) {
        unexaminedPages.push(lp.page);
        continue;
      }
      lp.words.forEach((w, index) => {
        const found = words.some((r) => rectsTouch(r.rect, w.rect) && ocrTextMatches(r.text, w.text, r.confidence));
        if (found) confirmed++;
        else missing.push({ page: lp.page, index });
      });
    }
    return { confirmed, missing, unexaminedPages: unexaminedPages.sort((a, b) => a - b) };
  } catch (e) {
    return { error: errorText(e) };
  } finally {
    onStatus?.(null);
  }
}

const notProven = "the searchable text layer is not proven to match the report";

export function acceptLayer(layer: LayerToConfirm, candidateSha256: string, back: LayerReadBack): LayerConfirmation {
  if (layer.candidateSha256.toLowerCase() !== candidateSha256.toLowerCase())
    return {
      accepted: false,
      reason: "the searchable text layer was built from different bytes than the redacted candidate — the output cannot be trusted",
    };
  if ("error" in back)
    return {
      accepted: false,
      reason: `could not read the searchable text layer back from the output (${back.error}) — the layer is not proven to match the report`,
    };
  if (back.unexaminedPages.length > 0) {
    const word = back.unexaminedPages.length > 1 ? "pages" : "page";
    return {
      accepted: false,
      reason: `${word} ${back.unexaminedPages.map((p) => p + 1).join(", ")} could not be re-read to confirm the searchable text layer — ${notProven}`,
    };
  }
  if (back.missing.length > 0) {
    const perPage = new Map<number, number>();
    for (const m of back.missing) perPage.set(m.page, (perPage.get(m.page) ?? 0) + 1);
    const described = [...perPage].map(([p, k]) => `${k} on page ${p + 1}`).join(", ");
    return {
      accepted: false,
      reason: `${back.missing.length} recognised word(s) could not be read back from the output (${described}) — ${notProven}`,
    };
  }
  const total = layer.pages.reduce((n, p) => n + (p.examined ? p.words.length : 0), 0);
  if (back.confirmed !== total)
    return { accepted: false, reason: `${back.confirmed} of ${total} recognised word(s) were read back — ${notProven}` };
  return { accepted: true, targets: back.confirmed };
}

export async function confirmTextLayer(
  staged: Uint8Array,
  layer: LayerToConfirm,
  candidateSha256: string,
  recognise: Recognise,
  onStatus?: (text: string | null) => void,
): Promise<LayerConfirmation> {
  return acceptLayer(layer, candidateSha256, await readLayerBack(staged, layer, recognise, onStatus));
}

// ---- Personal data ----

export interface PiiSurvivors {
  survivingTargets: string[];
  unexpectedPii: { label: string; value: string }[];
}

const normalisedValue = (v: string) => stripInvisible(v).toLowerCase();

export async function checkPiiSurvivors(
  open: OpenDocument,
  find: TermRegexFind,
  staged: Uint8Array,
  chosen: readonly string[],
  others: readonly string[],
  password?: string,
): Promise<PiiSurvivors> {
  const sources = await checkPageSources(open, staged, password);
  const survivingTargets = await remainingInTexts(sources, { needles: chosen, find });
  const left = new Set(others.map(normalisedValue));
  const unexpectedPii = sources
    .flatMap((source): { label: string; value: string }[] => detectInPage(source))
    .concat(detectAcrossPages(sources))
    .filter((m) => !left.has(normalisedValue(m.value)))
    .map((m) => ({ label: m.label, value: m.value }));
  return { survivingTargets, unexpectedPii };
}

export const piiTexts = {
  threw: (error: string) => `could not verify the redacted values were removed (${error}) — the output cannot be trusted`,
  survivors: (m: number, n: number, values: readonly string[]) =>
    `${m} of ${n} redacted value(s) are STILL present in the output: ${values.join(", ")}`,
  unexpected: (found: readonly { label: string; value: string }[]) => {
    const lines = [...new Set(found.map((f) => `${f.label}: ${f.value}`))];
    return (
      "⚠ SECURITY WARNING\n\nThe output still contains detectable personal info that wasn't redacted (auto-detect skips rotated/scanned pages — redact these manually with the Redact tool):\n" +
      lines.join("\n") +
      "\n\nThe redaction you asked for succeeded, but review these before sharing."
    );
  },
} as const;

// The personal-data re-check; unexpected values found on the way are handed to onUnexpected for the warning
// shown after a successful commit.
export function piiRecheck(
  open: OpenDocument,
  find: TermRegexFind,
  chosen: readonly string[],
  others: readonly string[],
  password: string | undefined,
  onUnexpected: (found: { label: string; value: string }[]) => void,
): Recheck {
  const distinct = [...new Set(chosen)];
  return async (staged) => {
    let result: PiiSurvivors;
    try {
      result = await checkPiiSurvivors(open, find, staged, distinct, others, password);
    } catch (e) {
      return { ok: false, reason: piiTexts.threw(errorText(e)) };
    }
    if (result.survivingTargets.length > 0)
      return { ok: false, reason: piiTexts.survivors(result.survivingTargets.length, distinct.length, result.survivingTargets) };
    onUnexpected(result.unexpectedPii);
    return { ok: true, gates: ["pii_survivors"] };
  };
}

// ---- Replace: the survivor search and its sentences ----

const quote = (s: string) => `"${s}"`;

export const replaceTexts = {
  survivors: (query: string, found: readonly string[]) =>
    `${found.length} match(es) of ${quote(query)} are STILL present after replace: ${found.slice(0, 10).join(", ")}`,
  threw: (query: string, error: string) =>
    `could not verify ${quote(query)} was removed after replace (${error}) — the output cannot be trusted`,
} as const;

export interface ReplaceCheckInput {
  open: OpenDocument;
  find: TermRegexFind;
  query: string;
  options: MatchOptions;
  replacement: string;
  // The stamped texts per page (0-based), in drawing order.
  stamps: readonly { page: number; text: string }[];
  password?: string;
  // Replace selected text: the number of text matches of the value before the replacement.
  countBefore?: number;
}

// A text as the search reads it (folded as the views fold it), lower-cased.
const lowerVisible = (s: string) => foldText(stripInvisible(s), false).toLowerCase();

// Every page with the stamped labels at its end taken off (a page whose labels are not at its end keeps
// its whole text: nothing is excused there).
function pagesBeforeLabels(pages: readonly PageSource[], stamps: readonly { page: number; text: string }[]): PageSource[] {
  return pages.map((source, p) => {
    const labels = stamps.filter((s) => s.page === p).map((s) => s.text);
    const text = labels.length === 0 ? null : textBeforeLabels(source.text, labels);
    if (text === null) return source;
    const inside = (at: number) => at < text.length;
    return { text, lineEnds: source.lineEnds.filter(inside), readingOrder: source.readingOrder?.filter(inside) ?? null };
  });
}

// The survivor search of Replace: the occurrences still in the output. Where the replacement contains the
// query, the stamped texts are excused by searching each page's text before its labels, so a survivor is
// always counted, never skipped.
export async function replaceSurvivors(c: ReplaceCheckInput, staged: Uint8Array): Promise<string[]> {
  const pages = await checkPageSources(c.open, staged, c.password);
  const stampsContainQuery = lowerVisible(c.replacement).includes(lowerVisible(c.query));
  const searched = stampsContainQuery ? pagesBeforeLabels(pages, c.stamps) : pages;
  // The pages read on from one to the next, as the search reads them.
  const document = joinSources(searched).source;
  const matchesIn = () =>
    viewMatcher(c.query, c.options)(new PageViews(document)).map((m) => m.value ?? document.text.slice(m.start, m.end));
  if (c.countBefore !== undefined) {
    // Replace selected text: one occurrence fewer than before is expected.
    return matchesIn().length <= c.countBefore - 1 ? [] : [c.query];
  }
  if (c.options.regex) return matchesIn();
  const needle = { text: c.query, wholeWord: c.options.wholeWord, caseSensitive: c.options.caseSensitive };
  return remainingInTexts(searched, { needles: [needle], find: c.find });
}

// What deliverWithChecks asks of its caller, for Replace.
export function replaceChecks(c: ReplaceCheckInput) {
  return {
    verifySurvivors: (staged: Uint8Array) => replaceSurvivors(c, staged),
    survivorFailure: (found: string[]) => replaceTexts.survivors(c.query, found),
    verifyThrewFailure: (error: unknown) => replaceTexts.threw(c.query, errorText(error)),
  };
}

export { findRemainingStrings };
