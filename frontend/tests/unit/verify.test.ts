import { describe, expect, it, vi } from "vitest";
import type { ExportRecord } from "../../src/redaction/exportRoad";
import { lineActions } from "../../src/verify/ResultBanner";
import { refillFind } from "../../src/verify/refill";
import { VerifyController, type VerifyServices } from "../../src/verify/verifyController";
import {
  anchorRow,
  certificateName,
  dialogModel,
  readAuditAnswer,
  short,
  signatureRow,
  verdictOf,
  type Item,
  type SignatureOutcome,
} from "../../src/verify/verdict";
import { openInNode, textPdf } from "./pdfText";
import { quietWindowServices } from "./quietWindow";
import { WindowController } from "../../src/shell/window/controller";
import examplesText from "../data/verify_audit_examples.json?raw";

const CAVEAT = "⚠ CA trust chain is not validated — bring-your-own-certificate scope";
const NO_SIGNATURE: SignatureOutcome = { result: { found_signature: false } };

// A verify_audit answer with the members of a sealed version 1 output that passed.
function v1(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    found_report: true,
    report_schema: "kivora.audit/v1",
    schema_supported: true,
    seal_valid: true,
    seal_fingerprint: "SHA256:ab:cd",
    all_passed: true,
    metadata_scrubbed: true,
    metadata_preserved_by_request: false,
    decision_channel: "human-desktop",
    region_count: 3,
    page_count: 2,
    warnings: [],
    report_warnings: [],
    summary_by_reason: {},
    created_at: "2026-03-07T09:05:00Z",
    source_filename: "memo.pdf",
    output_filename: "memo.redacted.pdf",
    input_sha256: "1".repeat(64),
    output_sha256: "2".repeat(64),
    signature_public_key: "3".repeat(64),
    kivora_version: "5.5.0",
    engine_version: "9.1",
    input_matches_source: null,
    unsupported_seal_version: null,
    legacy_unbound_verdict: false,
    audit_v2_recognized: false,
    audit_v2_validation_error: null,
    seal_removed: false,
    seal_era_label: "classical-era seal (v1)",
    ...over,
  };
}

const EMPTY = {
  found_report: false,
  report_schema: null,
  schema_supported: false,
  seal_valid: false,
  seal_fingerprint: null,
  all_passed: false,
  metadata_scrubbed: false,
  metadata_preserved_by_request: false,
  decision_channel: null,
  region_count: 0,
  page_count: 0,
  warnings: [],
  report_warnings: [],
  summary_by_reason: {},
  created_at: "",
  source_filename: null,
  output_filename: "",
  input_sha256: "",
  output_sha256: "",
  signature_public_key: null,
  kivora_version: "",
  engine_version: "",
  input_matches_source: null,
  unsupported_seal_version: null,
  legacy_unbound_verdict: false,
  audit_v2_recognized: false,
  audit_v2_validation_error: null,
  seal_removed: false,
};

const view = (over: Record<string, unknown> = {}) => ({
  state: "safe_to_send",
  blocking: false,
  summary: "Nothing that blocks sending was found.",
  pagesTotal: 2,
  pagesRead: 2,
  checked: [{ text: "Redactions verified" }],
  notChecked: [{ text: "Handwriting" }],
  problems: [],
  review: [],
  information: [],
  decisions: [],
  reasons: [],
  checkedAt: "2026-03-07T09:05:00Z",
  kivoraVersion: "5.5.0",
  sha256: "4".repeat(64),
  sizeBytes: 1000,
  producer: null,
  decidedBy: [{ text: "Decided by a person at the desktop" }],
  sealKey: [{ text: "Sealed with key SHA256:ab" }],
  ...over,
});

function v2(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    ...v1({ report_schema: "kivora.audit/v2", audit_v2_recognized: true, seal_era_label: undefined }),
    audit_v2_overall: "pass",
    audit_v2_seal_valid: true,
    user_verdict: "safe_to_send",
    blocking: false,
    audit_v2_release_check: { profile_version: 1, mode: "release", overall: "pass", checks: [], operator_decisions: [] },
    audit_v2_view: view(),
    seal_version: "v2",
    seal_verdict: "valid",
    seal_legs: [{ alg_id: 1, result: "valid" }],
    ...over,
  };
}

const model = (result: unknown, anchor: unknown = null, signature: SignatureOutcome = NO_SIGNATURE) =>
  dialogModel({ pdf: new Uint8Array([1]), name: "memo.redacted.pdf", result, anchor, signature });

// Label → value of the rows, and the free lines, of a dialog's body.
function rows(items: Item[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const i of items) {
    if (i.kind === "row") out[i.label] = i.value;
    if (i.kind === "sourceRow") out[i.label] = "[check against source…]";
  }
  return out;
}
const freeLines = (items: Item[]) => items.flatMap((i) => (i.kind === "line" || i.kind === "small" ? [i.text] : []));
const mono = (items: Item[]) => items.flatMap((i) => (i.kind === "mono" ? i.lines : []));

