#pragma once
// The last seal marker line of a file, shared by the version 1 reader and the dispatch of
// verify_sealed_file: the text after the last marker up to the first CR or LF (where a PDF reader ends
// the comment), and whether only an optional LF or CR LF follows it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kivora_verify {

struct SealLineSpot {
    std::size_t marker_offset = 0;
    std::string_view line;
    bool ends_file = false;
};

// Nothing when the marker does not occur, or the line after the last one is empty or not valid UTF-8.
std::optional<SealLineSpot> find_seal_line(std::span<const std::uint8_t> file, std::string_view marker);

// The words of a line separated by Unicode white space.
std::vector<std::string_view> split_seal_words(std::string_view line);

} // namespace kivora_verify
