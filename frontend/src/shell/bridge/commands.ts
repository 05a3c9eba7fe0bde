// One wrapper per command the front end calls, with the exact argument keys it sends. Answers are typed
// loosely here; the views that use a command give its answer a shape.
import { invoke } from "./invoke";
import { mapDecryptError, mapWriteNewFileError } from "./errors";

type Json = unknown;
export type Bytes = Uint8Array;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// Files, dialogs and the shell's state
export const readFileBytes = (path: string) => invoke<Bytes>("read_file_bytes", { path });
export const writeFileBytes = (path: string, contents: Bytes) =>
  invoke<{ stripped_kivora_evidence: boolean }>("write_file_bytes", { path, contents });
export const writeNewFile = (path: string, contents: Bytes) =>
  invoke<void>("write_new_file", { path, contents }).catch((e: unknown) => {
    throw mapWriteNewFileError(e);
  });
export const pathExists = (path: string) => invoke<boolean>("path_exists", { path });
export const pickOpenPath = (filters: DialogFilter[], purpose: "document" | "import", defaultPath?: string | null) =>
  invoke<string | null>("pick_open_path", { filters, purpose, defaultPath: defaultPath ?? null });
// The Open dialog for a document (PDF or email), starting at startPath when one is given.
export const pickDocumentPath = (startPath: string | null = null) =>
  pickOpenPath(
    [
      { name: "Documents", extensions: ["pdf", "eml"] },
      { name: "PDF", extensions: ["pdf"] },
      { name: "Email", extensions: ["eml"] },
    ],
    "document",
    startPath,
  );
export const pickSavePath = (defaultPath: string, filterName: string, filterExtensions: string[]) =>
  invoke<string | null>("pick_save_path", { defaultPath, filterName, filterExtensions });
export const pickSaveDir = () => invoke<string | null>("pick_save_dir", {});
export const pickSourceDir = () => invoke<string | null>("pick_source_dir");
export const listPdfsUnder = (dir: string) => invoke<string[]>("list_pdfs_under", { dir });
export const openOutputSidecar = (path: string) => invoke<void>("open_output_sidecar", { path });
export const openOutputFolder = (dir: string) => invoke<void>("open_output_folder", { dir });
export const takePendingOpenPaths = () => invoke<string[]>("take_pending_open_paths");
export const listRecentFileNames = () => invoke<string[]>("list_recent_file_names");
export const openRecentFile = (index: number) => invoke<void>("open_recent_file", { index });
// Background bookkeeping: failures are swallowed.
export const setUnsavedState = (unsaved: boolean) =>
  invoke<void>("set_unsaved_state", { unsaved }).catch(() => undefined);
export interface MenuPanels {
  thumbnails: boolean;
  outline: boolean;
  form: boolean;
  comments: boolean;
  sign_pades: boolean;
}
export const menuSync = (documentOpen: boolean, tool: string, panels: MenuPanels) =>
  invoke<void>("menu_sync", { documentOpen, tool, panels }).catch(() => undefined);
export const readReviewSession = (key: string) => invoke<string>("read_review_session", { key });
export const writeReviewSession = (key: string, contents: string) =>
  invoke<void>("write_review_session", { key, contents });
export const listReviewSessions = () => invoke<string[]>("list_review_sessions");
export const readSignatures = () => invoke<string | null>("read_signatures");
export const writeSignatures = (contents: string) => invoke<void>("write_signatures", { contents });

// Documents, printing and password protection
export const decryptPdf = (input: Bytes, password: string) =>
  invoke<Bytes>("decrypt_pdf", { input, password }).catch((e: unknown) => {
    throw mapDecryptError(e);
  });
