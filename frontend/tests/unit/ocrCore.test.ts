import { PDFDocument, PDFName, PDFNumber } from "pdf-lib";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { pdfFromObjects, pdfjs } from "./pdfText";
import { imageOpsOf, rawPages, rawPagesOf } from "../../src/ocr/pageSources";
import {
  classifyPage,
  engineWords,
  PageReads,
  normaliseRotation,
  recogniseDocument,
  scanLanguages,
  wordRect,
  type EnginePage,
  type OcrEngine,
  type RecogniserDeps,
  type RenderablePage,
} from "../../src/ocr/recognise";
import { engineSetup, noSchemeSentence, ppmOf } from "../../src/ocr/engine";

vi.setConfig({ testTimeout: 30_000 });

const imageOps = imageOpsOf(pdfjs.OPS);

async function onePage(setup: (doc: PDFDocument) => Promise<void>): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  await setup(doc);
  return doc.save();
}

// A page with a visible box that does not start at the origin.
const offsetPage = () =>
  onePage(async (doc) => {
    const page = doc.addPage([612, 792]);
    page.setMediaBox(10, 20, 400, 300);
  });

const fixtures: Record<string, Uint8Array> = {};

// Node's own modules, which the front end's type set does not describe.
const node = (name: string) => import(/* @vite-ignore */ name);

beforeAll(async () => {
  const { execFileSync } = (await node("node:child_process")) as { execFileSync(cmd: string, args: string[]): unknown };
  const fs = (await node("node:fs")) as {
    mkdtempSync(prefix: string): string;
    writeFileSync(path: string, data: Uint8Array): void;
    readFileSync(path: string): Uint8Array;
    rmSync(path: string, o: { recursive: boolean; force: boolean }): void;
  };
  const { tmpdir } = (await node("node:os")) as { tmpdir(): string };
  const dir = fs.mkdtempSync(`${tmpdir()}/kivora-ocr-core-`);
  const base = await offsetPage();
  fs.writeFileSync(`${dir}/base.pdf`, base);
  fixtures.r0 = base;
  for (const r of [90, 180, 270]) {
    execFileSync("qpdf", [`${dir}/base.pdf`, `--rotate=+${r}:1`, `${dir}/r${r}.pdf`]);
    fixtures[`r${r}`] = new Uint8Array(fs.readFileSync(`${dir}/r${r}.pdf`));
  }
  const withEntry = async (name: string, value: number) => {
    const doc = await PDFDocument.load(base);
    doc.getPage(0).node.set(PDFName.of(name), PDFNumber.of(value));
    return doc.save();
  };
  fixtures.unit2 = await withEntry("UserUnit", 2);
  fixtures.unit2r90 = await (async () => {
    const doc = await PDFDocument.load(fixtures.unit2);
    doc.getPage(0).node.set(PDFName.of("Rotate"), PDFNumber.of(90));
    return doc.save();
  })();
  fixtures.rotate45 = await withEntry("Rotate", 45);
  // The /Rotate 45 page under a password, its objects in object streams, and qpdf's decrypted copy.
  fs.writeFileSync(`${dir}/r45.pdf`, fixtures.rotate45);
  execFileSync("qpdf", ["--object-streams=generate", "--encrypt", "u", "o", "256", "--", `${dir}/r45.pdf`, `${dir}/locked.pdf`]);
  execFileSync("qpdf", ["--password=u", "--decrypt", `${dir}/locked.pdf`, `${dir}/unlocked.pdf`]);
  fixtures.locked = new Uint8Array(fs.readFileSync(`${dir}/locked.pdf`));
  fixtures.unlocked = new Uint8Array(fs.readFileSync(`${dir}/unlocked.pdf`));
  fs.rmSync(dir, { recursive: true, force: true });
});

