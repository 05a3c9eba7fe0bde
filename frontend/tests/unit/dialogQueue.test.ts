import { describe, expect, it } from "vitest";
import { DialogQueue } from "../../src/shell/dialogs/dialogQueue";

describe("dialog queue", () => {
  it("shows one request at a time, in order", async () => {
    const q = new DialogQueue();
    const seen: (string | null)[] = [];
    q.subscribe((r) => seen.push(r ? r.message : null));
    const first = q.notify("one");
    const second = q.notify("two");
    expect(q.showing()?.message).toBe("one");
    expect(q.showing()?.title).toBe("Kivora");
    expect(q.busy()).toBe(true);
    q.answer(true);
    await first;
    expect(q.showing()?.message).toBe("two");
    q.answer(true);
    await second;
    expect(q.busy()).toBe(false);
    expect(seen).toEqual(["one", "two", null]);
  });

  it("ask resolves true only for confirm, with its defaults", async () => {
    const q = new DialogQueue();
    const yes = q.ask("Really?");
    const shown = q.showing();
    expect(shown?.kind).toBe("ask");
    if (shown?.kind === "ask") {
      expect(shown.title).toBe("Please confirm");
      expect(shown.confirmLabel).toBe("OK");
      expect(shown.cancelLabel).toBe("Cancel");
      expect(shown.destructive).toBe(false);
    }
    q.answer(true);
    expect(await yes).toBe(true);
    const no = q.ask("Delete?", { confirmLabel: "Delete", destructive: true });
    q.answer(false); // cancel, Escape or closing
    expect(await no).toBe(false);
  });
});
