// Signatures, stamps and inserted images: the creation checks, the image guards, the stamp word rule, the
// burned output read back by poppler, and the covered-text question on plain and turned pages.
import UPNG from "@pdf-lib/upng";
import { describe, expect, it } from "vitest";
import { checkCoveredText, type CoveredTextServices } from "../../src/annotations/coveredText";
import { COLOR_PRESETS } from "../../src/annotations/model";
import { movedPlacement, resizedPlacement } from "../../src/annotations/tools";
import {
  InsertImageError,
  bakePlacements,
  bytesOfBase64,
  drawnSignature,
  isNearUniform,
  makeStamp,
  parseSignatureFile,
  prepareInsertedImage,
  imageSignature,
  signatureFile,
  stampTextAllowed,
  stampUnitWidth,
  typedTextSupported,
  validSignature,
  type ImageDecoder,
  type PlacedSignature,
  type StampMark,
} from "../../src/annotations/placements";
import { frontendFile, run, runBoth, tempFile } from "./nodeTools";
import { openInNode, textPdf } from "./pdfText";

const red = COLOR_PRESETS[0].color;

// A w × h PNG of one RGBA colour.
function solidPng(w: number, h: number, rgba: [number, number, number, number]): Uint8Array {
  const px = new Uint8Array(w * h * 4);
  for (let i = 0; i < px.length; i += 4) px.set(rgba, i);
  return new Uint8Array(UPNG.encode([px.buffer], w, h, 0));
}

// The nearest-neighbour sample of an RGBA image to side × side.
function resample(rgba: Uint8Array, w: number, h: number, side: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(side * side * 4);
  for (let y = 0; y < side; y++)
    for (let x = 0; x < side; x++) {
      const sx = Math.min(w - 1, Math.floor(((x + 0.5) * w) / side));
      const sy = Math.min(h - 1, Math.floor(((y + 0.5) * h) / side));
      out.set(rgba.subarray((sy * w + sx) * 4, (sy * w + sx) * 4 + 4), (y * side + x) * 4);
    }
  return out;
}

const decodePng: ImageDecoder = async (bytes) => {
  const img = UPNG.decode(bytes.slice().buffer);
  const rgba = new Uint8Array(UPNG.toRGBA8(img)[0]);
  return { width: img.width, height: img.height, sample: async (side) => resample(rgba, img.width, img.height, side) };
};
const neverDecode: ImageDecoder = async () => {
  throw new Error("the header alone should have refused this file");
};

async function refusal(bytes: Uint8Array, decode: ImageDecoder): Promise<string> {
  try {
    await prepareInsertedImage({ id: "x" }, bytes, decode);
    return "accepted";
  } catch (e) {
    return e instanceof InsertImageError ? e.code : `other: ${String(e)}`;
  }
}

function pngHeader(w: number, h: number): Uint8Array {
  const b = new Uint8Array(64);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, w);
  new DataView(b.buffer).setUint32(20, h);
  return b;
}

// A JPEG start: an APP0 segment, then a baseline start-of-frame with the given size.
function jpegHeader(w: number, h: number): Uint8Array {
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0, 0xff, 0xd9]);
}

describe("inserted images", () => {
  const big = new Uint8Array(12 * 1024 * 1024);
  big.set(pngHeader(10, 10));
  const gif = new Uint8Array(9 * 1024 * 1024);
  gif.set([0x47, 0x49, 0x46, 0x38, 0x39, 0x61]);
  it.each<[string, Uint8Array, ImageDecoder, string]>([
    ["a 12 MB PNG is too large before its type is read", big, neverDecode, "too-large"],
    ["a 9 MB GIF is unsupported", gif, neverDecode, "unsupported"],
    ["a 9,000 × 10 PNG is refused from its header", pngHeader(9000, 10), neverDecode, "too-many-pixels"],
    ["a 10 × 9,000 JPEG is refused from its frame header", jpegHeader(10, 9000), neverDecode, "too-many-pixels"],
    ["a PNG that does not decode", pngHeader(10, 10), neverDecode, "undecodable"],
    ["an opaque black square", solidPng(40, 40, [0, 0, 0, 255]), decodePng, "solid-dark"],
    ["a near-black navy square", solidPng(40, 40, [10, 10, 40, 255]), decodePng, "solid-dark"],
    ["the black square at 50 % opacity", solidPng(40, 40, [0, 0, 0, 128]), decodePng, "accepted"],
    ["an opaque grey square", solidPng(40, 40, [128, 128, 128, 255]), decodePng, "accepted"],
  ])("%s", async (_, bytes, decode, expected) => {
    expect(await refusal(bytes, decode)).toBe(expected);
  });

  it("keeps the file as a data URL with the decoded aspect", async () => {
    const png = solidPng(40, 20, [200, 10, 10, 255]);
    const img = await prepareInsertedImage({ id: "i" }, png, decodePng);
    expect(img).toMatchObject({ kind: "inserted-image", id: "i", name: "Inserted image", aspect: 0.5 });
    expect(bytesOfBase64(img.dataUrl.replace(/^data:image\/png;base64,/, ""))).toEqual(png);
  });

  it("words its refusals for the dialog", async () => {
    await expect(prepareInsertedImage({ id: "x" }, big, neverDecode)).rejects.toThrow("That image is larger than 10 MB. Choose a smaller file.");
    await expect(prepareInsertedImage({ id: "x" }, pngHeader(9000, 10), neverDecode)).rejects.toThrow(
      "That image is more than 8000 pixels on a side. Choose a smaller one.",
    );
  });
});