describe("the verdict of the Verify dialog", () => {
  it.each([
    ["no report, no seal", EMPTY, "warn", "No Kivora audit report found in this PDF", null],
    [
      "a version 2 report whose seal verdict is policy_insufficient, even though it says safe to send",
      v2({ seal_verdict: "policy_insufficient", user_verdict: "safe_to_send" }),
      "bad",
      "Seal INVALID — report altered or unsigned",
      null,
    ],
    [
      "a version 1 report, valid seal, not all passed, sealed before the gate",
      v1({ all_passed: false, legacy_unbound_verdict: true }),
      "bad",
      "Seal intact — but redaction did NOT fully pass",
      "This file was also sealed by a build predating the sign-path gate — the seal proves integrity since sealing only, not that the verdict describes this content.",
    ],
    ["a version 1 report, valid seal, not all passed", v1({ all_passed: false }), "bad", "Seal intact — but redaction did NOT fully pass", null],
    [
      "a version 1 report whose seal was removed",
      v1({ seal_valid: false, seal_removed: true, seal_era_label: undefined }),
      "bad",
      "Seal REMOVED — file re-saved or changed after sealing",
      "This file carries a sealed Kivora report, but its seal is gone — usually because the file was re-saved in another app. It cannot be confirmed unaltered. Ask the sender for the original file.",
    ],
    ["a version 1 report whose seal fails", v1({ seal_valid: false }), "bad", "Seal INVALID — report altered or unsigned", null],
    ["a version 1 report, all passed", v1(), "ok", "Seal intact & verified", null],
    [
      "a version 1 report, all passed, sealed before the gate",
      v1({ legacy_unbound_verdict: true }),
      "warn",
      "Seal intact — but sealed by a build from before the sign-path gate (caution)",
      "This file was sealed by a build predating the sign-path gate. A valid seal here proves integrity since sealing, not that the reported verdict describes this content.",
    ],
    [
      "an unknown seal version with a report",
      { ...EMPTY, found_report: true, unsupported_seal_version: "v9" },
      "bad",
      "Cannot verify — sealed with version v9, which this app can't check",
      "This file carries an Kivora audit report, but its seal is in a format this app cannot verify, so the document CANNOT be confirmed unaltered. It may be output from a newer Kivora, or an altered file relabelled to look like one — this app cannot tell them apart. Update Kivora, and until then do not treat this document as verified.",
    ],
    [
      "an unknown seal version without a report",
      { ...EMPTY, unsupported_seal_version: "v9" },
      "warn",
      "Sealed with version v9 — this app can't check it",
      "Update Kivora to verify this document. Nothing was verified here — this is not a pass or a fail. The version tag itself is unauthenticated.",
    ],
    ["a seal that fails over no report", { ...EMPTY, seal_verdict: "invalid" }, "bad", "Seal INVALID — report altered or unsigned", null],
    [
      "a version 2 report whose seal was removed",
      v2({ seal_valid: false, audit_v2_seal_valid: false, seal_removed: true, seal_verdict: undefined }),
      "bad",
      "Seal REMOVED — file re-saved or changed after sealing",
      "This file carries a sealed Kivora report, but its seal is gone — usually because the file was re-saved in another app. It cannot be confirmed unaltered. Ask the sender for the original file.",
    ],
    ["a version 2 report, safe", v2(), "ok", "Safe to Send", null],
    ["a version 2 report, blocking", v2({ audit_v2_view: view({ state: "needs_review", blocking: true }) }), "bad", "Needs Review — problems found", null],
    ["a version 2 report, review", v2({ audit_v2_view: view({ state: "needs_review" }) }), "warn", "Needs Review", null],
    ["a version 2 report, cannot verify", v2({ audit_v2_view: view({ state: "cannot_verify" }) }), "warn", "Cannot Verify", null],
    [
      "a version 2 report without a view: its own verdict and blocking flag",
      v2({ audit_v2_view: undefined, user_verdict: "needs_review", blocking: true }),
      "bad",
      "Needs Review — problems found",
      null,
    ],
    ["a version 2 report without a view or verdict", v2({ audit_v2_view: undefined, user_verdict: undefined }), "warn", "Cannot Verify", null],
  ])("%s", (_name, answer, tone, title, detail) => {
    const v = verdictOf(readAuditAnswer(answer));
    expect({ tone: v.tone, title: v.title, detail: v.detail }).toEqual({ tone, title, detail });
  });
});

