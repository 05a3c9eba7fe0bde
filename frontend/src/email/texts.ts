// The e-mail import's fixed texts, the name its PDF opens under, and the notice shown above that PDF.
import type { Rendering } from "./render";

export const MAX_EMAIL_BYTES = 128 * 1024 * 1024;
// What the e-mail view draws at most: the page limit holds the drawing, these hold the work before it (a
// body of one line is cleaned and wrapped whole before its first page is drawn).
export const MAX_BODY_CHARS = 2_000_000;
export const MAX_HTML_CHARS = 8_000_000;
export const MAX_HEADER_CHARS = 20_000;
export const MAX_LISTED_ATTACHMENTS = 500;
const count = (n: number) => n.toLocaleString("en-US");

export const emailTexts = {
  converted: "Converted email to a redactable PDF (in memory — nothing written to disk until you save).",
  remote: "Remote content was not loaded.",
  fromHtml: "HTML body rendered as text.",
  attachments: (n: number) => `${n} attachment(s) listed, not extracted.`,
  replaced: (n: number, mark: string) => `${n} character(s) the font cannot draw shown as "${mark}".`,
  tooLarge: `the email is too large to convert (more than ${MAX_EMAIL_BYTES / 1048576} MiB)`,
  bodyTooLong: `the email's text is too long to convert (more than ${count(MAX_BODY_CHARS)} characters)`,
  htmlTooLong: `the email's HTML body is too long to convert (more than ${count(MAX_HTML_CHARS)} characters)`,
  headerTooLong: `the email's sender, recipients, subject or date are too long to convert (more than ${count(MAX_HEADER_CHARS)} characters)`,
  moreAttachments: (n: number) => `… and ${n} more attachment(s), not listed`,
  banner: (notice: string) => `📧 ${notice}`,
  dismiss: "dismiss",
};

// ".../Mail.EML" → ".../Mail.eml.pdf": only a name for tabs and outputs, never written.
export function emailDocumentPath(path: string): string {
  return path.replace(/\.eml$/i, "") + ".eml.pdf";
}

export const isEmailPath = (path: string) => /\.eml$/i.test(path);

export function emailNotice(r: Pick<Rendering, "fromHtml" | "attachments" | "replaced" | "mark">): string {
  const parts = [emailTexts.converted, emailTexts.remote];
  if (r.fromHtml) parts.push(emailTexts.fromHtml);
  if (r.attachments > 0) parts.push(emailTexts.attachments(r.attachments));
  if (r.replaced > 0) parts.push(emailTexts.replaced(r.replaced, r.mark));
  return parts.join(" ");
}

// Parses and draws the message; every failure is an Error whose message says what went wrong.
