import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/shell/bridge/transport";
import * as prefs from "../../src/shell/prefs";
import { WindowController } from "../../src/shell/window/controller";
import { ExportController } from "../../src/redaction/exportController";
import { nativeRedactionCommands, sha256Hex } from "../../src/redaction/deliveryCommands";
import { deliverWithChecks, type DeliveryRequest, type TextLayerServices } from "../../src/redaction/exportRoad";
import {
  argsOf,
  DECRYPTED,
  editor,
  memoryStore,
  names,
  nativeHalf,
  SOURCE,
  STAGED,
  STAGED_SHA,
  SUMMARY,
  windowServices,
} from "./exportHarness";
import { bannerSearchableNote } from "../../src/verify/ResultBanner";
import { exportTexts, gateFailureTexts } from "../../src/redaction/texts";
import { tabDocument } from "../../src/shell/documents/workspace";

afterEach(() => {
  setTransport(undefined);
  prefs.setPreferenceStore(undefined);
});

describe("exportRedaction, one shot", () => {
  it("hand-drawn regions: save dialog, redact_pdf with every key, the staged bytes, a commit with no gates", async () => {
    const t = nativeHalf();
    const { w, e, notices } = await editor({ record: false });
    const before = w.state.ws.doc!;
    const answer = await e.applyAndVerify();
    expect(notices).toEqual([]);
    expect(names(t)).toEqual(["shell:app.version", "pick_save_path", "redact_pdf", "pending_delivery_bytes", "commit_delivery"]);
    expect(argsOf(t, "pick_save_path")).toEqual([{ defaultPath: "/docs/Q3 report.redacted.pdf", filterName: "PDF", filterExtensions: ["pdf"] }]);
    const redact = argsOf(t, "redact_pdf")[0];
    expect(Object.keys(redact).sort()).toEqual(
      ["anchorTsaUrl", "drawBox", "encryptPassword", "input", "labels", "matterProfile", "outputPath", "preserveMetadata", "regions", "removeLabels", "sourceFilename"].sort(),
    );
    // The bytes travel as a byte buffer, never as a list of numbers.
    expect(redact.input).toBeInstanceOf(Uint8Array);
    expect(Array.from(redact.input as Uint8Array)).toEqual(Array.from(SOURCE));
    expect({ ...redact, input: null }).toEqual({
      input: null,
      outputPath: "/out/chosen.pdf",
      sourceFilename: "Q3 report.pdf",
      regions: [
        { page: 0, x: 0, y: 20, width: 30, height: 12, reason_code: "MANUAL" },
        { page: 0, x: 10, y: 20, width: 30, height: 12, reason_code: "MANUAL" },
      ],
      drawBox: true,
      preserveMetadata: false,
      removeLabels: false,
      anchorTsaUrl: null,
      encryptPassword: null,
      labels: [],
      matterProfile: null,
    });
    expect(argsOf(t, "pending_delivery_bytes")).toEqual([{ deliveryId: "d1" }]);
    expect(argsOf(t, "commit_delivery")).toEqual([{ deliveryId: "d1", gates: [], refuseIfExists: false }]);
    expect(Array.from(answer!.bytes)).toEqual(Array.from(STAGED));

    // The output is the open document now, saved, with no pending region, the cursor tool and the banner.
    const doc = w.state.ws.doc!;
    expect(doc.path).toBe("/out/chosen.pdf");
    expect(Array.from(doc.bytes)).toEqual(Array.from(STAGED));
    expect(doc.regions).toEqual([]);
    expect(doc.tool).toBe("cursor");
    expect(doc.sourceWasEncrypted).toBe(false);
    expect(doc.bytesVersion).toBe(before.bytesVersion + 1);
    expect(w.state.working).toBe(false);
    expect(e.state.result).toEqual(SUMMARY);
    expect(e.state.record?.regions.length).toBe(2);
    expect(Array.from(e.state.record!.sentBytes)).toEqual(Array.from(SOURCE));
    expect(e.state.record!.stagedSha256).toBe(STAGED_SHA);
    // Undo brings back the document as it stood before the output replaced it.
    w.undo();
    expect(w.state.ws.doc!.path).toBe("/docs/Q3 report.pdf");
    expect(w.state.ws.doc!.regions.length).toBe(2);
    // Another document in front removes the banner and the record.
    await w.openInEditor("/docs/other.pdf", false);
    expect(e.state.result).toBeNull();
    expect(e.state.record).toBeNull();
  });

  it("password-protect with an empty password: the notice and not one command", async () => {
    const t = nativeHalf();
    const { e, notices } = await editor();
    e.setOptions({ protect: true, password: "" });
    expect(await e.applyAndVerify()).toBeNull();
    expect(notices).toEqual(["Enter a password, or turn off password-protect, before exporting."]);
    expect(t.calls).toEqual([]);
  });

  it("closing the first-export notice, or the save dialog, stops before anything is staged", async () => {
    const t = nativeHalf();
    const { e, notices, store } = await editor({ record: false, notice: null });
    expect(await e.applyAndVerify()).toBeNull();
    expect(names(t)).toEqual(["shell:app.version"]);
    expect(store.data.has("kivora.firstExportNotice")).toBe(false);

    const t2 = nativeHalf({ pick_save_path: () => null });
    const second = await editor();
    expect(await second.e.applyAndVerify()).toBeNull();
    expect(names(t2)).toEqual(["shell:app.version", "pick_save_path"]);
    expect([...notices, ...second.notices]).toEqual([]);
  });

  it.each([
    [
      "fetching the staged bytes fails",
      { pending_delivery_bytes: () => Promise.reject("delivery d1 is gone") },
      ["redact_pdf", "pending_delivery_bytes", "abort_delivery"],
      [{ deliveryId: "d1", reason: "could not read the prepared output" }],
      "Redaction failed: delivery d1 is gone",
    ],
    [
      "the commit is refused",
      { commit_delivery: () => Promise.reject("refusing to publish: a file already exists at the destination and this output never replaces one") },
      ["redact_pdf", "pending_delivery_bytes", "commit_delivery", "abort_delivery"],
      [{ deliveryId: "d1", reason: "refusing to publish: a file already exists at the destination and this output never replaces one" }],
      "Redaction failed: refusing to publish: a file already exists at the destination and this output never replaces one",
    ],
    [
      "redact_pdf refuses",
      { redact_pdf: () => Promise.reject("no redaction regions supplied") },
      ["redact_pdf"],
      [],
      "Redaction failed: no redaction regions supplied",
    ],
  ])("%s: what was staged is aborted, the notice names the failure and the regions stay", async (_l, over, sequence, aborts, notice) => {
    const t = nativeHalf(over);
    const { w, e, notices } = await editor();
    expect(await e.applyAndVerify()).toBeNull();
    expect(names(t).slice(2)).toEqual(sequence);
    expect(argsOf(t, "abort_delivery")).toEqual(aborts);
    expect(notices).toEqual([notice]);
    expect(w.state.ws.doc!.regions.length).toBe(2);
    expect(w.state.ws.doc!.path).toBe("/docs/Q3 report.pdf");
    expect(w.state.working).toBe(false);
    expect(e.state.result).toBeNull();
  });

  it("a passed re-check commits its gates with the digest of exactly the staged bytes", async () => {
    const t = nativeHalf();
    const { e } = await editor();
    const seen: number[][] = [];
    await e.applyAndVerify([], async (bytes) => {
      seen.push(Array.from(bytes));
      return { ok: true, gates: ["scanned_reocr"], targets: { scanned_reocr: 2 } };
    });
    expect(seen).toEqual([Array.from(STAGED)]);
    expect(argsOf(t, "commit_delivery")).toEqual([
      { deliveryId: "d1", gates: [{ gate: "scanned_reocr", passed: true, bytes_sha256: STAGED_SHA, targets: 2 }], refuseIfExists: false },
    ]);
  });

  it("a refused re-check aborts with its sentence, shows the security warning and commits nothing", async () => {
    const t = nativeHalf();
    const { w, e, notices } = await editor();
    const reason = "1 of 1 scanned redaction(s) carry no usable recorded text to verify against, so their removal cannot be confirmed — run the scan again and re-select the words";
    expect(await e.applyAndVerify([], async () => ({ ok: false, reason }))).toBeNull();
    expect(names(t).slice(2)).toEqual(["redact_pdf", "pending_delivery_bytes", "abort_delivery"]);
    expect(argsOf(t, "abort_delivery")).toEqual([{ deliveryId: "d1", reason }]);
    expect(notices).toEqual([
      `⚠ SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. Redo the redaction over the flagged content and apply again.`,
    ]);
    expect(e.state.result).toMatchObject({ all_passed: false, audit_v2_view: null, warnings: ["Post-redaction gate: " + reason] });
    expect(e.state.record).toBeNull();
    expect(w.state.ws.doc!.regions.length).toBe(2);
  });

  it("password-protect: redact_pdf carries the password, no text layer is made, and the editor shows the decrypted copy", async () => {
    const t = nativeHalf();
    const layer: TextLayerServices = {
      build: async () => {
        throw new Error("no layer may be made for a protected output");
      },
      confirm: async () => ({ accepted: false, reason: "no" }),
    };
    const { w, e } = await editor({ textLayer: layer });
    e.setOptions({ protect: true, password: "s3cret" });
    await e.applyAndVerify([], undefined, new Set([0]));
    expect(names(t).slice(2)).toEqual(["redact_pdf", "pending_delivery_bytes", "commit_delivery", "decrypt_pdf"]);
    expect(argsOf(t, "redact_pdf")[0].encryptPassword).toBe("s3cret");
    expect(Array.from(argsOf(t, "decrypt_pdf")[0].input as Uint8Array)).toEqual(Array.from(STAGED));
    expect(argsOf(t, "decrypt_pdf")[0].password).toBe("s3cret");
    const doc = w.state.ws.doc!;
    expect(Array.from(doc.bytes)).toEqual(Array.from(DECRYPTED));
    expect(doc.sourceWasEncrypted).toBe(true);
  });

  it("the candidate road: candidate, its bytes, the layer, finalise, the staged bytes, a commit with the layer gate", async () => {
    const t = nativeHalf();
    const built: unknown[] = [];
    const layer: TextLayerServices = {
      build: async (bytes, pages, sha) => {
        built.push([Array.from(bytes), [...pages], sha]);
        return { asserted: { candidate_sha256: sha }, pages: [] };
      },
      confirm: async () => ({ accepted: true, targets: 7 }),
    };
    const { e } = await editor({ textLayer: layer });
    e.setOptions({ anchorProof: true });
    await e.applyAndVerify([], undefined, new Set([0]));
    expect(names(t).slice(2)).toEqual(["prepare_candidate", "candidate_bytes", "finalize_candidate", "pending_delivery_bytes", "commit_delivery"]);
    expect(built).toEqual([[[1, 1], [0], "cafe"]]);
    expect(Object.keys(argsOf(t, "prepare_candidate")[0]).sort()).toEqual(
      ["drawBox", "input", "labels", "matterProfile", "preserveMetadata", "regions", "removeLabels", "sourceFilename"].sort(),
    );
    expect(argsOf(t, "finalize_candidate")).toEqual([
      { candidateId: "c1", outputPath: "/out/chosen.pdf", anchorTsaUrl: "https://freetsa.org/tsr", ocrLayer: { asserted: { candidate_sha256: "cafe" }, pages: [] } },
    ]);
    expect(argsOf(t, "commit_delivery")[0].gates).toEqual([{ gate: "ocr_layer_bound", passed: true, bytes_sha256: STAGED_SHA, targets: 7 }]);
  });

  it("the banner's searchable note comes from the layer sent and the committed summary's tally, and a refused re-check shows none", async () => {
    const layerValue = {
      asserted: { candidate_sha256: "cafe" },
      pages: [
        { page: 0, examined: true, words: [{ x: 1, y: 1, width: 5, height: 5, text: "Tenant" }] },
        { page: 1, examined: true, words: [] },
        { page: 2, examined: false, reason: "render_failed" },
      ],
    };
    const tallied = { ...SUMMARY, ocr_layer_tally: { drawn: 1, unencodable: 0 } };
    const layer = (accepted: boolean): TextLayerServices => ({
      build: async () => layerValue,
      confirm: async () => (accepted ? { accepted: true, targets: 1 } : { accepted: false, reason: "1 recognised word(s) could not be read back" }),
    });
    nativeHalf({ finalize_candidate: () => ({ delivery_id: "d2", summary: tallied }), commit_delivery: () => tallied });
    const { e } = await editor({ textLayer: layer(true) });
    await e.applyAndVerify([], undefined, new Set([0, 1, 2]));
    expect(bannerSearchableNote(e.state.result!, e.state.record)).toEqual([
      "ℹ Searchable: 1 word on page 1. The text is what the recogniser read on the redacted pages; it may be incomplete or wrong.",
      "ℹ No text was recognised on page 2.",
      "ℹ Not read: page 3 (the page could not be rendered).",
    ]);
    // Without a tally (no layer in the output) and on a refused road, nothing.
    expect(bannerSearchableNote(SUMMARY, { ...e.state.record!, summary: SUMMARY })).toEqual([]);
    nativeHalf({ finalize_candidate: () => ({ delivery_id: "d2", summary: tallied }) });
    const refused = await editor({ textLayer: layer(false) });
    await refused.e.applyAndVerify([], undefined, new Set([0, 1, 2]));
    expect(refused.e.state.result).toMatchObject({ all_passed: false });
    expect(bannerSearchableNote(refused.e.state.result!, refused.e.state.record)).toEqual([]);
  });

  it.each([
    ["a delivered road", false, ["prepare", "prepare_candidate", "candidate_bytes", "build", "finalize_candidate", "release"]],
    ["a refused candidate", true, ["prepare", "prepare_candidate", "release"]],
  ])("the recogniser is got ready while the candidate is made and released after its reading: %s", async (_name, refused, expected) => {
    const log: string[] = [];
    const logged = (name: string, answer: () => unknown) => () => {
      log.push(name);
      return answer();
    };
    nativeHalf({
      prepare_candidate: logged("prepare_candidate", () => (refused ? Promise.reject("no room") : { candidate_id: "c1", sha256: "cafe" })),
      candidate_bytes: logged("candidate_bytes", () => new Uint8Array([1, 1])),
      finalize_candidate: logged("finalize_candidate", () => ({ delivery_id: "d2", summary: SUMMARY })),
    });
    const layer: TextLayerServices = {
      prepare: () => void log.push("prepare"),
      release: () => void log.push("release"),
      build: async (_b, _p, sha) => {
        log.push("build");
        return { asserted: { candidate_sha256: sha }, pages: [] };
      },
      confirm: async () => ({ accepted: true, targets: 0 }),
    };
    const { e } = await editor({ textLayer: layer });
    await e.applyAndVerify([], undefined, new Set([0]));
    expect(log).toEqual(expected);
  });

  it("a recognition failure on the candidate road aborts the candidate", async () => {
    const t = nativeHalf();
    const layer: TextLayerServices = {
      build: async () => {
        throw new Error("the recogniser stopped");
      },
      confirm: async () => ({ accepted: true, targets: 0 }),
    };
    const { e, notices } = await editor({ textLayer: layer });
    await e.applyAndVerify([], undefined, new Set([0]));
    expect(names(t).slice(2)).toEqual(["prepare_candidate", "candidate_bytes", "abort_candidate"]);
    expect(notices).toEqual(["Redaction failed: the recogniser stopped"]);
  });
});

