// What the e-mail import takes from the MIME parser's result: the sender and recipients as display texts
// (address groups flattened into their members), subject, date, bodies and the list of attachments.
import type { Address, Attachment, Email } from "postal-mime";

export interface EmailAttachment {
  filename: string;
  mimeType: string;
  size: number; // bytes of its content
  inline: boolean;
}

export interface EmailRecord {
  from: string;
  to: string[];
  cc: string[];
  subject: string;
  date: string;
  text: string | null;
  html: string | null;
  attachments: EmailAttachment[];
}

// "name <address>" when both are there, else whichever is.
export function mailboxText(name: string | undefined, address: string | undefined): string {
  const n = (name ?? "").trim();
  const a = (address ?? "").trim();
  if (n && a) return `${n} <${a}>`;
  return a || n;
}

export function addressTexts(list: readonly Address[] | undefined): string[] {
  const out: string[] = [];
  for (const entry of list ?? []) {
    const members = entry.group ? entry.group : [entry];
    for (const m of members) {
      const t = mailboxText(m.name, m.address);
      if (t) out.push(t);
    }
  }
  return out;
}

function contentSize(content: Attachment["content"]): number {
  if (typeof content === "string") return new TextEncoder().encode(content).length;
  return content.byteLength;
}

export function emailRecord(email: Email): EmailRecord {
  const from = email.from ? mailboxText(email.from.name, email.from.address) : "";
  return {
    from,
    to: addressTexts(email.to),
    cc: addressTexts(email.cc),
    subject: email.subject ?? "",
    date: email.date ?? "",
    text: email.text ?? null,
    html: email.html ?? null,
    attachments: email.attachments.map((a) => ({
      filename: a.filename || "(unnamed)",
      mimeType: a.mimeType,
      size: contentSize(a.content),
      inline: a.disposition === "inline" || a.related === true,
    })),
  };
}
