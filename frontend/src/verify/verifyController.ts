// The Verify action and the dialog's operations: pick a file, ask the native side what it proves (report
// and seal, the timestamp anchor beside it, any digital signature), compare it with a claimed source, and
// save an audit certificate. A production manifest picked here goes to the manifest verification. The
// native services are injected so that tests can give their own.
import { errorText } from "../shell/bridge/errors";
import { lastComponent } from "../check/checkResult";
import type { DialogFilter } from "../shell/bridge/commands";
import { actionTexts as T } from "./texts";
import { certificateName, type SignatureOutcome, type VerificationRecord } from "./verdict";

type Bytes = Uint8Array;

export interface VerifyServices {
  pickOpenPath(filters: DialogFilter[], purpose: "document"): Promise<string | null>;
  pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null>;
  readFileBytes(path: string): Promise<Bytes>;
  pathExists(path: string): Promise<boolean>;
  verifyAudit(pdf: Bytes, sourceInput: Bytes | null): Promise<unknown>;
  // anchorJson: the sidecar's text.
  verifyAnchor(pdf: Bytes, anchorJson: string): Promise<unknown>;
  verifySignature(pdf: Bytes): Promise<unknown>;
  exportCertificate(pdf: Bytes, outputPath: string): Promise<void>;
  // The production-manifest verification and its dialog.
  verifyManifest(path: string): Promise<void>;
  notify(message: string): Promise<void>;
  alert(title: string, message: string): Promise<void>;
}

export const VERIFY_FILTERS: DialogFilter[] = [
  { name: "PDF or production manifest", extensions: ["pdf", "json"] },
  { name: "PDF", extensions: ["pdf"] },
  { name: "Production manifest", extensions: ["json"] },
];
const PDF_FILTER: DialogFilter[] = [{ name: "PDF", extensions: ["pdf"] }];

export interface VerifyState {
  busy: boolean;
  record: VerificationRecord | null;
}

type Listener = () => void;

export class VerifyController {
  state: VerifyState = { busy: false, record: null };
  private listeners = new Set<Listener>();

  constructor(private services: VerifyServices) {}

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = (): VerifyState => this.state;

  private set(patch: Partial<VerifyState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  busy(): boolean {
    return this.state.busy;
  }

  dialogOpen(): boolean {
    return this.state.record !== null;
  }

  close(): void {
    if (this.state.record) this.set({ record: null });
  }

  // The Verify action.
  async verify(): Promise<void> {
    if (this.state.busy || this.state.record) return;
    const s = this.services;
    const path = await s.pickOpenPath(VERIFY_FILTERS, "document");
    if (path === null) return;
    if (path.toLowerCase().endsWith(".json")) return s.verifyManifest(path);
    this.set({ busy: true });
    try {
      const pdf = await s.readFileBytes(path);
      const result = await s.verifyAudit(pdf, null);
      let anchor: unknown | null = null;
      if (await s.pathExists(path + ".anchor.json")) {
        try {
          const sidecar = await s.readFileBytes(path + ".anchor.json");
          anchor = await s.verifyAnchor(pdf, new TextDecoder("utf-8", { fatal: true }).decode(sidecar));
        } catch {
          // An unreadable sidecar (or one that is not UTF-8 text) counts as no anchor evidence.
          anchor = null;
        }
      }
      let signature: SignatureOutcome;
      try {
        signature = { result: await s.verifySignature(pdf) };
      } catch (e) {
        signature = { error: errorText(e) };
      }
      this.set({ record: { pdf, name: lastComponent(path), result, anchor, signature } });
    } catch (e) {
      await s.notify(T.verifyFailed(errorText(e)));
    } finally {
      this.set({ busy: false });
    }
  }

  // "check against source…": the recorded input digest compared with a file the user names.
  async checkAgainstSource(): Promise<void> {
    const record = this.state.record;
    if (!record || this.state.busy) return;
    const s = this.services;
    try {
      const path = await s.pickOpenPath(PDF_FILTER, "document");
      if (path === null) return;
      const source = await s.readFileBytes(path);
      this.set({ busy: true });
      const result = await s.verifyAudit(record.pdf, source);
      if (this.state.record === record) this.set({ record: { ...record, result } });
    } catch (e) {
      await s.notify(T.sourceFailed(errorText(e)));
    } finally {
      if (this.state.busy) this.set({ busy: false });
    }
  }

  // "Save certificate" for bytes in hand (the dialog's file). The proposed name has no folder: the save
  // dialog starts where the desktop keeps documents. A saved certificate is named with its full path.
  async saveCertificate(pdf: Bytes, name: string): Promise<void> {
    const s = this.services;
    try {
      const outputPath = await s.pickSavePath(certificateName(name), "PDF", ["pdf"]);
      if (outputPath === null) return;
      await s.exportCertificate(pdf, outputPath);
      await s.notify(T.certificateSaved(outputPath));
    } catch (e) {
      await s.notify(T.certificateFailed(errorText(e)));
    }
  }

  // "Save certificate" of the export banner: the delivered output is read first.
  async saveCertificateOf(outputPath: string): Promise<void> {
    const name = lastComponent(outputPath);
    let pdf: Bytes;
    try {
      pdf = await this.services.readFileBytes(outputPath);
    } catch (e) {
      await this.services.alert(T.certificateReadTitle, T.certificateRead(name, errorText(e)));
      return;
    }
    await this.saveCertificate(pdf, name);
  }
}
