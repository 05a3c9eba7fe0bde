// A mutation fuzzer for the front end's e-mail import (run through scripts/fuzz.sh eml_import <seconds>).
// The converter is bundled for Node from the front end's sources, then inputs are mutated from the seeds
// in fuzz/corpus/eml_import/ and the inputs kept so far. Each input runs in a worker under a time bound;
// the converter must answer PDF bytes that pdf-lib loads again, or throw an Error. Anything else (another
// thrown type, a time-out, a worker that dies) stops the run and keeps the input as a file.
//   node fuzz/eml_import_fuzz.mjs <seconds> [per-input seconds]
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const frontend = join(root, "frontend");
const seconds = Number(process.argv[2] ?? 60);
const perInputMs = 1000 * Number(process.argv[3] ?? 10);
const MAX_LEN = 64 * 1024;
const out = join(root, "build", "fuzz");
const work = join(out, "corpus-eml_import");
const seedDir = join(root, "fuzz", "corpus", "eml_import");
mkdirSync(work, { recursive: true });

// ---- The converter, bundled with its packages into one module for Node ----
const bundle = join(out, "eml_import", "convert.mjs");
{
  // The front end's own vite, found through its package's export map.
  const exportsOf = (e) => (typeof e === "string" ? e : exportsOf(e.import ?? e.default));
  const vitePkg = JSON.parse(readFileSync(join(frontend, "node_modules", "vite", "package.json"), "utf8"));
  const viteEntry = join(frontend, "node_modules", "vite", exportsOf(vitePkg.exports["."]));
  const { build } = await import(pathToFileURL(viteEntry).href);
  const entry = "\0eml-fuzz-entry";
  await build({
    configFile: false,
    logLevel: "warn",
    root: frontend,
    plugins: [
      {
        name: "eml-fuzz-entry",
        enforce: "pre",
        resolveId: (id) => (id.endsWith("eml-fuzz-entry") ? entry : null),
        load: (id) =>
          id === entry
            ? `export { convertEmail } from ${JSON.stringify(join(frontend, "src", "email", "convert.ts"))};\nexport { PDFDocument } from "pdf-lib";\n`
            : null,
      },
    ],
    build: {
      ssr: "eml-fuzz-entry",
      outDir: dirname(bundle),
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { entryFileNames: "convert.mjs", format: "es" } },
    },
    ssr: { noExternal: true, target: "node" },
  });
}
const fontPath = [join(frontend, "src", "fonts", "LiberationSans-Regular.ttf"), "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"].find(existsSync);
if (!fontPath) throw new Error("LiberationSans-Regular.ttf not found; run scripts/setup.sh");

// ---- The worker: converts one input, answers what happened ----
const workerCode = `
import { parentPort, workerData } from "node:worker_threads";
import { readFileSync } from "node:fs";
const { convertEmail, PDFDocument } = await import(workerData.bundle);
const font = new Uint8Array(readFileSync(workerData.font));
parentPort.on("message", async (bytes) => {
  let r;
  try {
    r = await convertEmail(bytes, font);
  } catch (e) {
    if (e instanceof Error) parentPort.postMessage({ kind: "error", message: String(e.message) });
    else parentPort.postMessage({ kind: "finding", message: "threw a non-Error: " + String(e) });
    return;
  }
  try {
    const doc = await PDFDocument.load(r.bytes);
    parentPort.postMessage({ kind: "ok", pages: doc.getPageCount(), attachments: r.attachments, fromHtml: r.fromHtml, replaced: r.replaced > 0 });
  } catch (e) {
    parentPort.postMessage({ kind: "finding", message: "the PDF does not load again: " + (e instanceof Error ? e.message : String(e)) });
  }
});
parentPort.postMessage({ kind: "ready" });
`;

let worker = null;
let answer = null;
function startWorker() {
  return new Promise((resolve, reject) => {
    worker = new Worker(workerCode, { eval: true, workerData: { bundle: pathToFileURL(bundle).href, font: fontPath }, resourceLimits: { maxOldGenerationSizeMb: 1024 } });
    worker.on("message", (m) => {
      if (m.kind === "ready") resolve();
      else answer?.(m);
    });
    worker.on("error", (e) => (answer ? answer({ kind: "finding", message: "the worker failed: " + e.message }) : reject(e)));
    worker.on("exit", (code) => answer?.({ kind: "finding", message: `the worker exited (${code})` }));
  });
}

async function runOne(bytes) {
  const result = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ kind: "finding", message: `no answer within ${perInputMs / 1000} s` }), perInputMs);
    answer = (m) => {
      clearTimeout(timer);
      resolve(m);
    };
    worker.postMessage(bytes);
  });
  answer = null;
  if (result.kind === "finding") {
    await worker.terminate();
    await startWorker();
  }
  return result;
}

