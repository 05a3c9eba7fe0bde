// Measurement display and scales; comments from other applications read from real documents.
import { PDFDocument, PDFHexString, PDFName, PDFString } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { bakeAnnotations } from "../../src/annotations/bake";
import { cleanCommentText, commentTexts, listForeignComments, parsePdfDate } from "../../src/annotations/foreignComments";
import {
  PAGE_SCALE,
  SCALE_PRESETS,
  areaText,
  calibrate,
  customScale,
  finishPath,
  lengthText,
  scaleLine,
  type Calibration,
} from "../../src/annotations/measure";
import { textPdf } from "./pdfText";

describe("measurement", () => {
  const at = (id: string): Calibration => {
    const p = SCALE_PRESETS.find((x) => x.id === id)!;
    return { pointsPerMeter: p.pointsPerMeter, unit: p.unit };
  };
  it.each<[string, string, string]>([
    ["72 pt uncalibrated in cm", lengthText(72, "cm", null), "\u2248 2.54 cm"],
    ["72 pt in pt", lengthText(72, "pt", at("metric-1-100")), "\u2248 72.0 pt"],
    ["1,000 pt at 1:100 in m", lengthText(1000, "m", at("metric-1-100")), "\u2248 35.3 m"],
    ["1 inch at 1/4\" = 1'-0\" is 4 ft", lengthText(72, "ft", at("arch-1/4\" = 1'-0\"")), "\u2248 4.00 ft"],
    ["1 inch at 1\" = 20' is 20 ft", lengthText(72, "ft", at("eng-1-20")), "\u2248 20.0 ft"],
    ["three collinear points", areaText(0, "cm", null), "\u2248 0.000 cm\u00b2"],
    ["one square inch in cm²", areaText(72 * 72, "cm", null), "\u2248 6.45 cm\u00b2"],
  ])("%s", (_, got, expected) => {
    expect(got).toBe(expected);
  });

  it("has the architectural ratios and the metric units", () => {
    expect(at("arch-1/8\" = 1'-0\"").pointsPerMeter).toBeCloseTo(29.5276, 3);
    expect(at("arch-1\" = 1'-0\"").pointsPerMeter).toBeCloseTo(236.2205, 3);
    expect(at("metric-1-10").unit).toBe("mm");
    expect(at("metric-1-20").unit).toBe("m");
  });

  it("calibrates, refusing zero lengths and vanishing segments", () => {
    const c = calibrate(100, 2, "ft")!;
    expect(c.unit).toBe("ft");
    expect(c.pointsPerMeter).toBeCloseTo(164.04, 2);
    expect(calibrate(100, 0, "ft")).toBeNull();
    expect(calibrate(1e-7, 2, "ft")).toBeNull();
    expect(customScale(0)).toBeNull();
    expect(customScale(50)).toEqual({ pointsPerMeter: PAGE_SCALE / 50, unit: "m" });
    expect(scaleLine(c)).toBe("Scale: 1 ft = 50.0 pt");
  });

  it("adds no area of two vertices and merges vertices closer than 2 pixels", () => {
    const id = (p: [number, number]) => p;
    expect(finishPath("area", [[0, 0], [50, 0]], id)).toBeNull();
    expect(finishPath("area", [[0, 0], [50, 0], [51, 0], [50, 50]], id)).toEqual([[0, 0], [50, 0], [50, 50]]);
    expect(finishPath("perimeter", [[0, 0], [0.5, 0]], id)).toBeNull();
  });
});

describe("comments from other apps", { timeout: 30000 }, () => {
  it.each<[string, string, string | null]>([
    ["an offset is taken away", "D:20240229120000+10'00'", "2024-02-29T02:00:00.000Z"],
    ["a negative offset is added", "D:20240101000000-05'30", "2024-01-01T05:30:00.000Z"],
    ["missing parts default", "2023", "2023-01-01T00:00:00.000Z"],
    ["29 February of a common year", "D:20230229", null],
    ["month 13", "D:20231301", null],
    ["not a date", "yesterday", null],
  ])("%s", (_, text, iso) => {
    expect(parsePdfDate(text)?.toISOString() ?? null).toBe(iso);
  });

  it.each<[string, string, string]>([
    ["direction and zero-width characters go", "pay \u202eevil\u202c to \u200bBob\ufeff", "pay evil to Bob"],
    ["line breaks are unified and runs shortened", "a\r\nb\rc\u2028d\n\n\n\ne", "a\nb\nc\nd\n\ne"],
    ["control characters go but tabs stay", "x\u0000\u0007\ty\u009f", "x\ty"],
  ])("%s", (_, raw, clean) => {
    expect(cleanCommentText(raw, 2000)).toBe(clean);
  });

  it("cuts long contents at 2,000 code points", () => {
    const t = cleanCommentText("\u{1f600}".repeat(3000), 2000);
    expect([...t]).toHaveLength(2001);
    expect(t.endsWith("\u2026")).toBe(true);
  });

  it("lists others' annotations in page order from the top, not the editor's own, nor links and widgets", async () => {
    const base = await bakeAnnotations(textPdf([{ lines: ["x"] }, { lines: ["y"] }]), [
      { id: "mine", page: 0, kind: "note", x: 10, y: 700, text: "my note" },
    ]);
    const doc = await PDFDocument.load(base);
    const add = (page: number, entries: Record<string, unknown>) => {
      const node = doc.getPages()[page].node;
      const annots = node.lookup(PDFName.of("Annots")) ?? doc.context.obj([]);
      node.set(PDFName.of("Annots"), annots);
      (annots as unknown as { push(o: unknown): void }).push(doc.context.register(doc.context.obj(entries as never)));
    };
    add(0, { Type: "Annot", Subtype: "Redact", Rect: [10, 100, 50, 120], Contents: PDFString.of("Alice Smith"), T: PDFString.of("Opposing\r\ncounsel") });
    add(0, { Type: "Annot", Subtype: "Text", Rect: [10, 600, 30, 620], Contents: PDFHexString.fromText("RTL \u202eexample"), M: PDFString.of("D:20240229120000+10'00'") });
    add(0, { Type: "Annot", Subtype: "Link", Rect: [0, 0, 10, 10] });
    add(0, { Type: "Annot", Subtype: "Widget", Rect: [0, 0, 10, 10] });
    add(1, { Type: "Annot", Subtype: "Sound" });
    add(1, { Type: "Annot", Subtype: "Watermark", Rect: [0, 0, 1, 1] });
    const list = await listForeignComments(await doc.save());
    expect(list.map((c) => [c.page, c.kind, c.author, c.text])).toEqual([
      [0, "Note", "", "RTL example"],
      [0, "Redaction mark (not applied)", "Opposing counsel", "Alice Smith"],
      [1, "Other", "", ""],
      [1, "Sound", "", ""],
    ]);
    expect(list[0].modified?.toISOString()).toBe("2024-02-29T02:00:00.000Z");
    expect(list[1].rect).toEqual([10, 100, 50, 120]);
  });

  it("has none in a document with links and widgets only, and words the banner", async () => {
    expect(await listForeignComments(textPdf([{ lines: ["x"] }]))).toEqual([]);
    expect(commentTexts.banner(1)).toBe("This PDF has 1 comment made in another app. You can read them; Kivora keeps them when you save.");
    expect(commentTexts.banner(3)).toBe("This PDF has 3 comments made in another app. You can read them; Kivora keeps them when you save.");
  });
});
