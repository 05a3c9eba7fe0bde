#pragma once
// Shared by the pipeline tests: a private base folder for the working folders, documents made at test
// time, running the pipeline through its test seams, and the poppler and qpdf oracles.

#include "engine/pipeline_hooks.hpp"
#include "pdftotext_oracle.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pipeline_test {

namespace fs = std::filesystem;
namespace engine = redaction_core::engine;
using redaction_core::EngineError;
using redaction_core::EngineErrorKind;

// A fresh 0700 folder removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "kivora-pipeline-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // The names of the entries directly inside.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(path_, ec)) names.push_back(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

inline std::span<const std::uint8_t> as_span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

inline std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A Letter-size document with Helvetica as /F1 on every page; `pages` are the content streams.
// `catalog_entries`, `extra_objects` (numbered from 100; "dict\nstream\ndata" makes a stream), the trailer's
// /Info value and `first_page_entries` let a test add outlines, metadata, annotations and so on.
inline std::string text_document(const std::vector<std::string>& pages, const std::string& catalog_entries = "",
                                 const std::vector<std::string>& extra_objects = {}, const std::string& info = "",
                                 const std::string& first_page_entries = "") {
    kivora_testing::PdfBuilder b;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>");
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int page = static_cast<int>(10 + 2 * i);
        b.add_object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                           ">> >> /Contents " +
                               std::to_string(page + 1) + " 0 R " + (i == 0 ? first_page_entries : "") + " >>");
        b.add_stream(page + 1, "<< >>", pages[i]);
    }
    for (std::size_t i = 0; i < extra_objects.size(); ++i) {
        const std::string& body = extra_objects[i];
        const std::size_t split = body.find("\nstream\n");
        if (split == std::string::npos) {
            b.add_object(static_cast<int>(100 + i), body);
        } else {
            std::string data = body.substr(split + 8);
            b.add_stream(static_cast<int>(100 + i), body.substr(0, split), data);
        }
    }
    b.end_xref_table(info.empty() ? "<< /Root 1 0 R >>" : "<< /Root 1 0 R /Info " + info + " >>");
    return b.bytes();
}

// Lines of words in 12-point Helvetica from (72, 700) down, 20 points apart.
inline std::string text_lines(const std::vector<std::string>& lines) {
    std::string content = "BT /F1 12 Tf 72 700 Td 20 TL\n";
    for (const std::string& line : lines) content += "(" + line + ") Tj T*\n";
    return content + "ET\n";
}

// A verification stand-in that proves every region and passes every check (the pipeline's own logic is
// under test, not the verification's).
inline engine::VerifyFunction passing_verification(bool metadata_scrubbed = true) {
    return [metadata_scrubbed](const engine::VerifyRequest& request) {
        engine::OutputVerification out;
        out.regions.assign(request.regions.size(), std::nullopt);
        for (std::uint8_t k = 0; k < 10; ++k) out.hidden_checks.push_back({k, std::nullopt});
        out.metadata_scrubbed = metadata_scrubbed;
        return std::expected<engine::OutputVerification, EngineError>(std::move(out));
    };
}

struct Call {
    std::vector<engine::RegionInput> regions;
    engine::RedactionOptions options;
    std::vector<engine::ReplacementLabel> labels;
    engine::PipelineHooks hooks;
    std::string timestamp = "2026-12-14T20:00:00Z";
    std::optional<engine::OcrLayerInput> ocr;
};

inline std::expected<engine::EngineOutput, EngineError> run(const std::string& pdf, const Call& call) {
    const auto settings = redaction_core::qpdf::qpdf_settings_from_env();
    return engine::run_redaction_with_hooks(as_span(pdf), call.regions, settings, call.timestamp, call.options,
                                            call.labels, call.ocr ? &*call.ocr : nullptr, call.hooks);
}

inline engine::RegionInput region(std::uint64_t page, double x, double y, double width, double height,
                                  std::string reason = "PII") {
    return engine::RegionInput{std::move(reason), page, x, y, width, height};
}

// pdftotext -bbox of a file's bytes, one word list per page.
inline std::vector<std::vector<kivora_oracle::Word>> words_of(const ScratchFolder& dir, const std::string& name,
                                                              const std::string& pdf) {
    const fs::path file = dir.write(name, pdf);
    return kivora_oracle::read_bbox_words(
        kivora_oracle::run("pdftotext", {"-bbox", "-enc", "UTF-8", file.string(), "-"}));
}

// qpdf --check of a file's bytes: its exit code (0 clean, 3 warnings, 2 errors).
inline int qpdf_check(const ScratchFolder& dir, const std::string& name, const std::string& pdf) {
    const fs::path file = dir.write(name, pdf);
    kivora_platform::ChildOptions options;
    options.program = "qpdf";
    options.args = {"--check", file.string()};
    options.time_limit = std::chrono::seconds(120);
    auto result = kivora_platform::run_child(options);
    if (!result || result->end != kivora_platform::ChildEnd::Exited) return -1;
    return result->exit_code;
}

inline bool overlaps(const redaction_core::content::Rect& a, const redaction_core::content::Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

} // namespace pipeline_test
