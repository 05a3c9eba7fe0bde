// Every fixed text of the redaction road, its options, the first-export notice, output naming and the
// region reason codes, as written for the user. Texts that take values are builder functions.

// ---- Region reason codes ----
export const reasonTexts = {
  codeEmpty: "Code can't be empty.",
  codeHasBar: 'Code can\'t contain "|" — that\'s the reason-code delimiter.',
  codeShape:
    "Code must start with a letter or digit and contain only A-Z, 0-9, underscore, hyphen or dot (max 64 characters).",
  codeReserved: (code: string) => `"${code}" is a reserved provenance token and can't be used as an exemption code.`,
  replacementEmpty: "Replacement can't be empty.",
  replacementSpace: "Replacement can't start or end with whitespace.",
  replacementArrow: 'Replacement can\'t contain "=>" — that\'s the substitution delimiter.',
  replacementBar: 'Replacement can\'t contain "|" — that\'s the reason-code delimiter.',
  replacementControl: "Replacement can't contain control characters or line breaks.",
  replacementLength: (limit: number) => `Replacement must be ${limit} characters or fewer.`,
} as const;

// ---- Output naming ----
export const namingTexts = {
  fieldLabel: "Output name",
  fieldAccessibleName: "Output filename template",
  fieldTitle:
    "Default name for the redacted file. Tokens: {name} = this document's name, {date} = today (YYYY-MM-DD). The certificate is named to sort next to it. Renaming later never invalidates the certificate — verification is by hash.",
  adjusted: "(adjusted)",
  adjustedTitle:
    "Some characters aren't allowed in a filename and were removed, so the saved name is safe on every system.",
  fallbackSourceName: "Document.pdf",
} as const;

// ---- First-export notice ----
export const noticeTexts = {
  title: "Before you share a redacted document",
  firstBefore: "Kivora removes the data behind every redaction you apply — it doesn't just cover it. But deciding ",
  firstEmphasis: "what",
  firstAfter: " to redact is yours: automated detection is an aid to your review, not a replacement for it.",
  second: "Review the document and the audit report before you distribute it.",
  review: "Review audit report",
  exportButton: "Export",
} as const;

// ---- The Redact toolbar ----
export const toolbarTexts = {
  hint: "Drag to mark regions to remove. Apply runs the qpdf pipeline, verifies the text is gone, and writes an audit log.",
  blackBars: "Black bars",
  blank: "Blank",
  boxStyleTitle: "How redactions look: black bars (traditional) or blank space. Either way the data is removed.",
  nameList: "Redact name list…",
  nameListTitle: "Remove every born-digital occurrence of a supplied list of names, then verify",
  timestamp: "Timestamp proof",
  timestampTitle:
    "Adds an RFC 3161 timestamp proving WHEN this sealed document existed. Contacts the timestamp server over the network — only a hash of the sealed output is sent, never your document. The proof is saved as a .anchor.json file next to the output. Uncheck to keep this redaction fully offline; the choice is remembered.",
  timestampSends: "sends a hash (never the document) to",
  timestampUrlLabel: "Timestamp server URL",
  password: "Password-protect (not sealed)",
  passwordTitle:
    "Password-protect your output instead of tamper-sealing it. Redaction export, Save and Extract pages are encrypted; PNG export, signing and hand-off printing are refused while this is on. Kivora can no longer verify an encrypted file was unaltered afterward.",
  passwordPlaceholder: "Password",
  passwordLabel: "Export password",
  preserveMetadata: "Preserve document metadata",
  preserveMetadataTitle:
    "Keeps the PDF's Creator/Producer/CreationDate/ModDate and XMP metadata intact — useful for records-management or chain-of-custody requirements where the file's provenance must survive. Off (default) removes this metadata, which is what most redaction use cases want, since it can reveal the software and dates used to prepare the document.",
  removeLabels: "Remove bookmarks and tooltips",
  removeLabelsTitle:
    "Removes all bookmarks, form tooltips and export names, tag titles and link descriptions from the redacted copy. A redaction fails while any of these remain, because they can repeat text you redacted. Off (default) keeps them, so a file that has them cannot pass until they are removed.",
  regionCount: (n: number) => (n === 1 ? "1 region" : `${n} regions`),
  showCodes: "Codes…",
  hideCodes: "Hide codes",
  clear: "Clear",
  apply: "Apply & verify",
  detectPii: "Redact personal info",
  detectingPii: "Scanning…",
  detectPiiTitle: "Auto-detect and redact emails, SSNs, credit cards and phone numbers, then verify",
  codesNoteBefore: "Codes are editable until you click ",
  codesNoteAfter:
    " — after that the assigned code is sealed into the audit report and can't be changed without redoing the redaction.",
  pageLabel: (page: number) => `Page ${page}`,
  tagOcrCorrected: "OCR · corrected",
  tagOcrCorrectedTitle: (machineText: string) => `You corrected this text. OCR read "${machineText}".`,
  tagOcr: "OCR",
  tagManual: "Manual",
  codePickerLabel: (page: number, position: number) =>
    `Exemption code for the region on page ${page}, ${position}`,
} as const;

