import { describe, expect, it } from "vitest";
import { PDFBool, PDFDict, PDFDocument, PDFHexString, PDFName, PDFString, StandardFonts } from "pdf-lib";
import { fillForm, fillNotice, FormFillRefusal, formTexts, readFormInfo } from "../../src/forms/formFill";
import { FormOperations } from "../../src/forms/formOps";
import * as hist from "../../src/shell/documents/history";
import { newDocument, snapshotOf, type DocumentState } from "../../src/shell/documents/model";
import { OutputOperations } from "../../src/output/outputOps";
import { PageOperations, pageMaps, pageTexts, type PageOpsServices } from "../../src/pages/pageOps";
import { tabDocument } from "../../src/shell/documents/workspace";
import { WindowController } from "../../src/shell/window/controller";
import { quietWindowServices } from "./quietWindow";
import { textPdf } from "./pdfText";
import { run, runBoth, tempFile } from "./nodeTools";
import { recordingOutputServices } from "./outputHarness";

interface Extra {
  // Actions put into a field's /AA, by field name.
  actions?: Record<string, readonly string[]>;
  // Fields listed in the form's calculation order.
  calculationOrder?: readonly string[];
  xfa?: "static" | "dynamic";
  signatureValue?: boolean;
  pushButton?: boolean;
  signature?: boolean;
}

// A one-page form made with the library: a text field, a check box, a dropdown, a radio group, an option
// list, optionally a push button and a signature field, with scripts, XFA data or a signature value.
async function formPdf(extra: Extra = {}): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const form = doc.getForm();
  const name = form.createTextField("name");
  name.setText("Old Name");
  name.addToPage(page, { x: 50, y: 700, width: 300, height: 24, font });
  const total = form.createTextField("total");
  total.setText("10");
  total.addToPage(page, { x: 50, y: 660, width: 100, height: 24, font });
  form.createCheckBox("agree").addToPage(page, { x: 50, y: 620, width: 16, height: 16 });
  const colour = form.createDropdown("colour");
  colour.addOptions(["Red", "Green"]);
  colour.select("Red");
  colour.addToPage(page, { x: 50, y: 580, width: 120, height: 24, font });
  const size = form.createRadioGroup("size");
  size.addOptionToPage("S", page, { x: 50, y: 540, width: 16, height: 16 });
  size.addOptionToPage("M", page, { x: 80, y: 540, width: 16, height: 16 });
  const fruit = form.createOptionList("fruit");
  fruit.addOptions(["Apple", "Pear"]);
  fruit.addToPage(page, { x: 50, y: 460, width: 120, height: 60, font });
  if (extra.pushButton) form.createButton("go").addToPage("Go", page, { x: 300, y: 540, width: 60, height: 24, font });
  if (extra.signature || extra.signatureValue) {
    const sig = doc.context.obj({ FT: "Sig", T: PDFString.of("sign"), Type: "Annot", Subtype: "Widget", Rect: [300, 460, 400, 500], P: page.ref });
    if (extra.signatureValue) sig.set(PDFName.of("V"), doc.context.obj({ Type: "Sig", Filter: "Adobe.PPKLite", Contents: PDFHexString.of("00") }));
    const ref = doc.context.register(sig);
    form.acroForm.addField(ref);
    page.node.addAnnot(ref);
  }
  for (const [field, keys] of Object.entries(extra.actions ?? {})) {
    const aa = doc.context.obj({});
    for (const k of keys) aa.set(PDFName.of(k), doc.context.obj({ S: "JavaScript", JS: PDFString.of("1;") }));
    form.getField(field).acroField.dict.set(PDFName.of("AA"), aa);
  }
  if (extra.calculationOrder) {
    form.acroForm.dict.set(PDFName.of("CO"), doc.context.obj(extra.calculationOrder.map((n) => form.getField(n).ref)));
  }
  const bytes = await doc.save({ useObjectStreams: false });
  if (!extra.xfa) return bytes;
  // XFA data is added afterwards: the library's own form object would drop it.
  const raw = await PDFDocument.load(bytes);
  const acro = raw.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
  acro.set(PDFName.of("XFA"), raw.context.obj([PDFString.of("template"), raw.context.register(raw.context.stream("<template/>"))]));
  if (extra.xfa === "dynamic") raw.catalog.set(PDFName.of("NeedsRendering"), PDFBool.True);
  return raw.save({ useObjectStreams: false });
}

