// Browser test of the export road against the real dispatcher: a LibreOffice document, regions dragged
// over known words, "Apply & verify" through the first-export notice and the save dialog. Independent
// readers (pdftotext -bbox, mutool's structured text, PyMuPDF, qpdf) judge the published output.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { postJson, settle } from "./harness.mjs";
import { bare, startWithDocument, newWindow as openWindow, readers, resultBanner, words } from "./documents.mjs";

const TARGETS = ["Whitcombe", "Meridian", "Zanzibar"];
// A small Writer document converted by LibreOffice.
const MEMO = [
  "Memorandum concerning the settlement",
  "Jonathan Whitcombe met Meridian Holdings on Thursday.",
  "The quarterly figures travel to Zanzibar next week.",
];

let program;
let origin;
let token;
let browser;
let dir;
let memo;

const post = (path, body) => postJson(origin, token, path, body);

before(async () => {
  program = await startWithDocument("kivora-export-", MEMO, 400);
  ({ dir, pdf: memo, origin, token, browser } = program);
  assert.equal(execFileSync("qpdf", ["--show-npages", memo]).toString().trim(), "1");
});

after(() => program?.close());

// Every word of the source that no region covers.
const kept = () => words(memo).list.map((w) => bare(w.text)).filter((w) => w !== "" && !TARGETS.includes(w));

// No reader finds a word under a region, and every reader finds every other word.
function assertRedacted(seen) {
  for (const [reader, text] of Object.entries(seen)) {
    for (const word of TARGETS) assert.ok(!text.includes(word), `${reader} reads ${word}`);
    for (const word of kept()) assert.ok(text.includes(word), `${reader} lost ${word}`);
  }
}

// Each window starts with no review session of the memo: a window before may have left regions pending.
const newWindow = () => {
  program.clearSessions();
  return openWindow(browser, origin, token, { width: 1300, height: 900 });
};

async function openMemo(page) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [memo] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
}

// Drags a Redact region over each target word, as the page shows it.
async function markTargets(page) {
  const { list } = words(memo);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  const box = await page.locator("canvas").first().boundingBox();
  const pageWidth = Number(/<page width="([\d.]+)"/.exec(execFileSync("pdftotext", ["-bbox", memo, "-"]).toString())[1]);
  const s = box.width / pageWidth;
  for (const target of TARGETS) {
    const w = list.find((x) => bare(x.text) === target);
    assert.ok(w, target);
    const x0 = box.x + s * w.x;
    const y0 = box.y + s * w.top;
    const x1 = box.x + s * (w.x + w.width);
    const y1 = box.y + s * (w.top + w.height);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2);
    await page.mouse.move(x1, y1);
    await page.mouse.up();
  }
  await page.getByText(`${TARGETS.length} regions`, { exact: true }).waitFor();
}