describe("word boxes to PDF rectangles", () => {
  // The renderer's own viewport at the recogniser's scale is the oracle: the pixel corners it maps back
  // to the page must be the rectangle's corners, 1 pt inside its widened edges.
  it.each([
    ["rotation 0", "r0", 0, 1],
    ["qpdf rotation 90", "r90", 90, 1],
    ["qpdf rotation 180", "r180", 180, 1],
    ["qpdf rotation 270", "r270", 270, 1],
    ["UserUnit 2", "unit2", 0, 2],
    ["UserUnit 2 and rotation 90", "unit2r90", 90, 2],
  ])("%s", async (_name, key, rotation, userUnit) => {
    const bytes = fixtures[key];
    const [raw] = await rawPages(bytes);
    expect(normaliseRotation(raw.rotate)).toBe(rotation);
    expect(raw.userUnit).toBe(userUnit);
    const task = pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 });
    const page = await (await task.promise).getPage(1);
    const viewport = page.getViewport({ scale: 3, rotation });
    const [x0, y0, x1, y1] = page.view;
    const bbox = { x0: 120, y0: 45, x1: 300, y1: 90 };
    const rect = wordRect(bbox, { rotation: rotation as 0, box: [x0, y0, x1, y1] }, raw.userUnit);
    const a = viewport.convertToPdfPoint(bbox.x0, bbox.y0);
    const b = viewport.convertToPdfPoint(bbox.x1, bbox.y1);
    expect(rect.x + 1).toBeCloseTo(Math.min(a[0], b[0]), 6);
    expect(rect.y + 1).toBeCloseTo(Math.min(a[1], b[1]), 6);
    expect(rect.x + rect.width - 1).toBeCloseTo(Math.max(a[0], b[0]), 6);
    expect(rect.y + rect.height - 1).toBeCloseTo(Math.max(a[1], b[1]), 6);
    await task.destroy();
  });

  it("reads a /Rotate of 45 as written, where the renderer reports 0", async () => {
    const [raw] = await rawPages(fixtures.rotate45);
    expect(raw.rotate).toBe(45);
    expect(normaliseRotation(raw.rotate)).toBeNull();
    const task = pdfjs.getDocument({ data: fixtures.rotate45.slice(), verbosity: 0 });
    expect((await (await task.promise).getPage(1)).rotate).toBe(0);
    await task.destroy();
  });

  it("reads a password-protected file's raw values from its decrypted copy", async () => {
    // The writing library cannot read objects in encrypted object streams: no page, so none is placed.
    expect(await rawPages(fixtures.locked)).toEqual([]);
    const asked: string[] = [];
    const decrypt = async (_bytes: Uint8Array, password: string) => (asked.push(password), fixtures.unlocked);
    expect((await rawPagesOf(fixtures.locked, "u", decrypt)).map((p) => p.rotate)).toEqual([45]);
    expect(asked).toEqual(["u"]);
  });

  it.each([
    [-90, 270],
    [450, 90],
    [Number.NaN, null],
    ["90", null],
    [135, null],
  ])("rotation %s normalises to %s", (raw, expected) => expect(normaliseRotation(raw)).toBe(expected));
});

// ---- The run, with the renderer in Node and a scripted engine ----

interface ScriptedEngine extends OcrEngine {
  id: number;
  terminated: boolean;
}

function scriptedDeps(pages: (EnginePage | "hang")[], extra: Partial<RecogniserDeps> = {}) {
  const engines: ScriptedEngine[] = [];
  let call = 0;
  const deps: RecogniserDeps = {
    open: async (bytes) => {
      const task = pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 });
      const doc = await task.promise;
      return { numPages: doc.numPages, getPage: (n) => doc.getPage(n) as unknown as Promise<RenderablePage>, destroy: () => task.destroy() };
    },
    rawPages,
    render: async () => ({}),
    startEngine: async () => {
      const engine: ScriptedEngine = {
        id: engines.length,
        terminated: false,
        recognize: () => {
          const page = pages[call++];
          return page === "hang" ? new Promise(() => undefined) : Promise.resolve(page);
        },
        terminate: async () => {
          engine.terminated = true;
        },
      };
      engines.push(engine);
      return engine;
    },
    imageOps,
    ...extra,
  };
  return { deps, engines };
}

