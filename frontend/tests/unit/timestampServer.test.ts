import { describe, expect, it } from "vitest";
import { timestampServerAllowed, timestampServerTexts as T } from "../../src/shell/timestampServer";

// The program's box about a new server opens only after the user's own press on the question asked here,
// and a server confirmed once is not asked about again while the page stays open.
describe("timestamp server", () => {
  it.each<[string, string, boolean, boolean, boolean, string[]]>([
    ["the default server", "https://freetsa.org/tsr", true, true, true, []],
    ["declined here: the program is not asked", "https://a.example/tsr", false, true, false, ["ask https://a.example/tsr"]],
    ["declined in the program's box", "https://b.example/tsr", true, false, false, ["ask https://b.example/tsr", "box https://b.example/tsr"]],
    ["confirmed", "https://c.example/tsr", true, true, true, ["ask https://c.example/tsr", "box https://c.example/tsr"]],
    ["confirmed before", "https://c.example/tsr", true, true, true, []],
  ])("%s", async (_name, url, yesHere, yesInBox, allowed, steps) => {
    const log: string[] = [];
    const answer = await timestampServerAllowed(url, {
      ask: async (message, options) => {
        expect(message).toBe(T.question(url));
        expect(options.confirmLabel).toBe(T.confirm);
        log.push(`ask ${url}`);
        return yesHere;
      },
      confirmTimestampServer: async (u) => (log.push(`box ${u}`), yesInBox),
    });
    expect(answer).toBe(allowed);
    expect(log).toEqual(steps);
  });
});
