#include "testing/pdf_builder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kivora_testing {

namespace {

// Contiguous runs of object numbers: (first number, entries in order).
template <typename Entry>
std::vector<std::pair<int, std::vector<Entry>>> runs_of(const std::map<int, Entry>& entries) {
    std::vector<std::pair<int, std::vector<Entry>>> runs;
    int expected = -2;
    for (const auto& [num, entry] : entries) {
        if (runs.empty() || num != expected) runs.emplace_back(num, std::vector<Entry>{});
        runs.back().second.push_back(entry);
        expected = num + 1;
    }
    return runs;
}

int byte_width(std::uint64_t value) {
    int width = 1;
    while (width < 8 && (value >> (8 * width)) != 0)
        ++width;
    return width;
}

void put_big_endian(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string with_entries(std::string_view dict, std::string_view entries) {
    const auto close = dict.rfind(">>");
    if (close == std::string_view::npos) {
        std::string result = "<< ";
        if (!dict.empty()) {
            result.append(dict);
            result.push_back(' ');
        }
        result.append(entries);
        result.append(" >>");
        return result;
    }
    std::string result(dict.substr(0, close));
    if (!result.empty() && result.back() != ' ') result.push_back(' ');
    result.append(entries);
    result.push_back(' ');
    result.append(dict.substr(close));
    return result;
}

std::string deflate_bytes(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compress2 failed");
    out.resize(size);
    return out;
}

PdfBuilder::PdfBuilder(HeaderOptions header) {
    out_ = "%PDF-" + header.version + "\n";
    if (header.binary_mark) out_ += "%\xE2\xE3\xCF\xD3\n";
}

void PdfBuilder::begin_object(int num, int gen) {
    const std::uint64_t offset = out_.size();
    offsets_[num] = offset;
    section_[num] = Entry{1, offset, static_cast<std::uint64_t>(gen)};
    max_num_ = std::max(max_num_, num);
    out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
}

void PdfBuilder::add_object(int num, std::string_view body, int gen) {
    begin_object(num, gen);
    out_.append(body);
    out_ += "\nendobj\n";
}

void PdfBuilder::add_stream(int num, std::string_view dict, std::string_view data,
                            const StreamOptions& options, int gen) {
    const std::string payload = options.deflate ? deflate_bytes(data) : std::string(data);
    std::string entries;
    if (!options.omit_length)
        entries = "/Length " + options.length_text.value_or(std::to_string(payload.size()));
    if (options.deflate) entries += (entries.empty() ? "" : " ") + std::string("/Filter /FlateDecode");
    begin_object(num, gen);
    out_ += entries.empty() ? std::string(dict) : with_entries(dict, entries);
    out_ += "\nstream\n";
    out_ += payload;
    out_ += "\nendstream\nendobj\n";
}

void PdfBuilder::add_object_stream(int num, const std::vector<std::pair<int, std::string>>& members,
                                   const ObjectStreamOptions& options) {
    std::string header;
    std::string body;
    for (const auto& [member, text] : members) {
        header += std::to_string(member) + " " + std::to_string(body.size()) + " ";
        body += text;
        body += options.separator;
    }
    if (!header.empty()) header.back() = '\n';
    std::string dict = "<< /Type /ObjStm /N " + options.n_text.value_or(std::to_string(members.size())) +
                       " /First " + options.first_text.value_or(std::to_string(header.size()));
    if (!options.extra_entries.empty()) dict += " " + options.extra_entries;
    dict += " >>";
    add_stream(num, dict, header + body, StreamOptions{.deflate = options.deflate});
    for (std::size_t i = 0; i < members.size(); ++i) {
        const int member = members[i].first;
        section_[member] = Entry{2, static_cast<std::uint64_t>(num), i};
        offsets_.erase(member);
        max_num_ = std::max(max_num_, member);
    }
}

void PdfBuilder::delete_object(int num, int next_gen) {
    section_[num] = Entry{0, 0, static_cast<std::uint64_t>(next_gen)};
    offsets_.erase(num);
    max_num_ = std::max(max_num_, num);
}

void PdfBuilder::raw(std::string_view bytes) {
    out_.append(bytes);
}

std::optional<std::uint64_t> PdfBuilder::offset_of(int num) const {
    const auto it = offsets_.find(num);
    if (it == offsets_.end()) return std::nullopt;
    return it->second;
}

std::string PdfBuilder::trailer_entries(const XrefOptions& options, int size) const {
    std::string entries = "/Size " + options.size_text.value_or(std::to_string(size));
    if (last_xref_offset_ && !options.omit_prev)
        entries += " /Prev " + options.prev_text.value_or(std::to_string(*last_xref_offset_));
    else if (options.prev_text)
        entries += " /Prev " + *options.prev_text;
    return entries;
}

void PdfBuilder::finish(std::uint64_t xref_offset, const XrefOptions& options) {
    if (!options.omit_startxref)
        out_ += "startxref\n" + std::to_string(options.startxref.value_or(xref_offset)) + "\n";
    if (!options.omit_eof) out_ += "%%EOF\n";
    last_xref_offset_ = xref_offset;
    section_.clear();
    first_section_ = false;
}

namespace {

// The entries a section lists: the revision's own, plus (for the first revision) entry 0 and free
// entries for unused numbers so the table starts at 0 and has no gaps; then overrides and omissions.
template <typename Entry>
std::map<int, Entry> section_entries(const std::map<int, Entry>& own, bool first, const XrefOptions& options,
                                     bool compressed_allowed) {
    std::map<int, Entry> entries;
    for (const auto& [num, entry] : own)
        if (compressed_allowed || entry.type != 2) entries[num] = entry;
    if (first) {
        const int top = own.empty() ? 0 : own.rbegin()->first;
        for (int num = 0; num <= top; ++num)
            if (!entries.contains(num)) entries[num] = Entry{0, 0, num == 0 ? 65535u : 0u};
    }
    for (const int num : options.omit)
        entries.erase(num);
    // Link the free entries into a list headed by entry 0 where it is present.
    std::vector<int> free_nums;
    for (const auto& [num, entry] : entries)
        if (entry.type == 0 && num != 0) free_nums.push_back(num);
    if (auto head = entries.find(0); head != entries.end() && head->second.type == 0)
        head->second.field2 = free_nums.empty() ? 0 : static_cast<std::uint64_t>(free_nums.front());
    for (std::size_t i = 0; i < free_nums.size(); ++i)
        entries[free_nums[i]].field2 =
            i + 1 < free_nums.size() ? static_cast<std::uint64_t>(free_nums[i + 1]) : 0;
    for (const auto& [num, offset] : options.offset_overrides) {
        auto it = entries.find(num);
        if (it != entries.end()) it->second.field2 = offset;
    }
    for (const auto& [num, index] : options.index_overrides) {
        auto it = entries.find(num);
        if (it != entries.end() && it->second.type == 2) it->second.field3 = index;
    }
    return entries;
}

} // namespace

void PdfBuilder::end_xref_table(std::string_view trailer_dict, const XrefOptions& options) {
    const auto entries = section_entries(section_, first_section_, options, false);
    const std::uint64_t xref_offset = out_.size();
    out_ += "xref\n";
    bool first_run = true;
    for (const auto& [start, run] : runs_of(entries)) {
        const int count = first_run ? options.first_subsection_count.value_or(static_cast<int>(run.size()))
                                    : static_cast<int>(run.size());
        first_run = false;
        out_ += std::to_string(start) + " " + std::to_string(count) + "\n";
        for (const auto& entry : run) {
            char line[64];
            std::snprintf(line, sizeof line, "%010llu %05llu %c \n",
                          static_cast<unsigned long long>(entry.field2),
                          static_cast<unsigned long long>(entry.field3), entry.type == 0 ? 'f' : 'n');
            out_ += line;
        }
    }
    out_ += "trailer\n" + with_entries(trailer_dict, trailer_entries(options, max_num_ + 1)) + "\n";
    finish(xref_offset, options);
}

void PdfBuilder::end_xref_stream(int num, std::string_view trailer_dict, const XrefOptions& options) {
    const std::uint64_t xref_offset = out_.size();
    // The stream lists itself; its entry is known before it is written.
    section_[num] = Entry{1, xref_offset, 0};
    max_num_ = std::max(max_num_, num);
    const auto entries = section_entries(section_, first_section_, options, true);

    std::uint64_t max2 = 0, max3 = 0;
    for (const auto& [n, entry] : entries) {
        max2 = std::max(max2, entry.field2);
        max3 = std::max(max3, entry.field3);
    }
    const int w2 = byte_width(max2), w3 = byte_width(max3);
    std::string data;
    std::string index;
    bool first_run = true;
    for (const auto& [start, run] : runs_of(entries)) {
        const int count = first_run ? options.first_subsection_count.value_or(static_cast<int>(run.size()))
                                    : static_cast<int>(run.size());
        first_run = false;
        index += (index.empty() ? "" : " ") + std::to_string(start) + " " + std::to_string(count);
        for (const auto& entry : run) {
            put_big_endian(data, static_cast<std::uint64_t>(entry.type), 1);
            put_big_endian(data, entry.field2, w2);
            put_big_endian(data, entry.field3, w3);
        }
    }
    const std::string dict = with_entries(
        trailer_dict, "/Type /XRef " + trailer_entries(options, max_num_ + 1) + " /W [1 " +
                          std::to_string(w2) + " " + std::to_string(w3) + "] /Index [" + index + "]");
    add_stream(num, dict, data,
               StreamOptions{.deflate = options.deflate, .length_text = options.length_text});
    finish(xref_offset, options);
}

std::string one_page_pdf(std::string_view content, const OnePageOptions& options) {
    PdfBuilder b(options.header);
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                             "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>";
    const std::string font =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    if (options.object_streams) {
        b.add_stream(5, "<< >>", content, StreamOptions{.deflate = options.deflate});
        b.add_object_stream(6, {{1, catalog}, {2, pages}, {3, page}, {4, font}},
                            ObjectStreamOptions{.deflate = options.deflate});
        b.end_xref_stream(7, "<< /Root 1 0 R >>", XrefOptions{.deflate = options.deflate});
        return b.bytes();
    }
    b.add_object(1, catalog);
    b.add_object(2, pages);
    b.add_object(3, page);
    b.add_object(4, font);
    b.add_stream(5, "<< >>", content, StreamOptions{.deflate = options.deflate});
    if (options.xref_stream)
        b.end_xref_stream(6, "<< /Root 1 0 R >>", XrefOptions{.deflate = options.deflate});
    else
        b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

} // namespace kivora_testing
