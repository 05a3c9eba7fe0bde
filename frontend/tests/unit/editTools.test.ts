import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/shell/bridge/transport";
import * as prefs from "../../src/shell/prefs";
import { EditTools } from "../../src/editor/find/editTools";
import type { WindowController } from "../../src/shell/window/controller";
import { findInDocument } from "../../src/editor/text/findInDocument";
import { exportTexts } from "../../src/redaction/texts";
import { argsOf, editor, names, nativeHalf } from "./exportHarness";
import { jsRegexFind } from "./jsRegexFind";
import { openInNode, textPdf } from "./pdfText";

// Opening documents with the renderer takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  setTransport(undefined);
  prefs.setPreferenceStore(undefined);
});

const INPUT = textPdf([{ lines: ["Agreement between Smith and Jones", "Smith signed, SSN 123-45-6789", "mail jane.roe@example.com"] }]);
const plain = { regex: false, wholeWord: false, caseSensitive: false };
// The platform's SHA-256, not the road's.
const sha = async (b: Uint8Array) =>
  Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", b.slice())), (x) => x.toString(16).padStart(2, "0")).join("");
const warning = (reason: string) =>
  `⚠ SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. Redo the redaction over the flagged content and apply again.`;

// The editor with INPUT open, the native half staging the given bytes, every confirmation answered yes;
// `whileSaving` acts on the window while the save dialog is open.
async function tools(staged: Uint8Array, opts: { regions?: number; tally?: object; whileSaving?: (w: WindowController) => unknown } = {}) {
  const summary = { all_passed: true, sealed: true, audit: [], warnings: [], label_tally: opts.tally ?? { applied: 1, unencodable: 0, overflow: 0 } };
  let w: WindowController | null = null;
  const t = nativeHalf({
    pick_save_path: async () => {
      await opts.whileSaving?.(w!);
      return "/out/chosen.pdf";
    },
    redact_pdf: () => ({ delivery_id: "d1", summary }),
    pending_delivery_bytes: () => staged.slice().buffer,
    commit_delivery: () => summary,
  });
  const ed = await editor({ regions: opts.regions ?? 0, source: INPUT });
  w = ed.w;
  const asked: string[] = [];
  const tools = new EditTools(ed.w, ed.e, {
    open: openInNode,
    find: jsRegexFind,
    ask: async (m) => (asked.push(m), true),
    notify: async (m) => void ed.notices.push(m),
    codeIds: () => ["FOI_S47F", "PII"],
  });
  return { t, ...ed, tools, asked };
}

const findSmith = () => findInDocument(openInNode, INPUT, "Smith", plain);
// The second "Smith", at the start of the second line (72 pt from the left, baseline 680), as the page's
// selection records it: fractions of the 612 × 792 page from its top left.
const secondSmith = { page: 0, text: "Smith", box: { x: 72 / 612, y: (792 - 690) / 792, w: 30 / 612, h: 13 / 792 } };

// The native half hands the input back as the staged output.
describe("an output that still holds what was removed is never written", () => {
  it.each([
    [
      "Replace all 'Smith' by 'Doe'",
      async (x: EditTools) => x.replaceAll("Smith", plain, "Doe", await findSmith()),
      '1 match(es) of "Smith" are STILL present after replace: Smith',
    ],
    [
      "Replace all 'Smith' by 'Smithers'",
      async (x: EditTools) => x.replaceAll("Smith", plain, "Smithers", await findSmith()),
      '1 match(es) of "Smith" are STILL present after replace: Smith',
    ],
    [
      "Replace selected 'Smith' by 'Smithers'",
      async (x: EditTools) => {
        x.openReplaceSelected(secondSmith);
        await x.submitReplaceSelected("Smithers");
      },
      '1 match(es) of "Smith" are STILL present after replace: Smith',
    ],
    [
      "the personal-data export",
      async (x: EditTools) => {
        await x.detectPii();
        await x.applyReview();
      },
      "2 of 2 redacted value(s) are STILL present in the output: 123-45-6789, jane.roe@example.com",
    ],
  ])("%s: aborted with its sentence and the security warning", async (_label, run, reason) => {
    const { t, w, e, tools: x, notices } = await tools(INPUT);
    await run(x);
    expect(notices).toEqual([warning(reason)]);
    expect(names(t)).not.toContain("commit_delivery");
    expect(argsOf(t, "abort_delivery")).toEqual([{ deliveryId: "d1", reason }]);
    expect(e.state.result).toMatchObject({ all_passed: false, audit_v2_view: null, warnings: ["Post-redaction gate: " + reason] });
    expect(e.state.record).toBeNull();
    expect(w.state.ws.doc!.path).toBe("/docs/Q3 report.pdf");
    expect(w.state.working).toBe(false);
  });
});

