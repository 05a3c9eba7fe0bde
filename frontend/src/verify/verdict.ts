// What a verification proves, as the Verify dialog shows it: the answers of verify_audit, verify_anchor and
// verify_signature combined into one verdict (tone, title, detail) and the dialog's rows, top to bottom.
// Pure: every function reads only its arguments. Every text that comes from the file is kept as data and
// is rendered as text, never as markup.
import { lines, lookOf, LOOK_TITLES, readCheckResult, record, sectionOrder, type CheckResultView, type Look, type ResultLine, type SectionKey } from "../check/checkResult";
import { dialogTexts as D, verdictTexts as V } from "./texts";

export type Tone = "ok" | "warn" | "bad";

export type SignatureOutcome = { result: unknown } | { error: string };

export interface VerificationRecord {
  pdf: Uint8Array;
  name: string;
  result: unknown; // the verify_audit answer
  anchor: unknown | null; // the verify_anchor answer
  signature: SignatureOutcome;
}

// The verify_audit answer, read leniently: a member of the wrong type counts as absent.
export interface AuditAnswer {
  found_report: boolean;
  report_schema: string | null;
  seal_valid: boolean;
  seal_fingerprint: string | null;
  all_passed: boolean;
  metadata_scrubbed: boolean;
  metadata_preserved_by_request: boolean;
  decision_channel: string | null;
  region_count: number;
  page_count: number;
  warnings: string[];
  report_warnings: string[];
  created_at: string;
  input_sha256: string;
  output_sha256: string;
  signature_public_key: string | null;
  kivora_version: string;
  engine_version: string;
  input_matches_source: boolean | null;
  unsupported_seal_version: string | null;
  legacy_unbound_verdict: boolean;
  audit_v2_recognized: boolean;
  audit_v2_seal_valid: boolean | null;
  user_verdict: string | null;
  blocking: boolean | null;
  audit_v2_release_check: unknown | null;
  audit_v2_view: CheckResultView | null;
  audit_v2_view_raw: Record<string, unknown> | null;
  reliance_not_safe: string | null;
  seal_verdict: string | null;
  seal_removed: boolean;
  seal_era_label: string | null;
}

const textOr = <T>(v: unknown, otherwise: T): string | T => (typeof v === "string" ? v : otherwise);
const boolOr = <T>(v: unknown, otherwise: T): boolean | T => (typeof v === "boolean" ? v : otherwise);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const textList = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => String(x)) : []);

export function readAuditAnswer(value: unknown): AuditAnswer {
  const r = record(value);
  const view = r.audit_v2_view !== null && typeof r.audit_v2_view === "object" ? record(r.audit_v2_view) : null;
  return {
    found_report: r.found_report === true,
    report_schema: textOr(r.report_schema, null),
    seal_valid: r.seal_valid === true,
    seal_fingerprint: textOr(r.seal_fingerprint, null),
    all_passed: r.all_passed === true,
    metadata_scrubbed: r.metadata_scrubbed === true,
    metadata_preserved_by_request: r.metadata_preserved_by_request === true,
    decision_channel: textOr(r.decision_channel, null),
    region_count: count(r.region_count),
    page_count: count(r.page_count),
    warnings: textList(r.warnings),
    report_warnings: textList(r.report_warnings),
    created_at: textOr(r.created_at, ""),
    input_sha256: textOr(r.input_sha256, ""),
    output_sha256: textOr(r.output_sha256, ""),
    signature_public_key: textOr(r.signature_public_key, null),
    kivora_version: textOr(r.kivora_version, ""),
    engine_version: textOr(r.engine_version, ""),
    input_matches_source: boolOr(r.input_matches_source, null),
    unsupported_seal_version: textOr(r.unsupported_seal_version, null),
    legacy_unbound_verdict: r.legacy_unbound_verdict === true,
    audit_v2_recognized: r.audit_v2_recognized === true,
    audit_v2_seal_valid: boolOr(r.audit_v2_seal_valid, null),
    user_verdict: textOr(r.user_verdict, null),
    blocking: boolOr(r.blocking, null),
    audit_v2_release_check: r.audit_v2_release_check !== undefined && r.audit_v2_release_check !== null ? r.audit_v2_release_check : null,
    audit_v2_view: view ? readCheckResult(view) : null,
    audit_v2_view_raw: view,
    reliance_not_safe: textOr(r.reliance_not_safe, null),
    seal_verdict: textOr(r.seal_verdict, null),
    seal_removed: r.seal_removed === true,
    seal_era_label: textOr(r.seal_era_label, null),
  };
}

