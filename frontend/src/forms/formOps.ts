// Apply in the forms panel: the edited values are written into the document's bytes as one undo step
// (with the editor's marks drawn in first, like every other byte change), after the XFA and signed-document
// checks; what could not be applied, drawn or flattened is told in one notice.
import type { DocumentState } from "../shell/documents/model";
import type { DocumentOrigin } from "../shell/documents/workspace";
import { fillForm, fillNotice, FormFillRefusal, formTexts, readFormInfo, type FillResult } from "./formFill";

export interface FormServices {
  // The document in front (its tab and bytes) as the origin of a change.
  origin(): DocumentOrigin | null;
  // Rewrites the bytes of the origin's document with transform as one undo step in its tab; false when it
  // failed, or the tab was closed or its document changed meanwhile (and was told).
  change(transform: (bytes: Uint8Array, doc: DocumentState) => Promise<Uint8Array>, origin: DocumentOrigin): Promise<boolean>;
  notify(text: string): Promise<void>;
  ask(text: string): Promise<boolean>;
}

export class FormOperations {
  constructor(
    private current: () => DocumentState | null,
    private services: FormServices,
  ) {}

  // Answers whether the bytes changed. The values are those of the document in front at the press: they go
  // into its tab, and into nothing else when another document came forward under a question.
  async apply(values: ReadonlyMap<string, string>, flatten: boolean): Promise<boolean> {
    const doc = this.current();
    const origin = this.services.origin();
    if (!doc || !origin) return false;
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
    }, origin);
    if (refusal !== null) {
      await this.services.notify(refusal);
      return false;
    }
    const notice = changed && result ? fillNotice(result) : null;
    if (notice) await this.services.notify(notice);
    return changed;
  }
}
