import { transport } from "./transport";

// The five commands that answer raw bytes.
export const BYTE_COMMANDS: ReadonlySet<string> = new Set([
  "read_file_bytes",
  "candidate_bytes",
  "pending_delivery_bytes",
  "encrypt_pdf",
  "decrypt_pdf",
]);

// Byte buffers inside the argument object are handed to the message layer as Uint8Array, which carries
// them packed (the desktop shell: one base64 text each) or as arrays of integers 0-255 (the loopback test
// server); key-value maps become plain objects. Records passed through keep their own keys.
export function toWire(value: unknown): unknown {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof Map) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of value) out[String(k)] = toWire(v);
    return out;
  }
  if (Array.isArray(value)) return value.map(toWire);
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = toWire(v);
    return out;
  }
  return value;
}

// A byte answer as a byte buffer, whether it arrived as raw bytes or as an array of numbers.
export function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("the native side answered no bytes");
}

// The one calling convention of every command: resolves with the answer, rejects with the native error
// text (a string).
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await transport().invoke(name, toWire(args) as Record<string, unknown>);
  if (BYTE_COMMANDS.has(name)) return toBytes(answer) as T;
  return answer as T;
}