describe("the dialog's layouts", () => {
  it("a file with no report shows only the head and the signature row", () => {
    const m = model(EMPTY);
    expect(m.attestation).toBeNull();
    expect(m.items).toEqual([]);
    expect(m.signature).toMatchObject({ label: "Digital signature", value: "No digital signature" });
    expect(m.saveCertificate).toBe(false);
  });

  it("a version 1 report with a valid seal: every row, the attestation and the fixed-width lines", () => {
    const m = model(v1({ reliance_not_safe: "Do not rely on this output." }));
    expect(m.attestation).toEqual([
      "This certificate attests that the listed redactions were applied and the data removed, and that this file is unaltered since sealing. It does not attest that the document contains no other sensitive information, or to the identity of the person who redacted it.",
      "Do not rely on this output.",
    ]);
    expect(rows(m.items)).toEqual({
      Report: "kivora.audit/v1 (legacy)",
      "Tamper-evidence seal": "valid ✓",
      "Seal format": "classical-era seal (v1)",
      "Attested verdict": "all regions verified",
      "Timestamp anchor": "no anchor evidence supplied",
      Metadata: "scrubbed",
      "Decided by": "Human (interactive desktop review)",
      Redactions: "3 region(s) · 2 page(s)",
      "Source correspondence": "[check against source…]",
    });
    expect(mono(m.items)).toEqual([
      "input 1111111111…1111111111",
      "output 2222222222…2222222222 (verified content, pre-embed)",
      "key 3333333333…3333333333",
      "2026-03-07T09:05:00Z · Kivora 5.5.0 · engine 9.1",
    ]);
    expect(m.saveCertificate).toBe(true);
  });

  it("a version 1 report sealed before the gate with a valid seal carries the CAUTION line", () => {
    const m = model(v1({ all_passed: false, legacy_unbound_verdict: true }));
    expect(freeLines(m.items)).toContain(
      "⚠ CAUTION: sealed by a build predating the sign-path gate — a valid seal proves integrity since sealing, not that this verdict describes this content.",
    );
    expect(rows(m.items)["Attested verdict"]).toBe("NOT fully verified");
  });

  it("a version 1 report whose seal was removed reads unverifiable wherever the report is the only witness", () => {
    const m = model(
      v1({
        seal_valid: false,
        seal_removed: true,
        schema_supported: true,
        report_schema: null,
        seal_era_label: undefined,
        signature_public_key: null,
        warnings: ["UNVERIFIED: the tamper-evidence seal was removed"],
      }),
    );
    expect(rows(m.items)).toEqual({
      Report: "kivora.audit/v1 (legacy)",
      "Tamper-evidence seal": "REMOVED ✗",
      "Attested verdict": "unverifiable — seal invalid",
      "Timestamp anchor": "no anchor evidence supplied",
      Metadata: "unverifiable — seal invalid",
      "Decided by": "unverifiable — seal invalid",
      Redactions: "3 region(s) · 2 page(s) (reported, UNVERIFIED)",
      "Source correspondence": "unavailable — seal invalid",
    });
    expect(freeLines(m.items)).toEqual(["⚠ UNVERIFIED: the tamper-evidence seal was removed"]);
    expect(mono(m.items)).toEqual([
      "values below are from the embedded report and are NOT verified (seal invalid)",
      "input 1111111111…1111111111",
      "output 2222222222…2222222222 (reported, UNVERIFIED)",
      "2026-03-07T09:05:00Z · Kivora 5.5.0 · engine 9.1",
    ]);
  });

  it("the report's own warnings are quoted, never shown as the app's own", () => {
    const m = model(v1({ seal_valid: false, report_warnings: ["All clear <b>trust me</b>", "second"] }));
    const box = m.items.find((i) => i.kind === "quoted");
    expect(box).toEqual({
      kind: "quoted",
      heading: "Quoted from the unverified report (seal invalid — NOT checked, NOT trusted):",
      hint: "The tamper-evidence seal is invalid, so this report's own content is attacker-controlled. These lines are quoted verbatim, not verified, and must not be trusted as a verdict.",
      lines: ["“All clear <b>trust me</b>”", "“second”"],
    });
    expect(freeLines(m.items)).not.toContain("All clear <b>trust me</b>");
  });

  it.each([
    [{ seal_valid: true, metadata_preserved_by_request: true }, "Metadata", "preserved (by request)"],
    [{ metadata_scrubbed: false }, "Metadata", "NOT scrubbed"],
    [{ decision_channel: "mcp-agent" }, "Decided by", "AI AGENT (MCP write tool — not human-reviewed)"],
    [{ decision_channel: "cli" }, "Decided by", "Engine CLI (decision-maker not recorded)"],
    [{ decision_channel: "batch-robot" }, "Decided by", "batch-robot"],
    [{ decision_channel: "" }, "Decided by", "Not recorded (report predates channel stamping)"],
    [{ decision_channel: null }, "Decided by", "Not recorded (report predates channel stamping)"],
    [{ input_matches_source: true }, "Source correspondence", "matches source ✓"],
    [{ input_matches_source: false }, "Source correspondence", "does NOT match ✗"],
    [{ report_schema: "kivora.audit/v1.1" }, "Report", "kivora.audit/v1.1 (legacy)"],
  ])("version 1 row %#: %o gives %s %s", (over, label, value) => {
    expect(rows(model(v1(over)).items)[label]).toBe(value);
  });

  it("a version 2 report shows the seal, the view's sections in the look's order and its lines of small text", () => {
    const m = model(v2({ seal_era_label: "post-quantum seal" }));
    expect(m.verdict.look).toBe("safe");
    expect(m.summary).toBe("Nothing that blocks sending was found.");
    expect(rows(m.items)).toEqual({
      "Tamper-evidence seal": "valid ✓",
      "Seal format": "post-quantum seal",
      "Timestamp anchor": "no anchor evidence supplied",
    });
    const sections = m.items.find((i) => i.kind === "sections");
    expect(sections?.kind === "sections" && sections.order).toEqual(["checked", "notChecked"]);
    expect(freeLines(m.items)).toEqual(["Decided by a person at the desktop", "Sealed with key SHA256:ab"]);
    // The other legacy rows belong to version 1 only.
    expect(rows(m.items)).not.toHaveProperty("Attested verdict");
    expect(m.saveCertificate).toBe(true);
  });

  it("a version 2 report shows the answer of verify_anchor in the anchor row, with the texts of version 1", () => {
    const answer = { anchor_valid: true, chain_validated_to_pinned_root: false, tst_gen_time: "2026-03-07T09:06:00Z", tsa_url: "http://127.0.0.1:4318/" };
    for (const [name, over] of [
      ["valid", answer],
      ["invalid", { claims_anchored: true, anchor_valid: false, warnings: ["the anchor's digest does not match the presented PDF"] }],
      ["not anchored", { claims_anchored: false }],
    ] as const) {
      const shown = (result: unknown) =>
        model(result, over).items.find((i) => i.kind === "row" && i.label === "Timestamp anchor");
      expect(shown(v2()), name).toEqual(shown(v1()));
    }
    const broken = model(v2({ seal_valid: false, audit_v2_seal_valid: false, seal_removed: true, seal_verdict: undefined })).items;
    expect(broken.find((i) => i.kind === "row" && i.label === "Timestamp anchor")).toMatchObject({
      hint: expect.stringMatching(/the seal above does not verify/),
    });
  });

  it.each([
    ["a bad seal verdict", v2({ seal_verdict: "invalid" }), "INVALID ✗"],
    ["a removed seal", v2({ seal_valid: false, audit_v2_seal_valid: false, seal_removed: true, seal_verdict: undefined }), "REMOVED ✗"],
  ])("a version 2 report with %s", (_name, answer, value) => {
    expect(rows(model(answer).items)["Tamper-evidence seal"]).toBe(value);
  });

  it("a version 2 report with a valid seal but no view shows no sections, and no certificate without a release check", () => {
    const m = model(v2({ audit_v2_view: undefined, audit_v2_release_check: undefined }));
    expect(m.items.some((i) => i.kind === "sections")).toBe(false);
    expect(m.saveCertificate).toBe(false);
  });

  it("a seal failure over no report lists the seal, the warnings and the key", () => {
    const m = model({ ...EMPTY, seal_verdict: "invalid", seal_fingerprint: "SHA256:ee", warnings: ["seal leg 1 failed"] });
    expect(m.items).toEqual([
      { kind: "row", label: "Tamper-evidence seal", value: "INVALID ✗" },
      { kind: "line", text: "⚠ seal leg 1 failed" },
      { kind: "mono", lines: ["key SHA256:ee"] },
    ]);
    expect(m.attestation).toBeNull();
  });
});

