// Browser tests of the Verify dialog and the export result banner: the built front end against the real
// dispatcher over the loopback test server. The verification commands answer canned records (the page's
// command channel is wrapped, and every command it sends is kept, so the exact sequence can be compared);
// file dialogs, file reads and the export road stay real. The fixtures come from fixtures.py.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, postJson, settle, startServer, loadWindow } from "./harness.mjs";
import { AUDIT, ANCHOR_UNPINNED, EXAMPLES, SIGNED_NO_TIMESTAMP, NO_SIGNATURE } from "./verify_answers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..", "..");
const SIDECAR = '{"schema":"kivora.anchor/v1"}';
const UNPINNED_WARNING = "timestamp from unpinned TSA — valid but authority is unknown; verify TSA is trusted";
const CAVEAT = "⚠ CA trust chain is not validated — bring-your-own-certificate scope";
const PDF_FILTERS = [
  { name: "PDF or production manifest", extensions: ["pdf", "json"] },
  { name: "PDF", extensions: ["pdf"] },
  { name: "Production manifest", extensions: ["json"] },
];
let server;
let origin;
let token;
let browser;
let dir;

const post = (path, body) => postJson(origin, token, path, body);
const answerDialogs = async (...paths) => assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths }), {});

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-verify-"));
  execFileSync("python3", [join(here, "fixtures.py"), dir]);
  copyFileSync(join(dir, "words.pdf"), join(dir, "Report.PDF"));
  writeFileSync(join(dir, "Report.PDF.anchor.json"), SIDECAR);
  copyFileSync(join(dir, "words.pdf"), join(dir, "plain.pdf"));
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 400, {
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CONFIG_HOME: join(dir, "config"),
  }));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (dir && !process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
});

// A window whose command channel keeps every command it sends ([name, arguments with byte buffers as
// {bytes: length}]) and answers the commands named in window.__canned with the value given ({__error}
// rejects); window.__merge adds members to a real command's answer.
async function newWindow() {
  const context = await browser.newContext({ viewport: { width: 1300, height: 950 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) throw new Error(`unexpected request ${request.url()}`);
  });
  // The loopback page script defines window.__KIVORA__ frozen; its definition is wrapped as it is made.
  await context.addInitScript(() => {
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, desc) {
      if (target === window && key === "__KIVORA__" && desc?.value) {
        Object.defineProperty = define;
        const real = desc.value;
        const brief = (v) =>
          v instanceof Uint8Array
            ? { bytes: v.length }
            : Array.isArray(v)
              ? v.map(brief)
              : v !== null && typeof v === "object"
                ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, brief(x)]))
                : v;
        window.__calls = [];
        window.__canned = {};
        window.__merge = {};
        const invoke = async (name, args) => {
          window.__calls.push([name, brief(args)]);
          if (Object.prototype.hasOwnProperty.call(window.__canned, name)) {
            const c = window.__canned[name];
            if (c !== null && typeof c === "object" && "__error" in c) throw c.__error;
            return c;
          }
          const answer = await real.invoke(name, args);
          return window.__merge[name] ? { ...answer, ...window.__merge[name] } : answer;
        };
        desc = { ...desc, value: Object.freeze({ invoke, listen: real.listen }) };
      }
      return define.call(Object, target, key, desc);
    };
  });
  await loadWindow(page, origin, token);
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  assert.ok(await page.evaluate(() => Array.isArray(window.__calls)), "the command channel is wrapped");
  return { page, context, errors };
}

const can = (page, answers) => page.evaluate((a) => Object.assign(window.__canned, a), answers);
const calls = (page) => page.evaluate(() => window.__calls);
const clearCalls = (page) => page.evaluate(() => (window.__calls.length = 0));
// The verification commands of the sequence, in order (the window's own background commands left out).
const VERIFY_NAMES = new Set([
  "pick_open_path",
  "pick_save_path",
  "read_file_bytes",
  "path_exists",
  "verify_audit",
  "verify_anchor",
  "verify_signature",
  "export_certificate",
  "verify_batch_manifest",
]);
const sequence = async (page) => (await calls(page)).filter(([name]) => VERIFY_NAMES.has(name));

async function verifyFromMenu(page, path) {
  await answerDialogs(path);
  await page.getByRole("button", { name: "More ▾" }).click();
  await page.getByRole("menuitem", { name: "Check a redacted PDF…" }).click();
}

