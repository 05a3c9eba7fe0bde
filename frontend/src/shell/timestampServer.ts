// A timestamp server the program has not used in this session: the program asks about it in its own box, and
// opens that box only for a press of the user's own, spent on it. The press is the one on "Use this server…"
// in the question asked here first; the press that began the export or the signing is not used for it.
import { ask } from "./dialogs/dialogQueue";
import { confirmTimestampServer } from "./bridge/commands";

export const timestampServerTexts = {
  title: "Timestamp server",
  question: (url: string) =>
    `This timestamp server has not been used in this session:\n\n${url}\n\nKivora will show its address and ask you to confirm it.`,
  confirm: "Use this server…",
};

const DEFAULT_SERVER = "https://freetsa.org/tsr";
// The servers the program confirmed while this page was open.
const confirmedHere = new Set<string>([DEFAULT_SERVER]);

export interface TimestampServerServices {
  ask(message: string, options: { title: string; confirmLabel: string }): Promise<boolean>;
  // The program's answer: true once the user said yes in its box (at once for a server it knows).
  confirmTimestampServer(url: string): Promise<boolean>;
}

export const nativeTimestampServer: TimestampServerServices = {
  ask: (message, options) => ask(message, options),
  confirmTimestampServer,
};

// True when requests may go to url: false when the user declined here or in the program's box.
export async function timestampServerAllowed(url: string, s: TimestampServerServices = nativeTimestampServer): Promise<boolean> {
  if (confirmedHere.has(url)) return true;
  const T = timestampServerTexts;
  if (!(await s.ask(T.question(url), { title: T.title, confirmLabel: T.confirm }))) return false;
  if (!(await s.confirmTimestampServer(url))) return false;
  confirmedHere.add(url);
  return true;
}
