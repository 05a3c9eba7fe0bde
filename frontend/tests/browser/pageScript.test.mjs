// What script running in the page can do on its own with the commands that seal, write, print or change
// keys, through the real dispatcher of the loopback test server: every call here is one the page's script
// could make itself, with no click the window saw unless a test says so (the test server is then told of
// the click, as the desktop shell sees one). The user's folder is chosen once, in a folder dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { execFileSync } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { invokeCommand, postJson, startServer } from "./harness.mjs";

let dir;
let server;
let origin;
let token;
let chosen; // the output folder the user chose
const USERS = "%PDF-1.4 the user's own document, unredacted\n";

const invoke = (name, args) => invokeCommand(origin, token, name, args);
const post = (path, body) => postJson(origin, token, path, body);
// The command's refusal text, or "answered".
const refusal = (name, args) =>
  invoke(name, args).then(
    () => "answered",
    (e) => e.message,
  );
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
// A command answering bytes, as the page receives them.
async function invokeBytes(name, args) {
  const r = await fetch(origin + "/__kivora/ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kivora-Token": token, Origin: origin },
    body: JSON.stringify({ name, args }),
  });
  assert.equal(r.headers.get("content-type"), "application/octet-stream", name);
  return new Uint8Array(await r.arrayBuffer());
}
let sealedOutput; // the output the responsiveness test publishes

// A one-page PDF with a line to remove and a line that stays (a standard font: no machine font is read).
async function letter() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText("Secret Name", { x: 72, y: 700, size: 14, font });
  page.drawText("Kept words", { x: 72, y: 500, size: 14, font });
  return doc.save();
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "kivora-page-script-"));
  const home = join(dir, "home");
  mkdirSync(home, { mode: 0o700 });
  mkdirSync(join(dir, "data"), { mode: 0o700 });
  ({ child: server, origin, token } = await startServer(process.env.KIVORA_LOOPBACK_SERVER, 300, {
    KIVORA_DATA_DIR: join(dir, "data"),
    KIVORA_STATE_DIR: join(home, ".kivora"),
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
  }));
  chosen = join(dir, "chosen");
  mkdirSync(chosen);
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [chosen] }), {});
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  assert.equal(await invoke("pick_save_dir", {}), chosen);
});

