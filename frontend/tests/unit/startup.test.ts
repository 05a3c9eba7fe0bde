import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/shell/bridge/transport";
import { startUp } from "../../src/shell/startup";
import { FakeTransport } from "./fakeTransport";

afterEach(() => setTransport(undefined));

describe("start-up", () => {
  it("subscribes to open-document before draining the queue, then the quit and menu events", async () => {
    const t = new FakeTransport({
      set_unsaved_state: () => null,
      menu_sync: () => null,
      take_pending_open_paths: () => ["/docs/a.pdf", "/docs/b.eml"],
    });
    setTransport(t);
    const opened: string[] = [];
    const menus: string[] = [];
    let quits = 0;
    const stop = await startUp({
      openDocument: (p) => opened.push(p),
      quitRequested: () => quits++,
      menu: (id) => menus.push(id),
    });
    expect(t.log).toEqual([
      "invoke set_unsaved_state",
      "invoke menu_sync",
      "listen open-document",
      "invoke take_pending_open_paths",
      "listen quit-requested",
      "listen menu",
    ]);
    expect(t.calls[0].args).toEqual({ unsaved: false });
    expect(t.calls[1].args).toEqual({
      documentOpen: false,
      tool: "cursor",
      panels: { thumbnails: false, outline: false, form: false, comments: false, sign_pades: false },
    });
    expect(opened).toEqual(["/docs/a.pdf", "/docs/b.eml"]);
    t.emit("open-document", "/docs/c.pdf");
    t.emit("quit-requested", null);
    t.emit("menu", "find_next");
    expect(opened).toEqual(["/docs/a.pdf", "/docs/b.eml", "/docs/c.pdf"]);
    expect(quits).toBe(1);
    expect(menus).toEqual(["find_next"]);
    stop();
    t.emit("menu", "open");
    expect(menus).toEqual(["find_next"]);
  });

  it("goes on when commands are not served yet", async () => {
    const t = new FakeTransport();
    setTransport(t);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await expect(startUp({ openDocument: () => {}, quitRequested: () => {}, menu: () => {} })).resolves.toBeTypeOf("function");
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});
