// The term side of a typed folder run: each file's analysis (page classes, strings outside the page text,
// the matches of the terms as one alternation), its region plan, and the presence check of the source and
// of the redacted bytes.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { attributeTyped, matchPattern, termsPattern } from "../editor/text/matcher";
import { pageLayout, spanBoxes, type OpenDocument } from "../editor/text/pageText";
import type { TermRegexFind } from "../editor/text/regexSearch";
import { documentSurfaces, mapOpenError } from "../profiles/documentSurfaces";
import { IMAGE_PAGE_RATIO, pageImageCoverage, type CoverageOps } from "../profiles/imageCoverage";
import { planRegions, type PlanMatch, type PlanRect } from "../profiles/regionPlan";
import type { RunTerm } from "../profiles/termLists";
import { findRemainingStrings } from "../redaction/presence";
import { typedTermSummary } from "./record";
import type { FileAnalysis, RegionPlanResult, RunMatcher } from "./runLoop";

export interface AnalysisEnvironment {
  // Opens bytes in the renderer; the document is destroyed after use.
  openPdf(bytes: Uint8Array): Promise<{ doc: PDFDocumentProxy; close(): Promise<void> }>;
  // The same renderer as the presence check opens it.
  openDocument: OpenDocument;
  ops: CoverageOps;
  find: TermRegexFind;
}

export interface TypedAnalysis extends FileAnalysis {
  matches: PlanMatch[];
}

const NOT_TEXT = /[\s\p{Z}\p{Cc}\p{Cf}\p{Mn}\p{Me}]/gu;

export function hasVisibleText(text: string): boolean {
  return text.replace(NOT_TEXT, "") !== "";
}

const planRect = (r: { x: number; y: number; width: number; height: number }): PlanRect => ({
  x0: r.x,
  y0: r.y,
  x1: r.x + r.width,
  y1: r.y + r.height,
});

async function coverage(page: PDFPageProxy, ops: CoverageOps): Promise<number> {
  try {
    return await pageImageCoverage(page, ops);
  } catch {
    return Number.NaN;
  }
}

export async function analyseTyped(
  env: AnalysisEnvironment,
  bytes: Uint8Array,
  terms: readonly string[],
  options: { caseSensitive: boolean; wholeWord: boolean },
): Promise<TypedAnalysis> {
  let opened: { doc: PDFDocumentProxy; close(): Promise<void> };
  try {
    opened = await env.openPdf(bytes);
  } catch (e) {
    throw mapOpenError(e);
  }
  const doc = opened.doc;
  try {
    const out: TypedAnalysis = {
      pages: doc.numPages,
      unreadablePages: [],
      pagesWithoutText: [],
      pagesWithImages: [],
      textlessPagesWithImages: [],
      surfaces: { annotations: 0, formFields: 0, metadata: 0, outline: 0, attachments: 0, annotationAttachments: 0 },
      matchCount: 0,
      matchPages: [],
      matches: [],
    };
    const pattern = termsPattern(terms.filter((t) => t !== ""));
    for (let p = 0; p < doc.numPages; p++) {
      const page = await doc.getPage(p + 1);
      const layout = await pageLayout(page);
      if (!layout) {
        out.unreadablePages.push(p);
        continue;
      }
      const c = await coverage(page, env.ops);
      if (hasVisibleText(layout.pageStr)) {
        if (Number.isNaN(c)) out.unreadablePages.push(p);
        else if (c >= IMAGE_PAGE_RATIO) out.pagesWithImages.push(p);
      } else {
        out.pagesWithoutText.push(p);
        if (Number.isNaN(c) || c >= IMAGE_PAGE_RATIO) out.textlessPagesWithImages.push(p);
      }
      if (pattern === "") continue;
      for (const s of matchPattern(layout.pageStr, pattern, options)) {
        const boxes = spanBoxes(layout, s.start, s.end);
        if (boxes.length === 0) continue;
        const value = layout.pageStr.slice(s.start, s.end);
        out.matches.push({ id: `${p}:${s.start}:${value}`, page: p, value, boxes: boxes.map(planRect), ocr: false });
      }
    }
    out.surfaces = await documentSurfaces(doc, { terms, caseSensitive: options.caseSensitive, wholeWord: options.wholeWord });
    out.matchCount = out.matches.length;
    out.matchPages = out.matches.map((m) => m.page);
    return out;
  } finally {
    await opened.close();
  }
}

export interface TypedRunValues {
  terms: string[];
  caseSensitive: boolean;
  wholeWord: boolean;
  replacements: Map<string, string>; // term → label (empty when no label is drawn)
}

export function typedRunTerms(v: TypedRunValues): RunTerm[] {
  return v.terms.map((text) => ({
    text,
    label: (v.replacements.get(text) ?? "").trim(),
    case_sensitive: v.caseSensitive,
    whole_word: v.wholeWord,
    regex: false,
  }));
}

export function typedMatcher(env: AnalysisEnvironment, v: TypedRunValues): RunMatcher {
  const options = { caseSensitive: v.caseSensitive, wholeWord: v.wholeWord };
  const needles = v.terms.map((t) => t.trim()).filter((t) => t !== "");
  const analysed = new WeakMap<FileAnalysis, TypedAnalysis>();
  return {
    summary: typedTermSummary(v.terms, v.caseSensitive, v.wholeWord, v.replacements),
    runTerms: typedRunTerms(v),
    exclusions: [],
    labels: [...new Set([...v.replacements.values()].map((l) => l.trim()).filter((l) => l !== ""))],
    searched: v.terms.length,
    isProfile: false,
    profileRequest: () => null,
    async analyse(bytes) {
      const a = await analyseTyped(env, bytes, v.terms, options);
      analysed.set(a, a);
      return a;
    },
    present: (bytes) => findRemainingStrings(env.openDocument, bytes, { needles, find: env.find }),
    async plan(_bytes, analysis): Promise<RegionPlanResult> {
      const a = analysed.get(analysis);
      if (!a) throw new Error("the file was not analysed for this run");
      const plan = planRegions({
        terms: v.terms,
        replacements: v.replacements,
        matches: a.matches,
        attribute: (m) => attributeTyped(v.terms, m.value, v.caseSensitive),
      });
      return {
        regions: plan.regions.map((r) => ({
          page: r.page,
          x: r.rect.x0,
          y: r.rect.y0,
          width: r.rect.x1 - r.rect.x0,
          height: r.rect.y1 - r.rect.y0,
          reason_code: r.reason,
        })),
        stamps: plan.stamps.map((s) => ({
          page: s.page,
          rect: { x: s.rect.x0, y: s.rect.y0, width: s.rect.x1 - s.rect.x0, height: s.rect.y1 - s.rect.y0 },
          text: s.text,
          fit: s.fit,
        })),
        blockers: plan.blockers,
        excluded: 0,
      };
    },
  };
}
