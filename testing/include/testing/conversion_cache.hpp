#pragma once
// Documents that a slow outside converter (LibreOffice) makes while tests run, kept so that each distinct
// conversion runs once per checkout instead of once per test and build tree.
//
// The cache folder sits beside the build trees (the build folder's parent, e.g. build/test-cache), so the
// normal and the sanitizer tree share it. An entry is named by the SHA-256 of everything its files depend
// on (the converter's version, its options, the names and bytes of the inputs and of the files they read).
// Entries are written through a private temporary file and a rename, so a reader never sees a half-written
// file; one process at a time converts a given key (the others wait on the key's lock file and then read
// what it stored). An empty cache, as in a fresh clone, converts with the real program; no converted
// document is committed. Any trouble with the cache folder falls back to converting without it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_testing {

// <build folder's parent>/test-cache.
std::filesystem::path conversion_cache_dir();

// Puts the outputs in place: copies of the entry for key when the cache holds every one of them; otherwise
// whatever make writes, which is then stored when make wrote every output. Answers whether the outputs came
// from the cache.
bool cached_conversion(const std::filesystem::path& cache_dir, std::string_view key,
                       const std::vector<std::filesystem::path>& outputs, const std::function<void()>& make);

// Runs argv[0] (looked up along PATH) with the other arguments and answers its standard output; the runner
// reports a failed run as a test failure.
using ToolRunner = std::function<std::string(const std::vector<std::string>& argv)>;

// One `soffice --headless --convert-to` run.
struct LibreOfficeJob {
    std::filesystem::path profile{};             // LibreOffice's user profile: a folder private to the test
    std::vector<std::string> options{};          // before --convert-to, e.g. "--infilter=HTML (StarWriter)"
    std::string convert_to = "pdf";              // outputs end in its part before the first ':'
    std::vector<std::filesystem::path> inputs{}; // converted in one run, in this order
    // Other files the inputs read (pictures), found beside them.
    std::vector<std::filesystem::path> resources{};
    std::filesystem::path out_dir{};
    std::filesystem::path cache_dir = conversion_cache_dir();
};

// The converted files, out_dir/<input stem>.<format>, one per input, made through the cache: LibreOffice
// converts only when no earlier run of the same version converted the same files with the same options
// (its version is asked each time, which is quick).
std::vector<std::filesystem::path> libreoffice_convert(const LibreOfficeJob& job, const ToolRunner& run);

} // namespace kivora_testing
