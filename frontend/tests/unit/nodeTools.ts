// Node's file and process facilities for tests that judge bytes with outside tools (qpdf, mutool,
// pdftotext). The front end is typed for the browser, so the modules are loaded and typed here.
const load = (name: string) => import(/* @vite-ignore */ name);

const { execFileSync, spawnSync } = (await load("node:child_process")) as {
  execFileSync(cmd: string, args: string[], o: { encoding: "utf8" | "latin1" }): string;
  spawnSync(cmd: string, args: string[], o: { encoding: "utf8" }): { stdout: string; stderr: string; status: number | null };
};
const fs = (await load("node:fs")) as {
  mkdtempSync(prefix: string): string;
  writeFileSync(path: string, data: Uint8Array): void;
  readFileSync(path: string): Uint8Array;
};
const { tmpdir } = (await load("node:os")) as { tmpdir(): string };

const dir = fs.mkdtempSync(`${tmpdir()}/kivora-unit-`);
let n = 0;

// Writes the bytes to a fresh file and answers its path.
export function tempFile(bytes: Uint8Array, ext = "pdf"): string {
  const path = `${dir}/f${n++}.${ext}`;
  fs.writeFileSync(path, bytes);
  return path;
}

// Runs a tool and answers its standard output; a non-zero exit throws.
export function run(cmd: string, args: string[], encoding: "utf8" | "latin1" = "utf8"): string {
  return execFileSync(cmd, args, { encoding });
}

// Runs a tool and answers what it wrote on both outputs (a reader's complaints go to standard error).
export function runBoth(cmd: string, args: string[]): { stdout: string; stderr: string } {
  const r = spawnSync(cmd, args, { encoding: "utf8" });
  return { stdout: r.stdout, stderr: r.stderr };
}

// A file of the source tree, relative to the front end's folder.
export function frontendFile(relative: string): Uint8Array {
  return new Uint8Array(fs.readFileSync(new URL(`../../${relative}`, import.meta.url).pathname));
}

// A file a tool wrote.
export function readBytes(path: string): Uint8Array {
  return new Uint8Array(fs.readFileSync(path));
}