// ---- The export road ----
export const exportTexts = {
  emptyPassword: "Enter a password, or turn off password-protect, before exporting.",
  failed: (error: string) => "Redaction failed: " + error,
  abortUnreadable: "could not read the prepared output",
  abortGateEvaluation: "gate evaluation failed",
  deliverEmptyPassword: "encryption was requested with an empty password; refusing to deliver",
  deliverLayerWithPassword:
    "a searchable layer cannot be combined with password-protected output; refusing rather than dropping one",
  protectedUnverifiable:
    "the password-protected output could not be opened for verification, so nothing was written",
  // A layer that was asked for is never dropped silently.
  noRecogniser: "a searchable layer was asked for, but no text recogniser is available",
  readingLayer: "Reading the redacted pages to make the output searchable…",
  cancelling: "Cancelling…",
  cancelled: "Cancelled. Nothing was written.",
  // An export whose questions were answered but which cannot begin.
  notStartedChanged: "The document changed before the export began (another document is in front, or its contents were replaced). Nothing was written. Find the text again and retry.",
  notStartedBusy: "Another operation was still running on the document when the export was to begin. Nothing was written. Retry when it has finished.",
  abortCancelled: "cancelled by the user",
  // A delivery that ended while another tab was in front, or after its own tab was closed.
  deliveredBehind: (name: string, out: string) =>
    `The redacted copy of \u201c${name}\u201d was saved as ${out}. It is open in the tab of \u201c${name}\u201d, with its result.`,
  deliveredTabClosed: (name: string, out: string) =>
    `The redacted copy of \u201c${name}\u201d was saved as ${out}. Its tab was closed meanwhile; open the file from there to see it.`,
  // The steps of a delivery as its progress bar names them.
  steps: {
    redact: "Redacting…",
    candidate: "Redacting…",
    layer: "Reading the redacted pages…",
    finalise: "Sealing the output…",
    recheck: "Re-checking the output…",
    commit: "Writing the output…",
  },
  progressLabel: "Progress of the redaction",
  cancel: "Cancel",
} as const;

// ---- A refused re-check ----
export const gateFailureTexts = {
  warning: (reason: string) => "Post-redaction gate: " + reason,
  notice: (reason: string) =>
    `⚠ SECURITY WARNING\n\n${reason}\n\nNothing was saved: the unverified output was never written to disk. ` +
    "Redo the redaction over the flagged content and apply again.",
} as const;

// ---- The pending-redactions guard ----
export type GuardAction = "print" | "export" | "save" | "extract" | "sign";

const guardActionWords: Record<GuardAction, string> = {
  print: "Printing",
  export: "Exporting",
  save: "Saving",
  extract: "Extracting pages",
  sign: "Signing",
};

export const guardTexts = {
  title: "Apply your redactions first",
  body: (n: number, action: GuardAction) => {
    const count = n === 1 ? "1 pending redaction" : `${n} pending redactions`;
    const verb = n === 1 ? "hasn't" : "haven't";
    const box = n === 1 ? "box" : "boxes";
    return (
      `You have ${count} that ${verb} been applied. ${guardActionWords[action]} now would leak the content under ` +
      `the ${box} — pending redactions are on-screen only and are NOT removed from the output.`
    );
  },
  second: (action: GuardAction) =>
    `Apply & verify removes the content and checks the result. Then try ${guardActionWords[action].toLowerCase()} again.`,
  cancel: "Cancel",
  showTools: "Show redaction tools",
  apply: "Apply & verify",
} as const;

// ---- The export result banner ----
export const bannerTexts = {
  sealed: "Redaction verified & sealed ✓",
  notSealed: "Redaction verified — not sealed",
  failed: "Verification FAILED ✗",
  regions: (n: number) => `${n} region(s)`,
  metadata: (how: "preserved (by request)" | "scrubbed" | "NOT scrubbed") => `metadata ${how}`,
  signed: ", signed",
  failedEntry: (page: number, detail: string) => `page ${page}: ${detail}`,
  openReport: "Open report",
  openReportFailed: (error: string) => "Open report: " + error,
  auditJson: "Audit JSON",
  auditJsonFailed: (error: string) => "Open JSON: " + error,
  dismiss: "dismiss",
  details: "Details",
  announceOk: "Redaction verified",
  announceFailed: "Redaction verification failed",
} as const;
