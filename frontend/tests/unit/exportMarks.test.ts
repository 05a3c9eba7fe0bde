// The editor's marks on the export road: the bytes sent carry the annotations and placed marks, the
// covered-text question can stop the export before anything is staged, and the source's review session
// is removed only once the delivery is committed.
import { afterEach, describe, expect, it } from "vitest";
import { readOwnAnnotations } from "../../src/annotations/bake";
import { COLOR_PRESETS, type Annotation } from "../../src/annotations/model";
import { bakeForOutput, makeStamp, type PlacedSignature } from "../../src/annotations/placements";
import type { ExportControllerServices } from "../../src/redaction/exportController";
import type { DocumentState } from "../../src/shell/documents/model";
import { setTransport } from "../../src/shell/bridge/transport";
import * as prefs from "../../src/shell/prefs";
import { argsOf, editor, names, nativeHalf } from "./exportHarness";
import { run, tempFile } from "./nodeTools";
import { textPdf } from "./pdfText";

afterEach(() => {
  setTransport(undefined);
  prefs.setPreferenceStore(undefined);
});

const source = textPdf([{ lines: ["Alice Smith signed"] }]);
const box: Annotation = { id: "b1", page: 0, kind: "shape", shape: "rect", a: [50, 50], b: [150, 120], color: COLOR_PRESETS[4].color, width: 2 };
const stamp: PlacedSignature = { id: "p1", page: 0, rect: { x: 300, y: 300, width: 160, height: 40 }, signature: makeStamp("s", "approved", COLOR_PRESETS[0].color, new Date()) };

async function withMarks(services: Partial<ExportControllerServices>) {
  const ed = await editor({ source, services });
  ed.w.markEdited((d) => ({ ...d, annotations: [box], hadAnnotations: true, placedSigs: [stamp] }));
  return ed;
}

const bake = (d: DocumentState) => bakeForOutput(d.bytes, d.annotations as Annotation[], d.placedSigs as PlacedSignature[], d.hadAnnotations);

describe("marks on the export road", { timeout: 30000 }, () => {
  it("sends the bytes with the annotation and the burned stamp, and forgets the source's session after the commit", async () => {
    const t = nativeHalf();
    const forgotten: Uint8Array[] = [];
    const { e, w } = await withMarks({ outputBytes: bake, forgetSession: async (b) => void forgotten.push(b) });
    await e.applyAndVerify();
    const input = argsOf(t, "redact_pdf")[0].input as Uint8Array;
    expect(run("qpdf", ["--check", tempFile(input)])).toMatch(/No syntax or stream encoding errors/);
    expect((await readOwnAnnotations(input)).map((a) => a.id)).toEqual(["b1"]);
    expect(run("pdftotext", [tempFile(input), "-"])).toContain("APPROVED");
    expect(forgotten).toEqual([source]);
    expect(names(t).indexOf("commit_delivery")).toBeGreaterThan(0);
    expect(w.state.ws.doc!.placedSigs).toEqual([]);
  });

  it("stops before anything is staged when the covered-text question is cancelled", async () => {
    const t = nativeHalf();
    const forgotten: Uint8Array[] = [];
    const { e } = await withMarks({ outputBytes: bake, confirmCoveredText: async () => false, forgetSession: async (b) => void forgotten.push(b) });
    expect(await e.applyAndVerify()).toBeNull();
    expect(names(t)).toEqual(["shell:app.version", "pick_save_path"]);
    expect(forgotten).toEqual([]);
  });

  it("keeps the session when a re-check refuses the output", async () => {
    nativeHalf();
    const forgotten: Uint8Array[] = [];
    const { e } = await withMarks({ outputBytes: bake, forgetSession: async (b) => void forgotten.push(b) });
    await e.applyAndVerify([], async () => ({ ok: false, reason: "no" }));
    expect(forgotten).toEqual([]);
  });
});
