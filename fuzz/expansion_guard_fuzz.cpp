// The expansion guard reads qpdf's JSON description and raw stream data: an input is a description
// followed by data files, separated by lines "--". A "datafile" string that is a bare name ("d0", "d1",
// ...) names the data file of that index in a private raw folder. Besides never failing other than by
// value, the guard must accept nothing past its caps, and its counters must count what they keep.
#include "engine/expansion_counters.hpp"
#include "redaction_core/engine/expansion.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kivora_base::JsonValue;

struct RawFolder {
    fs::path path;
    RawFolder() {
        std::string pattern = (fs::temp_directory_path() / "kivora-expansion-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~RawFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Rewrites bare "datafile" names into paths inside the raw folder (an explicit stack: no recursion).
void place_data_files(JsonValue& root, const fs::path& raw) {
    std::vector<JsonValue*> stack{&root};
    while (!stack.empty()) {
        JsonValue* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            for (JsonValue& e : v->as_array())
                stack.push_back(&e);
        } else if (v->is_object()) {
            for (auto& m : v->as_object()) {
                if (m.key == "datafile" && m.value.is_string() &&
                    m.value.as_string().find('/') == std::string::npos)
                    m.value = JsonValue((raw / m.value.as_string()).string());
                else
                    stack.push_back(&m.value);
            }
        }
    }
}

void check_counters(std::span<const std::uint8_t> data) {
    using namespace redaction_core::engine::expansion;
    constexpr std::uint64_t kLimit = 1 << 16;
    for (const bool early : {true, false}) {
        std::vector<std::uint8_t> kept;
        const std::uint64_t counted = lzw_decode_bounded(data, early, kLimit, nullptr);
        if (lzw_decode_bounded(data, early, kLimit, &kept) != counted || kept.size() != counted ||
            counted > kLimit + 1)
            __builtin_trap();
    }
    std::vector<std::uint8_t> kept;
    const std::uint64_t counted = run_length_decode_bounded(data, kLimit, nullptr);
    if (run_length_decode_bounded(data, kLimit, &kept) != counted || kept.size() != counted ||
        counted > kLimit + 1)
        __builtin_trap();
    if (count_inflated_bounded(data, kLimit).count > kLimit) __builtin_trap();
    (void)jpeg_frame_size(data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RawFolder raw;
    if (raw.path.empty()) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kSeparator = "\n--\n";

    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find(kSeparator, start);
        parts.push_back(
            input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + kSeparator.size();
    }
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
        std::ofstream(raw.path / ("d" + std::to_string(i - 1)), std::ios::binary | std::ios::trunc)
            .write(parts[i].data(), static_cast<std::streamsize>(parts[i].size()));
        check_counters(std::span(reinterpret_cast<const std::uint8_t*>(parts[i].data()), parts[i].size()));
    }

    auto description = kivora_base::parse_json(parts[0]);
    if (!description) return 0;
    place_data_files(*description, raw.path);
    std::vector<redaction_core::engine::MeasuredStream> measured;
    const auto result = redaction_core::engine::check_expansion(*description, raw.path, measured);
    std::uint64_t total = 0;
    for (const auto& m : measured) {
        if (m.size > redaction_core::engine::kOtherStreamCap) __builtin_trap();
        total += m.size;
    }
    if (total > redaction_core::engine::kExpansionTotalLimit) __builtin_trap();
    (void)result;
    return 0;
}