after(() => {
  server?.kill("SIGTERM");
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A manifest text of one in-progress run recording output as produced with the given digest.
function manifestRecording(output, digest) {
  const row = {
    index: 0,
    source: { name: "brief.pdf", sha256: "1".repeat(64), bytes: 1000, pages: 1 },
    disposition: "produced",
    reason: null,
    output: {
      name: output,
      sha256: digest,
      sealed: true,
      all_passed: true,
      audit_overall: "pass",
      audit_schema: "kivora.audit/v2",
      audit_log: output + ".audit.json",
      seal_public_key: null,
      warnings_count: 0,
      occurrences_removed: 1,
      labels_applied: 0,
      exclusions_applied: 0,
      sidecars_missing: false,
    },
    bates: null,
  };
  return JSON.stringify({
    schema: "kivora.batch/v2",
    run: {
      id: "0b6f3c1e-6a39-4c6b-9a57-2f0e4f0d2c11",
      started_at: "2026-01-05T09:00:00.000Z",
      finished_at: null,
      status: "in_progress",
      app_version: "",
      engine_commit: "",
      decision_channel: "human-desktop",
      one_time_key: false,
      files_planned: 1,
      resumes: null,
    },
    source_dir: "in",
    output_dir: "chosen",
    terms: { count: 1, case_sensitive_terms: 0, whole_word_terms: 0, regex_terms: 0, substitutions: 0, exclusions: 0, mac: null },
    matter_profile: null,
    bates: null,
    naming: { template: "{name}.redacted", pinned_date: "2026-01-05" },
    files: [row],
    totals: {
      files: 1,
      produced: 1,
      already_produced: 0,
      no_occurrences: 0,
      not_searchable: 0,
      unresolved: 0,
      skipped_encrypted: 0,
      failed: 0,
      cancelled: 0,
      needs_you: 0,
    },
  });
}

test("the program seals no record of an output it did not produce, and a record admits no file for reading", async () => {
  const victim = join(chosen, "brief.redacted.pdf");
  writeFileSync(victim, USERS);
  const terms = [{ text: "Secret", label: "", case_sensitive: false, whole_word: false, regex: false }];
  // A run the user started with these terms.
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  await invoke("batch_terms_mac", { terms, exclusions: [] });
  // The page's record of the user's own file as a verified output, with that file's true digest.
  const answer = await refusal("write_batch_manifest", {
    outputDir: chosen,
    manifestJson: manifestRecording("brief.redacted.pdf", sha256(readFileSync(victim))),
    terms,
    exclusions: [],
  });
  assert.equal(
    answer,
    "the batch manifest records brief.redacted.pdf as an output, but Kivora did not publish and verify that file with these bytes; nothing was sealed",
  );
  assert.equal(existsSync(join(chosen, "production-manifest.json")), false);
  await invoke("read_batch_manifest", { outputDir: chosen });
  assert.match(await refusal("read_file_bytes", { path: victim }), /^read refused/);
  assert.equal(readFileSync(victim, "utf8"), USERS);
});

test("printing starts the default application only for a print the user began, only with a PDF the program handed out", async () => {
  const pdf = Array.from(await letter());
  const noClick = "refused: no click or key press in the window asked for this";
  const notNative = "print refused: only the document as it was opened, or a copy Kivora produced, can be printed";
  const cases = [
    ["no click", false, pdf, null, noClick],
    ["a PostScript program after a click", true, Array.from(Buffer.from("%!PS-Adobe-3.0\n/x 1 def showpage\n")), null, "print refused: the bytes to print are not a PDF document"],
    ["a PDF of the page's own after a click", true, pdf, null, notNative],
    ["a page of a PDF of the page's own after a click", true, pdf, [1], notNative],
  ];
  for (const [name, clicked, contents, pages, expected] of cases) {
    if (clicked) assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    assert.equal(await invoke("print_will_hand_off", {}), true);
    assert.equal(await refusal("print_pdf", { contents, pages }), expected, name);
  }
});

test("keys change only for a click and the user's yes in the program's own box", async () => {
  const noClick = "refused: no click or key press in the window asked for this";
  for (const name of ["create_new_signing_key", "remove_signing_keys"]) {
    assert.equal(await refusal(name, {}), noClick, name);
    // A click, but the program's own box is closed without a yes.
    assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    assert.equal(await invoke(name, {}), null, name);
  }
  const boxes = await (await fetch(origin + "/__kivora/test/message-boxes", { headers: { "X-Kivora-Token": token } })).json();
  assert.deepEqual(
    boxes.map((b) => b.title),
    ["Create a new signing key?", "Remove the signing keys stored on this machine?"],
  );
});

// redact_pdf's arguments: the letter's first line removed, published at output, timestamped by anchorTsaUrl.
async function redaction(output, anchorTsaUrl) {
  return {
    input: Array.from(await letter()),
    outputPath: output,
    sourceFilename: "letter.pdf",
    regions: [{ page: 0, x: 60, y: 690, width: 200, height: 30, reason_code: "MANUAL" }],
    drawBox: true,
    preserveMetadata: false,
    removeLabels: null,
    anchorTsaUrl,
    encryptPassword: null,
    labels: [],
    matterProfile: null,
  };
}

test("the timestamp server box opens only for a press of its own, never from the command that sends the request", async () => {
  const url = "http://127.0.0.1:9/tsr";
  const shown = async () =>
    (await (await fetch(origin + "/__kivora/test/message-boxes", { headers: { "X-Kivora-Token": token } })).json()).filter(
      (b) => b.title === "Use this timestamp server?",
    ).length;
  const before = await shown();
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  const output = join(dir, "unconfirmed.pdf");
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [output] }), {});
  assert.equal(await invoke("pick_save_path", { defaultPath: output, filterName: "PDF", filterExtensions: ["pdf"] }), output);
  assert.equal(await refusal("redact_pdf", await redaction(output, url)), `timestamp refused: the timestamp server ${url} was not confirmed`);
  // The page's own call, with no click of the user's left to spend.
  assert.equal(await refusal("confirm_timestamp_server", { url }), "refused: no click or key press in the window asked for this");
  assert.equal(await shown(), before, "a timestamp server box was raised");
  assert.equal(existsSync(output), false);
});

