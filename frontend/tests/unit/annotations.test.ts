// Annotations: the anti-redaction rules, the normaliser, the number formatter, and baking into and reading
// back from real documents, judged by qpdf.
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFString } from "pdf-lib";
import { describe, expect, it } from "vitest";
import { bakeAnnotations, loadForReading, ownId, readDocument, readOwnAnnotations } from "../../src/annotations/bake";
import { listForeignComments } from "../../src/annotations/foreignComments";
import {
  COLOR_PRESETS,
  annotationTexts,
  cloudOutline,
  effectiveWidth,
  noteText,
  normaliseAnnotation,
  shapeClass,
  validatePath,
  widenToFloor,
  type Annotation,
  type Point,
  type ShapeKind,
} from "../../src/annotations/model";
import { formatNumber } from "../../src/annotations/numbers";
import { LazyLoadError, loadLazily } from "../../src/pdf/lazyLoad";
import { frontendFile, run, runBoth, tempFile } from "./nodeTools";
import { textPdf } from "./pdfText";

const font = frontendFile("src/fonts/LiberationSans-Regular.ttf");
const preset = (id: string) => COLOR_PRESETS.find((p) => p.id === id)!.color;

function qpdf(bytes: Uint8Array, ...args: string[]): string {
  return run("qpdf", [...args, tempFile(bytes)]);
}

interface QpdfJson {
  qpdf: [unknown, Record<string, { value?: unknown; stream?: { dict: Record<string, unknown> } }>];
}

// Every object qpdf sees, by "obj:N G R" key, and its dictionary.
function objects(bytes: Uint8Array): Record<string, Record<string, unknown>> {
  const json = JSON.parse(qpdf(bytes, "--json=2", "--json-key=qpdf")) as QpdfJson;
  const out: Record<string, Record<string, unknown>> = {};
  for (const [key, o] of Object.entries(json.qpdf[1])) {
    if (!key.startsWith("obj:")) continue;
    const d = o.stream ? o.stream.dict : o.value;
    out[key.slice(4)] = d !== null && typeof d === "object" && !Array.isArray(d) ? (d as Record<string, unknown>) : {};
  }
  return out;
}

function streamText(bytes: Uint8Array, ref: string): string {
  return run("qpdf", [`--show-object=${ref}`, "--filtered-stream-data", tempFile(bytes)], "latin1");
}

describe("stroke widths and colours", () => {
  it.each([
    ["black asking 8", { r: 0, g: 0, b: 0 }, 8, 4],
    ["dark grey of luminance 0.14", { r: 0.14, g: 0.14, b: 0.14 }, 8, 4],
    ["almost black within the colour tolerance", { r: 0.003, g: 0.003, b: 0.003 }, 8, 4],
    ["mid grey preset", preset("grey"), 8, 8],
    ["red preset asking 0.2", preset("red"), 0.2, 1],
    ["red preset asking NaN", preset("red"), NaN, 2],
    ["black asking Infinity", { r: 0, g: 0, b: 0 }, Infinity, 2],
  ])("%s", (_, color, asked, expected) => {
    expect(effectiveWidth(asked, color)).toBe(expected);
  });

  it("tells why a wide near-black width is not offered", () => {
    expect(annotationTexts.widthUnavailable(8)).toBe(
      "8 pt isn\u2019t available in a near-black colour \u2014 a wide black stroke could be mistaken for a redaction bar, and annotations remove nothing. Pick another colour to use it.",
    );
  });
});

describe("occlusion floor", () => {
  it.each<[string, Point, Point, number, Point, Point]>([
    ["10×10 box at width 4 grows to 12 about its centre", [0, 0], [10, 10], 4, [-1, -1], [11, 11]],
    ["a drag up and left keeps its direction", [10, 10], [0, 0], 4, [11, 11], [-1, -1]],
    ["only the short axis widens", [0, 0], [50, 2], 2, [0, -2], [50, 4]],
  ])("%s", (_, a, b, w, ea, eb) => {
    expect(widenToFloor(a, b, w)).toEqual([ea, eb]);
  });

  it("throws for a shape kind outside the table", () => {
    expect(() => shapeClass("star" as ShapeKind)).toThrow("no occlusion floor decided for shape kind star");
  });
});