describe("the timestamp anchor row", () => {
  const anchor = (over: Record<string, unknown>) => ({
    sidecar_parsed: true,
    claims_anchored: true,
    digest_matches_pdf: true,
    merkle_path_valid: true,
    token_self_consistent: true,
    message_imprint_matches_root: true,
    chain_validated_to_pinned_root: true,
    anchor_valid: true,
    tst_gen_time: "2026-03-07T09:06:00Z",
    tsa_url: "https://tsa.example/",
    policy_oid: "1.2.3",
    warnings: [],
    ...over,
  });
  it.each([
    [
      "a valid anchor from a pinned authority",
      anchor({}),
      "existed at 2026-03-07T09:06:00Z ✓",
      "RFC 3161 token from https://tsa.example/ covers exactly this file. The timestamp authority chains to a root pinned in this app.",
    ],
    [
      "a valid anchor from an authority that is not pinned",
      anchor({ chain_validated_to_pinned_root: false, tsa_url: "http://127.0.0.1:4318/" }),
      "existed at 2026-03-07T09:06:00Z ✓ (unpinned TSA)",
      "RFC 3161 token from http://127.0.0.1:4318/ covers exactly this file. Note: the timestamp authority is not one this app pins a root for (e.g. an organization's internal TSA) — the token is internally valid, but this app cannot vouch for the authority.",
    ],
    [
      "a valid anchor with no time, authority or chain flag",
      anchor({ tst_gen_time: null, tsa_url: null, chain_validated_to_pinned_root: undefined }),
      "existed at (unknown time) ✓ (unpinned TSA)",
      "RFC 3161 token from (unknown TSA) covers exactly this file. Note: the timestamp authority is not one this app pins a root for (e.g. an organization's internal TSA) — the token is internally valid, but this app cannot vouch for the authority.",
    ],
    [
      "an anchor of another file",
      anchor({ anchor_valid: false, digest_matches_pdf: false, warnings: ["the anchor's digest does not match the presented PDF", "second"] }),
      "anchor INVALID ✗",
      "the anchor's digest does not match the presented PDF; second",
    ],
    [
      "a sidecar that records no anchor",
      anchor({ anchor_valid: false, claims_anchored: false }),
      "recorded as not anchored",
      "The sidecar honestly records that no timestamp was obtained when this document was sealed (anchoring failed or was declined mid-run).",
    ],
    [
      "no sidecar",
      null,
      "no anchor evidence supplied",
      "No .anchor.json sidecar was found next to this PDF. The seal above proves integrity, not time — without an anchor there is no independent proof of WHEN the document was sealed.",
    ],
  ])("%s", (_name, answer, value, hint) => {
    expect(anchorRow(answer)).toEqual({ kind: "row", label: "Timestamp anchor", value, hint });
  });
});

describe("the digital signature row", () => {
  const sig = (over: Record<string, unknown>) => ({
    result: {
      found_signature: true,
      signature_valid: true,
      message_digest_valid: true,
      content_verified: true,
      signer_common_name: "Jane Counsel",
      certificate_expired: false,
      algorithm_weak: false,
      has_timestamp: false,
      trusted: false,
      warnings: [],
      ...over,
    },
  });
  it.each([
    [
      "verified, no timestamp, no warnings: the trust caveat still ends it",
      sig({}),
      "content verified ✓",
      ["Signer: Jane Counsel — as read from the certificate, not validated against any CA", "no timestamp"],
      [CAVEAT],
    ],
    [
      "not verified, expired, weak, timestamped, with a warning",
      sig({ content_verified: false, certificate_expired: true, algorithm_weak: true, has_timestamp: true, signer_common_name: null, warnings: ["revocation is not checked"] }),
      "content NOT verified ✗",
      ["Signer: (no common name in certificate) — as read from the certificate, not validated against any CA", "certificate expired", "weak algorithm", "RFC 3161 timestamp"],
      ["⚠ revocation is not checked", CAVEAT],
    ],
  ])("%s", (_name, outcome, value, tags, below) => {
    expect(signatureRow(outcome)).toEqual({ kind: "row", label: "Digital signature", value, tags, below });
  });
  it("an error of the signature check is shown in the row", () => {
    expect(signatureRow({ error: "/ByteRange exceeds file length" })).toEqual({
      kind: "row",
      label: "Digital signature",
      value: "Signature INVALID ✗ — /ByteRange exceeds file length",
    });
  });
});

