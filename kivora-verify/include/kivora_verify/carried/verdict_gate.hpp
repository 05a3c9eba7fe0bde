#pragma once
// The gate every issuer of a printed result passes first; it lives with the report views, so that the
// HTML page beside an output can pass it too.

#include "kivora_audit/report_view/verdict_gate.hpp"

namespace kivora_verify {

using kivora_seal::report_view::kUnverifiedVerdictRefusal;
using kivora_seal::report_view::require_verified_verdict;

} // namespace kivora_verify
