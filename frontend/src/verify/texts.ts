// Every fixed text of the Verify dialog and the export result banner, in one place.

export const verdictTexts = {
  unsupportedWithReport: (v: string) => `Cannot verify — sealed with version ${v}, which this app can't check`,
  unsupportedWithReportDetail:
    "This file carries an Kivora audit report, but its seal is in a format this app cannot verify, so the document CANNOT be confirmed unaltered. It may be output from a newer Kivora, or an altered file relabelled to look like one — this app cannot tell them apart. Update Kivora, and until then do not treat this document as verified.",
  unsupportedBare: (v: string) => `Sealed with version ${v} — this app can't check it`,
  unsupportedBareDetail:
    "Update Kivora to verify this document. Nothing was verified here — this is not a pass or a fail. The version tag itself is unauthenticated.",
  invalid: "Seal INVALID — report altered or unsigned",
  removed: "Seal REMOVED — file re-saved or changed after sealing",
  removedDetail:
    "This file carries a sealed Kivora report, but its seal is gone — usually because the file was re-saved in another app. It cannot be confirmed unaltered. Ask the sender for the original file.",
  legacyCaution: "Seal intact — but sealed by a build from before the sign-path gate (caution)",
  legacyCautionDetail:
    "This file was sealed by a build predating the sign-path gate. A valid seal here proves integrity since sealing, not that the reported verdict describes this content.",
  intact: "Seal intact & verified",
  notFullyPassed: "Seal intact — but redaction did NOT fully pass",
  alsoLegacyDetail:
    "This file was also sealed by a build predating the sign-path gate — the seal proves integrity since sealing only, not that the verdict describes this content.",
  noReport: "No Kivora audit report found in this PDF",
  damaged: "Damaged file — do not rely on it",
} as const;

