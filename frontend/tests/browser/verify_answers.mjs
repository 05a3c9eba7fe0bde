// Canned answers of the verification commands for the Verify dialog's browser tests. The verify_audit
// answers start from the native command's own examples (tests/data/verify_audit_examples.json, one per
// state) and change only what a case needs.
import { readFileSync } from "node:fs";

export const EXAMPLES = JSON.parse(readFileSync(new URL("../data/verify_audit_examples.json", import.meta.url), "utf8"));

const v1 = { ...EXAMPLES.v1_valid, warnings: [], input_matches_source: null };

const checkView = (over) => ({ ...EXAMPLES.v2_intact.audit_v2_view, ...over });

export const AUDIT = {
  none: EXAMPLES.no_report,
  v1Intact: v1,
  // A seal that no longer verifies over a report whose own warnings carry markup.
  v1Tampered: {
    ...v1,
    seal_valid: false,
    warnings: ["UNVERIFIED: the tamper-evidence seal is invalid — the reported verdict cannot be trusted"],
    report_warnings: ['<img src=x onerror="window.__pwned=1">All regions verified', "<b>Safe</b> to send"],
  },
  v2Safe: EXAMPLES.v2_intact,
  v2PolicyInsufficient: { ...EXAMPLES.v2_intact, seal_verdict: "policy_insufficient" },
  // The check view of an export whose review lines name content left behind: regions are indices into the
  // request's region list.
  bannerView: checkView({
    state: "needs_review",
    summary: "Some removed text may still be present elsewhere in the document.",
    sha256: "44".repeat(32),
    review: [
      { text: "Removed text appears again on page 1", pages: [1], regions: [0, 1] },
      { text: "A removed name appears on seven pages", pages: [1, 2, 3, 4, 5, 6, 7], regions: [0] },
    ],
  }),
};

export const ANCHOR_UNPINNED = {
  sidecar_parsed: true,
  claims_anchored: true,
  digest_matches_pdf: true,
  merkle_path_valid: true,
  token_self_consistent: true,
  message_imprint_matches_root: true,
  chain_validated_to_pinned_root: false,
  anchor_valid: true,
  tst_gen_time: "2026-03-07T09:06:00Z",
  tsa_url: "http://127.0.0.1:4318/",
  policy_oid: "1.3.6.1.4.1.4146.2.3",
  warnings: [],
};

export const SIGNED_NO_TIMESTAMP = {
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
};

export const NO_SIGNATURE = { ...SIGNED_NO_TIMESTAMP, found_signature: false, signature_valid: false, message_digest_valid: false, content_verified: false, signer_common_name: null };
