#include "probe_signature.hpp"

#include "probe_io.hpp"

#include "base/json_writer.hpp"
#include "kivora_verify/signature/inspection.hpp"

#include <cstdint>
#include <iostream>
#include <span>
#include <string>

int probe_signature_inspect(const char* path) {
    const auto read = read_probe_file(path);
    if (!read) {
        std::cerr << "probe: cannot read " << path << "\n";
        return 2;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());
    const auto inspection = kivora_verify::signature::inspect_pades_signature(bytes);
    if (!inspection) {
        std::cout << "{\"error\":" << kivora_base::json_quote(inspection.error()) << "}\n";
        return 0;
    }
    std::cout << kivora_base::write_json_compact(
                     kivora_verify::signature::signature_inspection_json(*inspection))
              << "\n";
    return 0;
}
