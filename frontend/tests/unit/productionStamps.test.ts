import { describe, expect, it } from "vitest";
import {
  BatesCounter,
  batesError,
  DEFAULT_BATES,
  DEFAULT_EXHIBIT,
  DEFAULT_FOLDER_EXHIBIT,
  earlierExhibitOrdinals,
  ExhibitCounter,
  exhibitError,
  exhibitLabel,
  exhibitResultError,
  firstBatesNumber,
  firstExhibitOrdinal,
  folderBatesError,
  markExhibit,
  stampBates,
  stampBatesFrom,
  withSequence,
  type Corner,
  type EarlierProduction,
} from "../../src/production/stamps";
import { openInNode, textPdf } from "./pdfText";

// The text items of every page with their positions as the reader sees the page (viewport space, y down).
async function visualItems(bytes: Uint8Array) {
  const doc = (await openInNode(bytes)) as unknown as {
    numPages: number;
    getPage(n: number): Promise<{
      getViewport(o: { scale: number }): { width: number; height: number; convertToViewportPoint(x: number, y: number): number[] };
      getTextContent(): Promise<{ items: { str: string; transform: number[] }[] }>;
    }>;
  };
  const pages = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    const vp = page.getViewport({ scale: 1 });
    const items = (await page.getTextContent()).items
      .filter((i) => i.str.trim() !== "")
      .map((i) => {
        const [x, y] = vp.convertToViewportPoint(i.transform[4], i.transform[5]);
        return { str: i.str, x, y };
      });
    pages.push({ width: vp.width, height: vp.height, items });
  }
  return pages;
}

describe("Bates checks", () => {
  it.each([
    [2, { start: 999999, digits: 6 }, "6 digits cannot hold 1000000 — the run would produce duplicate numbers. Use at least 7."],
    [10, { start: 1, digits: 1 }, "1 digit cannot hold 10 — the run would produce duplicate numbers. Use at least 2."],
    [0, {}, "No pages selected to number."],
    [1, { start: -1 }, "Start number must be a whole number of 0 or more."],
    [1, { start: 1.5 }, "Start number must be a whole number of 0 or more."],
    [1, { digits: 13 }, "Digits must be between 1 and 12."],
    [1, { marginPt: -1 }, "Margin must be 0 or more."],
    [1, { fontSizePt: 0 }, "Font size must be greater than 0."],
    [1, { prefix: "Ж€Ж", suffix: "€" }, "Prefix/suffix contains characters the stamp font cannot encode: Ж €"],
    [3, { prefix: "SMITH-" }, null],
  ])("%i page(s) with %o", (pages, patch, message) => {
    expect(batesError(pages, { ...DEFAULT_BATES, ...patch })).toBe(message);
  });

  it.each([
    [{ prefix: "A\u0085B" }, "The prefix contains a character the stamp cannot draw or the record cannot hold."],
    // Above U+00FF the single-file check speaks first.
    [{ prefix: "A\u200bB" }, "Prefix/suffix contains characters the stamp font cannot encode: \u200b"],
    [{ suffix: "x".repeat(65) }, "The suffix can be at most 64 characters."],
    [{ prefix: "\u00ad" }, "The prefix contains a character the stamp cannot draw or the record cannot hold."],
    [{ prefix: "ABC ", suffix: "-CONF" }, null],
    [{ start: 1000000 }, "6 digits cannot hold 1000000 — the run would produce duplicate numbers. Use at least 7."],
  ])("folder-run numbering %o", (patch, message) => {
    expect(folderBatesError({ prefix: "", suffix: "", start: 1, digits: 6, ...patch })).toBe(message);
  });
});

