// Browser tests of the matter profiles screen: Debian's Chromium drives the screen (built from the sources
// into one script and mounted over the served page) against the real dispatcher of the loopback test
// server, whose file dialogs answer what each test scripts. Profiles live in a temporary data folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, appendFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";
import { startServer, loadWindow } from "./harness.mjs";

const frontendDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const serverProgram = process.env.KIVORA_LOOPBACK_SERVER;
let server;
let origin;
let token;
let browser;
let page;
let work;

async function dialogAnswers(paths) {
  const r = await fetch(origin + "/__kivora/test/dialog-answers", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token },
    body: JSON.stringify({ paths }),
  });
  assert.equal(r.status, 200);
}

function pageInvoke(name, args) {
  return page.evaluate(([n, a]) => window.__KIVORA__.invoke(n, a), [name, args]);
}

before(async () => {
  assert.ok(serverProgram, "KIVORA_LOOPBACK_SERVER must name the loopback server program");
  work = mkdtempSync(join(tmpdir(), "kivora-profiles-screen-"));
  await build({
    configFile: false,
    root: frontendDir,
    logLevel: "silent",
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: join(work, "harness"),
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: join(frontendDir, "tests/browser/profiles/harness.tsx"),
        formats: ["iife"],
        name: "KivoraProfilesHarness",
        fileName: () => "harness.js",
      },
    },
  });
  ({ child: server, origin, token } = await startServer(serverProgram, 120, { KIVORA_DATA_DIR: join(work, "data") }));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
  });
  // The harness script is added inline, which the page's own policy would refuse.
  const context = await browser.newContext({ bypassCSP: true, viewport: { width: 1400, height: 1000 } });
  page = await context.newPage();
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) throw new Error(`unexpected request ${request.url()}`);
  });
  await loadWindow(page, origin, token);
  await page.getByRole("heading", { name: "Kivora" }).waitFor({ timeout: 10000 });
  await page.addScriptTag({ path: join(work, "harness", "harness.js") });
  for (const sheet of readdirSync(join(work, "harness")).filter((f) => f.endsWith(".css")))
    await page.addStyleTag({ path: join(work, "harness", sheet) });
  await page.evaluate(() => window.__mountMatterPieces());
  await page.getByLabel("Matter", { exact: true }).waitFor({ timeout: 10000 });
  await page.getByLabel("Matter", { exact: true }).selectOption("Manage profiles…");
  await page.getByRole("dialog", { name: "Matter profiles" }).waitFor({ timeout: 10000 });
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  if (work) rmSync(work, { recursive: true, force: true });
});

const screen = () => page.getByRole("dialog", { name: "Matter profiles" });

