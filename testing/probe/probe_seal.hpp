#pragma once
// The probe's seal commands.
//
//   probe seal FILE OUT      seals the PDF the way the program does (embed_report_and_seal: the placeholder
//                            embedded as the attachment kivora-seal.env, the tail line, a version 2 seal
//                            minted with one-time keys and no audit report, checked with the shipping
//                            verifier) and writes OUT (created new).
//                            Prints {"sealed":N,"region_offset":N,"fingerprint":"..."}.
//   probe seal-verify FILE   prints the file's SealOutcome: {"kind":...,"verdict":...,"legs":[...],
//                            "notes":[...],...}.
//
// Each prints one JSON object as its last line, {"error":"..."} when it refuses. Exit status: 0 when the
// command answered (a refusal included), 2 for a usage error.

int probe_seal(const char* in_path, const char* out_path);
int probe_seal_verify(const char* path);