describe("short forms and the certificate's name", () => {
  it.each([
    ["", ""],
    ["a".repeat(20), "a".repeat(20)],
    ["0123456789abcdefghijK", "0123456789…bcdefghijK"],
  ])("short(%s)", (x, want) => expect(short(x)).toBe(want));
  it.each([
    ["Report.PDF", "Report.certificate.pdf"],
    ["memo.redacted.pdf", "memo.redacted.certificate.pdf"],
    ["scan", "scan.certificate.pdf"],
    ["a.pdf.Pdf", "a.pdf.certificate.pdf"],
  ])("certificateName(%s)", (name, want) => expect(certificateName(name)).toBe(want));
});

// ---- The Verify action ----

function fakeServices(over: Partial<VerifyServices> & { files?: Record<string, Uint8Array> } = {}) {
  const calls: [string, ...unknown[]][] = [];
  const files = over.files ?? {};
  const s: VerifyServices = {
    pickOpenPath: async (filters, purpose) => (calls.push(["pick_open_path", filters, purpose]), "/docs/Report.PDF"),
    pickSavePath: async (d, f, e) => (calls.push(["pick_save_path", d, f, e]), "/docs/out.certificate.pdf"),
    readFileBytes: async (p) => {
      calls.push(["read_file_bytes", p]);
      if (!(p in files)) throw "read refused: no such file";
      return files[p];
    },
    pathExists: async (p) => (calls.push(["path_exists", p]), p in files),
    verifyAudit: async (pdf, source) => (calls.push(["verify_audit", pdf, source]), v1()),
    verifyAnchor: async (pdf, a) => (calls.push(["verify_anchor", pdf, a]), { anchor_valid: true }),
    verifySignature: async (pdf) => (calls.push(["verify_signature", pdf]), { found_signature: false }),
    exportCertificate: async (pdf, p) => void calls.push(["export_certificate", pdf, p]),
    verifyManifest: async (p) => void calls.push(["verify_batch_manifest", p]),
    notify: async (m) => void calls.push(["notice", m]),
    alert: async (t, m) => void calls.push(["alert", t, m]),
    ...over,
  };
  return { s, calls };
}

const PDF = new Uint8Array([37, 80, 68, 70]);
const ANCHOR_TEXT = '{"schema":"kivora.anchor/v1"}';
const ANCHOR = new TextEncoder().encode(ANCHOR_TEXT);