describe("signatures", () => {
  it.each([
    ["José Ñúñez", true],
    ["Zoë O'Brien-Smith", true],
    ["\u0141ukasz", false],
    ["   ", false],
  ])("typed %j supported: %s", (text, ok) => {
    expect(typedTextSupported(text)).toBe(ok);
  });

  it.each<[string, [number, number][][]]>([
    ["single clicks only", [[[5, 5]], [[9, 9]]]],
    ["a flat line has no height", [[[0, 5], [50, 5]]]],
  ])("a drawing of %s is refused", (_, strokes) => {
    expect(() => drawnSignature(strokes, "black", "d", "2026-01-01T00:00:00.000Z")).toThrow("Draw a signature first.");
  });

  it("scales a drawing to unit width", () => {
    const sig = drawnSignature([[[10, 10], [110, 60]], [[1, 1]]], "blue", "d", "t");
    expect(sig).toMatchObject({ aspect: 0.5, strokes: [[[0, 0], [1, 0.5]]] });
  });

  it.each<[string, Uint8Array, ImageDecoder, string]>([
    ["a 9,000 × 10 PNG", pngHeader(9000, 10), neverDecode, "That image is more than 8000 pixels on a side. Choose a smaller one."],
    ["a GIF", new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0, 0]), neverDecode, "Only PNG and JPEG images can be inserted, and this file is neither."],
    ["a PNG that does not decode", pngHeader(10, 10), neverDecode, "That file could not be read as an image."],
    ["an image decoded without width", pngHeader(10, 10), async () => ({ width: 0, height: 10, sample: async () => new Uint8ClampedArray() }), "image signature needs positive width and height"],
  ])("an image signature from %s is refused", async (_, bytes, decode, message) => {
    await expect(imageSignature(bytes, decode, "s", "t")).rejects.toThrow(message);
  });

  it("an image signature keeps the file as a data URL of its own type, whatever its name, even a solid dark one", async () => {
    const png = solidPng(40, 10, [0, 0, 0, 255]);
    const sig = await imageSignature(png, decodePng, "s", "2026-01-01T00:00:00.000Z");
    expect(sig).toMatchObject({ kind: "image", id: "s", name: "Image signature", aspect: 0.25 });
    expect(validSignature(sig)).toBe(true);
    expect(bytesOfBase64((sig as { dataUrl: string }).dataUrl.replace(/^data:image\/png;base64,/, ""))).toEqual(png);
  });

  it("stores an empty list when remembering is off, and reads back only valid entries", () => {
    expect(signatureFile([])).toBe('{"v":1,"signatures":[]}');
    const kept = { kind: "typed", id: "a", name: "A", createdAt: "t", aspect: 0.3, text: "A", color: "blue" };
    const text = JSON.stringify({ v: 1, signatures: [kept, { ...kept, color: "green" }, { kind: "image", id: "b", name: "B", createdAt: "t", aspect: 1, dataUrl: "data:image/gif;base64,AA==" }] });
    expect(parseSignatureFile(text)).toEqual([kept]);
    expect(parseSignatureFile("{not json")).toEqual([]);
  });
});

