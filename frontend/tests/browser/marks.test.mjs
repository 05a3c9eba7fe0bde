// Browser test of the editor's marks against the real dispatcher: a box (then moved) and a cloud drawn with
// the Shape tool, a highlight, a freehand stroke, a note and a free text with their tools, a stamp placed
// with the Stamp tool and a typed signature with the Sign tool, baked into the bytes sent for redaction; a
// distance measured on screen and never written; an inserted grey image dragged over text on a turned page
// stopping the export until the user agrees; the review session gone after the export.
// Independent readers judge the files: qpdf (structure), mutool (rendering), pdftotext (the stamp's text).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, loadWindow, popplerWords, postJson, settle, startServer } from "./harness.mjs";

let dir;
let server;
let browser;
let sessions;

// A one-page Helvetica document, 612 × 792, its lines from (72, 700) down in steps of 20; /Rotate when given.
function textPdf(path, lines, rotate = 0) {
  const content = lines.map((l, i) => `BT /F1 12 Tf 72 ${700 - 20 * i} Td (${l}) Tj ET`).join("\n");
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ${rotate ? `/Rotate ${rotate} ` : ""}/Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = "%PDF-1.7\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(path, out, "latin1");
  return path;
}

// An opaque mid-grey PNG.
function greyPng(path) {
  execFileSync("/usr/bin/python3", [
    "-c",
    "import sys,zlib,struct\nw=h=40\nc=lambda t,d:struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\nraw=b''.join(b'\\0'+bytes([128,128,128])*w for _ in range(h))\nopen(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))",
    path,
  ]);
  return path;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-marks-"));
  const home = join(dir, "home");
  mkdirSync(home, { recursive: true, mode: 0o700 });
  const data = join(home, "kivora-data");
  sessions = join(data, "sessions");
  server = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 400, {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    KIVORA_DATA_DIR: data,
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.child.kill("SIGTERM");
  if (dir && !process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
});

const post = (path, body) => postJson(server.origin, server.token, path, body);

// Keeps the bytes of the page's redact_pdf call (a bridge call is its JSON text followed by its byte
// buffers, their lengths in X-Kivora-Lengths) for the test to read.
function recordRedactionInput() {
  const send = window.fetch;
  window.fetch = async (url, init) => {
    if (String(url).includes("/__kivora/ipc") && init?.body instanceof Blob) {
      const parts = String(init.headers["X-Kivora-Lengths"]).split(",").map(Number);
      const body = new Uint8Array(await init.body.arrayBuffer());
      if (JSON.parse(new TextDecoder().decode(body.subarray(0, parts[0]))).name === "redact_pdf")
        window.__sentForRedaction = Array.from(body.subarray(parts[0], parts[0] + parts[1]));
    }
    return send(url, init);
  };
}

async function newWindow() {
  const context = await browser.newContext({ viewport: { width: 1300, height: 1000 } });
  await context.addInitScript(recordRedactionInput);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await loadWindow(page, server.origin, server.token);
  return { page, context, errors };
}

async function open(page, path) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [path] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
}

// Screen position of a PDF point on an unturned 612 × 792 first page.
async function screenOf(page) {
  const box = await page.locator("canvas").first().boundingBox();
  const s = box.width / 612;
  return { s, at: (x, y) => [box.x + s * x, box.y + s * (792 - y)], box };
}

// A binary PPM as width, height and RGB bytes.
function readPpm(file) {
  const bytes = readFileSync(file);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 50).toString("latin1"));
  return { w: Number(header[1]), h: Number(header[2]), px: bytes.subarray(header[0].length) };
}

function render(pdf, out) {
  execFileSync("mutool", ["draw", "-q", "-r", "72", "-o", out, pdf, "1"]);
  return readPpm(out);
}

