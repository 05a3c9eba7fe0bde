// How a check result is shown: its look (safe, blocking, review, cannot), the sections each look shows and
// in which order, the header line, the status line and the short forms of sizes, digests and dates.
// Pure: every function reads only its arguments (the date form also reads the local time zone).

export type Look = "safe" | "blocking" | "review" | "cannot";

export interface ResultLine {
  text: string;
  pages?: number[];
  regions?: number[];
}

export type SectionKey = "checked" | "notChecked" | "problems" | "review" | "information" | "decisions" | "reasons";

// The members the screen reads; a result from the native side is read leniently.
export interface CheckResultView {
  state: string;
  blocking: boolean;
  summary: string;
  pagesTotal: number;
  sizeBytes: number | null;
  producer: string | null;
  checkedAt: string;
  kivoraVersion: string;
  sha256: string;
  sections: Record<SectionKey, ResultLine[]>;
}

export interface CheckStep {
  label: string;
  state: string;
}
export interface CheckProgress {
  done: number;
  total: number;
  steps: CheckStep[];
}

export const LOOK_TITLES: Record<Look, string> = {
  safe: "Safe to Send",
  blocking: "Needs Review — problems found",
  review: "Needs Review",
  cannot: "Cannot Verify",
};

export const SECTIONS: Record<SectionKey, { heading: string; marker: string }> = {
  checked: { heading: "WHAT WAS CHECKED", marker: "✓" },
  notChecked: { heading: "COULD NOT BE CHECKED", marker: "–" },
  problems: { heading: "PROBLEMS FOUND", marker: "✗" },
  review: { heading: "REVIEW", marker: "⚠" },
  information: { heading: "INFORMATION (does not affect the result)", marker: "ℹ" },
  decisions: { heading: "DECISIONS RECORDED", marker: "✓" },
  reasons: { heading: "WHY", marker: "?" },
};

const SECTION_KEYS: SectionKey[] = ["checked", "notChecked", "problems", "review", "information", "decisions", "reasons"];

export function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function lines(value: unknown): ResultLine[] {
  if (!Array.isArray(value)) return [];
  return value.map((line) => {
    const l = record(line);
    return {
      text: typeof l.text === "string" ? l.text : "",
      ...(Array.isArray(l.pages) ? { pages: l.pages as number[] } : {}),
      ...(Array.isArray(l.regions) ? { regions: l.regions as number[] } : {}),
    };
  });
}

export function readCheckResult(value: unknown): CheckResultView {
  const r = record(value);
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const sections = {} as Record<SectionKey, ResultLine[]>;
  for (const key of SECTION_KEYS) sections[key] = lines(r[key]);
  return {
    state: text(r.state),
    blocking: r.blocking === true,
    summary: text(r.summary),
    pagesTotal: typeof r.pagesTotal === "number" ? r.pagesTotal : 0,
    sizeBytes: typeof r.sizeBytes === "number" ? r.sizeBytes : null,
    producer: typeof r.producer === "string" ? r.producer : null,
    checkedAt: text(r.checkedAt),
    kivoraVersion: text(r.kivoraVersion),
    sha256: text(r.sha256),
    sections,
  };
}

export function lookOf(result: { state: string; blocking: boolean }): Look {
  if (result.state === "safe_to_send") return "safe";
  if (result.state === "needs_review") return result.blocking ? "blocking" : "review";
  return "cannot";
}

// The sections shown, in order: empty ones are left out.
export function sectionOrder(result: CheckResultView): SectionKey[] {
  const look = lookOf(result);
  let order: SectionKey[];
  if (look === "safe") order = ["checked", "notChecked", "information", "decisions"];
  else if (look === "blocking")
    order =
      result.sections.reasons.length > 0
        ? ["problems", "review", "notChecked", "information", "decisions"]
        : ["problems", "review", "information", "decisions"];
  else if (look === "review") order = ["review", "checked", "notChecked", "information", "decisions"];
  else order = ["reasons", "checked", "notChecked", "information", "decisions"];
  return order.filter((key) => result.sections[key].length > 0);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function shortDigest(digest: string): string {
  return digest.length > 16 ? `${digest.slice(0, 8)}…${digest.slice(-8)}` : digest;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "7 Mar 2026 09:05" in local time; a text that is no date comes back unchanged.
export function formatCheckedAt(text: string): string {
  const when = new Date(text);
  if (text === "" || Number.isNaN(when.getTime())) return text;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${when.getDate()} ${MONTHS[when.getMonth()]} ${when.getFullYear()} ${two(when.getHours())}:${two(when.getMinutes())}`;
}

// The file name, then the page count, size and producer when the result gives them.
export function headerLine(name: string, result: CheckResultView | null): string {
  const parts = [name];
  if (result) {
    if (result.pagesTotal > 0) parts.push(`${result.pagesTotal} page${result.pagesTotal === 1 ? "" : "s"}`);
    if (result.sizeBytes !== null) parts.push(formatSize(result.sizeBytes));
    if (result.producer) parts.push(`from ${result.producer}`);
  }
  return parts.join(" · ");
}

export type ScreenPhase = "running" | "done" | "error" | "cancelled";

export function statusBar(phase: ScreenPhase, result: CheckResultView | null): string {
  if (phase === "running") return "Check runs on this PC only · no file leaves your device";
  if (phase !== "done" || result === null) return "Nothing was written";
  if (lookOf(result) === "cannot") return `Nothing was written · sha256 ${shortDigest(result.sha256)}`;
  return `Checked ${formatCheckedAt(result.checkedAt)} · Kivora ${result.kivoraVersion} · sha256 ${shortDigest(result.sha256)}`;
}

// The last component of a path, split at "/" and "\".
export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}
