// The review of recognised words: what is offered and preselected, corrections kept beside what the
// engine read, ticking a name everywhere, and chosen words merged line by line into redaction regions.
import { detectPersonalData, PII_PATTERNS } from "../detect/pii";
import type { EditorRegion } from "../shell/documents/model";
import { gapBetween, groupLines, type OcrWord, type PageGeometry, type RecognitionResult } from "./recognise";

// Every kind of the pattern table, also those "Redact personal info" does not search for by itself.
const EVERY_KIND = PII_PATTERNS.map((p) => ({ ...p, detected: true }));

export interface ReviewInput {
  result: RecognitionResult;
  offered: OcrWord[];
  ticked: Set<string>;
  labels: Map<string, string>;
  notOffered: number;
}

const indexOf = (w: OcrWord) => Number(w.id.split(":")[1] ?? 0);

// A group of a code written in groups ("GB29 NWBK 6016 1331 9268 19"): up to four capitals or digits.
const CODE_GROUP = /^[A-Z0-9]{1,4}$/;
const DIGIT = /\d/;

// The words of a line a detection reads, with the groups of the same code either side of it that its
// pattern left out (an account number's letters before it, its last short group after it), as long as
// they follow each other as closely as the words of one run and the value ends on a group with a digit.
function wholeValue<W extends { word: OcrWord; start: number; end: number }>(
  line: ReturnType<typeof groupLines<OcrWord>>[number],
  spans: readonly W[],
  m: { start: number; end: number },
): W[] {
  const inside = spans.flatMap((s, k) => (s.start < m.end && m.start < s.end ? [k] : []));
  if (inside.length === 0) return [];
  const thicknesses = line.words.map((w) => w.thickness).sort((a, b) => a - b);
  const split = 0.9 * thicknesses[Math.floor(thicknesses.length / 2)];
  const close = (k: number) => gapBetween(line, line.words[k - 1], line.words[k]) <= split;
  const group = (k: number) => CODE_GROUP.test(spans[k].word.text);
  let first = inside[0];
  let last = inside[inside.length - 1];
  let a = first;
  while (a > 0 && group(a - 1) && close(a)) a--;
  while (a < first && !DIGIT.test(spans[a].word.text)) a++;
  let b = last;
  while (b + 1 < spans.length && group(b + 1) && close(b + 1)) b++;
  while (b > last && !DIGIT.test(spans[b].word.text)) b--;
  [first, last] = [a, b];
  return spans.slice(first, last + 1);
}

export function prepareReview(result: RecognitionResult): ReviewInput {
  const candidates = [...result.words, ...result.fillers, ...result.lowConfidenceWords];
  const labels = new Map<string, string>();
  const pages = [...new Set(candidates.map((w) => w.page))];
  for (const page of pages) {
    const geometry = result.pageGeometry.get(page);
    if (!geometry) continue;
    for (const line of groupLines(candidates.filter((w) => w.page === page), geometry.rotation)) {
      let text = "";
      const spans: { word: OcrWord; start: number; end: number }[] = [];
      for (const { word } of line.words) {
        if (text) text += " ";
        spans.push({ word, start: text.length, end: text.length + word.text.length });
        text += word.text;
      }
      for (const m of detectPersonalData(text, EVERY_KIND)) {
        const value = wholeValue(line, spans, m);
        for (const s of value) if (!labels.has(s.word.id)) labels.set(s.word.id, m.label);
      }
    }
  }
  const low = new Set(result.lowConfidenceWords.map((w) => w.id));
  const position = new Map(candidates.map((w, i) => [w.id, i]));
  // A single letter or digit (a filler) or a faint read is offered when it is part of a value, so that the
  // value is pre-selected whole.
  const offered = [...result.words, ...[...result.fillers, ...result.lowConfidenceWords].filter((w) => labels.has(w.id))].sort(
    (a, b) => a.page - b.page || indexOf(a) - indexOf(b) || position.get(a.id)! - position.get(b.id)!,
  );
  for (const id of low) if (labels.has(id)) labels.set(id, `low confidence: ${labels.get(id)}`);
  const ticked = new Set(offered.filter((w) => labels.has(w.id)).map((w) => w.id));
  const notOffered = result.lowConfidenceWords.length - result.lowConfidenceWords.filter((w) => labels.has(w.id)).length;
  return { result, offered, ticked: ticked.size > 0 ? ticked : new Set(offered.map((w) => w.id)), labels, notOffered };
}

// ---- Corrections ----

export const CORRECTION_LIMIT = 100;

export const correctionTexts = {
  notText: "Correction must be text.",
  empty: "A correction can't be empty — uncheck the word instead of clearing it.",
  tooLong: `A correction can't be longer than ${CORRECTION_LIMIT} characters.`,
  control: "A correction can't contain control characters.",
} as const;

// The accepted text, unchanged (close the field), or the refusal shown under the field.
export function checkCorrection(current: string, typed: unknown): { text: string } | { unchanged: true } | { refused: string } {
  if (typeof typed !== "string") return { refused: correctionTexts.notText };
  const text = typed.replace(/\s+/g, " ").trim();
  if (text === "") return { refused: correctionTexts.empty };
  if (text.length > CORRECTION_LIMIT) return { refused: correctionTexts.tooLong };
  if (/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(text)) return { refused: correctionTexts.control };
  if (text === current) return { unchanged: true };
  return { text };
}

// The word with its correction; repeated corrections keep the first text the engine read.
export function corrected(word: OcrWord, text: string): OcrWord {
  return { ...word, text, corrected: true, machineText: word.machineText ?? word.text };
}

// ---- Ticking a name everywhere ----

const normalisedToken = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

