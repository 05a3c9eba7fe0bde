import { afterEach, describe, expect, it, vi } from "vitest";
import {
  keyTexts,
  removalStatus,
  SignController,
  SigningKeys,
  signedCopyPath,
  signTexts,
  type SignDocument,
  type SigningResult,
} from "../../src/signing/signing";
import { OutputOperations, policyTexts, type OutputServices } from "../../src/output/outputOps";

const CERT = { subject_common_name: "Ada Lovelace", key_algorithm: "ECDSA P-256", warnings: ["short validity"] };
const RESULT: SigningResult = { output_path: "/d/a.signed.pdf", signer_common_name: "Ada Lovelace", key_algorithm: "ECDSA P-256", timestamped: false, warnings: [] };
const KEY = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";

interface Setup {
  doc?: SignDocument | null;
  guard?: boolean;
  protect?: boolean;
  placed?: boolean;
  path?: string | null;
  importError?: string;
  signError?: string;
  // The answer about a timestamp server; without it, no question is asked.
  tsaAllowed?: boolean;
}

function setup(o: Setup = {}) {
  const log: string[] = [];
  const sent: { pdf: Uint8Array; path: string; url: string | null }[] = [];
  const picks: [string, string, string[]][] = [];
  const imports: unknown[] = [];
  const output = new OutputOperations(
    { state: { working: false, ws: { doc: null, activeId: null } }, setWorking() {}, setStatusNote() {}, updateDocument() {}, updateDocumentOfTab: () => false },
    { guard: () => true, protection: () => ({ protect: o.protect ?? false, password: "pw" }) },
    {
      refuse: async (title: string, text: string) => void log.push(`refuse ${title}: ${text}`),
    } as unknown as OutputServices,
  );
  const signing = new SignController(
    {
      document: () => (o.doc === undefined ? { path: "/d/Brief.PDF" } : o.doc),
      guard: () => (log.push("guard"), o.guard ?? true),
      refusedByPolicy: () => output.refusedByPolicy("sign"),
      placedItemsOk: async () => (log.push("placed"), o.placed ?? true),
      outputBytes: async () => new Uint8Array([1, 2, 3]),
    },
    {
      importSigningCertificate: async (input) => {
        imports.push(input);
        if (o.importError) throw new Error(o.importError);
        return CERT;
      },
      signPdf: async (pdf, path, url) => {
        sent.push({ pdf, path, url });
        if (o.signError) throw new Error(o.signError);
        return RESULT;
      },
      pickSavePath: async (p, name, ext) => {
        picks.push([p, name, ext]);
        return o.path === undefined ? "/out/x.pdf" : o.path;
      },
      notify: async (t) => void log.push(`notify ${t}`),
      timestampServerAllowed:
        o.tsaAllowed === undefined ? undefined : async (url) => (log.push(`timestamp server ${url}`), o.tsaAllowed!),
    },
  );
  return { signing, log, sent, picks, imports };
}

async function imported(o: Setup = {}) {
  const s = setup(o);
  s.signing.edit({ chain: "-----BEGIN CERTIFICATE-----\n", key: KEY });
  await s.signing.importCertificate();
  return s;
}

describe("signed copy name", () => {
  it.each([
    ["/d/Brief.pdf", "/d/Brief.signed.pdf"],
    ["/d/Brief.PDF", "/d/Brief.signed.pdf"],
    ["/d/Brief.Pdf", "/d/Brief.signed.pdf"],
    ["/d/Brief.pdf.pdf", "/d/Brief.pdf.signed.pdf"],
    ["/d/notes.txt", "/d/notes.txt.signed.pdf"],
    ["/d/pdf", "/d/pdf.signed.pdf"],
  ])("%s → %s", (path, expected) => expect(signedCopyPath(path)).toBe(expected));
});