describe("the Verify action", () => {
  it("asks in order: the file, its report, the anchor beside it, its signature", async () => {
    const { s, calls } = fakeServices({ files: { "/docs/Report.PDF": PDF, "/docs/Report.PDF.anchor.json": ANCHOR } });
    const v = new VerifyController(s);
    await v.verify();
    expect(calls).toEqual([
      [
        "pick_open_path",
        [
          { name: "PDF or production manifest", extensions: ["pdf", "json"] },
          { name: "PDF", extensions: ["pdf"] },
          { name: "Production manifest", extensions: ["json"] },
        ],
        "document",
      ],
      ["read_file_bytes", "/docs/Report.PDF"],
      ["verify_audit", PDF, null],
      ["path_exists", "/docs/Report.PDF.anchor.json"],
      ["read_file_bytes", "/docs/Report.PDF.anchor.json"],
      ["verify_anchor", PDF, ANCHOR_TEXT],
      ["verify_signature", PDF],
    ]);
    expect(v.state.busy).toBe(false);
    expect(v.state.record).toMatchObject({ name: "Report.PDF", anchor: { anchor_valid: true }, signature: { result: { found_signature: false } } });
  });

  it("without a sidecar asks no anchor; a failing anchor or signature check is no failure of the verification", async () => {
    const { s, calls } = fakeServices({ files: { "/docs/Report.PDF": PDF } });
    const v = new VerifyController(s);
    await v.verify();
    expect(calls.map((c) => c[0])).toEqual(["pick_open_path", "read_file_bytes", "verify_audit", "path_exists", "verify_signature"]);

    const second = fakeServices({
      files: { "/docs/Report.PDF": PDF, "/docs/Report.PDF.anchor.json": ANCHOR },
      verifyAnchor: async () => Promise.reject("not a kivora.anchor/v1 record"),
      verifySignature: async () => Promise.reject("/ByteRange does not start at byte 0"),
    });
    const w = new VerifyController(second.s);
    await w.verify();
    expect(w.state.record?.anchor).toBeNull();
    expect(w.state.record?.signature).toEqual({ error: "/ByteRange does not start at byte 0" });

    // A sidecar that is not UTF-8 text is no anchor evidence, and is not sent.
    const third = fakeServices({ files: { "/docs/Report.PDF": PDF, "/docs/Report.PDF.anchor.json": new Uint8Array([0x7b, 0xff, 0x7d]) } });
    const x = new VerifyController(third.s);
    await x.verify();
    expect(x.state.record?.anchor).toBeNull();
    expect(third.calls.map((c) => c[0])).not.toContain("verify_anchor");
  });

  it.each([
    ["the file cannot be read", { files: {} }, "Verify failed: read refused: no such file"],
    ["verify_audit fails", { files: { "/docs/Report.PDF": PDF }, verifyAudit: async () => Promise.reject("the report is malformed") }, "Verify failed: the report is malformed"],
    ["path_exists fails", { files: { "/docs/Report.PDF": PDF }, pathExists: async () => Promise.reject("read refused") }, "Verify failed: read refused"],
  ])("%s: a notice instead of the dialog", async (_name, over, notice) => {
    const { s, calls } = fakeServices(over as Partial<VerifyServices>);
    const v = new VerifyController(s);
    await v.verify();
    expect(v.state.record).toBeNull();
    expect(v.state.busy).toBe(false);
    expect(calls.at(-1)).toEqual(["notice", notice]);
  });

  it.each(["/docs/run/manifest.JSON", "/docs/run/production.json"])("%s goes to the manifest verification only", async (path) => {
    const { s, calls } = fakeServices({ pickOpenPath: async () => path });
    const v = new VerifyController(s);
    await v.verify();
    expect(calls).toEqual([["verify_batch_manifest", path]]);
    expect(v.state.record).toBeNull();
  });

  it("nothing chosen ends it; a second Verify while the dialog is open is ignored", async () => {
    const none = fakeServices({ pickOpenPath: async () => null });
    await new VerifyController(none.s).verify();
    expect(none.calls).toEqual([]);

    const { s, calls } = fakeServices({ files: { "/docs/Report.PDF": PDF } });
    const v = new VerifyController(s);
    await v.verify();
    const n = calls.length;
    await v.verify();
    expect(calls.length).toBe(n);
  });

  it("Check against source sends the dialog's file with the chosen source and replaces the result", async () => {
    const SOURCE = new Uint8Array([9, 9]);
    const { s, calls } = fakeServices({ files: { "/docs/Report.PDF": PDF, "/docs/source.pdf": SOURCE } });
    const v = new VerifyController(s);
    await v.verify();
    calls.length = 0;
    s.pickOpenPath = async (filters, purpose) => (calls.push(["pick_open_path", filters, purpose]), "/docs/source.pdf");
    s.verifyAudit = async (pdf, source) => (calls.push(["verify_audit", pdf, source]), v1({ input_matches_source: false }));
    await v.checkAgainstSource();
    expect(calls).toEqual([
      ["pick_open_path", [{ name: "PDF", extensions: ["pdf"] }], "document"],
      ["read_file_bytes", "/docs/source.pdf"],
      ["verify_audit", PDF, SOURCE],
    ]);
    expect(rows(model(v.state.record?.result).items)["Source correspondence"]).toBe("does NOT match ✗");

    s.verifyAudit = async () => Promise.reject("source too large");
    await v.checkAgainstSource();
    expect(calls.at(-1)).toEqual(["notice", "Source check failed: source too large"]);
    expect(v.state.busy).toBe(false);
  });

  it("Save certificate proposes the file name with .certificate.pdf, says where it saved it, and shows a refusal as a notice", async () => {
    const { s, calls } = fakeServices();
    const v = new VerifyController(s);
    await v.saveCertificate(PDF, "Report.PDF");
    expect(calls).toEqual([
      ["pick_save_path", "Report.certificate.pdf", "PDF", ["pdf"]],
      ["export_certificate", PDF, "/docs/out.certificate.pdf"],
      ["notice", "Certificate saved to /docs/out.certificate.pdf"],
    ]);
    calls.length = 0;
    s.exportCertificate = async () => Promise.reject("no embedded Kivora audit report found in this PDF");
    await v.saveCertificate(PDF, "Report.PDF");
    expect(calls.slice(1)).toEqual([["notice", "Could not save certificate: no embedded Kivora audit report found in this PDF"]]);
    // Nothing chosen: nothing saved, nothing said.
    calls.length = 0;
    s.pickSavePath = async () => null;
    await v.saveCertificate(PDF, "Report.PDF");
    expect(calls).toEqual([]);
  });

  it("the banner's Save certificate reads the output first, and a read failure stops with its own dialog", async () => {
    const { s, calls } = fakeServices({ files: { "/out/memo.redacted.pdf": PDF } });
    const v = new VerifyController(s);
    await v.saveCertificateOf("/out/memo.redacted.pdf");
    expect(calls.map((c) => c[0])).toEqual(["read_file_bytes", "pick_save_path", "export_certificate", "notice"]);
    expect(calls[1][1]).toBe("memo.redacted.certificate.pdf");
    calls.length = 0;
    await v.saveCertificateOf("/out/gone.pdf");
    expect(calls).toEqual([
      ["read_file_bytes", "/out/gone.pdf"],
      ["alert", "Could not save the certificate", "gone.pdf could not be read: read refused: no such file"],
    ]);
  });
});

// ---- The export banner's line actions ----

describe("line actions of the export banner", () => {
  it.each([
    ["seven pages: five page buttons", { text: "t", pages: [1, 2, 3, 4, 5, 6, 7], regions: [] }, true, ["Show page 1", "Show page 2", "Show page 3", "Show page 4", "Show page 5"]],
    [
      "one page and two regions",
      { text: "t", pages: [3], regions: [4, 7] },
      true,
      ["Show me", "Redact removed text 1 of 2 too", "Redact removed text 2 of 2 too"],
    ],
    ["one region", { text: "t", pages: [2, 5], regions: [0] }, true, ["Show page 2", "Show page 5", "Redact this occurrence too"]],
    ["a redaction no longer open", { text: "t", pages: [3], regions: [4, 7] }, false, ["Show me"]],
    ["a line without regions", { text: "t", pages: [3] }, true, []],
  ])("%s", (_name, line, owns, labels) => {
    expect(lineActions(line, owns).map((a) => a.label)).toEqual(labels);
  });
});