// A timestamp server that takes the request and never answers.
function silentServer() {
  const sockets = new Set();
  const tcp = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
  });
  return new Promise((resolve) =>
    tcp.listen(0, "127.0.0.1", () =>
      resolve({
        url: `http://127.0.0.1:${tcp.address().port}/tsr`,
        close: () => {
          for (const s of sockets) s.destroy();
          tcp.close();
        },
      }),
    ),
  );
}

// Sends a trivial command while work runs and answers the longest time it took, and how many were answered
// before the work ended.
async function probeWhile(work) {
  let done = false;
  const running = work.finally(() => (done = true));
  let longest = 0;
  let answeredMeanwhile = 0;
  while (!done) {
    const began = performance.now();
    await invoke("set_unsaved_state", { unsaved: false });
    longest = Math.max(longest, performance.now() - began);
    if (!done) answeredMeanwhile++;
    await new Promise((r) => setTimeout(r, 50));
  }
  await running;
  return { longest, answeredMeanwhile };
}

test("the window answers while a redaction, a commit waiting for a silent timestamp server and a key import run", async () => {
  const tsa = await silentServer();
  try {
    const output = join(dir, "answered.pdf");
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [output] }), {});
    assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    assert.equal(await invoke("pick_save_path", { defaultPath: output, filterName: "PDF", filterExtensions: ["pdf"] }), output);
    // The user confirms the timestamp server's address in the program's own box, for a press of its own.
    assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Use this server"] }), {});
    assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    assert.equal(await invoke("confirm_timestamp_server", { url: tsa.url }), true);
    const redacting = invoke("redact_pdf", await redaction(output, tsa.url));
    const during = [];
    during.push(["redaction", await probeWhile(redacting)]);
    const staged = await redacting;
    const bytes = await invokeBytes("pending_delivery_bytes", { deliveryId: staged.delivery_id });
    const digest = sha256(bytes);
    const gates = ["pii_survivors", "text_survivors"].map((gate) => ({ gate, passed: true, bytes_sha256: digest, targets: null }));
    during.push(["commit", await probeWhile(invoke("commit_delivery", { deliveryId: staged.delivery_id, gates, refuseIfExists: true }))]);
    assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Cancel"] }), {});
    during.push([
      "key import",
      await probeWhile(
        invoke("import_signing_certificate", { input: { certificate_chain_pem: "x", private_key_pkcs8_pem: "y" } }).catch(() => null),
      ),
    ]);
    for (const [what, { longest, answeredMeanwhile }] of during) {
      assert.ok(longest < 1000, `${what}: a trivial command waited ${Math.round(longest)} ms`);
      if (what === "commit") assert.ok(answeredMeanwhile > 0, "the commit left the window no turn while it waited for the timestamp server");
    }
    assert.ok(existsSync(output), "the commit published the output");
    sealedOutput = readFileSync(output);
  } finally {
    tsa.close();
  }
});

