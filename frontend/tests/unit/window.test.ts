import { afterEach, describe, expect, it, vi } from "vitest";
import { WrongPasswordError } from "../../src/shell/bridge/errors";
import { dialogs } from "../../src/shell/dialogs/dialogQueue";
import { WindowController, type WindowServices } from "../../src/shell/window/controller";
import { decideShortcut, type KeyInput } from "../../src/shell/menu/shortcuts";
import { menuItemActs, type MenuConditions } from "../../src/shell/menu/menuTable";
import { shortcutText } from "../../src/shell/menu/keys";
import * as prefs from "../../src/shell/prefs";
import { canSend, sendSupportMessage } from "../../src/shell/settings/support";

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function services(over: Partial<WindowServices> = {}): WindowServices & { log: string[] } {
  const log: string[] = [];
  return {
    log,
    readFileBytes: async (p) => {
      log.push(`read ${p}`);
      if (p.includes("broken")) throw "read refused: broken";
      return new Uint8Array([p.length]);
    },
    convertEmail: async () => {
      throw new Error("no email conversion here");
    },
    probePdf: async () => "ok",
    decryptPdf: async () => new Uint8Array([9]),
    pickOpenPath: async () => null,
    checkPdf: () => new Promise(() => undefined),
    pickCheckPath: async () => null,
    messageBox: async () => null,
    exitProcess: async (c) => void log.push(`exit ${c}`),
    setUnsavedState: async (u) => void log.push(`unsaved ${u}`),
    menuSync: async (d, t) => void log.push(`menu_sync ${d} ${t}`),
    save: async () => true,
    openUrl: async () => undefined,
    ...over,
  };
}

// Answers every in-app dialog as it appears, recording it.
function autoAnswer(confirm: boolean) {
  const shown: string[] = [];
  const stop = dialogs.subscribe((r) => {
    if (!r) return;
    shown.push(`${r.title}: ${r.message}`);
    queueMicrotask(() => dialogs.answer(confirm));
  });
  return { shown, stop };
}

afterEach(() => prefs.setPreferenceStore(undefined));

describe("opening", () => {
  it("opens queued paths in order even when one fails, and switches to a path already open", async () => {
    prefs.setPreferenceStore(memoryStore());
    const s = services();
    const c = new WindowController(s);
    const answered = autoAnswer(true);
    await Promise.all(["/d/a.pdf", "/d/broken.pdf", "/d/c.pdf", "/d/a.pdf"].map((p) => c.enqueueOpen(p)));
    answered.stop();
    expect(s.log.filter((l) => l.startsWith("read"))).toEqual(["read /d/a.pdf", "read /d/broken.pdf", "read /d/c.pdf", "read /d/a.pdf"]);
    expect(answered.shown).toEqual(["Could not open file: read refused: broken"]);
    expect(c.state.ws.tabs.length).toBe(2);
    expect(c.state.ws.doc?.path).toBe("/d/a.pdf");
    expect(c.state.opening).toBe(false);
  });

  it("opens a check tab when PDFs do not open in Edit; a stored 'yes' counts as the default", async () => {
    prefs.setPreferenceStore(memoryStore({ "kivora.alwaysOpenInEdit": "false" }));
    const c = new WindowController(services());
    await c.enqueueOpen("/d/x.pdf");
    expect(c.state.ws.tabs.map((t) => t.kind)).toEqual(["check"]);
    prefs.setPreferenceStore(memoryStore({ "kivora.alwaysOpenInEdit": "yes" }));
    await c.enqueueOpen("/d/x.pdf");
    expect(c.state.ws.tabs.map((t) => t.kind)).toEqual(["check", "document"]);
  });

  it("asks for the password until it is right, and a cancel ends the open silently", async () => {
    prefs.setPreferenceStore(memoryStore());
    const tries: string[] = [];
    const c = new WindowController(
      services({
        probePdf: async () => "password",
        decryptPdf: async (_b, pw) => {
          tries.push(pw);
          if (pw !== "right") throw new WrongPasswordError();
          return new Uint8Array([7]);
        },
      }),
    );
    const open = c.enqueueOpen("/d/locked.pdf");
    await vi.waitFor(() => expect(c.state.password).not.toBeNull());
    expect(c.state.password).toEqual({ name: "locked.pdf", wrong: false, trying: false });
    c.answerPassword("wrong");
    await vi.waitFor(() => expect(c.state.password?.wrong).toBe(true));
    c.answerPassword("right");
    await open;
    expect(tries).toEqual(["wrong", "right"]);
    expect(c.state.ws.doc?.sourceWasEncrypted).toBe(true);
    expect(Array.from(c.state.ws.doc!.bytes)).toEqual([7]);

    const again = c.enqueueOpen("/d/other.pdf");
    await vi.waitFor(() => expect(c.state.password).not.toBeNull());
    c.answerPassword(null);
    await again;
    expect(c.state.ws.tabs.length).toBe(1);
  });

  it("keeps the background check of a document whose close was declined", async () => {
    prefs.setPreferenceStore(memoryStore());
    const c = new WindowController(services());
    await c.enqueueOpen("/d/a.pdf");
    expect(c.state.checks.get("/d/a.pdf")?.phase).toBe("running");
    c.addRegions(0, [{ x: 1, y: 1, width: 10, height: 10 }]);
    const declined = autoAnswer(false);
    await c.closeTab(1);
    declined.stop();
    expect(declined.shown[0]).toContain("Close \u201ca.pdf\u201d? Its pending redactions and unsaved edits will be discarded.");
    expect(c.state.ws.tabs.length).toBe(1);
    expect(c.state.checks.has("/d/a.pdf")).toBe(true);
    const confirmed = autoAnswer(true);
    await c.closeTab(1);
    confirmed.stop();
    expect(c.state.ws.tabs.length).toBe(0);
    expect(c.state.checks.has("/d/a.pdf")).toBe(false);
  });
});

