// The editor's export of the 20-page text document of bench/redaction_vs_pymupdf.py, shared by the
// benchmarks that run the page in Chromium against the loopback test server: the document and its 100
// target regions, and one "Apply & verify" with the regions dragged in the viewer first (not timed).
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Writes text20.pdf into the folder; answers its path, the regions (pdftotext's box of every target word)
// and the target words.
export function textDocument(folder) {
  const doc = join(folder, "text20.pdf");
  const regions = JSON.parse(
    execFileSync("/usr/bin/python3", [
      "-c",
      "import json,sys; sys.path.insert(0, 'bench'); import redaction_vs_pymupdf as b; print(json.dumps(b.write_text_document(sys.argv[1])))",
      doc,
    ]).toString(),
  );
  writeFileSync(join(folder, "regions.json"), JSON.stringify(regions));
  const words = [];
  for (let p = 0; p < 20; p++) for (let n = 3; n < 40; n += 8) words.push(`Target${String(p).padStart(2, "0")}x${String(n).padStart(2, "0")}`);
  return { doc, regions, words };
}

// Opens the document, drags every region, and times "Apply & verify" to the result banner; the untimed
// run answers the first-export notice. Answers the time in ms and the number of regions the page counted.
export async function editorExport(page, post, doc, regions, out, timed) {
  await post("/__kivora/test/dialog-answers", { paths: [doc] });
  await page.getByRole("button", { name: "Open", exact: true }).first().click();
  await page.waitForFunction(() => document.querySelector('canvas[data-render-state="done"]'), null, { timeout: 60000 });
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  for (let p = 0; p < 20; p++) {
    const pageBox = page.locator(`.page[data-page="${p + 1}"]`);
    await page.getByRole("textbox", { name: "Page number" }).fill(String(p + 1));
    await page.getByRole("textbox", { name: "Page number" }).press("Enter");
    await page.waitForFunction((i) => document.querySelector(`.page[data-page="${i}"] canvas[data-render-state="done"]`), p + 1, { timeout: 60000 });
    // The view may still be scrolling to the page: its box is read once it stands still.
    let box = await pageBox.locator("canvas").boundingBox();
    for (let i = 0; i < 50; i++) {
      await page.waitForTimeout(100);
      const again = await pageBox.locator("canvas").boundingBox();
      if (again.x === box.x && again.y === box.y && again.width === box.width) break;
      box = again;
    }
    const s = box.width / 612;
    for (const r of regions.filter((x) => x.page === p)) {
      const x0 = box.x + s * r.x;
      const y0 = box.y + s * (792 - r.y - r.height);
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      await page.mouse.move(x0 + s * r.width, y0 + s * r.height);
      await page.mouse.up();
    }
  }
  // The viewer snaps a drag to the text line it meets; where the line box stands out of the drag it adds it
  // as a region of its own, so the page sends at least the given regions.
  const counted = Number(/(\d+) regions/.exec(await page.locator(".redact-toolbar").innerText())?.[1] ?? 0);
  if (counted < regions.length) throw new Error(`only ${counted} regions were drawn`);
  await post("/__kivora/test/dialog-answers", { paths: [out] });
  const start = Date.now();
  await page.getByRole("button", { name: "Apply & verify" }).click();
  if (!timed) await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
  await page.getByRole("region", { name: "Export result" }).waitFor({ timeout: 600000 });
  const ms = Date.now() - start;
  const name = out.slice(out.lastIndexOf("/") + 1);
  await page.getByRole("button", { name: `Close ${name}` }).click();
  return { ms, counted };
}
