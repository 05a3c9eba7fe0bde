// Objects nothing refers to must not reach a written file: the PDF writing library keeps every object it
// parsed or made, so an old answer, a replaced annotation or a removed page's content left unreferenced in
// a document would otherwise be written out again by any rewrite. Judged by qpdf's uncompressed dump with
// unreferenced objects kept.
import { describe, expect, it } from "vitest";
import { bakeAnnotations } from "../../src/annotations/bake";
import { bakeForOutput, makeStamp } from "../../src/annotations/placements";
import { COLOR_PRESETS } from "../../src/annotations/model";
import { insertBlankAfter, rotatePage } from "../../src/pages/pageOps";
import { appendDocument, buildFromPages, movePage, reorderPages } from "../../src/pages/pageSet";
import { fillForm } from "../../src/forms/formFill";
import { DEFAULT_BATES, DEFAULT_FOLDER_EXHIBIT, markExhibit, stampBates, stampBatesFrom } from "../../src/production/stamps";
import { run, tempFile } from "./nodeTools";
import { pdfFromObjects, textPdf } from "./pdfText";

// Two pages of text and a text field on page 1; besides them an object and a page-content stream that
// nothing refers to (as another program's edit leaves behind).
function withOrphans(): Uint8Array {
  const stream = (text: string) => `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
  return pdfFromObjects([
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> /Annots [5 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (current) /Rect [72 600 300 620] /P 3 0 R >>",
    stream("BT /F1 12 Tf 72 700 Td (Visible) Tj ET"),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /FT /Tx /T (Name) /V (ORPHAN-OLD-ANSWER) >>",
    stream("BT /F1 12 Tf 72 500 Td (ORPHAN-PAGE-TEXT) Tj ET"),
  ]);
}

// qpdf's dump of everything written, referenced or not.
function dump(bytes: Uint8Array): string {
  const file = tempFile(bytes);
  expect(run("qpdf", ["--check", file])).toMatch(/No syntax or stream encoding errors/);
  run("qpdf", ["--qdf", "--object-streams=disable", "--preserve-unreferenced", file, `${file}.qdf`]);
  return run("cat", [`${file}.qdf`], "latin1");
}

const note = (text: string) => ({ id: "n1", page: 0, kind: "note" as const, x: 300, y: 500, text });

describe("rewrites write no unreferenced object", { timeout: 60000 }, () => {
  it("page operations, marks baking, Save's output bytes, form filling and production stamps", async () => {
    const source = withOrphans();
    // The oracle sees the orphans of the source.
    expect(dump(source)).toMatch(/ORPHAN-OLD-ANSWER/);
    const stamp = { id: "p1", page: 0, rect: { x: 300, y: 300, width: 160, height: 40 }, signature: makeStamp("s", "approved", COLOR_PRESETS[0].color, new Date()) };
    const noted = await bakeAnnotations(source, [note("OLD-NOTE-TEXT")]);
    const cases: [string, () => Promise<Uint8Array>][] = [
      ["rotate", () => rotatePage(source, 0, 90)],
      ["insert a blank page", () => insertBlankAfter(source, 0)],
      ["move", () => movePage(source, 1, 0)],
      ["reorder", () => reorderPages(source, [1, 0])],
      ["append", () => appendDocument(textPdf([{ lines: ["other"] }]), source)],
      ["append to", () => appendDocument(source, textPdf([{ lines: ["other"] }]))],
      ["build from pages", () => buildFromPages(source, [1, 0])],
      ["bake annotations", () => bakeAnnotations(source, [note("new note")])],
      ["bake again without the old note", () => bakeAnnotations(noted, [note("new note")])],
      ["output bytes with marks", () => bakeForOutput(noted, [], [stamp], true)],
      ["fill", async () => (await fillForm(source, new Map([["Name", "new answer"]]), false, false)).bytes],
      ["Bates numbers", async () => (await stampBates(source, { ...DEFAULT_BATES }, [0, 1])).bytes],
      ["Bates numbers from a number", async () => (await stampBatesFrom(source, { prefix: "P", suffix: "", start: 1, digits: 4 }, 7)).bytes],
      ["exhibit mark", async () => (await markExhibit(source, DEFAULT_FOLDER_EXHIBIT, 0)).bytes],
    ];
    for (const [what, write] of cases) {
      const text = dump(await write());
      for (const secret of ["ORPHAN-OLD-ANSWER", "ORPHAN-PAGE-TEXT", "OLD-NOTE-TEXT"]) expect(text, `${what}: ${secret}`).not.toContain(secret);
      expect(text, what).toMatch(/Visible/);
    }
  });
});
