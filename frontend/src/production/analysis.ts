// The term side of a folder run, typed terms or a matter profile: each file's analysis (page classes,
// strings outside the page text, the matches of the terms as one alternation per option set, a profile's
// regular-expression rows through the native search), its region plan, and the presence check of the source
// and of the redacted bytes.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { attributeTyped, splitByExclusions } from "../editor/text/matcher";
import { pageLayout, spanBoxes, type OpenDocument, type PageLayout } from "../editor/text/pageText";
import { regexSearchPages, type RegexTermInput, type TermRegexFind } from "../editor/text/regexSearch";
import { documentSurfaces, mapOpenError, type Surfaces } from "../profiles/documentSurfaces";
import { IMAGE_PAGE_RATIO, pageImageCoverage, type CoverageOps } from "../profiles/imageCoverage";
import { profileAttribution, searchTypedNames } from "../profiles/nameListSearch";
import { joinProfileMatches, regexAgreementError } from "../profiles/profileSearch";
import { planMatchOf, planRegions, toPlanRect, type Plan, type PlanMatch } from "../profiles/regionPlan";
import {
  distinctLabels,
  profileRunRequest,
  regexRows,
  regexTerms,
  rowCodes,
  rowLabels,
  runTermList,
  searchGroups,
  searchStrings,
  type ProfileSnapshot,
  type RegexRow,
  type RunTerm,
  type SearchGroup,
} from "../profiles/termLists";
import { buildExcusedOccurrences, findRemainingStrings, type ExcusedOccurrences } from "../redaction/presence";
import { profileTermSummary, typedTermSummary } from "./record";
import type { FileAnalysis, RegionPlanResult, RunMatcher } from "./runLoop";

export interface AnalysisEnvironment {
  // Opens bytes in the renderer; the document is destroyed after use.
  openPdf(bytes: Uint8Array): Promise<{ doc: PDFDocumentProxy; close(): Promise<void> }>;
  // The same renderer as the presence check opens it.
  openDocument: OpenDocument;
  ops: CoverageOps;
  find: TermRegexFind;
}

// A match on the page text, with where it starts in that text (for the exclusion rule) and, for a hit of a
// profile's regular-expression row, the row's text.
export interface TextPlanMatch extends PlanMatch {
  start: number;
  end?: number; // where it ends when its value is not the page text's slice there
  profileTerm?: string;
}

export interface TypedAnalysis extends FileAnalysis {
  matches: TextPlanMatch[];
  // Hits of the regular-expression rows asked for (with their boxes; hits without one are dropped).
  regexMatches: TextPlanMatch[];
  pageTexts: Map<number, string>;
}

// A profile's regular-expression side of one analysis: the terms the surfaces are searched for, the rows
// searched in the page texts and the exclusions they are searched with.
export interface RegexAnalysis {
  surfaceTerms: readonly RegexTermInput[];
  rows: readonly RegexRow[];
  exclusions: readonly string[];
}

const NOT_TEXT = /[\s\p{Z}\p{Cc}\p{Cf}\p{Mn}\p{Me}]/gu;

export function hasVisibleText(text: string): boolean {
  return text.replace(NOT_TEXT, "") !== "";
}

// The pages the matches lie on, those a match read on across a page break reaches too.
const pagesOf = (matches: readonly PlanMatch[]) => matches.flatMap((m) => [m.page, ...(m.more ?? []).map((piece) => piece.page)]);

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
  regex?: RegexAnalysis,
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
      regexMatches: [],
      pageTexts: new Map(),
    };
    const layouts: (PageLayout | null)[] = [];
    for (let p = 0; p < doc.numPages; p++) {
      const page = await doc.getPage(p + 1);
      const layout = await pageLayout(page);
      layouts.push(layout);
      if (layout) out.pageTexts.set(p, layout.pageStr);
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
    }
    // The matches and their boxes as the editor's name list finds them, on the document already open.
    const shared: OpenDocument = async () => ({ numPages: doc.numPages, getPage: (n) => doc.getPage(n) });
    const found = await searchTypedNames(shared, bytes, terms.filter((t) => t !== ""), options);
    if (found.error !== null) throw new Error(found.error);
    for (const m of found.found?.matches ?? []) {
      if (m.source !== "text" || m.start === undefined) continue;
      // A match read on across a page break keeps its rest on the following page.
      out.matches.push({ ...planMatchOf(m), start: m.start, ...(m.end !== undefined ? { end: m.end } : {}) });
    }
    if (regex && regex.rows.length > 0) {
      const texts = layouts.map((l) => l?.pageStr ?? "");
      const split = await regexSearchPages(env.find, regex.rows, texts, regex.exclusions);
      split.forEach((page, p) => {
        const layout = layouts[p];
        for (const hit of [...page.kept, ...page.excluded.map((e) => e.hit)]) {
          const boxes = layout ? spanBoxes(layout, hit.start, hit.end) : [];
          if (boxes.length === 0) continue;
          const value = texts[p].slice(hit.start, hit.end);
          out.regexMatches.push({
            id: `${p}:${hit.start}:${value}`,
            page: p,
            value,
            boxes: boxes.map(toPlanRect),
            ocr: false,
            start: hit.start,
            profileTerm: regex.rows[hit.term].term,
          });
        }
      });
    }
    const surfaceRegex = regex?.surfaceTerms ?? [];
    out.surfaces = await documentSurfaces(doc, {
      terms,
      caseSensitive: options.caseSensitive,
      wholeWord: options.wholeWord,
      ...(surfaceRegex.length > 0 ? { regexHits: (strings) => regexHitStrings(env.find, surfaceRegex, strings) } : {}),
    });
    out.matchCount = out.matches.length;
    out.matchPages = pagesOf(out.matches);
    return out;
  } finally {
    await opened.close();
  }
}