export const dialogTexts = {
  attestation:
    "This certificate attests that the listed redactions were applied and the data removed, and that this file is unaltered since sealing. It does not attest that the document contains no other sensitive information, or to the identity of the person who redacted it.",
  attestationVoid:
    "The tamper-evidence seal does not verify, so this certificate's attestation does not hold: nothing here proves that the listed redactions were applied, that the data was removed, or that this file is as it was sealed. Do not rely on this document.",
  v2Unverified:
    "The sections below are from the embedded report and are NOT verified (seal invalid) — they must not be trusted as a verdict.",
  seal: "Tamper-evidence seal",
  sealValid: "valid ✓",
  sealRemoved: "REMOVED ✗",
  sealInvalid: "INVALID ✗",
  sealFormat: "Seal format",
  report: "Report",
  reportLegacy: (schema: string) => `${schema} (legacy)`,
  defaultSchema: "kivora.audit/v1",
  legacyRow:
    "⚠ CAUTION: sealed by a build predating the sign-path gate — a valid seal proves integrity since sealing, not that this verdict describes this content.",
  attested: "Attested verdict",
  allVerified: "all regions verified",
  notVerified: "NOT fully verified",
  unverifiable: "unverifiable — seal invalid",
  attestedHint:
    "The seal is invalid, so the verdict recorded in the report cannot be checked — this is 'unverifiable', not 'checked and failed'.",
  anchor: "Timestamp anchor",
  noAnchor: "no anchor evidence supplied",
  noAnchorHint:
    "No .anchor.json sidecar was found next to this PDF. The seal above proves integrity, not time — without an anchor there is no independent proof of WHEN the document was sealed.",
  noAnchorUnsealedHint:
    "No .anchor.json sidecar was found next to this PDF, and the seal above does not verify — there is no proof here of the document's integrity, nor of WHEN it was sealed.",
  existedAt: (time: string) => `existed at ${time} ✓`,
  unknownTime: "(unknown time)",
  unpinned: " (unpinned TSA)",
  anchorHint: (url: string) => `RFC 3161 token from ${url} covers exactly this file.`,
  unknownTsa: "(unknown TSA)",
  pinnedNote: " The timestamp authority chains to a root pinned in this app.",
  unpinnedNote:
    " Note: the timestamp authority is not one this app pins a root for (e.g. an organization's internal TSA) — the token is internally valid, but this app cannot vouch for the authority.",
  anchorInvalid: "anchor INVALID ✗",
  notAnchored: "recorded as not anchored",
  notAnchoredHint:
    "The sidecar honestly records that no timestamp was obtained when this document was sealed (anchoring failed or was declined mid-run).",
  metadata: "Metadata",
  preserved: "preserved (by request)",
  scrubbed: "scrubbed",
  notScrubbed: "NOT scrubbed",
  metadataHint: "The seal is invalid, so the metadata state recorded in the report cannot be checked.",
  decidedBy: "Decided by",
  channels: {
    "human-desktop": "Human (interactive desktop review)",
    "mcp-agent": "AI AGENT (MCP write tool — not human-reviewed)",
    cli: "Engine CLI (decision-maker not recorded)",
  } as Record<string, string>,
  channelNotRecorded: "Not recorded (report predates channel stamping)",
  decidedByHint: "The seal is invalid, so the decision channel recorded in the report cannot be checked.",
  redactions: "Redactions",
  redactionCount: (regions: number, pages: number) => `${regions} region(s) · ${pages} page(s)`,
  reportedUnverified: " (reported, UNVERIFIED)",
  source: "Source correspondence",
  checkSource: "check against source…",
  matches: "matches source ✓",
  mismatch: "does NOT match ✗",
  sourceUnavailable: "unavailable — seal invalid",
  sourceHint:
    "The seal is invalid, so the input hash recorded in the report cannot be trusted; comparing a source file against it would prove nothing.",
  quotedHeading: "Quoted from the unverified report (seal invalid — NOT checked, NOT trusted):",
  quotedHint:
    "The tamper-evidence seal is invalid, so this report's own content is attacker-controlled. These lines are quoted verbatim, not verified, and must not be trusted as a verdict.",
  quote: (line: string) => `“${line}”`,
  monoUnverified: "values below are from the embedded report and are NOT verified (seal invalid)",
  verifiedContent: " (verified content, pre-embed)",
  signature: "Digital signature",
  signatureError: (e: string) => `Signature INVALID ✗ — ${e}`,
  signatureUnreadable: "not checked — the file cannot be read whole",
  contentVerified: "content verified ✓",
  contentNotVerified: "content NOT verified ✗",
  signer: (cn: string) => `Signer: ${cn} — as read from the certificate, not validated against any CA`,
  noCommonName: "(no common name in certificate)",
  expired: "certificate expired",
  weak: "weak algorithm",
  timestamp: "RFC 3161 timestamp",
  noTimestamp: "no timestamp",
  trustCaveat: "⚠ CA trust chain is not validated — bring-your-own-certificate scope",
  noSignature: "No digital signature",
  noSignatureHint:
    "This PDF carries no PAdES /ByteRange digital signature. The seal above is Kivora's own tamper-evidence seal, not a digital signature — it proves the bytes are unaltered since sealing, not who produced them.",
  noSignatureUnsealedHint:
    "This PDF carries no PAdES /ByteRange digital signature, and no Kivora tamper-evidence seal on it verifies — nothing here proves the bytes are as they were sealed, or who produced them.",
  saveCertificate: "Save certificate (PDF)",
  close: "Close",
  title: "Verify",
} as const;

export const actionTexts = {
  menuItem: "Check a redacted PDF…",
  menuBusy: "Checking…",
  menuHint: "Open a redacted PDF and check its embedded audit report",
  startLink: "Verify a redacted PDF →",
  verifyFailed: (e: string) => "Verify failed: " + e,
  sourceFailed: (e: string) => "Source check failed: " + e,
  certificateFailed: (e: string) => "Could not save certificate: " + e,
  certificateSaved: (path: string) => "Certificate saved to " + path,
  certificateReadTitle: "Could not save the certificate",
  certificateRead: (name: string, e: string) => `${name} could not be read: ${e}`,
} as const;

export const resultBannerTexts = {
  showMe: "Show me",
  showPage: (n: number) => `Show page ${n}`,
  redactThis: "Redact this occurrence too",
  redactNth: (i: number, n: number) => `Redact removed text ${i} of ${n} too`,
  noLongerOpen: "This redaction is no longer open, so Kivora can't fill in what it removed. Use Find.",
  couldNotRead:
    "Kivora couldn't read the text this box removed (it may be part of an image), so Find was not filled in.",
  showInFolder: "Show in folder",
  revealFailed: (e: string) => "Reveal: " + e,
  saveCertificate: "Save certificate",
} as const;
