#pragma once
// The probe's signature command.
//
//   probe signature-inspect FILE   inspects the file's PAdES signature as verify_signature does (qpdf from
//                                  QPDF_BIN or the standard places) and prints the answer's JSON object, or
//                                  {"error":"..."} when the file cannot be judged.
//
// Prints one JSON object as its last line. Exit status: 0 when the command answered (a refusal included),
// 2 when the file cannot be read.

int probe_signature_inspect(const char* path);
