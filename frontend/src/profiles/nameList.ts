// The name-list redaction's rules that need no page: the typed list and its counts, the profile rows a user
// edits for one document, the fingerprint request 250 ms after the last change, and every sentence that
// refuses a run before anything is written.
import { MAX_TERMS, overLimit, parseEditorTerms, termsExpression, unencodableLabels, type ProfileRow } from "./termLists";
import { fingerprintDisplay } from "./profileRecords";
import { planRegions, type Plan, type PlanInput } from "./regionPlan";

export const MAX_NAME_LENGTH = 200;
export const FINGERPRINT_DELAY_MS = 250;

export interface TypedNames {
  terms: string[];
  dropped: number;
  notice: string | null;
}

export function parseTypedNames(text: string): TypedNames {
  const { terms, dropped } = parseEditorTerms(text);
  const notice =
    dropped > 0 ? `Only the first ${MAX_TERMS} unique terms are searched; ${dropped} term(s) were not included.` : null;
  return { terms, dropped, notice };
}

// The typed search's regular expression: the names as literals, longest first, so that where two names
// start at the same place the longer is found whole.
export function typedSearchExpression(terms: readonly string[], caseSensitive: boolean, wholeWord: boolean): RegExp {
  return termsExpression(terms, caseSensitive, wholeWord, true);
}

// The term a match counts for: the first, in the order given, equal to the whole match text under the case
// rule, compared as is or after NFC normalisation of both.
export function attributeTyped(terms: readonly string[], matchText: string, caseSensitive: boolean): string | null {
  const fold = (s: string) => (caseSensitive ? s : s.toLowerCase());
  const as = fold(matchText);
  const nfc = fold(matchText.normalize("NFC"));
  for (const t of terms) if (fold(t) === as || fold(t.normalize("NFC")) === nfc) return t;
  return null;
}

export type AddNameResult = { ok: true; rows: ProfileRow[] } | { ok: false; message: string | null };

// A name added to the profile's rows for this document only.
export function addNameRow(rows: readonly ProfileRow[], typed: string): AddNameResult {
  const name = typed.trim();
  if (!name) return { ok: false, message: null };
  const lower = name.toLowerCase();
  if (rows.some((r) => r.text.toLowerCase() === lower || r.aliases.some((a) => a.toLowerCase() === lower)))
    return { ok: false, message: `“${name}” is already in this profile.` };
  if (name.length > MAX_NAME_LENGTH) return { ok: false, message: `A name can be at most ${MAX_NAME_LENGTH} characters.` };
  return {
    ok: true,
    rows: [...rows, { text: name, aliases: [], caseSensitive: false, wholeWord: true, regex: false, label: "", code: "" }],
  };
}

export function overLimitText(rows: readonly ProfileRow[]): string | null {
  return overLimit(rows)
    ? `This list has more than ${MAX_TERMS} terms and aliases; remove some. A list over the limit is never truncated.`
    : null;
}

export function missingCodesText(missing: readonly string[]): string | null {
  return missing.length > 0
    ? `This profile uses exemption code(s) missing on this device: ${missing.join(", ")}. Add them in Manage codes first.`
    : null;
}

export function exclusionsNote(count: number): string {
  const base =
    "Each term is searched with its aliases and matches count toward the term. Changes you make here apply to this document only — the profile itself is not changed.";
  if (count === 0) return base;
  return `${base} Its ${count} ${count === 1 ? "exclusion is" : "exclusions are"} left in place.`;
}

export type FingerprintStatus =
  | { kind: "none" }
  | { kind: "loading" }
  | { kind: "ok"; fingerprint: string; effective_fingerprint: string; edited: boolean }
  | { kind: "error"; text: string };

export function fingerprintStatusText(status: FingerprintStatus): string | null {
  switch (status.kind) {
    case "none":
      return null;
    case "loading":
      return "Computing the profile fingerprint…";
    case "ok":
      return (
        "Sealed report will record this profile's fingerprint " +
        fingerprintDisplay(status.effective_fingerprint) +
        (status.edited ? " — edited for this document" : "")
      );
    case "error":
      return `The profile fingerprint could not be computed (${status.text}), so this run cannot start.`;
  }
}

// Asks for the effective fingerprints 250 ms after the last change; a newer change cancels the waiting
// request and voids the answer of one already sent.
export class FingerprintScheduler<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;

  constructor(
    private readonly ask: () => Promise<T>,
    private readonly answer: (result: { ok: true; value: T } | { ok: false; error: unknown }) => void,
    private readonly delayMs = FINGERPRINT_DELAY_MS,
  ) {}

  changed(): void {
    this.cancel();
    const mine = ++this.generation;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.ask().then(
        (value) => mine === this.generation && this.answer({ ok: true, value }),
        (error: unknown) => mine === this.generation && this.answer({ ok: false, error }),
      );
    }, this.delayMs);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.generation++;
  }
}

export function ocrLine(n: number): string {
  return `+ ${n} via OCR (image text — not removed; verified removal only covers born-digital text)`;
}

export function ocrSubstituteWarning(n: number): string {
  return `A substitute label must apply to every occurrence — this term has ${n} image-text occurrence(s) that cannot be labelled, so the run will be refused.`;
}

export function termCountText(removable: number, ocr: number): string {
  if (removable > 0) return ` — ${removable} removable`;
  return ocr > 0 ? " — 0 removable" : " — no matches";
}

export function runButtonLabel(busy: boolean, removable: number, anyReplacement: boolean): string {
  if (busy) return "Redacting…";
  return `${anyReplacement ? "Replace" : "Redact"} ${removable} occurrence(s) & verify`;
}