describe("Replace through the export road", () => {
  it("Replace all: a label the engine could not fit inside its cleared box refuses the output", async () => {
    const output = textPdf([{ lines: ["Agreement between Tenant A and Jones", "signed, SSN 123-45-6789", "Doe", "Doe"] }]);
    const { t, tools: x, notices } = await tools(output, { tally: { applied: 1, unencodable: 0, overflow: 1 } });
    await x.replaceAll("Smith", plain, "Tenant A", await findSmith());
    const reason =
      "only 1 of 2 substitute label(s) could be drawn; 1 were too long to fit the cleared area legibly — a partially-labelled document is not a valid substitution and must not be shared";
    expect(notices).toEqual([warning(reason)]);
    expect(names(t)).not.toContain("commit_delivery");
    expect(argsOf(t, "abort_delivery")).toEqual([{ deliveryId: "d1", reason }]);
  });

  it("Replace all: confirmation, REPLACE regions and stamps, a commit of exactly the staged bytes, the unencodable note", async () => {
    const output = textPdf([{ lines: ["Agreement between and Jones", "signed, SSN 123-45-6789", "Doe", "Doe"] }]);
    const { t, w, tools: x, asked, notices } = await tools(output, { tally: { applied: 1, unencodable: 1, overflow: 0 } });
    await x.replaceAll("Smith", plain, "Doe", await findSmith());
    expect(asked).toEqual([
      'Replace 2 occurrence(s) of "Smith" with "Doe"?\n\nThe original text is removed through the verified redaction engine (and written to the audit log), then the replacement is stamped in its place. This writes a new file.',
    ]);
    const redact = argsOf(t, "redact_pdf")[0];
    // The toolbar's box style ("Black bars" unless changed) holds on this road too.
    expect(redact.drawBox).toBe(true);
    expect((redact.regions as { reason_code: string }[]).map((r) => r.reason_code)).toEqual(["REPLACE", "REPLACE"]);
    expect((redact.labels as { text: string; fit?: string }[]).map((l) => [l.text, l.fit])).toEqual([
      ["Doe", "shrink"],
      ["Doe", "shrink"],
    ]);
    expect(argsOf(t, "commit_delivery")).toEqual([
      {
        deliveryId: "d1",
        gates: [
          { gate: "text_survivors", passed: true, bytes_sha256: await sha(output) },
          { gate: "stamp_tally", passed: true, bytes_sha256: await sha(output) },
        ],
        refuseIfExists: false,
      },
    ]);
    expect(notices).toEqual([
      "Note: 1 replacement label(s) couldn't be drawn — the standard font can't encode that text (e.g. non-Latin characters). The original text was still removed and verified; only the visible label is missing.",
    ]);
    const doc = w.state.ws.doc!;
    expect(doc.path).toBe("/out/chosen.pdf");
    expect(Array.from(doc.bytes)).toEqual(Array.from(output));
  });

  it("Replace selected text: the occurrence under the selection only, one fewer than before", async () => {
    const output = textPdf([{ lines: ["Agreement between Smith and Jones", "signed, SSN 123-45-6789", "Doe"] }]);
    const { t, tools: x, asked, notices } = await tools(output);
    x.openReplaceSelected(secondSmith);
    expect(x.state.replaceDialog).toEqual(secondSmith);
    await x.submitReplaceSelected("Doe");
    expect(notices).toEqual([]);
    expect(asked[0]).toMatch(/^Replace the selected "Smith" on page 1 with "Doe"\?\n\nOnly this occurrence is affected\./);
    const [region] = argsOf(t, "redact_pdf")[0].regions as { x: number; y: number }[];
    expect(argsOf(t, "redact_pdf")[0].regions).toHaveLength(1);
    expect(region.x).toBeCloseTo(72.25, 3); // just inside where the word's first glyph starts
    expect(region.y).toBeLessThan(680);
    expect(argsOf(t, "commit_delivery")[0].gates).toEqual([
      { gate: "text_survivors", passed: true, bytes_sha256: await sha(output) },
      { gate: "stamp_tally", passed: true, bytes_sha256: await sha(output) },
    ]);
  });

  // The window goes on changing under the first-export notice and the save dialog: the pages still scroll
  // to the match Find went to, and the view is zoomed. The user's Export goes on with the same document;
  // another document in front, or this one's bytes replaced, stop it with a notice saying why.
  const otherBytes = textPdf([{ lines: ["Agreement between Doe and Jones"] }]);
  it.each([
    ["the pages scroll", (w: WindowController) => w.setView({ currentPage: 2 }), null],
    ["the view is zoomed", (w: WindowController) => w.setView({ scale: 1.5 }), null],
    ["another tool is chosen", (w: WindowController) => w.setTool("redact"), null],
    ["another document comes to the front", (w: WindowController) => w.openInEditor("/docs/other.pdf", false), "changed"],
    ["the document's bytes are replaced", (w: WindowController) => w.updateDocument((d) => ({ ...d, bytes: otherBytes, bytesVersion: d.bytesVersion + 1 })), "changed"],
    ["another operation is running", (w: WindowController) => w.setWorking(true), "busy"],
  ] as const)("Replace all while %s under the questions", async (_label, whileSaving, stopped) => {
    const output = textPdf([{ lines: ["Agreement between Doe and Jones", "Doe signed, SSN 123-45-6789", "mail jane.roe@example.com"] }]);
    const { t, w, tools: x, notices } = await tools(output, { whileSaving });
    await x.replaceAll("Smith", plain, "Doe", await findSmith());
    if (stopped === null) {
      expect(notices).toEqual([]);
      expect(names(t)).toContain("commit_delivery");
      expect(w.state.ws.doc!.path).toBe("/out/chosen.pdf");
    } else {
      expect(notices).toEqual([stopped === "busy" ? exportTexts.notStartedBusy : exportTexts.notStartedChanged]);
      expect(names(t)).not.toContain("redact_pdf");
    }
  });

  it.each([
    ["pending regions: the guard's dialog, nothing asked or sent", { regions: 1 }, null, []],
    ["no selection: the notice asking for one", {}, "none", [
      "Select a word or line of the document's text first.\n\nReplace works on text you can select on the page, within a single line of a single page.",
    ]],
    ["a selection away from every occurrence", {}, { ...secondSmith, box: { x: 0.6, y: 0.1, w: 0.05, h: 0.02 } }, [
      'Couldn\'t tell which occurrence of "Smith" you selected. Select the word again (a double-click selects it cleanly) and retry.',
    ]],
  ])("%s", async (_label, opts, selection, expected) => {
    const { t, e, tools: x, asked, notices } = await tools(INPUT, opts);
    if (selection === null) await x.replaceAll("Smith", plain, "Doe", await findSmith());
    else {
      x.openReplaceSelected(selection === "none" ? null : (selection as typeof secondSmith));
      await x.submitReplaceSelected("Doe");
    }
    if (selection === null) expect(e.state.guard).toMatchObject({ action: "save", count: 1 });
    expect(asked).toEqual([]);
    expect(notices).toEqual(expected);
    expect(names(t).filter((n) => n !== "shell:app.version")).toEqual([]);
  });
});

