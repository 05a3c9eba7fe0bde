#pragma once
// Paths as qpdf arguments.

#include "redaction_core/engine_error.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace redaction_core::qpdf::detail {

// The path made absolute (joined to the current folder when relative), then converted with
// qpdf_path_arg. An absolute path starts with "/", so qpdf can never read it as an option ("-...") or a
// response file ("@...").
std::expected<std::string, EngineError> qpdf_path_operand(const std::filesystem::path& path);

} // namespace redaction_core::qpdf::detail