describe("validatePath", () => {
  // A triangle whose corner at (0, 0) has the given angle, sides 100 long.
  const wedge = (deg: number): Point[] => [
    [0, 0],
    [100, 0],
    [100 * Math.cos((deg * Math.PI) / 180), 100 * Math.sin((deg * Math.PI) / 180)],
  ];
  const square: Point[] = [
    [0, 0],
    [100, 0],
    [100, 100],
    [0, 100],
  ];
  it.each<[string, Point[], number, ShapeKind, boolean | undefined, string | null]>([
    ["square polygon", square, 2, "polygon", undefined, null],
    ["20° corner", wedge(20), 2, "polygon", undefined, "acute-angle"],
    ["30° corner is allowed", wedge(60).map(([x, y]) => [x, y] as Point), 2, "polygon", undefined, null],
    ["polyline ends at any angle", [[0, 0], [100, 0], [100, 30]], 1, "polyline", undefined, null],
    ["the same points closed make a 17° corner", [[0, 0], [100, 0], [100, 30]], 1, "polygon", undefined, "acute-angle"],
    ["1,001 vertices", Array.from({ length: 1001 }, (_, i) => [i, i % 2] as Point), 1, "polyline", undefined, "too-many-vertices"],
    ["NaN coordinate", [[0, 0], [NaN, 0], [0, 50]], 1, "polygon", undefined, "not-finite"],
    ["beyond ±100,000", [[0, 0], [100001, 0], [0, 50]], 1, "polygon", undefined, "out-of-bounds"],
    ["two vertices closed", [[0, 0], [10, 0]], 1, "polygon", undefined, "too-few-vertices"],
    ["two vertices open", [[0, 0], [10, 0]], 1, "polyline", undefined, null],
    ["repeated vertex counts as 0°", [[0, 0], [50, 0], [50, 0], [0, 50]], 1, "polygon", undefined, "acute-angle"],
    ["edge shorter than 3 × width", [[0, 0], [5, 0], [5, 100], [0, 100]], 2, "polygon", undefined, "folded"],
    ["crossing edges (a bow tie)", [[0, 0], [100, 100], [100, 0], [0, 100]], 1, "polygon", undefined, "folded"],
    ["a narrow U keeps its arms apart", [[0, 0], [100, 0], [100, 4], [10, 4], [10, 50], [0, 50]], 2, "polygon", undefined, "folded"],
    ["box kinds are never checked", [], 2, "rect", undefined, null],
    ["cloud needs room for its bumps", [[0, 0], [16, 0], [16, 16], [0, 16]], 2, "cloud", undefined, "folded"],
    ["a large cloud passes", square, 2, "cloud", undefined, null],
  ])("%s", (_, pts, w, kind, closed, expected) => {
    expect(validatePath(pts, w, kind, closed)).toBe(expected);
  });
});

describe("cloud outline", () => {
  it("bumps outward on both windings and closes at the first vertex", () => {
    const ccw: Point[] = [
      [0, 0],
      [120, 0],
      [120, 120],
      [0, 120],
    ];
    for (const pts of [ccw, [...ccw].reverse()]) {
      const { radius, curves } = cloudOutline(pts, 2);
      expect(radius).toBe(6);
      expect(curves.length).toBe(2 * 4 * 10);
      expect(curves[curves.length - 1][2]).toEqual(pts[0]);
      // Every apex lies outside the square.
      for (let i = 0; i < curves.length; i += 2) {
        const [x, y] = curves[i][2];
        expect(x < 0 || x > 120 || y < 0 || y > 120).toBe(true);
      }
    }
  });

  it("widens the spacing rather than drawing more than 5,000 bumps", () => {
    const pts: Point[] = [
      [0, 0],
      [90000, 0],
      [90000, 90000],
    ];
    const { curves } = cloudOutline(pts, 1);
    expect(curves.length / 2).toBeLessThanOrEqual(5000);
  });
});