// The first byte tells whether an embedded report and seal were removed; the rest is the encrypted PDF.
export async function encryptPdf(input: Bytes, password: string): Promise<{ stripped: boolean; pdf: Bytes }> {
  const answer = await invoke<Bytes>("encrypt_pdf", { input, password });
  if (answer.length < 2) throw new Error("encryption returned no data");
  return { stripped: answer[0] === 1, pdf: answer.subarray(1) };
}
export const printWillHandOff = () => invoke<boolean>("print_will_hand_off");
// true once the user said yes to the server in the program's own box (at once for one it knows already).
export const confirmTimestampServer = (url: string) => invoke<boolean>("confirm_timestamp_server", { url });
// pages: the page numbers (from 1) to print, cut from the document by the program; null for all of them.
export const printPdf = (contents: Bytes, pages: number[] | null) =>
  invoke<{ native: boolean; stripped_kivora_evidence: boolean }>("print_pdf", { contents, pages });

// The redaction road
export const redactPdf = (a: {
  input: Bytes;
  outputPath: string;
  sourceFilename: string | null;
  regions: Json[];
  drawBox: boolean;
  preserveMetadata: boolean;
  removeLabels: boolean | null;
  anchorTsaUrl: string | null;
  encryptPassword: string | null;
  labels: Json[];
  matterProfile: Json | null;
}) => invoke<{ delivery_id: string; summary: Json }>("redact_pdf", a);
export const prepareCandidate = (a: {
  input: Bytes;
  sourceFilename: string | null;
  regions: Json[];
  drawBox: boolean;
  preserveMetadata: boolean;
  removeLabels: boolean | null;
  labels: Json[];
  matterProfile: Json | null;
}) => invoke<{ candidate_id: string; sha256: string }>("prepare_candidate", a);
export const candidateBytes = (candidateId: string) => invoke<Bytes>("candidate_bytes", { candidateId });
export const finalizeCandidate = (candidateId: string, outputPath: string, anchorTsaUrl: string | null, ocrLayer: Json) =>
  invoke<{ delivery_id: string; summary: Json }>("finalize_candidate", { candidateId, outputPath, anchorTsaUrl, ocrLayer });
export const abortCandidate = (candidateId: string) => invoke<void>("abort_candidate", { candidateId });
export const pendingDeliveryBytes = (deliveryId: string) => invoke<Bytes>("pending_delivery_bytes", { deliveryId });
export const commitDelivery = (deliveryId: string, gates: Json[], refuseIfExists = false) =>
  invoke<Json>("commit_delivery", { deliveryId, gates, refuseIfExists });
export const abortDelivery = (deliveryId: string, reason: string) =>
  invoke<void>("abort_delivery", { deliveryId, reason });

// Checks, verification and signing
export const checkPdf = (path: string) => invoke<Json>("check_pdf", { path });
export const cancelCheck = () => invoke<void>("cancel_check");
export const saveCheckReport = (path: string, kind: "sealed_report" | "certificate" | "report") =>
  invoke<string>("save_check_report", { path, kind });
export const verifyAudit = (pdf: Bytes, sourceInput: Bytes | null) => invoke<Json>("verify_audit", { pdf, sourceInput });
export const verifyAnchor = (pdf: Bytes, anchorJson: string) => invoke<Json>("verify_anchor", { pdf, anchorJson });
export const exportCertificate = (pdf: Bytes, outputPath: string) =>
  invoke<void>("export_certificate", { pdf, outputPath });
export const verifySignature = (pdf: Bytes) => invoke<Json>("verify_signature", { pdf });
export const importSigningCertificate = (input: { certificate_chain_pem: string; private_key_pkcs8_pem: string }) =>
  invoke<Json>("import_signing_certificate", { input });
export const signPdf = (pdf: Bytes, outputPath: string, timestampUrl: string | null) =>
  invoke<Json>("sign_pdf", { pdf, outputPath, timestampUrl });
// The key commands ask the user natively first and answer null when the user declined.
export const removeSigningKeys = () =>
  invoke<{ seal_key_removed: boolean; pades_key_removed: boolean } | null>("remove_signing_keys");
export const createNewSigningKey = () => invoke<string | null>("create_new_signing_key");

// Folder runs and production records
export const writeBatchManifest = (outputDir: string, manifestJson: string, terms: Json[], exclusions: string[]) =>
  invoke<string>("write_batch_manifest", { outputDir, manifestJson, terms, exclusions });
