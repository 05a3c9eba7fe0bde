#pragma once
// Whether a report was recorded by a program older than the one that gates the verdict to the signed
// content: a recorded version that is empty, unreadable as a semantic version, or ordered below
// "2.3.2-beta.2".

#include <string_view>

namespace kivora_seal {

inline constexpr std::string_view kSignPathGateVersion = "2.3.2-beta.2";

bool sealed_before_sign_path_gate(std::string_view version);

} // namespace kivora_seal