export function skippedPagesText(pages: readonly number[]): string | null {
  return pages.length > 0
    ? `⚠ ${pages.length} rotated page(s) skipped (${pages.map((p) => p + 1).join(", ")}). Redact those manually.`
    : null;
}

export function excludedLine(n: number, term: string, exclusion: string): string {
  return `${n} match(es) of “${term}” are inside the exclusion “${exclusion}” and stay visible`;
}

// The notice of a plan that cannot run: its blockers, and whether anything was removable.
export function planRefusal(blockers: readonly string[], removable: number): string | null {
  const parts: string[] = [];
  if (blockers.length > 0)
    parts.push(
      "Replacement refused — it would not be applied consistently:\n\n" +
        blockers.map((b) => "• " + b).join("\n\n") +
        "\n\nNothing was written. Consistency is the whole point of a substitute label: a term replaced in some occurrences but not others is worse than one that was not replaced at all.",
    );
  if (removable === 0)
    parts.push(
      "Nothing could be removed: none of the matches is eligible for verified removal (image text, or kept visible by an exclusion). Nothing was written.",
    );
  return parts.length > 0 ? parts.join("\n\n") : null;
}

// The stamping-font refusal for the labels of a mapping, or null when every label can be drawn.
export function stampingFontRefusal(labels: Iterable<string>): string | null {
  const failing = unencodableLabels(labels);
  if (failing.length === 0) return null;
  return (
    "Replacement refused — the standard stamping font can't encode: " +
    failing.map((l) => `"${l}"`).join(", ") +
    ".\n\nKivora stamps substitute labels in a standard WinAnsi font (Helvetica) so the overlay can never reintroduce the removed text; non-Latin labels are outside it. Use a Latin-script label. Nothing was written."
  );
}

export interface MappingLine {
  term: string;
  replacement: string;
  occurrences: number;
}

export function confirmText(a: {
  removable: number;
  terms: number;
  substituted: number;
  mapping: readonly MappingLine[];
  excluded: number;
}): string {
  let text =
    a.mapping.length > 0
      ? `Permanently remove ${a.removable} occurrence(s) of ${a.terms} term(s) and replace ${a.substituted} of them with a substitute label?\n\n` +
        a.mapping.map((m) => `  ${m.term} → ${m.replacement}  (${m.occurrences} occurrence(s))`).join("\n") +
        "\n\nThe text is removed through the verified redaction engine, the substitute label is stamped over the cleared area as an overlay, and this mapping is written into the audit log. This writes a new file."
      : `Permanently remove ${a.removable} occurrence(s) of ${a.terms} term(s)?\n\nThe text is removed through the verified redaction engine and written to the audit log. This writes a new file.`;
  if (a.excluded > 0)
    text += `\n\n${a.excluded} occurrence(s) lie inside an exclusion from the matter profile and stay visible.`;
  return text;
}

export const DOCUMENT_CHANGED_REFUSAL =
  "The document changed after the search, so the matter profile's exclusions no longer describe it. Search again. Nothing was written.";

// The input check of a profile run with exclusions: the page texts of the bytes about to be redacted must be
// the ones searched.
export async function checkSearchedDocument(
  searched: readonly string[],
  current: () => Promise<readonly string[]>,
): Promise<string | null> {
  let now: readonly string[];
  try {
    now = await current();
  } catch (e) {
    return `Could not confirm the document is the one that was searched (${e instanceof Error ? e.message : String(e)}). Nothing was written.`;
  }
  const same = now.length === searched.length && now.every((t, i) => t === searched[i]);
  return same ? null : DOCUMENT_CHANGED_REFUSAL;
}

export function survivorsRefusal(survivors: readonly string[], total: number): string {
  return `${survivors.length} of ${total} supplied term(s) are STILL present after removal: ${survivors.slice(0, 10).join(", ")}`;
}

export function presenceCheckFailure(error: string): string {
  return `could not verify the supplied terms were removed (${error}) — the output cannot be trusted`;
}

// The stamp tally after the output was written: every stamp must have been drawn.
export function stampTallyRefusal(t: { stamps: number; applied: number; unencodable: number; overflowed: number }): string | null {
  if (t.applied === t.stamps) return null;
  let text = `only ${t.applied} of ${t.stamps} substitute label(s) could be drawn`;
  if (t.unencodable > 0) text += `; ${t.unencodable} could not be encoded by the standard font`;
  if (t.overflowed > 0) text += `; ${t.overflowed} were too long to fit the cleared area legibly`;
  return text + " — a partially-labelled document is not a valid substitution and must not be shared";
}

// Everything a name-list run decides before it writes: the region plan, and either the one notice that
// refuses the run or the confirmation to ask. Nothing here reaches the native side.
export type PreparedRun =
  | { ok: false; notice: string }
  | { ok: true; plan: Plan; confirm: string };

export function prepareNameListRun(input: PlanInput & { excluded: number }): PreparedRun {
  const plan = planRegions(input);
  const refusal = planRefusal(plan.blockers, plan.removable);
  if (refusal !== null) return { ok: false, notice: refusal };
  if (plan.mapping.length > 0) {
    const font = stampingFontRefusal(plan.mapping.map((m) => m.replacement));
    if (font !== null) return { ok: false, notice: font };
  }
  const terms = new Set<string>();
  for (const m of input.matches) {
    if (m.ocr) continue;
    const term = input.attribute(m);
    if (term !== null) terms.add(term);
  }
  const confirm = confirmText({
    removable: plan.removable,
    terms: terms.size,
    substituted: plan.substituted,
    mapping: plan.mapping,
    excluded: input.excluded,
  });
  return { ok: true, plan, confirm };
}
