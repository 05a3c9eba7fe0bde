// Updates are checked only by hand: a reminder at most every 14 days, the reminder banner's check and the
// About dialog's "Updates" block. The shell's update service answers the check; on Linux the package manager
// updates the program, so the service answers that no update is available without contacting anything.
import { PREF_KEYS, readRaw, writeRaw } from "../prefs";

export const REMINDER_INTERVAL_MS = 1_209_600_000; // 336 hours
export const REMINDER_DELAY_MS = 4_000;
export const CHANNEL = "stable";

export const updateTexts = {
  announceReminder: "Kivora does not check for updates automatically. You can check now.",
  checking: "Checking for updates…",
  none: "Kivora doesn’t phone home, so it never checks for updates on its own. You have to check yourself.",
  uptodate: "Kivora is up to date.",
  failed: "Couldn’t check for updates — you can download the latest version manually.",
  announceFailed: "Couldn’t check for updates.",
  available: (v: string) => `Kivora ${v} is available.`,
  announceAvailable: (v: string) => `Kivora ${v} is available`,
  check: "Check for updates",
  manual: "Download manually ↗",
  dismiss: "dismiss",
  later: "later",
  updateNow: "Update now",
  downloading: (pct: number | null) => (pct === null ? "Downloading update…" : `Downloading update… ${pct}%`),
  installed: "Update installed.",
  restart: "Restart to finish",
  installFailed: "Couldn’t install the update from here — you can download it manually instead.",
  aboutChecking: "Checking…",
  aboutLatest: "You’re on the latest version ✓",
  aboutInstall: (v: string) => `Download & install ${v}`,
  aboutDownloading: (pct: number | null) => (pct === null ? "Downloading…" : `Downloading… ${pct}%`),
  aboutError: "Couldn’t reach the update server.",
  aboutNote:
    "Kivora never checks for updates on its own. Check contacts Kivora's release server for a signed release, and nothing is contacted until you click it. Installing is always your choice, and your documents never leave this device.",
};

// The reminder is due without a valid stored time, with one in the future (a clock set back), or 336 hours
// after it.
export function reminderDue(stored: string | null, now: number): boolean {
  if (stored === null || !/^\d+$/.test(stored)) return true;
  const last = Number(stored);
  if (!Number.isSafeInteger(last) || last > now) return true;
  return now - last >= REMINDER_INTERVAL_MS;
}

// Decides the reminder at start: true (and the time stored) when it is shown.
export function takeReminder(now: number): boolean {
  if (!reminderDue(readRaw(PREF_KEYS.updatesReminderLast), now)) return false;
  writeRaw(PREF_KEYS.updatesReminderLast, String(now));
  return true;
}

// The manual download page for this build's channel and platform: the beta releases for "beta", otherwise
// the installation help of the user's own system (Windows, macOS or Linux).
export function manualDownloadUrl(channel: string, platform: string): string {
  if (channel === "beta") return "https://kivora.app/releases/beta";
  const p = platform.toLowerCase();
  if (p.includes("win")) return "https://kivora.app/install/windows";
  if (p.includes("mac") || p.includes("darwin") || /iphone|ipad|ipod/.test(p)) return "https://kivora.app/install/macos";
  return "https://kivora.app/install/linux";
}

export interface FoundUpdate {
  version: string;
  body: string | null;
}

// An answer of the update service as an update, or null for none.
export function foundUpdate(answer: unknown): FoundUpdate | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { version, body } = answer as { version?: unknown; body?: unknown };
  if (typeof version !== "string" || version === "") return null;
  return { version, body: typeof body === "string" ? body : null };
}

// The percentage of a download, shown only when the content length is known and not 0.
export function downloadPercent(received: number, contentLength: number | null): number | null {
  if (!contentLength) return null;
  return Math.round((received / contentLength) * 100);
}