describe("importing a certificate", () => {
  it.each([
    ["", KEY, false],
    ["cert", "  \n ", false],
    [" \t", KEY, false],
    ["cert", KEY, true],
  ])("chain %j and key %j allow import: %s", (chain, key, allowed) => {
    const { signing } = setup();
    signing.edit({ chain, key });
    expect(signing.canImport()).toBe(allowed);
  });

  it("sends the texts as they stand, switches to signing and forgets the key", async () => {
    const { signing, imports } = await imported();
    expect(imports).toEqual([{ certificate_chain_pem: "-----BEGIN CERTIFICATE-----\n", private_key_pkcs8_pem: KEY }]);
    expect(signing.state.imported).toEqual(CERT);
    expect(signing.state.key).toBe("");
    expect(signing.state.busy).toBe(false);
    expect(signTexts.signingAs(CERT)).toBe("Signing as Ada Lovelace · ECDSA P-256");
    expect(signTexts.signingAs({ ...CERT, subject_common_name: null })).toBe("Signing as (unknown) · ECDSA P-256");
  });

  it("keeps the key while the panel stays open after a failure, and drops it when the panel closes", async () => {
    const error = "the private key does not match the certificate's public key — check you pasted the correct certificate/key pair";
    const { signing, log } = await imported({ importError: error });
    expect(log).toEqual([`notify Could not import certificate: ${error}`]);
    expect(signing.state.imported).toBeNull();
    expect(signing.state.key).toBe(KEY);
    signing.panelClosed();
    expect(signing.state.key).toBe("");
  });

  describe("the key text reaches no log nor storage", () => {
    afterEach(() => vi.restoreAllMocks());
    it("on success and on failure", async () => {
      const spies = (["log", "info", "warn", "error", "debug"] as const).map((m) => vi.spyOn(console, m).mockImplementation(() => {}));
      const stored: string[] = [];
      const storage = globalThis.localStorage;
      const setItem = storage ? vi.spyOn(Object.getPrototypeOf(storage), "setItem").mockImplementation((k, v) => void stored.push(`${k}=${v}`)) : null;
      const ok = await imported();
      const bad = await imported({ importError: "bad key" });
      const seen = [...spies.flatMap((s) => s.mock.calls.flat()), ...stored, ...ok.log, ...bad.log].map(String).join("\n");
      expect(seen).not.toContain("MIGHAgEAMBMG");
      setItem?.mockRestore();
    });
  });
});

describe("signing and saving", () => {
  it.each<[string, Setup, string[], boolean]>([
    ["pending redactions stop it", { guard: false }, ["guard"], false],
    ["password-protect on refuses before any dialog", { protect: true }, ["guard", `refuse ${policyTexts.title}: ${policyTexts.sign}`], false],
    ["declining the placed-item check stops it", { placed: false }, ["guard", "placed"], false],
    ["no chosen path ends it", { path: null }, ["guard", "placed"], true],
    ["no open document does nothing", { doc: null }, [], false],
  ])("%s", async (_name, o, steps, asked) => {
    const { signing, log, sent, picks } = await imported(o);
    await signing.signAndSave();
    expect(log).toEqual(steps);
    expect(picks.length > 0).toBe(asked);
    expect(sent).toEqual([]);
    expect(signing.state.result).toBeNull();
  });

  it.each<[string, boolean, string, string | null]>([
    ["unticked sends null whatever the field holds", false, "https://tsa.example/", null],
    ["ticked sends the address", true, "https://tsa.example/", "https://tsa.example/"],
    ["ticked with a cleared field sends an empty text", true, "", ""],
  ])("timestamp: %s", async (_name, timestamp, timestampUrl, expected) => {
    const { signing, sent, picks } = await imported();
    signing.edit({ timestamp, timestampUrl });
    await signing.signAndSave();
    expect(picks).toEqual([["/d/Brief.signed.pdf", "PDF", ["pdf"]]]);
    expect(sent).toEqual([{ pdf: new Uint8Array([1, 2, 3]), path: "/out/x.pdf", url: expected }]);
    expect(signing.state.result).toEqual(RESULT);
    expect(signing.state.busy).toBe(false);
  });

  // The timestamp server is settled after the save dialog (which takes the press that began the signing):
  // a declined one stops the signing before anything is signed.
  it.each<[string, boolean, boolean, string[], number]>([
    ["declined server stops it", true, false, ["guard", "placed", "timestamp server https://tsa.example/"], 0],
    ["confirmed server goes on", true, true, ["guard", "placed", "timestamp server https://tsa.example/"], 1],
    ["unticked asks nothing", false, false, ["guard", "placed"], 1],
  ])("timestamp server: %s", async (_name, timestamp, tsaAllowed, steps, signed) => {
    const { signing, log, sent, picks } = await imported({ tsaAllowed });
    log.length = 0;
    signing.edit({ timestamp, timestampUrl: "https://tsa.example/" });
    await signing.signAndSave();
    expect(log).toEqual(steps);
    expect(picks).toHaveLength(1);
    expect(sent).toHaveLength(signed);
  });

  it("shows a failure with its prefix and keeps no result", async () => {
    const error = "no signing certificate imported yet — use Import Certificate first";
    const { signing, log } = await imported({ signError: error });
    await signing.signAndSave();
    expect(log.at(-1)).toBe(`notify Signing failed: ${error}`);
    expect(signing.state.result).toBeNull();
    expect(signing.state.busy).toBe(false);
  });
});