export const batchTermsMac = (terms: Json[], exclusions: string[]) =>
  invoke<string | null>("batch_terms_mac", { terms, exclusions });
export const readBatchManifest = (outputDir: string) =>
  invoke<{ latest: Json; earlier: Json } | null>("read_batch_manifest", { outputDir });
export const verifyBatchManifest = (path: string) => invoke<Json>("verify_batch_manifest", { path });
// The buffer goes as a plain array of numbers.
export const outputAttachmentsClean = (pdf: Bytes) =>
  invoke<Json>("output_attachments_clean", { pdf: Array.from(pdf) });
export const termRegexFind = (terms: Json[], pages: string[], excused?: Json) =>
  invoke<Json>("term_regex_find", excused === undefined ? { terms, pages } : { terms, pages, excused });
// Stops every regular-expression search running now (each answers "the regex search was cancelled").
export const cancelTermRegexFind = () => invoke<void>("cancel_term_regex_find");
export const privilegeLogEntries = (path: string, expectedSha256: string) =>
  invoke<Json[]>("privilege_log_entries", { path, expectedSha256 });

// Matter profiles
export const matterProfilesList = (knownCodeIds: string[]) => invoke<Json[]>("matter_profiles_list", { knownCodeIds });
export const matterProfileGet = (id: string) => invoke<Json>("matter_profile_get", { id });
export const matterProfileSave = (profile: Json, knownCodeIds: string[]) =>
  invoke<Json>("matter_profile_save", { profile, knownCodeIds });
export const matterProfileDelete = (id: string) => invoke<void>("matter_profile_delete", { id });
export const matterProfileDuplicate = (id: string) => invoke<Json>("matter_profile_duplicate", { id });
export const matterProfileExport = (id: string, path: string, codes: Json[]) =>
  invoke<void>("matter_profile_export", { id, path, codes });
export const matterProfileImportPreview = (path: string, codes: Json[]) =>
  invoke<Json>("matter_profile_import_preview", { path, codes });
export const matterProfileImportCommit = (path: string, codes: Json[], choice: Json, previewToken: string) =>
  invoke<Json>("matter_profile_import_commit", { path, codes, choice, previewToken });
export const matterProfileEffective = (id: string, effectiveTerms: Json[], effectiveExclusions: string[]) =>
  invoke<Json>("matter_profile_effective", { id, effectiveTerms, effectiveExclusions });

// Agent proposals and recognition languages
// With the revision the page holds (0: none), the listing answers {revision, proposals}, proposals null
// when unchanged.
export const proposalsList = (revision: number) => invoke<Json>("proposals_list", {revision});
export const proposalsResolve = (
  id: string,
  status: string,
  output?: string | null,
  verdict?: string | null,
  note?: string | null,
) => invoke<Json>("proposals_resolve", { id, status, output: output ?? null, verdict: verdict ?? null, note: note ?? null });
export const connectedClientsList = () => invoke<Json[]>("connected_clients_list");
export const setAcceptInApp = (accept: boolean) => invoke<void>("set_accept_in_app", { accept });
// The accept-in-app choice the program keeps (it changes only for the user's own click).
export const getAcceptInApp = () => invoke<boolean>("get_accept_in_app");
export const proposalsPresenceOk = () => invoke<boolean>("proposals_presence_ok");
export const proposalsStateDir = () => invoke<string>("proposals_state_dir");
export const proposalsStateDirWarning = () => invoke<string | null>("proposals_state_dir_warning");
export const ocrLanguagesList = () => invoke<Json[]>("ocr_languages_list");
export const ocrLanguagePickAndReview = () => invoke<Json>("ocr_language_pick_and_review");
export const ocrLanguageConfirmAdd = (sha256: string) => invoke<Json>("ocr_language_confirm_add", { sha256 });
export const ocrLanguageCancelAdd = () => invoke<void>("ocr_language_cancel_add");
export const ocrLanguageRemove = (code: string) => invoke<void>("ocr_language_remove", { code });