test("a profile made in the screen is saved, exported, changed outside and imported with Keep both", async () => {
  const s = screen();
  await s.getByText("No profiles yet.").waitFor();
  await s.getByRole("button", { name: "New profile" }).click();
  await s.getByLabel("Profile name").fill("Acme v. Example");
  const addTerm = s.getByLabel("Add a term");
  await addTerm.fill("Jane Citizen = Person A");
  await addTerm.press("Enter");
  // A typed but not added term counts as an unsaved change.
  await addTerm.fill("John Smith");
  assert.equal(await s.getByRole("button", { name: "Import…" }).isDisabled(), true);
  await s.getByText("Save or discard your changes first.").waitFor();
  await s.getByRole("button", { name: "+ Add term" }).click();
  await addTerm.fill("jane citizen");
  await addTerm.press("Enter");
  await s.getByText("1 duplicate line skipped — already in this profile.").waitFor();
  await s.getByLabel("New exclusion").fill("Example Court");
  await s.getByLabel("New exclusion").press("Enter");
  await s.getByLabel("Default code for new redactions").selectOption("PII");
  assert.equal(await s.getByLabel("Term 1").inputValue(), "Jane Citizen");
  assert.equal(await s.getByLabel("Replace Jane Citizen with").inputValue(), "Person A");

  await s.getByRole("button", { name: "Save profile" }).click();
  await s.getByText("Fingerprint", { exact: true }).waitFor();
  const listed = await pageInvoke("matter_profiles_list", { knownCodeIds: ["PII"] });
  assert.equal(listed.profiles.length, 1);
  const saved = listed.profiles[0];
  assert.deepEqual([saved.name, saved.term_count, saved.used_codes], ["Acme v. Example", 2, ["PII"]]);
  const shown = `hmac-sha256:${saved.fingerprint.slice(0, 8)}…${saved.fingerprint.slice(-8)}`;
  await s.getByText(shown).waitFor();
  assert.equal(await s.getByRole("button", { name: "New profile" }).isDisabled(), false);
  await page.screenshot({ path: join(process.env.KIVORA_TEST_ARTIFACTS ?? work, "matter-profiles-screen.png") });

  // Export to the path the save dialog answers.
  const exported = join(work, "Acme v. Example.kivora-profile.json");
  await dialogAnswers([exported]);
  await s.getByRole("button", { name: "Export…" }).click();
  await s.getByText("Exported. The file contains the profile’s client names — share it only with people entitled to see them.").waitFor();
  const file = JSON.parse(readFileSync(exported, "utf8"));
  assert.deepEqual(file.codes, [{ id: "PII", label: "Personal information" }]);
  assert.deepEqual(
    file.profile.terms.map((t) => [t.text, t.label, t.whole_word]),
    [
      ["Jane Citizen", "Person A", true],
      ["John Smith", "", true],
    ],
  );

  // Another seat adds a term with Python's json module.
  execFileSync("python3", [
    "-c",
    "import json,sys\np=sys.argv[1]\nd=json.load(open(p))\n" +
      "d['profile']['terms'].append({'text':'Robert Roe','aliases':['R. Roe'],'case_sensitive':False,'whole_word':True,'regex':False,'label':'Person B','code':''})\n" +
      "open(p,'w').write(json.dumps(d,indent=2,ensure_ascii=False))",
    exported,
  ]);

  await dialogAnswers([exported]);
  await s.getByRole("button", { name: "Import…" }).click();
  const dialog = page.getByRole("dialog", { name: "Import matter profile" });
  await dialog.getByText("3 terms · 1 alias · 1 exclusion").waitFor();
  await dialog.getByText("A profile with this name already exists").waitFor();
  assert.equal(await dialog.getByLabel("Keep both — import as “Acme v. Example (2)”").isChecked(), true);
  const previewFingerprint = await dialog.locator("code").innerText();

  // The file changes between the preview and the import: the import is refused and reviewed again.
  appendFileSync(exported, "\n");
  await dialog.getByRole("button", { name: "Import", exact: true }).click();
  await dialog.getByText("The file or the profiles changed since the preview — review the import again").waitFor();
  await dialog.getByRole("button", { name: "Review again" }).click();
  await dialog.getByText("3 terms · 1 alias · 1 exclusion").waitFor();
  await dialog.getByRole("button", { name: "Import", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  const after = await pageInvoke("matter_profiles_list", { knownCodeIds: ["PII"] });
  assert.deepEqual(
    after.profiles.map((p) => [p.name, p.term_count]),
    [
      ["Acme v. Example", 2],
      ["Acme v. Example (2)", 3],
    ],
  );
  const copy = after.profiles[1];
  assert.equal(previewFingerprint, `hmac-sha256:${copy.fingerprint.slice(0, 8)}…${copy.fingerprint.slice(-8)}`);
  assert.equal(await s.getByLabel("Profile name").inputValue(), "Acme v. Example (2)");
});

test("an import whose new code this device cannot take is stopped before the commit", async () => {
  const s = screen();
  const stored = await pageInvoke("matter_profiles_list", { knownCodeIds: [] });
  const source = await pageInvoke("matter_profile_get", { id: stored.profiles[0].id });
  const incoming = {
    ...source,
    id: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
    name: "Lower-case code",
    terms: [{ ...source.terms[0], code: "x1" }],
    defaults: { code: "", unlabelled: "blackbox" },
  };
  const path = join(work, "lower.json");
  writeFileSync(path, JSON.stringify({ profile: incoming, codes: [{ id: "x1", label: "Lower" }] }, null, 2));
  await dialogAnswers([path]);
  await s.getByRole("button", { name: "Import…" }).click();
  const dialog = page.getByRole("dialog", { name: "Import matter profile" });
  await dialog.getByText("1 exemption code will be added to this device: x1 — Lower. Existing codes are never renamed by an import.").waitFor();
  await dialog.getByRole("button", { name: "Import", exact: true }).click();
  await dialog
    .getByText(
      "This file cannot be imported: code x1 cannot be added (Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).)",
    )
    .waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  const after = await pageInvoke("matter_profiles_list", { knownCodeIds: [] });
  assert.equal(after.profiles.length, stored.profiles.length);
});

test("the Matter choice sets the default code; codes are managed with their usage; deleting the active matter clears it", async () => {
  const s = screen();
  await s.getByRole("button", { name: "Close" }).click();
  await s.waitFor({ state: "detached" });
  const matter = page.getByLabel("Matter", { exact: true });
  await matter.selectOption("Acme v. Example");
  await page.getByTestId("default-code").getByText("PII").waitFor();
  assert.equal(await page.locator(".code-chip").first().innerText(), "PII");

  await page.getByRole("button", { name: "Codes…" }).click();
  const codes = page.getByRole("dialog", { name: "Exemption codes" });
  await codes.getByText("Used by 2 profiles").waitFor();
  const removePii = codes.getByRole("button", { name: "Remove PII" });
  assert.equal(await removePii.isDisabled(), true);
  assert.equal(
    await removePii.getAttribute("title"),
    "In use by: Acme v. Example, Acme v. Example (2). Remove it from those profiles first.",
  );
  await codes.getByLabel("New code id").fill("OCR");
  await codes.getByLabel("New code label").fill("Recognised");
  await codes.getByRole("button", { name: "Add" }).click();
  await codes.getByText('"OCR" is a reserved provenance token and can\'t be used as an exemption code.').waitFor();
  await codes.getByLabel("New code id").fill("foi_s22");
  await codes.getByLabel("New code label").fill("Deliberative process");
  await codes.getByRole("button", { name: "Add" }).click();
  await codes.getByText("FOI_S22", { exact: true }).waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("kivora.exemptionCodes.v1")));
  assert.deepEqual(stored.at(-1), { id: "FOI_S22", label: "Deliberative process", builtIn: false });
  await codes.getByRole("button", { name: "Remove FOI_S22" }).click();
  await codes.getByText("FOI_S22", { exact: true }).waitFor({ state: "detached" });
  await codes.getByRole("button", { name: "Done" }).click();

  await matter.selectOption("Manage profiles…");
  await s.getByRole("button", { name: /^Acme v\. Example\s*Active\s*2 terms/ }).click();
  await s.getByLabel("Profile name").waitFor();
  assert.equal(await s.getByLabel("Profile name").inputValue(), "Acme v. Example");
  await s.getByRole("button", { name: "Delete profile…" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete “Acme v. Example”?" });
  await confirm.getByRole("button", { name: "Delete profile" }).click();
  await confirm.waitFor({ state: "detached" });
  await s.getByText("Select a profile, or create a new one.").waitFor();
  await s.getByRole("button", { name: "Close" }).click();
  assert.equal(await matter.inputValue(), "");
  assert.equal(await page.getByTestId("default-code").innerText(), "PII");
});

test("the name-list dialog: the profile's fingerprints follow its rows 250 ms after the last change; typed names and labels", async () => {
  const saved = await pageInvoke("matter_profile_save", {
    profile: {
      schema: "kivora.matter-profile/v1",
      id: "",
      name: "Smith matter",
      salt: "",
      terms: ["Smith family", "Ann Lee", "Bob Roe"].map((text, i) => ({
        text,
        aliases: i === 0 ? ["smith"] : [],
        case_sensitive: false,
        whole_word: true,
        regex: false,
        label: "",
        code: "",
      })),
      exclusions: ["Smith & Co lawyers"],
      defaults: { code: "", unlabelled: "blackbox" },
      created_at: "",
      updated_at: "",
    },
    knownCodeIds: [],
  });
  const short = (f) => `hmac-sha256:${f.slice(0, 8)}…${f.slice(-8)}`;
  const effectiveCalls = () =>
    page.evaluate(() => window.__commandLog.filter(([name]) => name === "matter_profile_effective").map(([, at]) => at));
  await page.evaluate((id) => window.__mountNameList(id), saved.profile.id);
  const dialog = page.getByRole("dialog", { name: "Redact name list" });
  await dialog.getByText(`Sealed report will record this profile's fingerprint ${short(saved.fingerprint)}`, { exact: true }).waitFor();
  await dialog.getByText("Its 1 exclusion is left in place.", { exact: false }).waitFor();

  await dialog.getByLabel("Add a name for this document").fill("SMITH");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.getByText("“SMITH” is already in this profile.").waitFor();

  // Two removals in quick succession ask once, 250 ms after the second.
  const before = (await effectiveCalls()).length;
  const lastChange = await page.evaluate(async () => {
    const remove = (name) => document.querySelector(`button[aria-label="Remove ${name}"]`).click();
    remove("Bob Roe");
    await new Promise((r) => setTimeout(r, 50));
    remove("Ann Lee");
    return performance.now();
  });
  await dialog.getByText(/— edited for this document$/).waitFor();
  const calls = await effectiveCalls();
  assert.equal(calls.length, before + 1);
  assert.ok(calls.at(-1) >= lastChange + 200, `asked ${calls.at(-1) - lastChange} ms after the last change`);
  const effective = await pageInvoke("matter_profile_effective", {
    id: saved.profile.id,
    effectiveTerms: [saved.profile.terms[0]],
    effectiveExclusions: saved.profile.exclusions,
  });
  assert.equal(effective.edited, true);
  await dialog.getByText(`Sealed report will record this profile's fingerprint ${short(effective.effective_fingerprint)} — edited for this document`).waitFor();

  // Typed names: the longer name is searched whole, labels stop at 64 characters.
  await dialog.getByLabel("Matter profile").selectOption("");
  await dialog.getByLabel("Names").fill("John, John Smith");
  const label = dialog.getByLabel("Replace John Smith with");
  await label.pressSequentially("P".repeat(65));
  assert.equal((await label.inputValue()).length, 64);
  await page.evaluate(() => {
    window.__nameListAnswer = { counts: [["John Smith", { removable: 1, ocr: 0 }], ["John", { removable: 1, ocr: 1 }]], removable: 2, skippedPages: [2] };
  });
  await dialog.getByRole("button", { name: "Find matches" }).click();
  await dialog.getByRole("button", { name: "Replace 2 occurrence(s) & verify" }).waitFor();
  await dialog.getByText("⚠ 1 rotated page(s) skipped (3). Redact those manually.").waitFor();
  await dialog.getByText("+ 1 via OCR (image text — not removed; verified removal only covers born-digital text)").waitFor();
  const requests = await page.evaluate(() => window.__nameListRequests);
  assert.deepEqual(requests.at(-1).terms, ["John", "John Smith"]);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
});