test("Apply & verify publishes the output and its reports; no reader finds a word under a region and every other word stays", async () => {
  const { page, context, errors } = await newWindow();
  try {
    await openMemo(page);
    await markTargets(page);
    const out = join(dir, "published.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
    await notice.waitFor();
    await notice.getByRole("button", { name: "Export" }).click();
    const banner = await resultBanner(page);
    // A sealed delivery carries the check view of its report: the banner shows its verdict.
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");
    // The output is the open document now.
    await page.getByRole("tab", { name: "published.pdf" }).waitFor();
    // A passing result takes a line or two above the page, with no scroll bar of its own: its verdict,
    // summary and buttons, the rest behind "Details", which shows every line of the result when opened.
    const compact = () =>
      banner.evaluate((b) => ({
        height: b.getBoundingClientRect().height,
        scrolls: [b, ...b.querySelectorAll("*")].filter((e) => e.checkVisibility() && e.scrollHeight > e.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(e).overflowY))
          .length,
      }));
    const closed = await compact();
    assert.ok(closed.height <= 90, `the banner is ${closed.height} px high`);
    assert.equal(closed.scrolls, 0, "a scroll bar inside the banner");
    assert.equal(await banner.locator(".digests").isVisible(), false);
    for (const name of ["Open report", "Audit JSON", "Show in folder", "Save certificate", "dismiss"]) {
      assert.ok(await banner.getByRole("button", { name, exact: true }).isVisible(), name);
    }
    await banner.getByText("Details", { exact: true }).click();
    assert.match(await banner.locator(".digests").innerText(), /^file [0-9a-f]{8}…[0-9a-f]{8} · in [0-9a-f]{8}…[0-9a-f]{8}/);
    assert.ok(await banner.locator(".check-section").first().isVisible());

    for (const f of [out, out + ".audit.json", out + ".audit.html"]) assert.ok(existsSync(f), f);
    const onDisk = createHash("sha256").update(readFileSync(out)).digest("hex");
    const staged = await banner.getAttribute("data-staged-sha256");
    const published = await banner.getAttribute("data-published-sha256");
    assert.equal(staged, onDisk);
    assert.equal(published, staged);
    execFileSync("qpdf", ["--check", out]);
    // The sealed road carries its seal (the protected road below must not).
    assert.match(execFileSync("qpdf", ["--json", out], { maxBuffer: 64 << 20 }).toString(), /kivora-seal/);

    assertRedacted(readers(out));

    // Saving over the opened file is refused, and nothing is written over it.
    const original = readFileSync(memo);
    await page.getByRole("button", { name: "Close published.pdf" }).click();
    await openMemo(page);
    await markTargets(page);
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [memo] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    const refusal = page.getByRole("dialog").filter({ hasText: "Redaction failed: " });
    await refusal.waitFor({ timeout: 120000 });
    assert.match(await refusal.innerText(), /Choose a different name\. Saving here would replace your original file\./);
    await refusal.getByRole("button", { name: "OK" }).click();
    assert.deepEqual(readFileSync(memo), original);
    assert.equal(await page.getByText(`${TARGETS.length} regions`, { exact: true }).count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// File > Open of the native menu (like a dropped file, Open Recent or a second launch's file) opens a file
// even while a delivery runs: the output still belongs to the tab the delivery was made from, and the
// document that came forward keeps its own tab.
test("a file opened from File > Open while Apply & verify runs comes forward in its own tab; the output goes to the memo's tab with its banner", async () => {
  const { page, context, errors } = await newWindow();
  try {
    const other = join(dir, "other.pdf");
    execFileSync("qpdf", ["--empty", "--pages", memo, "1", "--", other]);
    await openMemo(page);
    await markTargets(page);
    // The redaction command is held at the bridge until the other file is in front.
    let release;
    const held = new Promise((r) => (release = r));
    let sawRedact = false;
    // The call's JSON text heads the request body; X-Kivora-Lengths gives its length.
    const commandOf = (request) => {
      const first = Number(String(request.headers()["x-kivora-lengths"] ?? "").split(",")[0]);
      const body = request.postDataBuffer();
      return first > 0 && body ? JSON.parse(body.subarray(0, first).toString()).name : null;
    };
    await page.route("**/__kivora/ipc", async (route) => {
      if (commandOf(route.request()) === "redact_pdf") {
        sawRedact = true;
        await held;
      }
      await route.continue();
    });
    const out = join(dir, "behind.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    for (let i = 0; !sawRedact; i++) {
      assert.ok(i < 600, "redact_pdf was never called");
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [other] }), {});
    assert.deepEqual(await post("/__kivora/test/emit", { event: "menu", payload: "open" }), {});
    await page.getByRole("tab", { name: "other.pdf", selected: true }).waitFor({ timeout: 20000 });
    release();
    // The delivery ends in the notice saying where the output went (or, were the output to land in the
    // tab in front, in the banner there).
    const notice = page.getByRole("dialog").filter({ hasText: "The redacted copy of" });
    await notice.or(page.getByRole("region", { name: "Export result" })).first().waitFor({ timeout: 180000 });
    assert.deepEqual(await page.getByRole("tab").allInnerTexts(), ["behind.pdf", "other.pdf"]);
    assert.equal(
      await notice.locator(".dialog-message").innerText(),
      `The redacted copy of \u201cmemo.pdf\u201d was saved as ${out}. It is open in the tab of \u201cmemo.pdf\u201d, with its result.`,
    );
    await notice.getByRole("button", { name: "OK" }).click();
    // The other file stays in front, as it was opened, with no banner; the memo's tab holds the output.
    await page.getByRole("tab", { name: "other.pdf", selected: true }).waitFor();
    assert.deepEqual(await page.getByRole("tab").allInnerTexts(), ["behind.pdf", "other.pdf"]);
    assert.equal(await page.getByRole("region", { name: "Export result" }).count(), 0);
    await page.getByRole("tab", { name: "behind.pdf" }).click();
    const banner = await resultBanner(page);
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");
    assert.equal(await banner.getAttribute("data-published-sha256"), createHash("sha256").update(readFileSync(out)).digest("hex"));
    assertRedacted(readers(out));
    // The other file's tab has its own document, with no unsaved edit and no banner.
    await page.getByRole("tab", { name: "other.pdf" }).click();
    await page.getByRole("tab", { name: "other.pdf", exact: true, selected: true }).waitFor();
    await settle(page);
    assert.equal(await page.getByRole("region", { name: "Export result" }).count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("password-protect: the output opens with the password only, carries no seal, and the editor shows the decrypted copy", async () => {
  const { page, context } = await newWindow();
  try {
    await openMemo(page);
    await markTargets(page);
    await page.getByRole("checkbox", { name: "Password-protect (not sealed)" }).check();
    await page.getByRole("textbox", { name: "Export password" }).fill("open sesame");
    const out = join(dir, "protected.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    await page.getByRole("button", { name: "Apply & verify" }).click();
    // A new window has no record of the notice yet.
    await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
    const banner = await resultBanner(page);
    assert.match(await banner.innerText(), /Redaction verified — not sealed/);

    assert.throws(() => execFileSync("qpdf", ["--check", out], { stdio: "pipe" }), "opens without its password");
    const plain = join(dir, "protected-plain.pdf");
    execFileSync("qpdf", ["--password=open sesame", "--decrypt", out, plain]);
    const json = execFileSync("qpdf", ["--json", plain], { maxBuffer: 64 << 20 }).toString();
    assert.doesNotMatch(json, /kivora-seal/i, "a seal in the protected output");
    assertRedacted(readers(out, "open sesame"));

    // The editor shows the decrypted copy: its text layer reads the kept words without a password prompt.
    await page.getByRole("tab", { name: "protected.pdf" }).waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Password required" }).count(), 0);
    await page.waitForFunction(() => (document.querySelector(".textLayer")?.textContent ?? "").includes("Jonathan"), null, { timeout: 30000 });
    const layer = await page.evaluate(() => document.querySelector(".textLayer").textContent);
    for (const word of TARGETS) assert.ok(!layer.includes(word), `the shown copy still has ${word}`);
  } finally {
    await context.close();
  }
});
