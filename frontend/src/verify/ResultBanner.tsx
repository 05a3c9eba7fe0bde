// The export result banner: the outcome of the last delivery above the page view, in the check's terms
// when the delivery carries a version 2 view, with buttons on lines that name content left behind (go to
// the page, or fill the find bar with the removed text to redact its other occurrences), the report files,
// the output's folder and the certificate.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { lines, lookOf, LOOK_TITLES, readCheckResult, record, sectionOrder, shortDigest as short8, type ResultLine } from "../check/checkResult";
import { Sections } from "../check/Sections";
import { errorText } from "../shell/bridge/errors";
import type { ExportController } from "../redaction/exportController";
import type { DeliverySummary } from "../redaction/deliveryCommands";
import type { ExportRecord } from "../redaction/exportRoad";
import { searchableNote, type OcrLayerInput } from "../ocr/textLayer";
import { bannerTexts as B } from "../redaction/texts";
import { refillFind, type RefillServices } from "./refill";
import { resultBannerTexts as T } from "./texts";
import { textList } from "./verdict";
import type { VerifyController } from "./verifyController";

const MAX_PAGE_BUTTONS = 5;

export interface LineAction {
  label: string;
  kind: "page" | "refill";
  page?: number; // 1-based, for "page"
  region?: number; // index into the record's region list, for "refill"
}

// The buttons of one line: up to five pages, then (when the banner's redaction is still open) one per
// region the line names.
export function lineActions(line: ResultLine, ownsRecord: boolean): LineAction[] {
  if (!line.regions) return [];
  const pages = line.pages ?? [];
  const out: LineAction[] = pages
    .slice(0, MAX_PAGE_BUTTONS)
    .map((p) => ({ kind: "page", page: p, label: pages.length === 1 ? T.showMe : T.showPage(p) }));
  if (ownsRecord) {
    const n = line.regions.length;
    line.regions.forEach((r, i) => out.push({ kind: "refill", region: r, label: n === 1 ? T.redactThis : T.redactNth(i + 1, n) }));
  }
  return out;
}

