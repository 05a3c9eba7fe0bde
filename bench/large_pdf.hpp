#pragma once
// The benchmark file: by default 2,000 pages (a two-level page tree), each with a compressed content stream
// and 98 small objects, half of all objects packed into object streams, and a compressed cross-reference
// stream: about 200,000 objects. Generated in memory, the same for every run. Also a file of pages dense
// with text (text_heavy_pdf) and the tagged one-paragraph pages the load benchmark has qpdf rewrite with
// object streams (generate_paragraph_pages). With `with_font`, every page's resources name a Helvetica font
// /F1 (the object after the catalog), so that its text is laid out and can be redacted; without it the
// content's /F1 names no resource, as the golden and load benchmarks have always had it. And the one page
// with a line of text and a large random image that the command benchmarks redact (page_with_image).

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kivora_bench {

constexpr int kPages = 2000;
constexpr int kSmallPerPage = 98; // plus the page and its content stream
constexpr int kMembersPerStream = 100;

inline std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

struct Entry {
    int type = 0;
    std::uint64_t field2 = 0;
    std::uint32_t field3 = 0;
};

// Ends a file of numbered objects with a classic cross-reference table and trailer: offsets[n] is where
// object n starts (entry 0 unused).
inline void append_xref_table(std::string& out, const std::vector<std::uint64_t>& offsets, int root) {
    const std::uint64_t xref_at = out.size();
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    for (std::size_t n = 1; n < offsets.size(); ++n) {
        char line[21];
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets[n]));
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
}

// One page: a line of Helvetica text and an uncompressed RGB image of side x side random pixels.
inline std::string page_with_image(int side) {
    std::string pixels(static_cast<std::size_t>(side) * side * 3, '\0');
    std::mt19937_64 random(11);
    for (std::size_t k = 0; k + 8 <= pixels.size(); k += 8) {
        const std::uint64_t word = random();
        std::memcpy(pixels.data() + k, &word, 8);
    }
    const std::string content =
        "BT /F1 14 Tf 72 700 Td (Secret Name) Tj ET q 200 0 0 200 300 300 cm /Im1 Do Q";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R >> "
        "/XObject << /Im1 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
            std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
            std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
    };
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::uint64_t> offsets(1);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    append_xref_table(pdf, offsets, 1);
    return pdf;
}

