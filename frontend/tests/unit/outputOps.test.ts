import { describe, expect, it } from "vitest";
import { newDocument, type DocumentState } from "../../src/shell/documents/model";
import * as hist from "../../src/shell/documents/history";
import {
  defaultOutputPath,
  noteTexts,
  OutputOperations,
  parsePageRange,
  policyDecision,
  policyTexts,
  printTexts,
  type OutputAction,
  type OutputKind,
  type OutputServices,
} from "../../src/output/outputOps";
import { textPdf } from "./pdfText";
import { recordingOutputServices } from "./outputHarness";
import { quietWindowServices } from "./quietWindow";
import { WindowController } from "../../src/shell/window/controller";
import { tabDocument } from "../../src/shell/documents/workspace";

describe("page ranges", () => {
  it("reads lists and ranges against the page count", () => {
    const cases: [string, number, number[] | string][] = [
      ["1-3, 5", 5, [1, 2, 3, 5]],
      ["5-3", 5, [3, 4, 5]],
      ["2 - 4", 5, [2, 3, 4]],
      ["1,,2", 3, [1, 2]],
      ["3-1, 2", 3, [1, 2, 3]],
      [" 2 ", 3, [2]],
      ["", 3, "Enter one or more pages, e.g. 1-3, 5"],
      [" , ", 3, "Enter one or more pages, e.g. 1-3, 5"],
      ["1", 0, "No pages to print"],
      ["0", 3, "Pages must be between 1 and 3"],
      ["0-2", 3, "Pages must be between 1 and 3"],
      ["2-4", 3, "Pages must be between 1 and 3"],
      ["3a", 3, '"3a" isn\'t a valid page or range'],
      ["2-x", 3, '"2-x" isn\'t a valid page or range'],
      ["1-2-3", 3, '"1-2-3" isn\'t a valid page or range'],
      ["-1", 3, '"-1" isn\'t a valid page or range'],
    ];
    for (const [text, count, want] of cases) {
      const got = parsePageRange(text, count);
      expect(got.error ?? got.pages, text).toEqual(want);
    }
  });
});

describe("the password-protect policy", () => {
  it("decides per output kind", () => {
    const cases: [OutputKind, boolean, string, string][] = [
      ["save", false, "", "unchanged"],
      ["png", false, "", "unchanged"],
      ["save", true, "pw", "encrypt:pw"],
      ["extract", true, "pw", "encrypt:pw"],
      ["save", true, "", policyTexts.noPassword],
      ["extract", true, "", policyTexts.noPassword],
      // PNG is refused with its own text, also without a password
      ["png", true, "", policyTexts.png],
      ["png", true, "pw", policyTexts.png],
      ["sign", true, "pw", policyTexts.sign],
      ["print-hand-off", true, "pw", policyTexts.printHandOff],
    ];
    for (const [kind, protect, password, want] of cases) {
      const d = policyDecision(kind, protect, password);
      expect(d.kind === "refuse" ? d.text : d.kind === "encrypt" ? `encrypt:${d.password}` : d.kind, kind).toBe(want);
    }
  });

  it("forms the default output path", () => {
    const cases: [string, string][] = [
      ["/docs/Report.pdf", "/docs/Report.edited.pdf"],
      ["/docs/Report", "/docs/Report.edited.pdf"],
      ["/docs/.hidden", "/docs/.hidden.edited.pdf"],
      ["/docs.v2/Report", "/docs.v2/Report.edited.pdf"],
      ["C:\\docs\\a.b.pdf", "C:\\docs\\a.b.edited.pdf"],
    ];
    for (const [source, want] of cases) expect(defaultOutputPath(source, ".edited.pdf")).toBe(want);
  });
});