// The values the verdict and the rows are decided by.
export interface Derived {
  v2Report: boolean;
  sealVerdictBad: boolean;
  sealValid: boolean;
  v2SealBad: boolean;
  sealRemoved: boolean;
  // The seal of the report's own layout verifies; everything the certificate attests rests on it.
  sealVerified: boolean;
  bareSealFailure: boolean;
  v2View: CheckResultView | null;
  v2Look: Look | null;
  // The file cannot be read whole (cut short or broken): nothing in it is verified.
  damaged: boolean;
}

export function derive(a: AuditAnswer): Derived {
  const unsupported = a.unsupported_seal_version !== null;
  const v2Report = a.found_report && !unsupported && a.audit_v2_recognized;
  const sealVerdictBad = a.seal_verdict !== null && a.seal_verdict !== "valid";
  const v2View = v2Report ? a.audit_v2_view : null;
  const raw = v2Report ? a.audit_v2_view_raw : null;
  const state = typeof raw?.state === "string" ? raw.state : (a.user_verdict ?? "cannot_verify");
  const blocking = typeof raw?.blocking === "boolean" ? raw.blocking : (a.blocking ?? false);
  const sealValid = a.seal_valid && !sealVerdictBad;
  const v2SealBad = v2Report && (a.audit_v2_seal_valid === false || sealVerdictBad);
  return {
    v2Report,
    sealVerdictBad,
    sealValid,
    v2SealBad,
    sealRemoved: a.found_report && a.seal_removed,
    sealVerified: a.found_report && !unsupported && (v2Report ? !v2SealBad : sealValid),
    bareSealFailure: !a.found_report && !unsupported && sealVerdictBad,
    v2View,
    v2Look: v2Report ? lookOf({ state, blocking }) : null,
    damaged: !a.found_report && !unsupported && a.user_verdict === "cannot_verify" && a.reliance_not_safe !== null,
  };
}

export interface Verdict {
  tone: Tone;
  title: string;
  detail: string | null;
  // Set when the verdict is the version 2 report's own look (its head is the check banner).
  look: Look | null;
}

const LOOK_TONES: Record<Look, Tone> = { safe: "ok", blocking: "bad", review: "warn", cannot: "warn" };

export function verdictOf(a: AuditAnswer, d: Derived = derive(a)): Verdict {
  const v = (tone: Tone, title: string, detail: string | null = null): Verdict => ({ tone, title, detail, look: null });
  const removedOrInvalid = () => (d.sealRemoved ? v("bad", V.removed, V.removedDetail) : v("bad", V.invalid));
  const unsupported = a.unsupported_seal_version;
  if (unsupported !== null)
    return a.found_report
      ? v("bad", V.unsupportedWithReport(unsupported), V.unsupportedWithReportDetail)
      : v("warn", V.unsupportedBare(unsupported), V.unsupportedBareDetail);
  if (d.damaged) return v("bad", V.damaged, a.reliance_not_safe);
  if (d.bareSealFailure) return v("bad", V.invalid);
  if (a.found_report) {
    if (d.v2SealBad) return removedOrInvalid();
    if (d.v2Report && d.v2Look) return { tone: LOOK_TONES[d.v2Look], title: LOOK_TITLES[d.v2Look], detail: null, look: d.v2Look };
    if (d.sealValid) {
      if (a.all_passed && a.legacy_unbound_verdict) return v("warn", V.legacyCaution, V.legacyCautionDetail);
      if (a.all_passed) return v("ok", V.intact);
      return v("bad", V.notFullyPassed, a.legacy_unbound_verdict ? V.alsoLegacyDetail : null);
    }
    return removedOrInvalid();
  }
  return v("warn", V.noReport);
}

// x when it has at most 20 characters, else its first 10, "…" and its last 10.
export function short(x: string): string {
  return x.length <= 20 ? x : `${x.slice(0, 10)}…${x.slice(-10)}`;
}

// ---- The dialog's body ----

export type Item =
  | { kind: "row"; label: string; value: string; hint?: string; tags?: string[]; below?: string[] }
  | { kind: "sourceRow"; label: string } // the row whose value is the "check against source…" button
  | { kind: "line"; text: string }
  | { kind: "small"; text: string }
  | { kind: "sections"; view: CheckResultView; order: SectionKey[] }
  | { kind: "quoted"; heading: string; hint: string; lines: string[] }
  | { kind: "mono"; lines: string[] };

