#pragma once
// The input of the fuzz targets that read a report together with the file it describes: the report,
// optionally followed by the separator line and the file's bytes (no separator: an empty file).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivora_fuzz {

inline constexpr std::string_view kFileSeparator = "\n%%KIVORA-DELIVERED%%\n";

struct ReportAndFile {
    std::string_view report;
    std::span<const std::uint8_t> file;
};

inline ReportAndFile split_report_and_file(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find(kFileSeparator);
    if (split == std::string_view::npos) return {input, {}};
    const std::size_t file_at = split + kFileSeparator.size();
    return {input.substr(0, split), std::span<const std::uint8_t>(data + file_at, size - file_at)};
}

} // namespace kivora_fuzz