describe("stamps", { timeout: 30000 }, () => {
  it.each([
    ["received", "RECEIVED 5 Mar 2026", true],
    ["received", "RECEIVED", true],
    ["received", "RECEIVED 5 March 2026", false],
    ["approved", "APPROVED 5 Mar 2026", false],
    ["approved", "REDACTED", false],
    ["confidential", "CONFIDENTIAL", true],
    ["draft", "draft", false],
    ["nosuch", "DRAFT", false],
  ])("%s %j allowed: %s", (id, text, ok) => {
    expect(stampTextAllowed(id, text)).toBe(ok);
  });

  it("dates a RECEIVED stamp in local time and refuses colours and ids outside the sets", () => {
    expect(makeStamp("s", "received", red, new Date(2026, 2, 5, 23, 59)).text).toBe("RECEIVED 5 Mar 2026");
    expect(() => makeStamp("s", "approved", { r: 0.5, g: 0.5, b: 0.5 }, new Date())).toThrow("stamp colour must be one of the annotation presets");
    expect(() => makeStamp("s", "void", red, new Date())).toThrow('unknown stamp "void"');
  });

  it("refuses to burn a stamp whose text is outside the set", async () => {
    const forged: StampMark = { ...makeStamp("s", "approved", red, new Date()), text: "REDACTED" };
    const p: PlacedSignature = { id: "p", page: 0, rect: { x: 10, y: 10, width: 100, height: 30 }, signature: forged };
    await expect(bakePlacements(textPdf([{ lines: ["x"] }]), [p])).rejects.toThrow("refusing to burn a stamp whose text is not in the fixed stamp set");
  });

  it("burns its text exactly as wide as the rectangle less the margins, read back by pdftotext", async () => {
    const stamp = makeStamp("s", "confidential", COLOR_PRESETS[4].color, new Date());
    const width = 160;
    const height = width * stamp.aspect;
    expect(height).toBeCloseTo(160 / (0.5 * stampUnitWidth("CONFIDENTIAL") + 0.7), 9);
    const rect = { x: 200, y: 300, width, height };
    const baked = await bakePlacements(textPdf([{ lines: ["body"] }]), [{ id: "p", page: 0, rect, signature: stamp }]);
    expect(run("qpdf", ["--check", tempFile(baked)])).toMatch(/No syntax or stream encoding errors/);
    const html = run("pdftotext", ["-bbox", tempFile(baked), "-"]);
    const word = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">CONFIDENTIAL<\/word>/.exec(html);
    expect(word).not.toBeNull();
    const [xMin, yMin, xMax, yMax] = word!.slice(1).map(Number);
    const m = 0.35 * height;
    expect(xMin).toBeCloseTo(rect.x + m, 0);
    expect(xMax).toBeCloseTo(rect.x + width - m, 0);
    // pdftotext measures from the top of the 792-point page.
    expect(792 - yMax).toBeGreaterThanOrEqual(rect.y - 0.5);
    expect(792 - yMin).toBeLessThanOrEqual(rect.y + height + 0.5);
  });

  it("burns a typed signature in the handwriting font and refuses a letter it lacks", async () => {
    const font = frontendFile("src/fonts/DancingScript-Regular.ttf");
    const sig = { kind: "typed" as const, id: "t", name: "José", createdAt: "t", aspect: 0.3, text: "José Ñúñez", color: "black" as const };
    const rect = { x: 100, y: 400, width: 150, height: 45 };
    // With a stamp first, so that two faces are embedded in one document.
    const stamp = makeStamp("s", "draft", red, new Date());
    const baked = await bakePlacements(
      textPdf([{ lines: [] }]),
      [
        { id: "s", page: 0, rect: { x: 300, y: 600, width: 100, height: 30 }, signature: stamp },
        { id: "p", page: 0, rect, signature: sig },
      ],
      { signatureFontBytes: font },
    );
    expect(run("pdftotext", [tempFile(baked), "-"])).toContain("José Ñúñez");
    // mutool loads the embedded face without complaint.
    const drawn = runBoth("mutool", ["draw", "-F", "txt", tempFile(baked)]);
    expect(drawn.stderr).not.toMatch(/error|font/i);
    expect(drawn.stdout).toContain("José Ñúñez");
    const bad = { ...sig, text: "Ab\u0141" };
    await expect(bakePlacements(textPdf([{ lines: [] }]), [{ id: "p", page: 0, rect, signature: bad }], { signatureFontBytes: font })).rejects.toThrow(
      'typed signature contains "\u0141" \u2014 no glyph in the bundled signature font; refusing to mangle the name',
    );
  });
});

