// Baking the editor's annotations: 1,000 annotations of every kind (ten on each page: box, ellipse, arrow,
// polygon, cloud, ink, highlight, note and two free texts) into a 100-page document, with the front end's
// own module (bundled from the sources for Node), then baking the same list again over the result (which
// first deletes the 1,000 own annotations, their appearances and the embedded font).
//
//   node bench/bake_annotations.mjs [RUNS]
//
// Prints per run the time of the first bake and of the re-bake. The goal: under 2 s.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const frontendDir = join(root, "frontend");
const { build } = await import(pathToFileURL(join(frontendDir, "node_modules", "vite", "dist", "node", "index.js")).href);
const runs = Number(process.argv[2] ?? 3);

// A 100-page Helvetica document, one line of text on each page.
function documentOf(pages) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids = [];
  for (let p = 0; p < pages; p++) {
    const id = objects.length + 1;
    kids.push(`${id} 0 R`);
    const content = `BT /F1 12 Tf 72 720 Td (Page ${p + 1} of the drawing set) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${id + 1} 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages} >>`;
  let out = "%PDF-1.7\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(out, "latin1"));
}

function annotationsOf(pages) {
  const red = { r: 0.9, g: 0.13, b: 0.13 };
  const list = [];
  for (let page = 0; page < pages; page++) {
    const id = (k) => `p${page}-${k}`;
    list.push(
      { id: id("box"), page, kind: "shape", shape: "rect", a: [50, 50], b: [150, 120], color: red, width: 2 },
      { id: id("ellipse"), page, kind: "shape", shape: "ellipse", a: [200, 50], b: [300, 120], color: red, width: 2 },
      { id: id("arrow"), page, kind: "shape", shape: "arrow", a: [350, 50], b: [500, 120], color: red, width: 2 },
      { id: id("polygon"), page, kind: "shape", shape: "polygon", a: [50, 200], b: [200, 320], points: [[50, 200], [200, 200], [200, 320], [50, 320]], color: red, width: 2 },
      { id: id("cloud"), page, kind: "shape", shape: "cloud", a: [250, 200], b: [450, 340], points: [[250, 200], [450, 200], [450, 340], [250, 340]], color: red, width: 2 },
      { id: id("ink"), page, kind: "ink", points: Array.from({ length: 40 }, (_, i) => [50 + 10 * i, 400 + 20 * Math.sin(i / 3)]), color: red, width: 2 },
      { id: id("highlight"), page, kind: "highlight", quads: [{ x: 72, y: 716, width: 160, height: 14 }], color: { r: 1, g: 0.92, b: 0.23 } },
      { id: id("note"), page, kind: "note", x: 500, y: 700, text: `Check page ${page + 1}` },
      { id: id("text1"), page, kind: "freetext", x: 60, y: 600, text: `Revision ${page} approved\nby the site engineer`, size: 14, color: { r: 0, g: 0, b: 0 } },
      { id: id("text2"), page, kind: "freetext", x: 300, y: 600, text: "Zoë’s dimensions ±2 mm", size: 10, color: red },
    );
  }
  return list;
}

const work = mkdtempSync(join(tmpdir(), "kivora-bake-bench-"));
try {
  await build({
    configFile: false,
    root: frontendDir,
    logLevel: "silent",
    build: {
      outDir: work,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(frontendDir, "src/annotations/bake.ts"), formats: ["es"], fileName: () => "bake.mjs" },
    },
  });
  const { bakeAnnotations } = await import(pathToFileURL(join(work, "bake.mjs")).href);
  const font = new Uint8Array(readFileSync(join(frontendDir, "src", "fonts", "LiberationSans-Regular.ttf")));
  const source = documentOf(100);
  const list = annotationsOf(100);
  console.log(`${list.length} annotations, 100 pages, source ${source.length} bytes`);
  for (let run = 1; run <= runs; run++) {
    let t = performance.now();
    const baked = await bakeAnnotations(source, list, { freetextFontBytes: font });
    const first = performance.now() - t;
    t = performance.now();
    const again = await bakeAnnotations(baked, list, { freetextFontBytes: font });
    const second = performance.now() - t;
    console.log(`run ${run}: bake ${first.toFixed(0)} ms (${baked.length} bytes), re-bake ${second.toFixed(0)} ms (${again.length} bytes)`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
