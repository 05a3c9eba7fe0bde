// One try of the open password: the decrypted bytes, a wrong password (ask again), or a failure that ends
// the open.
import { WrongPasswordError } from "../bridge/errors";

export type PasswordTry = { kind: "ok"; bytes: Uint8Array } | { kind: "wrong" } | { kind: "failed"; error: unknown };

export async function tryPassword(
  decrypt: (bytes: Uint8Array, password: string) => Promise<Uint8Array>,
  bytes: Uint8Array,
  password: string,
): Promise<PasswordTry> {
  try {
    return { kind: "ok", bytes: await decrypt(bytes, password) };
  } catch (e) {
    if (e instanceof WrongPasswordError) return { kind: "wrong" };
    return { kind: "failed", error: e };
  }
}

export function passwordPromptText(name: string): string {
  return `\u201c${name}\u201d is password-protected. Enter its open password to view and redact it.`;
}