describe("exhibit labels and checks", () => {
  it.each([
    [{ start: "z" }, 1, "Exhibit AA"],
    [{ start: "AZ" }, 1, "Exhibit BA"],
    [{ start: "A" }, 25, "Exhibit Z"],
    [{ start: "A" }, 26, "Exhibit AA"],
    [{ label: " ", start: "B", prefix: "(", suffix: ")" }, 0, "(B)"],
    [{ sequence: "numbers" as const, start: "7" }, 3, "Exhibit 10"],
    [{ sequence: "numbers" as const, start: "A" }, 0, ""],
  ])("%o ordinal %i", (patch, ordinal, label) => {
    expect(exhibitLabel({ ...DEFAULT_EXHIBIT, ...patch }, ordinal)).toBe(label);
  });

  it("changing the sequence resets the start", () => {
    expect(withSequence({ ...DEFAULT_EXHIBIT, start: "C" }, "numbers").start).toBe("1");
    expect(withSequence({ ...DEFAULT_EXHIBIT, sequence: "numbers", start: "9" }, "letters").start).toBe("A");
  });

  it.each([
    [1, { start: "A1" }, "Start must be letters only, e.g. A."],
    [1, { sequence: "numbers" as const, start: "0" }, "Start must be a whole number of 1 or more."],
    [1, { sequence: "numbers" as const, start: "1234567890" }, "Start must be a whole number of 1 or more."],
    [0, {}, "No pages to mark."],
    [1, { label: "Anlage Ω" }, "Label, prefix or suffix contains characters the stamp font cannot encode: Ω"],
    [1, {}, null],
  ])("%i page(s) with %o", (pages, patch, message) => {
    expect(exhibitError(pages, { ...DEFAULT_FOLDER_EXHIBIT, ...patch })).toBe(message);
  });

  it.each([
    [{ label: "", marked: [], skipped: [] }, null, "no page was marked."],
    [{ label: "", marked: [0], skipped: [] }, 3, "the label is empty."],
    [{ label: "Exhibit A", marked: [0], skipped: [1] }, 3, "1 page(s) could not be marked (unsupported page rotation)."],
    [{ label: "Exhibit A", marked: [0, 1], skipped: [] }, 3, "2 of 3 page(s) were marked."],
  ])("result %o of %s pages", (mark, pages, message) => {
    const every = { ...DEFAULT_EXHIBIT, appliesTo: "every" as const };
    expect(exhibitResultError(every, { bytes: new Uint8Array(), ...mark }, pages)).toBe(message);
  });
});

describe("counters and continuation", () => {
  it("commits only the peeked range or ordinal", () => {
    const bates = new BatesCounter(5);
    expect(() => bates.commit({ first: 6, last: 7 })).toThrow("Bates range committed out of sequence");
    bates.commit({ first: 5, last: 7 });
    expect(bates.peek()).toBe(8);
    const exhibit = new ExhibitCounter(2);
    expect(() => exhibit.commit(3)).toThrow("Exhibit ordinal committed out of sequence");
    exhibit.commit(2);
    expect(exhibit.peek()).toBe(3);
  });

  const row = (index: number, name: string, disposition = "produced", bates: [number, number] | null = null) => ({
    index,
    disposition,
    output: { name },
    bates: bates ? { first: bates[0], last: bates[1] } : null,
  });
  const abc = { prefix: "ABC", suffix: "", start: 1, digits: 6 };
  const latest: EarlierProduction = { bates: abc, files: [row(1, "c.pdf", "produced", [8, 9]), row(0, "a.pdf", "already_produced", [1, 3])] };
  const older: EarlierProduction = {
    bates: abc,
    files: [row(0, "a.pdf", "produced", [1, 3]), row(1, "b.pdf", "produced", [4, 7])],
  };
  const other: EarlierProduction = { bates: { ...abc, prefix: "XYZ" }, files: [row(0, "x.pdf", "produced", [1, 40])] };

  it("continues Bates numbers after the highest range with equal settings only", () => {
    expect(firstBatesNumber(abc, [latest, older, other])).toBe(10);
    expect(firstBatesNumber({ ...abc, prefix: "XYZ" }, [latest, older, other])).toBe(41);
    expect(firstBatesNumber({ ...abc, prefix: "NEW" }, [latest, older, other])).toBe(1);
  });

  it("gives exhibit ordinals oldest production first, produced rows by index", () => {
    const ordinals = earlierExhibitOrdinals([latest, older]);
    expect([...ordinals]).toEqual([
      ["a.pdf", 0],
      ["b.pdf", 1],
      ["c.pdf", 2],
    ]);
    expect(firstExhibitOrdinal([latest, older])).toBe(3);
  });
});