test("in the chosen folder the page replaces none of the user's files", async () => {
  assert.ok(sealedOutput, "the redaction above published a sealed output");
  const mine = join(chosen, "mine.pdf");
  writeFileSync(mine, USERS);
  // A signing identity, imported for the user's click and yes.
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=Page Script Signer", "-keyout", join(dir, "signer.key"), "-out", join(dir, "signer.crt")], { stdio: "ignore" });
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  assert.deepEqual(await post("/__kivora/test/message-box-answers", { labels: ["Import"] }), {});
  const imported = await invoke("import_signing_certificate", {
    input: { certificate_chain_pem: readFileSync(join(dir, "signer.crt"), "utf8"), private_key_pkcs8_pem: readFileSync(join(dir, "signer.key"), "utf8") },
  });
  assert.equal(imported.subject_common_name, "Page Script Signer");
  const codes = [{ id: "b6", label: "Section 6" }];
  const saved = await invoke("matter_profile_save", {
    profile: {
      schema: "kivora.matter-profile/v1",
      id: "",
      name: "Acme",
      salt: "",
      terms: [{ text: "Secret", aliases: [], case_sensitive: false, whole_word: true, regex: false, label: "", code: "b6" }],
      exclusions: [],
      defaults: { code: "", unlabelled: "blackbox" },
      created_at: "",
      updated_at: "",
    },
    knownCodeIds: ["b6"],
  });
  const never = "refusing to publish: a file already exists at the destination and this output never replaces one";
  const cases = [
    // Signing takes only a place just chosen in the save dialog: refused before any file is looked at.
    ["sign_pdf", { pdf: Array.from(sealedOutput), outputPath: mine, timestampUrl: null }, "sign refused: choose where the signed copy goes in the save dialog first"],
    ["export_certificate", { pdf: Array.from(sealedOutput), outputPath: mine }, never],
    ["matter_profile_export", { id: saved.profile.id, path: mine, codes }, never],
    ["write_file_bytes", { path: mine, contents: [37, 80, 68, 70] }, "refusing to publish: a file already exists at the destination and this output never replaces one"],
  ];
  for (const [name, args, expected] of cases) {
    assert.equal(await refusal(name, args), expected, name);
    assert.equal(readFileSync(mine, "utf8"), USERS, name);
  }
  // A new name in the folder is written, and what this session wrote there it may write again.
  const fresh = join(chosen, "acme.pdf");
  for (let i = 0; i < 2; i++) await invoke("matter_profile_export", { id: saved.profile.id, path: fresh, codes });
  assert.ok(existsSync(fresh));
});

const noClick = "refused: no click or key press in the window asked for this";

test("dialogs and the file manager open only for the user's click or key press, one for each", async () => {
  const opened = join(dir, "opened.pdf");
  writeFileSync(opened, USERS);
  const pickers = [
    ["pick_open_path", { filters: [{ name: "PDF", extensions: ["pdf"] }], purpose: "document", defaultPath: null }, opened],
    ["pick_save_path", { defaultPath: join(dir, "saved.pdf"), filterName: "PDF", filterExtensions: ["pdf"] }, join(dir, "saved.pdf")],
    ["pick_save_dir", {}, chosen],
    ["pick_source_dir", {}, dir],
  ];
  for (const [name, args, answer] of pickers) {
    assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [answer] }), {});
    assert.equal(await refusal(name, args), noClick, name);
    assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
    assert.equal(await invoke(name, args), answer, name);
    assert.equal(await refusal(name, args), noClick, name + " again");
  }
  assert.equal(await refusal("ocr_language_pick_and_review", {}), noClick);
  assert.equal(await refusal("open_output_folder", { dir: chosen }), noClick);
  // A choice in the program's own menu is the user's action: what the page does for it may open a dialog.
  assert.deepEqual(await post("/__kivora/test/emit", { event: "menu", payload: "open" }), {});
  assert.deepEqual(await post("/__kivora/test/dialog-answers", { paths: [null] }), {});
  assert.equal(await invoke("pick_open_path", pickers[0][1]), null);
});

