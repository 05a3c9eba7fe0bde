// Browser test of "Redact a folder" against the real dispatcher: a source folder made at test time (LibreOffice
// documents, one encrypted by qpdf, one with an attachment and one with a term in a comment added by pdf-lib,
// one only in a subfolder). Independent readers judge the outputs: pdftotext and PyMuPDF for the terms,
// pdftotext -bbox for the Bates labels, Python's csv module for both logs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, PDFName, PDFString, rgb, StandardFonts } from "pdf-lib";
import { bridgeCalls, invokeCommand, launchChromium, postJson, recordBridgeCalls, startServer } from "./harness.mjs";
import { darkShares, newWindow as openWindow, words, writerDocument } from "./documents.mjs";

const TERM = "Whitcombe";
const DOCS = {
  alpha: ["Memorandum of the alpha matter", `Jonathan ${TERM} met Meridian Holdings on Thursday.`],
  beta: ["Notes of the beta call", `${TERM} asked for the figures; ${TERM} will call back.`],
  gamma: ["A letter with nothing to remove", "The quarterly figures travel next week."],
  delta: ["Added after the first run", `Signed by J. ${TERM} in London.`],
  letter: [
    `Dear Mr ${TERM},`,
    `Thank you, Mr ${TERM}. We wrote to ${TERM}, Harper and Lowe.`,
    "The meeting stays fixed for Thursday afternoon at noon.",
    `Yours sincerely, for ${TERM}.`,
  ],
};

let server;
let origin;
let token;
let browser;
let dir;
let made;
let serverEnv;
let serverArgs;

const post = (path, body) => postJson(origin, token, path, body);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-folder-"));
  const home = join(dir, "home");
  mkdirSync(home, { mode: 0o700 });
  made = join(dir, "made");
  mkdirSync(made);
  for (const [name, lines] of Object.entries(DOCS)) writeFileSync(join(made, name + ".fodt"), writerDocument(lines));
  execFileSync(
    "soffice",
    ["-env:UserInstallation=file://" + join(dir, "lo-profile"), "--headless", "--convert-to", "pdf", ...Object.keys(DOCS).map((n) => join(made, n + ".fodt")), "--outdir", made],
    { timeout: 240000, stdio: "ignore", env: { ...process.env, HOME: home } },
  );
  for (const name of Object.keys(DOCS)) assert.ok(existsSync(join(made, name + ".pdf")), name);
  serverEnv = { HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") };
  // The keychain outlives the server process, as the user's keychain outlives the program.
  serverArgs = ["--keystore-file", join(home, "keychain")];
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 580, serverEnv, serverArgs));
  browser = await launchChromium();
});

// The program started again: a second server process over the same data folder and keychain.
async function restartServer() {
  const exited = new Promise((resolve) => server.once("exit", resolve));
  server.kill("SIGTERM");
  await exited;
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 580, serverEnv, serverArgs));
}

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (dir && !process.env.KIVORA_KEEP_TEST_FILES) rmSync(dir, { recursive: true, force: true });
});

const newWindow = () => openWindow(browser, origin, token, { width: 1300, height: 1000 });

// Opens the setup for source, chooses output, and answers the planning blockers shown.
async function setUp(page, source, output) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [source] }), {});
  const start = page.getByRole("button", { name: "Redact a folder →" });
  if ((await start.count()) > 0) await start.click();
  else await page.getByRole("button", { name: "Redact another folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Redact a folder" });
  await dialog.waitFor();
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [output] }), {});
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await dialog.getByText(output, { exact: true }).waitFor();
  return dialog;
}

