// Signing the open document with the user's own certificate, and the signing-keys block of the settings.
// The native half keeps the key in the system keyring and does the signing; this side holds the pasted texts
// only until the import succeeds or the panel closes.
import { errorText } from "../shell/bridge/errors";

export const signTexts = {
  title: "Sign document",
  intro:
    "Paste your certificate (PEM, leaf first) and its matching PKCS#8 private key. Both stay on this device — the private key is stored in the system keyring.",
  chainLabel: "Certificate chain (PEM)",
  keyLabel: "Private key (PKCS#8 PEM)",
  chainPlaceholder: "-----BEGIN CERTIFICATE-----",
  keyPlaceholder: "-----BEGIN PRIVATE KEY-----",
  importButton: "Import certificate",
  signingAs: (cert: ImportedCertificate) => `Signing as ${cert.subject_common_name ?? "(unknown)"} · ${cert.key_algorithm}`,
  timestamp: "Add a trusted timestamp",
  timestampNote:
    "Contacts the timestamp server below over the network — only a hash of the signature is sent, never your document. Without a timestamp, this signature's validity depends on the certificate still being valid whenever it's checked.",
  timestampUrlLabel: "Timestamp server URL",
  sign: "Sign & save…",
  signing: "Signing…",
  savedTo: (path: string) => `Saved to ${path}`,
  timestamped: "Timestamped",
  notTimestamped: "Not timestamped",
  importFailed: (e: string) => `Could not import certificate: ${e}`,
  signFailed: (e: string) => `Signing failed: ${e}`,
  menuItem: "Sign document (PAdES)",
};

export const DEFAULT_TIMESTAMP_URL = "https://freetsa.org/tsr";

export interface ImportedCertificate {
  subject_common_name: string | null;
  key_algorithm: string;
  warnings: string[];
}

export interface SigningResult {
  output_path: string;
  signer_common_name: string | null;
  key_algorithm: string;
  timestamped: boolean;
  warnings: string[];
}

export interface SignState {
  imported: ImportedCertificate | null;
  result: SigningResult | null;
  chain: string;
  key: string;
  timestamp: boolean;
  timestampUrl: string;
  busy: boolean;
}

// The open document as signing needs it.
export interface SignDocument {
  path: string;
}

export interface SignHooks<D extends SignDocument> {
  document(): D | null;
  // The pending-redactions guard: false stops signing (its dialog explains why).
  guard(): boolean;
  // Shows password-protect's refusal and answers true when signing is refused.
  refusedByPolicy(): Promise<boolean>;
  // The placed-item check: false when the user declined.
  placedItemsOk(doc: D): Promise<boolean>;
  outputBytes(doc: D): Promise<Uint8Array>;
}

export interface SignServices {
  // null: the user declined in the program's own confirmation.
  importSigningCertificate(input: { certificate_chain_pem: string; private_key_pkcs8_pem: string }): Promise<ImportedCertificate | null>;
  signPdf(pdf: Uint8Array, outputPath: string, timestampUrl: string | null): Promise<SigningResult>;
  pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null>;
  notify(text: string): Promise<void>;
  // Whether timestamp requests may go to the server (asked about first when new); without it, the program
  // alone decides, refusing a server it was not told of.
  timestampServerAllowed?(url: string): Promise<boolean>;
}

// The signed copy's default path: the document's with a final ".pdf" (any case) replaced by ".signed.pdf".
export function signedCopyPath(path: string): string {
  return path.replace(/\.pdf$/i, "") + ".signed.pdf";
}

type Listener = () => void;

export class SignController<D extends SignDocument = SignDocument> {
  state: SignState = {
    imported: null,
    result: null,
    chain: "",
    key: "",
    timestamp: false,
    timestampUrl: DEFAULT_TIMESTAMP_URL,
    busy: false,
  };
  private listeners = new Set<Listener>();

  constructor(
    private hooks: SignHooks<D>,
    private services: SignServices,
  ) {}

  subscribe = (l: Listener) => {
    this.listeners.add(l);
    return () => {
      this.listeners.delete(l);
    };
  };
  getState = () => this.state;