// With `all_linked`, every small object of a page is one of its annotations (the page's /Annots lists all
// 98 link annotations), so that qpdf resolves every object; without it a page lists only the first 8.
inline std::string generate_large_pdf(int pages = kPages, bool with_font = false, bool all_linked = false) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<Entry> entries(1);
    auto take = [&entries] {
        entries.emplace_back();
        return static_cast<int>(entries.size() - 1);
    };
    auto write = [&](int num, const std::string& body) {
        entries[num] = Entry{1, out.size(), 0};
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [](const std::string& dict_entries, const std::string& data) {
        return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };

    const int catalog = take();
    const int root = take();
    const int nodes = (pages + 99) / 100;
    std::vector<int> node_ids;
    for (int n = 0; n < nodes; ++n)
        node_ids.push_back(take());

    // Members waiting for an object stream: (number, text).
    std::vector<std::pair<int, std::string>> pending;
    auto flush_members = [&] {
        if (pending.empty()) return;
        const int container = take();
        std::string header;
        std::string body;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            header += std::to_string(pending[i].first) + " " + std::to_string(body.size()) + " ";
            body += pending[i].second + "\n";
            entries[pending[i].first] =
                Entry{2, static_cast<std::uint64_t>(container), static_cast<std::uint32_t>(i)};
        }
        write(container, stream("/Type /ObjStm /N " + std::to_string(pending.size()) + " /First " +
                                    std::to_string(header.size()) + " /Filter /FlateDecode",
                                deflate(header + body)));
        pending.clear();
    };

    std::string font_resources;
    if (with_font) {
        const int font = take();
        write(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        font_resources = " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    }

    std::vector<std::string> node_kids(nodes);
    for (int p = 0; p < pages; ++p) {
        const int page = take();
        const int content = take();
        std::string annots;
        for (int k = 0; k < kSmallPerPage; ++k) {
            const int small = take();
            const std::string text = "<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(k) + " 10 " +
                                     std::to_string(k + 20) + " 30] /Border [0 0 0] /NM (p" +
                                     std::to_string(p) + "k" + std::to_string(k) + ") >>";
            if (k % 2 == 0) {
                pending.emplace_back(small, text);
                if (pending.size() == kMembersPerStream) flush_members();
            } else {
                write(small, text);
            }
            if (all_linked || k < 8) annots += std::to_string(small) + " 0 R ";
        }
        std::string ops;
        for (int line = 0; line < 40; ++line) {
            ops += "BT /F1 10 Tf 72 " + std::to_string(700 - 15 * line) + " Td (Page " + std::to_string(p) +
                   " line " + std::to_string(line) + ") Tj ET\n";
        }
        write(content, stream("/Filter /FlateDecode", deflate(ops)));
        write(page, "<< /Type /Page /Parent " + std::to_string(node_ids[p / 100]) +
                        " 0 R /MediaBox [0 0 612 792]" + font_resources +
                        " /Contents " +
                        std::to_string(content) + " 0 R /Annots [" + annots + "] >>");
        node_kids[p / 100] += std::to_string(page) + " 0 R ";
    }
    flush_members();
    std::string root_kids;
    for (int n = 0; n < nodes; ++n) {
        const int count = std::min(100, pages - 100 * n);
        write(node_ids[n], "<< /Type /Pages /Parent " + std::to_string(root) + " 0 R /Count " +
                               std::to_string(count) + " /Kids [" + node_kids[n] + "] >>");
        root_kids += std::to_string(node_ids[n]) + " 0 R ";
    }
    write(root, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + root_kids + "] >>");
    write(catalog, "<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>");

    const int xref = take();
    entries[xref] = Entry{1, out.size(), 0};
    std::string rows;
    for (const Entry& e : entries) {
        rows += static_cast<char>(e.type);
        for (int s = 24; s >= 0; s -= 8)
            rows += static_cast<char>((e.field2 >> s) & 0xFF);
        rows += static_cast<char>((e.field3 >> 8) & 0xFF);
        rows += static_cast<char>(e.field3 & 0xFF);
    }
    const std::uint64_t xref_at = out.size();
    out += std::to_string(xref) + " 0 obj\n" +
           stream("/Type /XRef /Size " + std::to_string(entries.size()) + " /W [1 4 2] /Root " +
                      std::to_string(catalog) + " 0 R /Filter /FlateDecode",
                  deflate(rows)) +
           "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// Pages dense with text: about 50 lines a page, a few e-mail addresses and phone numbers, one compressed
// content stream per page and a classic cross-reference table.
inline std::string text_heavy_pdf(int pages) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::uint64_t> offsets(3 + 2 * static_cast<std::size_t>(pages) + 1, 0);
    auto write = [&](int num, const std::string& body) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    write(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        kids += std::to_string(4 + 2 * p) + " 0 R ";
    }
    write(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    write(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int p = 0; p < pages; ++p) {
        std::string content;
        for (int line = 0; line < 50; ++line) {
            char buf[256];
            std::snprintf(
                buf, sizeof buf,
                "BT /F1 10 Tf 50 %d Td (Clause %d.%d of the agreement between the parties %s) Tj ET\n",
                760 - line * 14, p, line,
                line % 17 == 0 ? "contact clerk.office@example.com or 555-0100" : "as amended");
            content += buf;
        }
        const std::string data = kivora_bench::deflate(content);
        write(4 + 2 * p,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
              ">> >> /Contents " +
                  std::to_string(5 + 2 * p) + " 0 R >>");
        write(5 + 2 * p, "<< /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                             data + "\nendstream");
    }
    append_xref_table(out, offsets, 1);
    return out;
}

// Tagged pages of one paragraph each (distinct words, so that compression gains little): every word is
// a marked-content sequence with its own structure element, as word processors export them. One shared
// font, a classic table: the input of the qpdf rewrite.
inline std::string generate_paragraph_pages(int pages) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::uint64_t> offsets(1);
    auto take = [&offsets] {
        offsets.push_back(0);
        return static_cast<int>(offsets.size() - 1);
    };
    auto write = [&](int num, const std::string& body) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto ref = [](int num) { return std::to_string(num) + " 0 R"; };
    const int catalog = take();
    const int page_tree = take();
    const int font = take();
    const int tree_root = take();
    std::uint32_t seed = 12345;
    auto word = [&seed] {
        std::string w;
        seed = seed * 1103515245 + 12345;
        const int length = 2 + static_cast<int>((seed >> 16) % 8);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245 + 12345;
            w += static_cast<char>('a' + (seed >> 16) % 26);
        }
        return w;
    };
    std::string kids;
    std::string paragraphs;
    for (int p = 0; p < pages; ++p) {
        const int page = take();
        const int content = take();
        const int paragraph = take();
        std::string ops = "BT /F1 11 Tf 14 TL 72 720 Td\n";
        std::string words;
        for (int line = 0, mcid = 0; line < 12; ++line) {
            ops += "T*\n";
            for (int chars = 0; chars < 80; ++mcid) {
                const std::string w = word() + " ";
                chars += static_cast<int>(w.size());
                ops += "/Span <</MCID " + std::to_string(mcid) + ">> BDC (" + w + ") Tj EMC\n";
                const int element = take();
                write(element, "<< /Type /StructElem /S /Span /P " + ref(paragraph) + " /Pg " + ref(page) +
                                   " /K " + std::to_string(mcid) + " >>");
                words += ref(element) + " ";
            }
        }
        ops += "ET\n";
        write(paragraph, "<< /Type /StructElem /S /P /P " + ref(tree_root) + " /K [" + words + "] >>");
        write(page, "<< /Type /Page /Parent " + ref(page_tree) + " /MediaBox [0 0 612 792] /StructParents " +
                        std::to_string(p) + " /Resources << /Font << /F1 " + ref(font) + " >> >> /Contents " +
                        ref(content) + " >>");
        write(content, "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream");
        kids += ref(page) + " ";
        paragraphs += ref(paragraph) + " ";
    }
    write(catalog, "<< /Type /Catalog /Pages " + ref(page_tree) + " /MarkInfo << /Marked true >> /StructTreeRoot " +
                       ref(tree_root) + " >>");
    write(page_tree, "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    write(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    write(tree_root, "<< /Type /StructTreeRoot /K [" + paragraphs + "] >>");
    append_xref_table(out, offsets, catalog);
    return out;
}

} // namespace kivora_bench