// A name list's delivery through the editor's checked road.
const LIST_DELIVERY = {
  out: "/out/list.pdf",
  regionInputs: [{ page: 0, x: 1, y: 2, width: 3, height: 4, reason_code: "NAME" }],
  stamps: [],
  matterProfile: null,
  checks: () => ({ verifySurvivors: async () => [], survivorFailure: () => "left", verifyThrewFailure: () => "threw" }),
};

describe("Cancel", () => {
  type Road = { cancel: () => void };
  const layer = (road: Road, at: "build" | "confirm" | null): TextLayerServices => ({
    build: async (_bytes, _pages, sha) => {
      if (at === "build") {
        road.cancel();
        // The recogniser stopped by Cancel throws its signal's reason.
        throw new DOMException("stopped", "AbortError");
      }
      return { asserted: { candidate_sha256: sha }, pages: [] };
    },
    confirm: async () => {
      if (at === "confirm") {
        road.cancel();
        return { accepted: false, reason: "the layer could not be read back (stopped)" };
      }
      return { accepted: true, targets: 1 };
    },
  });
  const cancelsIn = (road: Road, name: string, answer: (args: Record<string, unknown>) => unknown) => ({
    [name]: (args: Record<string, unknown>) => {
      road.cancel();
      return answer(args);
    },
  });

  // Whatever step Cancel comes in, the native half is told to drop what it staged, nothing is committed,
  // no warning is shown and the regions stay pending.
  it.each([
    ["while the candidate is made", "prepare_candidate", null, false, ["prepare_candidate", "candidate_bytes", "abort_candidate"]],
    ["while the candidate's pages are read", null, "build", false, ["prepare_candidate", "candidate_bytes", "abort_candidate"]],
    ["while the output is sealed", "finalize_candidate", null, false, ["prepare_candidate", "candidate_bytes", "finalize_candidate", "pending_delivery_bytes", "abort_delivery"]],
    ["while the output is re-read", null, "recheck", false, ["prepare_candidate", "candidate_bytes", "finalize_candidate", "pending_delivery_bytes", "abort_delivery"]],
    ["while the layer is read back", null, "confirm", false, ["prepare_candidate", "candidate_bytes", "finalize_candidate", "pending_delivery_bytes", "abort_delivery"]],
    ["while a page without a layer is redacted", "redact_pdf", null, true, ["redact_pdf", "pending_delivery_bytes", "abort_delivery"]],
  ] as const)("%s", async (_name, command, at, oneShot, expected) => {
    const road: Road = { cancel: () => undefined };
    const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
      prepare_candidate: () => ({ candidate_id: "c1", sha256: "cafe" }),
      finalize_candidate: () => ({ delivery_id: "d2", summary: SUMMARY }),
      redact_pdf: () => ({ delivery_id: "d1", summary: SUMMARY }),
    };
    const t = nativeHalf(command ? cancelsIn(road, command, answers[command]) : {});
    const { w, e, notices } = await editor({ textLayer: layer(road, at === "build" || at === "confirm" ? at : null) });
    road.cancel = () => e.cancel();
    const seen: (number | null)[] = [];
    e.subscribe(() => seen.push(e.state.progress?.value ?? null));
    const recheck = async () => {
      if (at === "recheck") {
        road.cancel();
        return { ok: false as const, reason: "could not re-OCR-verify the scanned redaction (stopped)" };
      }
      return { ok: true as const, gates: [] };
    };
    expect(await e.applyAndVerify([], recheck, oneShot ? undefined : new Set([0]))).toBeNull();
    expect(names(t).slice(2)).toEqual(expected);
    if (expected[expected.length - 1] === "abort_delivery") expect(argsOf(t, "abort_delivery")[0].reason).toBe("cancelled by the user");
    expect(notices).toEqual([]);
    expect(e.state.result).toBeNull();
    expect(e.state.status).toBe("Cancelled. Nothing was written.");
    expect(e.state.progress).toBeNull();
    expect(seen.some((v) => v !== null)).toBe(true);
    expect(w.state.working).toBe(false);
    expect(w.state.ws.doc!.regions.length).toBe(2);
  });

  it("comes too late once the commit has begun: the output is delivered", async () => {
    const road: Road = { cancel: () => undefined };
    const t = nativeHalf(cancelsIn(road, "commit_delivery", () => SUMMARY));
    const { e, notices } = await editor({ textLayer: layer(road, null) });
    road.cancel = () => e.cancel();
    const cancellable: boolean[] = [];
    e.subscribe(() => e.state.progress && cancellable.push(e.state.progress.cancellable));
    expect(await e.applyAndVerify([], undefined, new Set([0]))).not.toBeNull();
    expect(names(t)).toContain("commit_delivery");
    expect(names(t)).not.toContain("abort_delivery");
    expect(notices).toEqual([]);
    expect(e.state.status).toBeNull();
    expect(cancellable[0]).toBe(true);
    expect(cancellable[cancellable.length - 1]).toBe(false);
  });

  it("stops the editor's checked delivery (the name list) after its command, dropping the staged output", async () => {
    const road: Road = { cancel: () => undefined };
    const t = nativeHalf(cancelsIn(road, "redact_pdf", () => ({ delivery_id: "d1", summary: SUMMARY })));
    const { e, notices } = await editor();
    road.cancel = () => e.cancel();
    const outcome = await e.deliverChecked(LIST_DELIVERY);
    expect(outcome).toBeNull();
    expect(names(t)).toEqual(["redact_pdf", "pending_delivery_bytes", "abort_delivery"]);
    expect(notices).toEqual([]);
    expect(e.state.status).toBe("Cancelled. Nothing was written.");
  });
});

