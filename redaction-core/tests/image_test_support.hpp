#pragma once
// Image fixtures made at test time: JPEG data from known pixels (libjpeg), zlib data, and one-page
// documents that place image XObjects, loaded through the object layer.

#include <cstddef>
#include <cstdio> // before jpeglib.h, which uses size_t and FILE
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "testing/bytes.hpp"
#include "testing/pdf_builder.hpp"

namespace image_test {

using Bytes = std::vector<std::uint8_t>;

using kivora_testing::text_of;

inline Bytes zlib_of(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// JPEG data of `pixels` (rows top to bottom, `components` 1, 3 or 4 bytes per pixel).
// `restart_rows`: a restart marker after every so many MCU rows (none when 0).
inline Bytes jpeg_of(const Bytes& pixels, unsigned width, unsigned height, int components, int quality = 95,
                     bool progressive = false, int restart_rows = 0) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    for (int c = 0; c < info.num_components; ++c) { // no chroma subsampling: colours survive exactly enough
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    if (progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = restart_rows;
    jpeg_start_compress(&info, TRUE);
    const std::size_t row = std::size_t{width} * static_cast<std::size_t>(components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(pixels.data() + row * info.next_scanline)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The JPEG data (as jpeg_of writes it) with what cameras and editors add beside the picture, each piece
// holding `secret`: EXIF (APP1), a Photoshop record (APP13) and a comment after the first segment, fill
// bytes before a marker, a JFIF thumbnail, trailing bytes in an Adobe segment, a comment before EOI and
// bytes after it. A decoder draws the same picture from it.
inline Bytes dressed_jpeg(const Bytes& jpeg, const std::string& secret) {
    auto segment = [](Bytes& out, std::uint8_t marker, const std::string& payload) {
        const std::size_t length = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    Bytes out{0xFF, 0xD8};
    std::size_t pos = 2;
    bool first = true;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const std::uint8_t marker = jpeg[pos + 1];
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        std::string payload(jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                            jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        if (marker == 0xE0 && payload.size() == 14) { // JFIF: a thumbnail of secret.size() x 1 RGB pixels
            payload[12] = static_cast<char>(secret.size());
            payload[13] = 1;
            payload += secret + secret + secret;
        } else if (marker == 0xEE) {
            payload += secret;
        }
        segment(out, marker, payload);
        if (first) {
            segment(out, 0xE1, std::string("Exif\0\0", 6) + secret);
            segment(out, 0xED, std::string("Photoshop 3.0\0", 14) + secret);
            out.insert(out.end(), {0xFF, 0xFF}); // fill bytes
            segment(out, 0xFE, secret);
            first = false;
        }
        pos += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end() - 2); // scans, no EOI
    segment(out, 0xFE, secret);
    out.insert(out.end(), {0xFF, 0xD9});
    out.insert(out.end(), secret.begin(), secret.end());
    return out;
}

// The JPEG data with its first scan naming component `id` (which no frame component has when it is 99):
// libjpeg refuses to decode it.
inline Bytes jpeg_with_scan_component(Bytes jpeg, std::uint8_t id) {
    for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            jpeg[i + 5] = id; // after the marker, the length (2) and the component count
            break;
        }
    }
    return jpeg;
}

// Pixels where every byte depends on its position (so that a misplaced row or column shows).
inline Bytes pattern_pixels(unsigned width, unsigned height, unsigned components) {
    Bytes out(std::size_t{width} * height * components);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < components; ++c)
                out[(std::size_t{y} * width + x) * components + c] =
                    static_cast<std::uint8_t>(40 + ((x * 7 + y * 3 + c * 50) % 170));
    return out;
}

// Smooth pixels for lossy round trips: light blocks of 8 x 8 so that JPEG keeps them nearly exact.
inline Bytes block_pixels(unsigned width, unsigned height, unsigned components) {
    Bytes out(std::size_t{width} * height * components);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < components; ++c)
                out[(std::size_t{y} * width + x) * components + c] =
                    static_cast<std::uint8_t>(120 + ((x / 8 + y / 8 + c) % 3) * 40);
    return out;
}

struct ExtraObject {
    int num = 0;
    std::string dict;             // a stream's dictionary, or the whole object
    std::optional<std::string> data;
};

// One page (catalog 1, pages 2, page 3, content 4) whose resources name `xobjects` (the text inside
// /XObject << >>), with the extra objects.
inline std::string one_page_pdf(const std::string& content, const std::string& xobjects,
                                const std::vector<ExtraObject>& objects) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
                    "/XObject << " +
                        xobjects + " >> >> >>");
    b.add_stream(4, "<< >>", content);
    for (const ExtraObject& o : objects) {
        if (o.data)
            b.add_stream(o.num, o.dict, *o.data);
        else
            b.add_object(o.num, o.dict);
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

inline saprel::PdfDocument load(const std::string& bytes) {
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : saprel::new_document();
}

// A document holding only the image stream as object 10 (and any extra objects).
inline saprel::PdfDocument image_doc(const std::string& dict, const std::string& data,
                                     std::vector<ExtraObject> extra = {}) {
    extra.push_back({10, dict, data});
    return load(one_page_pdf("q 100 0 0 100 50 50 cm /Im0 Do Q", "/Im0 10 0 R", extra));
}

} // namespace image_test

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/child_process.hpp"
#include "saprel/writer.hpp"

namespace image_test {

// Runs an installed tool without a shell; its standard output, or none when it failed.
inline std::optional<std::string> run_tool(const std::string& program, std::vector<std::string> args) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(60);
    auto result = kivora_platform::run_child(options);
    if (!result || result->end != kivora_platform::ChildEnd::Exited || result->exit_code != 0) return std::nullopt;
    return std::string(result->stdout_bytes.begin(), result->stdout_bytes.end());
}

// A PGM or PPM raster (maxval 255).
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 1;
    Bytes pixels;
    int at(int col, int row, int channel = 0) const {
        return pixels.at((static_cast<std::size_t>(row) * width + col) * channels + channel);
    }
};