async function startRun(page, dialog, { terms, bates }) {
  await dialog.getByRole("textbox", { name: /Terms to remove/ }).fill(terms.join("\n"));
  if (bates) {
    await dialog.getByRole("checkbox", { name: "Number the production with one Bates sequence" }).check();
    await dialog.getByRole("textbox", { name: "Prefix" }).fill(bates);
  }
  const start = dialog.getByRole("button", { name: "Start" });
  // Planning for the chosen output folder may still be under way.
  for (let i = 0; i < 120 && (await start.isDisabled()); i++) await new Promise((r) => setTimeout(r, 500));
  if (await start.isDisabled()) assert.fail("Start is disabled: " + (await dialog.innerText()));
  // The run opens a tab of its own; an earlier run's screen may still be shown until it does.
  const earlier = (await page.locator(".folder-run").count()) > 0 ? await page.locator(".folder-run").getAttribute("data-tab") : null;
  await start.click();
  const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
  await notice.or(page.locator(".folder-run")).first().waitFor({ timeout: 60000 });
  if ((await notice.count()) > 0) await notice.getByRole("button", { name: "Export" }).click();
  const screen = page.locator(
    earlier === null ? '.folder-run[data-running="false"]' : `.folder-run[data-running="false"]:not([data-tab="${earlier}"])`,
  );
  await screen.waitFor({ timeout: 400000 });
  return screen;
}

// The manifest's JSON (the seal follows it in the file).
const manifestOf = (folder) =>
  JSON.parse(
    execFileSync("/usr/bin/python3", [
      "-c",
      "import json,sys\nprint(json.dumps(json.JSONDecoder().raw_decode(open(sys.argv[1], encoding='utf-8', errors='replace').read())[0]))",
      join(folder, "production-manifest.json"),
    ]).toString(),
  );

function pyReadCsv(file) {
  const out = execFileSync("/usr/bin/python3", [
    "-c",
    "import csv,json,sys\nwith open(sys.argv[1], newline='', encoding='utf-8-sig') as f: print(json.dumps(list(csv.DictReader(f))))",
    file,
  ]).toString();
  return JSON.parse(out);
}

function termSurvives(file) {
  const poppler = execFileSync("pdftotext", [file, "-"]).toString();
  const fitz = execFileSync("/usr/bin/python3", ["-c", "import fitz,sys\nprint(' '.join(p.get_text() for p in fitz.open(sys.argv[1])))", file]).toString();
  return poppler.includes(TERM) || fitz.includes(TERM);
}

// The Bates label as pdftotext -bbox places it: in the bottom-right corner of the (unrotated) page.
function batesLabels(file) {
  const xml = execFileSync("pdftotext", ["-bbox", file, "-"]).toString();
  const pages = [...xml.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)];
  return pages.map((m) => {
    const [w, h] = [Number(m[1]), Number(m[2])];
    const words = [...m[3].matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g)].map((x) => ({
      xMax: Number(x[3]),
      yMax: Number(x[4]),
      text: x[5],
    }));
    const label = words.find((x) => /^KV\d{6}$/.test(x.text));
    return label ? { text: label.text, right: w - label.xMax, bottom: h - label.yMax } : null;
  });
}