  private set(patch: Partial<SignState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  edit(patch: Partial<Pick<SignState, "chain" | "key" | "timestamp" | "timestampUrl">>): void {
    this.set(patch);
  }

  canImport(): boolean {
    return !this.state.busy && this.state.chain.trim() !== "" && this.state.key.trim() !== "";
  }

  // The private key text leaves the panel when it closes, whether or not it was imported.
  panelClosed(): void {
    if (this.state.key !== "") this.set({ key: "" });
  }

  async importCertificate(): Promise<void> {
    if (!this.canImport()) return;
    this.set({ busy: true });
    try {
      const imported = await this.services.importSigningCertificate({
        certificate_chain_pem: this.state.chain,
        private_key_pkcs8_pem: this.state.key,
      });
      // Declined in the program's own confirmation: nothing changed.
      if (imported === null) return;
      // The key now lives in the system keyring: its text has no further use here.
      this.set({ imported, key: "" });
    } catch (e) {
      await this.services.notify(signTexts.importFailed(errorText(e)));
    } finally {
      this.set({ busy: false });
    }
  }

  async signAndSave(): Promise<void> {
    const doc = this.hooks.document();
    if (!doc || this.state.busy || !this.state.imported) return;
    if (!this.hooks.guard()) return;
    if (await this.hooks.refusedByPolicy()) return;
    if (!(await this.hooks.placedItemsOk(doc))) return;
    const outputPath = await this.services.pickSavePath(signedCopyPath(doc.path), "PDF", ["pdf"]);
    if (outputPath === null) return;
    // After the save dialog, which takes the press that began the signing: the question takes one of its own.
    const timestampUrl = this.state.timestamp ? this.state.timestampUrl : null;
    if (timestampUrl !== null && this.services.timestampServerAllowed && !(await this.services.timestampServerAllowed(timestampUrl))) return;
    this.set({ busy: true });
    try {
      const bytes = await this.hooks.outputBytes(doc);
      const result = await this.services.signPdf(bytes, outputPath, timestampUrl);
      this.set({ result });
    } catch (e) {
      await this.services.notify(signTexts.signFailed(errorText(e)));
    } finally {
      this.set({ busy: false });
    }
  }
}

export const keyTexts = {
  heading: "Signing keys",
  intro:
    "Kivora stores the seal-signing key (and, if you've imported a certificate, the PAdES signing key) in the system keyring. Uninstalling the app does not remove them — use this if you're retiring or transferring this machine.",
  remove: "Remove signing keys from this machine",
  removing: "Removing…",
  removeQuestion:
    "Remove the signing keys stored on this machine?\n\nThis permanently deletes the seal-signing key and the PAdES signing key from the system keyring. A new seal key is generated automatically the next time you redact a document. If you imported a signing certificate, you will need to re-import it before signing again. This cannot be undone.",
  removed: "Signing keys removed from this machine.",
  notRemoved: (what: string) =>
    `Could not remove ${what} — the system keyring refused access. Try again, or check the system keyring's permissions for Kivora.`,
  removeFailed: (e: string) => `Could not remove signing keys: ${e}`,
  createIntro: "Or keep Kivora set up and start signing with a new key. Documents you sealed before keep verifying.",
  create: "Create new signing key",
  creating: "Creating…",
  createTitle: "Create a new signing key?",
  createParagraphs: [
    "From now on, Kivora seals documents with a new key, and the fingerprint shown on every seal changes.",
    "If you gave anyone the old fingerprint to check your documents against, tell them the new one.",
    "Documents you already sealed keep verifying: each seal carries its own public key.",
  ],
  cancel: "Cancel",
  createConfirm: "Create new key",
  createdBefore: "New signing key created. Its fingerprint is ",
  createdAfter: ". Anyone who recorded the old fingerprint should be told.",
  createFailed: (e: string) => `Could not create a new signing key: ${e}`,
};

// The status after removal: partial removal names the key that remains.
export function removalStatus(answer: { seal_key_removed: boolean; pades_key_removed: boolean }): string {
  if (answer.seal_key_removed && answer.pades_key_removed) return keyTexts.removed;
  if (!answer.seal_key_removed && !answer.pades_key_removed) return keyTexts.notRemoved("both keys");
  return keyTexts.notRemoved(answer.seal_key_removed ? "the PAdES signing key" : "the seal-signing key");
}

export interface KeysState {
  removing: boolean;
  status: string | null;
  creating: boolean;
  createOpen: boolean;
  outcome: { fingerprint: string } | null;
}

export interface KeysServices {
  // Both ask the user natively first; null: the user declined.
  removeSigningKeys(): Promise<{ seal_key_removed: boolean; pades_key_removed: boolean } | null>;
  createNewSigningKey(): Promise<string | null>;
  // The application's confirmation dialog with its default title and buttons.
  confirm(text: string): Promise<boolean>;
  alert(text: string): Promise<void>;
}

export class SigningKeys {
  state: KeysState = { removing: false, status: null, creating: false, createOpen: false, outcome: null };
  private listeners = new Set<Listener>();

  constructor(private services: KeysServices) {}

  subscribe = (l: Listener) => {
    this.listeners.add(l);
    return () => {
      this.listeners.delete(l);
    };
  };
  getState = () => this.state;

  private set(patch: Partial<KeysState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  async remove(): Promise<void> {
    if (this.state.removing) return;
    this.set({ status: null });
    // The program asks the question itself (keyTexts.removeQuestion) before it removes anything.
    this.set({ removing: true });
    try {
      const removed = await this.services.removeSigningKeys();
      if (removed !== null) this.set({ status: removalStatus(removed) });
    } catch (e) {
      this.set({ status: keyTexts.removeFailed(errorText(e)) });
    } finally {
      this.set({ removing: false });
    }
  }

  openCreate(): void {
    if (this.state.creating) return;
    this.set({ outcome: null, createOpen: true });
  }

  // The dialog cannot be closed while the command runs.
  closeCreate(): void {
    if (!this.state.creating) this.set({ createOpen: false });
  }

  async create(): Promise<void> {
    if (this.state.creating) return;
    this.set({ creating: true });
    let failure: string | null = null;
    try {
      const fingerprint = await this.services.createNewSigningKey();
      if (fingerprint !== null) this.set({ outcome: { fingerprint } });
    } catch (e) {
      failure = keyTexts.createFailed(errorText(e));
    } finally {
      this.set({ creating: false, createOpen: false });
    }
    if (failure !== null) await this.services.alert(failure);
  }
}