const word = (text: string, confidence: number, x0 = 30, y0 = 30) => ({ text, confidence, bbox: { x0, y0, x1: x0 + 60, y1: y0 + 30 } });

async function blankPages(n: number, extra?: (doc: PDFDocument) => void): Promise<Uint8Array> {
  return onePage(async (doc) => {
    for (let i = 0; i < n; i++) doc.addPage([300, 200]);
    extra?.(doc);
  });
}

describe("recogniseDocument", () => {
  it("sorts what the engine read into words, fillers and less confident reads, counting every word for its id", async () => {
    const { deps } = scriptedDeps([
      {
        text: "Jane Q . 1 Doe x",
        blocks: [
          {
            paragraphs: [
              {
                lines: [
                  { words: [word("  Jane ", 91, 10, 11.6), word("Q", 95), word("—", 99), word("1", 70), word("Doe", 40), word("x", 30)] },
                ],
              },
            ],
          },
        ],
      },
    ]);
    const result = await recogniseDocument(await blankPages(1), {}, deps);
    expect(result.words.map((w) => [w.id, w.text])).toEqual([["0:0:10:12", "Jane"]]);
    expect(result.fillers.map((w) => [w.id, w.text])).toEqual([
      ["0:1:30:30", "Q"],
      ["0:3:30:30", "1"],
    ]);
    expect(result.lowConfidenceWords.map((w) => w.text)).toEqual(["Doe", "x"]);
    expect(result.ocredPages).toEqual([0]);
    expect(result.pageGeometry.get(0)).toEqual({ rotation: 0, box: [0, 0, 300, 200] });
  });

  it("ends a page that runs over its time with terminate() and reads the next page with a new engine", async () => {
    const { deps, engines } = scriptedDeps(["hang", { text: "Doe", words: [word("Doe", 90)] }], { pageTimeoutMs: 5 });
    const result = await recogniseDocument(await blankPages(2), {}, deps);
    expect(result.renderFailedPages).toEqual([0]);
    expect(result.ocredPages).toEqual([1]);
    expect(engines.map((e) => [e.id, e.terminated])).toEqual([
      [0, true],
      [1, true],
    ]);
  });

  it.each([
    ["text read without word boxes", [{ text: "Jane Doe", blocks: [] }], {}, { renderFailedPages: [0] }],
    ["nothing read at all", [{ text: "  ", blocks: [] }], {}, { ocredPages: [0] }],
    ["no drawing context", [], { render: async () => null }, { renderFailedPages: [0] }],
  ])("%s", async (_name, pages, extra, expected) => {
    const { deps, engines } = scriptedDeps(pages as EnginePage[], extra as Partial<RecogniserDeps>);
    const result = await recogniseDocument(await blankPages(1), {}, deps);
    expect(result).toMatchObject(expected);
    expect(engines.every((e) => e.terminated)).toBe(true);
  });

  it("lists a /Rotate 45 page as not scannable without rendering it, and pages outside examinePages as not requested", async () => {
    const render = vi.fn(async () => ({}));
    const { deps } = scriptedDeps([{ text: "", blocks: [] }], { render });
    const bytes = await blankPages(3, (doc) => doc.getPage(1).node.set(PDFName.of("Rotate"), PDFNumber.of(45)));
    const result = await recogniseDocument(bytes, { examinePages: new Set([0, 1]) }, deps);
    expect(result.rotatedPages).toEqual([1]);
    expect(result.notRequestedPages).toEqual([2]);
    expect(result.ocredPages).toEqual([0]);
    expect(render).toHaveBeenCalledTimes(1);
  });

  it("fails the run when the engine fails, ending the engine", async () => {
    const { deps, engines } = scriptedDeps([]);
    deps.startEngine = async () => {
      const e = { id: 0, terminated: false, recognize: () => Promise.reject(new Error("core crashed")), terminate: async () => void (e.terminated = true) };
      engines.push(e);
      return e;
    };
    await expect(recogniseDocument(await blankPages(1), {}, deps)).rejects.toThrow("core crashed");
    expect(engines[0].terminated).toBe(true);
  });
});