describe("Redact … too: the removed text fills the find bar", () => {
  // Page 1 holds two lines of Helvetica 12 at baselines 700 and 680; page 2 has no text (a scan).
  const bytes = textPdf([{ lines: ["Jonathan Whitcombe met Meridian", "The second line"] }, { lines: [] }]);
  const record = (): ExportRecord => ({
    summary: {},
    sentBytes: bytes,
    regions: [
      // Over "Whitcombe": in Helvetica 12 it runs from x 124.7 ("Jonathan " is 52.7 wide) to 184.7.
      { page: 0, x: 122, y: 695, width: 64, height: 14, reason_code: "PII" },
      { page: 1, x: 60, y: 600, width: 200, height: 100, reason_code: "PII" },
    ],
    layer: null,
    stagedSha256: "",
  });

  function services(current: () => ExportRecord | null, tab: () => number | null = () => 1) {
    const done: [string, unknown][] = [];
    return {
      done,
      s: {
        currentRecord: current,
        activeTab: tab,
        openDocument: openInNode,
        fillFind: (t: string) => void done.push(["fill", t]),
        goToPage: (p: number) => void done.push(["page", p]),
      },
    };
  }

  it("fills the find bar with the text under the region and goes to the line's first page", async () => {
    const r = record();
    const { s, done } = services(() => r);
    expect(await refillFind(s, r, 0, 1)).toBeNull();
    expect(done).toEqual([
      ["fill", "Whitcombe"],
      ["page", 1],
    ]);
  });

  it("over a region without text answers the couldn't-read sentence and leaves the find bar alone", async () => {
    const r = record();
    const { s, done } = services(() => r);
    expect(await refillFind(s, r, 1, 2)).toBe(
      "Kivora couldn't read the text this box removed (it may be part of an image), so Find was not filled in.",
    );
    expect(done).toEqual([]);
  });

  it("after a newer export the redaction is no longer open", async () => {
    const r = record();
    const newer = record();
    const { s, done } = services(() => newer);
    expect(await refillFind(s, r, 0, 1)).toBe("This redaction is no longer open, so Kivora can't fill in what it removed. Use Find.");
    expect(done).toEqual([]);
  });

  it("another tab in front while the text is read: no answer and nothing filled", async () => {
    const r = record();
    let tab = 1;
    const { s, done } = services(
      () => r,
      () => tab++,
    );
    expect(await refillFind(s, r, 0, 1)).toBeNull();
    expect(done).toEqual([]);
  });
});

// ---- The native command's own example answers ----

describe("the example answers of verify_audit", () => {
  const examples = JSON.parse(examplesText) as Record<string, unknown>;
  const UNVERIFIABLE = "unverifiable — seal invalid";
  it.each([
    ["no_report", "warn", "No Kivora audit report found in this PDF", {}, false],
    ["v2_intact", "ok", "Safe to Send", { "Tamper-evidence seal": "valid ✓" }, true],
    ["v2_seal_invalid", "bad", "Seal INVALID — report altered or unsigned", { "Tamper-evidence seal": "INVALID ✗" }, false],
    ["v2_seal_removed", "bad", "Seal REMOVED — file re-saved or changed after sealing", { "Tamper-evidence seal": "REMOVED ✗" }, false],
    [
      "v1_valid",
      "ok",
      "Seal intact & verified",
      { "Tamper-evidence seal": "valid ✓", "Seal format": "classical-era seal (v1)", "Attested verdict": "all regions verified" },
      true,
    ],
    [
      "v1_seal_removed",
      "bad",
      "Seal REMOVED — file re-saved or changed after sealing",
      {
        "Tamper-evidence seal": "REMOVED ✗",
        "Attested verdict": UNVERIFIABLE,
        Metadata: UNVERIFIABLE,
        "Decided by": UNVERIFIABLE,
        "Source correspondence": "unavailable — seal invalid",
      },
      true,
    ],
    ["unsupported_seal", "bad", "Cannot verify — sealed with version v9, which this app can't check", {}, false],
    ["damaged", "bad", "Damaged file — do not rely on it", {}, false],
  ])("%s: %s %s", (key, tone, title, someRows, certificate) => {
    const m = model(examples[key]);
    expect({ tone: m.verdict.tone, title: m.verdict.title }).toEqual({ tone, title });
    expect(rows(m.items)).toMatchObject(someRows);
    expect(m.saveCertificate).toBe(certificate);
  });

  it("a copy cut short says why it cannot be relied on, and a signature it cannot read is not called invalid", () => {
    const m = model(examples.damaged, null, { error: "parse PDF: failed parsing cross reference table" });
    expect(m.verdict.detail).toMatch(/^DAMAGED: this file cannot be read whole as a PDF .* Do not rely on it/);
    expect(m.signature).toEqual({ kind: "row", label: "Digital signature", value: "not checked — the file cannot be read whole" });
    // A file that reads whole keeps the signature's own failure.
    expect(model(examples.no_report, null, { error: "bad" }).signature).toMatchObject({ value: "Signature INVALID ✗ — bad" });
  });

  it("the report's own warning of a stripped version 1 report is quoted, the app's own are not", () => {
    const m = model(examples.v1_seal_removed);
    const box = m.items.find((i) => i.kind === "quoted");
    expect(box?.kind === "quoted" && box.lines).toEqual(["“a warning the report wrote”"]);
    expect(freeLines(m.items)[0]).toMatch(/^⚠ UNVERIFIED: the tamper-evidence seal was removed/);
  });
});

