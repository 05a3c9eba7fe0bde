#include "redaction_core/font/program_names.hpp"

#include "font/program_bytes.hpp"
#include "redaction_core/font/cff_program.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

namespace redaction_core::font {

using detail::fits;
using detail::read_u16;
using detail::read_u32;

namespace {

constexpr std::size_t kMaxTables = 64;
constexpr std::size_t kMaxNameRecords = 4096;
// Name ids that name the font: family, subfamily, unique id, full name, PostScript name, typographic
// family and subfamily, compatible full name, WWS family and subfamily, variations PostScript prefix.
constexpr std::array<std::uint16_t, 11> kNameIds = {1, 2, 3, 4, 6, 16, 17, 18, 21, 22, 25};
constexpr std::size_t kType1ClearTextLimit = 65536;

struct Table {
    std::size_t record = 0; // the directory entry
    std::size_t offset = 0;
    std::size_t length = 0;
};

bool is_sfnt(std::span<const std::uint8_t> p) {
    if (p.size() < 12) return false;
    const std::string_view head(reinterpret_cast<const char*>(p.data()), 4);
    return head == std::string_view("\x00\x01\x00\x00", 4) || head == "true" || head == "OTTO";
}

std::optional<Table> sfnt_table_of(std::span<const std::uint8_t> p, std::string_view tag) {
    const auto count = read_u16(p, 4);
    if (!count || *count > kMaxTables || !fits(p, 12, 16 * static_cast<std::size_t>(*count)))
        return std::nullopt;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (!std::equal(tag.begin(), tag.end(), p.begin() + static_cast<std::ptrdiff_t>(record))) continue;
        const auto offset = read_u32(p, record + 8);
        const auto length = read_u32(p, record + 12);
        if (!offset || !length || !fits(p, *offset, *length)) return std::nullopt;
        return Table{record, *offset, *length};
    }
    return std::nullopt;
}

void add_name_records(std::span<const std::uint8_t> p, std::vector<NameField>& out) {
    const auto table = sfnt_table_of(p, "name");
    if (!table) return;
    const auto t = p.subspan(table->offset, table->length);
    const auto count = read_u16(t, 2);
    const auto storage = read_u16(t, 4);
    if (!count || !storage || *count > kMaxNameRecords) return;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t record = 6 + 12 * i;
        const auto platform = read_u16(t, record);
        const auto name_id = read_u16(t, record + 6);
        const auto length = read_u16(t, record + 8);
        const auto offset = read_u16(t, record + 10);
        if (!platform || !name_id || !length || !offset) return;
        const bool naming = std::find(kNameIds.begin(), kNameIds.end(), *name_id) != kNameIds.end();
        const std::size_t at = static_cast<std::size_t>(*storage) + *offset;
        if (!fits(t, at, *length)) continue;
        out.push_back(NameField{table->offset + at, *length, *platform == 0 || *platform == 3, naming});
    }
}

void add_cff(std::span<const std::uint8_t> p, std::size_t base, std::vector<NameField>& out) {
    for (const auto& [offset, length] : cff_name_fields(p))
        out.push_back(NameField{base + offset, length, false});
}

// The value after a key in Type 1 clear text: a name (its bytes after the slash) or a string (inside the
// parentheses, without nesting).
void add_type1_value(std::string_view text, std::string_view key, std::vector<NameField>& out) {
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t k = at + key.size();
        if (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) != 0)) continue;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n'))
            ++k;
        if (k >= text.size()) return;
        if (text[k] == '/') {
            const std::size_t start = k + 1;
            std::size_t end = start;
            while (end < text.size() &&
                   std::string_view(" \t\r\n/()<>[]{}%").find(text[end]) == std::string_view::npos)
                ++end;
            out.push_back(NameField{start, end - start, false});
        } else if (text[k] == '(') {
            const std::size_t start = k + 1;
            const std::size_t end = text.find(')', start);
            if (end == std::string_view::npos) return;
            out.push_back(NameField{start, end - start, false});
        }
    }
}

