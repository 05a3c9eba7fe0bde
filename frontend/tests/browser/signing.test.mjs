// The sign panel in Chromium against the real dispatcher (the loopback test server): a P-256 certificate and
// PKCS#8 key made by `openssl req` are pasted and imported, a mismatched pair is refused, and the open
// document is signed into a copy judged by poppler's pdfsig and qpdf. The pasted key must leave the panel
// once it is imported. The Sealing settings then replace the seal key and remove both keys.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { postJson, settle } from "./harness.mjs";
import { newWindow, startInFolder } from "./documents.mjs";

let env;
let doc;
let cert;
let key;
let otherKey;

// A certificate and its unencrypted PKCS#8 key; the key's base64 body stands for it in the checks.
function makePair(dir, name, cn) {
  const keyPath = join(dir, `${name}.key.pem`);
  const certPath = join(dir, `${name}.cert.pem`);
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", keyPath, "-out", certPath, "-subj", `/CN=${cn}`, "-days", "2"], { stdio: "ignore" });
  return { cert: readFileSync(certPath, "utf8"), key: readFileSync(keyPath, "utf8") };
}

const keyBody = (pem) => pem.split("\n").filter((l) => l && !l.startsWith("-----")).join("");

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), "kivora-signing-"));
  ({ cert, key } = makePair(dir, "signer", "Kivora Test Signer"));
  otherKey = makePair(dir, "other", "Someone Else").key;
  doc = join(dir, "Brief.PDF");
  execFileSync("/usr/bin/python3", ["-c", "import fitz,sys\nd=fitz.open()\nd.new_page().insert_text((72,72),'Signed brief')\nd.save(sys.argv[1])", doc]);
  env = await startInFolder(dir, 300);
});

after(async () => {
  await env?.close();
});

test("a pasted certificate and key import, the key leaves the panel, and the signed copy verifies", async () => {
  const { page, context, errors } = await newWindow(env.browser, env.origin, env.token);
  const post = (path, body) => postJson(env.origin, env.token, path, body);
  try {
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [doc] }), {});
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await settle(page);

    await page.getByRole("button", { name: "More ▾" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Sign document (PAdES)", checked: false }).click();
    const panel = page.getByRole("complementary", { name: "Sign document" });
    const chainField = panel.getByLabel("Certificate chain (PEM)");
    const keyField = panel.getByLabel("Private key (PKCS#8 PEM)");
    const importButton = panel.getByRole("button", { name: "Import certificate" });
    assert.equal(await importButton.isDisabled(), true);

    // A key change is made for a click the desktop shell sees (the test server is told of it) and the
    // user's yes in the program's own box.
    const userSays = async (label) => {
      assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
      assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: [label] }), {});
    };
    // A key that belongs to another certificate is refused, and stays in the field to be corrected.
    await chainField.fill(cert);
    await keyField.fill(otherKey);
    await userSays("Import");
    await importButton.click();
    const refusal = page.getByRole("dialog").locator(".dialog-message");
    await refusal.waitFor();
    assert.match(await refusal.innerText(), /^Could not import certificate: the private key does not match/);
    await page.getByRole("dialog").getByRole("button", { name: "OK" }).click();
    assert.equal(await keyField.inputValue(), otherKey);

    await keyField.fill(key);
    await userSays("Import");
    await importButton.click();
    await panel.getByText("Signing as Kivora Test Signer · ").waitFor();
    assert.equal(await keyField.count(), 0);
    const held = await page.evaluate(() => document.documentElement.outerHTML + JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.equal(held.includes(keyBody(key)), false);
    assert.equal(held.includes(keyBody(otherKey)), false);

    const out = join(env.dir, "Brief.signed.pdf");
    // Signing asks in the program's own box, which names the document and the signed copy.
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [out] }), {});
    assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Sign"] }), {});
    await panel.getByRole("button", { name: "Sign & save…" }).click();
    await panel.getByText(`Saved to ${out}`).waitFor({ timeout: 20000 });
    await panel.getByText("Not timestamped").waitFor();
    assert.ok(existsSync(out));

    const sig = spawnSync("pdfsig", [out], { encoding: "utf8" });
    assert.match(sig.stdout, /Signature is Valid\./, sig.stdout + sig.stderr);
    const check = spawnSync("qpdf", ["--check", out], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);

    // Closing the panel and opening it again shows the imported certificate, with no key field.
    await page.getByRole("button", { name: "More ▾" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Sign document (PAdES)", checked: true }).click();
    assert.equal(await panel.count(), 0);

    // The Sealing settings replace the seal key, then remove both keys: signing then has no key to use.
    await post("/__kivora/test/emit", { event: "menu", payload: "settings" });
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Sealing" }).click();
    await settings.getByRole("button", { name: "Create new signing key" }).click();
    await userSays("Create new key");
    await page.getByRole("dialog", { name: "Create a new signing key?" }).getByRole("button", { name: "Create new key" }).click();
    await settings.getByText(/^New signing key created\. Its fingerprint is .*\. Anyone who recorded the old fingerprint should be told\.$/).waitFor();
    assert.equal(await page.getByRole("dialog", { name: "Create a new signing key?" }).count(), 0);
    // The program asks natively before it removes the keys; the page asks nothing of its own.
    await userSays("Remove signing keys");
    await settings.getByRole("button", { name: "Remove signing keys from this machine" }).click();
    await settings.getByText("Signing keys removed from this machine.").waitFor();
    const asked = await (await fetch(env.origin + "/__kivora/test/message-boxes", { headers: { "X-Kivora-Token": env.token } })).json();
    assert.deepEqual(
      asked.map((b) => b.title),
      ["Import this signing certificate?", "Import this signing certificate?", "Sign this document?", "Create a new signing key?", "Remove the signing keys stored on this machine?"],
    );
    await settings.getByRole("button", { name: "Close" }).click();

    await page.getByRole("button", { name: "More ▾" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Sign document (PAdES)", checked: false }).click();
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [join(env.dir, "again.pdf")] }), {});
    await panel.getByRole("button", { name: "Sign & save…" }).click();
    await refusal.waitFor();
    assert.match(await refusal.innerText(), /^Signing failed: no signing certificate imported yet/);
    assert.equal(existsSync(join(env.dir, "again.pdf")), false);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