// What qpdf reads of the form of some bytes: each field's full name and value, after its own check.
function qpdfFields(bytes: Uint8Array): Record<string, string> {
  const file = tempFile(bytes);
  const check = runBoth("qpdf", ["--check", file]);
  expect(check.stdout + check.stderr).toContain("No syntax or stream encoding errors found");
  const json = JSON.parse(run("qpdf", ["--json", "--json-key=acroform", file])) as {
    acroform: { fields: { fullname: string; value: unknown }[] };
  };
  const out: Record<string, string> = {};
  for (const f of json.acroform.fields) out[f.fullname] = typeof f.value === "string" ? f.value.replace(/^\//, "").replace(/^u:/, "") : String(f.value ?? "");
  return out;
}

// Poppler's text of the bytes; it must read them without complaint.
function text(bytes: Uint8Array): string {
  const out = runBoth("pdftotext", [tempFile(bytes), "-"]);
  expect(out.stderr.replace(/.*couldn't find a font for character.*\n/g, "")).toBe("");
  return out.stdout.replace(/\s+/g, " ");
}

describe("reading a form", () => {
  it("lists each field's kind, value, options and scripts", async () => {
    const info = await readFormInfo(
      await formPdf({ pushButton: true, signature: true, actions: { name: ["K"], total: ["C"] }, calculationOrder: ["total"] }),
    );
    expect(info.xfa).toBeNull();
    expect(info.signed).toBe(false);
    const byName = Object.fromEntries(info.fields.map((f) => [f.name, f]));
    expect(byName).toEqual({
      name: { name: "name", type: "text", value: "Old Name", scripted: true },
      total: { name: "total", type: "text", value: "10", scripted: true, calculated: true },
      agree: { name: "agree", type: "checkbox", value: "false" },
      colour: { name: "colour", type: "dropdown", value: "Red", options: ["Red", "Green"] },
      size: { name: "size", type: "radio", value: "", options: ["S", "M"] },
      fruit: { name: "fruit", type: "optionlist", value: "", options: ["Apple", "Pear"] },
      go: { name: "go", type: "other", value: "" },
      sign: { name: "sign", type: "signature", value: "", signed: false },
    });
  });

  it.each([
    ["no XFA", {}, null],
    ["static XFA", { xfa: "static" }, { dynamic: false }],
    ["dynamic XFA", { xfa: "dynamic" }, { dynamic: true }],
  ] as const)("tells %s", async (_, extra, xfa) => {
    expect((await readFormInfo(await formPdf(extra))).xfa).toEqual(xfa);
  });

  it("a document without a form has no fields", async () => {
    const doc = await PDFDocument.create();
    doc.addPage();
    expect(await readFormInfo(await doc.save())).toEqual({ fields: [], xfa: null, signed: false });
  });
});

describe("filling a form", () => {
  it("writes every kind of value where another reader finds it", async () => {
    const before = await formPdf();
    const result = await fillForm(
      before,
      { name: "Jane Roe", agree: "true", colour: "Green", size: "M", fruit: "Pear" },
      false,
      false,
    );
    expect(result).toMatchObject({ skipped: [], unencodable: [], flattened: false, flattenRefusal: null });
    // A radio group with an /Opt list stores the chosen option's index as its state name.
    expect(qpdfFields(result.bytes)).toMatchObject({ name: "Jane Roe", colour: "Green", size: "1", fruit: "Pear", total: "10" });
    expect(qpdfFields(result.bytes).agree).not.toBe("Off");
    expect(fillNotice(result)).toBeNull();
    // Read back by our own reader too, so the panel shows the new values.
    const info = await readFormInfo(result.bytes);
    expect(Object.fromEntries(info.fields.map((f) => [f.name, f.value]))).toMatchObject({ agree: "true", size: "M" });
  });

  it.each([
    ["an empty dropdown choice keeps the old value", { colour: "" }, { colour: "Red" }, []],
    ["a choice outside the options is skipped", { colour: "Blue" }, { colour: "Red" }, ["colour"]],
    ["a radio value outside the options is skipped", { size: "XL" }, { size: "" }, ["size"]],
    ["unticking a box", { agree: "false" }, { agree: "Off" }, []],
  ])("%s", async (_, values, expected, skipped) => {
    const result = await fillForm(await formPdf(), values, false, false);
    expect(result.skipped).toEqual(skipped);
    expect(qpdfFields(result.bytes)).toMatchObject(expected);
  });

  it("flattening bakes the values into the page and leaves no fields", async () => {
    const result = await fillForm(await formPdf(), { name: "Jane Roe", colour: "Green" }, true, false);
    expect(result.flattened).toBe(true);
    expect(result.flattenRefusal).toBeNull();
    expect(qpdfFields(result.bytes)).toEqual({});
    expect(text(result.bytes)).toContain("Jane Roe");
    expect(text(result.bytes)).toContain("Green");
  });

  it.each([
    ["a push button edited", { pushButton: true }, { go: "x", name: "A" }, "skipped-values", ["go"]],
    ["a value with no standard-font glyphs", {}, { name: "Иван" }, "unrenderable-values", []],
    ["a signature field", { signature: true }, { name: "A" }, "signature-field", []],
    ["a calculated field and one value typed", { actions: { total: ["C"] } }, { name: "A" }, "calculated-fields", []],
    ["a field in the calculation order", { calculationOrder: ["total"] }, { name: "A" }, "calculated-fields", []],
  ] as const)("refuses to flatten with %s, and still applies the values", async (_, extra, values, refusal, skipped) => {
    const result = await fillForm(await formPdf(extra), values, true, false);
    expect(result.flattened).toBe(false);
    expect(result.flattenRefusal).toBe(refusal);
    expect(result.skipped).toEqual(skipped);
    expect(fillNotice(result)).toContain(formTexts.refusals[refusal]);
    expect(qpdfFields(result.bytes).name).toBe(values.name);
  });

  it("a value that cannot be drawn loses its stale appearance and asks viewers to draw it", async () => {
    const result = await fillForm(await formPdf(), { name: "Иван" }, false, false);
    expect(result.unencodable).toEqual(["name"]);
    expect(result.flattenRefusal).toBeNull();
    const doc = await PDFDocument.load(result.bytes);
    const field = doc.getForm().getTextField("name");
    expect(field.acroField.getWidgets().map((w) => w.dict.has(PDFName.of("AP")))).toEqual([false]);
    expect(doc.getForm().acroForm.dict.get(PDFName.of("NeedAppearances"))).toBe(PDFBool.True);
    expect(fillNotice(result)).toContain("1 value(s) were saved but can't be drawn with the standard form font (non-Latin characters): name.");
    // The old answer is drawn nowhere.
    expect(text(result.bytes)).not.toContain("Old Name");
  });

  it("reports scripted fields that received a value", async () => {
    const result = await fillForm(await formPdf({ actions: { name: ["K"], total: ["V"] } }), { name: "A" }, false, false);
    expect(result.scripted).toEqual(["name"]);
    expect(fillNotice(result)).toBe(formTexts.scriptedFilled(["name"]));
  });

  it.each([
    ["a static XFA form", { xfa: "static" }, false, "xfa", formTexts.xfaStatic],
    ["a dynamic XFA form", { xfa: "dynamic" }, false, "xfa", formTexts.xfaDynamic],
    ["a signed document", { signatureValue: true }, false, "signed-document", formTexts.signed(["sign"])],
    ["a signed XFA form, even when allowed", { xfa: "static", signatureValue: true }, true, "xfa", formTexts.xfaStatic],
  ] as const)("refuses %s", async (_, extra, allowSigned, reason, message) => {
    const error = await fillForm(await formPdf(extra), { name: "A" }, false, allowSigned).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(FormFillRefusal);
    expect(error).toMatchObject({ reason, message });
  });

  it("fills a signed document when the user insists, and never flattens it", async () => {
    const result = await fillForm(await formPdf({ signatureValue: true }), { name: "A" }, true, true);
    expect(result.flattenRefusal).toBe("signature-field");
    expect(qpdfFields(result.bytes).name).toBe("A");
  });

});

describe("the panel's texts", () => {
  it.each([
    [1, 0, "1 field carry JavaScript formatting or validation that Kivora does not run — your value is stored exactly as typed and may be re-formatted when a viewer opens the file."],
    [2, 1, "2 fields carry JavaScript formatting or validation that Kivora does not run, including 1 whose value is calculated — check it in a PDF viewer."],
    [3, 2, "3 fields carry JavaScript formatting or validation that Kivora does not run, including 2 whose value is calculated — check those in a PDF viewer."],
  ])("%i scripted, %i calculated", (n, c, expected) => {
    expect(formTexts.scriptedNote(n, c)).toBe(expected);
  });
});

// Every object of the file as qpdf writes it out uncompressed, those nothing refers to included.
function everyObject(bytes: Uint8Array): string {
  return run("qpdf", ["--qdf", "--object-streams=disable", "--preserve-unreferenced", tempFile(bytes), "-"], "latin1");
}

describe("a replaced answer leaves no trace in the file", () => {
  const hex = (t: string) => [...t].map((c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join("");
  it.each([
    ["a new value", "Jane Roe", false],
    ["a value with no standard-font glyphs", "Иван", false],
    ["a flattened form", "Jane Roe", true],
  ])("%s", async (_, value, flatten) => {
    const result = await fillForm(await formPdf(), { name: value }, flatten, false);
    const all = everyObject(result.bytes);
    expect(all).not.toContain("Old Name");
    expect(all.toLowerCase()).not.toContain(hex("Old Name"));
  });
});

describe("Apply in the forms panel", () => {
  // The window's byte change and dialogs, recorded; the confirmation answers as told.
  async function applyTo(bytes: Uint8Array, values: Record<string, string>, flatten: boolean, confirm: boolean) {
    const doc = { bytes } as DocumentState;
    const seen = { asked: [] as string[], told: [] as string[], changes: 0 };
    const ops = new FormOperations(() => doc, {
      origin: () => ({ tab: 1, bytes: doc.bytes, path: "/docs/Form.pdf" }),
      change: async (transform) => {
        seen.changes++;
        doc.bytes = await transform(doc.bytes, doc);
        return true;
      },
      notify: async (text) => void seen.told.push(text),
      ask: async (text) => (seen.asked.push(text), confirm),
    });
    const changed = await ops.apply(new Map(Object.entries(values)), flatten);
    return { changed, seen, bytes: doc.bytes };
  }

  it.each([
    ["a static XFA form is told and left alone", { xfa: "static" }, true, [], [formTexts.xfaStatic], 0, "Old Name"],
    ["a dynamic XFA form is told and left alone", { xfa: "dynamic" }, true, [], [formTexts.xfaDynamic], 0, "Old Name"],
    ["a signed document, cancelled, is left alone", { signatureValue: true }, false, [formTexts.askSigned(["sign"])], [], 0, "Old Name"],
    ["a signed document, confirmed, is filled", { signatureValue: true }, true, [formTexts.askSigned(["sign"])], [], 1, "A"],
    ["a plain form is filled without a question", {}, false, [], [], 1, "A"],
  ] as const)("%s", async (_, extra, confirm, asked, told, changes, name) => {
    const r = await applyTo(await formPdf(extra), { name: "A" }, false, confirm);
    expect(r.seen).toEqual({ asked, told, changes });
    expect(qpdfFields(r.bytes).name).toBe(name);
  });

  it("tells the flatten refusal after applying the values", async () => {
    const r = await applyTo(await formPdf({ actions: { total: ["C"] } }), { name: "A" }, true, true);
    expect(r.changed).toBe(true);
    expect(r.seen.told).toEqual([formTexts.refusals["calculated-fields"]]);
    expect(qpdfFields(r.bytes)).toMatchObject({ name: "A", total: "10" });
  });
});

describe("applied values reach the saved file", () => {
  // The editor's window over a form, its real page operations and Save; the pending-redactions guard
  // answers as told and the written files are kept.
  async function editor(guardPasses: boolean) {
    let doc: DocumentState = { ...newDocument("/docs/Form.pdf", await formPdf(), false), pageCount: 1 };
    const files = new Map<string, Uint8Array>();
    const guarded: string[] = [];
    const window = {
      state: { working: false, ws: { get doc() { return doc; }, activeId: 1, nextId: 2, tabs: [{ id: 1, kind: "document" as const }], parked: new Map() } },
      setWorking: (w: boolean) => void (window.state.working = w),
      setStatusNote() {},
      updateDocument: (u: (d: DocumentState) => DocumentState) => void (doc = u(doc)),
      updateDocumentOfTab: (_tab: number, u: (d: DocumentState) => DocumentState) => ((doc = u(doc)), true),
      markEditedOfTab: (_tab: number, u: (d: DocumentState) => DocumentState) => ((doc = u({ ...doc, history: hist.pushSnapshot(doc.history, snapshotOf(doc)) })), true),
    };
    const guard = (action: string) => (guarded.push(action), guardPasses);
    const output = new OutputOperations(window, { guard, protection: () => ({ protect: false, password: "" }) }, recordingOutputServices(files, []));
    const pages = new PageOperations(window, output, () => true, {} as ConstructorParameters<typeof PageOperations>[3]);
    const forms = new FormOperations(() => doc, {
      origin: () => pages.origin(),
      change: (transform, origin) => pages.change(transform, pageMaps.keep, origin),
      notify: async () => undefined,
      ask: async () => true,
    });
    return { forms, output, files, guarded, doc: () => doc };
  }

  it("Save writes the applied values, after the pending-redactions guard", async () => {
    const e = await editor(true);
    const before = e.doc().bytes;
    expect(await e.forms.apply(new Map([["name", "Jane Roe"], ["colour", "Green"]]), false)).toBe(true);
    // One undo step brings the old bytes back.
    expect(hist.undo(e.doc().history, snapshotOf(e.doc()))?.restore.bytes).toBe(before);
    await e.output.save();
    expect(e.guarded).toEqual(["save"]);
    expect(qpdfFields(e.files.get("/docs/Form.edited.pdf")!)).toMatchObject({ name: "Jane Roe", colour: "Green" });
  });

  it("Save writes nothing while the guard stops it", async () => {
    const e = await editor(false);
    await e.forms.apply(new Map([["name", "Jane Roe"]]), false);
    await e.output.save();
    expect(e.guarded).toEqual(["save"]);
    expect(e.files.size).toBe(0);
  });
});

// Apply asks before writing into a signed form, and the window goes on meanwhile: a file opened under the
// question comes to the front. The values go into the form they were typed for, in its tab; a tab whose
// document changed meanwhile takes nothing and says so; the document in front never takes them.
describe("Apply while another document comes to the front", () => {
  it.each([
    ["stays as it was", true],
    ["gets other bytes", false],
  ])("under the signed-form question, the form's tab %s", async (meanwhileDoes, applied) => {
    const form = await formPdf({ signatureValue: true });
    const other = textPdf([{ lines: ["other"] }]);
    const newer = await formPdf();
    const files: Record<string, Uint8Array> = { "/docs/Form.pdf": form, "/docs/Other.pdf": other };
    const w = new WindowController(quietWindowServices({ readFileBytes: async (p) => files[p] }));
    await w.openInEditor("/docs/Form.pdf", false);
    w.setView({ pageCount: 1 });
    const told: string[] = [];
    const output = new OutputOperations(w, { guard: () => true, protection: () => ({ protect: false, password: "" }) }, recordingOutputServices(new Map(), told));
    const pages = new PageOperations(w, output, () => true, { notify: async (t: string) => void told.push(t) } as unknown as PageOpsServices);
    const forms = new FormOperations(() => w.state.ws.doc, {
      origin: () => pages.origin(),
      change: (transform, origin) => pages.change(transform, pageMaps.keep, origin),
      notify: async (t) => void told.push(t),
      ask: async () => {
        await w.openInEditor("/docs/Other.pdf", false);
        if (meanwhileDoes === "gets other bytes") w.updateDocumentOfTab(1, (d) => ({ ...d, bytes: newer, bytesVersion: d.bytesVersion + 1 }));
        return true;
      },
    });
    expect(await forms.apply(new Map([["name", "Jane Roe"]]), false)).toBe(applied);
    const ws = w.state.ws;
    expect(ws.activeId).toBe(2);
    expect(tabDocument(ws, 2)!.bytes).toBe(other);
    expect(tabDocument(ws, 2)!.history.past).toHaveLength(0);
    if (applied) {
      expect(qpdfFields(tabDocument(ws, 1)!.bytes)).toMatchObject({ name: "Jane Roe" });
      expect(tabDocument(ws, 1)!.history.past).toHaveLength(1);
    } else {
      expect(tabDocument(ws, 1)!.bytes).toBe(newer);
      expect(told).toEqual([pageTexts.notApplied("Form.pdf")]);
    }
  });
});