describe("unsaved state and quitting", () => {
  it("reports the state once per change and exits only when the prompt allows it", async () => {
    prefs.setPreferenceStore(memoryStore());
    const answers = ["Cancel", "Discard and Close"];
    const boxes: string[] = [];
    const s = services({
      messageBox: async (b) => {
        boxes.push(b.title);
        return answers.shift() ?? null;
      },
    });
    const c = new WindowController(s);
    c.start();
    expect(s.log).toEqual(["unsaved false", "menu_sync false cursor"]);
    await c.enqueueOpen("/d/a.pdf");
    c.addRegions(0, [{ x: 1, y: 1, width: 10, height: 10 }]);
    expect(s.log.filter((l) => l.startsWith("unsaved"))).toEqual(["unsaved false", "unsaved true"]);
    await c.quitRequested();
    expect(s.log).not.toContain("exit 0");
    await c.quitRequested();
    expect(boxes).toEqual(["Unsaved changes", "Unsaved changes"]);
    expect(s.log.slice(-2)).toEqual(["unsaved false", "exit 0"]);
  });

  it("undo takes the region away and redo brings it back", async () => {
    prefs.setPreferenceStore(memoryStore());
    const c = new WindowController(services());
    await c.enqueueOpen("/d/a.pdf");
    c.addRegions(0, [{ x: 1, y: 1, width: 10, height: 10 }]);
    c.undo();
    expect(c.state.ws.doc?.regions).toEqual([]);
    c.redo();
    expect(c.state.ws.doc?.regions.length).toBe(1);
    c.deleteRegion(0, 0);
    expect(c.state.ws.doc?.regions).toEqual([]);
    expect(c.state.ws.doc?.history.past.length).toBe(2);
  });
});

describe("the sign panel's menu item", () => {
  it("toggles the panel only with a document open, and the native menu's check mark follows it", async () => {
    prefs.setPreferenceStore(memoryStore());
    const panels: string[] = [];
    const c = new WindowController(services({ menuSync: async (_d, _t, p) => void panels.push(JSON.stringify(p)) }));
    c.start();
    c.menu("sign_pades");
    expect(c.state.panels.sign_pades).toBe(false);
    await c.enqueueOpen("/d/a.pdf");
    c.menu("sign_pades");
    expect(c.state.panels.sign_pades).toBe(true);
    c.menu("sign_pades");
    expect(c.state.panels.sign_pades).toBe(false);
    const signShown = panels.map((p) => JSON.parse(p).sign_pades);
    // At start, on opening, then the two toggles.
    expect(signShown).toEqual([false, false, true, false]);
  });
});

