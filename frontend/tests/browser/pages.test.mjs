// Save, Print and the Pages panel in Chromium against the real dispatcher (the loopback test server): a
// password-protected save judged by qpdf, a print handed to a stub default application installed as the
// user's PDF viewer (a desktop entry and mimeapps.list in the server's private XDG folders), and pages
// extracted and deleted, judged by qpdf and pdftotext.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, postJson, settle, startServer } from "./harness.mjs";
import { newWindow, resultBanner } from "./documents.mjs";

let server;
let origin;
let token;
let browser;
let dir;
let runtime;
let received;
let doc;
let forms;

const post = (path, body) => postJson(origin, token, path, body);

// Three pages of Helvetica text; page 2 carries a text field without an appearance, its value its own
// secret. With rich, page 2 also carries a second field drawn by its appearance and a comment, and page 3 a
// field drawn by its appearance.
function threePages(rich = false) {
  const fields = rich ? [12, 13, 15] : [12];
  const annots = rich ? [[], [12, 13, 17], [15]] : [[], [12], []];
  const refs = (list) => list.map((n) => `${n} 0 R`).join(" ");
  const objects = [
    `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [${refs(fields)}] >> >>`,
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
  ];
  const words = ["ONE", "TWO", "THREE"];
  for (let i = 0; i < 3; i++) {
    const list = annots[i].length ? `/Annots [${refs(annots[i])}] ` : "";
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${6 + i} 0 R /Resources << /Font << /F1 9 0 R >> >> ${list}>>`);
  }
  const stream = (dict, content) => `<< ${dict}/Length ${content.length} >>\nstream\n${content}\nendstream`;
  for (let i = 0; i < 3; i++) objects.push(stream("", `BT /F1 24 Tf 72 700 Td (PAGE-${words[i]}-TEXT) Tj ET`));
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push("null", "null");
  const widget = (name, value, rect, page, ap) =>
    `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${name}) /V (${value}) /Rect [${rect}] /P ${page} 0 R${ap ? ` /AP << /N ${ap} 0 R >>` : ""} >>`;
  const appearance = (value) =>
    stream("/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 9 0 R >> >> ", `BT /F1 12 Tf 2 5 Td (${value}) Tj ET`);
  objects.push(widget("Secret", "SECRET-FIELD-TWO", "72 600 300 620", 4));
  if (rich) {
    objects.push(widget("Shown", "SHOWN-FIELD-TWO", "72 560 300 580", 4, 14), appearance("SHOWN-FIELD-TWO"));
    objects.push(widget("Kept", "KEPT-ENTRY-THREE", "72 600 300 620", 5, 16), appearance("KEPT-ENTRY-THREE"));
    objects.push("<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (NOTE-TWO) /P 4 0 R >>");
  }
  let out = "%PDF-1.7\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-pages-"));
  const home = join(dir, "home");
  runtime = join(dir, "run");
  received = join(dir, "received");
  for (const d of [home, runtime, received, join(home, "data", "applications"), join(home, "config")]) mkdirSync(d, { recursive: true, mode: 0o700 });
  // The stub viewer notes the path it was given and keeps a copy of the file.
  const stub = join(dir, "stub-viewer.sh");
  writeFileSync(stub, `#!/bin/sh\ncp "$1" "${received}/copy-$$.pdf.part" && mv "${received}/copy-$$.pdf.part" "${received}/copy-$$.pdf"\nprintf '%s\\n' "$1" >> "${received}/paths.txt"\n`);
  chmodSync(stub, 0o700);
  writeFileSync(join(home, "data", "applications", "kivora-stub-viewer.desktop"), `[Desktop Entry]\nType=Application\nName=Stub viewer\nExec=${stub} %f\nMimeType=application/pdf;\n`);
  writeFileSync(join(home, "config", "mimeapps.list"), "[Default Applications]\napplication/pdf=kivora-stub-viewer.desktop\n");
  doc = join(dir, "three.pdf");
  writeFileSync(doc, threePages());
  forms = join(dir, "forms.pdf");
  writeFileSync(forms, threePages(true));
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 300, {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: runtime,
    KIVORA_DATA_DIR: join(home, "kivora-data"),
  }));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (dir && !process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
});

async function openDoc(page, file = doc) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [file] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
}

// Opens the Pages panel from the More menu.
async function pagesPanel(page) {
  await page.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitemcheckbox", { name: "Page thumbnails" }).click();
  return page.getByRole("complementary", { name: "Pages" });
}

async function dismissNotice(page, text) {
  const notice = page.getByRole("dialog").filter({ hasText: text });
  await notice.waitFor({ timeout: 20000 });
  await notice.getByRole("button", { name: "OK" }).click();
}