std::uint32_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < bytes.size() ? bytes[i + k] : 0u);
        sum += word;
    }
    return sum;
}

void write_u32(std::span<std::uint8_t> p, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k)
        p[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// The checksums of the tables that hold a changed byte, and the checksum adjustment of 'head'.
void fix_sfnt_checksums(std::span<std::uint8_t> p, std::span<const std::size_t> changed) {
    const auto count = read_u16(p, 4);
    if (!count || *count > kMaxTables || !fits(p, 12, 16 * static_cast<std::size_t>(*count))) return;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t record = 12 + 16 * i;
        const auto offset = read_u32(p, record + 8);
        const auto length = read_u32(p, record + 12);
        if (!offset || !length || !fits(p, *offset, *length)) continue;
        const bool touched = std::any_of(changed.begin(), changed.end(), [&](std::size_t at) {
            return at >= *offset && at - *offset < *length;
        });
        if (touched) write_u32(p, record + 4, checksum(p.subspan(*offset, *length)));
    }
    const auto head = sfnt_table_of(p, "head");
    if (!head || head->length < 12) return;
    write_u32(p, head->offset + 8, 0);
    write_u32(p, head->offset + 8, 0xB1B0AFBAu - checksum(p));
}

} // namespace

std::vector<NameField> program_name_fields(std::span<const std::uint8_t> program) {
    std::vector<NameField> out;
    if (is_sfnt(program)) {
        add_name_records(program, out);
        if (const auto cff = sfnt_table_of(program, "CFF "))
            add_cff(program.subspan(cff->offset, cff->length), cff->offset, out);
        return out;
    }
    if (program.size() >= 4 && program[0] == 1 && program[1] == 0) {
        add_cff(program, 0, out);
        return out;
    }
    const std::string_view text(reinterpret_cast<const char*>(program.data()),
                                std::min(program.size(), kType1ClearTextLimit));
    if (!text.starts_with("%!")) return out;
    const std::size_t eexec = text.find("eexec");
    const std::string_view clear = text.substr(0, eexec);
    // "%!PS-AdobeFont-1.0: Name version" or "%!FontType1-1.0: Name version".
    const std::size_t line_end = std::min(clear.find_first_of("\r\n"), clear.size());
    if (const std::size_t colon = clear.substr(0, line_end).find(": "); colon != std::string_view::npos)
        out.push_back(NameField{colon + 2, line_end - colon - 2, false});
    for (const std::string_view key : {"/FontName", "/FullName", "/FamilyName", "/Notice"})
        add_type1_value(clear, key, out);
    return out;
}

std::size_t scrub_program_names(std::span<std::uint8_t> program,
                                std::span<const std::span<const std::uint8_t>> needles) {
    std::size_t scrubbed = 0;
    std::vector<std::size_t> changed;
    for (const NameField& field : program_name_fields(program)) {
        const auto bytes = program.subspan(field.offset, field.length);
        for (const auto needle : needles) {
            if (needle.empty()) continue;
            for (auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
                 at != bytes.end(); at = std::search(at, bytes.end(), needle.begin(), needle.end())) {
                std::size_t from = static_cast<std::size_t>(at - bytes.begin());
                std::size_t to = from + needle.size();
                if (field.utf16) {
                    from -= from % 2;
                    to = std::min(bytes.size() - bytes.size() % 2, to + to % 2);
                }
                for (std::size_t k = from; k < to; ++k)
                    bytes[k] = field.utf16 && k % 2 == 0 ? 0 : 'X';
                changed.push_back(field.offset + from);
                ++scrubbed;
                at = bytes.begin() + static_cast<std::ptrdiff_t>(std::max(to, from + 1));
            }
        }
    }
    if (!changed.empty() && is_sfnt(program)) fix_sfnt_checksums(program, changed);
    return scrubbed;
}

} // namespace redaction_core::font