describe("shortcuts and menu items", () => {
  const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    inTextField: false,
    ...mods,
  });
  const linux = { apple: false, documentOpen: true, dialogShowing: false };
  it.each([
    [key("z", { ctrlKey: true }), linux, "undo"],
    [key("Z", { ctrlKey: true, shiftKey: true }), linux, "redo"],
    [key("y", { ctrlKey: true }), linux, "redo"],
    [key("z", { metaKey: true }), linux, null],
    [key("z", { metaKey: true }), { ...linux, apple: true }, "undo"],
    [key("z", { ctrlKey: true, inTextField: true }), linux, null],
    [key("0", { ctrlKey: true, shiftKey: true }), linux, "zoom_fit"],
    [key("0", { ctrlKey: true, altKey: true }), linux, "zoom_fit_width"],
    [key("=", { ctrlKey: true }), linux, "zoom_in"],
    [key("Tab", { ctrlKey: true, shiftKey: true }), linux, "prev_tab"],
    [key("Tab", { ctrlKey: true, altKey: true }), linux, null],
    [key("PageDown"), linux, "next_page"],
    [key("Home", { inTextField: true }), linux, null],
    [key("p", { ctrlKey: true }), { ...linux, documentOpen: false }, "print"],
    [key("f", { ctrlKey: true }), { ...linux, documentOpen: false }, null],
    [key("z", { ctrlKey: true }), { ...linux, dialogShowing: true }, null],
  ])("%o with %o asks for %s", (input, ctx, action) => {
    expect(decideShortcut(input, ctx).action).toBe(action);
  });

  it("takes Mod+P from the web view even while a dialog shows", () => {
    expect(decideShortcut(key("p", { ctrlKey: true }), { ...linux, dialogShowing: true })).toEqual({
      action: null,
      preventDefault: true,
    });
  });

  const base: MenuConditions = {
    documentOpen: true,
    opening: false,
    working: false,
    blockingDialog: false,
    verifying: false,
    detecting: false,
    hasMatches: false,
    focusInTextField: false,
    pageCount: 3,
    currentPageLaidOut: true,
  };
  it.each([
    ["page_delete", base, true],
    ["page_delete", { ...base, pageCount: 1 }, false],
    ["save", { ...base, working: true }, false],
    ["open", { ...base, opening: true }, false],
    ["zoom_in", { ...base, focusInTextField: true }, false],
    ["tool_redact", { ...base, documentOpen: false }, false],
    ["about", { ...base, documentOpen: false, working: true }, true],
    ["find_next", base, false],
    ["no_such_item", base, false],
    ["constructor", base, false],
  ])("menu item %s with %o acts: %s", (id, c, acts) => {
    expect(menuItemActs(id, c)).toBe(acts);
  });

  it.each([
    ["Undo (⌘Z)", "Undo (Ctrl+Z)"],
    ["Redo (⇧⌘Z / Ctrl+Y)", "Redo (Ctrl+Shift+Z / Ctrl+Y)"],
    ["Actual size (⌘0)", "Actual size (Ctrl+0)"],
    ["Delete page 2? This can be undone with ⌘Z.", "Delete page 2? This can be undone with Ctrl+Z."],
  ])("shows %s as %s off Apple platforms", (apple, other) => {
    expect(shortcutText(apple, false)).toBe(other);
    expect(shortcutText(apple, true)).toBe(apple);
  });
});

describe("preferences", () => {
  it.each([
    ["alwaysOpenInEdit", undefined, true],
    ["alwaysOpenInEdit", "yes", true],
    ["alwaysOpenInEdit", "false", false],
    ["searchableOutput", "TRUE", true],
    ["anchorProof", undefined, false],
    ["anchorProof", "true", true],
    ["preserveMetadata", "1", false],
    ["acceptInApp", "false", false],
  ] as const)("%s stored as %s reads %s", (name, stored, value) => {
    prefs.setPreferenceStore(memoryStore(stored === undefined ? {} : { [prefs.PREF_KEYS[name]]: stored }));
    expect(prefs.readFlag(name)).toBe(value);
  });

  it("gives defaults when storage fails and drops failed writes", () => {
    prefs.setPreferenceStore({
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    });
    expect(prefs.readFlag("alwaysOpenInEdit")).toBe(true);
    expect(prefs.readOutputNameTemplate()).toBe("{name}.redacted");
    expect(() => prefs.writeFlag("anchorProof", true)).not.toThrow();
  });

  it.each([
    [null, "{name}.redacted"],
    ["   ", "{name}.redacted"],
    ["{name}-clean", "{name}-clean"],
  ])("the output name template %s reads %s", (stored, value) => {
    expect(prefs.parseOutputNameTemplate(stored)).toBe(value);
  });

  it("reads the stored records and falls back on anything malformed", () => {
    const builtIn = [{ id: "b1", label: "Privileged", builtIn: true }];
    expect(prefs.parseExemptionCodes('[{"id":"x","label":"X","builtIn":false}]', builtIn)).toEqual([
      { id: "x", label: "X", builtIn: false },
    ]);
    expect(prefs.parseExemptionCodes('[{"id":1}]', builtIn)).toBe(builtIn);
    expect(prefs.parseFirstExportNotice('{"major":5,"shownAt":"2026-01-01T00:00:00Z"}')).toEqual({
      major: 5,
      shownAt: "2026-01-01T00:00:00Z",
    });
    expect(prefs.parseFirstExportNotice("{")).toBeNull();
    expect(prefs.parseReminderLast("1700000000000")).toBe(1700000000000);
    expect(prefs.parseReminderLast("-5")).toBeNull();
  });
});

