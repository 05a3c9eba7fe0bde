// Browser tests of the name-list redaction in the window, against the real dispatcher: typed names with
// substitute labels, and a matter profile made in the profiles screen, exported, changed outside, imported
// after its preview and applied. A LibreOffice document is the input; independent readers (pdftotext -bbox,
// mutool's structured text, PyMuPDF) judge each published output.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { postJson, settle } from "./harness.mjs";
import { bare, darkShares, libreOfficePdf, startWithDocument, newWindow, readers, resultBanner, words } from "./documents.mjs";

const MEMO = [
  "Settlement memorandum",
  "John Smith met Priya Raman in Wellington.",
  "Later John telephoned Ms Raman at the Meridian office.",
  "The hearing stays listed at Wellington Court.",
];

let program;
let origin;
let token;
let browser;
let dir;
let memo;
const here = dirname(fileURLToPath(import.meta.url));

const post = (path, body) => postJson(origin, token, path, body);
const answerDialog = async (path) => assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [path] }), {});

before(async () => {
  program = await startWithDocument("kivora-name-list-", MEMO, 500);
  ({ dir, pdf: memo, origin, token, browser } = program);
});

after(() => program?.close());

// The names of the native commands the page sends, in order.
function commandLog(page) {
  const names = [];
  page.on("request", (r) => {
    if (!r.url().endsWith("/__kivora/ipc")) return;
    const body = r.postDataBuffer();
    const first = Number((r.headers()["x-kivora-lengths"] ?? "").split(",")[0]);
    if (body && first > 0) names.push(JSON.parse(body.subarray(0, first).toString("utf8")).name);
  });
  return names;
}

async function openMemoInRedact(page, file = memo) {
  await answerDialog(file);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
  await page.getByRole("button", { name: "Redact", exact: true }).click();
}

// Confirms the run, passes the first-export notice of a new window and answers the save dialog.
async function confirmAndPublish(page, out, confirmText) {
  const confirm = page.getByRole("dialog", { name: "Please confirm" });
  await confirm.waitFor();
  if (confirmText) assert.match(await confirm.innerText(), confirmText);
  await answerDialog(out);
  await confirm.getByRole("button", { name: "OK" }).click();
  await page.getByRole("dialog", { name: "Before you share a redacted document" }).getByRole("button", { name: "Export" }).click();
  return resultBanner(page);
}

// No reader finds a removed word, and every reader finds every word of the source outside the names.
function assertOnlyNamesGone(out, removed, keptAlso = []) {
  const kept = [
    ...new Set(words(memo).list.map((w) => bare(w.text)).filter((w) => w !== "" && !removed.includes(w))),
    ...keptAlso,
  ];
  for (const [reader, text] of Object.entries(readers(out))) {
    for (const word of removed) assert.ok(!text.includes(word), `${reader} reads ${word}`);
    for (const word of kept) assert.ok(text.includes(word), `${reader} lost ${word}`);
  }
}

// The source's box of a run of words on one line, in pdftotext's top-down coordinates.
function sourceBox(sequence) {
  const list = words(memo).list;
  const i = list.findIndex((w, k) => sequence.every((s, j) => bare(list[k + j]?.text ?? "") === s));
  assert.ok(i >= 0, sequence.join(" "));
  const run = list.slice(i, i + sequence.length);
  return {
    x0: Math.min(...run.map((w) => w.x)),
    x1: Math.max(...run.map((w) => w.x + w.width)),
    top: Math.min(...run.map((w) => w.top)),
    bottom: Math.max(...run.map((w) => w.top + w.height)),
  };
}

