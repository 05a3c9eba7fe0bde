// Extracting pages through the lazy loader: cross-reference tables with an incremental update, streams with
// object streams (qpdf's rewrite), and a broken cross-reference that falls back to the full parse. Judged
// by poppler's text of the output against the source's chosen pages.
import { describe, expect, it } from "vitest";
import { LazyLoadError, loadLazily } from "../../src/pdf/lazyLoad";
import { buildFromPages } from "../../src/pages/pageSet";
import { run, tempFile } from "./nodeTools";
import { textPdf } from "./pdfText";

const bytesOf = (path: string) => Uint8Array.from(run("cat", [path], "latin1"), (c) => c.charCodeAt(0));
const latin1 = (b: Uint8Array) => Array.from(b, (c) => String.fromCharCode(c)).join("");
const fromLatin1 = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

function pagesText(bytes: Uint8Array): string[] {
  const file = tempFile(bytes);
  expect(run("qpdf", ["--check", file])).toMatch(/No syntax or stream encoding errors/);
  return run("pdftotext", [file, "-"]).split("\f").slice(0, -1).map((t) => t.trim());
}

// Three pages; an incremental update then replaces page 2's content ("OLD-TWO" becomes "NEW-TWO") and frees
// the old content object's number for nothing.
function updated(): Uint8Array {
  const base = latin1(textPdf([{ lines: ["ONE"] }, { lines: ["OLD-TWO"] }, { lines: ["THREE"] }]));
  const prev = Number(/startxref\s+(\d+)/.exec(base)![1]);
  const content = "BT /F1 12 Tf 72 700 Td (NEW-TWO) Tj ET";
  // Objects of textPdf: 1 catalog, 2 pages, then page and content per page (3/4, 5/6, 7/8).
  let out = base;
  const at = out.length;
  out += `9 0 obj\n<< /Length ${content.length} >>\nstream\n${content}\nendstream\nendobj\n`;
  const pageAt = out.length;
  out += `5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> >>\nendobj\n`;
  const xref = out.length;
  out += `xref\n0 1\n0000000000 65535 f \n5 2\n${String(pageAt).padStart(10, "0")} 00000 n \n0000000000 00001 f \n9 1\n${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size 10 /Root 1 0 R /Prev ${prev} >>\nstartxref\n${xref}\n%%EOF\n`;
  return fromLatin1(out);
}

// Three pages; an incremental update frees page 2's content object while the page still names it, so
// readers draw page 2 empty (a freed object reads as null).
function freed(): Uint8Array {
  const base = latin1(textPdf([{ lines: ["ONE"] }, { lines: ["OLD-TWO"] }, { lines: ["THREE"] }]));
  const prev = Number(/startxref\s+(\d+)/.exec(base)![1]);
  const xref = base.length;
  const out = `${base}xref\n0 1\n0000000000 65535 f \n6 1\n0000000000 00001 f \ntrailer\n<< /Size 9 /Root 1 0 R /Prev ${prev} >>\nstartxref\n${xref}\n%%EOF\n`;
  return fromLatin1(out);
}

describe("extracting pages through the lazy loader", { timeout: 30000 }, () => {
  it("follows tables, updates and object streams, and falls back when the cross-reference is broken", async () => {
    const source = textPdf([{ lines: ["ONE"] }, { lines: ["TWO"] }, { lines: ["THREE"] }]);
    const file = tempFile(source);
    run("qpdf", ["--object-streams=generate", file, `${file}.objstm.pdf`]);
    const streams = bytesOf(`${file}.objstm.pdf`);
    expect(latin1(streams)).toMatch(/\/ObjStm/);
    const broken = fromLatin1(latin1(source).replace(/startxref\s+\d+/, "startxref\n12"));
    // The entry of object 4 (page 1's content) points at the file's start: the lazy read stops there and the
    // whole rewrite starts again over the full parse.
    const rows = latin1(source).split("\n");
    const row = rows.findIndex((l) => l === "0000000000 65535 f ") + 4;
    rows[row] = "0000000000 00000 n ";
    const misplaced = fromLatin1(rows.join("\n"));
    const cases: [string, Uint8Array, boolean, string[]][] = [
      ["table", source, true, ["THREE", "ONE"]],
      ["incremental update", updated(), true, ["THREE", "NEW-TWO"]],
      ["object streams", streams, true, ["THREE", "ONE"]],
      ["broken cross-reference", broken, false, ["THREE", "ONE"]],
      ["an entry that misses its object", misplaced, true, ["THREE", "ONE"]],
      ["a freed object", freed(), true, ["THREE", ""]],
    ];
    for (const [what, bytes, lazy, want] of cases) {
      if (lazy) expect(loadLazily(bytes).getPageCount(), what).toBe(3);
      else expect(() => loadLazily(bytes), what).toThrow(LazyLoadError);
      const pages = want[1] === "NEW-TWO" || want[1] === "" ? [2, 1] : [2, 0];
      const out = await buildFromPages(bytes, pages);
      expect(pagesText(out), what).toEqual(want);
      expect(latin1(out), what).not.toMatch(/OLD-TWO/);
    }
  });
});