describe("support message", () => {
  it("sends exactly the trimmed texts, the version and the user agent", async () => {
    const sent: unknown[] = [];
    await sendSupportMessage(
      async (_url, body) => {
        sent.push(body);
        return { status: 200, body: '{"ok":true}' };
      },
      "  Hello ",
      " Help me\n",
      "5.5.0",
      "UA",
    );
    expect(sent).toEqual([{ subject: "Hello", message: "Help me", version: "5.5.0", os: "UA" }]);
  });

  it.each([
    [500, '{"ok":true}', "server responded 500"],
    [200, "<html>", "no support endpoint"],
    [200, '{"ok":"yes"}', "no support endpoint"],
  ])("status %i with body %s fails with %s", async (status, body, text) => {
    await expect(sendSupportMessage(async () => ({ status, body }), "s", "m", "1", "ua")).rejects.toThrow(text);
  });

  it.each([
    ["s", "m", "1.0", false, true],
    [" ", "m", "1.0", false, false],
    ["s", "m", null, false, false],
    ["s", "m", "unknown", false, true],
    ["s", "m", "1.0", true, false],
  ])("Send with %s / %s / version %s / sending %s is enabled: %s", (s, m, v, sending, enabled) => {
    expect(canSend(s, m, v, sending)).toBe(enabled);
  });
});

describe("checks of a file", () => {
  it("shares one native check between the strip and a check screen of the same path", async () => {
    prefs.setPreferenceStore(memoryStore());
    let calls = 0;
    let answer: (r: unknown) => void = () => undefined;
    const c = new WindowController(
      services({
        checkPdf: () => {
          calls++;
          return new Promise((resolve) => (answer = resolve));
        },
      }),
    );
    await c.enqueueOpen("/d/a.pdf");
    const screen = c.checkOnce("/d/a.pdf");
    expect(calls).toBe(1);
    answer({ state: "safe_to_send" });
    await expect(screen).resolves.toEqual({ state: "safe_to_send" });
    await vi.waitFor(() => expect(c.state.checks.get("/d/a.pdf")?.phase).toBe("done"));
    // Settled: the next request starts a new check.
    void c.checkOnce("/d/a.pdf");
    expect(calls).toBe(2);
  });

  it.each([
    ["yes", "document"],
    ["true", "document"],
    ["false", "check"],
  ])("with the preference %s a PDF opens as a %s tab", async (value, kind) => {
    const store = memoryStore();
    store.setItem("kivora.alwaysOpenInEdit", value);
    prefs.setPreferenceStore(store);
    const c = new WindowController(services());
    await c.enqueueOpen("/d/a.pdf");
    expect(c.state.ws.tabs.map((t) => t.kind)).toEqual([kind]);
  });

  it("keeps a check screen's result in its tab and replaces the tab by the editor on Open in Edit", async () => {
    const store = memoryStore();
    store.setItem("kivora.alwaysOpenInEdit", "false");
    prefs.setPreferenceStore(store);
    const c = new WindowController(services());
    await c.enqueueOpen("/d/a.pdf");
    const tab = c.state.ws.tabs[0];
    c.storeCheckResult(tab.id, { state: "needs_review" });
    expect(c.state.ws.tabs[0]).toMatchObject({ kind: "check", result: { state: "needs_review" } });
    await c.openCheckedInEditor(tab.id, "/d/a.pdf");
    expect(c.state.ws.tabs.map((t) => t.kind)).toEqual(["document"]);
    expect(c.state.checks.has("/d/a.pdf")).toBe(false); // no second check
  });
});