describe("block characters", () => {
  it.each([
    ["\u2588", null],
    ["word \u2588", "word"],
    ["  \u25a0\u2b1b\uffed  ", null],
    ["a\u2580b\u259fc", "abc"],
    ["\u25a1 hollow squares stay", "\u25a1 hollow squares stay"],
  ])("%j keeps %j", (text, kept) => {
    expect(noteText(text)).toBe(kept);
  });

  it("counts them for the warning", () => {
    expect(annotationTexts.blocks(1)).toMatch(/^1 block character will be removed/);
    expect(annotationTexts.unencodable(2)).toBe("2 characters can\u2019t be embedded and will appear as ? in the saved file.");
  });
});

describe("normaliseAnnotation", () => {
  const box = (a: Point, b: Point, width: number, color = preset("red")) => ({ id: "s", page: 0, kind: "shape", shape: "rect", a, b, width, color });
  it.each<[string, unknown, number | null]>([
    ["a read-back 5×5 box at width 2 keeps width 1", box([0, 0], [5, 5], 2), 1],
    ["a 2×2 box is dropped", box([0, 0], [2, 2], 2), null],
    ["a black 12×12 box asking 8 is held to 4", box([0, 0], [12, 12], 8, { r: 0, g: 0, b: 0 }), 4],
    ["a line may be of any length", { id: "l", page: 0, kind: "shape", shape: "line", a: [0, 0], b: [0, 0], width: 8, color: preset("blue") }, 8],
    ["an unknown shape kind is dropped", { ...box([0, 0], [50, 50], 2), shape: "star" }, null],
    ["a polygon too tight at 8 narrows to a width that fits", { id: "p", page: 0, kind: "shape", shape: "polygon", points: [[0, 0], [20, 0], [20, 20], [0, 20]], width: 8, color: preset("green") }, 4],
    ["an acute polygon is dropped at once", { id: "p", page: 0, kind: "shape", shape: "polygon", points: [[0, 0], [100, 0], [5, 3]], width: 2, color: preset("green") }, null],
  ])("%s", (_, raw, width) => {
    const n = normaliseAnnotation(raw);
    if (width === null) expect(n).toBeNull();
    else expect(n && "width" in n ? n.width : undefined).toBe(width);
  });

  it("clamps colours and free-text sizes and strips blocks", () => {
    expect(
      normaliseAnnotation({ id: "t", page: 0, kind: "freetext", x: 1, y: 2, text: "a\u2588b", size: "big", color: { r: 2, g: -1, b: "x" } }),
    ).toEqual({ id: "t", page: 0, kind: "freetext", x: 1, y: 2, text: "ab", size: 6, color: { r: 1, g: 0, b: 0 } });
  });
});

describe("formatNumber", () => {
  it.each<[number, string]>([
    [2, "2"],
    [0.25, "0.25"],
    [1 / 3, "0.333"],
    [-0, "0"],
    [-0.0004, "0"],
    [1e-7, "0"],
    [1e21, "1000000000000000000000"],
    [123456789.98765, "123456789.988"],
    [-2.5, "-2.5"],
  ])("%d is written %s", (n, text) => {
    expect(formatNumber(n)).toBe(text);
  });
});

// ---- Baking ----