const warningLine = (t: string): Item => ({ kind: "line", text: "⚠ " + t });

function sealRow(d: Derived, valid: boolean): Item {
  const value = valid ? D.sealValid : d.sealRemoved ? D.sealRemoved : D.sealInvalid;
  return { kind: "row", label: D.seal, value };
}

function sealFormatRow(a: AuditAnswer): Item[] {
  return a.seal_era_label !== null ? [{ kind: "row", label: D.sealFormat, value: a.seal_era_label }] : [];
}

export function anchorRow(anchor: unknown | null, sealVerified = true): Item {
  if (anchor === null || anchor === undefined)
    return { kind: "row", label: D.anchor, value: D.noAnchor, hint: sealVerified ? D.noAnchorHint : D.noAnchorUnsealedHint };
  const r = record(anchor);
  if (r.anchor_valid === true) {
    const pinned = r.chain_validated_to_pinned_root === true;
    return {
      kind: "row",
      label: D.anchor,
      value: D.existedAt(textOr(r.tst_gen_time, D.unknownTime)) + (pinned ? "" : D.unpinned),
      hint: D.anchorHint(textOr(r.tsa_url, D.unknownTsa)) + (pinned ? D.pinnedNote : D.unpinnedNote),
    };
  }
  if (r.claims_anchored === true) return { kind: "row", label: D.anchor, value: D.anchorInvalid, hint: textList(r.warnings).join("; ") };
  return { kind: "row", label: D.anchor, value: D.notAnchored, hint: D.notAnchoredHint };
}

function channelText(channel: string | null): string {
  if (channel === null || channel === "") return D.channelNotRecorded;
  return Object.prototype.hasOwnProperty.call(D.channels, channel) ? D.channels[channel] : channel;
}

function v1Rows(a: AuditAnswer, d: Derived, anchor: unknown | null): Item[] {
  const valid = d.sealValid;
  const unverifiable = (label: string, hint: string): Item => ({ kind: "row", label, value: D.unverifiable, hint });
  const items: Item[] = [
    { kind: "row", label: D.report, value: D.reportLegacy(a.report_schema ?? D.defaultSchema) },
    sealRow(d, valid),
    ...sealFormatRow(a),
  ];
  if (valid && a.legacy_unbound_verdict) items.push({ kind: "line", text: D.legacyRow });
  items.push(
    valid ? { kind: "row", label: D.attested, value: a.all_passed ? D.allVerified : D.notVerified } : unverifiable(D.attested, D.attestedHint),
  );
  items.push(anchorRow(anchor, valid));
  items.push(
    valid
      ? { kind: "row", label: D.metadata, value: a.metadata_preserved_by_request ? D.preserved : a.metadata_scrubbed ? D.scrubbed : D.notScrubbed }
      : unverifiable(D.metadata, D.metadataHint),
  );
  items.push(valid ? { kind: "row", label: D.decidedBy, value: channelText(a.decision_channel) } : unverifiable(D.decidedBy, D.decidedByHint));
  items.push({ kind: "row", label: D.redactions, value: D.redactionCount(a.region_count, a.page_count) + (valid ? "" : D.reportedUnverified) });
  if (!valid) items.push({ kind: "row", label: D.source, value: D.sourceUnavailable, hint: D.sourceHint });
  else if (a.input_matches_source === null) items.push({ kind: "sourceRow", label: D.source });
  else items.push({ kind: "row", label: D.source, value: a.input_matches_source ? D.matches : D.mismatch });
  items.push(...a.warnings.map(warningLine));
  items.push(...quotedBox(a));
  const mono: string[] = [];
  if (!valid) mono.push(D.monoUnverified);
  mono.push("input " + short(a.input_sha256));
  mono.push("output " + short(a.output_sha256) + (valid ? D.verifiedContent : D.reportedUnverified));
  if (a.signature_public_key !== null) mono.push("key " + short(a.signature_public_key));
  mono.push(`${a.created_at} · Kivora ${a.kivora_version} · engine ${a.engine_version}`);
  items.push({ kind: "mono", lines: mono });
  return items;
}

// The report's own warnings, quoted: a report whose seal failed says whatever its author wanted.
function quotedBox(a: AuditAnswer): Item[] {
  return a.report_warnings.length > 0
    ? [{ kind: "quoted", heading: D.quotedHeading, hint: D.quotedHint, lines: a.report_warnings.map(D.quote) }]
    : [];
}