describe("signing keys", () => {
  it.each([
    [true, true, keyTexts.removed],
    [true, false, keyTexts.notRemoved("the PAdES signing key")],
    [false, true, keyTexts.notRemoved("the seal-signing key")],
    [false, false, keyTexts.notRemoved("both keys")],
  ])("seal removed %s, PAdES removed %s", (seal, pades, status) => {
    expect(removalStatus({ seal_key_removed: seal, pades_key_removed: pades })).toBe(status);
  });

  // declined: the user answers no in the program's own box (the command answers null).
  function keys(o: { declined?: boolean; removeError?: string; createError?: string } = {}) {
    const calls: string[] = [];
    let finish: () => void = () => {};
    const k = new SigningKeys({
      confirm: async (text) => (calls.push(`confirm ${text}`), true),
      alert: async (text) => void calls.push(`alert ${text}`),
      removeSigningKeys: async () => {
        calls.push("remove");
        if (o.removeError) throw new Error(o.removeError);
        return o.declined ? null : { seal_key_removed: true, pades_key_removed: false };
      },
      createNewSigningKey: () =>
        new Promise((resolve, reject) => {
          calls.push("create");
          finish = () => (o.createError ? reject(new Error(o.createError)) : resolve(o.declined ? null : "AB:CD:EF"));
        }),
    });
    return { k, calls, finish: () => finish() };
  }

  // The command itself asks the user (natively); the page asks nothing of its own first.
  it.each<[string, { declined?: boolean; removeError?: string }, string[], string | null]>([
    ["declining in the program's box changes nothing", { declined: true }, ["remove"], null],
    ["partial removal names the remaining key", {}, ["remove"], keyTexts.notRemoved("the PAdES signing key")],
    ["a failed command", { removeError: "no keyring" }, ["remove"], "Could not remove signing keys: no keyring"],
  ])("removal: %s", async (_name, o, expected, status) => {
    const { k, calls } = keys(o);
    await k.remove();
    expect(calls).toEqual(expected);
    expect(k.state.status).toBe(status);
    expect(k.state.removing).toBe(false);
  });

  it.each<[string, string | undefined, boolean, { fingerprint: string } | null, string[]]>([
    ["success shows the fingerprint", undefined, false, { fingerprint: "AB:CD:EF" }, ["create"]],
    ["declined in the program's box: no outcome", undefined, true, null, ["create"]],
    ["failure alerts", "keyring locked", false, null, ["create", "alert Could not create a new signing key: keyring locked"]],
  ])("creating: %s; the dialog cannot close while the command runs", async (_name, createError, declined, outcome, expected) => {
    const { k, calls, finish } = keys({ createError, declined });
    k.openCreate();
    const running = k.create();
    expect(k.state.creating).toBe(true);
    k.closeCreate();
    expect(k.state.createOpen).toBe(true);
    finish();
    await running;
    expect(k.state.createOpen).toBe(false);
    expect(k.state.outcome).toEqual(outcome);
    expect(calls).toEqual(expected);
    // Opening again clears the last outcome.
    k.openCreate();
    expect(k.state.outcome).toBeNull();
  });
});
