#!/usr/bin/env node
// Extracting 100 pages of the 2,000-page benchmark file with the front end's page-set rewriting (source
// parsed only where looked up, pages emptied, forms scrubbed, one copier; run in Node's V8 with the front
// end's pdf-lib) beside `qpdf --empty --pages FILE 1-100 --`. Goal: within 3× of qpdf.
//
//   write_bench_pdf large /tmp/large.pdf        (build/libs/bench/write_bench_pdf)
//   cd frontend && node ../bench/extract_pages.mjs /tmp/large.pdf [rounds]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const file = process.argv[2];
const rounds = Number(process.argv[3] ?? 5);
if (!file) throw new Error("usage: node ../bench/extract_pages.mjs LARGE.pdf [rounds]");
const frontend = resolve(process.cwd());
const fromFrontend = createRequire(join(frontend, "package.json"));
const { build } = await import(pathToFileURL(fromFrontend.resolve("vite")).href);
const work = mkdtempSync(join(tmpdir(), "kivora-extract-bench-"));
try {
  // The module bundled for Node with the front end's packages inside.
  await build({
    configFile: false,
    root: frontend,
    logLevel: "silent",
    ssr: { noExternal: true },
    build: {
      ssr: join(frontend, "src/pages/pageSet.ts"),
      outDir: join(work, "out"),
      rollupOptions: { output: { entryFileNames: "pageSet.mjs" } },
    },
  });
  const { buildFromPages } = await import(pathToFileURL(join(work, "out", "pageSet.mjs")).href);
  const bytes = new Uint8Array(readFileSync(file));
  const indices = Array.from({ length: 100 }, (_, i) => i);
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ours = [];
  let size = 0;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    const out = await buildFromPages(bytes, indices);
    ours.push(performance.now() - t0);
    size = out.length;
  }
  const qpdf = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    execFileSync("qpdf", ["--empty", "--pages", file, "1-100", "--", join(work, "qpdf.pdf")]);
    qpdf.push(performance.now() - t0);
  }
  const a = median(ours);
  const b = median(qpdf);
  console.log(`extract 100 of ${file}: page-set rewriting ${a.toFixed(0)} ms (${(size / 1e6).toFixed(2)} MB), qpdf --pages ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}× (goal ≤ 3×)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
