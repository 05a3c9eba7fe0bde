// Writes benchmark input files to disk, for the benchmarks that time outside programs on them
// (redaction_vs_pymupdf.py):
//
//   write_bench_pdf large OUT [PAGES]  the file of large_pdf.hpp (2,000 pages unless told; a multiple of 100),
//                                      its pages given the Helvetica font their text uses, so that text under
//                                      a region is laid out and removed
//   write_bench_pdf links OUT [PAGES]  the same file with every page's 98 small objects among its link
//                                      annotations, so that every object is referenced (2,000 pages: some
//                                      201,000 objects, all of which qpdf resolves); redaction_stages on it
//                                      prints the memory limit qpdf's runs get for its declared size
//   write_bench_pdf scan OUT [PAGES]   a scanned document: every page (Letter) one greyscale JPEG at 150 dpi,
//                                      1275 x 1650 pixels of paper with lines of dark marks (50 pages unless
//                                      told), each page's marks different

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "image_test_support.hpp" // the JPEG writer of the image tests
#include "large_pdf.hpp"

namespace {

constexpr int kScanWidth = 1275;
constexpr int kScanHeight = 1650;

// Grey samples of one scanned page: paper (235) with lines of word-like dark runs (25).
image_test::Bytes scan_samples(int page) {
    image_test::Bytes pixels(static_cast<std::size_t>(kScanWidth) * kScanHeight, 235);
    for (int y = 150; y < kScanHeight - 150; ++y) {
        if ((y / 25) % 2 == 0) continue;
        int k = y / 25 + page;
        for (int x = 150; x < kScanWidth - 150; ++k) {
            const int run = 30 + (k * 37) % 90;
            for (int i = x; i < x + run && i < kScanWidth - 150; ++i)
                pixels[static_cast<std::size_t>(y) * kScanWidth + i] = 25;
            x += run + 18;
        }
    }
    return pixels;
}

// Catalog 1, page tree 2, then per page: the page, its content stream and its image.
std::string scanned_pdf(int pages) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [](const std::string& entries, const std::string& data) {
        return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(3 + 3 * p) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int p = 0; p < pages; ++p) {
        const int page = 3 + 3 * p;
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 " +
               std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        object(stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q"));
        object(stream(
            "/Type /XObject /Subtype /Image /Width " + std::to_string(kScanWidth) + " /Height " +
                std::to_string(kScanHeight) +
                " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
            image_test::text_of(image_test::jpeg_of(scan_samples(p), kScanWidth, kScanHeight, 1, 75))));
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

int usage() {
    std::cerr << "usage: write_bench_pdf large|links|scan OUT [PAGES]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return usage();
    const std::string kind = argv[1];
    std::string pdf;
    if (kind == "large" || kind == "links") {
        const int pages = argc == 4 ? std::atoi(argv[3]) : kivora_bench::kPages;
        if (pages < 100 || pages % 100 != 0) return usage();
        pdf = kivora_bench::generate_large_pdf(pages, /*with_font=*/true, /*all_linked=*/kind == "links");
    } else if (kind == "scan") {
        const int pages = argc == 4 ? std::atoi(argv[3]) : 50;
        if (pages < 1) return usage();
        pdf = scanned_pdf(pages);
    } else {
        return usage();
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    out.close();
    if (!out) {
        std::cerr << "write_bench_pdf: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