describe("a checked delivery that cannot begin", () => {
  it("says so when another operation still runs on the document once the name list's questions are answered", async () => {
    const t = nativeHalf();
    const { w, e, notices } = await editor();
    w.setWorking(true);
    const outcome = await e.deliverChecked(LIST_DELIVERY);
    expect(outcome).toBeNull();
    expect(names(t)).toEqual([]);
    expect(notices).toEqual([exportTexts.notStartedBusy]);
  });
});

// A delivery takes seconds (a scanned page, a large file), and the window does not stop every way of
// bringing another tab to the front while it runs: File > Open, a dropped file, Open Recent and a second
// launch's file all go through the open chain, and a check tab that came forward has its own "Open in Edit".
// Tab clicks and Ctrl+Tab wait. The output belongs to the tab the delivery started from, in front or parked,
// with its result banner; the tab in front keeps its own document.
describe("another tab comes to the front while a delivery runs", () => {
  const OTHER = new Uint8Array([37, 80, 68, 70, 4, 4, 4]);
  const OTHER_PATH = "/docs/other.pdf";
  type Ed = Awaited<ReturnType<typeof editor>>;
  const openWith = (inEditor: boolean) => prefs.writeFlag("alwaysOpenInEdit", inEditor);
  const tabsCame = (w: WindowController, n: number) => vi.waitFor(() => expect(w.state.ws.tabs.length).toBe(n));
  const ways: [string, (ed: Ed) => Promise<unknown>, "document" | "check" | "origin"][] = [
    ["File > Open opens a PDF in the editor", async ({ w }) => (openWith(true), w.menu("open"), tabsCame(w, 2)), "document"],
    ["File > Open opens a PDF's check", async ({ w }) => (openWith(false), w.menu("open"), tabsCame(w, 2)), "check"],
    ["a dropped file, Open Recent or a second launch's file opens in the editor", async ({ w }) => (openWith(true), w.enqueueOpen(OTHER_PATH)), "document"],
    ["a dropped file opens its check", async ({ w }) => (openWith(false), w.enqueueOpen(OTHER_PATH)), "check"],
    [
      "the check tab that came forward opens its file in the editor",
      async ({ w }) => {
        openWith(false);
        await w.enqueueOpen(OTHER_PATH);
        await w.openCheckedInEditor(w.state.ws.activeId!, OTHER_PATH);
      },
      "document",
    ],
    ["Ctrl+Tab and a tab click wait while it runs", async ({ w }) => {
      w.key({ key: "Tab", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, inTextField: false }, false);
      w.switchTo(2);
    }, "origin"],
  ];
  const roads: [string, (e: ExportController) => Promise<unknown>, string, boolean][] = [
    ["Apply & verify", (e) => e.applyAndVerify(), "/out/chosen.pdf", true],
    ["the name list", (e) => e.deliverChecked(LIST_DELIVERY), "/out/list.pdf", false],
    ["Replace", (e) => e.deliverEdit({ regions: LIST_DELIVERY.regionInputs, stamps: [], checks: LIST_DELIVERY.checks }), "/out/chosen.pdf", false],
  ];
  const cases = roads.flatMap(([road, run, out, clears]) => ways.map(([way, act, front]) => [road, way, run, out, clears, act, front] as const));

  it.each(cases)("%s: %s", async (_road, _way, run, out, clears, act, front) => {
    let ed: Ed | null = null;
    const t = nativeHalf({
      redact_pdf: async () => {
        await act(ed!);
        return { delivery_id: "d1", summary: SUMMARY };
      },
    });
    ed = await editor({ files: { [OTHER_PATH]: OTHER }, window: { pickOpenPath: async () => OTHER_PATH } });
    const { w, e, notices } = ed;
    if (front === "origin") {
      await w.openInEditor(OTHER_PATH, false);
      w.switchTo(1);
    }
    await run(e);
    expect(names(t)).toContain("commit_delivery");
    expect(Array.from(argsOf(t, "redact_pdf")[0].input as Uint8Array)).toEqual(Array.from(SOURCE));
    const ws = w.state.ws;
    expect(ws.tabs.map((tab) => tab.kind)).toEqual(["document", front === "check" ? "check" : "document"]);
    // The tab the delivery started from holds the output.
    const origin = tabDocument(ws, 1)!;
    expect(origin.path).toBe(out);
    expect(Array.from(origin.bytes)).toEqual(Array.from(STAGED));
    expect(origin.regions.length).toBe(clears ? 0 : 2);
    // The other tab keeps its own document.
    const other = ws.tabs.find((tab) => tab.id !== 1)!.id;
    if (front !== "check") {
      expect(tabDocument(ws, other)!.path).toBe(OTHER_PATH);
      expect(Array.from(tabDocument(ws, other)!.bytes)).toEqual(Array.from(OTHER));
      expect(tabDocument(ws, other)!.regions).toEqual([]);
    }
    if (front === "origin") {
      expect(ws.activeId).toBe(1);
      expect(notices).toEqual([]);
      expect(e.state.result).toEqual(SUMMARY);
      return;
    }
    // The tab that came forward stays in front without the banner; the notice says where the output went,
    // and the banner waits in the output's tab.
    expect(ws.activeId).toBe(other);
    expect(e.state.result).toBeNull();
    expect(notices).toEqual([exportTexts.deliveredBehind("Q3 report.pdf", out)]);
    w.switchTo(1);
    expect(e.state.result).toEqual(SUMMARY);
    expect(e.state.record?.summary).toBe(e.state.result);
    w.switchTo(other);
    expect(e.state.result).toBeNull();
  });

  // Apply & verify's questions come before the window is marked working: the press's document and regions
  // are delivered even when another document came forward under the save dialog, and the output goes to
  // their tab; a tab closed meanwhile takes nothing, and nothing else takes its output.
  it.each([
    ["another document comes forward", false],
    ["another document comes forward and the pressed one is closed", true],
  ])("under the save dialog %s", async (_what, close) => {
    let ed: Ed | null = null;
    const t = nativeHalf({
      pick_save_path: async () => {
        await ed!.w.openInEditor(OTHER_PATH, false);
        if (close) await ed!.w.closeTab(1);
        return "/out/chosen.pdf";
      },
      redact_pdf: () => ({ delivery_id: "d1", summary: SUMMARY }),
    });
    ed = await editor({ files: { [OTHER_PATH]: OTHER }, regions: 0 });
    const { w, e, notices } = ed;
    const regions = LIST_DELIVERY.regionInputs;
    await e.exportRegions(regions);
    expect(names(t)).toContain("commit_delivery");
    const redact = argsOf(t, "redact_pdf")[0];
    expect(Array.from(redact.input as Uint8Array)).toEqual(Array.from(SOURCE));
    expect(redact.regions).toEqual(regions);
    expect(redact.sourceFilename).toBe("Q3 report.pdf");
    const ws = w.state.ws;
    const other = ws.tabs.find((tab) => tab.id === 2)!;
    expect(tabDocument(ws, other.id)!.path).toBe(OTHER_PATH);
    expect(Array.from(tabDocument(ws, other.id)!.bytes)).toEqual(Array.from(OTHER));
    expect(ws.activeId).toBe(2);
    expect(e.state.result).toBeNull();
    if (close) {
      expect(ws.tabs.map((tab) => tab.id)).toEqual([2]);
      expect(notices).toEqual([exportTexts.deliveredTabClosed("Q3 report.pdf", "/out/chosen.pdf")]);
    } else {
      expect(tabDocument(ws, 1)!.path).toBe("/out/chosen.pdf");
      expect(notices).toEqual([exportTexts.deliveredBehind("Q3 report.pdf", "/out/chosen.pdf")]);
    }
  });

  it("a refused re-check's warning banner waits in the tab the delivery started from", async () => {
    let ed: Ed | null = null;
    const t = nativeHalf({
      redact_pdf: async () => {
        openWith(true);
        await ed!.w.enqueueOpen(OTHER_PATH);
        return { delivery_id: "d1", summary: SUMMARY };
      },
    });
    ed = await editor({ files: { [OTHER_PATH]: OTHER } });
    const { w, e, notices } = ed;
    await e.applyAndVerify([], async () => ({ ok: false, reason: "a name is still there" }));
    expect(names(t)).toContain("abort_delivery");
    expect(notices).toEqual([gateFailureTexts.notice("a name is still there")]);
    expect(w.state.ws.activeId).toBe(2);
    expect(e.state.result).toBeNull();
    expect(tabDocument(w.state.ws, 1)!.path).toBe("/docs/Q3 report.pdf");
    expect(tabDocument(w.state.ws, 1)!.regions.length).toBe(2);
    w.switchTo(1);
    expect(e.state.result?.all_passed).toBe(false);
    expect(e.state.result?.warnings).toContain(gateFailureTexts.warning("a name is still there"));
  });
});