// Label → value of the dialog's rows.
const rowsOf = (dialog) =>
  dialog.locator(".verify-row").evaluateAll((rows) =>
    Object.fromEntries(rows.map((r) => [r.querySelector(".verify-label").textContent, r.querySelector(".verify-value").textContent])),
  );

test("Verify asks for the file, its report, the anchor beside it and its signature, in that order, and shows the version 1 rows", async () => {
  const { page, context, errors } = await newWindow();
  try {
    await can(page, { verify_audit: AUDIT.v1Intact, verify_anchor: ANCHOR_UNPINNED, verify_signature: SIGNED_NO_TIMESTAMP });
    const file = join(dir, "Report.PDF");
    await verifyFromMenu(page, file);
    const dialog = page.getByRole("dialog", { name: "Verify" });
    await dialog.waitFor();
    const size = statSync(file).size;
    assert.deepEqual(await sequence(page), [
      ["pick_open_path", { filters: PDF_FILTERS, purpose: "document", defaultPath: null }],
      ["read_file_bytes", { path: file }],
      ["verify_audit", { pdf: { bytes: size }, sourceInput: null }],
      ["path_exists", { path: file + ".anchor.json" }],
      ["read_file_bytes", { path: file + ".anchor.json" }],
      ["verify_anchor", { pdf: { bytes: size }, anchorJson: SIDECAR }],
      ["verify_signature", { pdf: { bytes: size } }],
    ]);
    assert.equal(await dialog.locator(".verify-head strong").textContent(), "Seal intact & verified");
    assert.equal(await dialog.locator(".verify-file").textContent(), "Report.PDF");
    const rows = await rowsOf(dialog);
    assert.deepEqual(rows, {
      Report: "kivora.audit/v1 (legacy)",
      "Tamper-evidence seal": "valid ✓",
      "Seal format": "classical-era seal (v1)",
      "Attested verdict": "all regions verified",
      "Timestamp anchor": "existed at 2026-03-07T09:06:00Z ✓ (unpinned TSA)",
      Metadata: "scrubbed",
      "Decided by": "Human (interactive desktop review)",
      Redactions: "3 region(s) · 1 page(s)",
      "Source correspondence": "check against source…",
      "Digital signature": "content verified ✓",
    });
    assert.equal(
      await dialog.locator(".verify-attestation").first().textContent(),
      "This certificate attests that the listed redactions were applied and the data removed, and that this file is unaltered since sealing. It does not attest that the document contains no other sensitive information, or to the identity of the person who redacted it.",
    );
    const anchorHint = await dialog.locator('.verify-row[data-label="Timestamp anchor"] .verify-hint').textContent();
    assert.match(anchorHint, /^RFC 3161 token from http:\/\/127\.0\.0\.1:4318\/ covers exactly this file\. Note: the timestamp authority is not one this app pins a root for/);
    const signature = dialog.locator('.verify-row[data-label="Digital signature"]');
    assert.deepEqual(await signature.locator(".verify-tag").allTextContents(), [
      "Signer: Jane Counsel — as read from the certificate, not validated against any CA",
      "no timestamp",
    ]);
    assert.deepEqual(await signature.locator(".verify-below").allTextContents(), [CAVEAT]);

    // Check against source: the dialog's bytes with the chosen file's.
    await clearCalls(page);
    await can(page, { verify_audit: { ...AUDIT.v1Intact, input_matches_source: true } });
    await answerDialogs(join(dir, "plain.pdf"));
    await dialog.getByRole("button", { name: "check against source…" }).click();
    await dialog.getByText("matches source ✓").waitFor();
    const plainSize = statSync(join(dir, "plain.pdf")).size;
    assert.deepEqual(await sequence(page), [
      ["pick_open_path", { filters: [{ name: "PDF", extensions: ["pdf"] }], purpose: "document", defaultPath: null }],
      ["read_file_bytes", { path: join(dir, "plain.pdf") }],
      ["verify_audit", { pdf: { bytes: size }, sourceInput: { bytes: plainSize } }],
    ]);

    // Save certificate: the proposed name drops ".PDF" and the destination chosen goes to the command.
    await clearCalls(page);
    await can(page, { export_certificate: { __error: "the audit report in this PDF could not be verified; certificate not generated" } });
    const out = join(dir, "Report.certificate.pdf");
    await answerDialogs(out);
    await dialog.getByRole("button", { name: "Save certificate (PDF)" }).click();
    const notice = page.locator(".dialog-message");
    await notice.waitFor();
    assert.equal(await notice.textContent(), "Could not save certificate: the audit report in this PDF could not be verified; certificate not generated");
    const seq = await sequence(page);
    assert.equal(seq[0][0], "pick_save_path");
    assert.equal(seq[0][1].defaultPath, "Report.certificate.pdf");
    assert.deepEqual([seq[0][1].filterName, seq[0][1].filterExtensions], ["PDF", ["pdf"]]);
    assert.deepEqual(seq[1], ["export_certificate", { pdf: { bytes: size }, outputPath: out }]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('"check against source…" with another file reads "does NOT match ✗"', async () => {
  const { page, context, errors } = await newWindow();
  try {
    await can(page, { verify_audit: AUDIT.v1Intact, verify_signature: NO_SIGNATURE });
    await verifyFromMenu(page, join(dir, "plain.pdf"));
    const dialog = page.getByRole("dialog", { name: "Verify" });
    await dialog.waitFor();
    await can(page, { verify_audit: { ...AUDIT.v1Intact, input_matches_source: false } });
    await answerDialogs(join(dir, "words.pdf"));
    await dialog.getByRole("button", { name: "check against source…" }).click();
    await dialog.getByText("does NOT match ✗").waitFor();
    assert.equal((await rowsOf(dialog))["Source correspondence"], "does NOT match ✗");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a tampered report: the head says the seal is invalid, its own warnings are quoted as plain text, and nothing is trusted", async () => {
  const { page, context, errors } = await newWindow();
  try {
    await can(page, { verify_audit: AUDIT.v1Tampered, verify_signature: NO_SIGNATURE });
    await verifyFromMenu(page, join(dir, "plain.pdf"));
    const dialog = page.getByRole("dialog", { name: "Verify" });
    await dialog.waitFor();
    assert.equal(await dialog.locator(".verify-head strong").textContent(), "Seal INVALID — report altered or unsigned");
    const rows = await rowsOf(dialog);
    assert.equal(rows["Attested verdict"], "unverifiable — seal invalid");
    assert.equal(rows["Source correspondence"], "unavailable — seal invalid");
    assert.equal(rows["Timestamp anchor"], "no anchor evidence supplied");
    assert.equal(rows["Digital signature"], "No digital signature");
    // The certificate's attestation does not hold over a broken seal, and nothing else says the file is intact.
    assert.deepEqual(await dialog.locator(".verify-attestation").allTextContents(), [
      "The tamper-evidence seal does not verify, so this certificate's attestation does not hold: nothing here proves that the listed redactions were applied, that the data was removed, or that this file is as it was sealed. Do not rely on this document.",
    ]);
    assert.doesNotMatch(await dialog.textContent(), /unaltered since sealing|proves integrity/);
    const box = dialog.locator(".verify-quoted");
    assert.deepEqual(await box.locator(".verify-quote").allTextContents(), AUDIT.v1Tampered.report_warnings.map((w) => `“${w}”`));
    // The markup in the report stays text: no element was made from it and its script never ran.
    assert.equal(await box.locator("img, b, script").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await dialog.locator(".verify-mono div").first().textContent(), "values below are from the embedded report and are NOT verified (seal invalid)");
    // No sidecar beside the file: no anchor is asked.
    assert.ok(!(await sequence(page)).some(([name]) => name === "verify_anchor"));
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

for (const [name, answer, title, buttons] of [
  ["a version 2 report whose seal verdict is policy_insufficient", AUDIT.v2PolicyInsufficient, "Seal INVALID — report altered or unsigned", ["Save certificate (PDF)", "Close"]],
  ["a file with no report", AUDIT.none, "No Kivora audit report found in this PDF", ["Close"]],
]) {
  test(`${name}: "${title}"`, async () => {
    const { page, context } = await newWindow();
    try {
      await can(page, { verify_audit: answer, verify_signature: NO_SIGNATURE });
      await verifyFromMenu(page, join(dir, "plain.pdf"));
      const dialog = page.getByRole("dialog", { name: "Verify" });
      await dialog.waitFor();
      assert.equal(await dialog.locator(".verify-head strong").textContent(), title);
      assert.deepEqual(await dialog.locator(".dialog-buttons button").allTextContents(), buttons);
      if (answer === AUDIT.none) assert.deepEqual(Object.keys(await rowsOf(dialog)), ["Digital signature"]);
    } finally {
      await context.close();
    }
  });
}

test("a version 2 report shows the check banner with its sections; Escape closes the dialog", async () => {
  const { page, context } = await newWindow();
  try {
    await can(page, { verify_audit: AUDIT.v2Safe, verify_signature: NO_SIGNATURE });
    await verifyFromMenu(page, join(dir, "plain.pdf"));
    const dialog = page.getByRole("dialog", { name: "Verify" });
    await dialog.waitFor();
    assert.equal(await dialog.locator(".check-banner strong").textContent(), "Safe to Send");
    assert.equal(await dialog.locator(".check-banner p").first().textContent(), AUDIT.v2Safe.audit_v2_view.summary);
    assert.deepEqual(await dialog.locator(".check-section h3").allTextContents(), ["WHAT WAS CHECKED", "COULD NOT BE CHECKED"]);
    // plain.pdf has no .anchor.json beside it: the anchor row says so, as in the version 1 layout.
    assert.deepEqual(await rowsOf(dialog), {
      "Tamper-evidence seal": "valid ✓",
      "Timestamp anchor": "no anchor evidence supplied",
      "Digital signature": "No digital signature",
    });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  } finally {
    await context.close();
  }
});

test("the application menu's Verify item starts the action; a .JSON pick goes to the manifest verification and reads no file", async () => {
  const { page, context } = await newWindow();
  try {
    const manifest = join(dir, "production-manifest.JSON");
    writeFileSync(manifest, "{}");
    await answerDialogs(manifest);
    assert.deepEqual(await post("/__kivora/test/emit", { event: "menu", payload: "verify" }), {});
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "verify_batch_manifest"), null, { timeout: 20000 });
    const seq = await sequence(page);
    assert.deepEqual(seq, [
      ["pick_open_path", { filters: PDF_FILTERS, purpose: "document", defaultPath: null }],
      ["verify_batch_manifest", { path: manifest }],
    ]);
    // The answer opens the manifest verification dialog: this file is no sealed manifest.
    const dialog = page.getByRole("dialog", { name: "Production manifest" });
    await dialog.getByText("Not a signed production manifest").waitFor({ timeout: 20000 });
  } finally {
    await context.close();
  }
});

test("a failing verify_audit shows the Verify failed notice, and the start screen's link verifies too", async () => {
  const { page, context } = await newWindow();
  try {
    await can(page, { verify_audit: { __error: "the embedded report could not be read" } });
    await answerDialogs(join(dir, "plain.pdf"));
    await page.getByRole("button", { name: "Verify a redacted PDF →" }).click();
    const notice = page.locator(".dialog-message");
    await notice.waitFor();
    assert.equal(await notice.textContent(), "Verify failed: the embedded report could not be read");
    assert.equal(await page.getByRole("dialog", { name: "Verify" }).count(), 0);
  } finally {
    await context.close();
  }
});

// Every example answer of the native command: the head and the seal row as the dialog shows them.
for (const [key, head, seal] of [
  ["no_report", "No Kivora audit report found in this PDF", null],
  ["v2_intact", "Safe to Send", "valid ✓"],
  ["v2_seal_invalid", "Seal INVALID — report altered or unsigned", "INVALID ✗"],
  ["v2_seal_removed", "Seal REMOVED — file re-saved or changed after sealing", "REMOVED ✗"],
  ["v1_valid", "Seal intact & verified", "valid ✓"],
  ["v1_seal_removed", "Seal REMOVED — file re-saved or changed after sealing", "REMOVED ✗"],
  ["unsupported_seal", "Cannot verify — sealed with version v9, which this app can't check", null],
]) {
  test(`the example answer ${key} reads "${head}"`, async () => {
    const { page, context, errors } = await newWindow();
    try {
      await can(page, { verify_audit: EXAMPLES[key], verify_signature: NO_SIGNATURE });
      await verifyFromMenu(page, join(dir, "plain.pdf"));
      const dialog = page.getByRole("dialog", { name: "Verify" });
      await dialog.waitFor();
      assert.equal(await dialog.locator(".verify-head strong, .check-banner strong").first().textContent(), head);
      assert.equal((await rowsOf(dialog))["Tamper-evidence seal"] ?? null, seal);
      // The dialog opens at its verdict, whichever control further down has the focus.
      assert.equal(await dialog.locator(".verify-dialog").evaluate((d) => d.scrollTop), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test("damaged copies of a sealed output: a changed byte of its report reads Seal INVALID, a copy cut short reads damaged", async () => {
  const { page, context, errors } = await newWindow();
  try {
    const out = join(dir, "sealed.pdf");
    await exportWith(page, join(dir, "words.pdf"), ["Bravo"], out, {});
    const sealed = readFileSync(out);
    const schema = sealed.indexOf('"kivora.audit/v2"');
    assert.ok(schema > 0, "the report is stored as text");
    const damagedCopies = [
      // A control character inside a string of the report: no JSON reader parses it any more.
      ["report-byte", () => Buffer.concat([sealed.subarray(0, schema + 3), Buffer.from([0x01]), sealed.subarray(schema + 4)]), "Seal INVALID — report altered or unsigned", null],
      ["cut-60", () => sealed.subarray(0, Math.floor(sealed.length * 0.6)), "Damaged file — do not rely on it", /Do not rely on it/],
      ["cut-95", () => sealed.subarray(0, Math.floor(sealed.length * 0.95)), "Damaged file — do not rely on it", /Do not rely on it/],
    ];
    for (const [name, bytes, head, detail] of damagedCopies) {
      const damaged = join(dir, `sealed-${name}.pdf`);
      writeFileSync(damaged, bytes());
      await verifyFromMenu(page, damaged);
      const dialog = page.getByRole("dialog", { name: "Verify" });
      await dialog.waitFor({ timeout: 30000 });
      assert.equal(await dialog.locator(".verify-head strong").textContent(), head, name);
      if (detail) assert.match(await dialog.locator(".verify-head p").first().textContent(), detail, name);
      // A file that never had a signature is not said to have an invalid one.
      assert.doesNotMatch(await dialog.innerText(), /Signature INVALID/, name);
      assert.equal(await page.locator(".dialog-message").count(), 0);
      assert.equal(await dialog.locator(".verify-dialog").evaluate((d) => d.scrollTop), 0);
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// ---- The export result banner ----

// words.pdf: Helvetica 14, lines "Alpha Bravo Charlie", "Delta Echo Foxtrot", "Golf Hotel India".
function wordBoxes(file) {
  const xml = execFileSync("pdftotext", ["-bbox", file, "-"]).toString();
  const width = Number(/<page width="([\d.]+)"/.exec(xml)[1]);
  const out = {};
  for (const m of xml.matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g)) {
    const [xMin, yMin, xMax, yMax] = m.slice(1, 5).map(Number);
    out[m[5]] = { x: xMin, top: yMin, width: xMax - xMin, height: yMax - yMin };
  }
  return { width, words: out };
}

async function dragOver(page, file, targets) {
  const { width, words } = wordBoxes(file);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
  const box = await page.locator("canvas").first().boundingBox();
  const s = box.width / width;
  for (const t of targets) {
    const w = words[t];
    const x0 = box.x + s * (w.x - 1);
    const y0 = box.y + s * (w.top - 1);
    const x1 = box.x + s * (w.x + w.width + 1);
    const y1 = box.y + s * (w.top + w.height + 1);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2);
    await page.mouse.move(x1, y1);
    await page.mouse.up();
  }
  await page.getByText(/^\d+ regions?$/).waitFor();
}

// Opens the file, marks the words and exports through the first-export notice; the delivery's answer gets
// the members given, and prepare (when given) sets the Redact toolbar's options first. Answers the banner.
async function exportWith(page, source, targets, out, merge, prepare, during) {
  await answerDialogs(source);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
  // The check that runs on opening puts its strip above the pages when it ends, which moves them.
  await page.locator(".check-strip:not(.look-running)").waitFor({ timeout: 60000 });
  await dragOver(page, source, targets);
  await page.evaluate((m) => (window.__merge.commit_delivery = m), merge);
  if (prepare) await prepare(page);
  await answerDialogs(out);
  await page.getByRole("button", { name: "Apply & verify" }).click();
  await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
  if (during) await during(page);
  const banner = page.getByRole("region", { name: "Export result" });
  await banner.or(page.locator(".dialog-message")).first().waitFor({ timeout: 180000 });
  if ((await page.locator(".dialog-message").count()) > 0) assert.fail("the export ended in a notice: " + (await page.locator(".dialog-message").innerText()));
  // The output becomes the open document (a tab of its own name) and its pages are laid out again; until
  // then a page chosen in the earlier document's view would be lost with it.
  await page.getByRole("tab", { name: basename(out) }).waitFor({ timeout: 60000 });
  await settle(page);
  return banner;
}

test("the export banner: a line naming content left behind goes to its page and fills Find with the removed text", async () => {
  const { page, context, errors } = await newWindow();
  try {
    // The delivery's answer carries a check view whose lines name the two regions, and the warning the
    // commit adds for a timestamp from an authority that is not pinned.
    const out = join(dir, "published.pdf");
    const banner = await exportWith(page, join(dir, "words.pdf"), ["Bravo", "Echo"], out, {
      audit_v2_view: AUDIT.bannerView,
      warnings: [UNPINNED_WARNING],
    });
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Needs Review");
    const review = banner.locator('.check-section[data-section="review"] li');
    assert.deepEqual(await review.nth(0).locator("button").allTextContents(), [
      "Show me",
      "Redact removed text 1 of 2 too",
      "Redact removed text 2 of 2 too",
    ]);
    assert.deepEqual(await review.nth(1).locator("button").allTextContents(), [
      "Show page 1",
      "Show page 2",
      "Show page 3",
      "Show page 4",
      "Show page 5",
      "Redact this occurrence too",
    ]);
    assert.equal(await banner.getByText(UNPINNED_WARNING, { exact: false }).textContent(), "⚠ " + UNPINNED_WARNING);
    assert.match(await banner.locator(".digests").textContent(), /^file 44444444…44444444 · in [0-9a-f]{8}…[0-9a-f]{8}( · key \S+)?$/);

    await review.nth(0).getByRole("button", { name: "Redact removed text 2 of 2 too" }).click();
    const find = page.getByRole("textbox", { name: "Find", exact: true });
    await find.waitFor();
    await page.waitForFunction(() => document.querySelector('input[aria-label="Find"]')?.value === "Echo", null, { timeout: 20000 });
    await review.nth(0).getByRole("button", { name: "Redact removed text 1 of 2 too" }).click();
    await page.waitForFunction(() => document.querySelector('input[aria-label="Find"]')?.value === "Bravo", null, { timeout: 20000 });

    // Show in folder asks the shell to reveal the output; Save certificate reads the output first.
    await can(page, { "shell:opener.reveal_item_in_dir": null, export_certificate: null });
    await clearCalls(page);
    await banner.getByRole("button", { name: "Show in folder" }).click();
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "shell:opener.reveal_item_in_dir"));
    assert.deepEqual((await calls(page)).find(([n]) => n === "shell:opener.reveal_item_in_dir"), ["shell:opener.reveal_item_in_dir", { path: out }]);
    await clearCalls(page);
    await answerDialogs(join(dir, "published.certificate.pdf"));
    await banner.getByRole("button", { name: "Save certificate", exact: true }).click();
    await page.waitForFunction(() => window.__calls.some(([n]) => n === "export_certificate"), null, { timeout: 20000 });
    const seq = await sequence(page);
    assert.deepEqual(
      seq.map(([n]) => n),
      ["read_file_bytes", "pick_save_path", "export_certificate"],
    );
    assert.equal(seq[1][1].defaultPath, "published.certificate.pdf");
    // The saved certificate is named with its full path.
    const saved = page.getByRole("dialog").filter({ has: page.locator(".dialog-message") });
    await saved.waitFor();
    assert.equal(await saved.locator(".dialog-message").textContent(), `Certificate saved to ${join(dir, "published.certificate.pdf")}`);
    await saved.getByRole("button", { name: "OK" }).click();

    await banner.getByRole("button", { name: "dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the banner's page buttons go to the page the line names", async () => {
  const { page, context, errors } = await newWindow();
  try {
    const banner = await exportWith(page, join(dir, "many.pdf"), ["Page"], join(dir, "many-out.pdf"), { audit_v2_view: AUDIT.bannerView });
    const line = banner.locator('.check-section[data-section="review"] li').nth(1);
    const pageBox = page.getByRole("textbox", { name: "Page number" });
    // The output's view may still be opened once more after its tab appears (its pages laid out from the
    // top again); a page chosen before that is lost with the earlier view, so a choice counts once the box
    // has shown it for a second.
    const showPage = async (n) => {
      for (let attempt = 0; attempt < 5; attempt++) {
        await line.getByRole("button", { name: `Show page ${n}` }).click();
        await page.waitForFunction((want) => document.querySelector('input[aria-label="Page number"]')?.value === want, String(n), { timeout: 20000 });
        await page.waitForTimeout(1000);
        if ((await pageBox.inputValue()) === String(n)) return;
      }
    };
    for (const n of [5, 3]) await showPage(n);
    assert.equal(await pageBox.inputValue(), "3");
    // The export's result stands in for the check strip.
    assert.equal(await page.locator(".check-strip").count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A time-stamp authority on loopback (the stub of the native tests, over a test hierarchy made now); answers
// its address and a function that stops it.
async function startTsa(folder) {
  execFileSync("bash", [join(root, "kivora-verify/tests/timestamp/make_tsa_tokens.sh"), folder], { stdio: "ignore" });
  const portFile = join(folder, "port");
  const child = spawn("python3", [join(root, "app/tests/stub_tsa.py"), folder, portFile], { stdio: "ignore" });
  for (let i = 0; i < 200 && !existsSync(portFile); i++) await new Promise((r) => setTimeout(r, 50));
  const port = readFileSync(portFile, "utf8").trim();
  assert.match(port, /^\d+$/, "the stub authority did not start");
  return { url: `http://127.0.0.1:${port}/good`, stop: () => child.kill("SIGTERM") };
}

test("an output committed with a timestamp: the Verify dialog's anchor row reads its sidecar through the real verify_anchor", async () => {
  const tsa = await startTsa(join(dir, "tsa"));
  const { page, context, errors } = await newWindow();
  try {
    const out = join(dir, "anchored.pdf");
    // The user confirms the loopback authority's address in the program's own box, which opens for the
    // press on "Use this server…" in the page's question (the desktop shell sees that click; the test server
    // is told of it).
    assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Use this server"] }), {});
    await exportWith(
      page,
      join(dir, "words.pdf"),
      ["Bravo"],
      out,
      {},
      async (p) => {
        await p.getByRole("checkbox", { name: "Timestamp proof" }).check();
        await p.getByRole("textbox", { name: "Timestamp server URL" }).fill(tsa.url);
      },
      async (p) => {
        const question = p.getByRole("dialog", { name: "Timestamp server" });
        await question.waitFor({ timeout: 20000 });
        assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
        await question.getByRole("button", { name: "Use this server…" }).click();
      },
    );
    const sidecar = JSON.parse(readFileSync(out + ".anchor.json", "utf8"));
    assert.equal(sidecar.anchored, true, "the commit obtained no timestamp");

    // The anchor row of the output's own version 2 layout (every command real), and of the version 1 layout
    // (verify_audit answers one, every other command is real).
    const anchorRowOf = async (file, layout = "v1") => {
      await clearCalls(page);
      await page.evaluate(() => delete window.__canned.verify_audit);
      if (layout === "v1") await can(page, { verify_audit: AUDIT.v1Intact });
      await verifyFromMenu(page, file);
      const dialog = page.getByRole("dialog", { name: "Verify" });
      await dialog.waitFor();
      assert.equal("Attested verdict" in (await rowsOf(dialog)), layout === "v1", `the ${layout} layout`);
      const row = dialog.locator('.verify-row[data-label="Timestamp anchor"]');
      const answer = [await row.locator(".verify-value").textContent(), await row.locator(".verify-hint").textContent()];
      assert.ok((await sequence(page)).some(([n, a]) => n === "verify_anchor" && typeof a.anchorJson === "string"));
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
      return answer;
    };
    const [value, hint] = await anchorRowOf(out);
    assert.match(value, /^existed at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z ✓ \(unpinned TSA\)$/);
    assert.equal(value, `existed at ${sidecar.tst_gen_time} ✓ (unpinned TSA)`);
    assert.ok(hint.startsWith(`RFC 3161 token from ${tsa.url} covers exactly this file. Note:`), hint);
    assert.deepEqual(await anchorRowOf(out, "v2"), [value, hint]);

    // The same sidecar beside a copy that differs in one byte: the anchor no longer holds.
    const altered = join(dir, "anchored-altered.pdf");
    const bytes = readFileSync(out);
    bytes[bytes.length - 2] ^= 0x01;
    writeFileSync(altered, bytes);
    copyFileSync(out + ".anchor.json", altered + ".anchor.json");
    const [badValue, badHint] = await anchorRowOf(altered);
    assert.equal(badValue, "anchor INVALID ✗");
    assert.match(badHint, /the anchor's digest does not match the presented PDF/);
    assert.deepEqual((await anchorRowOf(altered, "v2"))[0], badValue);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    tsa.stop();
  }
});
