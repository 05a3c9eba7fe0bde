// The search and re-check modules (entry.ts) bundled from the sources for Node, and the renderer's legacy
// build they read with: shared by the end-to-end test of Find and Replace and the term-search benchmark.
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";

const frontendDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

// Bundles entry.ts into outDir (emptied first) and imports the bundle; the renderer stays outside it.
export async function bundleRechecks(outDir) {
  await build({
    configFile: false,
    root: frontendDir,
    logLevel: "silent",
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(frontendDir, "tests/browser/rechecks/entry.ts"), formats: ["es"], fileName: () => "entry.mjs" },
      rollupOptions: { external: [/^pdfjs-dist/] },
    },
  });
  return import(pathToFileURL(join(outDir, "entry.mjs")).href);
}

// The renderer's legacy build. It expects Promise.withResolvers, which the Node that runs these may lack,
// and its worker side reads font data through ArrayBuffer.prototype.transferToFixedLength, which that Node
// may lack too (without it a page's drawing operations stop short).
export async function legacyRenderer() {
  Promise.withResolvers ??= () => {
    let resolve, reject;
    const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
    return { promise, resolve, reject };
  };
  ArrayBuffer.prototype.transferToFixedLength ??= function (length = this.byteLength) {
    const copy = new ArrayBuffer(length);
    new Uint8Array(copy).set(new Uint8Array(this, 0, Math.min(length, this.byteLength)));
    return copy;
  };
  return import("pdfjs-dist/legacy/build/pdf.mjs");
}
