// The export road's test bench: the native half on a scripted transport, an editor with one document open
// and the export controller over both.
import * as cmd from "../../src/shell/bridge/commands";
import { appVersion } from "../../src/shell/bridge/shell";
import { setTransport } from "../../src/shell/bridge/transport";
import * as prefs from "../../src/shell/prefs";
import { WindowController, type WindowServices } from "../../src/shell/window/controller";
import { nativeRedactionCommands, sha256Hex } from "../../src/redaction/deliveryCommands";
import { ExportController, type ExportControllerServices } from "../../src/redaction/exportController";
import type { TextLayerServices } from "../../src/redaction/exportRoad";
import { FakeTransport } from "./fakeTransport";
import { quietWindowServices } from "./quietWindow";

export const SOURCE = new Uint8Array([37, 80, 68, 70, 1, 2, 3]);
export const STAGED = new Uint8Array([37, 80, 68, 70, 9, 9, 9, 9]);
export const DECRYPTED = new Uint8Array([37, 80, 68, 70, 7]);
// From Python's hashlib, not from the code under test.
export const STAGED_SHA = "32fb494e22d0a8e320a529aead80f70fc3d516934409c169a8b5d93ab5fd1810";
export const SUMMARY = { all_passed: true, sealed: true, audit: [], audit_html_path: "/out/x.audit.html", label_tally: { applied: 2, unencodable: 0, overflow: 0 } };

export function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}


// The native half as the road sees it: every answer scripted, every call recorded.
export function nativeHalf(over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const t = new FakeTransport({
    "shell:app.version": () => "5.5.0",
    pick_save_path: () => "/out/chosen.pdf",
    redact_pdf: () => ({ delivery_id: "d1", summary: { ...SUMMARY, all_passed: false } }),
    prepare_candidate: () => ({ candidate_id: "c1", sha256: "cafe" }),
    candidate_bytes: () => new Uint8Array([1, 1]),
    finalize_candidate: () => ({ delivery_id: "d2", summary: SUMMARY }),
    abort_candidate: () => null,
    pending_delivery_bytes: () => STAGED.slice().buffer,
    commit_delivery: () => SUMMARY,
    abort_delivery: () => null,
    decrypt_pdf: () => DECRYPTED.slice().buffer,
    open_output_sidecar: () => null,
    ...over,
  });
  setTransport(t);
  return t;
}

// Every path reads as the source unless `files` names its own bytes.
export function windowServices(source: Uint8Array = SOURCE, files: Record<string, Uint8Array> = {}, over: Partial<WindowServices> = {}): WindowServices {
  return quietWindowServices({ readFileBytes: async (path) => files[path] ?? source, ...over });
}

// An editor with "Q3 report.pdf" open and the given regions, the export controller on the fake native
// half; notices are recorded, the first-export notice answered as given.
export async function editor(
  opts: {
    regions?: number;
    notice?: "export" | "review" | null;
    record?: boolean;
    textLayer?: TextLayerServices;
    source?: Uint8Array;
    services?: Partial<ExportControllerServices>;
    files?: Record<string, Uint8Array>;
    window?: Partial<WindowServices>;
  } = {},
) {
  const store = memoryStore(opts.record === false ? {} : { "kivora.firstExportNotice": '{"major":5,"shownAt":"x"}' });
  prefs.setPreferenceStore(store);
  const w = new WindowController(windowServices(opts.source, opts.files, opts.window));
  await w.openInEditor("/docs/Q3 report.pdf", false);
  for (let i = 0; i < (opts.regions ?? 2); i++) w.addRegions(0, [{ x: 10 * i, y: 20, width: 30, height: 12 }]);
  const notices: string[] = [];
  const e = new ExportController(w, {
    commands: nativeRedactionCommands,
    sha256: sha256Hex,
    appVersion,
    pickSavePath: cmd.pickSavePath,
    decryptPdf: cmd.decryptPdf,
    openSidecar: cmd.openOutputSidecar,
    notify: async (m) => void notices.push(m),
    now: () => new Date(2024, 4, 1),
    textLayer: opts.textLayer,
    ...opts.services,
  });
  e.subscribe(() => {
    if (e.state.notice) queueMicrotask(() => e.answerNotice(opts.notice === undefined ? "export" : opts.notice));
  });
  return { w, e, notices, store };
}

export const names = (t: FakeTransport) => t.calls.map((c) => c.name);
export const argsOf = (t: FakeTransport, name: string) => t.calls.filter((c) => c.name === name).map((c) => c.args);