const pdftotext = (file, password) => execFileSync("pdftotext", [...(password ? ["-upw", password] : []), file, "-"]).toString();

test("a password-protected save is AES-256 and the editor goes on with the saved copy", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByLabel("Password-protect (not sealed)").check();
    await page.getByLabel("Export password").fill("correct horse");
    const out = join(dir, "three.edited.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.locator(".file-name", { hasText: "three.edited.pdf" }).waitFor({ timeout: 20000 });
    const shown = execFileSync("qpdf", ["--show-encryption", "--password=correct horse", out]).toString();
    assert.match(shown, /R = 6/);
    assert.match(shown, /file encryption method: AESv3/);
    assert.match(pdftotext(out, "correct horse"), /PAGE-TWO-TEXT/);
    // Without the password the file does not open.
    assert.notEqual(spawnSync("pdftotext", [out, "-"]).status, 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("printing hands a private copy of the document, or of a page subset, to the default application", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page);
    const print = async (range) => {
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Print…" }).click();
      const dialog = page.getByRole("dialog", { name: "Print" });
      if (range) await dialog.getByLabel("Page range").fill(range);
      // The desktop shell sees the click on Print itself; the test server is told of it.
      assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
      await dialog.getByRole("button", { name: "Print", exact: true }).click();
      await dialog.getByText("Opened in your default PDF viewer — use that app’s own Print command to print it.").waitFor({ timeout: 20000 });
      await dialog.getByRole("button", { name: "Done" }).click();
    };
    const copies = async (n) => {
      // The stub runs on its own; its list grows once the copy is complete.
      for (let i = 0; i < 200; i++) {
        const list = existsSync(join(received, "paths.txt")) ? readFileSync(join(received, "paths.txt"), "utf8").trim().split("\n") : [];
        if (list.length >= n) return list;
        await page.waitForTimeout(100);
      }
      throw new Error("the stub viewer did not receive the copy");
    };
    await print(null);
    const [first] = await copies(1);
    const folder = first.slice(0, first.lastIndexOf("/"));
    assert.match(folder, /\/kivora-print-\d+$/);
    assert.ok(folder.startsWith(runtime + "/"), folder);
    const st = statSync(folder);
    assert.equal(st.mode & 0o777, 0o700);
    assert.equal(st.uid, process.getuid());
    assert.equal(statSync(first).mode & 0o777, 0o600);

    await print("3-2");
    const paths = await copies(2);
    assert.notEqual(paths[1], paths[0]);
    const texts = readdirSync(received)
      .filter((f) => f.endsWith(".pdf"))
      .map((f) => pdftotext(join(received, f)).replace(/\s+/g, " ").trim())
      .sort();
    assert.deepEqual(texts, ["PAGE-ONE-TEXT PAGE-TWO-TEXT PAGE-THREE-TEXT", "PAGE-TWO-TEXT PAGE-THREE-TEXT"]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("password-protect refuses printing before any page is chosen, and a print a question stops closes the Print dialog", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    const printedSoFar = () => (existsSync(join(received, "paths.txt")) ? readFileSync(join(received, "paths.txt"), "utf8") : "");
    const before = printedSoFar();
    const printDialog = page.getByRole("dialog", { name: "Print" });
    const openPrint = async () => {
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Print…" }).click();
    };
    await openDoc(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByLabel("Password-protect (not sealed)").check();
    await page.getByLabel("Export password").fill("correct horse");
    // The hand-off to the viewer would write an unprotected copy: refused at once, with no pages asked for.
    await openPrint();
    const refusal = page.getByRole("dialog", { name: "Password-protect is on" });
    await refusal.waitFor({ timeout: 20000 });
    assert.equal(
      await refusal.locator(".dialog-message").textContent(),
      "Password-protect is on. Printing here hands the document to your PDF viewer through a temporary unprotected copy on disk, which would defeat it. Turn password-protect off to print.",
    );
    assert.equal(await printDialog.count(), 0, "the Print dialog opened behind the refusal");
    await refusal.getByRole("button", { name: "OK" }).click();
    await refusal.waitFor({ state: "detached" });
    assert.equal(await printDialog.count(), 0, "the Print dialog opened after the refusal");

    // A document opened with its password: the question about the decrypted copy comes after Print, and
    // declining it ends the printing with the dialog closed.
    await page.getByLabel("Password-protect (not sealed)").uncheck();
    const locked = join(dir, "locked.pdf");
    execFileSync("qpdf", ["--encrypt", "open-me", "owner-pw", "256", "--", doc, locked]);
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [locked] }), {});
    await page.getByRole("button", { name: "Open", exact: true }).click();
    const prompt = page.getByRole("dialog", { name: "Password required" });
    await prompt.getByRole("textbox", { name: "PDF open password" }).fill("open-me");
    await prompt.getByRole("button", { name: "Unlock" }).click();
    await settle(page);
    await openPrint();
    await printDialog.waitFor({ timeout: 20000 });
    assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    await printDialog.getByRole("button", { name: "Print", exact: true }).click();
    const question = page.getByRole("dialog", { name: "Please confirm" });
    await question.waitFor({ timeout: 20000 });
    assert.match(await question.locator(".dialog-message").textContent(), /^This document is password-protected\. Printing it hands off/);
    await question.getByRole("button", { name: "Cancel" }).click();
    await question.waitFor({ state: "detached" });
    await printDialog.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(printedSoFar(), before, "a copy was handed to the viewer");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("extracting and deleting pages in the Pages panel keeps nothing of the pages left out", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page);
    const panel = await pagesPanel(page);
    await panel.getByLabel("Select page 1").click();
    await panel.getByLabel("Select page 3").click();
    const out = join(dir, "three.pages.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await panel.getByRole("button", { name: "Extract (2)" }).click();
    await dismissNotice(page, `Extracted 2 page(s) → ${out}`);
    const checked = spawnSync("qpdf", ["--check", out]);
    assert.equal(checked.status, 0, checked.stdout.toString());
    assert.equal(pdftotext(out).replace(/\s+/g, " ").trim(), "PAGE-ONE-TEXT PAGE-THREE-TEXT");
    const dump = join(dir, "pages.qdf");
    execFileSync("qpdf", ["--qdf", "--object-streams=disable", out, dump]);
    for (const text of [readFileSync(dump, "latin1"), readFileSync(out, "latin1")]) {
      assert.doesNotMatch(text, /PAGE-TWO-TEXT|SECRET-FIELD-TWO/);
    }

    // Deleting page 2 of the open document, then saving it: the panel lists two pages.
    await panel.locator('li[data-page="2"]').getByRole("button", { name: "Delete page" }).click();
    await panel.locator('li[data-page="3"]').waitFor({ state: "detached", timeout: 20000 });
    const saved = join(dir, "deleted.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [saved] }), {});
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.locator(".file-name", { hasText: "deleted.pdf" }).waitFor({ timeout: 20000 });
    assert.equal(spawnSync("qpdf", ["--check", saved]).status, 0);
    assert.equal(pdftotext(saved).replace(/\s+/g, " ").trim(), "PAGE-ONE-TEXT PAGE-THREE-TEXT");
    assert.doesNotMatch(readFileSync(saved, "latin1"), /PAGE-TWO-TEXT|SECRET-FIELD-TWO/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("one Pages panel across tab switches, always of the current document, and its buttons act on it", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    const one = join(dir, "one.pdf");
    execFileSync("qpdf", ["--empty", "--pages", doc, "2", "--", one]);
    await openDoc(page);
    const panels = page.getByRole("complementary", { name: "Pages" });
    await pagesPanel(page);
    await openDoc(page, one);
    await page.getByRole("tab", { name: "one.pdf" }).waitFor();
    for (const [tab, pages] of [["three.pdf", 3], ["one.pdf", 1], ["three.pdf", 3], ["one.pdf", 1], ["three.pdf", 3], ["one.pdf", 1]]) {
      await page.getByRole("tab", { name: tab }).click();
      await panels.first().locator(`li[data-page="${pages}"]`).waitFor({ timeout: 20000 });
      assert.equal(await panels.count(), 1, `one Pages panel on ${tab}`);
      assert.equal(await panels.locator("li[data-page]").count(), pages, `the panel lists the pages of ${tab}`);
    }
    // Turning the one page from the panel turns it in this document, not in the other.
    await panels.getByRole("button", { name: "Rotate right" }).click();
    await dismissNotice(page, "");
    const saved = join(dir, "one.turned.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [saved] }), {});
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.locator(".file-name", { hasText: "one.turned.pdf" }).waitFor({ timeout: 20000 });
    const rotation = (file) =>
      JSON.parse(execFileSync("/usr/bin/python3", ["-c", "import fitz,sys,json\nprint(json.dumps([p.rotation for p in fitz.open(sys.argv[1])]))", file]).toString());
    assert.deepEqual(rotation(saved), [90]);
    assert.equal(pdftotext(saved).replace(/\s+/g, " ").trim(), "PAGE-TWO-TEXT");
    await page.getByRole("tab", { name: "three.pdf" }).click();
    await panels.locator('li[data-page="3"]').waitFor({ timeout: 20000 });
    assert.equal(await panels.count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The text of each page, by poppler and by PyMuPDF.
function pageTexts(file) {
  const count = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file]).toString())[1]);
  const poppler = Array.from({ length: count }, (_, i) =>
    execFileSync("pdftotext", ["-f", String(i + 1), "-l", String(i + 1), file, "-"]).toString().replace(/\s+/g, " ").trim(),
  );
  const fitz = JSON.parse(
    execFileSync("/usr/bin/python3", ["-c", "import fitz,sys,json\nprint(json.dumps([' '.join(p.get_text().split()) for p in fitz.open(sys.argv[1])]))", file]).toString(),
  );
  return { poppler, fitz };
}

// Per page, the form fields PyMuPDF lists (name and value) and its count of other annotations, and which
// of the texts any object of the file holds (stream data decoded).
function formState(file, texts) {
  const script = `import fitz, sys, json
doc = fitz.open(sys.argv[1])
found = set()
for x in range(1, doc.xref_length()):
    text = doc.xref_object(x, compressed=False)
    if doc.xref_is_stream(x):
        text += (doc.xref_stream(x) or b"").decode("latin-1")
    found.update(t for t in sys.argv[2:] if t in text)
print(json.dumps({"widgets": [[[w.field_name, w.field_value] for w in p.widgets()] for p in doc], "annots": [len(list(p.annots())) for p in doc], "found": sorted(found)}))`;
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, file, ...texts]).toString());
}

test("redacting full pages removes every word, field and comment of the checked pages and keeps the others", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page, forms);
    const panel = await pagesPanel(page);
    await panel.getByLabel("Select page 2").click();
    await panel.getByLabel("Select page 1").click();
    const out = join(dir, "full-pages.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await panel.getByRole("button", { name: "Redact full pages (2)" }).click();
    const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
    await notice.waitFor({ timeout: 20000 });
    await notice.getByRole("button", { name: "Export" }).click();
    await resultBanner(page);
    assert.equal(spawnSync("qpdf", ["--check", out]).status, 0);
    // Both read the kept field's appearance as text of its page.
    const texts = pageTexts(out);
    assert.deepEqual(texts.poppler, ["", "", "PAGE-THREE-TEXT KEPT-ENTRY-THREE"]);
    assert.deepEqual(texts.fitz, ["", "", "PAGE-THREE-TEXT KEPT-ENTRY-THREE"]);
    const gone = ["PAGE-ONE-TEXT", "PAGE-TWO-TEXT", "SECRET-FIELD-TWO", "SHOWN-FIELD-TWO", "NOTE-TWO"];
    assert.deepEqual(formState(out, [...gone, "KEPT-ENTRY-THREE"]), {
      widgets: [[], [], [["Kept", "KEPT-ENTRY-THREE"]]],
      annots: [0, 0, 0],
      found: ["KEPT-ENTRY-THREE"],
    });
    const json = execFileSync("qpdf", ["--json", out]).toString();
    const fields = JSON.parse(json).acroform.fields.map((f) => [f.fullname, f.value, f.pageposfrom1]);
    assert.deepEqual(fields, [["Kept", "u:KEPT-ENTRY-THREE", 3]]);
    for (const text of gone) assert.doesNotMatch(json, new RegExp(text));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("with a redaction pending, Save, Print, Extract and PNG export stop at the guard and write nothing", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openDoc(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    const box = await page.locator("canvas").first().boundingBox();
    await page.mouse.move(box.x + 60, box.y + 60);
    await page.mouse.down();
    await page.mouse.move(box.x + 160, box.y + 90);
    await page.mouse.move(box.x + 260, box.y + 120);
    await page.mouse.up();
    const before = readdirSync(dir).sort();
    const printed = existsSync(join(received, "paths.txt")) ? readFileSync(join(received, "paths.txt"), "utf8") : "";
    const guard = page.getByRole("dialog", { name: "Apply your redactions first" });
    const stopped = async (act) => {
      // A dialog answer queued for a save dialog that must never open.
      assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [join(dir, "never.pdf")] }), {});
      await act();
      await guard.waitFor({ timeout: 20000 });
      await guard.getByRole("button", { name: "Cancel" }).click();
      await guard.waitFor({ state: "detached" });
    };
    await stopped(() => page.getByRole("button", { name: "Save", exact: true }).click());
    await stopped(async () => {
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Print…" }).click();
    });
    await stopped(async () => {
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Export as PNG…" }).click();
    });
    const panel = await pagesPanel(page);
    await panel.getByLabel("Select page 2").click();
    await stopped(() => panel.getByRole("button", { name: "Extract (1)" }).click());
    assert.deepEqual(readdirSync(dir).sort(), before);
    assert.equal(existsSync(join(received, "paths.txt")) ? readFileSync(join(received, "paths.txt"), "utf8") : "", printed);
    assert.equal(existsSync(join(dir, "never.pdf")), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
