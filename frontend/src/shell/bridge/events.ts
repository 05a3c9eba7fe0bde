import { transport, type Unlisten } from "./transport";

// The events the native half sends to the window `main`.
export type NativeEvent = "open-document" | "menu" | "quit-requested" | "check-progress";

// Subscribes; resolves with the unsubscribe function once the subscription stands.
export function listen<T = unknown>(event: NativeEvent, handler: (payload: T) => void): Promise<Unlisten> {
  return transport().listen(event, (payload) => handler(payload as T));
}