// The strings a regular-expression term hits (the native search, no exclusions).
async function regexHitStrings(find: TermRegexFind, terms: readonly RegexTermInput[], strings: string[]): Promise<Set<string>> {
  if (strings.length === 0) return new Set();
  const split = await regexSearchPages(find, terms, strings);
  return new Set(strings.filter((_, i) => split[i].kept.length > 0));
}

// The plan in the delivery road's records.
function roadPlan(plan: Plan, excluded: number, excused?: ExcusedOccurrences): RegionPlanResult {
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
    excluded,
    ...(excused ? { excused } : {}),
  };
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
      return roadPlan(plan, 0);
    },
  };
}

export const NO_PROFILE_TERMS = "the matter profile has no terms to search for";

// What a profile's search found in one file: the first group's analysis with the surfaces of every group,
// and the plain and regular-expression matches joined, each with its term.
interface ProfileAnalysis extends FileAnalysis {
  matches: TextPlanMatch[];
  owner: Map<string, string | null>;
  pageTexts: Map<number, string>;
}

function addSurfaces(sum: Surfaces, more: Surfaces): Surfaces {
  return {
    annotations: sum.annotations + more.annotations,
    formFields: sum.formFields + more.formFields,
    metadata: sum.metadata + more.metadata,
    outline: sum.outline + more.outline,
    attachments: Math.max(sum.attachments, more.attachments),
    annotationAttachments: Math.max(sum.annotationAttachments, more.annotationAttachments),
  };
}

// A matter-profile run: every search group with its own options, the regular-expression rows with the
// profile's exclusions, conflicts between two terms refused, and the occurrences inside an exclusion left
// visible (and excused in the presence checks).
export function profileMatcher(env: AnalysisEnvironment, snapshot: ProfileSnapshot): RunMatcher {
  const rows = snapshot.rows;
  const runTerms = runTermList(rows);
  const patterns = regexTerms(runTerms);
  const rxRows = regexRows(rows);
  const needles = searchStrings(rows);
  const groups: SearchGroup[] = searchGroups(rows);
  if (groups.length === 0 && patterns.length > 0) groups.push({ caseSensitive: false, wholeWord: false, strings: [] });
  const exclusions = [...snapshot.exclusions];
  const analysed = new WeakMap<FileAnalysis, ProfileAnalysis>();
  return {
    summary: profileTermSummary(runTerms, exclusions.length, {
      fingerprint: snapshot.fingerprint,
      effectiveFingerprint: snapshot.effectiveFingerprint,
      edited: snapshot.edited,
    }),
    runTerms,
    exclusions,
    labels: distinctLabels(rows),
    searched: needles.length + patterns.length,
    isProfile: true,
    profileRequest: (excluded) => profileRunRequest(snapshot, excluded),
    namesHit: async (names) => (patterns.length > 0 ? regexHitStrings(env.find, patterns, [...names]) : new Set()),
    async analyse(bytes) {
      const disagree = regexAgreementError(rxRows, patterns);
      if (disagree) throw new Error(disagree);
      if (groups.length === 0) throw new Error(NO_PROFILE_TERMS);
      let first: TypedAnalysis | null = null;
      let surfaces: Surfaces | null = null;
      const plain: TextPlanMatch[] = [];
      for (const g of groups) {
        const a = await analyseTyped(
          env,
          bytes,
          g.strings,
          { caseSensitive: g.caseSensitive, wholeWord: g.wholeWord },
          first ? undefined : { surfaceTerms: patterns, rows: rxRows, exclusions },
        );
        first ??= a;
        surfaces = surfaces ? addSurfaces(surfaces, a.surfaces) : a.surfaces;
        plain.push(...a.matches);
      }
      const attribute = profileAttribution(rows);
      const joined = joinProfileMatches(
        rows,
        plain.map((m) => ({ match: m, term: attribute(m) })),
        first!.regexMatches.map((m) => ({ match: m, term: m.profileTerm ?? null })),
      );
      if (joined.conflict) throw new Error(joined.conflict);
      const out: ProfileAnalysis = {
        ...first!,
        surfaces: surfaces!,
        matches: joined.matches,
        owner: joined.terms,
        matchCount: joined.matches.length,
        matchPages: pagesOf(joined.matches),
      };
      analysed.set(out, out);
      return out;
    },
    present: (bytes, excused) =>
      findRemainingStrings(env.openDocument, bytes, {
        needles,
        exclusions,
        regexTerms: patterns,
        excused: excused as ExcusedOccurrences | undefined,
        find: env.find,
      }),
    async plan(_bytes, analysis): Promise<RegionPlanResult> {
      const a = analysed.get(analysis);
      if (!a) throw new Error("the file was not analysed for this run");
      const kept: TextPlanMatch[] = [];
      const excluded: { match: TextPlanMatch; exclusion: string }[] = [];
      for (const page of new Set(a.matches.map((m) => m.page))) {
        const split = splitByExclusions(
          a.pageTexts.get(page) ?? "",
          a.matches.filter((m) => m.page === page),
          exclusions,
        );
        kept.push(...split.kept);
        excluded.push(...split.excluded);
      }
      const plan = planRegions({
        terms: rows.map((r) => r.text),
        replacements: rowLabels(rows),
        matches: kept,
        attribute: (m) => a.owner.get(m.id) ?? null,
        profile: { codes: rowCodes(rows), searchStrings: needles },
      });
      const excused = buildExcusedOccurrences(excluded, a.pageTexts, plan.stamps);
      return roadPlan(plan, excluded.length, excused);
    },
  };
}
