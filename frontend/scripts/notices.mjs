// The open-source notices the program carries, written as one text file from the packages' own licence
// files: the npm packages compiled into the front end (every package package-lock.json installs for
// production, with its LICENSE, LICENCE, COPYING or NOTICE files), and the Debian packages of the
// libraries the desktop program links, the program it runs and the data and fonts it ships
// (/usr/share/doc/<package>/copyright). A Debian package whose copyright file is missing stops the build; an
// npm package that ships no licence file is listed with the licence and author its package.json declares.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

// The Debian packages whose libraries the program links (its NEEDED entries; a test of the release build
// checks this list against the program itself), then what it runs and ships.
export const LINKED_PACKAGES = [
  "libwebkit2gtk-4.1-0",
  "libsoup-3.0-0",
  "libgtk-3-0",
  "libglib2.0-0",
  "libssl3",
  "libgcrypt20",
  "libcurl4",
  "libsecret-1-0",
  "libicu72",
  "libpcre2-8-0",
  "libfreetype6",
  "libjpeg62-turbo",
  "libdeflate0",
  "libbrotli1",
  "zlib1g",
  "libtbb12",
  "libfmt9",
  "libstdc++6",
  "libgcc-s1",
  "libc6",
];
export const SHIPPED_PACKAGES = ["qpdf", "tesseract-ocr-eng", "fonts-liberation2", "fonts-dancingscript"];

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i;

function debianVersion(pkg) {
  try {
    return execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" }).trim();
  } catch {
    return "";
  }
}

function debianNotice(pkg) {
  const file = join("/usr/share/doc", pkg, "copyright");
  if (!existsSync(file)) throw new Error(`${file} not found: the notices need every package installed (scripts/setup.sh)`);
  const version = debianVersion(pkg);
  return `--- ${pkg}${version ? " " + version : ""} (Debian package) ---\n\n${readFileSync(file, "utf8").trimEnd()}\n`;
}

// The production packages package-lock.json installs, by install path, in its order; optional ones (native
// add-ons for Node on one platform) never reach the window.
function productionPackages(root) {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
  return Object.entries(lock.packages ?? {})
    .filter(([path, p]) => path.startsWith("node_modules/") && !p.dev && !p.devOptional && !p.optional)
    .filter(([path]) => existsSync(join(root, path, "package.json")))
    .map(([path]) => path);
}

function npmNotice(root, path) {
  const dir = join(root, path);
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const files = readdirSync(dir)
    .filter((name) => LICENCE_FILE.test(name) && statSync(join(dir, name)).isFile())
    .sort();
  const licence = typeof manifest.license === "string" ? manifest.license : "not declared";
  const head = `--- ${manifest.name} ${manifest.version} (npm package, licence ${licence}) ---\n\n`;
  if (files.length === 0) {
    const author = typeof manifest.author === "string" ? manifest.author : (manifest.author?.name ?? null);
    return head + `The package ships no licence file; its package.json declares the licence ${licence}${author ? `, author ${author}` : ""}.\n`;
  }
  return head + files.map((name) => readFileSync(join(dir, name), "utf8").trimEnd()).join("\n\n") + "\n";
}

export function noticesText(root) {
  const npm = productionPackages(root).map((p) => npmNotice(root, p));
  return [
    "Open-source software in Kivora",
    "",
    "Kivora is built on the open-source software below. Each notice is the package's own licence text.",
    "",
    "== Compiled into the window (npm packages) ==",
    "",
    ...npm,
    "== Libraries the desktop program links (Debian packages) ==",
    "",
    ...LINKED_PACKAGES.map(debianNotice),
    "== The program it runs and the data and fonts it ships (Debian packages) ==",
    "",
    ...SHIPPED_PACKAGES.map(debianNotice),
  ].join("\n");
}