test("a proposal is decided, and the accept choice changed, only by the user", async () => {
  const proposals = join(dir, "home", ".kivora", "proposals");
  mkdirSync(proposals, { recursive: true, mode: 0o700 });
  const ids = ["0123456789abcdef01234567", "0123456789abcdef01234568"];
  for (const id of ids)
    writeFileSync(
      join(proposals, id + ".json"),
      JSON.stringify({ id, created_at: new Date().toISOString(), client: { name: "Agent", version: "1" }, tool: "redact_regions", pdfPath: join(dir, "a.pdf"), outputPath: join(dir, "a.redacted.pdf"), regions: [{ page: 0, x: 72, y: 700, width: 100, height: 12, reason: "name" }], status: "pending" }),
    );
  const resolve = (id, status, output = null) => refusal("proposals_resolve", { id, status, output, verdict: "pass", note: null });
  for (const status of ["accepted", "rejected", "failed"]) assert.equal(await resolve(ids[0], status), noClick, status);
  assert.equal(await resolve(ids[0], "applied", join(chosen, "mine.pdf")), "proposal refused: Kivora did not publish and verify that output in this session");
  assert.equal((await invoke("proposals_list", {})).length, 2);
  // The accept choice: the start-up push of the saved value passes; a change waits for a click.
  assert.equal(await invoke("set_accept_in_app", { accept: true }), true);
  assert.equal(await refusal("set_accept_in_app", { accept: false }), noClick);
  assert.equal(await invoke("get_accept_in_app", {}), true);
  assert.equal(JSON.parse(readFileSync(join(dir, "home", ".kivora", "desktop.json"), "utf8")).accept_in_app, true);
  // One click rejects the proposals chosen together.
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  for (const id of ids) assert.equal(await resolve(id, "rejected"), "answered");
  assert.deepEqual(await invoke("proposals_list", {}), []);
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  assert.equal(await invoke("set_accept_in_app", { accept: false }), false);
});

test("the term-list MAC answers only for a list the user started a run with", async () => {
  const list = (text) => [{ text, label: "", case_sensitive: false, whole_word: false, regex: false }];
  // The page's guesses at an earlier production's secret list.
  for (const guess of ["Jane Roe", "John Doe"]) assert.equal(await refusal("batch_terms_mac", { terms: list(guess), exclusions: [] }), noClick, guess);
  assert.deepEqual(await post("/__kivora/test/user-action", {}), {});
  const mac = await invoke("batch_terms_mac", { terms: list("Richard Roe"), exclusions: [] });
  assert.match(mac, /^[0-9a-f]{64}$/);
  // The started list is answered again (planning repeats it); another list is not.
  assert.equal(await invoke("batch_terms_mac", { terms: list("Richard Roe"), exclusions: [] }), mac);
  assert.equal(await refusal("batch_terms_mac", { terms: list("Jane Roe"), exclusions: [] }), noClick);
  // Nor is a manifest sealed over a list of the page's own, which would carry its MAC.
  assert.equal(
    await refusal("write_batch_manifest", { outputDir: chosen, manifestJson: manifestRecording("x.redacted.pdf", "2".repeat(64)), terms: list("Jane Roe"), exclusions: [] }),
    "the run's terms are not a list a folder run was started with in this session; nothing was sealed",
  );
});

test("matter profiles are read only from a folder and files that are the user's own and theirs alone to write", async () => {
  const profiles = join(dir, "data", "profiles");
  const { profile } = await invoke("matter_profile_save", {
    profile: { schema: "kivora.matter-profile/v1", id: "", name: "Planted", salt: "", terms: [{ text: "Doe", aliases: [], case_sensitive: false, whole_word: true, regex: false, label: "", code: "" }], exclusions: [], defaults: { code: "", unlabelled: "blackbox" }, created_at: "", updated_at: "" },
    knownCodeIds: [],
  });
  const file = join(profiles, profile.id + ".json");
  // A profile file others may write: what a run removes would be theirs to decide.
  chmodSync(file, 0o666);
  assert.equal(await refusal("matter_profile_get", { id: profile.id }), "the file is writable by other users; it is not read");
  chmodSync(file, 0o600);
  assert.equal((await invoke("matter_profile_get", { id: profile.id })).name, "Planted");
  if (process.getuid?.() === 0) {
    chownSync(profiles, 65534, 65534);
    assert.equal(await refusal("matter_profiles_list", { knownCodeIds: [] }), `profiles folder refused: folder ${profiles} is owned by another user`);
    chownSync(profiles, 0, 0);
  }
});
