#pragma once
// The probe's check command.
//
//   probe check FILE   checks the file as a check of any PDF does: runs the inspection battery (no regions),
//                      builds the release check from it and prints {"overall": ..., "user_verdict": ...,
//                      "checks": [{"id", "status", "detail", "evidence"}...]}
//                      (evidence: the codes in order) as one JSON object on its last line, or
//                      {"error":"..."} when the file cannot be read, loaded or scanned or the check cannot be
//                      built; a file the program's check gives no result (unreadable, no pages) gets the
//                      program's reason as the error (an encrypted file that opens with the empty password
//                      is still checked). Exit status: 0 when the command answered (a
//                      refusal included).

int probe_check(const char* path);