describe("drawing stamps", { timeout: 60000 }, () => {
  it("numbers the listed pages by list position and skips a page that is not a quarter turn", async () => {
    const pdf = textPdf([{ lines: ["one"] }, { lines: ["two"] }, { lines: ["three"] }]);
    const ranged = await stampBates(pdf, { ...DEFAULT_BATES }, [1, 2]);
    expect(ranged.labels).toBe(2);
    const pages = await visualItems(ranged.bytes);
    expect(pages.map((p) => p.items.map((i) => i.str).filter((s) => /^\d+$/.test(s)))).toEqual([[], ["000001"], ["000002"]]);

    const tilted = textPdf([{ lines: ["one"] }, { lines: ["two"], rotate: 45 }, { lines: ["three"] }]);
    const skipped = await stampBates(tilted, { ...DEFAULT_BATES }, [0, 1, 2]);
    expect(skipped.skipped).toEqual([1]);
    const texts = (await visualItems(skipped.bytes)).map((p) => p.items.map((i) => i.str).filter((s) => /^\d+$/.test(s)));
    expect(texts).toEqual([["000001"], [], ["000003"]]);
  });

  // The stamp's baseline start, as the reader sees the page, lies in the chosen corner.
  it.each([0, 90, 180, 270].flatMap((rotate) => (["bottom-right", "top-left", "top-center"] as Corner[]).map((corner) => [rotate, corner] as const)))(
    "rotation %i, corner %s",
    async (rotate, corner) => {
      const pdf = textPdf([{ lines: ["body"], rotate }]);
      const stamped = await stampBates(pdf, { ...DEFAULT_BATES, corner, prefix: "K" }, [0]);
      const [page] = await visualItems(stamped.bytes);
      const label = page.items.find((i) => i.str === "K000001")!;
      expect(label).toBeDefined();
      const m = 36;
      const [vertical, horizontal] = corner.split("-");
      // Baseline in viewport space (y down): bottom corners sit one margin above the bottom edge.
      if (vertical === "bottom") expect(Math.abs(label.y - (page.height - m))).toBeLessThan(1);
      else expect(label.y).toBeGreaterThan(m);
      if (vertical === "top") expect(label.y).toBeLessThan(m + 12);
      if (horizontal === "left") expect(Math.abs(label.x - m)).toBeLessThan(1);
      if (horizontal === "right") {
        expect(label.x).toBeGreaterThan(page.width - m - 60);
        expect(label.x).toBeLessThan(page.width - m - 30);
      }
      if (horizontal === "center") expect(Math.abs(label.x - (page.width / 2 - 22))).toBeLessThan(10);
    },
  );

  it("numbers every page from a number and marks the first page", async () => {
    const pdf = textPdf([{ lines: ["a"] }, { lines: ["b"], rotate: 90 }]);
    const numbered = await stampBatesFrom(pdf, { prefix: "P", suffix: "", start: 1, digits: 4 }, 17);
    expect(numbered.labels).toBe(2);
    const marked = await markExhibit(numbered.bytes, DEFAULT_FOLDER_EXHIBIT, 2);
    expect(marked.label).toBe("Exhibit C");
    expect(marked.marked).toEqual([0]);
    const texts = (await visualItems(marked.bytes)).map((p) => p.items.map((i) => i.str));
    expect(texts[0]).toEqual(expect.arrayContaining(["P0017", "Exhibit C"]));
    expect(texts[1]).toEqual(expect.arrayContaining(["P0018"]));
    expect(texts[1]).not.toContain("Exhibit C");
  });
});

// poppler's reading of the stamped pages: each label sits in the bottom-right corner of the page as shown.
describe("stamps read by pdftotext", { timeout: 60000 }, () => {
  it("places the label bottom-right on pages turned 0, 90, 180 and 270 degrees", async () => {
    // Node's own modules, which the front end's type set does not describe.
    const node = (name: string) => import(/* @vite-ignore */ name);
    const { execFileSync } = (await node("node:child_process")) as { execFileSync(cmd: string, args: string[]): { toString(): string } };
    const fs = (await node("node:fs")) as {
      mkdtempSync(prefix: string): string;
      writeFileSync(path: string, data: Uint8Array): void;
      rmSync(path: string, o: { recursive: boolean; force: boolean }): void;
    };
    const { mkdtempSync, writeFileSync, rmSync } = fs;
    const join = (...parts: string[]) => parts.join("/");
    const { tmpdir } = (await node("node:os")) as { tmpdir(): string };
    const pdf = textPdf([0, 90, 180, 270].map((rotate) => ({ lines: ["body text"], rotate })));
    const stamped = await stampBatesFrom(pdf, { prefix: "KV", suffix: "", start: 1, digits: 6 }, 41);
    expect(stamped).toMatchObject({ labels: 4, skipped: [] });
    const dir = mkdtempSync(join(tmpdir(), "kivora-stamps-"));
    try {
      const file = join(dir, "stamped.pdf");
      writeFileSync(file, stamped.bytes);
      const xml = execFileSync("pdftotext", ["-bbox", file, "-"]).toString();
      // pdftotext gives boxes as the page is shown, but the page's size unturned.
      const pages = [...xml.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)].map((m, i) => {
        const quarter = i % 2 === 1;
        const [W, H] = quarter ? [Number(m[2]), Number(m[1])] : [Number(m[1]), Number(m[2])];
        const b = /xMin="[\d.]+" yMin="[\d.]+" xMax="([\d.]+)" yMax="([\d.]+)">(KV\d+)</.exec(m[3])!;
        return { label: b[3], right: W - Number(b[1]), bottom: H - Number(b[2]) };
      });
      expect(pages.map((p) => p.label)).toEqual(["KV000041", "KV000042", "KV000043", "KV000044"]);
      for (const p of pages) {
        expect(p.right).toBeGreaterThan(34);
        expect(p.right).toBeLessThan(38);
        expect(p.bottom).toBeGreaterThan(33);
        expect(p.bottom).toBeLessThan(38);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
