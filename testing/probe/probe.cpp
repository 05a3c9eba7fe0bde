// Test-only probe: looks at one real file from outside, the way the program's stages see it.
//
//   probe load FILE   one JSON line: {"pages":N,"objects":N,"notes":[...]} for a loaded file, or
//                     {"error":"...","notes":[...]} when the bounded load refuses it.
//   probe text FILE   one JSON line per page: the text walk's text and every glyph's text and box.
//   probe rewrite FILE OUT PAGE x0 y0 x1 y1 [...]
//                     rewrites one page's content under the regions and writes the file to OUT.
//   probe seal FILE OUT, probe seal-verify FILE
//                     mint a version 2 seal with one-time keys; print a file's seal outcome (probe_seal.hpp).
//   probe inspect FILE  runs the inspection battery and prints its report (probe_inspect.hpp).
//   probe check FILE    checks the file and prints the release check's verdicts (probe_check.hpp).
//   probe verify FILE REGIONS.json
//                     runs the engine's output verification and prints its report (probe_verify.hpp).
//   probe redact FILE OUT REGIONS.json [OPTIONS.json]
//                       runs the redaction engine and writes its output (probe_redact.hpp).
//   probe signature-inspect FILE
//                     inspects the file's PAdES signature and prints the answer (probe_signature.hpp).
//
// Exits 0 whatever the file holds (2 only for a usage or read error); a crash or hang is a fault.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "probe_check.hpp"
#include "probe_inspect.hpp"
#include "probe_io.hpp"
#include "probe_redact.hpp"
#include "probe_rewrite.hpp"
#include "probe_seal.hpp"
#include "probe_signature.hpp"
#include "probe_text.hpp"
#include "probe_verify.hpp"

#include "base/json_writer.hpp"
#include "saprel/bounded_load.hpp"

namespace {

int usage() {
    std::cerr << "usage: probe load FILE | probe text FILE | probe rewrite FILE OUT PAGE x0 y0 x1 y1 [...] | "
                 "probe seal FILE OUT | probe seal-verify FILE | probe inspect FILE | probe check FILE | "
                 "probe verify FILE REGIONS.json | probe redact FILE OUT REGIONS.json [OPTIONS.json] | "
                 "probe signature-inspect FILE\n";
    return 2;
}

std::string notes_json(const std::vector<saprel::LoadNote>& notes) {
    std::string out = "[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) out += ",";
        out += "{\"object\":" + std::to_string(notes[i].id.number) +
               ",\"generation\":" + std::to_string(notes[i].id.generation) +
               ",\"text\":" + kivora_base::json_quote(notes[i].text) + "}";
    }
    return out + "]";
}

int probe_load(const char* path) {
    const std::optional<std::string> read = read_probe_file(path);
    if (!read) {
        std::cerr << "probe: cannot read " << path << "\n";
        return 2;
    }
    const std::string& bytes = *read;
    saprel::LoadReport report = saprel::load_with_diagnostics(saprel::as_bytes(bytes));
    std::string line;
    if (report.result && report.notes.empty()) {
        line = "{\"pages\":" + std::to_string(saprel::page_map(*report.result).size()) +
               ",\"objects\":" + std::to_string(report.result->objects.size()) + ",\"notes\":[]}";
    } else {
        std::optional<saprel::PdfError> load_error;
        if (!report.result) load_error = report.result.error();
        const saprel::PdfError error = report.notes.empty()
                                           ? *load_error
                                           : saprel::refused_object_streams_error(report.notes, load_error);
        line = "{\"error\":" + kivora_base::json_quote(error.message()) +
               ",\"notes\":" + notes_json(report.notes) + "}";
    }
    std::cout << line << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "load") return probe_load(argv[2]);
        if (argc == 3 && std::string(argv[1]) == "text") return probe_text(argv[2]);
        if (argc >= 2 && std::string(argv[1]) == "rewrite") return probe_rewrite(argc, argv);
        if (argc == 4 && std::string(argv[1]) == "seal") return probe_seal(argv[2], argv[3]);
        if (argc == 3 && std::string(argv[1]) == "seal-verify") return probe_seal_verify(argv[2]);
        if (argc == 3 && std::string(argv[1]) == "inspect") return probe_inspect(argv[2]);
        if (argc == 3 && std::string(argv[1]) == "check") return probe_check(argv[2]);
        if (argc == 4 && std::string(argv[1]) == "verify") return probe_verify(argv[2], argv[3]);
        if (argc >= 2 && std::string(argv[1]) == "redact") return probe_redact(argc, argv);
        if (argc == 3 && std::string(argv[1]) == "signature-inspect") return probe_signature_inspect(argv[2]);
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "probe stopped unexpectedly: " << e.what() << "\n";
        return 1;
    }
}
