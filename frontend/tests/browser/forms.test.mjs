// The forms panel in Chromium against the real dispatcher (the loopback test server), over an AcroForm made
// by PyMuPDF at test time: text, check box, radio and choice values filled, applied and saved, read back by
// qpdf and PyMuPDF; flattening refused where a value has no appearance and would be lost; an XFA form
// refused with its alert and every control disabled.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { postJson, settle } from "./harness.mjs";
import { newWindow, startInFolder } from "./documents.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let env;
let form;
let xfa;

const post = (path, body) => postJson(env.origin, env.token, path, body);

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), "kivora-forms-"));
  form = join(dir, "form.pdf");
  xfa = join(dir, "xfa.pdf");
  for (const [file, kind] of [[form, "plain"], [xfa, "xfa"]]) execFileSync("/usr/bin/python3", [join(here, "form_fixtures.py"), file, kind], { stdio: "ignore" });
  env = await startInFolder(dir, 300);
});

after(async () => {
  await env?.close();
});

async function openWithForms(file) {
  const { page, context, errors } = await newWindow(env.browser, env.origin, env.token);
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [file] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await settle(page);
  assert.deepEqual(await post("/__kivora/test/emit", { event: "menu", payload: "panel_form" }), {});
  const panel = page.getByRole("complementary", { name: "Form fields" });
  await panel.getByRole("heading", { name: "Form fields (5)" }).waitFor({ timeout: 20000 });
  return { page, context, errors, panel };
}

// Apply has ended once the panel's buttons are enabled again.
async function applied(page, panel) {
  await settle(page);
  await panel.getByRole("button", { name: "Apply" }).and(page.locator(":enabled")).waitFor({ timeout: 20000 });
}

async function save(page, out) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.locator(".file-name", { hasText: out.slice(out.lastIndexOf("/") + 1) }).waitFor({ timeout: 20000 });
}

// The values of the fields as qpdf's JSON gives them (one entry per widget), and as PyMuPDF reads them.
function qpdfValues(file) {
  const json = JSON.parse(execFileSync("qpdf", ["--json=2", "--json-key=acroform", file]).toString());
  return Object.fromEntries(json.acroform.fields.map((f) => [f.fullname, f.value]));
}
function pymupdfValues(file) {
  const script = "import fitz,sys,json\ndoc=fitz.open(sys.argv[1])\npage=doc[0]\nprint(json.dumps({w.field_name: w.field_value for w in page.widgets()}))";
  // The first line: this PyMuPDF build writes warnings about its own bindings to standard output at exit.
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, file], { stdio: ["ignore", "pipe", "ignore"] }).toString().split("\n")[0]);
}

test("text, check box, radio and choice values are applied and saved, as qpdf and PyMuPDF read them", async () => {
  const { page, context, errors, panel } = await openWithForms(form);
  try {
    await panel.getByLabel("Name").fill("Jane Citizen");
    await panel.getByLabel("Agree").check();
    await panel.getByLabel("Colour").selectOption("Blue");
    await panel.getByLabel("Country").selectOption("Chile");
    await panel.getByRole("button", { name: "Apply" }).click();
    await applied(page, panel);
    const out = join(dirname(form), "filled.pdf");
    await save(page, out);
    execFileSync("qpdf", ["--check", out]);
    assert.deepEqual(qpdfValues(out), { Name: "u:Jane Citizen", Notes: null, Agree: "/Yes", Colour: "/Blue", Country: "u:Chile" });
    const read = pymupdfValues(out);
    assert.equal(read.Name, "Jane Citizen");
    assert.equal(read.Agree, "Yes");
    assert.equal(read.Colour, "Blue");
    assert.equal(read.Country, "Chile");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("flattening is refused when a value has no appearance and would be lost; the value is still saved", async () => {
  const { page, context, errors, panel } = await openWithForms(form);
  try {
    await panel.getByLabel("Notes").fill("Привет");
    await panel.getByLabel("Flatten").check();
    await panel.getByRole("button", { name: "Apply" }).click();
    const notice = page.getByRole("dialog").filter({ hasText: "The form was NOT flattened" });
    await notice.waitFor({ timeout: 20000 });
    const text = await notice.innerText();
    assert.match(text, /1 value\(s\) were saved but can't be drawn with the standard form font \(non-Latin characters\): Notes\./);
    assert.match(text, /flattening bakes each field's on-screen appearance into the page, and those values have none, so they would have been lost for good\./);
    await notice.getByRole("button", { name: "OK" }).click();
    await applied(page, panel);
    const out = join(dirname(form), "not-flattened.pdf");
    await save(page, out);
    execFileSync("qpdf", ["--check", out]);
    const values = qpdfValues(out);
    assert.equal(values.Notes, "u:Привет");
    assert.deepEqual(Object.keys(values).sort(), ["Agree", "Colour", "Country", "Name", "Notes"]);
    assert.equal(pymupdfValues(out).Notes, "Привет");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("an XFA form is shown with its alert and every control disabled, and cannot be applied", async () => {
  const { context, errors, panel } = await openWithForms(xfa);
  try {
    const alert = panel.getByRole("alert");
    assert.equal(
      await alert.innerText(),
      "This form carries XFA (XML Forms Architecture) data alongside its AcroForm fields. Kivora cannot write the XFA copy, so filling it here would leave the two copies disagreeing about the answers. Fill it in a PDF reader that supports XFA forms instead.",
    );
    for (const label of ["Name", "Notes", "Agree", "Colour", "Country"]) assert.equal(await panel.getByLabel(label).isDisabled(), true, label);
    assert.equal(await panel.getByRole("button", { name: "Apply" }).count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