describe("toolbar options", () => {
  it("keeps the timestamp tick box, metadata preservation and the template, but not the address or the password", async () => {
    nativeHalf();
    const { e, store } = await editor();
    e.setOptions({ anchorProof: true, tsaUrl: "https://tsa.example/tsr", preserveMetadata: true, template: "{date} {name}", protect: true, password: "pw", removeLabels: true, boxStyle: "blank" });
    expect(Object.fromEntries([...store.data].filter(([k]) => k !== "kivora.firstExportNotice"))).toEqual({
      "kivora.anchorProof": "true",
      "kivora.preserveMetadata": "true",
      "kivora.outputNameTemplate": "{date} {name}",
    });
    const w2 = new WindowController(windowServices());
    const fresh = new ExportController(w2, {} as never);
    expect(fresh.state.options).toMatchObject({ anchorProof: true, preserveMetadata: true, template: "{date} {name}", tsaUrl: "https://freetsa.org/tsr", protect: false, password: "", removeLabels: false, boxStyle: "black" });
  });
});

describe("pending-redactions guard", () => {
  it("stops Save while regions are pending and lets it go with none", async () => {
    nativeHalf();
    const saved: string[] = [];
    prefs.setPreferenceStore(memoryStore());
    const w = new WindowController({ ...windowServices(), save: async (d) => (saved.push(d.path), true) });
    await w.openInEditor("/docs/a.pdf", false);
    const e = new ExportController(w, {} as never);
    w.addRegions(0, [{ x: 0, y: 0, width: 5, height: 5 }]);
    expect(await w.save()).toBe(false);
    expect(saved).toEqual([]);
    expect(e.state.guard).toEqual({ action: "save", tabId: w.state.ws.activeId, count: 1 });
    e.showRedactionTools();
    expect(e.state.guard).toBeNull();
    expect(w.state.ws.doc!.tool).toBe("redact");
    w.clearRegions();
    expect(await w.save()).toBe(true);
    expect(saved).toEqual(["/docs/a.pdf"]);
  });
});

