// What the browser tests that publish a document share: a Writer document converted by LibreOffice, the
// independent readers that judge an output (pdftotext -bbox, mutool's structured text, PyMuPDF), a fresh
// window on the loopback server and the wait for an export's result.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startServer, loadWindow } from "./harness.mjs";

// A flat Writer document in Liberation Sans (the fonts the tests pin), one paragraph per line, with the
// lines far enough apart that a word's box meets no other line.
export function writerDocument(lines) {
  const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls><style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'"/></office:font-face-decls>
 <office:styles><style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties
  fo:line-height="200%"/><style:text-properties
  style:font-name="Liberation Sans" fo:font-size="12pt"/></style:style></office:styles>
 <office:body><office:text>
${lines.map((l) => `  <text:p text:style-name="Standard">${esc(l)}</text:p>`).join("\n")}
 </office:text></office:body>
</office:document>
`;
}

// Converts the lines to dir/name.pdf with LibreOffice (its own profile, HOME as given); answers the path.
export function libreOfficePdf(dir, name, lines, home) {
  writeFileSync(join(dir, name + ".fodt"), writerDocument(lines));
  mkdirSync(home, { recursive: true, mode: 0o700 });
  execFileSync(
    "soffice",
    ["-env:UserInstallation=file://" + join(dir, "lo-profile"), "--headless", "--convert-to", "pdf", join(dir, name + ".fodt"), "--outdir", dir],
    { timeout: 240000, stdio: "ignore", env: { ...process.env, HOME: home } },
  );
  const pdf = join(dir, name + ".pdf");
  assert.ok(existsSync(pdf), `LibreOffice wrote ${name}.pdf`);
  return pdf;
}

// pdftotext -bbox: every word with its box in the page's user space (y upwards), and the page size.
export function words(file, password) {
  const xml = execFileSync("pdftotext", [...(password ? ["-upw", password] : []), "-bbox", file, "-"]).toString();
  const [, width, height] = /<page width="([\d.]+)" height="([\d.]+)"/.exec(xml).map(Number);
  const out = [];
  for (const m of xml.matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g)) {
    const [xMin, yMin, xMax, yMax] = m.slice(1, 5).map(Number);
    out.push({ text: m[5], x: xMin, y: height - yMax, width: xMax - xMin, height: yMax - yMin, top: yMin });
  }
  return { width, height, list: out };
}

export const bare = (w) => w.replace(/[^\p{L}\p{N}]/gu, "");

// The words of a file as the three readers see them.
export function readers(file, password) {
  const withPassword = password ? ["-upw", password] : [];
  const poppler = execFileSync("pdftotext", [...withPassword, "-bbox", file, "-"]).toString();
  const mupdf = execFileSync("mutool", ["draw", ...(password ? ["-p", password] : []), "-q", "-F", "stext", "-o", "-", file]).toString();
  const mupdfText = [...mupdf.matchAll(/<char [^>]*c="([^"]*)"/g)].map((m) => m[1]).join("");
  const fitz = execFileSync("/usr/bin/python3", [
    "-c",
    "import fitz,sys\nd=fitz.open(sys.argv[1])\nif d.needs_pass: d.authenticate(sys.argv[2])\nprint(' '.join(w[4] for p in d for w in p.get_text('words')))",
    file,
    password ?? "",
  ]).toString();
  return {
    pdftotext: [...poppler.matchAll(/>([^<]+)<\/word>/g)].map((m) => bare(m[1])),
    mutool: mupdfText,
    pymupdf: fitz.split(/\s+/).map(bare),
  };
}

// Waits for the export's result banner; a notice that comes instead fails the test with its text.
export async function resultBanner(page) {
  const banner = page.getByRole("region", { name: "Export result" });
  const notice = page.locator(".dialog-message");
  await banner.or(notice).first().waitFor({ timeout: 180000 });
  if ((await notice.count()) > 0) assert.fail("the export ended in a notice: " + (await notice.first().innerText()));
  return banner;
}

// A new window (its own local storage) on the served program, at its start screen.
export async function newWindow(browser, origin, token, viewport = { width: 1400, height: 1000 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await loadWindow(page, origin, token);
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  return { page, context, errors };
}

// A temporary folder with the lines as a LibreOffice PDF, the loopback server over a private home in it, and
// Chromium. close() ends both and removes the folder (kept when KIVORA_KEEP_TEST_FILES is set).
export async function startWithDocument(prefix, lines, maxSeconds) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const pdf = libreOfficePdf(dir, "memo", lines, join(dir, "home"));
  return { pdf, ...(await startInFolder(dir, maxSeconds)) };
}

// The loopback server over a private home in the folder, and Chromium; close() as above.
export async function startInFolder(dir, maxSeconds) {
  const home = join(dir, "home");
  const { child, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, maxSeconds, {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    KIVORA_DATA_DIR: join(home, "kivora-data"),
  });
  const browser = await launchChromium();
  return {
    dir,
    origin,
    token,
    browser,
    // Review sessions kept from an earlier window (pending regions are saved as they change).
    clearSessions() {
      rmSync(join(home, "kivora-data", "sessions"), { recursive: true, force: true });
    },
    async close() {
      await browser.close();
      child.kill("SIGTERM");
      if (!process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The share of dark pixels inside a box (pdftotext's top-down points, a point in from each edge) of a page
// (1 unless given) as poppler and as MuPDF draw it at 72 dpi.
export function darkShares(file, box, pageNumber = 1) {
  const script = `import subprocess, sys, tempfile, os
pdf, x0, top, x1, bottom = sys.argv[1], *map(float, sys.argv[2:6])
n = sys.argv[6]
work = tempfile.mkdtemp()
out = {}
for name, cmd in (("poppler", ["pdftoppm", "-r", "72", "-f", n, "-l", n, "-singlefile", pdf, work + "/p"]),
                  ("mupdf", ["mutool", "draw", "-q", "-r", "72", "-o", work + "/p.ppm", pdf, n])):
    subprocess.run(cmd, check=True)
    data = open(work + "/p.ppm", "rb").read()
    _, width, height, _, px = data.split(maxsplit=4)
    width = int(width)
    seen = dark = 0
    for y in range(int(top) + 1, int(bottom) - 1):
        for x in range(int(x0) + 1, int(x1) - 1):
            i = (y * width + x) * 3
            seen += 1
            dark += px[i] < 60 and px[i + 1] < 60 and px[i + 2] < 60
    out[name] = dark / seen if seen else 0
    os.remove(work + "/p.ppm")
print(out)`;
  const text = execFileSync("/usr/bin/python3", ["-c", script, file, String(box.x0), String(box.top), String(box.x1), String(box.bottom), String(pageNumber)]).toString();
  return JSON.parse(text.replace(/'/g, '"'));
}
