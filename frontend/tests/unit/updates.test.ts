import { describe, expect, it } from "vitest";
import { downloadPercent, foundUpdate, manualDownloadUrl, reminderDue, REMINDER_INTERVAL_MS } from "../../src/shell/updates/updates";

const HOUR = 3_600_000;

describe("updates", () => {
  it("reminds at most every 336 hours, and at once after the clock went back or without a stored time", () => {
    const now = 1_800_000_000_000;
    const cases: [string | null, boolean][] = [
      [null, true],
      ["", true],
      ["soon", true],
      ["-5", true],
      [String(now - 335 * HOUR), false],
      [String(now - 336 * HOUR), true],
      [String(now - REMINDER_INTERVAL_MS + 1), false],
      [String(now + 1000), true], // a clock set back
      ["99999999999999999999", true],
    ];
    for (const [stored, due] of cases) expect(reminderDue(stored, now), String(stored)).toBe(due);
  });

  it("sends each system to its own installation page", () => {
    const cases: [string, string, string][] = [
      ["stable", "Linux x86_64", "https://kivora.app/install/linux"],
      ["stable", "", "https://kivora.app/install/linux"],
      ["stable", "Win32", "https://kivora.app/install/windows"],
      ["stable", "MacIntel", "https://kivora.app/install/macos"],
      ["beta", "Linux x86_64", "https://kivora.app/releases/beta"],
    ];
    for (const [channel, platform, url] of cases) expect(manualDownloadUrl(channel, platform), platform).toBe(url);
  });

  it("reads the service's answer and the download's percentage", () => {
    expect(foundUpdate(null)).toBeNull();
    expect(foundUpdate({ version: "" })).toBeNull();
    expect(foundUpdate({ version: "5.6.0", body: "notes\nmore" })).toEqual({ version: "5.6.0", body: "notes\nmore" });
    expect(downloadPercent(50, null)).toBeNull();
    expect(downloadPercent(50, 0)).toBeNull();
    expect(downloadPercent(1, 3)).toBe(33);
  });
});
