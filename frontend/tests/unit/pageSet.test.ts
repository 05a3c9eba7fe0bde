import { afterAll, describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFRef, PDFString } from "pdf-lib";
import { appendDocument, buildFromPages, movePage, reorderPages } from "../../src/pages/pageSet";
import { pdfFromObjects } from "./pdfText";

// Node's own modules, which the front end's type set does not describe.
const node = (name: string) => import(/* @vite-ignore */ name);
const { execFileSync, spawnSync } = (await node("node:child_process")) as {
  execFileSync(cmd: string, args: string[]): { toString(): string };
  spawnSync(cmd: string, args: string[]): { status: number | null; stdout: { toString(): string }; stderr: { toString(): string } };
};
const fs = (await node("node:fs")) as {
  mkdtempSync(prefix: string): string;
  writeFileSync(path: string, data: Uint8Array): void;
  readFileSync(path: string): { toString(enc: string): string };
  rmSync(path: string, o: { recursive: boolean; force: boolean }): void;
};
const { tmpdir } = (await node("node:os")) as { tmpdir(): string };
const dir = fs.mkdtempSync(`${tmpdir()}/kivora-pageset-`);
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));
let fileCount = 0;

// What the independent tools see of a document: qpdf's check, the uncompressed object dump and poppler's
// text of each page.
function oracle(bytes: Uint8Array): { check: string; dump: string; pages: string[] } {
  const file = `${dir}/out-${fileCount++}.pdf`;
  fs.writeFileSync(file, bytes);
  const checked = spawnSync("qpdf", ["--check", file]);
  const qdf = `${file}.qdf`;
  execFileSync("qpdf", ["--qdf", "--object-streams=disable", file, qdf]);
  const text = execFileSync("pdftotext", ["-layout", file, "-"]).toString();
  return {
    check: checked.status === 0 ? "ok" : checked.stdout.toString() + checked.stderr.toString(),
    // The file as written (what any reader of the bytes sees, unreferenced objects included) and qpdf's
    // uncompressed dump of what it references.
    dump: new TextDecoder("latin1").decode(bytes) + fs.readFileSync(qdf).toString("latin1"),
    pages: text.split("\f").slice(0, -1).map((t) => t.replace(/\s+/g, " ").trim()),
  };
}

