// A name-list run from the matches of the dialog's search: the region plan and its refusals, the
// confirmation, the first-export notice and the output path, then the delivery through the caller's checked
// road with the presence check of every supplied term and, with labels, the stamp tally. Nothing is sent
// before the plan, the stamping font and the user have accepted it.
import type { Rect } from "../shell/documents/model";
import { errorText } from "../shell/bridge/errors";
import type { CheckedDelivery } from "../redaction/exportController";
import type { RegionInput } from "../redaction/deliveryCommands";
import type { LabelTally, Stamp } from "../redaction/exportRoad";
import { buildExcusedOccurrences, findRemainingStrings, type Needle } from "../redaction/presence";
import { pageLayout, withDocument, type OpenDocument } from "../editor/text/pageText";
import type { TermRegexFind } from "../editor/text/regexSearch";
import type { NameListRequest } from "./NameListDialog";
import type { NameListFound } from "./nameListSearch";
import {
  checkSearchedDocument,
  prepareNameListRun,
  presenceCheckFailure,
  stampTallyRefusal,
  survivorsRefusal,
} from "./nameList";
import { matterProfileRequest } from "./profileRecords";
import { planMatchOf, type PlanRect } from "./regionPlan";
import { regexTerms, rowCodes, rowsAsTerms, runTermList, searchStringOptions, searchStrings } from "./termLists";

export interface NameListRunServices {
  // The bytes of the document in front now.
  current?: () => Uint8Array | null;
  open: OpenDocument;
  find: TermRegexFind;
  // The pending-redactions guard for the action "save": true to go on.
  guardPending(): boolean;
  ask(message: string): Promise<boolean>;
  notify(message: string): Promise<void>;
  passNotice(): Promise<boolean>;
  pickOutput(): Promise<string | null>;
  // The checked delivery; the label tally when something was published, else null.
  deliver(d: CheckedDelivery): Promise<LabelTally | null>;
}

const fromPlanRect = (r: PlanRect): Rect => ({ x: r.x0, y: r.y0, width: r.x1 - r.x0, height: r.y1 - r.y0 });

// The texts of the upright pages, as the search read them.
export async function searchedPageTexts(open: OpenDocument, bytes: Uint8Array): Promise<Map<number, string>> {
  return withDocument(open, bytes, undefined, async (doc) => {
    const texts = new Map<number, string>();
    for (let p = 0; p < doc.numPages; p++) {
      const layout = await pageLayout(await doc.getPage(p + 1));
      if (layout) texts.set(p, layout.pageStr);
    }
    return texts;
  });
}

// The bytes about to be redacted are not the ones searched (another document came to the front).
export const OTHER_DOCUMENT_REFUSAL = "The document changed after the search. Search again. Nothing was written.";

const asList = (texts: ReadonlyMap<number, string>) =>
  [...texts].sort(([a], [b]) => a - b).map(([p, t]) => `${p}\u0000${t}`);

// Answers true when the output was published (the dialog then closes).
export async function runNameList(request: NameListRequest, found: NameListFound, s: NameListRunServices): Promise<boolean> {
  try {
    if (!found.matches.some((m) => m.source === "text")) return false;
    // Another document, or this one changed, since the search: refused before anything is asked.
    if (s.current && s.current() !== found.bytes) {
      await s.notify(OTHER_DOCUMENT_REFUSAL);
      return false;
    }
    if (!s.guardPending()) return false;
    const rows = request.mode === "profile" ? request.rows : null;
    const terms = rows ? rows.map((r) => r.text) : request.mode === "typed" ? request.terms : [];
    const prepared = prepareNameListRun({
      terms,
      replacements: request.replacements,
      matches: found.matches.map(planMatchOf),
      attribute: (m) => found.owner.get(m.id) ?? null,
      profile: rows ? { codes: rowCodes(rows), searchStrings: searchStrings(rows) } : undefined,
      excluded: found.excluded.length,
    });
    if (!prepared.ok) {
      await s.notify(prepared.notice);
      return false;
    }
    if (!(await s.ask(prepared.confirm))) return false;
    if (!(await s.passNotice())) return false;
    const out = await s.pickOutput();
    if (!out) return false;

    const plan = prepared.plan;
    const regionInputs: RegionInput[] = plan.regions.map((r) => ({ page: r.page, ...fromPlanRect(r.rect), reason_code: r.reason }));
    const stamps: Stamp[] = plan.stamps.map((st) => ({ page: st.page, rect: fromPlanRect(st.rect), text: st.text, fit: st.fit }));

    let needles: Needle[];
    let patterns: { pattern: string; caseSensitive: boolean }[] = [];
    let exclusions: string[] = [];
    let matterProfile: unknown = null;
    if (request.mode === "profile") {
      needles = searchStringOptions(request.rows);
      patterns = regexTerms(runTermList(request.rows));
      exclusions = request.exclusions;
      matterProfile = matterProfileRequest({
        id: request.id,
        terms: rowsAsTerms(request.rows),
        exclusions: request.exclusions,
        exclusionsApplied: found.excluded.length,
      });
    } else needles = request.terms.map((text) => ({ text, wholeWord: request.wholeWord, caseSensitive: request.caseSensitive }));
    const total = needles.length + patterns.length;
    const excused = exclusions.length > 0 ? buildExcusedOccurrences(found.excluded, found.pageTexts, stamps) : undefined;

    const tally = await s.deliver({
      out,
      regionInputs,
      stamps,
      matterProfile,
      refuseInput: async (input) => {
        if (input !== found.bytes) return OTHER_DOCUMENT_REFUSAL;
        if (exclusions.length === 0) return null;
        return checkSearchedDocument(asList(found.pageTexts), async () => asList(await searchedPageTexts(s.open, input)));
      },
      checks: (password) => ({
        verifySurvivors: (staged) =>
          findRemainingStrings(s.open, staged, {
            needles,
            exclusions,
            regexTerms: patterns,
            excused,
            find: s.find,
            password: password ?? undefined,
          }),
        survivorFailure: (survivors) => survivorsRefusal(survivors, total),
        verifyThrewFailure: (error) => presenceCheckFailure(errorText(error)),
        stampTallyFailure: (t) =>
          stampTallyRefusal({ stamps: stamps.length, applied: t.applied, unencodable: t.unencodable, overflowed: t.overflow }),
      }),
    });
    return tally !== null;
  } catch (e) {
    await s.notify("Name-list redaction failed: " + errorText(e));
    return false;
  }
}