describe("deliverWithChecks", () => {
  function request(over: Partial<DeliveryRequest> = {}): DeliveryRequest {
    return {
      input: SOURCE,
      out: "/out/r.pdf",
      sourceName: "r.pdf",
      regionInputs: [{ page: 0, x: 1, y: 2, width: 3, height: 4, reason_code: "REPLACE=>Person A" }],
      stamps: [
        { page: 0, rect: { x: 1, y: 2, width: 3, height: 4 }, text: "Person A" },
        { page: 0, rect: { x: 5, y: 6, width: 7, height: 8 }, text: "Person B", fit: "shrink" },
      ],
      anchorTsaUrl: null,
      preserveMetadata: false,
      removeLabels: false,
      matterProfile: null,
      encryptPassword: null,
      onStatus: () => undefined,
      verifySurvivors: async () => [],
      survivorFailure: (s) => `${s.length} supplied text(s) still found`,
      verifyThrewFailure: (e) => "the survivor check failed: " + String(e instanceof Error ? e.message : e),
      stampTallyFailure: () => null,
      ...over,
    };
  }
  const services = (over: object = {}) => ({ commands: nativeRedactionCommands, sha256: sha256Hex, openProtected: async () => undefined, ...over });

  it.each([
    [undefined, false],
    [false, false],
    [true, true],
  ])("with the box style %s it sends drawBox %s", async (drawBox, sent) => {
    const t = nativeHalf();
    await deliverWithChecks(request({ drawBox }), services());
    expect(argsOf(t, "redact_pdf")[0].drawBox).toBe(sent);
  });

  it("sends labels with fit only where set, draws no boxes unless asked, and commits the passed gates in order", async () => {
    const t = nativeHalf();
    const answer = await deliverWithChecks(request(), services({ refuseIfExists: true }));
    expect(answer).toMatchObject({ ok: true, tally: { applied: 2, unencodable: 0, overflow: 0 }, layer: null });
    const redact = argsOf(t, "redact_pdf")[0];
    expect(redact.drawBox).toBe(false);
    expect(redact.labels).toEqual([
      { page: 0, x: 1, y: 2, width: 3, height: 4, text: "Person A" },
      { page: 0, x: 5, y: 6, width: 7, height: 8, text: "Person B", fit: "shrink" },
    ]);
    expect(argsOf(t, "commit_delivery")).toEqual([
      {
        deliveryId: "d1",
        gates: [
          { gate: "text_survivors", passed: true, bytes_sha256: STAGED_SHA },
          { gate: "stamp_tally", passed: true, bytes_sha256: STAGED_SHA },
        ],
        refuseIfExists: true,
      },
    ]);
  });

  it.each([
    ["survivors", { verifySurvivors: async () => ["Smith"] }, {}, "1 supplied text(s) still found"],
    ["a survivor check that throws", { verifySurvivors: async () => Promise.reject(new Error("renderer")) }, {}, "the survivor check failed: renderer"],
    ["a short label tally", { stampTallyFailure: () => "1 label was not drawn" }, {}, "1 label was not drawn"],
    [
      "a protected output that does not open",
      { encryptPassword: "pw" },
      { openProtected: async () => Promise.reject("PasswordException") },
      "the survivor check failed: the password-protected output could not be opened for verification, so nothing was written",
    ],
  ])("%s: aborted with the refusal sentence and answered as refused", async (_l, over, svc, reason) => {
    const t = nativeHalf();
    const answer = await deliverWithChecks(request(over), services(svc));
    expect(answer).toMatchObject({ ok: false, reason, deliveryId: "d1" });
    expect(names(t)).toEqual(["redact_pdf", "pending_delivery_bytes", "abort_delivery"]);
    expect(argsOf(t, "abort_delivery")).toEqual([{ deliveryId: "d1", reason }]);
  });

  it("a failure while evaluating the gates aborts with its own reason and is passed on", async () => {
    const t = nativeHalf();
    const thrower = () => {
      throw new Error("tally unreadable");
    };
    await expect(deliverWithChecks(request({ stampTallyFailure: thrower }), services())).rejects.toThrow("tally unreadable");
    expect(argsOf(t, "abort_delivery")).toEqual([{ deliveryId: "d1", reason: "gate evaluation failed" }]);
  });

  it("a refused commit aborts with the native text and is passed on", async () => {
    const t = nativeHalf({ commit_delivery: () => Promise.reject("write refused: outside the approved folders") });
    await expect(deliverWithChecks(request(), services())).rejects.toBe("write refused: outside the approved folders");
    expect(argsOf(t, "abort_delivery")).toEqual([{ deliveryId: "d1", reason: "write refused: outside the approved folders" }]);
  });

  it.each([
    [{ encryptPassword: "" }, "encryption was requested with an empty password; refusing to deliver"],
    [{ encryptPassword: "pw", layerPages: new Set([0]) }, "a searchable layer cannot be combined with password-protected output; refusing rather than dropping one"],
    [{ layerPages: new Set([1]) }, "a searchable layer was asked for, but no text recogniser is available"],
  ])("refuses before any command: %j", async (over, message) => {
    const t = nativeHalf();
    await expect(deliverWithChecks(request(over), services())).rejects.toThrow(message);
    expect(t.calls).toEqual([]);
  });
});
