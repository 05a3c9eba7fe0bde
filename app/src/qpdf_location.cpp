#include "kivora_lib/qpdf_location.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora_lib {

namespace {

namespace fs = std::filesystem;
using redaction_core::qpdf::QpdfSettings;

bool names_qpdf(const std::string& name) {
    return name == "qpdf" || (name.size() > 5 && name.compare(0, 5, "qpdf-") == 0);
}

std::optional<fs::path> beside_executable(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        if (names_qpdf(it->path().filename().string())) return it->path();
    }
    return std::nullopt;
}

std::optional<fs::path> on_search_path(std::string_view search_path) {
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view entry = search_path.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry.front() != '/') continue;
        const fs::path candidate = fs::path(std::string(entry)) / "qpdf";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

QpdfSettings locate_qpdf_from(const std::optional<std::string>& qpdf_bin,
                              const std::optional<fs::path>& exe_folder, std::string_view search_path) {
    QpdfSettings settings;
    if (qpdf_bin) {
        settings.program = *qpdf_bin;
    } else if (auto beside = exe_folder ? beside_executable(*exe_folder) : std::nullopt) {
        settings.program = *beside;
    } else if (auto found = on_search_path(search_path)) {
        settings.program = *found;
    } else {
        // The runner's default: a fixed system location, never a name looked up elsewhere.
        settings.program = redaction_core::qpdf::qpdf_settings_from_env().program;
    }
    settings.memory_limit = redaction_core::qpdf::kQpdfMemoryLimit;
    settings.located = true;
    return settings;
}

QpdfSettings locate_qpdf() {
    std::optional<std::string> qpdf_bin;
    if (const char* value = std::getenv("QPDF_BIN")) qpdf_bin = value;
    std::optional<fs::path> exe_folder;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) exe_folder = exe.parent_path();
    const char* path = std::getenv("PATH");
    return locate_qpdf_from(qpdf_bin, exe_folder, path != nullptr ? path : "");
}

} // namespace kivora_lib