describe("Cancel of a reading", () => {
  // Aborted at the given moment of a two-page run: the run throws the signal's reason, every engine that
  // started is ended, and no later page is rendered.
  it.each([
    ["while the engine starts", "start", 1],
    ["while the engine reads the first page", "read", 1],
    ["once the first page is read", "second", 2],
  ] as const)("%s", async (_name, when, renders) => {
    const control = new AbortController();
    const render = vi.fn(async () => ({}));
    const { deps, engines } = scriptedDeps([when === "read" ? "hang" : { text: "Doe", words: [word("Doe", 90)] }, "hang"], { render });
    const start = deps.startEngine;
    deps.startEngine = async (languages) => {
      if (when === "start") {
        control.abort(new DOMException("stopped", "AbortError"));
        await new Promise((r) => setTimeout(r, 20));
      }
      return start(languages);
    };
    const onProgress = (p: { phase: string; page: number }) => {
      if (when === "read" && p.phase === "recognize") setTimeout(() => control.abort(new DOMException("stopped", "AbortError")), 5);
      if (when === "second" && p.page === 1) control.abort(new DOMException("stopped", "AbortError"));
    };
    await expect(recogniseDocument(await blankPages(2), { signal: control.signal, onProgress }, deps)).rejects.toThrow("stopped");
    await new Promise((r) => setTimeout(r, 40));
    expect(engines.length).toBe(1);
    expect(engines.every((e) => e.terminated)).toBe(true);
    expect(render).toHaveBeenCalledTimes(renders);
  });
});

describe("a page whose pixels were read before", () => {
  const read: EnginePage = { text: "Jane Doe", words: [word("Jane", 91, 10, 12), word("Doe", 88, 80, 12)] };
  const french = scanLanguages([{ code: "fra", sha256: "ab".repeat(32) }]);
  // Each render hands over a stand-in image named by its pixels; the digest is that name.
  const withPixels = (pixels: string, reads: PageReads, pages: (EnginePage | "hang")[] = [read], extra: Partial<RecogniserDeps> = {}) =>
    scriptedDeps(pages, { render: async () => ({ pixels }), fingerprint: async (image) => (image as { pixels: string }).pixels, reads, ...extra });

  // The second document's page has another box: words kept from the first reading are placed on it as a
  // fresh reading would place them (the run without kept reads is the oracle).
  it.each([
    ["the same pixels in the same languages are not read again", "scan", "scan", undefined, 0],
    ["other pixels are read", "scan", "redacted", undefined, 1],
    ["the same pixels in another language are read", "scan", "scan", french, 1],
  ])("%s", async (_name, firstPixels, secondPixels, languages, enginesStarted) => {
    const reads = new PageReads(8);
    await recogniseDocument(await blankPages(1), {}, withPixels(firstPixels, reads).deps);
    const second = withPixels(secondPixels, reads);
    const other = await offsetPage();
    const result = await recogniseDocument(other, { languages }, second.deps);
    expect(second.engines.length).toBe(enginesStarted);
    expect(result).toEqual(await recogniseDocument(other, { languages }, scriptedDeps([read]).deps));
  });

  it("keeps no reading that ran over its time", async () => {
    const reads = new PageReads(8);
    const first = await recogniseDocument(await blankPages(1), {}, withPixels("scan", reads, ["hang"], { pageTimeoutMs: 5 }).deps);
    expect(first.renderFailedPages).toEqual([0]);
    const second = withPixels("scan", reads);
    expect((await recogniseDocument(await blankPages(1), {}, second.deps)).words.map((w) => w.text)).toEqual(["Jane", "Doe"]);
    expect(second.engines.length).toBe(1);
  });
});

