// The native half's message layer as the page sees it. The desktop shell injects `window.__KIVORA__`
// before any page script runs; the loopback test server serves a script that defines the same object over
// HTTP. Nothing else in the front end touches the transport.

export type Unlisten = () => void;

export interface KivoraTransport {
  // Resolves with the JSON answer (or an ArrayBuffer for byte answers); rejects with the error text.
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves with a function that removes the listener once the subscription stands.
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __KIVORA__?: KivoraTransport;
  }
}

let override: KivoraTransport | undefined;

// Tests install their own transport here.
export function setTransport(transport: KivoraTransport | undefined): void {
  override = transport;
}

export function transport(): KivoraTransport {
  const t = override ?? (typeof window !== "undefined" ? window.__KIVORA__ : undefined);
  if (!t) throw new Error("the native command channel is not available");
  return t;
}
