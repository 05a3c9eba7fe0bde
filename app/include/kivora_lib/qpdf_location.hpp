#pragma once
// Which qpdf program the commands run: the environment variable QPDF_BIN when it is set (to any value,
// even an empty one), else a program named "qpdf" or "qpdf-<anything>" in the folder of the running
// executable (names compared exactly, the first the listing yields), else "qpdf" in the first absolute
// folder of the search path that holds it (empty and relative entries skipped), else the runner's default.
// The memory limit is always 1 GiB and `located` is set. It never fails.

#include "redaction_core/qpdf.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_lib {

redaction_core::qpdf::QpdfSettings locate_qpdf();

// The same choice from given facts: QPDF_BIN's value (none when unset), the executable's folder (none when
// it cannot be determined) and the search path's text.
redaction_core::qpdf::QpdfSettings locate_qpdf_from(const std::optional<std::string>& qpdf_bin,
                                                    const std::optional<std::filesystem::path>& exe_folder,
                                                    std::string_view search_path);

} // namespace kivora_lib
