#pragma once
// poppler's pdftoppm and MuPDF's mutool as independent renderers for tests: a page rendered in grey at 72
// dpi (one pixel per point) and read back from its PGM file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace render_oracle {

struct Raster {
    int width = 0;
    int height = 0;
    int channels = 1; // 3 for a page rendered in colour (render_rgb)
    std::vector<unsigned char> pixels;

    // The pixel under the page point (x, y).
    int at(double x, double y) const {
        int col = static_cast<int>(x);
        int row = height - 1 - static_cast<int>(y);
        return pixels.at(static_cast<std::size_t>(row) * width + col);
    }
    // The darkest and the lightest pixel over a page-space box (anything with x0, y0, x1, y1).
    template <class Box> int darkest(const Box& r) const { return range(r.x0, r.y0, r.x1, r.y1).first; }
    template <class Box> int lightest(const Box& r) const { return range(r.x0, r.y0, r.x1, r.y1).second; }

    // The darkest and the lightest pixel over the page-space box [x0, x1) x [y0, y1).
    std::pair<int, int> range(double x0, double y0, double x1, double y1) const {
        int dark = 255;
        int light = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
                dark = std::min(dark, at(x, y));
                light = std::max(light, at(x, y));
            }
        }
        return {dark, light};
    }
};

// The two renderers: poppler's pdftoppm and MuPDF's mutool.
enum class Renderer { poppler, mupdf };

// Renders page `page` (1-based) of the PDF in `dir`, in grey or (`rgb`) in colour; none when the renderer is
// missing or fails.
inline std::optional<Raster> render_gray(const std::string& pdf, const std::filesystem::path& dir,
                                         int page = 1, Renderer renderer = Renderer::poppler,
                                         bool rgb = false) {
    const std::filesystem::path in = dir / "page.pdf";
    std::ofstream(in, std::ios::binary) << pdf;
    std::string out_base = (dir / "out").string();
    std::string out_file = out_base + (rgb ? ".ppm" : ".pgm");
    std::string in_path = in.string();
    std::string page_text = std::to_string(page);
    std::vector<char*> args;
    const auto arg = [](const char* text) { return const_cast<char*>(text); };
    if (renderer == Renderer::poppler) {
        args = {arg("pdftoppm"), arg("-r"), arg("72")};
        if (!rgb) args.push_back(arg("-gray"));
        for (char* a : {arg("-f"), page_text.data(), arg("-l"), page_text.data(), arg("-singlefile"),
                        in_path.data(), out_base.data()})
            args.push_back(a);
    } else {
        args = {arg("mutool"),
                arg("draw"),
                arg("-q"),
                arg("-r"),
                arg("72"),
                arg("-c"),
                arg(rgb ? "rgb" : "gray"),
                arg("-o"),
                out_file.data(),
                in_path.data(),
                page_text.data()};
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    std::ifstream pgm(out_file, std::ios::binary);
    std::string magic;
    Raster r;
    int maxval = 0;
    pgm >> magic >> r.width >> r.height >> maxval;
    pgm.get();
    r.channels = rgb ? 3 : 1;
    if (magic != (rgb ? "P6" : "P5") || maxval != 255) {
        return std::nullopt;
    }
    r.pixels.assign(std::istreambuf_iterator<char>(pgm), {});
    if (r.pixels.size() != static_cast<std::size_t>(r.width) * r.height * r.channels) {
        return std::nullopt;
    }
    return r;
}

} // namespace render_oracle