function metadataOf(s: Record<string, unknown>): "preserved (by request)" | "scrubbed" | "NOT scrubbed" {
  return s.metadata_preserved_by_request === true ? "preserved (by request)" : s.metadata_scrubbed === true ? "scrubbed" : "NOT scrubbed";
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

// The searchable note under the disclosures: from the layer the delivery was finalised with and the
// summary's tally of the words drawn; none for a result that is not the record's own delivery (a refused
// re-check) or that carries no layer.
export function bannerSearchableNote(summary: DeliverySummary, record: ExportRecord | null): string[] {
  if (record === null || record.summary !== summary) return [];
  const tally = summary.ocr_layer_tally;
  if (tally === null || typeof tally !== "object") return [];
  return searchableNote((record.layer as OcrLayerInput | null) ?? null, tally as { drawn?: number; unencodable?: number });
}

export interface ResultBannerProps {
  exporter: ExportController;
  verifier: VerifyController;
  refill: Omit<RefillServices, "currentRecord">;
  reveal(path: string): Promise<void>;
  notify(message: string): Promise<void>;
}

export function ExportResultBanner({ exporter, verifier, refill, reveal, notify }: ResultBannerProps) {
  const state = useSyncExternalStore(exporter.subscribe, exporter.getState);
  const [note, setNote] = useState<string | null>(null);
  const s = state.result;
  useEffect(() => setNote(null), [s]);
  if (!s) return null;
  const bannerRecord: ExportRecord | null = state.record !== null && state.record.summary === s ? state.record : null;
  const rawView = s.audit_v2_view !== null && typeof s.audit_v2_view === "object" ? record(s.audit_v2_view) : null;
  const view = rawView ? readCheckResult(rawView) : null;
  const keyText = typeof s.signature_public_key === "string" && s.signature_public_key !== "" ? s.signature_public_key : null;
  const passed = s.all_passed === true;

  const act = (line: ResultLine, a: LineAction) => {
    if (a.kind === "page" && a.page !== undefined) return refill.goToPage(a.page);
    if (a.region === undefined) return;
    void refillFind({ ...refill, currentRecord: () => exporter.getState().record }, bannerRecord, a.region, line.pages?.[0]).then(
      (answer) => answer !== null && setNote(answer),
    );
  };
  const actions = (line: ResultLine) => {
    const list = lineActions(line, bannerRecord !== null);
    if (list.length === 0) return null;
    return (
      <span className="line-actions">
        {list.map((a, i) => (
          <button key={i} type="button" onClick={() => act(line, a)}>
            {a.label}
          </button>
        ))}
      </span>
    );
  };

  // The head line (the verdict, the summary and the buttons) and the warnings are always shown; the rest of
  // the result sits behind a disclosure, open from the start when the result is short of a pass, so that a
  // passing result takes a line or two above the page.
  let headline;
  let details;
  let tone: string;
  let announce: string;
  let digests: string;
  let needsUser: boolean;
  const warnings = textList(s.warnings);
  if (view) {
    const look = lookOf(view);
    tone = `look-${look}`;
    announce = LOOK_TITLES[look];
    needsUser = look !== "safe";
    headline = (
      <div className="check-banner">
        <strong>{LOOK_TITLES[look]}</strong>
        <p>{view.summary}</p>
      </div>
    );
    details = (
      <>
        <Sections view={view} order={sectionOrder(view)} actions={actions} />
        {note !== null && <p className="banner-note">{note}</p>}
        {lines(rawView?.decidedBy).map((l, i) => (
          <p key={"d" + i} className="banner-small">
            {l.text}
          </p>
        ))}
      </>
    );
    digests = "file " + short8(view.sha256) + " · in " + short8(str(s.input_sha256));
  } else {
    const audit = Array.isArray(s.audit) ? (s.audit as { page?: number; verification?: { result?: string; detail?: string } }[]) : [];
    const title = passed ? (s.sealed === true ? B.sealed : B.notSealed) : B.failed;
    tone = passed ? "ok" : "bad";
    announce = passed ? B.announceOk : B.announceFailed;
    needsUser = !passed;
    headline = (
      <p>
        <b>{title}</b>
        {` ${B.regions(audit.length)}, ${B.metadata(metadataOf(s))}${keyText !== null ? B.signed : ""}.`}
      </p>
    );
    details = (
      <>
        {!passed &&
          audit
            .filter((e) => e.verification?.result === "fail")
            .map((e, i) => <p key={"f" + i}>{B.failedEntry((e.page ?? 0) + 1, e.verification?.detail ?? "")}</p>)}
      </>
    );
    digests = "out " + short8(str(s.output_sha256)) + " · in " + short8(str(s.input_sha256));
  }
  if (keyText !== null) digests += " · key " + short8(keyText);
  const outputPath = typeof s.output_path === "string" ? s.output_path : null;

  return (
    <div
      className={"export-banner " + tone}
      role="region"
      aria-label="Export result"
      data-staged-sha256={state.record?.stagedSha256}
      data-published-sha256={typeof s.published_sha256 === "string" ? s.published_sha256 : undefined}
    >
      <div className="visually-hidden" aria-live="polite">
        {announce}
      </div>
      <div className="banner-head">
        {headline}
        <div className="banner-buttons">
          {typeof s.audit_html_path === "string" && (
            <button type="button" onClick={() => exporter.openReport()}>
              {B.openReport}
            </button>
          )}
          {typeof s.audit_log_path === "string" && (
            <button type="button" onClick={() => exporter.openAuditJson()}>
              {B.auditJson}
            </button>
          )}
          {outputPath !== null && (
            <button type="button" onClick={() => void reveal(outputPath).catch((e: unknown) => notify(T.revealFailed(errorText(e))))}>
              {T.showInFolder}
            </button>
          )}
          {outputPath !== null && (
            <button type="button" onClick={() => void verifier.saveCertificateOf(outputPath)}>
              {T.saveCertificate}
            </button>
          )}
          <button type="button" onClick={() => exporter.dismissBanner()}>
            {B.dismiss}
          </button>
        </div>
      </div>
      {warnings.map((t, i) => (
        <p key={"w" + i}>{"⚠ " + t}</p>
      ))}
      {/* Keyed by the result: a new delivery's details open or closed by its own outcome. */}
      <BannerDetails key={resultKey(s)} open={needsUser}>
        {details}
        {textList(s.disclosures).map((t, i) => (
          <p key={"i" + i}>{"ℹ " + t}</p>
        ))}
        {bannerSearchableNote(s, state.record).map((t, i) => (
          <p key={"s" + i}>{t}</p>
        ))}
        <p className="digests">{digests}</p>
      </BannerDetails>
    </div>
  );
}

// The disclosure under the banner's head line; the user's own opening or closing stands until the next
// result.
function BannerDetails({ open, children }: { open: boolean; children: ReactNode }) {
  const [shown, setShown] = useState(open);
  return (
    <details className="banner-details" open={shown} onToggle={(e) => setShown(e.currentTarget.open)}>
      <summary>{B.details}</summary>
      <div className="banner-body">{children}</div>
    </details>
  );
}

// One key per delivery: the digests of what went in and what came out, with the output's path.
const resultKey = (s: DeliverySummary): string => [s.input_sha256, s.output_sha256, s.output_path].map(str).join(" ");