// qpdf's view of the objects: by "N 0 R", the dictionary (a stream's dictionary for streams).
function objectsOf(pdf) {
  const json = JSON.parse(execFileSync("qpdf", ["--json=2", "--json-key=qpdf", pdf], { maxBuffer: 64 << 20 }).toString());
  const out = {};
  for (const [key, o] of Object.entries(json.qpdf[1])) if (key.startsWith("obj:")) out[key.slice(4)] = o.stream ? o.stream.dict : o.value;
  return out;
}

// Drags the mouse through the given screen points.
async function drag(page, points) {
  await page.mouse.move(...points[0]);
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...p, { steps: 3 });
  await page.mouse.up();
}

test("every kind of mark is exported where the page showed it; a measurement stays on screen", async () => {
  const source = textPdf(join(dir, "plan.pdf"), ["Site plan for review"]);
  const blank = render(source, join(dir, "blank.ppm"));
  const { page, context, errors } = await newWindow();
  try {
    await open(page, source);
    await page.getByRole("button", { name: "Shape", exact: true }).click();
    const { at } = await screenOf(page);
    // Every mark sits in the upper part of the page, which the window shows at the fitted zoom.
    // A blue box 8 points wide dragged from (300, 640) to (400, 700).
    await page.getByRole("button", { name: "Colour Blue" }).click();
    await page.getByRole("button", { name: "8 pt" }).click();
    await page.mouse.move(...at(300, 640));
    await page.mouse.down();
    await page.mouse.move(...at(350, 670));
    await page.mouse.move(...at(400, 700));
    await page.mouse.up();
    await page.locator('[data-annotation-id][data-kind="rect"]').waitFor();
    await page.getByRole("button", { name: "2 pt" }).click();
    // A red cloud clicked at four corners and finished by a double-click on the last.
    await page.getByRole("button", { name: "Colour Red" }).click();
    await page.getByRole("button", { name: "Cloud", exact: true }).click();
    for (const [x, y] of [[100, 540], [260, 540], [260, 640]]) await page.mouse.click(...at(x, y));
    await page.mouse.dblclick(...at(100, 640));
    await page.locator('[data-annotation-id][data-kind="cloud"]').waitFor();
    // An APPROVED stamp with its top-left corner at (330, 770).
    await page.getByRole("button", { name: "Stamp", exact: true }).click();
    await page.getByRole("button", { name: "APPROVED", exact: true }).click();
    // The Stamp panel is taller than the Shape panel: the page has moved.
    await page.mouse.click(...(await screenOf(page)).at(330, 770));
    const stamp = page.locator('[data-placement-id][data-kind="stamp"]');
    await stamp.waitFor();
    // A typed signature with its top-left corner at (420, 620).
    await page.getByRole("button", { name: "Sign", exact: true }).click();
    // The panel's controls read as separate words.
    const signPanel = page.getByRole("group", { name: "Sign", exact: true });
    assert.doesNotMatch(await signPanel.innerText(), /TypeDraw|DrawImage|Imageblack|inkblue|inkCreate/);
    await page.getByPlaceholder("Type your name…").fill("José Ñúñez");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.getByText("Click the page to place it.").waitFor();
    await page.mouse.click(...(await screenOf(page)).at(420, 620));
    await page.locator('[data-placement-id][data-kind="typed"]').waitFor();
    // A highlight dragged across "Site plan" snaps to the text line.
    await page.getByRole("button", { name: "Highlight", exact: true }).click();
    let s = await screenOf(page);
    await drag(page, [s.at(75, 712), s.at(100, 705), s.at(120, 698)]);
    await page.locator('[data-annotation-id][data-kind="highlight"]').waitFor();
    // A green freehand stroke.
    await page.getByRole("button", { name: "Ink", exact: true }).click();
    await page.getByRole("button", { name: "Colour Green" }).click();
    s = await screenOf(page);
    await drag(page, [s.at(450, 600), s.at(480, 630), s.at(510, 590), s.at(540, 620)]);
    await page.locator('[data-annotation-id][data-kind="ink"]').waitFor();
    // A note, and a free text whose first baseline passes through the pressed point.
    await page.getByRole("button", { name: "Note", exact: true }).click();
    await page.mouse.click(...(await screenOf(page)).at(520, 700));
    await page.getByPlaceholder("Note…").fill("Check the █ scale");
    await page.getByText("1 block character will be removed").waitFor();
    await page.getByRole("group", { name: "Note" }).getByRole("button", { name: "Add" }).click();
    await page.locator('[data-annotation-id][data-kind="note"]').waitFor();
    await page.getByRole("button", { name: "Text", exact: true }).click();
    await page.mouse.click(...(await screenOf(page)).at(100, 480));
    await page.getByPlaceholder("Text…").fill("Approved 漢");
    await page.getByText("1 character can’t be embedded and will appear as ? in the saved file.").waitFor();
    await page.getByRole("group", { name: "Text" }).getByRole("button", { name: "Add" }).click();
    await page.locator('[data-annotation-id][data-kind="freetext"]').waitFor();
    // A one-inch distance, shown on screen in the page's own scale.
    await page.getByRole("button", { name: "Measure", exact: true }).click();
    s = await screenOf(page);
    await drag(page, [s.at(72, 440), s.at(110, 440), s.at(144, 440)]);
    assert.equal(await page.locator(".measurement .measure-label").textContent(), "≈ 2.54 cm");
    await page.getByText("1 measurement", { exact: true }).waitFor();
    // With the Cursor tool the box is dragged 20 points to the right.
    await page.getByRole("button", { name: "Cursor", exact: true }).click();
    s = await screenOf(page);
    await drag(page, [s.at(300, 670), s.at(310, 670), s.at(320, 670)]);
    const boxInPoints = () =>
      page.evaluate(() => {
        const box = document.querySelector('[data-annotation-id][data-kind="rect"]').getBoundingClientRect();
        const canvas = document.querySelector("canvas").getBoundingClientRect();
        const k = canvas.width / 612;
        return { x: (box.left - canvas.left) / k, top: 792 - (box.top - canvas.top) / k, width: box.width / k, height: box.height / k };
      });
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-annotation-id][data-kind="rect"]').getBoundingClientRect();
      const canvas = document.querySelector("canvas").getBoundingClientRect();
      return Math.abs((box.left - canvas.left) / (canvas.width / 612) - 320) < 1.5;
    });
    // Its resize handle dragged far to the left: the box shrinks about its top-left corner and stops where
    // its shorter side is three stroke widths (24 points).
    const boxId = await page.locator('[data-annotation-id][data-kind="rect"]').getAttribute("data-annotation-id");
    const handle = await page.locator(`[data-resize-for="${boxId}"]`).boundingBox();
    const from = [handle.x + handle.width / 2, handle.y + handle.height / 2];
    await drag(page, [from, [from[0] - 100, from[1]], [from[0] - 400, from[1]]]);
    await page.waitForFunction(() => {
      const box = document.querySelector('[data-annotation-id][data-kind="rect"]').getBoundingClientRect();
      return box.width < (document.querySelector("canvas").getBoundingClientRect().width / 612) * 50;
    });
    const shrunk = await boxInPoints();
    assert.ok(Math.abs(shrunk.x - 320) < 1.5 && Math.abs(shrunk.top - 700) < 1.5, JSON.stringify(shrunk));
    assert.ok(Math.abs(shrunk.width - 40) < 1.5 && Math.abs(shrunk.height - 24) < 1.5, JSON.stringify(shrunk));

    // What the overlay shows, as PDF boxes.
    const overlay = await page.evaluate(() => {
      const canvas = document.querySelector("canvas").getBoundingClientRect();
      const s = canvas.width / 612;
      const pdf = (r) => ({ x0: (r.left - canvas.left) / s, x1: (r.right - canvas.left) / s, y0: 792 - (r.bottom - canvas.top) / s, y1: 792 - (r.top - canvas.top) / s });
      // A note is drawn as a fixed-size icon from its point; its box in the file is 20 points square.
      // A stroke's box is widened by half its width, which the overlay draws outside the outline.
      const boxOf = (e) => {
        const b = pdf(e.getBoundingClientRect());
        if (e.dataset.kind === "note") return { x0: b.x0, x1: b.x0 + 20, y0: b.y1 - 20, y1: b.y1 };
        const half = Number(e.getAttribute("stroke-width") ?? 0) / s / 2;
        return { x0: b.x0 - half, x1: b.x1 + half, y0: b.y0 - half, y1: b.y1 + half };
      };
      return {
        annotations: [...document.querySelectorAll("[data-annotation-id]")].map((e) => ({ id: e.dataset.annotationId, kind: e.dataset.kind, box: boxOf(e) })),
        stamp: pdf(document.querySelector('[data-placement-id][data-kind="stamp"]').getBoundingClientRect()),
        signature: pdf(document.querySelector('[data-placement-id][data-kind="typed"]').getBoundingClientRect()),
      };
    });
    assert.deepEqual(overlay.annotations.map((a) => a.kind).sort(), ["cloud", "freetext", "highlight", "ink", "note", "rect"]);

    // A region over "review", then the export: the bytes sent carry the marks.
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    const word = await page.locator(".textLayer span", { hasText: "review" }).first().boundingBox();
    await page.mouse.move(word.x + word.width - 60, word.y - 2);
    await page.mouse.down();
    await page.mouse.move(word.x + word.width - 30, word.y + word.height / 2);
    await page.mouse.move(word.x + word.width + 2, word.y + word.height + 2);
    await page.mouse.up();
    await page.locator("rect.region").first().waitFor();
    const out = join(dir, "plan.redacted.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    const banner = page.getByRole("region", { name: "Export result" });
    const notice = page.locator(".dialog-message");
    await banner.or(notice).first().waitFor({ timeout: 180000 });
    if ((await notice.count()) > 0) assert.fail("the export ended in a notice: " + (await notice.first().innerText()));
    // The bytes the page sent to the real dispatcher for redaction: the document with the marks baked in.
    // (The redacted output itself keeps no comment annotations: they are removed with everything else.)
    const sent = await page.evaluate(() => window.__sentForRedaction);
    assert.ok(sent, "redact_pdf was called");
    const saved = join(dir, "sent.pdf");
    writeFileSync(saved, Buffer.from(sent));
    execFileSync("qpdf", ["--check", saved]);
    const objects = objectsOf(saved);
    const pageDict = Object.values(objects).find((d) => d?.["/Type"] === "/Page");
    const annots = pageDict["/Annots"].map((ref) => objects[ref]);
    assert.deepEqual(annots.map((a) => a["/NM"]).sort(), overlay.annotations.map((a) => `u:kivora:${a.id}`).sort());
    // Every appearance stream belongs to an annotation; only the free text's names a font. The embedded
    // font programs are the free text's face and the signature's handwriting face.
    const appearances = new Set(annots.filter((a) => a["/AP"]).map((a) => a["/AP"]["/N"]));
    assert.deepEqual(annots.filter((a) => !a["/AP"]).map((a) => a["/Subtype"]).sort(), ["/Highlight", "/Text"]);
    for (const [ref, d] of Object.entries(objects))
      if (d?.["/Subtype"] === "/Form") {
        assert.ok(appearances.has(ref), `orphaned appearance ${ref}`);
        const free = annots.find((a) => a["/AP"]?.["/N"] === ref)["/Subtype"] === "/FreeText";
        assert.equal(d["/Resources"]?.["/Font"] !== undefined, free, `appearance ${ref} and its font`);
      }
    const programs = Object.values(objects).filter((d) => d?.["/FontFile2"] !== undefined);
    const names = programs.map((p) => p["/FontName"]).sort();
    assert.equal(names.length, 2, JSON.stringify(names));
    assert.match(names[0], /DancingScript/);
    assert.match(names[1], /LiberationSans/);
    // The note keeps its word without the block character; the free text keeps what was typed.
    assert.equal(annots.find((a) => a["/Subtype"] === "/Text")["/Contents"], "u:Check the  scale");
    // The measurement is nowhere in the file.
    assert.equal(annots.length, 6);

    // Every pixel the marks changed lies under what the overlay showed, and each mark changed some.
    const drawn = render(saved, join(dir, "drawn.ppm"));
    const boxes = [...overlay.annotations.map((a) => a.box), overlay.stamp, overlay.signature];
    const inside = (b, x, y, m) => x >= b.x0 - m && x <= b.x1 + m && 792 - y >= b.y0 - m && 792 - y <= b.y1 + m;
    const hits = boxes.map(() => 0);
    for (let y = 0; y < drawn.h; y++)
      for (let x = 0; x < drawn.w; x++) {
        const i = 3 * (y * drawn.w + x);
        if (Math.abs(drawn.px[i] - blank.px[i]) + Math.abs(drawn.px[i + 1] - blank.px[i + 1]) + Math.abs(drawn.px[i + 2] - blank.px[i + 2]) < 60) continue;
        const owner = boxes.findIndex((b) => inside(b, x + 0.5, y + 0.5, 3));
        assert.ok(owner >= 0, `a mark drew at (${x}, ${792 - y}) outside the overlay's boxes`);
        hits[owner]++;
      }
    for (const [i, n] of hits.entries()) assert.ok(n > 50, `mark ${i} drew ${n} pixels`);

    // The stamp's text is read inside its box.
    const stampWord = popplerWords(saved).find((w) => w.text === "APPROVED");
    assert.ok(stampWord, "pdftotext reads the stamp");
    const b = overlay.stamp;
    assert.ok(stampWord.x0 >= b.x0 - 1 && stampWord.x1 <= b.x1 + 1 && stampWord.y0 >= b.y0 - 1 && stampWord.y1 <= b.y1 + 1, JSON.stringify({ stampWord, b }));
    // The signature's name is read inside its box.
    const sig = popplerWords(saved).filter((w) => w.text === "José" || w.text === "Ñúñez");
    assert.equal(sig.length, 2, JSON.stringify(popplerWords(saved).map((w) => w.text)));
    const g = overlay.signature;
    for (const w of sig) assert.ok(w.x0 >= g.x0 - 1 && w.x1 <= g.x1 + 1 && w.y0 >= g.y0 - 3 && w.y1 <= g.y1 + 3, JSON.stringify({ w, g }));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a grey image over text on a turned page asks first; Cancel writes nothing; after the export no session keeps the work", async () => {
  const source = textPdf(join(dir, "turned.pdf"), ["Alice Smith owes", "Bob Zanzibar money"], 90);
  const png = greyPng(join(dir, "grey.png"));
  const out = join(dir, "turned.redacted.pdf");
  const { page, context, errors } = await newWindow();
  try {
    await open(page, source);
    // The grey image, placed away from the text, then dragged until its top-left corner is on the word
    // "Alice" as the turned page shows it.
    await page.getByRole("button", { name: "Stamp", exact: true }).click();
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [png] }), {});
    await page.getByRole("button", { name: "Insert image…" }).click();
    await page.getByText("Click the page to place it.").waitFor();
    const canvas = await page.locator("canvas").first().boundingBox();
    const [cx, cy] = [canvas.x + canvas.width * 0.2, canvas.y + canvas.height * 0.3];
    await page.mouse.click(cx, cy);
    const image = page.locator('[data-placement-id][data-kind="inserted-image"]');
    await image.waitFor();
    const alice = await page.locator(".textLayer span", { hasText: "Alice" }).first().boundingBox();
    const [tx, ty] = [alice.x + alice.width / 2, alice.y + alice.height / 2];
    const placed = await image.boundingBox();
    const grab = [placed.x + placed.width / 2, placed.y + placed.height / 2];
    await page.mouse.move(...grab);
    await page.mouse.down();
    await page.mouse.move(grab[0] + (tx - cx) / 2, grab[1] + (ty - cy) / 2, { steps: 3 });
    await page.mouse.move(grab[0] + tx - cx, grab[1] + ty - cy, { steps: 3 });
    await page.mouse.up();
    // Where it lands is where a click on "Alice" would have put it.
    await page.waitForFunction(([x, y]) => {
      const b = document.querySelector('[data-placement-id][data-kind="inserted-image"]').getBoundingClientRect();
      return Math.abs(b.left - x) < 2 && Math.abs(b.top - y) < 2;
    }, [placed.x + tx - cx, placed.y + ty - cy]);
    // A region over "Zanzibar".
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    const bob = await page.locator(".textLayer span", { hasText: "Zanzibar" }).first().boundingBox();
    await page.mouse.move(bob.x - 2, bob.y - 2);
    await page.mouse.down();
    await page.mouse.move(bob.x + bob.width / 2, bob.y + bob.height / 2);
    await page.mouse.move(bob.x + bob.width + 2, bob.y + bob.height + 2);
    await page.mouse.up();
    // The autosave writes the session of the source.
    const deadline = Date.now() + 20000;
    const holdsWork = () =>
      existsSync(sessions) && readdirSync(sessions).some((f) => readFileSync(join(sessions, f), "utf8").includes("inserted-image"));
    while (!holdsWork()) {
      assert.ok(Date.now() < deadline, "no session was written");
      await new Promise((r) => setTimeout(r, 200));
    }

    const question = page.getByRole("dialog").filter({ hasText: "The covered text is still present and extractable." });
    const apply = async () => {
      assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
      await page.getByRole("button", { name: "Apply & verify" }).click();
      const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
      await notice.or(question).first().waitFor();
      if (await notice.isVisible()) await notice.getByRole("button", { name: "Export" }).click();
      await question.waitFor();
    };
    await apply();
    assert.match(await question.innerText(), /1 image covers 2 text runs on page 1\./);
    assert.match(await question.innerText(), /solid block of colour/);
    await question.getByRole("button", { name: "Cancel" }).click();
    await question.waitFor({ state: "detached" });
    assert.ok(!existsSync(out), "Cancel wrote the output");

    await apply();
    await question.getByRole("button", { name: "Proceed" }).click();
    await page.getByRole("region", { name: "Export result" }).waitFor({ timeout: 180000 });
    assert.ok(existsSync(out));
    execFileSync("qpdf", ["--check", out]);
    // The source's session is gone: nothing left under the sessions folder holds the work.
    assert.ok(!holdsWork(), "a session still holds the exported work");
    assert.ok(!readdirSync(sessions).some((f) => readFileSync(join(sessions, f), "utf8").includes("Zanzibar")), "a session keeps a removed word");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A PNG of w × h pixels in one RGB colour; with declaredWidth, a header that claims that width over a
