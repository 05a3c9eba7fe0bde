// Reading and filling the AcroForm fields of a document with the PDF writing library. XFA forms and
// documents that already carry a signature are refused (the latter unless the user insists), and the form
// is flattened only when no value would be lost, no signature field deleted and no calculated value frozen.
import {
  PDFArray,
  PDFBool,
  PDFCheckBox,
  PDFDict,
  PDFDocument,
  PDFDropdown,
  PDFForm,
  PDFName,
  PDFOptionList,
  PDFRadioGroup,
  PDFRef,
  PDFSignature,
  PDFTextField,
  StandardFonts,
  type PDFField,
} from "pdf-lib";
import { loadDocument, saveReachable } from "../pdf/document";

export type FieldType = "text" | "checkbox" | "dropdown" | "radio" | "optionlist" | "signature" | "other";

export interface FormField {
  name: string;
  type: FieldType;
  value: string;
  options?: string[];
  signed?: boolean;
  scripted?: boolean;
  calculated?: boolean;
}

export interface FormInfo {
  fields: FormField[];
  xfa: null | { dynamic: boolean };
  signed: boolean;
}

export type FlattenRefusal = "skipped-values" | "unrenderable-values" | "signature-field" | "calculated-fields";

export interface FillResult {
  bytes: Uint8Array;
  skipped: string[];
  unencodable: string[];
  scripted: string[];
  flattened: boolean;
  flattenRefusal: FlattenRefusal | null;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export const formTexts = {
  title: (n: number) => (n > 0 ? `Form fields (${n})` : "Form fields"),
  xfaDynamic:
    "This is a dynamic XFA form. Its fields are built from XML that Kivora cannot read or write, so filling it here would produce a file with the XFA form removed and the answers in the wrong place. Fill it in a PDF reader that supports XFA forms instead.",
  xfaStatic:
    "This form carries XFA (XML Forms Architecture) data alongside its AcroForm fields. Kivora cannot write the XFA copy, so filling it here would leave the two copies disagreeing about the answers. Fill it in a PDF reader that supports XFA forms instead.",
  signed: (names: string[]) =>
    `This document is already digitally signed (${names.join(", ")}). Saving any change rewrites the whole file, which invalidates that signature — the document would still open, but it would no longer verify.`,
  askSigned: (names: string[]) => `${formTexts.signed(names)}\n\nApply these values anyway?`,
  noFields: "No AcroForm fields in this document.",
  signatureSigned: "Digital signature — signed",
  signatureUnsigned: "Digital signature — not yet signed",
  noChoice: "—",
  scriptedNote: (n: number, calculated: number) =>
    `${n} ${plural(n, "field", "fields")} carry JavaScript formatting or validation that Kivora does not run` +
    (calculated > 0
      ? `, including ${calculated} whose value is calculated — check ${plural(calculated, "it", "those")} in a PDF viewer.`
      : " — your value is stored exactly as typed and may be re-formatted when a viewer opens the file."),
  flatten: "Flatten",
  apply: "Apply",
  flattenSignature:
    "Flatten is refused while this document has a signature field: flattening deletes every field, the signature among them.",
  skipped: (names: string[]) =>
    `${names.length} field value(s) could not be applied and were left unchanged: ${names.join(", ")}.`,
  unencodable: (names: string[]) =>
    `${names.length} value(s) were saved but can't be drawn with the standard form font (non-Latin characters): ${names.join(", ")}. Most PDF viewers will draw them from their own fonts when the file is opened; Kivora's preview cannot.`,
  scriptedFilled: (names: string[]) =>
    `${names.length} filled field(s) carry JavaScript formatting or validation that Kivora does not run: ${names.join(", ")}. Your value is stored exactly as typed, and a viewer may re-format or reject it — check them before filing.`,
  refusals: {
    "skipped-values": "The form was NOT flattened, so you can fix these values and try again.",
    "unrenderable-values":
      "The form was NOT flattened: flattening bakes each field's on-screen appearance into the page, and those values have none, so they would have been lost for good.",
    "signature-field":
      "The form was NOT flattened: this document has a signature field, and flattening deletes every field — the signature among them.",
    "calculated-fields":
      "The form was NOT flattened: this form has a calculated field whose value is worked out by JavaScript that Kivora does not run, so the flattened copy could show a stale number. Open it in a PDF viewer to let the calculation run, then flatten there.",
  } satisfies Record<FlattenRefusal, string>,
};

export type RefusalReason = "xfa" | "signed-document";

export class FormFillRefusal extends Error {
  constructor(
    readonly reason: RefusalReason,
    message: string,
  ) {
    super(message);
    this.name = "FormFillRefusal";
  }
}

function load(bytes: Uint8Array): Promise<PDFDocument> {
  return loadDocument(bytes);
}

function acroFormDict(doc: PDFDocument): PDFDict | undefined {
  return doc.catalog.lookupMaybe(PDFName.of("AcroForm"), PDFDict);
}

// The XFA state, read before the library's form object is made (making it drops the XFA data).
function xfaOf(doc: PDFDocument): FormInfo["xfa"] {
  const acro = acroFormDict(doc);
  if (!acro || !acro.has(PDFName.of("XFA"))) return null;
  const rendering = doc.catalog.lookup(PDFName.of("NeedsRendering"));
  return { dynamic: rendering instanceof PDFBool && rendering.asBoolean() };
}

function typeOf(field: PDFField): FieldType {
  if (field instanceof PDFTextField) return "text";
  if (field instanceof PDFCheckBox) return "checkbox";
  if (field instanceof PDFDropdown) return "dropdown";
  if (field instanceof PDFRadioGroup) return "radio";
  if (field instanceof PDFOptionList) return "optionlist";
  if (field instanceof PDFSignature) return "signature";
  return "other";
}

// The fields listed in the form's calculation order.
function calculationOrder(doc: PDFDocument): Set<string> {
  const co = acroFormDict(doc)?.lookupMaybe(PDFName.of("CO"), PDFArray);
  const refs = new Set<string>();
  for (let i = 0; co && i < co.size(); i++) refs.add(co.get(i).toString());
  return refs;
}

function actionsOf(field: PDFField): PDFDict | undefined {
  const aa = field.acroField.dict.lookup(PDFName.of("AA"));
  return aa instanceof PDFDict ? aa : undefined;
}

function hasValue(field: PDFField): boolean {
  return field.acroField.dict.has(PDFName.of("V"));
}

function describe(field: PDFField, order: Set<string>): FormField {
  const type = typeOf(field);
  const out: FormField = { name: field.getName(), type, value: "" };
  if (field instanceof PDFTextField) out.value = field.getText() ?? "";
  else if (field instanceof PDFCheckBox) out.value = field.isChecked() ? "true" : "false";
  else if (field instanceof PDFDropdown || field instanceof PDFOptionList) {
    out.value = field.getSelected()[0] ?? "";
    out.options = field.getOptions();
  } else if (field instanceof PDFRadioGroup) {
    out.value = field.getSelected() ?? "";
    out.options = field.getOptions();
  }
  if (type === "signature") out.signed = hasValue(field);
  const aa = actionsOf(field);
  const listed = order.has(field.ref.toString());
  if ((aa && aa.keys().length > 0) || listed) out.scripted = true;
  if ((aa && aa.has(PDFName.of("C"))) || listed) out.calculated = true;
  return out;
}

function fieldsOf(doc: PDFDocument, form: PDFForm): FormField[] {
  const order = calculationOrder(doc);
  return form.getFields().map((f) => describe(f, order));
}

export async function readFormInfo(bytes: Uint8Array): Promise<FormInfo> {
  const doc = await load(bytes);
  const xfa = xfaOf(doc);
  if (!acroFormDict(doc)) return { fields: [], xfa, signed: false };
  // The form is read through its own object: the document's would drop the XFA data, and warn.
  const fields = fieldsOf(doc, PDFForm.of(doc.catalog.getOrCreateAcroForm(), doc));
  return { fields, xfa, signed: fields.some((f) => f.signed === true) };
}

// Sets one field from its edited value; false when the field's kind takes no value.
function setValue(field: PDFField, value: string): boolean {
  if (field instanceof PDFTextField) {
    field.setText(value);
    return true;
  }
  if (field instanceof PDFCheckBox) {
    if (value === "true") field.check();
    else field.uncheck();
    return true;
  }
  if (field instanceof PDFDropdown || field instanceof PDFOptionList || field instanceof PDFRadioGroup) {
    if (value === "") return true;
    // Only an offered option is chosen: the library would otherwise quietly make the field editable.
    if (!field.getOptions().includes(value)) throw new Error(`"${value}" is not an option of this field`);
    field.select(value);
    return true;
  }
  return false;
}

export async function fillForm(
  bytes: Uint8Array,
  values: ReadonlyMap<string, string> | Record<string, string>,
  flatten: boolean,
  allowSigned: boolean,
): Promise<FillResult> {
  const edited = values instanceof Map ? values : new Map(Object.entries(values));
  const doc = await load(bytes);
  const xfa = xfaOf(doc);
  if (xfa) throw new FormFillRefusal("xfa", xfa.dynamic ? formTexts.xfaDynamic : formTexts.xfaStatic);
  const hasForm = acroFormDict(doc) !== undefined;
  const form = doc.getForm();
  const fields = hasForm ? form.getFields() : [];
  const order = calculationOrder(doc);
  const infos = fields.map((f) => describe(f, order));
  const signedNames = infos.filter((f) => f.signed).map((f) => f.name);
  if (signedNames.length > 0 && !allowSigned) throw new FormFillRefusal("signed-document", formTexts.signed(signedNames));

  const skipped: string[] = [];
  const scripted: string[] = [];
  let applied = 0;
  fields.forEach((field, i) => {
    const info = infos[i];
    if (info.scripted) scripted.push(info.name);
    if (!edited.has(info.name)) return;
    try {
      if (setValue(field, edited.get(info.name) ?? "")) applied++;
      else skipped.push(info.name);
    } catch (e) {
      console.warn(`Form field ${info.name}: ${e instanceof Error ? e.message : String(e)}`);
      skipped.push(info.name);
    }
  });

  const unencodable: string[] = [];
  if (hasForm) {
    const helvetica = await doc.embedFont(StandardFonts.Helvetica);
    fields.forEach((field, i) => {
      if (!field.needsAppearancesUpdate()) return;
      try {
        field.defaultUpdateAppearances(helvetica);
      } catch {
        unencodable.push(infos[i].name);
        // A stale appearance would show the old answer: without one, viewers draw the value themselves.
        for (const widget of field.acroField.getWidgets()) widget.dict.delete(PDFName.of("AP"));
      }
    });
    if (unencodable.length > 0) form.acroForm.dict.set(PDFName.of("NeedAppearances"), PDFBool.True);
  }

  let refusal: FlattenRefusal | null = null;
  if (skipped.length > 0) refusal = "skipped-values";
  else if (unencodable.length > 0) refusal = "unrenderable-values";
  else if (infos.some((f) => f.type === "signature")) refusal = "signature-field";
  else if (infos.some((f) => f.calculated) && applied > 0) refusal = "calculated-fields";

  let flattened = false;
  if (flatten && refusal === null && hasForm) {
    form.flatten({ updateFieldAppearances: false });
    dropDanglingAnnots(doc);
    flattened = true;
  }
  // A field's old appearance stays in the library's object table when a new one is drawn, its /AP is
  // removed or the form is flattened; only what the document still refers to is written.
  const out = hasForm ? await saveReachable(doc) : bytes;
  return {
    bytes: out,
    skipped,
    unencodable,
    scripted: scripted.filter((n) => edited.has(n)),
    flattened,
    flattenRefusal: flatten && !flattened ? refusal : null,
  };
}

// Flattening deletes the widgets but can leave a page's /Annots pointing at a deleted widget when the widget
// is also its field's dictionary; readers then complain about the broken reference, so those are removed.
function dropDanglingAnnots(doc: PDFDocument): void {
  for (const page of doc.getPages()) {
    const annots = page.node.Annots();
    if (!annots) continue;
    for (let i = annots.size() - 1; i >= 0; i--) {
      const entry = annots.get(i);
      if (entry instanceof PDFRef && doc.context.lookup(entry) === undefined) annots.remove(i);
    }
  }
}

// The notice shown after Apply: one paragraph per kind of trouble, or null when all went through.
export function fillNotice(result: FillResult): string | null {
  const parts: string[] = [];
  if (result.skipped.length > 0) parts.push(formTexts.skipped(result.skipped));
  if (result.unencodable.length > 0) parts.push(formTexts.unencodable(result.unencodable));
  if (result.scripted.length > 0) parts.push(formTexts.scriptedFilled(result.scripted));
  if (result.flattenRefusal) parts.push(formTexts.refusals[result.flattenRefusal]);
  return parts.length > 0 ? parts.join("\n\n") : null;
}