// A window holding one document, services that record what they were asked, and a guard that stops the
// actions named in `blocked`.
function harness(opts: { protect?: boolean; password?: string; blocked?: OutputAction[]; handOff?: boolean; encrypted?: boolean; pages?: number } = {}) {
  const calls: string[] = [];
  let doc: DocumentState | null = {
    ...newDocument("/docs/Report.pdf", textPdf([{ lines: ["one"] }, { lines: ["two"] }, { lines: ["three"] }]), opts.encrypted ?? false),
    pageCount: opts.pages ?? 3,
  };
  const timers: (() => void)[] = [];
  const window = {
    state: { working: false, ws: { get doc() { return doc; }, activeId: 1 } },
    note: null as string | null,
    setWorking(w: boolean) {
      window.state.working = w;
    },
    setStatusNote(n: string | null) {
      window.note = n;
    },
    updateDocument(u: (d: DocumentState) => DocumentState) {
      doc = u(doc!);
    },
    updateDocumentOfTab(_tab: number, u: (d: DocumentState) => DocumentState) {
      doc = u(doc!);
      return true;
    },
  };
  const answers = { path: "/out/Report.edited.pdf" as string | null, stripped: false, confirm: true, native: false, printError: null as string | null };
  const printed: Uint8Array[] = [];
  const printedPages: (number[] | null)[] = [];
  const services: OutputServices = {
    pickSavePath: async (p) => (calls.push(`pick ${p}`), answers.path),
    writeFileBytes: async (p, b) => (calls.push(`write ${p} ${new TextDecoder("latin1").decode(b.slice(0, 8))}`), { stripped_kivora_evidence: answers.stripped }),
    encryptPdf: async (_bytes, pw) => (calls.push(`encrypt ${pw}`), { stripped: false, pdf: new TextEncoder().encode("ENCRYPTED") }),
    printWillHandOff: async () => opts.handOff ?? true,
    printPdf: async (b, pages) => {
      printed.push(b);
      printedPages.push(pages);
      if (answers.printError) throw new Error(answers.printError);
      return { native: answers.native, stripped_kivora_evidence: answers.stripped };
    },
    refuse: async (title, text) => void calls.push(`refuse ${title}: ${text}`),
    confirm: async (text) => (calls.push(`confirm ${text}`), answers.confirm),
    notify: async (text) => void calls.push(`notify ${text}`),
    setTimeout: (f) => timers.push(f),
    clearTimeout: () => undefined,
  };
  const ops = new OutputOperations(window, {
    guard: (a) => {
      calls.push(`guard ${a}`);
      return !(opts.blocked ?? []).includes(a);
    },
    protection: () => ({ protect: opts.protect ?? false, password: opts.password ?? "" }),
  }, services);
  return { ops, calls, window, answers, printed, printedPages, timers, doc: () => doc! };
}

describe("Save", () => {
  it("writes a copy beside the source, through the guard and the policy", async () => {
    const cases: { label: string; opts: Parameters<typeof harness>[0]; saved: boolean; calls: string[] }[] = [
      {
        label: "plain",
        opts: {},
        saved: true,
        calls: ["guard save", "pick /docs/Report.edited.pdf", "write /out/Report.edited.pdf %PDF-1.7"],
      },
      {
        label: "with a password: the encrypted bytes are written",
        opts: { protect: true, password: "s3cret" },
        saved: true,
        calls: ["guard save", "encrypt s3cret", "pick /docs/Report.edited.pdf", "write /out/Report.edited.pdf ENCRYPTE"],
      },
      { label: "pending redactions", opts: { blocked: ["save"] }, saved: false, calls: ["guard save"] },
      {
        label: "protection without a password",
        opts: { protect: true },
        saved: false,
        calls: ["guard save", `refuse ${policyTexts.title}: ${policyTexts.noPassword}`],
      },
    ];
    for (const c of cases) {
      const h = harness(c.opts);
      const before = h.doc().bytes;
      expect(await h.ops.save(), c.label).toBe(c.saved);
      expect(h.calls, c.label).toEqual(c.calls);
      // The editor goes on with the unencrypted bytes, under the new path when saved.
      expect(h.doc().bytes, c.label).toBe(before);
      expect(h.doc().path, c.label).toBe(c.saved ? "/out/Report.edited.pdf" : "/docs/Report.pdf");
      expect(hist.atSavedPosition(h.doc().history), c.label).toBe(true);
      expect(h.window.state.working).toBe(false);
    }
  });

  it("a cancelled dialog saves nothing; a failure is told and changes nothing; a stripped file gets the note", async () => {
    const cancelled = harness();
    cancelled.answers.path = null;
    expect(await cancelled.ops.save()).toBe(false);
    expect(cancelled.doc().path).toBe("/docs/Report.pdf");

    const failing = harness();
    failing.ops["services"].writeFileBytes = async () => {
      throw new Error("refusing to publish the output");
    };
    expect(await failing.ops.save()).toBe(false);
    expect(failing.calls.at(-1)).toBe("notify Save failed: refusing to publish the output");
    expect(failing.doc().path).toBe("/docs/Report.pdf");

    const stripped = harness();
    stripped.answers.stripped = true;
    expect(await stripped.ops.save()).toBe(true);
    expect(stripped.window.note).toBe(noteTexts.saved);
    stripped.timers[0]();
    expect(stripped.window.note).toBe(null);
  });
});