// Every way a marker could be written in a file: as is, and as hexadecimal (bytes, and UTF-16 with its mark).
function writtenForms(marker: string): RegExp[] {
  const hex = [...marker].map((c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join("");
  const utf16 = [...marker].map((c) => `00${c.charCodeAt(0).toString(16).padStart(2, "0")}`).join("");
  return [new RegExp(marker), new RegExp(hex, "i"), new RegExp(utf16, "i")];
}

function expectAbsent(dump: string, markers: string[]) {
  for (const m of markers) for (const form of writtenForms(m)) expect(dump, m).not.toMatch(form);
}

// Three pages, each drawing its own text; a form with a field on page 2 whose value and appearance are
// secret, a field of page 2 merged with its widget, a radio group with a widget on pages 1 and 2, a field of
// page 1 with a child no page shows; a link on page 1 to page 2; an
// outline entry per page; page labels starting a range on every page; a named destination per page; /Info.
function formFixture(): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(""); // 1
  const pagesNode = add(""); // 2
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const pageIds: number[] = [];
  const annots: number[][] = [[], [], []];
  const words = ["ONE", "TWO", "THREE"];
  for (let i = 0; i < 3; i++) {
    const content = `BT /F1 12 Tf 72 700 Td (PAGE-${words[i]}-TEXT) Tj ET`;
    const c = add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    pageIds.push(add(`PAGE${i}:${c}`));
  }
  const ap = "BT /F1 10 Tf 2 2 Td (SECRET-APPEARANCE-2) Tj ET";
  const apStream = add(`<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 ${font} 0 R >> >> /Length ${ap.length} >>\nstream\n${ap}\nendstream`);
  const nameField = add("");
  const nameWidget = add(`<< /Type /Annot /Subtype /Widget /Rect [72 600 272 620] /P ${pageIds[1]} 0 R /Parent ${nameField} 0 R /AP << /N ${apStream} 0 R >> >>`);
  objects[nameField - 1] = `<< /FT /Tx /T (Name) /V (SECRET-VALUE-2) /Kids [${nameWidget} 0 R] >>`;
  annots[1].push(nameWidget);
  const only2 = add(`<< /Type /Annot /Subtype /Widget /FT /Tx /T (Only2) /V (ONLY-PAGE-TWO-VALUE) /Rect [72 500 272 520] /P ${pageIds[1]} 0 R >>`);
  annots[1].push(only2);
  const radio = add("");
  const radioA = add(`<< /Type /Annot /Subtype /Widget /Rect [72 400 92 420] /P ${pageIds[0]} 0 R /Parent ${radio} 0 R /AS /Off /AP << /N << /A null /Off null >> >> >>`);
  const radioB = add(`<< /Type /Annot /Subtype /Widget /Rect [72 400 92 420] /P ${pageIds[1]} 0 R /Parent ${radio} 0 R /AS /RADIO-B-STATE /AP << /N << /RADIO-B-STATE null /Off null >> >> >>`);
  objects[radio - 1] = `<< /FT /Btn /Ff 49152 /T (Choice) /V /RADIO-B-STATE /Kids [${radioA} 0 R ${radioB} 0 R] >>`;
  annots[0].push(radioA);
  annots[1].push(radioB);
  // A link on page 1 to page 2, and a child field that no page shows, under a field of page 1.
  annots[0].push(add(`<< /Type /Annot /Subtype /Link /Rect [72 200 272 220] /Dest [${pageIds[1]} 0 R /Fit] >>`));
  const group = add("");
  const groupWidget = add(`<< /Type /Annot /Subtype /Widget /Rect [300 300 500 320] /P ${pageIds[0]} 0 R /Parent ${group} 0 R >>`);
  const hiddenChild = add(`<< /T (hidden) /V (HIDDEN-CHILD-VALUE) /Parent ${group} 0 R >>`);
  objects[group - 1] = `<< /FT /Tx /T (Group) /Kids [${groupWidget} 0 R ${hiddenChild} 0 R] >>`;
  annots[0].push(groupWidget);
  const kept1 = add(`<< /Type /Annot /Subtype /Widget /FT /Tx /T (Keep1) /V (KEPT-VALUE-1) /Rect [72 300 272 320] /P ${pageIds[0]} 0 R >>`);
  annots[0].push(kept1);
  for (let i = 0; i < 3; i++) {
    const contentId = pageIds[i] - 1;
    const annotText = annots[i].length ? `/Annots [${annots[i].map((a) => `${a} 0 R`).join(" ")}] ` : "";
    objects[pageIds[i] - 1] = `<< /Type /Page /Parent ${pagesNode} 0 R /MediaBox [0 0 612 792] /Contents ${contentId} 0 R /Resources << /Font << /F1 ${font} 0 R >> >> ${annotText}>>`;
  }
  objects[pagesNode - 1] = `<< /Type /Pages /Kids [${pageIds.map((p) => `${p} 0 R`).join(" ")}] /Count 3 >>`;
  const outlines = add("");
  const items = [0, 1, 2].map(() => add(""));
  items.forEach((id, i) => {
    const prev = i > 0 ? `/Prev ${items[i - 1]} 0 R ` : "";
    const next = i < 2 ? `/Next ${items[i + 1]} 0 R ` : "";
    objects[id - 1] = `<< /Title (OUTLINE-TO-${words[i]}) /Parent ${outlines} 0 R ${prev}${next}/Dest [${pageIds[i]} 0 R /Fit] >>`;
  });
  objects[outlines - 1] = `<< /Type /Outlines /First ${items[0]} 0 R /Last ${items[2]} 0 R /Count 3 >>`;
  const info = add("<< /Title (Fixture title) >>");
  const form = `<< /Fields [${nameField} 0 R ${only2} 0 R ${radio} 0 R ${group} 0 R ${kept1} 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv ${font} 0 R >> >> >>`;
  const labels = "<< /Nums [0 << /S /r >> 1 << /P (LABEL-TWO-) >> 2 << /S /D /St 7 >>] >>";
  const dests = `<< /Dests << /Names [(dest-one) [${pageIds[0]} 0 R /Fit] (dest-two) [${pageIds[1]} 0 R /Fit] (dest-three) [${pageIds[2]} 0 R /Fit]] >> >>`;
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesNode} 0 R /AcroForm ${form} /Outlines ${outlines} 0 R /PageLabels ${labels} /Names ${dests} /ViewerPreferences << /DisplayDocTitle true >> >>`;
  return pdfFromObjects(objects, `/Info ${info} 0 R`);
}

const fixture = formFixture();
const pageTwoMarkers = ["PAGE-TWO-TEXT", "SECRET-VALUE-2", "SECRET-APPEARANCE-2", "ONLY-PAGE-TWO-VALUE", "HIDDEN-CHILD-VALUE"];

async function fieldKids(bytes: Uint8Array): Promise<Record<string, number>> {
  const doc = await PDFDocument.load(bytes);
  const out: Record<string, number> = {};
  const form = doc.catalog.lookupMaybe(PDFName.of("AcroForm"), PDFDict);
  for (const ref of form?.lookup(PDFName.of("Fields"), PDFArray).asArray() ?? []) {
    const field = doc.context.lookup(ref, PDFDict);
    const t = field.get(PDFName.of("T"));
    const kids = field.lookupMaybe(PDFName.of("Kids"), PDFArray);
    out[(t as PDFString | PDFHexString).decodeText()] = kids ? kids.size() : 0;
  }
  return out;
}

describe("building a document from chosen pages", { timeout: 60000 }, () => {
  it("keeps nothing of the pages left out, by qpdf's dump and poppler's text", async () => {
    const cases: { label: string; run: () => Promise<Uint8Array>; text: string[]; absent: string[]; fields: Record<string, number> }[] = [
      {
        label: "extract 3 and 1",
        run: () => buildFromPages(fixture, [2, 0]),
        // poppler also reads the kept field's value
        text: ["PAGE-THREE-TEXT", "PAGE-ONE-TEXT KEPT-VALUE-1"],
        absent: [...pageTwoMarkers, "OUTLINE-TO", "LABEL-TWO-", "Fixture title", "dest-"],
        fields: { Choice: 1, Group: 1, Keep1: 0 },
      },
      {
        label: "delete page 2 keeping the catalog",
        run: () => buildFromPages(fixture, [0, 2], { preserveCatalog: true }),
        text: ["PAGE-ONE-TEXT KEPT-VALUE-1", "PAGE-THREE-TEXT"],
        absent: [...pageTwoMarkers, "OUTLINE-TO-TWO", "LABEL-TWO-", "dest-two"],
        fields: { Choice: 1, Group: 1, Keep1: 0 },
      },
      {
        label: "extract page 3 alone: no widget, no form",
        run: () => buildFromPages(fixture, [2], { preserveCatalog: true }),
        text: ["PAGE-THREE-TEXT"],
        absent: [...pageTwoMarkers, "PAGE-ONE-TEXT", "KEPT-VALUE-1", "OUTLINE-TO-ONE", "dest-one", "AcroForm"],
        fields: {},
      },
    ];
    for (const c of cases) {
      const out = oracle(await c.run());
      expect(out.check, c.label).toBe("ok");
      expect(out.pages, c.label).toEqual(c.text);
      expectAbsent(out.dump, c.absent);
      expect(await fieldKids(await c.run()), c.label).toEqual(c.fields);
    }
  });

  it("carries outlines, labels, destinations, /Info and viewer preferences of the kept pages", async () => {
    const out = oracle(await buildFromPages(fixture, [0, 2], { preserveCatalog: true }));
    for (const kept of ["OUTLINE-TO-ONE", "OUTLINE-TO-THREE", "Fixture title", "dest-one", "dest-three", "DisplayDocTitle"])
      expect(out.dump, kept).toContain(kept);
    const doc = await PDFDocument.load(await buildFromPages(fixture, [0, 2], { preserveCatalog: true }));
    const nums = doc.catalog.lookup(PDFName.of("PageLabels"), PDFDict).lookup(PDFName.of("Nums"), PDFArray);
    // The range that began on page 3 now begins on page 2; the one of the deleted page is gone.
    expect(nums.toString().replace(/\s+/g, " ")).toBe("[ 0 << /S /r >> 1 << /S /D /St 7 >> ]");
    const outlines = doc.catalog.lookup(PDFName.of("Outlines"), PDFDict);
    expect(outlines.get(PDFName.of("Count"))?.toString()).toBe("2");
    // The kept entries point at the copied pages.
    const first = outlines.lookup(PDFName.of("First"), PDFDict);
    const target = first.lookup(PDFName.of("Dest"), PDFArray).get(0) as PDFRef;
    expect(target.toString()).toBe(doc.getPages()[0].ref.toString());
    // pdftotext reads the labels as poppler numbers the pages.
    const file = `${dir}/labels.pdf`;
    fs.writeFileSync(file, await doc.save());
    const info = execFileSync("pdfinfo", ["-l", "2", file]).toString();
    expect(info).toMatch(/Pages:\s+2/);
  });

  it("refuses a bad choice of pages", async () => {
    const cases: [number[], string][] = [
      [[], "no pages selected"],
      [[5], "no page 5"],
      [[-1], "no page -1"],
      [[1, 0, 1], "page 1 selected twice"],
    ];
    for (const [indices, error] of cases) await expect(buildFromPages(fixture, indices)).rejects.toThrow(error);
  });
});

describe("reordering and moving pages", { timeout: 60000 }, () => {
  // A nested page tree whose middle node holds the page size and resources the pages inherit.
  function nestedFixture(): Uint8Array {
    const content = (i: number) => `BT /F1 12 Tf 72 100 Td (NESTED-${i}) Tj ET`;
    const objects = [
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 400] /Resources << /Font << /F1 9 0 R >> >> >>",
      "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> >> /Contents 10 0 R >>",
      `<< /Length ${content(1).length} >>\nstream\n${content(1)}\nendstream`,
      `<< /Length ${content(2).length} >>\nstream\n${content(2)}\nendstream`,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      `<< /Length ${content(3).length} >>\nstream\n${content(3)}\nendstream`,
    ];
    return pdfFromObjects(objects);
  }

  it("keeps every page's size and text in the new order", async () => {
    const cases: { run: () => Promise<Uint8Array>; text: string[]; sizes: number[][] }[] = [
      { run: () => reorderPages(nestedFixture(), [2, 0, 1]), text: ["NESTED-3", "NESTED-1", "NESTED-2"], sizes: [[612, 792], [300, 400], [300, 400]] },
      { run: () => movePage(nestedFixture(), 0, 2), text: ["NESTED-2", "NESTED-3", "NESTED-1"], sizes: [[300, 400], [612, 792], [300, 400]] },
      { run: () => movePage(nestedFixture(), 2, 1), text: ["NESTED-1", "NESTED-3", "NESTED-2"], sizes: [[300, 400], [612, 792], [300, 400]] },
    ];
    for (const c of cases) {
      const bytes = await c.run();
      const out = oracle(bytes);
      expect(out.check).toBe("ok");
      expect(out.pages).toEqual(c.text);
      const doc = await PDFDocument.load(bytes);
      expect(doc.getPages().map((p) => [p.getWidth(), p.getHeight()])).toEqual(c.sizes);
    }
  });

  it("refuses an order that is not a permutation", async () => {
    const cases: [number[], string][] = [
      [[0, 1], "order has 2 entries, expected 3"],
      [[0, 1, 5], "no page 5"],
      [[0, 2, 2], "order repeats page 2"],
    ];
    for (const [order, error] of cases) await expect(reorderPages(nestedFixture(), order)).rejects.toThrow(error);
  });
});

describe("appending another document", { timeout: 60000 }, () => {
  // One page with a text field; its default font "Helv" is the given base font.
  function oneFieldDoc(text: string, field: string, baseFont: string, da: string): Uint8Array {
    const content = `BT /F1 12 Tf 72 700 Td (${text}) Tj ET`;
    return pdfFromObjects([
      `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (${da}) /DR << /Font << /Helv 6 0 R >> >> >> >>`,
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> /Annots [5 0 R] >>",
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
      `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${field}) /Rect [72 600 272 620] /P 3 0 R >>`,
      `<< /Type /Font /Subtype /Type1 /BaseFont /${baseFont} >>`,
    ]);
  }

  it("adds the pages after the last and renames clashing fields and default fonts", async () => {
    const first = oneFieldDoc("FIRST-DOC", "Name", "Helvetica", "/Helv 0 Tf 0 g");
    const second = oneFieldDoc("SECOND-DOC", "Name", "Courier", "/Helv 10 Tf 0 g");
    const merged = await appendDocument(first, second);
    const out = oracle(merged);
    expect(out.check).toBe("ok");
    expect(out.pages).toEqual(["FIRST-DOC", "SECOND-DOC"]);
    const doc = await PDFDocument.load(merged);
    const form = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
    const fields = form.lookup(PDFName.of("Fields"), PDFArray).asArray().map((r) => doc.context.lookup(r, PDFDict));
    expect(fields.map((f) => (f.get(PDFName.of("T")) as PDFString | PDFHexString).decodeText())).toEqual(["Name", "Name (2)"]);
    const fonts = form.lookup(PDFName.of("DR"), PDFDict).lookup(PDFName.of("Font"), PDFDict);
    expect(fonts.keys().map((k) => k.decodeText()).sort()).toEqual(["Helv", "Helv_2"]);
    const da = fields[1].get(PDFName.of("DA"));
    expect(da).toBeInstanceOf(PDFHexString);
    expect((da as PDFHexString).decodeText()).toBe("/Helv_2 10 Tf 0 g");
    expect(fields[0].get(PDFName.of("DA"))).toBeUndefined();
  });

  it("keeps one default font when both documents define it alike", async () => {
    const a = oneFieldDoc("A-DOC", "A", "Helvetica", "/Helv 0 Tf 0 g");
    const b = oneFieldDoc("B-DOC", "B", "Helvetica", "/Helv 0 Tf 0 g");
    const doc = await PDFDocument.load(await appendDocument(a, b));
    const form = doc.catalog.lookup(PDFName.of("AcroForm"), PDFDict);
    expect(form.lookup(PDFName.of("DR"), PDFDict).lookup(PDFName.of("Font"), PDFDict).keys().map((k) => k.decodeText())).toEqual(["Helv"]);
    const second = doc.context.lookup(form.lookup(PDFName.of("Fields"), PDFArray).get(1), PDFDict);
    expect(second.get(PDFName.of("DA"))).toBeUndefined();
  });
});