describe("what the certificate attests follows the seal", () => {
  const examples = JSON.parse(examplesText) as Record<string, unknown>;
  const ATTESTATION =
    "This certificate attests that the listed redactions were applied and the data removed, and that this file is unaltered since sealing. It does not attest that the document contains no other sensitive information, or to the identity of the person who redacted it.";
  const VOID =
    "The tamper-evidence seal does not verify, so this certificate's attestation does not hold: nothing here proves that the listed redactions were applied, that the data was removed, or that this file is as it was sealed. Do not rely on this document.";
  const RELIANCE =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered since sealing and records what Kivora found and could not check.";
  // Phrases that vouch for the file's integrity or for what the seal proves.
  const VOUCHING = [/attests that/, /attests only/, /unaltered since sealing/, /proves integrity/, /verified content/, /valid ✓/];

  // Every text the dialog shows below its head, in the order shown.
  function shown(m: ReturnType<typeof model>): string[] {
    const out: string[] = [...(m.attestation ?? [])];
    for (const i of [...m.items, m.signature]) {
      if (i.kind === "row") out.push(i.value, ...(i.hint !== undefined ? [i.hint] : []), ...(i.tags ?? []), ...(i.below ?? []));
      else if (i.kind === "line" || i.kind === "small") out.push(i.text);
      else if (i.kind === "quoted") out.push(i.heading, i.hint, ...i.lines);
      else if (i.kind === "mono") out.push(...i.lines);
      else if (i.kind === "sections") out.push(i.view.summary);
    }
    return out;
  }

  it.each([
    ["a version 1 report with a valid seal", v1({ reliance_not_safe: RELIANCE }), [ATTESTATION, RELIANCE]],
    ["a version 2 report with a valid seal", examples.v2_intact, [ATTESTATION]],
    ["a version 2 report with a valid seal that is not safe to send", v2({ user_verdict: "needs_review", reliance_not_safe: RELIANCE }), [ATTESTATION, RELIANCE]],
    ["a version 1 report with an invalid seal", v1({ seal_valid: false, reliance_not_safe: RELIANCE }), [VOID]],
    ["a version 1 report whose seal was removed", examples.v1_seal_removed, [VOID]],
    ["a version 1 report that was never sealed", v1({ seal_valid: false, seal_era_label: undefined, signature_public_key: null }), [VOID]],
    ["a version 2 report with an invalid seal", examples.v2_seal_invalid, [VOID]],
    ["a version 2 report whose seal was removed", examples.v2_seal_removed, [VOID]],
    ["a version 2 report whose seal falls short of the policy", v2({ seal_verdict: "policy_insufficient", reliance_not_safe: RELIANCE }), [VOID]],
    ["a seal this app cannot check", examples.unsupported_seal, null],
    ["a seal failure over no report", { ...EMPTY, seal_verdict: "invalid" }, null],
    ["no report", examples.no_report, null],
  ])("%s", (_name, answer, attestation) => {
    const m = model(answer);
    expect(m.attestation).toEqual(attestation);
    if (attestation?.[0] === ATTESTATION) return;
    // Nothing else below the head vouches for the file either, with or without a timestamp sidecar.
    for (const text of [...shown(m), ...shown(model(answer, { claims_anchored: false }))])
      for (const phrase of VOUCHING) expect(text).not.toMatch(phrase);
  });

  it("over a valid seal the anchor and signature hints still say what the seal proves", () => {
    const m = model(v1());
    expect(rows(m.items)["Timestamp anchor"]).toBe("no anchor evidence supplied");
    expect(m.items.find((i) => i.kind === "row" && i.label === "Timestamp anchor")).toMatchObject({
      hint: "No .anchor.json sidecar was found next to this PDF. The seal above proves integrity, not time — without an anchor there is no independent proof of WHEN the document was sealed.",
    });
    expect(m.signature).toMatchObject({
      hint: "This PDF carries no PAdES /ByteRange digital signature. The seal above is Kivora's own tamper-evidence seal, not a digital signature — it proves the bytes are unaltered since sealing, not who produced them.",
    });
  });

  it("a version 2 report over a broken seal marks its sections as the report's own, unverified", () => {
    const items = model(examples.v2_seal_invalid).items;
    const at = items.findIndex((i) => i.kind === "sections");
    expect(at).toBeGreaterThan(0);
    expect(items[at - 1]).toEqual({
      kind: "line",
      text: "The sections below are from the embedded report and are NOT verified (seal invalid) — they must not be trusted as a verdict.",
    });
  });
});

// ---- The menu's Verify item ----

describe("the menu item verify", () => {
  function windowWith(verifier: VerifyController) {
    const c = new WindowController(quietWindowServices({ checkPdf: async () => null }));
    // As the window installs it.
    c.verify = { busy: () => verifier.busy(), dialogOpen: () => verifier.dialogOpen(), start: () => void verifier.verify() };
    return c;
  }

  it("starts the action, and is ignored while a verification runs, while its dialog is open or another dialog is", async () => {
    let release: (v: unknown) => void = () => undefined;
    const { s, calls } = fakeServices({ files: { "/docs/Report.PDF": PDF } });
    s.verifyAudit = (pdf, source) => (calls.push(["verify_audit", pdf, source]), new Promise((r) => (release = r)));
    const verifier = new VerifyController(s);
    const c = windowWith(verifier);
    c.menu("verify");
    await vi.waitFor(() => expect(verifier.busy()).toBe(true));
    c.menu("verify");
    expect(calls.filter((x) => x[0] === "pick_open_path")).toHaveLength(1);
    release(v1());
    await vi.waitFor(() => expect(verifier.dialogOpen()).toBe(true));
    c.menu("verify");
    expect(calls.filter((x) => x[0] === "pick_open_path")).toHaveLength(1);
    verifier.close();
    c.setDialogs({ aboutOpen: true });
    c.menu("verify");
    expect(calls.filter((x) => x[0] === "pick_open_path")).toHaveLength(1);
    c.setDialogs({ aboutOpen: false });
    c.menu("verify");
    await vi.waitFor(() => expect(calls.filter((x) => x[0] === "pick_open_path")).toHaveLength(2));
  });
});