const red = preset("red");
const every: Annotation[] = [
  { id: "h1", page: 0, kind: "highlight", quads: [{ x: 72, y: 690, width: 100, height: 14 }], color: { r: 1, g: 0.92, b: 0.23 } },
  { id: "u1", page: 0, kind: "underline", quads: [{ x: 72, y: 670, width: 50, height: 14 }], color: red },
  { id: "k1", page: 0, kind: "strikeout", quads: [{ x: 72, y: 650, width: 50, height: 14 }], color: red },
  { id: "q1", page: 0, kind: "squiggly", quads: [{ x: 72, y: 630, width: 50, height: 14 }], color: red },
  { id: "n1", page: 0, kind: "note", x: 300, y: 500, text: "Check (this) \\ clause" },
  { id: "t1", page: 1, kind: "freetext", x: 100, y: 400, text: "Zoë says hi\nsecond line \u4e2d", size: 14, color: { r: 0, g: 0, b: 0 } },
  { id: "i1", page: 1, kind: "ink", points: [[10, 10], [20, 30], [40, 25]], color: preset("blue"), width: 2 },
  { id: "s1", page: 0, kind: "shape", shape: "rect", a: [10, 10], b: [40, 30], color: red, width: 2 },
  { id: "s2", page: 0, kind: "shape", shape: "ellipse", a: [100, 100], b: [160, 140], color: red, width: 2 },
  { id: "s3", page: 0, kind: "shape", shape: "line", a: [10, 200], b: [90, 260], color: red, width: 2 },
  { id: "s4", page: 0, kind: "shape", shape: "arrow", a: [10, 300], b: [90, 300], color: red, width: 2 },
  { id: "s5", page: 0, kind: "shape", shape: "doublearrow", a: [10, 350], b: [90, 380], color: red, width: 2 },
  { id: "s6", page: 1, kind: "shape", shape: "polygon", a: [200, 200], b: [300, 300], points: [[200, 200], [300, 200], [250, 300]], color: red, width: 2 },
  { id: "s7", page: 1, kind: "shape", shape: "polyline", a: [200, 500], b: [300, 560], points: [[200, 500], [300, 500], [300, 560]], color: red, width: 2 },
  { id: "s8", page: 1, kind: "shape", shape: "cloud", a: [400, 400], b: [500, 480], points: [[400, 400], [500, 400], [500, 480], [400, 480]], color: red, width: 2 },
];
const twoPages = textPdf([{ lines: ["First page line"] }, { lines: ["Second page line"] }]);

function ownAnnots(bytes: Uint8Array) {
  const objs = objects(bytes);
  return Object.entries(objs).filter(([, d]) => d["/Type"] === "/Annot");
}

describe("bakeAnnotations", { timeout: 30000 }, () => {
  it("writes one own annotation per entry, twice baked or not, and qpdf finds nothing wrong", async () => {
    const once = await bakeAnnotations(twoPages, every, { freetextFontBytes: font });
    const twice = await bakeAnnotations(once, every, { freetextFontBytes: font });
    expect(qpdf(twice, "--check")).toMatch(/No syntax or stream encoding errors/);
    const names = ownAnnots(twice).map(([, d]) => d["/NM"]);
    expect(names.sort()).toEqual(every.map((a) => `u:kivora:${a.id}`).sort());
    // One embedded font program, not two.
    expect(Object.values(objects(twice)).filter((d) => "/FontFile2" in d)).toHaveLength(1);
  });

  it("deleting every annotation removes them with their appearances and the font", async () => {
    const baked = await bakeAnnotations(twoPages, every, { freetextFontBytes: font });
    const cleared = await bakeAnnotations(baked, [], { freetextFontBytes: font });
    expect(qpdf(cleared, "--check")).toMatch(/No syntax or stream encoding errors/);
    const objs = Object.values(objects(cleared));
    expect(objs.filter((d) => d["/Type"] === "/Annot")).toHaveLength(0);
    expect(objs.filter((d) => d["/Subtype"] === "/Form")).toHaveLength(0);
    expect(objs.filter((d) => d["/Type"] === "/Font" || d["/Type"] === "/FontDescriptor" || "/FontFile2" in d)).toHaveLength(0);
    // Only the page's own Helvetica (direct) remains: the object count is back to the original's.
    expect(Object.keys(objects(cleared)).length).toBe(Object.keys(objects(twoPages)).length);
  });

  it("writes the rectangle's appearance character for character", async () => {
    const baked = await bakeAnnotations(twoPages, [every[7]]);
    const [, annot] = ownAnnots(baked)[0];
    const ap = (annot["/AP"] as Record<string, string>)["/N"];
    expect(streamText(baked, ap.replace(/ R$/, "").replace(" ", ",")).trim()).toBe("q 2 w 1 J 1 j 0.9 0.13 0.13 RG 2 2 30 20 re S Q");
    expect(annot["/Rect"]).toEqual([8, 8, 42, 32]);
    expect(annot["/RD"]).toEqual([2, 2, 2, 2]);
  });

  it("writes no exponent and no -0 into any appearance", async () => {
    const tiny: Annotation[] = [
      { id: "e1", page: 0, kind: "ink", points: [[1e-9, -1e-9], [50.00049, 1e-7], [30, 40]], color: { r: 1e-8, g: 0.5, b: 0 }, width: 1 },
      { id: "e2", page: 0, kind: "shape", shape: "ellipse", a: [0, 0], b: [1 / 3, 2 / 3].map((v) => v * 90) as Point, color: red, width: 1 },
    ];
    const baked = await bakeAnnotations(twoPages, tiny);
    for (const [, annot] of ownAnnots(baked)) {
      const ap = (annot["/AP"] as Record<string, string>)["/N"].replace(/ R$/, "").replace(" ", ",");
      const text = streamText(baked, ap);
      expect(text).not.toMatch(/\de[-+]?\d|(^|\s)-0(\s|$)|\.\d{4}/);
    }
  });

  it("keeps an unencodable character in /Contents and writes ? in the appearance", async () => {
    const baked = await bakeAnnotations(twoPages, [every[5]], { freetextFontBytes: font });
    const doc = await PDFDocument.load(baked);
    const annot = doc.getPages()[1].node.lookup(PDFName.of("Annots"))!;
    const dict = doc.context.lookup((annot as unknown as { get(i: number): never }).get(0)) as PDFDict;
    const contents = dict.lookup(PDFName.of("Contents"));
    expect(contents).toBeInstanceOf(PDFHexString);
    expect((contents as PDFHexString).decodeText()).toBe("Zoë says hi\nsecond line \u4e2d");
    expect((contents as PDFHexString).toString()).toMatch(/^<FEFF/i);
    const [, a] = ownAnnots(baked)[0];
    const stream = streamText(baked, (a["/AP"] as Record<string, string>)["/N"].replace(/ R$/, "").replace(" ", ","));
    expect(stream).toMatch(/^q BT 0 0 0 rg \/F0 14 Tf 15\.638 TL 1 0 0 1 3 \S+ Tm <[0-9A-F]+> Tj T\* <[0-9A-F]+> Tj ET Q/);
    // The file's text layer reads "?" where the font had no glyph.
    const { stdout: drawn, stderr } = runBoth("mutool", ["draw", "-F", "txt", tempFile(baked), "2"]);
    expect(stderr).not.toMatch(/error|font/i);
    expect(drawn).toContain("Zoë says hi");
    expect(drawn).toContain("second line ?");
  });

  it("skips annotations on pages the document does not have", async () => {
    const baked = await bakeAnnotations(twoPages, [{ ...every[4], page: 7 }]);
    expect(ownAnnots(baked)).toHaveLength(0);
  });
});