describe("page classification", () => {
  const sentence = "The quick brown fox jumps over the lazy dog while the committee reviews the quarterly figures again. ";
  // A page of 600 x 800 pt: a grey image scaled to the given share of the page, then the text in 6 pt
  // Helvetica, 100 characters a line, where "A" is drawn with a glyph named for U+E000 (a private-use
  // code point in the extracted text).
  function page(text: string, imageShare: number): Uint8Array {
    const side = Math.sqrt(imageShare * 600 * 800).toFixed(3);
    const lines: string[] = [];
    for (let i = 0; i < text.length; i += 100) lines.push(text.slice(i, i + 100));
    const drawText = lines.map((l, i) => `BT /F1 6 Tf 20 ${780 - 7 * i} Td (${l}) Tj ET`).join("\n");
    const content = `${imageShare > 0 ? `q ${side} 0 0 ${side} 10 10 cm /Im1 Do Q\n` : ""}${drawText}`;
    return pdfFromObjects([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [65 /uniE000] >> >>",
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream",
    ]);
  }
  const clean = (n: number) => sentence.repeat(Math.ceil(n / sentence.length) + 1).replaceAll("A", "a").slice(0, n);

  it.each([
    ["150 clean characters and a picture over 12 %", clean(150), 0.12, true],
    ["150 clean characters and a picture over 8 % (born-digital with a small image)", clean(150), 0.08, false],
    ["5,000 characters of which 20 % are private-use", clean(4000) + "A".repeat(1000), 0, true],
    ["5,000 characters of which 10 % are private-use", clean(4500) + "A".repeat(500), 0, false],
    ["99 characters and no picture", clean(99), 0, true],
  ])("%s → recognise %s", async (_name, text, share, expected) => {
    const task = pdfjs.getDocument({ data: page(text as string, share as number), verbosity: 0 });
    const doc = await task.promise;
    const c = await classifyPage((await doc.getPage(1)) as unknown as RenderablePage, imageOps);
    expect(c.recognise).toBe(expected);
    expect(c.imageRatio).toBeCloseTo(share as number, 3);
    await task.destroy();
  });
});

describe("engine set-up", () => {
  it.each([
    ["English alone reads the program's own folder with the engine's cache", [], { langs: ["eng"], langPath: "/ocr" }],
    [
      "added languages read the scheme, uncached",
      [{ code: "deu", sha256: "a".repeat(64) }],
      { langs: ["eng", "deu"], langPath: "kivora-ocr://localhost", cacheMethod: "none" },
    ],
  ])("%s", (_name, added, expected) => {
    expect(engineSetup(scanLanguages(added), () => "kivora-ocr://localhost/")).toEqual(expected);
  });

  it("refuses a fourth added language and added languages without the shell's converter", () => {
    const four = ["deu", "fra", "spa", "ita"].map((code) => ({ code, sha256: "b".repeat(64) }));
    expect(() => scanLanguages(four)).toThrow("at most 3 added OCR languages per scan");
    expect(() => engineSetup(scanLanguages(four.slice(0, 1)))).toThrow(noSchemeSentence);
  });

  it("hands the engine the page's pixels as a binary PPM, anything not opaque laid over white", () => {
    // RGBA: opaque orange, half-transparent orange, transparent black, opaque black.
    const rgba = [200, 100, 50, 255, 200, 100, 50, 128, 0, 0, 0, 0, 0, 0, 0, 255];
    const ppm = ppmOf(rgba, 2, 2);
    const header = "P6\n2 2\n255\n";
    expect(new TextDecoder().decode(ppm.subarray(0, header.length))).toBe(header);
    expect(Array.from(ppm.subarray(header.length))).toEqual([200, 100, 50, 227, 177, 152, 255, 255, 255, 0, 0, 0]);
  });

  it("takes the engine's word list when it has one", () => {
    expect(engineWords({ words: [word("a", 1)], blocks: [] })).toHaveLength(1);
  });
});
