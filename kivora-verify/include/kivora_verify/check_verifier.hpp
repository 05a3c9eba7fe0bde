#pragma once
// The verification services the check of any PDF is handed: the proof of its own sealed report, what the
// file carries of ours, and the key and verdict of a carried report.

#include "kivora_seal/check/check_report.hpp"

namespace kivora_verify {

kivora_seal::check::CheckVerifier check_report_verifier();

} // namespace kivora_verify
