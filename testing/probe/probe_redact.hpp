#pragma once
// The probe's redact command.
//
//   probe redact FILE OUT REGIONS.json [OPTIONS.json]
//       runs the redaction engine (run_redaction) over FILE with the regions
//       [{"page":0,"x":..,"y":..,"width":..,"height":..,"reason_code":"..."}] (PDF points, pages from 0,
//       reason_code optional) and the options {"draw_box":b,"preserve_metadata":b,"remove_labels":b,
//       "timestamp":"...","labels":[{"text":"...","region_index":n,"fit":b}]} (every member optional).
//       On success OUT is written (atomically, only then) with the output bytes and the EngineOutput is
//       printed as one JSON object: {"output_bytes", "output_sha256", "all_passed", "metadata_scrubbed",
//       "metadata_preserved_by_request", "entries", "findings" (page, kind code, message), "warnings",
//       "disclosures", "image_removals", "inline_images_removed", "form_removals", "removed_glyphs"
//       (count), "removed_text", "placed_labels", "labels_applied", "labels_unencodable",
//       "labels_overflow", "ocr_words_drawn", "ocr_words_unencodable"}. A refusal prints
//       {"error": "<engine error display text>"} and writes nothing.
//
// Exit status: 0 when the command answered (a refusal included), 2 for a usage or read error.

int probe_redact(int argc, char** argv);
