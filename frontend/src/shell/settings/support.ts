// Sending a support message: the trimmed subject and message with the application version and the web
// view's user-agent text, never document content or a path.

export const SUPPORT_ENDPOINT = "https://kivora.app/api/support";
export const SUPPORT_EMAIL = "support@kivora.app";
export const SUPPORT_PAGE = "https://kivora.app/support";
export const SUBJECT_MAX = 150;
export const MESSAGE_MAX = 4000;

export type Post = (url: string, body: unknown) => Promise<{ status: number; body: string }>;

export function canSend(subject: string, message: string, version: string | null, sending: boolean): boolean {
  return subject.trim() !== "" && message.trim() !== "" && version !== null && !sending;
}

// Resolves on success; rejects with "server responded <status>" or "no support endpoint".
export async function sendSupportMessage(post: Post, subject: string, message: string, version: string, os: string): Promise<void> {
  const answer = await post(SUPPORT_ENDPOINT, { subject: subject.trim(), message: message.trim(), version, os });
  if (answer.status < 200 || answer.status > 299) throw new Error(`server responded ${answer.status}`);
  let ok = false;
  try {
    ok = (JSON.parse(answer.body) as { ok?: unknown })?.ok === true;
  } catch {
    ok = false;
  }
  if (!ok) throw new Error("no support endpoint");
}