test("a folder run produces sealed outputs and a verified record; the same run again carries them, and new numbers continue", async (t) => {
  let { page, context, errors } = await newWindow();
  try {
    const source = join(dir, "matter");
    const out = join(dir, "production");
    mkdirSync(join(source, "sub"), { recursive: true });
    mkdirSync(out);
    for (const n of ["alpha", "beta", "gamma"]) copyFileSync(join(made, n + ".pdf"), join(source, n + ".pdf"));
    copyFileSync(join(made, "delta.pdf"), join(source, "sub", "only-in-sub.pdf"));

    let dialog = await setUp(page, source, out);
    let screen = await startRun(page, dialog, { terms: [TERM], bates: "KV" });
    assert.match(await screen.innerText(), /Complete production/);
    await screen.getByText("Signed record", { exact: true }).waitFor();

    const first = manifestOf(out);
    assert.equal(first.run.status, "complete");
    assert.deepEqual(
      first.files.map((f) => [f.source.name, f.disposition, f.bates]),
      [
        ["alpha.pdf", "produced", { first: 1, last: 1 }],
        ["beta.pdf", "produced", { first: 2, last: 2 }],
        ["gamma.pdf", "no_occurrences", null],
      ],
    );
    for (const name of ["alpha.redacted.pdf", "beta.redacted.pdf"]) {
      const file = join(out, name);
      assert.ok(existsSync(file + ".audit.json"), name);
      assert.ok(!termSurvives(file), `${TERM} survives in ${name}`);
      execFileSync("qpdf", ["--check", file]);
      const [label] = batesLabels(file);
      assert.ok(label, `no Bates label in ${name}`);
      assert.ok(label.right >= 35 && label.right <= 37.5 && label.bottom >= 33 && label.bottom <= 38, JSON.stringify(label));
    }
    assert.ok(!existsSync(join(out, "gamma.redacted.pdf")));
    assert.ok(!readdirSync(out).some((n) => n.includes("only-in-sub")));

    // The record verifies in the manifest dialog.
    await screen.getByRole("button", { name: "Verify record" }).click();
    const verification = page.getByRole("dialog", { name: "Production manifest" });
    await verification.getByRole("button", { name: "Close" }).waitFor();
    await verification.locator("[data-look]").waitFor({ timeout: 30000 });
    const shown = await verification.innerText();
    assert.match(shown, /Signed production manifest — complete production\n/);
    assert.match(shown, /intact and self-consistent · sealed by this install's key/);
    await verification.getByRole("button", { name: "Close" }).click();

    // The production log and the privilege log, read back by Python's csv module.
    const logPath = join(out, "production-log.csv");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [logPath] }), {});
    await screen.getByRole("button", { name: "Export production log (CSV)" }).click();
    const saved = page.getByRole("dialog", { name: "Production log" });
    await saved.getByText("Saved production-log.csv — 3 files").waitFor();
    await saved.getByRole("button", { name: "Close" }).click();
    const log = pyReadCsv(logPath);
    assert.deepEqual(
      log.map((r) => [r.index, r.source_name, r.disposition, r.bates_start, r.bates_end, r.run_status]),
      [
        ["0", "alpha.pdf", "produced", "KV000001", "KV000001", "complete"],
        ["1", "beta.pdf", "produced", "KV000002", "KV000002", "complete"],
        ["2", "gamma.pdf", "no_occurrences", "", "", "complete"],
      ],
    );
    assert.equal(readFileSync(logPath).subarray(-2).toString(), "\r\n");

    await screen.getByRole("button", { name: "Export privilege log (CSV)…" }).click();
    const privilege = page.getByRole("dialog", { name: "Privilege log" });
    await privilege.getByRole("button", { name: "Export CSV" }).click();
    await page.getByRole("dialog", { name: "Privilege log" }).getByText(/Saved privilege-log\.csv — \d+ rows/).waitFor();
    await page.getByRole("dialog", { name: "Privilege log" }).getByRole("button", { name: "Close" }).click();
    const privilegeRows = pyReadCsv(join(out, "privilege-log.csv"));
    assert.ok(privilegeRows.length >= 3, JSON.stringify(privilegeRows));
    assert.deepEqual([...new Set(privilegeRows.map((r) => r.document))], ["alpha.redacted.pdf", "beta.redacted.pdf"]);
    assert.deepEqual([...new Set(privilegeRows.map((r) => r.provenance))], ["NAME_LIST"]);
    assert.equal(privilegeRows[0].bates_first, "KV000001");
    // A second export never replaces the file.
    await screen.getByRole("button", { name: "Export privilege log (CSV)…" }).click();
    await page.getByRole("dialog", { name: "Privilege log" }).getByRole("button", { name: "Export CSV" }).click();
    await page.getByText(/privilege-log\.csv already exists in the output folder/).waitFor();
    await page.getByRole("dialog", { name: "Privilege log" }).getByRole("button", { name: "Close" }).click();

    // The same run again, with one new source: earlier outputs are carried, the new one numbered after them.
    // The proof of an earlier output asks verify_audit; a dispatcher without it blocks every carried output.
    copyFileSync(join(made, "delta.pdf"), join(source, "delta.pdf"));
    const before = Object.fromEntries(["alpha", "beta"].map((n) => [n, readFileSync(join(out, n + ".redacted.pdf"))]));
    dialog = await setUp(page, source, out);
    const probe = await fetch(origin + "/__kivora/ipc", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kivora-Token": token, Origin: origin },
      body: JSON.stringify({ name: "verify_audit", args: {} }),
    }).then((r) => r.text());
    if (/verify_audit not found/.test(probe)) {
      t.diagnostic("verify_audit is not in this dispatcher: carrying earlier outputs is not exercised");
      await dialog.getByText("alpha.redacted.pdf exists but does not verify against its source — a batch never replaces a file.").waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
    } else {
      await startRun(page, dialog, { terms: [TERM], bates: "KV" });
      const second = manifestOf(out);
      assert.equal(second.run.resumes, first.run.id);
      assert.deepEqual(
        second.files.map((f) => [f.source.name, f.disposition, f.bates]),
        [
          ["alpha.pdf", "already_produced", { first: 1, last: 1 }],
          ["beta.pdf", "already_produced", { first: 2, last: 2 }],
          ["delta.pdf", "produced", { first: 3, last: 3 }],
          ["gamma.pdf", "no_occurrences", null],
        ],
      );
      for (const n of ["alpha", "beta"]) assert.deepEqual(readFileSync(join(out, n + ".redacted.pdf")), before[n]);
      assert.equal(batesLabels(join(out, "delta.redacted.pdf"))[0].text, "KV000003");

      // After a restart nothing in the folder was written by this session; the folder chosen again lets the
      // outputs its productions record be read and proven, and the same run carries every one of them.
      assert.deepEqual(errors, []);
      await context.close();
      await restartServer();
      ({ page, context, errors } = await newWindow());
      const outputs = Object.fromEntries(["alpha", "beta", "delta"].map((n) => [n, readFileSync(join(out, n + ".redacted.pdf"))]));
      dialog = await setUp(page, source, out);
      await recordBridgeCalls(page);
      await startRun(page, dialog, { terms: [TERM], bates: "KV" });
      // Nothing is redacted again: only the record is written.
      const called = new Set((await bridgeCalls(page)).map((c) => c.name));
      assert.ok(!called.has("redact_pdf") && !called.has("commit_delivery"), [...called].join(", "));
      assert.ok(called.has("write_batch_manifest"));
      const third = manifestOf(out);
      assert.equal(third.run.resumes, second.run.id);
      assert.deepEqual(
        third.files.map((f) => [f.source.name, f.disposition, f.bates]),
        [
          ["alpha.pdf", "already_produced", { first: 1, last: 1 }],
          ["beta.pdf", "already_produced", { first: 2, last: 2 }],
          ["delta.pdf", "already_produced", { first: 3, last: 3 }],
          ["gamma.pdf", "no_occurrences", null],
        ],
      );
      for (const n of ["alpha", "beta", "delta"]) assert.deepEqual(readFileSync(join(out, n + ".redacted.pdf")), outputs[n]);
    }

    // A changed source blocks the next plan with its sentence.
    writeFileSync(join(source, "beta.pdf"), Buffer.concat([readFileSync(join(source, "beta.pdf")), Buffer.from("\n")]));
    dialog = await setUp(page, source, out);
    await dialog.getByText("beta.pdf changed since beta.redacted.pdf was produced — a batch never replaces a file.").waitFor({ timeout: 60000 });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("files the run cannot handle safely are listed for the user and the run goes on", async () => {
  const { page, context, errors } = await newWindow();
  try {
    const source = join(dir, "mixed");
    const out = join(dir, "mixed-out");
    mkdirSync(source);
    mkdirSync(out);
    copyFileSync(join(made, "alpha.pdf"), join(source, "a-plain.pdf"));
    execFileSync("qpdf", ["--encrypt", "user", "owner", "256", "--", join(made, "beta.pdf"), join(source, "b-locked.pdf")]);
    const attached = await PDFDocument.load(readFileSync(join(made, "alpha.pdf")));
    await attached.attach(new TextEncoder().encode("notes"), "notes.txt", { mimeType: "text/plain" });
    writeFileSync(join(source, "c-attached.pdf"), await attached.save());
    const commented = await PDFDocument.load(readFileSync(join(made, "gamma.pdf")));
    const note = commented.context.obj({ Type: "Annot", Subtype: "Text", Rect: [72, 72, 92, 92], Contents: PDFString.of(`Ask ${TERM}`) });
    commented.getPage(0).node.set(PDFName.of("Annots"), commented.context.obj([commented.context.register(note)]));
    writeFileSync(join(source, "d-commented.pdf"), await commented.save());
    // Ten files in all, and one more only in a subfolder.
    for (const [name, from] of [["e", "beta"], ["f", "gamma"], ["g", "delta"], ["h", "alpha"], ["i", "gamma"], ["j", "beta"]])
      copyFileSync(join(made, from + ".pdf"), join(source, `${name}-${from}.pdf`));
    mkdirSync(join(source, "sub"));
    copyFileSync(join(made, "delta.pdf"), join(source, "sub", "k-only-in-sub.pdf"));

    const dialog = await setUp(page, source, out);
    const screen = await startRun(page, dialog, { terms: [TERM] });
    assert.match(await screen.innerText(), /Incomplete production — 3 file\(s\) need you/);
    const m = manifestOf(out);
    assert.deepEqual(
      m.files.map((f) => [f.source.name, f.disposition, f.reason?.code ?? null]),
      [
        ["a-plain.pdf", "produced", null],
        ["b-locked.pdf", "skipped_encrypted", "password_protected"],
        ["c-attached.pdf", "not_searchable", "attachments_present"],
        ["d-commented.pdf", "unresolved", "terms_in_annotations"],
        ["e-beta.pdf", "produced", null],
        ["f-gamma.pdf", "no_occurrences", null],
        ["g-delta.pdf", "produced", null],
        ["h-alpha.pdf", "produced", null],
        ["i-gamma.pdf", "no_occurrences", null],
        ["j-beta.pdf", "produced", null],
      ],
    );
    const produced = ["a-plain", "e-beta", "g-delta", "h-alpha", "j-beta"].map((n) => n + ".redacted.pdf");
    assert.deepEqual(readdirSync(out).filter((n) => n.endsWith(".pdf")), produced);
    for (const name of produced) {
      assert.ok(!termSurvives(join(out, name)), `${TERM} survives in ${name}`);
      assert.ok(existsSync(join(out, name + ".audit.json")), name);
    }
    const verdict = await invokeCommand(origin, token, "verify_batch_manifest", { path: join(out, "production-manifest.json") });
    assert.equal(verdict.verdict, "valid", JSON.stringify(verdict));
    await screen.getByRole("button", { name: "Re-run the 3 files that need you" }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A matter profile saved through the real dispatcher before the window lists them.
function saveProfile(name, terms, exclusions, knownCodeIds) {
  return invokeCommand(origin, token, "matter_profile_save", {
    profile: {
      schema: "kivora.matter-profile/v1",
      id: "",
      name,
      salt: "",
      terms: terms.map((t) => ({ aliases: [], case_sensitive: false, whole_word: true, regex: false, label: "", code: "", ...t })),
      exclusions,
      defaults: { code: "", unlabelled: "blackbox" },
      created_at: "",
      updated_at: "",
    },
    knownCodeIds,
  });
}

test("a run from a matter profile takes its terms, labels, codes and exclusions, and records its fingerprint", async () => {
  const witness = await saveProfile("Witness matter", [{ text: TERM, label: "[W1]", code: "PII" }], ["Jonathan Whitcombe"], ["PII"]);
  await saveProfile("Foreign codes", [{ text: TERM, code: "ZZ-9" }], [], ["ZZ-9"]);
  const { page, context, errors } = await newWindow();
  try {
    const source = join(dir, "profiled");
    const out = join(dir, "profiled-out");
    mkdirSync(source);
    mkdirSync(out);
    for (const n of ["alpha", "beta", "gamma"]) copyFileSync(join(made, n + ".pdf"), join(source, n + ".pdf"));
    const dialog = await setUp(page, source, out);
    // "Manage" opens the profiles screen over the setup, and closing it comes back to the setup.
    await dialog.getByRole("radio", { name: "From a matter profile" }).check();
    await dialog.getByRole("button", { name: "Manage" }).click();
    const profilesScreen = page.getByRole("dialog", { name: "Matter profiles" });
    await profilesScreen.getByText("Witness matter").first().click();
    await profilesScreen.getByRole("button", { name: "Close" }).first().click();
    await profilesScreen.waitFor({ state: "detached" });
    const start = dialog.getByRole("button", { name: "Start" });
    const choose = dialog.getByRole("combobox", { name: "Matter profile" });
    await choose.selectOption({ label: "Foreign codes" });
    await dialog.getByText("This profile uses exemption code(s) that are not in your list (ZZ-9), so the run cannot start.").waitFor();
    assert.ok(await start.isDisabled());
    await choose.selectOption({ label: "Witness matter" });
    await dialog.getByText("1 term · 0 aliases · 1 exclusion", { exact: true }).waitFor();
    const short = `hmac-sha256:${witness.fingerprint.slice(0, 8)}…${witness.fingerprint.slice(-8)}`;
    await dialog.getByText(`record this profile's fingerprint ${short}. The profile's name is not recorded.`, { exact: false }).waitFor();
    for (let i = 0; i < 120 && (await start.isDisabled()); i++) await new Promise((r) => setTimeout(r, 500));
    await start.click();
    const notice = page.getByRole("dialog", { name: "Before you share a redacted document" });
    await notice.or(page.locator(".folder-run")).first().waitFor({ timeout: 60000 });
    if ((await notice.count()) > 0) await notice.getByRole("button", { name: "Export" }).click();
    const screen = page.locator('.folder-run[data-running="false"]');
    await screen.waitFor({ timeout: 400000 });
    assert.match(await screen.innerText(), /Complete production/);

    const m = manifestOf(out);
    assert.equal(m.matter_profile.fingerprint, witness.fingerprint);
    assert.ok(!JSON.stringify(m).includes("Witness matter"));
    assert.deepEqual(
      [m.terms.count, m.terms.exclusions, m.terms.substitutions, m.terms.case_sensitive_terms, m.terms.whole_word_terms],
      [1, 1, 1, 0, 1],
    );
    // alpha's only occurrence lies inside the exclusion: nothing to remove, and no output.
    assert.deepEqual(
      m.files.map((f) => [f.source.name, f.disposition, f.output?.exclusions_applied ?? null]),
      [
        ["alpha.pdf", "no_occurrences", null],
        ["beta.pdf", "produced", 0],
        ["gamma.pdf", "no_occurrences", null],
      ],
    );
    const beta = join(out, "beta.redacted.pdf");
    assert.ok(!termSurvives(beta));
    assert.equal((execFileSync("pdftotext", [beta, "-"]).toString().match(/\[W1\]/g) ?? []).length, 2);
    assert.match(readFileSync(beta + ".audit.json", "utf8"), /NAME_LIST\|PII=>\[W1\]/);
    assert.deepEqual(readdirSync(out).filter((n) => n.endsWith(".pdf")), ["beta.redacted.pdf"]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The term's own boxes on page 1 as PyMuPDF finds its glyphs (the comma or full stop after it left out), in
// top-down points.
function termBoxes(file) {
  const found = JSON.parse(
    execFileSync("/usr/bin/python3", [
      "-c",
      "import fitz,json,sys\nd = fitz.open(sys.argv[1])\nprint(json.dumps([[r.x0, r.y0, r.x1, r.y1] for r in d[0].search_for(sys.argv[2])]))",
      file,
      TERM,
    ]).toString(),
  );
  return found.map(([x0, top, x1, bottom]) => ({ x0, top, x1, bottom }));
}

const punctuation = (file) => (execFileSync("pdftotext", [file, "-"]).toString().match(/[,.;:]/g) ?? []).join("");

// Readers read on from a page's last line into the next page's first: a name hyphenated at the break is
// removed on both pages, and nothing else.
test("a run removes a name read on across a page break from both pages", async () => {
  const { page, context, errors } = await newWindow();
  try {
    const source = join(dir, "page-break");
    const out = join(dir, "page-break-production");
    mkdirSync(source);
    mkdirSync(out);
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const lines = [["Dear Sir,", "we wrote to the tenant Kowal-"], ["czyk, who signed the lease."]];
    for (const pageLines of lines) {
      const p = doc.addPage([612, 792]);
      pageLines.forEach((text, k) => p.drawText(text, { x: 72, y: 700 - 14 * k, size: 12, font }));
    }
    writeFileSync(join(source, "letter.pdf"), await doc.save());

    const dialog = await setUp(page, source, out);
    await startRun(page, dialog, { terms: ["Kowalczyk"] });
    assert.deepEqual(
      manifestOf(out).files.map((f) => [f.source.name, f.disposition]),
      [["letter.pdf", "produced"]],
    );
    const file = join(out, "letter.redacted.pdf");
    const poppler = execFileSync("pdftotext", [file, "-"]).toString();
    const fitz = execFileSync("/usr/bin/python3", ["-c", "import fitz,sys\nprint(' '.join(p.get_text() for p in fitz.open(sys.argv[1])))", file]).toString();
    for (const [reader, text] of [["pdftotext", poppler], ["PyMuPDF", fitz]]) {
      assert.doesNotMatch(text, /Kowal|czyk/, `${reader} reads a piece of the name`);
      assert.deepEqual(text.split(/\s+/).filter((w) => w !== ""), ["Dear", "Sir,", "we", "wrote", "to", "the", "tenant", ",", "who", "signed", "the", "lease."], reader);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a run's outputs go the editor's way, and an output whose release check fails is named, never counted clean", async () => {
  const { page, context, errors } = await newWindow();
  try {
    const source = join(dir, "letters");
    const out = join(dir, "letters-out");
    mkdirSync(source);
    mkdirSync(out);
    copyFileSync(join(made, "letter.pdf"), join(source, "a-letter.pdf"));
    copyFileSync(join(made, "beta.pdf"), join(source, "b-report.pdf"));
    // The letter again with a black box painted over two words of a line, their text still under the box.
    const painted = await PDFDocument.load(readFileSync(join(made, "letter.pdf")));
    const hidden = words(join(made, "letter.pdf")).list.filter((w) => w.text === "Thursday" || w.text === "afternoon");
    assert.equal(hidden.length, 2);
    const [first, last] = hidden;
    painted.getPage(0).drawRectangle({
      x: first.x - 2,
      y: first.y - 3,
      width: last.x + last.width - first.x + 4,
      height: first.height + 6,
      color: rgb(0, 0, 0),
    });
    writeFileSync(join(source, "c-painted.pdf"), await painted.save());

    const dialog = await setUp(page, source, out);
    // The setup's choices read as separate words.
    await dialog.getByRole("checkbox", { name: "Number the production with one Bates sequence" }).check();
    assert.doesNotMatch(await dialog.innerText(), /[a-z](No matter|A label:|Match case|Prefix)/);
    await dialog.getByRole("checkbox", { name: "Number the production with one Bates sequence" }).uncheck();
    const screen = await startRun(page, dialog, { terms: [TERM] });
    const m = manifestOf(out);
    assert.deepEqual(
      m.files.map((f) => [f.source.name, f.disposition, f.output?.all_passed ?? null]),
      [
        ["a-letter.pdf", "produced", true],
        ["b-report.pdf", "produced", true],
        ["c-painted.pdf", "produced", false],
      ],
    );
    assert.notEqual(m.files[2].output.audit_overall, "pass");

    // The screen says so: not the complete look, and the output named.
    const shown = await screen.innerText();
    assert.doesNotMatch(shown, /Complete production\n/);
    assert.match(shown, /c-painted\.redacted\.pdf did not pass/);
    assert.match(shown, /3 produced · 1 with warnings/);
    assert.equal(await screen.locator(".look-safe").count(), 0);
    // So does the record's own verification.
    await screen.getByRole("button", { name: "Verify record" }).click();
    const verification = page.getByRole("dialog", { name: "Production manifest" });
    await verification.locator("[data-look]").waitFor({ timeout: 30000 });
    const record = await verification.innerText();
    assert.match(record, /complete production, but 1 output\(s\) did not pass their release check/);
    assert.match(record, /c-painted\.redacted\.pdf — Output present · hash matches · release check NOT passed/);
    await verification.getByRole("button", { name: "Close" }).click();

    // Every removed name is black in both renderers, and every comma and full stop beside it is kept.
    const letter = join(out, "a-letter.redacted.pdf");
    const boxes = termBoxes(join(source, "a-letter.pdf"));
    assert.equal(boxes.length, 4);
    for (const box of boxes)
      for (const [renderer, share] of Object.entries(darkShares(letter, box)))
        assert.ok(share > 0.97, `${renderer} draws ${share} of the region at ${box.x0},${box.top} dark`);
    assert.equal(punctuation(letter), punctuation(join(source, "a-letter.pdf")));
    assert.equal(punctuation(join(out, "b-report.redacted.pdf")), punctuation(join(source, "b-report.pdf")));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
