// Apply in the forms panel: the edited values are written into the document's bytes as one undo step
// (with the editor's marks drawn in first, like every other byte change), after the XFA and signed-document
// checks; what could not be applied, drawn or flattened is told in one notice.
import type { DocumentState } from "../shell/documents/model";
import { fillForm, fillNotice, FormFillRefusal, formTexts, readFormInfo, type FillResult } from "./formFill";

export interface FormServices {
  // Rewrites the open document's bytes with transform as one undo step; false when it failed (and was told).
  change(transform: (bytes: Uint8Array, doc: DocumentState) => Promise<Uint8Array>): Promise<boolean>;
  notify(text: string): Promise<void>;
  ask(text: string): Promise<boolean>;
}

export class FormOperations {
  constructor(
    private current: () => DocumentState | null,
    private services: FormServices,
  ) {}

  // Answers whether the bytes changed.
  async apply(values: ReadonlyMap<string, string>, flatten: boolean): Promise<boolean> {
    const doc = this.current();
    if (!doc) return false;
    const info = await readFormInfo(doc.bytes);
    if (info.xfa) {
      await this.services.notify(info.xfa.dynamic ? formTexts.xfaDynamic : formTexts.xfaStatic);
      return false;
    }
    let allowSigned = false;
    if (info.signed) {
      const names = info.fields.filter((f) => f.signed).map((f) => f.name);
      if (!(await this.services.ask(formTexts.askSigned(names)))) return false;
      allowSigned = true;
    }
    let result = null as FillResult | null;
    let refusal = null as string | null;
    const changed = await this.services.change(async (bytes) => {
      try {
        result = await fillForm(bytes, values, flatten, allowSigned);
        return result.bytes;
      } catch (e) {
        if (!(e instanceof FormFillRefusal)) throw e;
        refusal = e.message;
        return bytes;
      }
    });
    if (refusal !== null) {
      await this.services.notify(refusal);
      return false;
    }
    const notice = changed && result ? fillNotice(result) : null;
    if (notice) await this.services.notify(notice);
    return changed;
  }
}
