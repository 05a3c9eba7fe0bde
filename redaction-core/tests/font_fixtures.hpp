#pragma once
// Font programs for the font tests, made by tests/fixtures/make_font_programs.py (fontTools, t1asm).
// They are generated once per version of the script into the build folder and shared by every test
// process; a fresh folder is filled privately and then renamed into place, so parallel runs never see
// a half-written set.

#include "saprel/object.hpp"
#include "saprel/parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace font_test {

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder holding the generated programs; empty when they could not be made.
inline const std::filesystem::path& font_fixture_dir() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        const fs::path script =
            fs::path(KIVORA_SOURCE_DIR) / "redaction-core/tests/fixtures/make_font_programs.py";
        const std::string source = read_text_file(script);
        const fs::path root = fs::path(KIVORA_BINARY_DIR) / "test-fixtures";
        const fs::path target = root / ("font-programs-" + std::to_string(std::hash<std::string>{}(source)));
        std::error_code ec;
        if (fs::exists(target / "done", ec)) return target;
        fs::create_directories(root, ec);
        std::string scratch_template = (root / "font-programs-XXXXXX").string();
        if (mkdtemp(scratch_template.data()) == nullptr) return fs::path();
        const fs::path scratch(scratch_template);
        const pid_t child = fork();
        if (child == 0) {
            execl("/usr/bin/python3", "python3", script.c_str(), scratch.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fs::remove_all(scratch, ec);
            return fs::path();
        }
        std::ofstream(scratch / "done") << "ok\n";
        fs::rename(scratch, target, ec);
        if (ec) fs::remove_all(scratch, ec); // another process put its copy in place first
        return fs::exists(target / "done", ec) ? target : fs::path();
    }();
    return dir;
}

// The bytes of one generated program; fails the test when it is not there.
inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    const auto& dir = font_fixture_dir();
    EXPECT_FALSE(dir.empty()) << "font fixtures could not be generated";
    const std::string text = dir.empty() ? std::string() : read_text_file(dir / name);
    EXPECT_FALSE(text.empty()) << "missing font fixture " << name;
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string fixture_text(const std::string& name) {
    const auto bytes = fixture_bytes(name);
    return std::string(bytes.begin(), bytes.end());
}

// A direct PDF object from its text ("<< /Type /Font >>", "[1 0 R]").
inline saprel::PdfObject pdf_object(std::string_view text) {
    auto parsed = saprel::parse_direct_object(saprel::as_bytes(text), saprel::kObjectNestingAllowance);
    EXPECT_TRUE(parsed.has_value()) << "bad object text: " << text;
    return parsed ? std::move(parsed->value) : saprel::PdfObject();
}

inline saprel::Dictionary pdf_dict(std::string_view text) {
    saprel::PdfObject object = pdf_object(text);
    const saprel::Dictionary* dict = object.as_dictionary();
    EXPECT_NE(dict, nullptr) << "not a dictionary: " << text;
    return dict ? *dict : saprel::Dictionary();
}

inline saprel::Stream pdf_stream(std::string_view dict_text, std::string_view data) {
    saprel::Stream stream;
    stream.dict = pdf_dict(dict_text);
    stream.content.assign(data.begin(), data.end());
    return stream;
}

inline saprel::Stream pdf_stream(std::string_view dict_text, const std::vector<std::uint8_t>& data) {
    saprel::Stream stream;
    stream.dict = pdf_dict(dict_text);
    stream.content = data;
    return stream;
}

} // namespace font_test
