// The in-app message and confirmation queue: one request is shown at a time, the others wait in order.

export interface NotifyRequest {
  id: number;
  kind: "notify";
  message: string;
  title: string;
  answer: () => void;
}

export interface AskRequest {
  id: number;
  kind: "ask";
  message: string;
  title: string;
  confirmLabel: string;
  cancelLabel: string;
  destructive: boolean;
  answer: (confirmed: boolean) => void;
}

export type DialogRequest = NotifyRequest | AskRequest;

export interface AskOptions {
  title?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

type Listener = (current: DialogRequest | null) => void;

export class DialogQueue {
  private current: DialogRequest | null = null;
  private nextId = 1;
  private waiting: DialogRequest[] = [];
  private listeners = new Set<Listener>();

  // A message with one "OK" button; resolves when dismissed.
  notify(message: string, title = "Kivora"): Promise<void> {
    return new Promise((resolve) => this.enqueue({ id: this.nextId++, kind: "notify", message, title, answer: resolve }));
  }

  // A question; resolves true for confirm, false for cancel, Escape or closing.
  ask(message: string, options: AskOptions = {}): Promise<boolean> {
    return new Promise((resolve) =>
      this.enqueue({
        id: this.nextId++,
        kind: "ask",
        message,
        title: options.title ?? "Please confirm",
        confirmLabel: options.confirmLabel ?? "OK",
        cancelLabel: options.cancelLabel ?? "Cancel",
        destructive: options.destructive ?? false,
        answer: resolve,
      }),
    );
  }

  // The request on screen, if any.
  showing(): DialogRequest | null {
    return this.current;
  }

  // True while any request is showing: shortcuts and menu events are then ignored.
  busy(): boolean {
    return this.current !== null;
  }

  // Answers the request on screen (confirmed is ignored for notify) and shows the next one.
  answer(confirmed: boolean): void {
    const request = this.current;
    if (!request) return;
    this.current = this.waiting.shift() ?? null;
    this.emit();
    if (request.kind === "notify") request.answer();
    else request.answer(confirmed);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private enqueue(request: DialogRequest): void {
    if (this.current) {
      this.waiting.push(request);
      return;
    }
    this.current = request;
    this.emit();
  }

  private emit(): void {
    for (const l of this.listeners) l(this.current);
  }
}

// The application's one queue.
export const dialogs = new DialogQueue();
export const notify = (message: string, title?: string) => dialogs.notify(message, title);
export const ask = (message: string, options?: AskOptions) => dialogs.ask(message, options);