// Every word of the label is read by pdftotext inside the box of the words it replaced (a point of slack).
function assertLabelInside(out, label, box) {
  const list = words(out).list;
  const parts = label.split(" ");
  const i = list.findIndex((w, k) => parts.every((p, j) => list[k + j]?.text === p && list[k + j].top >= box.top - 1 && list[k + j].top <= box.bottom));
  assert.ok(i >= 0, `pdftotext reads "${label}" on the line of its region`);
  for (const w of list.slice(i, i + parts.length)) {
    assert.ok(w.x >= box.x0 - 1 && w.x + w.width <= box.x1 + 1, `"${w.text}" at ${w.x}..${w.x + w.width} outside ${box.x0}..${box.x1}`);
    assert.ok(w.top >= box.top - 1 && w.top + w.height <= box.bottom + 1, `"${w.text}" outside the region's line`);
  }
}

test("typed names: the longer of two names is removed whole, labels are drawn inside their regions, no name is left", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openMemoInRedact(page);
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    await dialog.getByLabel("Names").fill("John, John Smith, Priya Raman, Ms Raman");
    await dialog.getByLabel("Replace John Smith with").fill("Person A");
    await dialog.getByLabel("Replace Priya Raman with").fill("Person B");
    await dialog.getByLabel("Replace Ms Raman with").fill("Person B");
    await dialog.getByRole("button", { name: "Find matches" }).click();
    const run = dialog.getByRole("button", { name: "Replace 4 occurrence(s) & verify" });
    await run.waitFor({ timeout: 30000 });
    const rows = await dialog.locator(".name-list-rows li").allInnerTexts();
    assert.deepEqual(
      rows.map((r) => /^(.*?) — (\d+) removable/.exec(r)?.slice(1)),
      ["John", "John Smith", "Priya Raman", "Ms Raman"].map((t) => [t, "1"]),
    );

    await run.click();
    const out = join(dir, "typed.pdf");
    const banner = await confirmAndPublish(
      page,
      out,
      /Permanently remove 4 occurrence\(s\) of 4 term\(s\) and replace 3 of them with a substitute label\?\n\n {2}John Smith → Person A {2}\(1 occurrence\(s\)\)/,
    );
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");
    await dialog.waitFor({ state: "detached" });
    for (const f of [out, out + ".audit.json", out + ".audit.html"]) assert.ok(existsSync(f), f);
    execFileSync("qpdf", ["--check", out]);

    // "John Smith" went whole, with "John" listed first: neither word is left anywhere.
    assertOnlyNamesGone(out, ["John", "Smith", "Priya", "Raman", "Ms"], ["Person", "A", "B"]);
    assertLabelInside(out, "Person A", sourceBox(["John", "Smith"]));
    assertLabelInside(out, "Person B", sourceBox(["Priya", "Raman"]));
    assertLabelInside(out, "Person B", sourceBox(["Ms", "Raman"]));
    const audit = JSON.parse(readFileSync(out + ".audit.json", "utf8"));
    assert.equal(audit.matter_profile, undefined);

    // A label the stamping font cannot draw is refused before any native command.
    const sent = commandLog(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByRole("button", { name: "Redact name list…" }).click();
    await dialog.getByLabel("Names").fill("Meridian");
    await dialog.getByLabel("Replace Meridian with").fill("Εταιρεία Α");
    await dialog.getByRole("button", { name: "Find matches" }).click();
    await dialog.getByRole("button", { name: "Replace 1 occurrence(s) & verify" }).click();
    const refusal = page.locator(".dialog-message");
    await refusal.waitFor();
    assert.equal(
      await refusal.innerText(),
      'Replacement refused — the standard stamping font can\'t encode: "Εταιρεία Α".\n\nKivora stamps substitute labels in a standard WinAnsi font (Helvetica) so the overlay can never reintroduce the removed text; non-Latin labels are outside it. Use a Latin-script label. Nothing was written.',
    );
    await page.getByRole("button", { name: "OK" }).click();
    assert.deepEqual(sent.filter((n) => /redact|candidate|delivery/.test(n)), []);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a profile made in the screen, exported, changed outside and imported after its preview is applied to the document", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openMemoInRedact(page);
    await page.getByLabel("Matter", { exact: true }).selectOption("Manage profiles…");
    const s = page.getByRole("dialog", { name: "Matter profiles" });
    await s.getByRole("button", { name: "New profile" }).click();
    await s.getByLabel("Profile name").fill("Raman matter");
    const addTerm = s.getByLabel("Add a term");
    await addTerm.fill("John Smith = Person A");
    await addTerm.press("Enter");
    await addTerm.fill("Priya Raman = Person B");
    await addTerm.press("Enter");
    await addTerm.fill("Wellington");
    await addTerm.press("Enter");
    await s.getByRole("button", { name: "+ alias" }).nth(0).click();
    await s.getByLabel("New alias for John Smith").fill("John");
    await s.getByLabel("New alias for John Smith").press("Enter");
    await s.getByRole("button", { name: "+ alias" }).nth(1).click();
    await s.getByLabel("New alias for Priya Raman").fill("Ms Raman");
    await s.getByLabel("New alias for Priya Raman").press("Enter");
    await s.getByLabel("New exclusion").fill("Wellington Court");
    await s.getByLabel("New exclusion").press("Enter");
    await s.getByRole("button", { name: "Save profile" }).click();
    await s.getByText("Fingerprint", { exact: true }).waitFor();

    const exported = join(dir, "Raman matter.kivora-profile.json");
    await answerDialog(exported);
    await s.getByRole("button", { name: "Export…" }).click();
    await s.getByText("Exported. The file contains the profile’s client names — share it only with people entitled to see them.").waitFor();
    // Another seat adds a term with Python's json module.
    execFileSync("python3", [
      "-c",
      "import json,sys\np=sys.argv[1]\nd=json.load(open(p))\n" +
        "d['profile']['terms'].append({'text':'Meridian','aliases':[],'case_sensitive':False,'whole_word':True,'regex':False,'label':'','code':''})\n" +
        "open(p,'w').write(json.dumps(d,indent=2,ensure_ascii=False))",
      exported,
    ]);
    await answerDialog(exported);
    await s.getByRole("button", { name: "Import…" }).click();
    const importing = page.getByRole("dialog", { name: "Import matter profile" });
    await importing.getByText("4 terms · 2 aliases · 1 exclusion").waitFor();
    assert.equal(await importing.getByLabel("Keep both — import as “Raman matter (2)”").isChecked(), true);
    await importing.getByRole("button", { name: "Import", exact: true }).click();
    await importing.waitFor({ state: "detached" });
    assert.equal(await s.getByLabel("Profile name").inputValue(), "Raman matter (2)");
    await s.getByRole("button", { name: "Close" }).click();
    await s.waitFor({ state: "detached" });

    // The imported profile is the matter; the name-list dialog starts with it.
    await page.getByLabel("Matter", { exact: true }).selectOption("Raman matter (2)");
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    assert.equal(await dialog.getByLabel("Matter profile").locator("option:checked").innerText(), "Raman matter (2)");
    await dialog.getByText(/^Sealed report will record this profile's fingerprint hmac-sha256:/).waitFor({ timeout: 20000 });
    await dialog.getByRole("button", { name: "Find matches" }).click();
    const run = dialog.getByRole("button", { name: "Replace 6 occurrence(s) & verify" });
    await run.waitFor({ timeout: 30000 });
    await dialog.getByText("1 match(es) of “Wellington” are inside the exclusion “Wellington Court” and stay visible").waitFor();
    await run.click();

    const out = join(dir, "profile.pdf");
    const banner = await confirmAndPublish(page, out, /1 occurrence\(s\) lie inside an exclusion from the matter profile and stay visible\./);
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");

    assertOnlyNamesGone(out, ["John", "Smith", "Priya", "Raman", "Ms", "Meridian"], ["Person", "A", "B"]);
    // The excluded occurrence stays; the other is gone.
    for (const [reader, text] of Object.entries(readers(out))) {
      const seen = Array.isArray(text) ? text.filter((w) => w === "Wellington").length : text.split("Wellington").length - 1;
      assert.equal(seen, 1, `${reader} reads Wellington ${seen} times`);
    }
    assertLabelInside(out, "Person A", sourceBox(["John", "Smith"]));

    // The audit report records the fingerprints matter_profile_effective answers for the profile as run.
    const list = await page.evaluate(() => window.__KIVORA__.invoke("matter_profiles_list", { knownCodeIds: [] }));
    const copy = list.profiles.find((p) => p.name === "Raman matter (2)");
    const stored = await page.evaluate((id) => window.__KIVORA__.invoke("matter_profile_get", { id }), copy.id);
    const effective = await page.evaluate(
      ([id, terms, exclusions]) => window.__KIVORA__.invoke("matter_profile_effective", { id, effectiveTerms: terms, effectiveExclusions: exclusions }),
      [copy.id, stored.terms, stored.exclusions],
    );
    const audit = JSON.parse(readFileSync(out + ".audit.json", "utf8"));
    assert.deepEqual(
      [audit.matter_profile.fingerprint, audit.matter_profile.effective_fingerprint, audit.matter_profile.edited, audit.matter_profile.exclusions_applied],
      [effective.fingerprint, effective.effective_fingerprint, false, 1],
    );
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("new boxes get the default code; a pending box stops a name-list run until it is cleared", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openMemoInRedact(page);
    await page.getByLabel("Default exemption code for new redactions").selectOption("PII");
    await page.locator(".code-chip").getByText("PII", { exact: true }).waitFor();
    // A box dragged over the title.
    const box = await page.locator("canvas").first().boundingBox();
    const { width, list } = words(memo);
    const title = list.find((w) => w.text === "Settlement");
    const s = box.width / width;
    await page.mouse.move(box.x + s * title.x, box.y + s * title.top);
    await page.mouse.down();
    await page.mouse.move(box.x + s * (title.x + title.width), box.y + s * (title.top + title.height), { steps: 4 });
    await page.mouse.up();
    await page.getByText("1 region", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Codes…", exact: true }).last().click();
    assert.equal(await page.getByLabel("Exemption code for the region on page 1, 1").inputValue(), "PII");

    const sent = commandLog(page);
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    await dialog.getByLabel("Names").fill("Priya Raman");
    await dialog.getByRole("button", { name: "Find matches" }).click();
    await dialog.getByRole("button", { name: "Redact 1 occurrence(s) & verify" }).click();
    const guard = page.getByRole("dialog", { name: "Apply your redactions first" });
    await guard.getByText(/^You have 1 pending redaction that hasn't been applied\. Saving now would leak/).waitFor();
    await guard.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(sent.filter((n) => /redact|candidate|delivery/.test(n)), []);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A copy of the memo under another name with a comment after its end (other bytes, the same pages): no
// review session an earlier test left for the memo is offered back.
function memoCopy(name) {
  const file = join(dir, name);
  writeFileSync(file, Buffer.concat([readFileSync(memo), Buffer.from(`\n% ${name}\n`)]));
  return file;
}

test("with Black bars chosen, the name list's regions are drawn as black bars", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openMemoInRedact(page, memoCopy("bars-memo.pdf"));
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    await dialog.getByLabel("Names").fill("Priya Raman");
    await dialog.getByRole("button", { name: "Find matches" }).click();
    await dialog.getByRole("button", { name: "Redact 1 occurrence(s) & verify" }).click();
    const out = join(dir, "bars.pdf");
    const banner = await confirmAndPublish(page, out);
    assert.equal(await banner.locator(".check-banner strong").textContent(), "Safe to Send");
    assertOnlyNamesGone(out, ["Priya"]);
    const shares = darkShares(out, sourceBox(["Priya", "Raman"]));
    for (const [renderer, share] of Object.entries(shares)) assert.ok(share > 0.97, `${renderer} draws ${share} of the region dark`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a search is voided as soon as the document changes, before anything is asked", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    await openMemoInRedact(page, memoCopy("changed-memo.pdf"));
    const sent = commandLog(page);
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    // Another document brought to the front, then its page turned from the menu.
    const changes = [
      [
        "another document in front",
        async () => {
          await answerDialog(join(dir, "other.pdf"));
          return post("/__kivora/test/emit", { event: "menu", payload: "open" });
        },
      ],
      ["the page turned", async () => post("/__kivora/test/emit", { event: "menu", payload: "page_rotate_right" })],
    ];
    libreOfficePdf(dir, "other", ["Priya Raman wrote again."], join(dir, "home"));
    for (const [what, change] of changes) {
      if (!(await dialog.isVisible())) {
        const open = page.getByRole("button", { name: "Redact name list…" });
        if (!(await open.isVisible())) await page.getByRole("button", { name: "Redact", exact: true }).click();
        await open.click();
      }
      await dialog.getByLabel("Names").fill("Priya Raman");
      await dialog.getByRole("button", { name: "Find matches" }).click();
      const run = dialog.getByRole("button", { name: "Redact 1 occurrence(s) & verify" });
      await run.waitFor({ timeout: 30000 });
      assert.match(await dialog.locator(".name-list-rows li").first().innerText(), /Priya Raman — 1 removable Replace with/);
      assert.deepEqual(await change(), {});
      await run.waitFor({ state: "detached", timeout: 20000 });
      if (await dialog.count()) assert.doesNotMatch(await dialog.innerText(), /removable/, what);
      assert.equal(await page.getByRole("dialog", { name: "Please confirm" }).count(), 0, what);
      // Dismiss whatever notice the change itself showed.
      const notice = page.getByRole("dialog").filter({ hasNot: page.getByLabel("Names") });
      if (await notice.count()) await notice.getByRole("button", { name: "OK" }).click();
    }
    assert.deepEqual(sent.filter((n) => /redact|candidate|delivery/.test(n)), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a profile's regular-expression row that the native search refuses: the name list says the regex search failed, and why", async () => {
  const { page, context, errors } = await newWindow(browser, origin, token);
  try {
    // 110,000 letters on one page: a one-letter pattern has more matches than the native search gives.
    execFileSync("python3", [join(here, "fixtures.py"), join(dir, "fixtures")]);
    await answerDialog(join(dir, "fixtures", "letters.pdf"));
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await settle(page);
    await page.getByRole("button", { name: "Redact", exact: true }).click();
    await page.getByLabel("Matter", { exact: true }).selectOption("Manage profiles…");
    const s = page.getByRole("dialog", { name: "Matter profiles" });
    await s.getByRole("button", { name: "New profile" }).click();
    await s.getByLabel("Profile name").fill("Letters matter");
    await s.getByLabel("Add a term").fill("[a-j]");
    await s.getByLabel("Add a term").press("Enter");
    await s.getByTitle(/^Regular expression\./).click();
    await s.getByRole("button", { name: "Save profile" }).click();
    await s.getByText("Fingerprint", { exact: true }).waitFor();
    await s.getByRole("button", { name: "Close" }).click();
    await s.waitFor({ state: "detached" });
    await page.getByLabel("Matter", { exact: true }).selectOption("Letters matter");
    await page.getByRole("button", { name: "Redact name list…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redact name list" });
    await dialog.getByText(/^Sealed report will record this profile's fingerprint/).waitFor({ timeout: 60000 });
    await dialog.getByRole("button", { name: "Find matches" }).click();
    await dialog.getByText("Regex search failed: more than 100000 regex matches; narrow the patterns", { exact: true }).waitFor({ timeout: 60000 });
    assert.ok(await dialog.getByRole("button", { name: /& verify$/ }).isDisabled(), "a run is offered after a failed search");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
