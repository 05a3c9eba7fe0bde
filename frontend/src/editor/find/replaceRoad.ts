// Replace all and Replace selected text as roads: the pending-redactions guard, the confirmation, then the
// export road's delivery of REPLACE regions and their stamps, published only after the output has been
// searched again for what was replaced. The window's services are injected.
import { errorText } from "../../shell/bridge/errors";
import type { CallerChecks, EditDeliveryOutcome, EditDeliveryPlan } from "../../redaction/exportController";
import { replaceChecks } from "../../redaction/rechecks";
import type { LabelTally } from "../../redaction/exportRoad";
import { stampTallyRefusal } from "../../profiles/nameList";
import type { MatchOptions } from "../text/matcher";
import { findInDocument, type OcrWordIndex, type SearchResult, type TextMatch } from "../text/findInDocument";
import { withDocument, type OpenDocument } from "../text/pageText";
import type { TermRegexFind } from "../text/regexSearch";
import { chooseOccurrence, findTexts, replacementPlan, textMatches, type SelectionRecord } from "./findReplace";

export interface ReplaceServices {
  open: OpenDocument;
  find: TermRegexFind;
  // The pending-redactions guard for "save": false stops (its dialog explains why).
  guard(): boolean;
  ask(message: string): Promise<boolean>;
  notify(message: string): Promise<void>;
  deliver(plan: EditDeliveryPlan): Promise<EditDeliveryOutcome | null>;
}

// Delivers the occurrences' regions and stamps with the survivor search of the query; every failure of
// the road becomes the "Replace failed" notice.
async function deliverReplacement(
  s: ReplaceServices,
  occurrences: readonly TextMatch[],
  replacement: string,
  checksFor: (stamps: { page: number; text: string }[], password: string | null) => CallerChecks,
): Promise<void> {
  const plan = replacementPlan(occurrences, replacement);
  // A label too long to fit its cleared box legibly refuses the output (one that cannot be encoded is
  // noted after it).
  const tallyFailure = (t: LabelTally) =>
    t.overflow > 0
      ? stampTallyRefusal({ stamps: plan.stamps.length, applied: t.applied, unencodable: t.unencodable, overflowed: t.overflow })
      : null;
  try {
    const outcome = await s.deliver({
      ...plan,
      checks: (password) => ({
        ...checksFor(plan.stamps, password),
        ...(plan.stamps.length > 0 ? { stampTallyFailure: tallyFailure } : {}),
      }),
    });
    const unencodable = outcome?.delivered ? (outcome.tally?.unencodable ?? 0) : 0;
    if (unencodable > 0) await s.notify(findTexts.unencodable(unencodable));
  } catch (e) {
    await s.notify(findTexts.failed(errorText(e)));
  }
}

// The find bar's "Replace all": every text match (recognised words are never replaced).
export async function replaceAll(s: ReplaceServices, query: string, options: MatchOptions, replacement: string, found: SearchResult): Promise<void> {
  const occurrences = textMatches(found);
  if (occurrences.length === 0 || !s.guard()) return;
  if (!(await s.ask(findTexts.confirmAll(occurrences.length, query, replacement)))) return;
  await deliverReplacement(s, occurrences, replacement, (stamps, password) =>
    replaceChecks({ open: s.open, find: s.find, query, options, replacement, stamps, password: password ?? undefined }),
  );
}

// The located occurrence of a selection, with the number of text matches of its text before the
// replacement, or the notice that ends the road.
export async function locateSelection(
  open: OpenDocument,
  bytes: Uint8Array,
  selection: SelectionRecord,
  ocr?: OcrWordIndex,
): Promise<{ ok: true; match: TextMatch; countBefore: number } | { ok: false; notice: string }> {
  const t = selection.text.trim();
  if (t === "") return { ok: false, notice: findTexts.emptySelection };
  if (/[\r\n]/.test(t)) return { ok: false, notice: findTexts.multiLine };
  let found: SearchResult;
  let view: number[];
  try {
    found = await findInDocument(open, bytes, t, { caseSensitive: true, regex: false, wholeWord: false }, ocr);
    if (found.error !== undefined) throw new Error(found.error);
    view = await withDocument(open, bytes, undefined, async (doc) => (await doc.getPage(selection.page + 1)).view ?? [0, 0, 0, 0]);
  } catch (e) {
    return { ok: false, notice: findTexts.locateFailed(errorText(e)) };
  }
  const chosen = chooseOccurrence(selection, found, view);
  if (!chosen.ok) return chosen;
  return { ok: true, match: chosen.match, countBefore: textMatches(found).length };
}

// "Replace selected text": the one occurrence the user selected.
export async function replaceSelected(
  s: ReplaceServices,
  bytes: Uint8Array,
  selection: SelectionRecord,
  replacement: string,
  ocr?: OcrWordIndex,
): Promise<void> {
  const located = await locateSelection(s.open, bytes, selection, ocr);
  if (!located.ok) {
    await s.notify(located.notice);
    return;
  }
  const { match, countBefore } = located;
  if (!s.guard()) return;
  if (!(await s.ask(findTexts.confirmSelected(match.value, match.page, replacement)))) return;
  const options = { caseSensitive: true, regex: false, wholeWord: false };
  await deliverReplacement(s, [match], replacement, (stamps, password) =>
    replaceChecks({ open: s.open, find: s.find, query: match.value, options, replacement, stamps, password: password ?? undefined, countBefore }),
  );
}
