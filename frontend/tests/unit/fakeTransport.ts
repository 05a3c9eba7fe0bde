import type { KivoraTransport, Unlisten } from "../../src/shell/bridge/transport";

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

// A transport that records calls and answers from a script: a function per command name (throwing
// rejects with the thrown value); unknown names reject with the native "not found" text.
export class FakeTransport implements KivoraTransport {
  calls: Call[] = [];
  log: string[] = [];
  listeners = new Map<string, Set<(p: unknown) => void>>();
  constructor(public answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {}

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    this.log.push(`invoke ${name}`);
    const answer = this.answers[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(args);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    this.log.push(`listen ${event}`);
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)!.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }
}