describe("checkCoveredText", { timeout: 30000 }, () => {
  const grey = solidPng(20, 20, [128, 128, 128, 255]);
  const photo = (() => {
    const px = new Uint8Array(20 * 20 * 4);
    for (let i = 0; i < px.length; i += 4) px.set([(i * 7) % 256, (i * 13) % 256, (i * 29) % 256, 255], i);
    return new Uint8Array(UPNG.encode([px.buffer], 20, 20, 0));
  })();
  const dataUrl = (png: Uint8Array) => `data:image/png;base64,${btoa(String.fromCharCode(...png))}`;
  const image = (page: number, rect: { x: number; y: number; width: number; height: number }, png: Uint8Array): PlacedSignature => ({
    id: `p${page}${rect.y}`,
    page,
    rect,
    signature: { kind: "inserted-image", id: "i", name: "Inserted image", dataUrl: dataUrl(png), aspect: 1 },
  });
  // Lines at baselines 700 and 680 from x 72.
  const overTwoLines = { x: 70, y: 675, width: 100, height: 40 };
  const beside = { x: 400, y: 100, width: 50, height: 50 };

  async function ask(pdf: Uint8Array, placements: PlacedSignature[], open = openInNode): Promise<string[]> {
    const asked: string[] = [];
    const s: CoveredTextServices = {
      open,
      sample: async (url, side) => (await decodePng(bytesOfBase64(url.split(",")[1]), "png")).sample(side),
      isUniform: isNearUniform,
      confirm: async (q) => {
        asked.push(q);
        return false;
      },
    };
    const go = await checkCoveredText(pdf, placements, s);
    expect(go).toBe(asked.length === 0);
    return asked;
  }

  const solid =
    "\n\nAt least one of these images is a solid block of colour \u2014 the exact appearance of a redaction that was never actually applied. Anyone viewing this document could reasonably believe the covered text was removed; it was not.\n\nProceed anyway?";
  const lines = { lines: ["Alice Smith owes", "Bob Jones money"] };

  it.each<[string, { lines: string[]; rotate?: number }[], PlacedSignature[], string[]]>([
    [
      "one grey image over two runs on page 3",
      [lines, lines, lines],
      [image(2, overTwoLines, grey)],
      ["1 image covers 2 text runs on page 3. The covered text is still present and extractable. Use Redact to remove it." + solid],
    ],
    [
      "the same on a page turned by 90°",
      [{ ...lines, rotate: 90 }],
      [image(0, overTwoLines, grey)],
      ["1 image covers 2 text runs on page 1. The covered text is still present and extractable. Use Redact to remove it." + solid],
    ],
    [
      "two varied images on two pages, one run each",
      [lines, { ...lines, rotate: 270 }],
      [image(0, { x: 70, y: 695, width: 20, height: 10 }, photo), image(1, { x: 70, y: 675, width: 20, height: 10 }, photo)],
      ["2 images cover 2 text runs on pages 1, 2. The covered text is still present and extractable. Use Redact to remove it.\n\nProceed anyway?"],
    ],
    ["an image beside the text asks nothing", [lines], [image(0, beside, grey)], []],
    [
      "an image dragged from beside the text onto it",
      [lines],
      [movedPlacement(image(0, beside, grey), overTwoLines.x - beside.x, overTwoLines.y - beside.y)!],
      ["1 image covers 2 text runs on page 1. The covered text is still present and extractable. Use Redact to remove it." + solid],
    ],
    [
      "an image beside the text grown over it from its top-left corner",
      [lines],
      [resizedPlacement(image(0, { x: 60, y: 700, width: 5, height: 5 }, grey), 10, 90)!],
      ["1 image covers 2 text runs on page 1. The covered text is still present and extractable. Use Redact to remove it." + solid],
    ],
  ])("%s", async (_, pages, placements, expected) => {
    expect(await ask(textPdf(pages), placements)).toEqual(expected);
  });

  it("asks when the check cannot run", async () => {
    const broken = async () => {
      throw new Error("renderer unavailable");
    };
    expect(await ask(textPdf([lines]), [image(0, overTwoLines, grey)], broken)).toEqual(["The covered-text check could not run. Proceed anyway?"]);
  });

  it("does not look at stamps and signatures", async () => {
    const stamp = { id: "s", page: 0, rect: overTwoLines, signature: makeStamp("s", "draft", red, new Date()) };
    expect(await ask(textPdf([lines]), [stamp])).toEqual([]);
  });
});