describe("the personal-data review", () => {
  it("lists every match ticked with its kind's default code and exports the ticked ones; values left stay unflagged", async () => {
    // The output keeps the address the user left and shows a card number nobody chose.
    const output = textPdf([{ lines: ["Agreement between Smith and Jones", "Smith signed, SSN", "mail jane.roe@example.com", "card 4111 1111 1111 1111"] }]);
    const { t, tools: x, notices } = await tools(output);
    await x.detectPii();
    const review = x.state.review!;
    expect(review.choices.map((c) => [c.match.label, c.match.value, c.match.page, c.ticked, c.code])).toEqual([
      ["SSN", "123-45-6789", 0, true, "FOI_S47F"],
      ["email", "jane.roe@example.com", 0, true, "PII"],
    ]);
    x.setChoices(review.choices.map((c) => (c.match.label === "email" ? { ...c, ticked: false } : c)));
    await x.applyReview();
    expect(x.state.review).toBeNull();
    expect((argsOf(t, "redact_pdf")[0].regions as { reason_code: string }[]).map((r) => r.reason_code)).toEqual(["SSN|FOI_S47F"]);
    expect(argsOf(t, "commit_delivery")[0].gates).toEqual([{ gate: "pii_survivors", passed: true, bytes_sha256: await sha(output) }]);
    expect(notices).toEqual([
      "⚠ SECURITY WARNING\n\nThe output still contains detectable personal info that wasn't redacted (auto-detect skips rotated/scanned pages — redact these manually with the Redact tool):\ncard: 4111 1111 1111 1111\n\nThe redaction you asked for succeeded, but review these before sharing.",
    ]);
  });

  it("a document with nothing to find says so; a rotated page opens the review with its warning", async () => {
    const { tools: x, notices } = await tools(INPUT);
    const empty = await editor({ regions: 0, source: textPdf([{ lines: ["Nothing personal here"] }]) });
    const y = new EditTools(empty.w, empty.e, { open: openInNode, find: jsRegexFind, ask: async () => true, notify: async (m) => void notices.push(m), codeIds: () => [] });
    await y.detectPii();
    expect(notices).toEqual(["No emails, SSNs, card or phone numbers found in this document."]);
    const turned = await editor({ regions: 0, source: textPdf([{ lines: ["SSN 123-45-6789"], rotate: 90 }]) });
    const z = new EditTools(turned.w, turned.e, { open: openInNode, find: jsRegexFind, ask: async () => true, notify: async () => undefined, codeIds: () => [] });
    await z.detectPii();
    expect(z.state.review).toEqual({ choices: [], skippedPages: [0] });
    expect(x.state.review).toBeNull();
  });
});