inline std::optional<Raster> read_pnm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Raster r;
    int maxval = 0;
    in >> magic >> r.width >> r.height >> maxval;
    in.get();
    r.channels = magic == "P6" ? 3 : 1;
    r.pixels.assign(std::istreambuf_iterator<char>(in), {});
    if ((magic != "P5" && magic != "P6") || maxval != 255 ||
        r.pixels.size() != static_cast<std::size_t>(r.width) * r.height * r.channels)
        return std::nullopt;
    return r;
}

// A private folder for tool files, removed with its contents.
class ToolDir {
public:
    ToolDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivora-image-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir_ = pattern;
    }
    ~ToolDir() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    ToolDir(const ToolDir&) = delete;
    ToolDir& operator=(const ToolDir&) = delete;
    const std::filesystem::path& path() const { return dir_; }

    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const auto file = dir_ / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::filesystem::path save(const std::string& name, saprel::PdfDocument& doc) const {
        saprel::Bytes out;
        if (!saprel::save_document(doc, out)) return {};
        return write(name, text_of(out));
    }
    // Page `page` rendered in grey at 72 dpi (one pixel per point).
    std::optional<Raster> render(const std::filesystem::path& pdf, int page = 1) const {
        const std::string base = (dir_ / (pdf.stem().string() + "-p" + std::to_string(page))).string();
        if (!run_tool("pdftoppm", {"-r", "72", "-gray", "-singlefile", "-f", std::to_string(page), "-l",
                                   std::to_string(page), pdf.string(), base}))
            return std::nullopt;
        return read_pnm(base + ".pgm");
    }
    // Every image of the file as PGM / PPM, in file order.
    std::vector<Raster> extract_images(const std::filesystem::path& pdf) const {
        const std::string base = (dir_ / (pdf.stem().string() + "-img")).string();
        std::vector<Raster> out;
        if (!run_tool("pdfimages", {pdf.string(), base})) return out;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().string().starts_with(base)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            if (auto r = read_pnm(file)) out.push_back(std::move(*r));
        return out;
    }

private:
    std::filesystem::path dir_;
};

} // namespace image_test
