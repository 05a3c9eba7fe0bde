#pragma once
// The probe's output-verification command.
//
//   probe verify FILE REGIONS.json
//       runs the engine's output verification over FILE with the regions of REGIONS.json (a JSON array of
//       {"page":0,"x":..,"y":..,"width":..,"height":..}, pages from 0, PDF points), no removed glyphs, no
//       labels and the default qpdf settings, and prints the VerificationReport as one JSON object on its
//       last line: {"regions":[...],"hidden_checks":[{"kind":"thumbnails","failure":null},...],
//       "scope_notes":[...],"metadata_absent":bool}; {"error":"..."} when the regions cannot be read or the
//       verification fails. Exit status: 0 when the command answered (a refusal included).

int probe_verify(const char* path, const char* regions_path);