const V2_LINE_LISTS = ["decidedBy", "sealKey", "detectionProfile", "matterProfile"] as const;

export function v2ExtraLines(raw: Record<string, unknown> | null): ResultLine[] {
  if (!raw) return [];
  return V2_LINE_LISTS.flatMap((key) => lines(raw[key]));
}

function v2Rows(a: AuditAnswer, d: Derived, anchor: unknown | null): Item[] {
  const items: Item[] = [sealRow(d, !d.v2SealBad), ...sealFormatRow(a), anchorRow(anchor, d.sealVerified)];
  if (d.v2View) {
    if (d.v2SealBad) items.push({ kind: "line", text: D.v2Unverified });
    items.push({ kind: "sections", view: d.v2View, order: sectionOrder(d.v2View) });
    for (const line of v2ExtraLines(a.audit_v2_view_raw)) items.push({ kind: "small", text: line.text });
  }
  return items;
}

function bareRows(a: AuditAnswer): Item[] {
  const items: Item[] = [{ kind: "row", label: D.seal, value: D.sealInvalid }, ...a.warnings.map(warningLine)];
  if (a.seal_fingerprint !== null) items.push({ kind: "mono", lines: ["key " + a.seal_fingerprint] });
  return items;
}

// sealVerified: whether the file's Kivora seal verifies, which the no-signature hint leans on.
// damaged: the file cannot be read whole, so a failure to read its signature says nothing of the signature.
export function signatureRow(signature: SignatureOutcome, sealVerified = true, damaged = false): Item {
  if ("error" in signature)
    return { kind: "row", label: D.signature, value: damaged ? D.signatureUnreadable : D.signatureError(signature.error) };
  const s = record(signature.result);
  if (s.found_signature !== true) return { kind: "row", label: D.signature, value: D.noSignature, hint: sealVerified ? D.noSignatureHint : D.noSignatureUnsealedHint };
  const tags: string[] = [];
  if (s.certificate_expired === true) tags.push(D.expired);
  if (s.algorithm_weak === true) tags.push(D.weak);
  tags.push(s.has_timestamp === true ? D.timestamp : D.noTimestamp);
  return {
    kind: "row",
    label: D.signature,
    value: s.content_verified === true ? D.contentVerified : D.contentNotVerified,
    tags: [D.signer(textOr(s.signer_common_name, D.noCommonName)), ...tags],
    below: [...textList(s.warnings).map((w) => "⚠ " + w), D.trustCaveat],
  };
}

export interface DialogModel {
  verdict: Verdict;
  // The check banner's line for a version 2 verdict (the view's summary).
  summary: string;
  name: string;
  attestation: string[] | null;
  items: Item[];
  signature: Item;
  saveCertificate: boolean;
}

// What the certificate attests, for a report this app can check: the attestation (and the report's own
// reliance note, which speaks of an unaltered file) only over a seal that verifies; over a broken or removed
// seal, that the attestation does not hold.
function attestationOf(a: AuditAnswer, d: Derived): string[] | null {
  if (!a.found_report || a.unsupported_seal_version !== null) return null;
  if (!d.sealVerified) return [D.attestationVoid];
  return [D.attestation, ...(a.reliance_not_safe !== null ? [a.reliance_not_safe] : [])];
}

export function dialogModel(v: VerificationRecord): DialogModel {
  const a = readAuditAnswer(v.result);
  const d = derive(a);
  const verdict = verdictOf(a, d);
  const supported = a.found_report && a.unsupported_seal_version === null;
  let items: Item[] = [];
  if (d.v2Report && d.v2Look) items = v2Rows(a, d, v.anchor);
  else if (supported) items = v1Rows(a, d, v.anchor);
  else if (d.bareSealFailure) items = bareRows(a);
  return {
    verdict,
    summary: d.v2View?.summary ?? "",
    name: v.name,
    attestation: attestationOf(a, d),
    items,
    signature: signatureRow(v.signature, d.sealVerified, d.damaged),
    saveCertificate: supported && (!d.v2Report || a.audit_v2_release_check !== null),
  };
}

// The certificate's proposed file name: the file name alone, a final ".pdf" (any case) removed.
export function certificateName(name: string): string {
  return name.replace(/\.pdf$/i, "") + ".certificate.pdf";
}
