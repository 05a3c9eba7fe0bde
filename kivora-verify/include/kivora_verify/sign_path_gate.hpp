#pragma once
// The version gate for reports recorded before the sign-path gate; it lives with the report views, which
// the verifiers and the page writers below them share.

#include "kivora_audit/sign_path_gate.hpp"

namespace kivora_verify {

using kivora_seal::kSignPathGateVersion;
using kivora_seal::sealed_before_sign_path_gate;

} // namespace kivora_verify
