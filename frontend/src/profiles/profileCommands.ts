// The matter-profile commands, with the exact argument keys the native side reads.
import { invoke } from "../shell/bridge/invoke";
import type { ImportPreview, ImportResult, MatterProfile, ProfileList, ProfileTerm, ProfileWithFingerprint } from "./profileRecords";

export interface CodeEntry {
  id: string;
  label: string;
}

export interface EffectiveFingerprints {
  fingerprint: string;
  effective_fingerprint: string;
  edited: boolean;
}

export type ImportChoice = "keep_both" | "replace";

export const listProfiles = (knownCodeIds: string[]) => invoke<ProfileList>("matter_profiles_list", { knownCodeIds });
export const getProfile = (id: string) => invoke<MatterProfile>("matter_profile_get", { id });
export const saveProfile = (profile: MatterProfile, knownCodeIds: string[]) =>
  invoke<ProfileWithFingerprint>("matter_profile_save", { profile, knownCodeIds });
export const deleteProfile = (id: string) => invoke<null>("matter_profile_delete", { id });
export const duplicateProfile = (id: string) => invoke<ProfileWithFingerprint>("matter_profile_duplicate", { id });
export const effectiveFingerprints = (id: string, effectiveTerms: ProfileTerm[], effectiveExclusions: string[]) =>
  invoke<EffectiveFingerprints>("matter_profile_effective", { id, effectiveTerms, effectiveExclusions });
export const exportProfile = (id: string, path: string, codes: CodeEntry[]) =>
  invoke<null>("matter_profile_export", { id, path, codes });
export const previewImport = (path: string, codes: CodeEntry[]) =>
  invoke<ImportPreview>("matter_profile_import_preview", { path, codes });
export const commitImport = (path: string, codes: CodeEntry[], choice: ImportChoice, previewToken: string) =>
  invoke<ImportResult>("matter_profile_import_commit", { path, codes, choice, previewToken });
