// Browser tests of the check screen: the built front end against the real dispatcher over the loopback test
// server, on files written by check_fixtures.py (Python, then qpdf). A plain file must come back Safe to
// Send and every file of the known-bad set must not; a saved report and certificate land beside the file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, startServer, loadWindow } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const KNOWN_BAD = ["javascript", "hidden_layer", "comment", "undrawn_form", "black_box", "attached"];
let server;
let origin;
let token;
let browser;
let fixtures;
let data;

async function post(path, body) {
  const r = await fetch(origin + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token },
    body: JSON.stringify(body),
  });
  return r.json();
}

// The desktop shell sees a click in the window itself; the test server is told of the click that follows.
const userClick = async () => assert.deepEqual(await post("/__kivora/test/user-action", {}), {});

before(async () => {
  data = mkdtempSync(join(tmpdir(), "kivora-check-data-"));
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 300, { XDG_DATA_HOME: data }));
  fixtures = mkdtempSync(join(tmpdir(), "kivora-check-"));
  execFileSync("python3", [join(here, "check_fixtures.py"), fixtures]);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill("SIGTERM");
  for (const dir of [fixtures, data]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// A window whose PDFs open on the check screen ("Always open PDFs in Edit" off).
async function checkWindow() {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.addInitScript(() => window.localStorage.setItem("kivora.alwaysOpenInEdit", "false"));
  const page = await context.newPage();
  page.on("request", (request) => {
    if (!request.url().startsWith(origin)) throw new Error(`unexpected request ${request.url()}`);
  });
  await loadWindow(page, origin, token);
  await page.getByText("Drop a PDF or .eml email here").waitFor({ timeout: 10000 });
  return { page, context };
}

// Opens the fixture through the Open dialog and waits for the screen's final state.
async function check(page, name) {
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [join(fixtures, name)] }), {});
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("tab", { name: `Check · ${name}` }).waitFor();
  const screen = page.locator(".check-screen:not([data-phase='running'])");
  await screen.waitFor({ timeout: 60000 });
  return {
    phase: await screen.getAttribute("data-phase"),
    look: await screen.getAttribute("data-look"),
    banner: await page.locator(".check-banner strong").textContent(),
  };
}

test("a plain file written by qpdf is Safe to Send; its sealed report and certificate are saved beside it", async () => {
  const { page, context } = await checkWindow();
  try {
    const shown = await check(page, "plain.pdf");
    assert.deepEqual(shown, { phase: "done", look: "safe", banner: "Safe to Send" });
    await page.getByText("WHAT WAS CHECKED").waitFor();
    assert.match(await page.locator(".check-file").textContent(), /^plain\.pdf · 1 page · \d+ (B|KB)$/);
    assert.match(await page.locator(".check-status").textContent(), /^Checked \d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d · Kivora 5\.5\.0 · sha256 [0-9a-f]{8}…[0-9a-f]{8}$/);

    await userClick();
    await page.getByRole("button", { name: "Save sealed report…" }).click();
    await page.getByText("Saved plain.pdf.kivora-check.json").waitFor();
    assert.ok(existsSync(join(fixtures, "plain.pdf.kivora-check.json")));
    await userClick();
    await page.getByRole("button", { name: "Save certificate…" }).click();
    await page.getByText("Saved plain.pdf.kivora-check.pdf").waitFor();
    const text = execFileSync("pdftotext", [join(fixtures, "plain.pdf.kivora-check.pdf"), "-"]).toString();
    assert.match(text, /Result: Safe to Send/);
  } finally {
    await context.close();
  }
});

test("saving after the file changed on disk says so and writes nothing", async () => {
  const { page, context } = await checkWindow();
  try {
    copyFileSync(join(fixtures, "plain.pdf"), join(fixtures, "changing.pdf"));
    assert.equal((await check(page, "changing.pdf")).look, "safe");
    appendFileSync(join(fixtures, "changing.pdf"), "\n% a later edit\n");
    await userClick();
    await page.getByRole("button", { name: "Save sealed report…" }).click();
    await page.getByText("Could not save: The file changed after it was checked. Check it again before saving.").waitFor();
    assert.ok(!existsSync(join(fixtures, "changing.pdf.kivora-check.json")));
  } finally {
    await context.close();
  }
});

for (const name of KNOWN_BAD) {
  test(`${name}.pdf of the known-bad set is not Safe to Send`, async () => {
    const { page, context } = await checkWindow();
    try {
      const shown = await check(page, `${name}.pdf`);
      assert.equal(shown.phase, "done");
      assert.notEqual(shown.look, "safe", JSON.stringify(shown));
      assert.notEqual(shown.banner, "Safe to Send");
    } finally {
      await context.close();
    }
  });
}

test("a check of a path the page was never given answers the read gate's refusal", async () => {
  const { page, context } = await checkWindow();
  try {
    const answer = await page.evaluate(async (path) => {
      try {
        return await window.__KIVORA__.invoke("check_pdf", { path });
      } catch (e) {
        return String(e?.message ?? e);
      }
    }, join(fixtures, "never-opened.pdf"));
    assert.match(String(answer), /read refused: this path was not approved/);
  } finally {
    await context.close();
  }
});
