// Gathers the files the build ships besides its own code, all from installed packages (npm and Debian),
// never from the network: the text recogniser's worker, cores, licence and English data under public/ocr/,
// the PDF renderer's character maps and standard-font data under public/pdfjs/, and the two font faces
// under src/fonts/, and the open-source notices as public/licenses.txt. Runs before every build; files already
// up to date are kept.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { gzipSync, constants } from "node:zlib";
import { noticesText } from "./notices.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(root, "node_modules");
const ocr = join(root, "public", "ocr");
const fonts = join(root, "src", "fonts");

function firstExisting(paths, what) {
  for (const p of paths) if (existsSync(p)) return p;
  throw new Error(`${what} not found (looked at ${paths.join(", ")}); run scripts/setup.sh`);
}

function upToDate(src, dst) {
  return existsSync(dst) && statSync(dst).mtimeMs >= statSync(src).mtimeMs;
}

function copy(src, dst) {
  if (upToDate(src, dst)) return;
  mkdirSync(dirname(dst), { recursive: true });
  copyFileSync(src, dst);
}

// Text recogniser: worker, the three core builds with their loaders, the core's licence.
copy(join(modules, "tesseract.js", "dist", "worker.min.js"), join(ocr, "worker.min.js"));
for (const flavour of ["", "-simd", "-relaxedsimd"]) {
  for (const suffix of [".wasm", ".wasm.js"]) {
    const name = `tesseract-core${flavour}-lstm${suffix}`;
    copy(join(modules, "tesseract.js-core", name), join(ocr, name));
  }
}
copy(join(modules, "tesseract.js-core", "LICENSE"), join(ocr, "LICENSE"));

// The PDF renderer's predefined character maps (without them the text of CID fonts that name one, such as
// UniJIS-UCS2-H, extracts as nothing) and its standard-font data, with their licences.
for (const folder of ["cmaps", "standard_fonts"]) {
  const from = join(modules, "pdfjs-dist", folder);
  for (const name of readdirSync(from)) copy(join(from, name), join(root, "public", "pdfjs", folder, name));
}

// English language data from Debian's tesseract-ocr-eng, gzip-compressed (deterministic: no name, no time).
const eng = firstExisting(
  ["/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", "/usr/share/tesseract-ocr/4.00/tessdata/eng.traineddata"],
  "eng.traineddata",
);
const engGz = join(ocr, "eng.traineddata.gz");
if (!upToDate(eng, engGz)) {
  mkdirSync(ocr, { recursive: true });
  writeFileSync(engGz, gzipSync(readFileSync(eng), { level: constants.Z_BEST_COMPRESSION }));
}

// Fonts: Liberation Sans as shipped; Dancing Script converted from Debian's OpenType (CFF) file.
copy(
  firstExisting(["/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"], "LiberationSans-Regular.ttf"),
  join(fonts, "LiberationSans-Regular.ttf"),
);
const dancingSrc = firstExisting(
  ["/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf"],
  "DancingScript-Regular.otf",
);
const dancingDst = join(fonts, "DancingScript-Regular.ttf");
if (!upToDate(dancingSrc, dancingDst)) {
  mkdirSync(fonts, { recursive: true });
  execFileSync("/usr/bin/python3", [join(root, "scripts", "otf_to_ttf.py"), dancingSrc, dancingDst], {
    stdio: "inherit",
  });
}

// The open-source notices the About dialog shows, from the packages' own licence files.
const notices = join(root, "public", "licenses.txt");
const noticesNow = noticesText(root);
if (!existsSync(notices) || readFileSync(notices, "utf8") !== noticesNow) {
  mkdirSync(dirname(notices), { recursive: true });
  writeFileSync(notices, noticesNow);
}
