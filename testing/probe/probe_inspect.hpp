#pragma once
// The probe's inspection command.
//
//   probe inspect FILE   runs the inspection battery over the file as the check of any PDF does (no regions,
//                        no removed glyphs, no own attachments allowed) and prints the InspectionReport as
//                        one JSON object on its last line, {"error":"..."} when the file cannot be read,
//                        loaded or scanned. Exit status: 0 when the command answered (a refusal included),
//                        2 for a usage error.

int probe_inspect(const char* path);