export function termTokens(text: string): string[] {
  return text
    .split(/\s+/)
    .map(normalisedToken)
    .filter((t) => t.length >= 2);
}

export const canSelectTerm = (text: string) => text.trim().length >= 2;

export function wordsMatchingTerm(words: readonly OcrWord[], text: string): OcrWord[] {
  const tokens = new Set(termTokens(text));
  return words.filter((w) => tokens.has(normalisedToken(w.text)));
}

// ---- Regions ----

export const noGeometrySentence = (page: number) => `no page geometry recorded for page ${page + 1}; cannot place OCR lines`;

export function wordsToRegions(
  chosen: readonly OcrWord[],
  all: readonly OcrWord[],
  geometry: ReadonlyMap<number, PageGeometry>,
  userCode: string | null = null,
): EditorRegion[] {
  const chosenIds = new Set(chosen.map((w) => w.id));
  const pages = [...new Set(chosen.map((w) => w.page))];
  const regions: EditorRegion[] = [];
  for (const page of pages) {
    const g = geometry.get(page);
    if (!g) throw new Error(noGeometrySentence(page));
    const vertical = g.rotation === 90 || g.rotation === 270;
    const pageWords = [...all.filter((w) => w.page === page)];
    for (const w of chosen) if (w.page === page && !pageWords.some((x) => x.id === w.id)) pageWords.push(w);
    for (const line of groupLines(pageWords, g.rotation)) {
      const start = Math.min(...line.words.map((w) => w.start));
      const end = Math.max(...line.words.map((w) => w.end));
      const thicknesses = line.words.map((w) => w.thickness).sort((a, b) => a - b);
      const split = 0.9 * thicknesses[Math.floor(thicknesses.length / 2)];
      const runs: (typeof line.words)[] = [];
      line.words.forEach((w, i) => {
        if (i === 0 || gapBetween(line, line.words[i - 1], w) > split) runs.push([w]);
        else runs[runs.length - 1].push(w);
      });
      for (const run of runs) {
        const first = run.findIndex((w) => chosenIds.has(w.word.id));
        if (first < 0) continue;
        let last = run.length - 1;
        while (!chosenIds.has(run[last].word.id)) last--;
        const span = run.slice(first, last + 1);
        const a0 = Math.min(...span.map((w) => w.a0));
        const a1 = Math.max(...span.map((w) => w.a1));
        const rect = vertical ? { x: start, y: a0, width: end - start, height: a1 - a0 } : { x: a0, y: start, width: a1 - a0, height: end - start };
        const region: EditorRegion = { page, rect, source: "ocr", text: span.map((w) => w.word.text).join(" ") };
        if (span.some((w) => w.word.corrected)) {
          region.corrected = true;
          region.machineText = span.map((w) => w.word.machineText ?? w.word.text).join(" ");
        }
        if (userCode) region.userCode = userCode;
        regions.push(region);
      }
    }
  }
  return regions;
}

// ---- Texts ----

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function languageSentence(names: readonly string[]): string {
  const all = ["English", ...names];
  const joined = all.length === 1 ? all[0] : `${all.slice(0, -1).join(", ")} and ${all[all.length - 1]}`;
  return `Read with: ${joined}. If these pages are in another language, words will be missing or misread — add that language in Settings → OCR languages and scan again.`;
}

export const reviewTexts = {
  title: "Scanned text (OCR) — review",
  head: (n: number, pages: number, k: number, preselected: boolean) =>
    `${n} ${plural(n, "word", "words")} read from scanned ${plural(pages, "page", "pages")}. ` +
    (preselected ? `${k} likely-sensitive ${plural(k, "item", "items")} pre-selected — review and adjust.` : "Check the ones to mark for redaction."),
  correctedBefore: (n: number) => `✎ You corrected ${n} word(s). Corrected text is `,
  correctedBold: "human-asserted, not machine-verified",
  correctedAfter: ": it is recorded in the audit report as OCR_CORRECTED, separately from what OCR read, and it does not become eligible for Replace all or name-list removal.",
  failedPages: (list: string) =>
    `⚠ Page(s) ${list} could not be read (the page image could not be rendered). They were not scanned. Nothing on them is covered by this review.`,
  notOffered: (n: number) =>
    `⚠ ${n} low-confidence read(s) not offered (below the scan-quality floor and not recognised as personal info). On a poor-quality scan, or a page in a language Kivora has no file for, check the page yourself.`,
  termSummary: "Advanced — redact a name/word everywhere it appears",
  termPlaceholder: "e.g. Jane Doe",
  selected: (k: number, text: string) => `Selected ${k} occurrence(s) of "${text}".`,
  noneFound: (text: string) => `No occurrences of "${text}" found.`,
  emptyFailed: (list: string) => `No page could be read (${list}).`,
  empty: "No text recognized on the scanned page(s).",
  bornDigital: (n: number) => `${n} page(s) already have a text layer and were skipped — use `,
  smallImages: (k: number, list: string) => ` ${k} of them (page ${list}) also contain small images (under 10% of the page) that were not read — check them by hand.`,
  rotated: (n: number, list: string) =>
    `⚠ ${n} page(s) could not be scanned (${list}) — the page rotation is not a multiple of 90°, so a redaction box cannot be placed reliably. Review these pages by hand.`,
  mark: (k: number) => `Mark ${k} for redaction`,
  fixTitle: "Fix what OCR read here",
  fixName: (text: string, page: number) => `Fix the text OCR read as "${text}" on page ${page}`,
  correctedTagTitle: (machine: string) => `You corrected this. OCR read "${machine}"`,
  correctionName: (machine: string) => `Corrected text for "${machine}"`,
} as const;