describe("readOwnAnnotations", { timeout: 30000 }, () => {
  it("shares a parse under way with the comments listing, and parses again once it ended", async () => {
    const baked = await bakeAnnotations(twoPages, every, { freetextFontBytes: font });
    const first = loadForReading(baked);
    expect(loadForReading(baked)).toBe(first);
    expect(loadForReading(baked.slice())).not.toBe(first);
    const [own, foreign] = await Promise.all([readOwnAnnotations(baked), listForeignComments(baked)]);
    expect(own).toHaveLength(every.length);
    expect(foreign).toEqual([]);
    await first;
    expect(loadForReading(baked)).not.toBe(first);
  });

  it("reads every kind back equal to its normalised form", async () => {
    const baked = await bakeAnnotations(twoPages, every, { freetextFontBytes: font });
    const back = await readOwnAnnotations(baked);
    const expected = every.map((a) => normaliseAnnotation(a)!);
    const byId = new Map(back.map((a) => [a.id, a]));
    for (const e of expected) {
      const got = byId.get(e.id)!;
      expect(got, e.id).toBeDefined();
      // Free text reads its top edge back from the rectangle; everything else exactly.
      expect(JSON.parse(JSON.stringify(got))).toEqual(JSON.parse(JSON.stringify(e)));
    }
    expect(back).toHaveLength(every.length);
  });

  it.each([
    ["a literal kivora: name is own", PDFString.of("kivora:abc"), "abc"],
    ["the older prefix is own", PDFString.of("quenby:x"), "x"],
    ["a hexadecimal name is not", PDFHexString.fromText("kivora:abc"), null],
    ["another prefix is not", PDFString.of("acrobat:abc"), null],
  ])("%s", (_, nm, id) => {
    expect(ownId(nm)).toBe(id);
  });

  it("leaves an own annotation that fails normalisation untouched and drops one that cannot be rebuilt", async () => {
    const doc = await PDFDocument.load(twoPages);
    const page = doc.getPages()[0];
    const tight = doc.context.register(
      doc.context.obj({ Type: "Annot", Subtype: "Square", Rect: [0, 0, 2, 2], NM: PDFString.of("kivora:tight"), BS: { W: 2 } }),
    );
    const broken = doc.context.register(doc.context.obj({ Type: "Annot", Subtype: "Square", NM: PDFString.of("kivora:broken") }));
    page.node.set(PDFName.of("Annots"), doc.context.obj([tight, broken]));
    const bytes = await doc.save();
    expect(await readOwnAnnotations(bytes)).toEqual([]);
    const baked = await bakeAnnotations(bytes, []);
    expect(ownAnnots(baked).map(([, d]) => d["/NM"])).toEqual(["u:kivora:tight"]);
  });
});