// ---- Mutations ----
const dictionary = [
  "\r\n", "\r\n\r\n", "--", "--b\r\n", "--b--\r\n", "Content-Type: multipart/mixed; boundary=b\r\n", "Content-Type: multipart/related; boundary=b\r\n",
  "Content-Type: multipart/alternative; boundary=b\r\n", "Content-Type: text/html; charset=utf-8\r\n", "Content-Type: text/plain; charset=iso-2022-jp\r\n",
  "Content-Type: message/rfc822\r\n", "Content-Disposition: attachment; filename*=utf-8''%E2%82%AC.pdf\r\n", "Content-Disposition: inline\r\n",
  "Content-Transfer-Encoding: base64\r\n", "Content-Transfer-Encoding: quoted-printable\r\n", "=?utf-8?B?8J+YgA==?=", "=?iso-8859-1?Q?M=FCller?=",
  "To: Team: a@x, B <b@x>;\r\n", "From: \"\" <>\r\n", "Date: Mon, 32 Foo 99999 99:99:99 +9999\r\n", "=\r\n", "=FF", "&#99999999;", "&#xD800;", "&#0;",
  "&#x10FFFF;", "&nbsp;", "&lt;b&gt;", "&EACUTE;", "<script>", "</script>", "<style>", "<br/>", "</p>", "<p>", "<", ">", "\t", "\u0000", "\uFFFD",
  "\u{1F600}", "W".repeat(80), " ".repeat(30),
].map((s) => new TextEncoder().encode(s));

const rand = (n) => Math.floor(Math.random() * n);
const INTERESTING = [0, 0x0a, 0x0d, 0x20, 0x2d, 0x3c, 0x3d, 0x3e, 0x26, 0x3b, 0x7f, 0x80, 0xff];

function mutate(input, corpus) {
  let b = Array.from(input);
  const rounds = 1 + rand(4);
  for (let r = 0; r < rounds; r++) {
    const at = rand(b.length + 1);
    switch (rand(8)) {
      case 0: if (b.length) b[rand(b.length)] ^= 1 << rand(8); break;
      case 1: if (b.length) b[rand(b.length)] = INTERESTING[rand(INTERESTING.length)]; break;
      case 2: b.splice(at, 0, ...Array.from({ length: 1 + rand(8) }, () => rand(256))); break;
      case 3: b.splice(at, 1 + rand(Math.max(1, b.length >> 3))); break;
      case 4: {
        const from = rand(b.length + 1);
        const chunk = b.slice(from, from + 1 + rand(64));
        const times = 1 + rand(rand(2) ? 4 : 200);
        for (let t = 0; t < times && b.length < MAX_LEN; t++) b.splice(at, 0, ...chunk);
        break;
      }
      case 5: case 6: b.splice(at, 0, ...dictionary[rand(dictionary.length)]); break;
      default: {
        const other = corpus[rand(corpus.length)];
        const from = rand(other.length + 1);
        b.splice(at, 0, ...other.slice(from, from + 1 + rand(512)));
      }
    }
  }
  if (b.length > MAX_LEN) b = b.slice(0, MAX_LEN);
  return new Uint8Array(b);
}

// ---- The run ----
const readAll = (dir) => (existsSync(dir) ? readdirSync(dir).sort().map((n) => new Uint8Array(readFileSync(join(dir, n)))) : []);
const corpus = [...readAll(seedDir), ...readAll(work)];
if (corpus.length === 0) throw new Error(`no seeds in ${seedDir}`);
const features = new Set();
// What an answer looked like: page and attachment counts in powers of two (so that ever longer outputs are
// not kept for their length alone), the body's source, marked characters, or the error's wording.
const bucket = (n) => (n === 0 ? 0 : 1 + Math.floor(Math.log2(n)));
const featureOf = (r) =>
  r.kind === "ok" ? `ok ${bucket(r.pages)} ${bucket(r.attachments)} ${r.fromHtml} ${r.replaced}` : `error ${r.message.replace(/[0-9]+/g, "N").slice(0, 60)}`;
const sha1 = (b) => createHash("sha1").update(b).digest("hex");

await startWorker();
const start = Date.now();
let execs = 0;
let lastPulse = start;
let finding = null;
for (const seed of corpus) {
  const r = await runOne(seed);
  execs++;
  if (r.kind === "finding") {
    finding = { input: seed, message: r.message };
    break;
  }
  features.add(featureOf(r));
}
console.log(`#${execs}\tINITED corpus: ${corpus.length} features: ${features.size}`);
while (!finding && Date.now() - start < seconds * 1000) {
  const input = mutate(corpus[rand(corpus.length)], corpus);
  const r = await runOne(input);
  execs++;
  if (r.kind === "finding") {
    finding = { input, message: r.message };
    break;
  }
  const f = featureOf(r);
  if (!features.has(f)) {
    features.add(f);
    corpus.push(input);
    writeFileSync(join(work, sha1(input)), input);
    console.log(`#${execs}\tNEW features: ${features.size} corpus: ${corpus.length} (${f})`);
  }
  if (Date.now() - lastPulse > 30000) {
    lastPulse = Date.now();
    console.log(`#${execs}\tpulse exec/s: ${Math.round(execs / ((lastPulse - start) / 1000))} corpus: ${corpus.length}`);
  }
}
await worker.terminate();
const elapsed = (Date.now() - start) / 1000;
console.log(`Done ${execs} runs in ${Math.round(elapsed)} second(s), ${Math.round(execs / elapsed)} exec/s, corpus ${corpus.length}, features ${features.size}`);
if (finding) {
  const file = join(out, `finding-eml_import-${sha1(finding.input)}`);
  writeFileSync(file, finding.input);
  console.log(`FINDING: ${finding.message}\nkept as ${file}`);
  process.exit(1);
}