// one-row image.
function colourPng(path, w, h, rgb, declaredWidth) {
  execFileSync("/usr/bin/python3", [
    "-c",
    "import sys,zlib,struct\nw,h,r,g,b,d=map(int,sys.argv[2:8])\nc=lambda t,x:struct.pack('>I',len(x))+t+x+struct.pack('>I',zlib.crc32(t+x))\nraw=b''.join(b'\\0'+bytes([r,g,b])*w for _ in range(h))\nopen(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',d or w,h,8,2,0,0,0))+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))",
    path,
    ...[w, h, ...rgb, declaredWidth ?? 0].map(String),
  ]);
  return path;
}

test("an image signature and a stamp are placed at the widths the Size sliders set; an image file over the limits is refused", async () => {
  const source = textPdf(join(dir, "sizes.pdf"), ["Agreement"]);
  const sigPng = colourPng(join(dir, "sig.png"), 80, 40, [30, 60, 200]);
  const huge = colourPng(join(dir, "huge.png"), 2, 1, [30, 60, 200], 9000);
  const text = join(dir, "not-an-image.png");
  writeFileSync(text, "plain text, not a picture");
  const { page, context, errors } = await newWindow();
  try {
    await open(page, source);
    const { s } = await screenOf(page);
    await page.getByRole("button", { name: "Sign", exact: true }).click();
    await page.getByRole("button", { name: "Image", exact: true }).click();
    await page.getByText("A transparent PNG works best. Covering text with an opaque image does not remove it — use Redact to remove content.").waitFor();
    for (const [file, problem] of [
      [huge, "That image is more than 8000 pixels on a side. Choose a smaller one."],
      [text, "Only PNG and JPEG images can be inserted, and this file is neither."],
    ]) {
      assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [file] }), {});
      await page.getByRole("button", { name: "Choose PNG/JPEG…" }).click();
      await page.getByText(problem, { exact: true }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Use signature Image signature" }).count(), 0);
    }
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [sigPng] }), {});
    await page.getByRole("button", { name: "Choose PNG/JPEG…" }).click();
    await page.getByRole("button", { name: "Use signature Image signature", pressed: true }).waitFor();
    const sigSize = page.getByRole("slider", { name: "Signature placement width" });
    assert.deepEqual([await sigSize.inputValue(), await sigSize.getAttribute("min"), await sigSize.getAttribute("max"), await sigSize.getAttribute("step")], ["180", "60", "360", "10"]);
    await sigSize.fill("100");
    // The panels differ in height: the page moves when the tool changes, so its place is read again.
    await page.mouse.click(...(await screenOf(page)).at(300, 500));
    const sig = page.locator('[data-placement-id][data-kind="image"]');
    await sig.waitFor();
    assert.ok(Math.abs((await sig.boundingBox()).width - 100 * s) < 2);

    await page.getByRole("button", { name: "Stamp", exact: true }).click();
    const stampSize = page.getByRole("slider", { name: "Stamp placement width" });
    assert.deepEqual([await stampSize.inputValue(), await stampSize.getAttribute("min"), await stampSize.getAttribute("max")], ["160", "40", "400"]);
    await stampSize.fill("240");
    await page.getByRole("button", { name: "APPROVED", exact: true }).click();
    await page.mouse.click(...(await screenOf(page)).at(330, 770));
    const stamp = page.locator('[data-placement-id][data-kind="stamp"]');
    await stamp.waitFor();
    assert.ok(Math.abs((await stamp.boundingBox()).width - 240 * s) < 2);

    // Saved, the marks are burned at those widths: PyMuPDF's image box and the stamp's frame.
    const saved = join(dir, "sizes.edited.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [saved] }), {});
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.locator(".file-name", { hasText: "sizes.edited.pdf" }).waitFor({ timeout: 20000 });
    const measured = JSON.parse(
      execFileSync("/usr/bin/python3", [
        "-c",
        "import fitz,sys,json\ndoc=fitz.open(sys.argv[1])\np=doc[0]\nprint(json.dumps({'images':[list(i['bbox']) for i in p.get_image_info()],'frames':[list(d['rect']) for d in p.get_drawings()]}))",
        saved,
      ]).toString(),
    );
    assert.equal(measured.images.length, 1);
    const [x0, y0, x1, y1] = measured.images[0];
    assert.ok(Math.abs(x1 - x0 - 100) < 0.5 && Math.abs(y1 - y0 - 50) < 0.5, JSON.stringify(measured.images));
    assert.ok(measured.frames.some(([a, , b]) => Math.abs(b - a - 240) < 4), JSON.stringify(measured.frames));
    assert.ok(popplerWords(saved).some((w) => w.text === "APPROVED"));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