// The save dialog is open and the file is written while the window goes on: a file opened meanwhile comes to
// the front. The saved copy belongs to the tab Save was pressed in; the document in front keeps its own.
describe("Save while another document comes to the front", () => {
  it("marks the saved copy in the tab it was made from and leaves the other tab as it was", async () => {
    const own = textPdf([{ lines: ["one"] }]);
    const other = textPdf([{ lines: ["other"] }]);
    const w = new WindowController(quietWindowServices({ readFileBytes: async (p) => (p === "/docs/Other.pdf" ? other : own) }));
    await w.openInEditor("/docs/Report.pdf", false);
    w.addRegions(0, [{ x: 1, y: 2, width: 3, height: 4 }]);
    w.clearRegions();
    expect(hist.atSavedPosition(w.state.ws.doc!.history)).toBe(false);
    const files = new Map<string, Uint8Array>();
    const services: OutputServices = {
      ...recordingOutputServices(files, []),
      pickSavePath: async (p) => {
        await w.openInEditor("/docs/Other.pdf", false);
        return p;
      },
    };
    const ops = new OutputOperations(w, { guard: () => true, protection: () => ({ protect: false, password: "" }) }, services);
    expect(await ops.save()).toBe(true);
    expect([...files.keys()]).toEqual(["/docs/Report.edited.pdf"]);
    const ws = w.state.ws;
    expect(ws.activeId).toBe(2);
    expect(tabDocument(ws, 1)!.path).toBe("/docs/Report.edited.pdf");
    expect(hist.atSavedPosition(tabDocument(ws, 1)!.history)).toBe(true);
    expect(tabDocument(ws, 2)!.path).toBe("/docs/Other.pdf");
    expect(tabDocument(ws, 2)!.bytes).toBe(other);
  });
});

describe("Print", () => {
  it("hands the document over and keeps the dialog open with what happened", async () => {
    const cases: { label: string; opts: Parameters<typeof harness>[0]; pages: number[] | null; native?: boolean; outcome: unknown; calls: string[] }[] = [
      { label: "all pages", opts: {}, pages: null, outcome: { kind: "opened", note: printTexts.allOpenedNote }, calls: ["guard print"] },
      { label: "3-1, 2 is every page", opts: {}, pages: [1, 2, 3], outcome: { kind: "opened", note: printTexts.allOpenedNote }, calls: ["guard print"] },
      { label: "a subset", opts: {}, pages: [2], outcome: { kind: "opened", note: printTexts.subsetNote + printTexts.tempCopy }, calls: ["guard print"] },
      { label: "native printing closes", opts: {}, pages: null, native: true, outcome: { kind: "closed" }, calls: ["guard print"] },
      { label: "pending redactions", opts: { blocked: ["print"] }, pages: null, outcome: { kind: "stopped" }, calls: ["guard print", "closed"] },
      {
        label: "protection on",
        opts: { protect: true, password: "pw" },
        pages: null,
        outcome: { kind: "stopped" },
        calls: ["guard print", `refuse ${policyTexts.title}: ${policyTexts.printHandOff}`, "closed"],
      },
      {
        label: "opened with a password",
        opts: { encrypted: true },
        pages: null,
        outcome: { kind: "opened", note: printTexts.allOpenedNote },
        calls: ["guard print", `confirm ${printTexts.decryptedCopy}`],
      },
      { label: "opened with a password, printed natively", opts: { encrypted: true, handOff: false }, pages: null, native: true, outcome: { kind: "closed" }, calls: ["guard print"] },
    ];
    for (const c of cases) {
      const h = harness(c.opts);
      h.answers.native = c.native ?? false;
      expect(await h.ops.print(c.pages, () => h.calls.push("closed")), c.label).toEqual(c.outcome);
      expect(h.calls, c.label).toEqual(c.calls);
    }
  });

  // Opening the dialog: the pending block and the password-protect refusal come before any page is chosen.
  it.each([
    ["nothing stands in the way", {}, true, ["guard print"]],
    ["pending redactions", { blocked: ["print"] }, false, ["guard print"]],
    ["protection on", { protect: true, password: "pw" }, false, ["guard print", `refuse ${policyTexts.title}: ${policyTexts.printHandOff}`]],
    ["protection on, printed natively", { protect: true, password: "pw", handOff: false }, true, ["guard print"]],
  ] as [string, Parameters<typeof harness>[0], boolean, string[]][])("opening the dialog with %s", async (_label, opts, opens, calls) => {
    const h = harness(opts);
    expect(await h.ops.canOpenPrint()).toBe(opens);
    expect(h.calls).toEqual(calls);
    expect(h.printed).toHaveLength(0);
  });

  it("asks the program for the chosen pages of the document's own bytes, and tells a failure", async () => {
    const h = harness();
    await h.ops.print([3, 1], () => undefined);
    // The page builds no copy of its own: the program cuts the pages from the document it knows.
    expect(h.printed[0]).toBe(h.doc().bytes);
    expect(h.printedPages).toEqual([[3, 1]]);
    await h.ops.print([1, 2, 3], () => undefined);
    expect(h.printedPages.at(-1)).toBeNull();

    const declined = harness({ encrypted: true });
    declined.answers.confirm = false;
    expect(await declined.ops.print(null, () => undefined)).toEqual({ kind: "stopped" });
    expect(declined.printed).toHaveLength(0);

    const failing = harness();
    failing.answers.printError = "open failed: no application";
    expect(await failing.ops.print(null, () => undefined)).toEqual({ kind: "failed", error: "open failed: no application" });
    expect(failing.calls.at(-1)).toBe("notify Print failed: open failed: no application");
    expect(failing.window.state.working).toBe(false);
  });
});
