#pragma once
// Reading the signed core of a version 2 seal.

#include "kivora_seal/cbor_value.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/records.hpp"

#include <expected>
#include <string>

namespace kivora_verify::v2 {

using kivora_seal::seal_v2::SealSubject;
using kivora_seal::seal_v2::SealV2Core;

// Reads the decoded core of a PDF seal (json false) or of a JSON seal on expected_subject (json true;
// expected_subject is not read otherwise). Fields this verifier does not know, a prior-seal witness and a
// JSON seal on another subject are not failures: they are answered as the core's unsupported_note. A
// failure is a fixed text beginning "core: ". The byte views point into the bytes core was decoded from.
std::expected<SealV2Core, std::string>
parse_seal_v2_core(const kivora_seal::CborValue& core, bool json,
                   SealSubject expected_subject = SealSubject::CheckReport);

} // namespace kivora_verify::v2