// Reading annotations goes through the lazy loader and falls back to the full parse wherever the lazy one
// would read the file differently. Each case: how the bytes were written, whether the lazy reading holds,
// and what both readings must find (every annotation's page, subtype and contents, and the two readers'
// answers), equal to what the full parse finds.
describe("reading annotations without parsing the whole file", { timeout: 30000 }, () => {
  const latin1 = (b: Uint8Array) => Array.from(b, (c) => String.fromCharCode(c)).join("");
  const fromLatin1 = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));

  // Every annotation as [page, subtype, contents].
  const everyAnnotation = (doc: PDFDocument) =>
    doc.getPages().flatMap((page, index) => {
      const annots = page.node.lookup(PDFName.of("Annots"));
      if (!(annots instanceof PDFArray)) return [];
      return annots.asArray().map((_, i) => {
        const d = annots.lookup(i);
        if (!(d instanceof PDFDict)) return [index, "none", ""];
        const contents = d.lookup(PDFName.of("Contents"));
        return [index, String(d.lookup(PDFName.of("Subtype"))), contents instanceof PDFString ? contents.decodeText() : ""];
      });
    });

  // An own rectangle on page 1 and another app's note on page 2 (object `note`), saved with or without
  // object streams.
  async function commented(objectStreams: boolean): Promise<{ bytes: Uint8Array; note: number; root: string; size: number }> {
    const baked = await bakeAnnotations(twoPages, [every[7]], { freetextFontBytes: font });
    const doc = await PDFDocument.load(baked);
    const ref = doc.context.register(
      doc.context.obj({ Type: "Annot", Subtype: "Text", Rect: [10, 700, 30, 720], Contents: PDFString.of("first"), T: PDFString.of("Ann") }),
    );
    doc.getPages()[1].node.set(PDFName.of("Annots"), doc.context.obj([ref]));
    const bytes = await doc.save({ useObjectStreams: objectStreams });
    const root = doc.context.trailerInfo.Root as unknown as { objectNumber: number; generationNumber: number };
    return { bytes, note: ref.objectNumber, root: `${root.objectNumber} ${root.generationNumber} R`, size: doc.context.largestObjectNumber + 1 };
  }

  // An incremental update (a classic table whose /Prev is the original cross-reference) that rewrites the
  // note, or frees its number while the page still names it.
  function updated(c: { bytes: Uint8Array; note: number; root: string; size: number }, body: string | null): Uint8Array {
    const base = latin1(c.bytes);
    const prev = Number(/startxref\s+(\d+)\s*%%EOF\s*$/.exec(base)![1]);
    let out = base.endsWith("\n") ? base : base + "\n";
    const at = out.length;
    if (body !== null) out += `${c.note} 0 obj\n${body}\nendobj\n`;
    const xref = out.length;
    const entry = body !== null ? `${String(at).padStart(10, "0")} 00000 n ` : "0000000000 00001 f ";
    out += `xref\n0 1\n0000000000 65535 f \n${c.note} 1\n${entry}\n`;
    out += `trailer\n<< /Size ${c.size} /Root ${c.root} /Prev ${prev} >>\nstartxref\n${xref}\n%%EOF\n`;
    return fromLatin1(out);
  }

  it("reads as the full parse reads, lazily where the cross-reference allows", async () => {
    const table = await commented(false);
    const streams = await commented(true);
    expect(latin1(streams.bytes)).toMatch(/\/ObjStm/);
    const rewritten = "<< /Type /Annot /Subtype /Text /Rect [10 700 30 720] /Contents (second) /T (Ann) >>";
    const brokenXref = fromLatin1(latin1(table.bytes).replace(/startxref\s+\d+/, "startxref\n12"));
    // The cross-reference stream's data loses its zlib header: the library's decoder throws on it, and the
    // full parse, which does not need that stream, finds the catalog by itself.
    const text = latin1(streams.bytes);
    const xrefAt = Number(/startxref\s+(\d+)\s*%%EOF\s*$/.exec(text)![1]);
    const dataAt = text.indexOf("stream", xrefAt) + "stream\n".length;
    const corruptXref = fromLatin1(text.slice(0, dataAt) + "\x00\x00" + text.slice(dataAt + 2));
    const cases: [string, Uint8Array, boolean, string[]][] = [
      ["a table", table.bytes, true, ["first"]],
      ["object streams", streams.bytes, true, ["first"]],
      ["an update rewriting the note", updated(streams, rewritten), true, ["second"]],
      ["an update rewriting the note over a table", updated(table, rewritten), true, ["second"]],
      // The full parse still finds the older body's copy of a freed object: the lazy reading gives way.
      ["an update freeing the note", updated(streams, null), false, ["first"]],
      ["a broken cross-reference", brokenXref, false, ["first"]],
      ["a cross-reference stream that does not decode", corruptXref, false, ["first"]],
    ];
    for (const [what, bytes, lazy, notes] of cases) {
      const full = everyAnnotation(await loadForReading(bytes));
      expect(full.map(([p, s]) => `${p}${s}`), what).toEqual(["0/Square", "1/Text"]);
      expect(full[1][2], what).toBe(notes[0]);
      expect(await readDocument(bytes, async (doc) => everyAnnotation(doc)), what).toEqual(full);
      for (const keepParsed of [true, false]) {
        const lazily = () => everyAnnotation(loadLazily(bytes, { strict: true, keepParsed }));
        if (lazy) expect(lazily(), what).toEqual(full);
        else expect(lazily, what).toThrow(LazyLoadError);
      }
      expect((await readOwnAnnotations(bytes)).map((a) => a.id), what).toEqual([every[7].id]);
      expect((await listForeignComments(bytes)).map((c) => [c.page, c.kind, c.text]), what).toEqual([[1, "Note", notes[0]]]);
    }
  });

  it("refuses a page tree that contains itself, as the full parse's walk does", async () => {
    // Page 2's entry becomes the tree itself (2 0 R), at the same length so the offsets hold.
    const text = latin1(twoPages);
    expect(text).toContain("/Kids [3 0 R 5 0 R]");
    const bytes = fromLatin1(text.replace("/Kids [3 0 R 5 0 R]", "/Kids [3 0 R 2 0 R]"));
    await expect(readOwnAnnotations(bytes)).rejects.toThrow();
    await expect(listForeignComments(bytes)).rejects.toThrow();
  });

  it("shares a reading under way of the same buffer only, and loads anew once it ended", async () => {
    const c = await commented(true);
    const changed = updated(c, "<< /Type /Annot /Subtype /Text /Rect [10 700 30 720] /Contents (second) /T (Ann) >>");
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const first = readDocument(c.bytes, async (doc) => {
      await held;
      return doc;
    });
    const [same, copy, other] = await Promise.all([
      readDocument(c.bytes, async (doc) => doc),
      readDocument(c.bytes.slice(), async (doc) => doc),
      listForeignComments(changed),
    ]);
    release();
    expect(await first).toBe(same);
    expect(copy).not.toBe(same);
    expect(other.map((x) => x.text)).toEqual(["second"]);
    expect(await readDocument(c.bytes, async (doc) => doc)).not.toBe(same);
  });
});
