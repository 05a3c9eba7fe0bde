// The reminder shown before the first export of redacted content, and again after each upgrade to a new
// major version: the decision of what to redact is the user's. Every road that writes a redacted file
// passes this gate first; a second road started while the notice is open does not proceed.
import { parseFirstExportNotice, PREF_KEYS, readRaw, writeRaw } from "../shell/prefs";

export type NoticeChoice = "export" | "review" | null; // null: Escape or closed

export interface NoticeServices {
  appVersion(): Promise<string>;
  showNotice(): Promise<NoticeChoice>;
  openSidecar(path: string): Promise<unknown>;
  now(): Date;
}

// The major version of a version text ("v5.5.0", "6-beta", "7"), or null.
export function majorVersion(version: string | null): number | null {
  if (version === null) return null;
  const m = /^v?(\d+)(?:[.\-+]|$)/.exec(version.trim());
  return m ? Number(m[1]) : null;
}

export function noticeDue(recordText: string | null, version: string | null): boolean {
  const record = parseFirstExportNotice(recordText);
  if (!record) return true;
  const current = majorVersion(version);
  if (current === null || record.major === null) return false;
  return current > record.major;
}

export class FirstExportGate {
  private pending = false;
  private reviewRequested = false;

  constructor(private services: NoticeServices) {}

  // Answers true to go on, false to stop.
  async pass(): Promise<boolean> {
    if (this.pending) return false;
    this.pending = true;
    this.reviewRequested = false;
    try {
      let version: string | null = null;
      try {
        version = await this.services.appVersion();
      } catch {
        version = null;
      }
      if (!noticeDue(readRaw(PREF_KEYS.firstExportNotice), version)) return true;
      const choice = await this.services.showNotice();
      if (choice === null) return false;
      writeRaw(
        PREF_KEYS.firstExportNotice,
        JSON.stringify({ major: majorVersion(version), shownAt: this.services.now().toISOString() }),
      );
      if (choice === "review") this.reviewRequested = true;
      return true;
    } finally {
      this.pending = false;
    }
  }

  // After a finished delivery: opens its audit page when the notice asked for it (a failure is ignored).
  async afterDelivery(summary: { audit_html_path?: unknown }): Promise<void> {
    if (!this.reviewRequested) return;
    this.reviewRequested = false;
    if (typeof summary.audit_html_path !== "string") return;
    await this.services.openSidecar(summary.audit_html_path).catch(() => undefined);
  }

  // A folder run clears the request before it starts.
  clearReviewRequest(): void {
    this.reviewRequested = false;
  }
}
