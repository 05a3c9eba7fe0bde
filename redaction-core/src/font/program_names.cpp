#include "redaction_core/font/program_names.hpp"

#include "base/hex.hpp"
#include "font/program_bytes.hpp"
#include "redaction_core/font/cff_program.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/type1_program.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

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
        out.push_back(NameField{table->offset + at, *length, *platform == 0 || *platform == 3,
                                naming ? NameFieldKind::Naming : NameFieldKind::Text});
    }
}

void add_glyph(std::span<const std::uint8_t> names, std::size_t base, std::size_t offset, std::size_t length,
               bool encrypted, std::vector<NameField>& out) {
    const std::string_view name(reinterpret_cast<const char*>(names.data() + offset), length);
    out.push_back(NameField{base + offset, length, false, NameFieldKind::Glyph, is_standard_glyph_name(name),
                            encrypted});
}

void add_cff(std::span<const std::uint8_t> p, std::size_t base, std::vector<NameField>& out) {
    for (const auto& [offset, length] : cff_name_fields(p))
        out.push_back(NameField{base + offset, length, false});
    for (const auto& [offset, length] : cff_glyph_name_fields(p))
        add_glyph(p, base, offset, length, false, out);
}

// The Pascal strings of a 'post' table of version 2.0, whether a glyph uses them or not.
void add_post_names(std::span<const std::uint8_t> p, std::vector<NameField>& out) {
    const auto table = sfnt_table_of(p, "post");
    if (!table) return;
    const auto t = p.subspan(table->offset, table->length);
    const auto version = read_u32(t, 0);
    const auto glyphs = read_u16(t, 32);
    if (!version || *version != 0x00020000u || !glyphs) return;
    std::size_t at = 34 + 2 * static_cast<std::size_t>(*glyphs);
    while (at < t.size()) {
        const std::size_t length = t[at];
        if (!fits(t, at + 1, length)) return;
        if (length > 0) add_glyph(t, table->offset, at + 1, length, false, out);
        at += 1 + length;
    }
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

// The names of the built-in /Encoding of a Type 1 clear text, up to the "def" that ends it.
void add_type1_encoding(std::string_view clear, std::vector<NameField>& out) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(clear.data()),
                                              clear.size());
    std::size_t pos = 0;
    bool inside = false;
    while (true) {
        const PsToken token = next_ps_token(clear, pos);
        if (token.kind != PsToken::Kind::Token) return;
        pos = token.end;
        const std::string_view word = clear.substr(token.begin, token.end - token.begin);
        if (!inside) {
            inside = word == "/Encoding";
        } else if (word == "def") {
            inside = false;
        } else if (word.size() > 1 && word.front() == '/') {
            add_glyph(bytes, 0, token.begin + 1, word.size() - 1, false, out);
        }
    }
}

bool is_white(std::uint8_t b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

// Where the cipher bytes of a Type 1 program's eexec part lie: each byte's position (hexadecimal: the
// positions of its two digits) from behind "eexec" to the end (hexadecimal: to the first byte that is
// neither a digit nor white space), and how many bytes come before the trailer of zeros and
// "cleartomark", which no reader decrypts.
struct EexecPart {
    std::vector<std::size_t> at;
    std::size_t before_trailer = 0;
    bool hex = false;
    bool lower = false; // hexadecimal digits written in lower case
};

std::optional<EexecPart> eexec_part(std::span<const std::uint8_t> p, std::string_view clear) {
    const std::size_t eexec = clear.find("eexec");
    if (eexec == std::string_view::npos) return std::nullopt;
    std::size_t start = eexec + 5;
    while (start < p.size() && is_white(p[start]))
        ++start;
    std::size_t trailer = p.size();
    constexpr std::size_t kTrailerSearch = 4096;
    const std::string_view tail(reinterpret_cast<const char*>(p.data()) + start, p.size() - start);
    if (const std::size_t mark = tail.rfind("cleartomark");
        mark != std::string_view::npos && tail.size() - mark <= kTrailerSearch) {
        trailer = start + mark;
        while (trailer > start && (p[trailer - 1] == '0' || is_white(p[trailer - 1])))
            --trailer;
    }
    EexecPart part;
    part.hex = p.size() - start >= 4 &&
               std::all_of(p.begin() + static_cast<std::ptrdiff_t>(start),
                           p.begin() + static_cast<std::ptrdiff_t>(start + 4),
                           [](std::uint8_t b) { return kivora_base::hex_digit_value(b) >= 0; });
    for (std::size_t i = start; i < p.size(); ++i) {
        if (!part.hex) {
            part.at.push_back(i);
        } else if (kivora_base::hex_digit_value(p[i]) >= 0) {
            part.at.push_back(i);
            part.lower = part.lower || (p[i] >= 'a' && p[i] <= 'f');
        } else if (!is_white(p[i])) {
            break;
        }
        if (i < trailer) part.before_trailer = part.hex ? part.at.size() / 2 : part.at.size();
    }
    if (part.hex && part.at.size() % 2 != 0) part.at.pop_back();
    return part;
}

std::vector<std::uint8_t> eexec_cipher(std::span<const std::uint8_t> p, const EexecPart& part) {
    std::vector<std::uint8_t> cipher;
    if (!part.hex) {
        cipher.reserve(part.at.size());
        for (const std::size_t at : part.at)
            cipher.push_back(p[at]);
        return cipher;
    }
    cipher.reserve(part.at.size() / 2);
    for (std::size_t i = 0; i + 1 < part.at.size(); i += 2)
        cipher.push_back(*hex_pair_to_byte(p[part.at[i]], p[part.at[i + 1]]));
    return cipher;
}

// Encrypts the plain bytes again and writes them where the cipher was, up to the trailer or, when the
// cipher itself ends in what reads as a trailer, up to the end of "closefile": every byte a reader
// decrypts keeps its plain value but those changed.
void write_eexec(std::span<std::uint8_t> p, const EexecPart& part, std::span<const std::uint8_t> plain) {
    const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    const std::size_t closefile = text.rfind("closefile");
    const std::size_t read = closefile == std::string_view::npos ? plain.size() : closefile + 10;
    const std::size_t count = std::min(plain.size(), std::max(part.before_trailer, read));
    const std::string_view digits = part.lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::uint16_t key = 55665;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<std::uint8_t>(plain[i] ^ (key >> 8));
        key = static_cast<std::uint16_t>((c + key) * 52845u + 22719u);
        if (part.hex) {
            p[part.at[2 * i]] = static_cast<std::uint8_t>(digits[c >> 4]);
            p[part.at[2 * i + 1]] = static_cast<std::uint8_t>(digits[c & 0x0F]);
        } else {
            p[part.at[i]] = c;
        }
    }
}

// The segments of a PFB program: where its first clear-text segment lies (`base`, `clear`, bounded) and
// the positions of the bytes of its binary segments; none when a segment does not fit.
std::optional<EexecPart> pfb_eexec_part(std::span<const std::uint8_t> p, std::size_t& base,
                                        std::string_view& clear) {
    constexpr std::size_t kMaxSegments = 64;
    EexecPart part;
    bool have_clear = false;
    std::size_t pos = 0;
    for (std::size_t segment = 0; segment < kMaxSegments && p.size() - pos >= 2 && p[pos] == 0x80;
         ++segment) {
        const std::uint8_t type = p[pos + 1];
        if (type == 3) break;
        if ((type != 1 && type != 2) || p.size() - pos < 6) return std::nullopt;
        const std::size_t length = p[pos + 2] | (p[pos + 3] << 8) | (p[pos + 4] << 16) |
                                   (static_cast<std::size_t>(p[pos + 5]) << 24);
        pos += 6;
        if (length > p.size() - pos) return std::nullopt;
        if (type == 1 && !have_clear) {
            have_clear = true;
            base = pos;
            clear = std::string_view(reinterpret_cast<const char*>(p.data()) + pos,
                                     std::min(length, kType1ClearTextLimit));
        } else if (type == 2) {
            for (std::size_t i = pos; i < pos + length; ++i)
                part.at.push_back(i);
        }
        pos += length;
    }
    if (!have_clear) return std::nullopt;
    part.before_trailer = part.at.size();
    return part;
}

// A program's fields, with the decrypted eexec part of a Type 1 program (empty for any other).
struct Fields {
    std::vector<NameField> fields;
    std::vector<std::uint8_t> plain;
    std::optional<EexecPart> eexec;
};

Fields fields_of(std::span<const std::uint8_t> program) {
    Fields out;
    if (is_sfnt(program)) {
        add_name_records(program, out.fields);
        add_post_names(program, out.fields);
        if (const auto cff = sfnt_table_of(program, "CFF "))
            add_cff(program.subspan(cff->offset, cff->length), cff->offset, out.fields);
        return out;
    }
    if (program.size() >= 4 && program[0] == 1 && program[1] == 0) {
        add_cff(program, 0, out.fields);
        return out;
    }
    // A PFB program (segments: 0x80, type, four-byte little-endian length) holds the clear text in its
    // first segment and the eexec part in binary segments.
    std::size_t base = 0;
    std::string_view text(reinterpret_cast<const char*>(program.data()),
                          std::min(program.size(), kType1ClearTextLimit));
    std::optional<EexecPart> pfb;
    if (program.size() >= 6 && program[0] == 0x80 && program[1] == 1) {
        pfb = pfb_eexec_part(program, base, text);
        if (!pfb) return out;
    }
    if (!text.starts_with("%!")) return out;
    const std::size_t eexec = text.find("eexec");
    const std::string_view clear = text.substr(0, eexec);
    // "%!PS-AdobeFont-1.0: Name version" or "%!FontType1-1.0: Name version".
    const std::size_t line_end = std::min(clear.find_first_of("\r\n"), clear.size());
    if (const std::size_t colon = clear.substr(0, line_end).find(": "); colon != std::string_view::npos)
        out.fields.push_back(NameField{colon + 2, line_end - colon - 2, false});
    for (const std::string_view key : {"/FontName", "/FullName", "/FamilyName", "/Notice"})
        add_type1_value(clear, key, out.fields);
    add_type1_encoding(clear, out.fields);
    for (NameField& field : out.fields)
        field.offset += base;
    out.eexec = pfb ? pfb : eexec_part(program, text);
    if (!out.eexec) return out;
    out.plain = eexec_decrypt(eexec_cipher(program, *out.eexec));
    const std::string_view plain(reinterpret_cast<const char*>(out.plain.data()), out.plain.size());
    for (const auto& [offset, length] : type1_charstring_keys(plain))
        add_glyph(out.plain, 0, offset, length, true, out.fields);
    return out;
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
    return fields_of(program).fields;
}

std::vector<std::uint8_t> program_name_text(std::span<const std::uint8_t> program) {
    Fields found = fields_of(program);
    // A text several records point at is read once.
    const auto place = [](const NameField& f) {
        return std::tuple(f.encrypted, f.offset, f.length, f.standard);
    };
    std::sort(found.fields.begin(), found.fields.end(),
              [&](const NameField& a, const NameField& b) { return place(a) < place(b); });
    found.fields.erase(
        std::unique(found.fields.begin(), found.fields.end(),
                    [&](const NameField& a, const NameField& b) { return place(a) == place(b); }),
        found.fields.end());
    std::vector<std::uint8_t> text;
    for (const NameField& field : found.fields) {
        if (field.standard) continue;
        const auto bytes = (field.encrypted ? std::span<const std::uint8_t>(found.plain) : program)
                               .subspan(field.offset, field.length);
        text.insert(text.end(), bytes.begin(), bytes.end());
        text.push_back(0);
    }
    return text;
}

namespace {

// Overwrites the needles inside `bytes` with `fill` (UTF-16BE: U+0000 + fill); answers the positions
// changed, one per occurrence. Only the needles the index finds in the bytes are searched for one by one.
std::vector<std::size_t> overwrite_needles(std::span<std::uint8_t> bytes, const ProgramNeedles& needles,
                                           bool utf16, std::uint8_t fill) {
    std::vector<std::size_t> changed;
    for (const std::size_t n : needles.index.found_needles(bytes)) {
        const auto needle = needles.needles[n];
        for (auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
             at != bytes.end(); at = std::search(at, bytes.end(), needle.begin(), needle.end())) {
            std::size_t from = static_cast<std::size_t>(at - bytes.begin());
            std::size_t to = from + needle.size();
            if (utf16) {
                from -= from % 2;
                to = std::min(bytes.size() - bytes.size() % 2, to + to % 2);
            }
            for (std::size_t k = from; k < to; ++k)
                bytes[k] = utf16 && k % 2 == 0 ? 0 : fill;
            changed.push_back(from);
            at = bytes.begin() + static_cast<std::ptrdiff_t>(std::max(to, from + 1));
        }
    }
    return changed;
}

// The new spelling of each glyph name that holds a needle and may be renamed.
std::map<std::string, std::string> glyph_renames(const Fields& found, std::span<const std::uint8_t> program,
                                                 const ProgramNeedles& needles,
                                                 const std::set<std::string>& kept) {
    std::set<std::string> names;
    std::set<std::string> wanted;
    for (const NameField& field : found.fields) {
        if (field.kind != NameFieldKind::Glyph) continue;
        const auto bytes = (field.encrypted ? std::span<const std::uint8_t>(found.plain) : program)
                               .subspan(field.offset, field.length);
        std::string name(bytes.begin(), bytes.end());
        if (!field.standard && !kept.contains(name) && needles.index.found_in(name)) wanted.insert(name);
        names.insert(std::move(name));
    }
    std::map<std::string, std::string> renames;
    for (const std::string& name : wanted) {
        for (const char fill : {'X', 'Q', 'Z', 'J'}) {
            std::string renamed = name;
            overwrite_needles(
                std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(renamed.data()), renamed.size()),
                needles, false, static_cast<std::uint8_t>(fill));
            if (names.contains(renamed)) continue;
            names.insert(renamed);
            renames.emplace(name, std::move(renamed));
            break;
        }
    }
    return renames;
}

bool overlaps(const NameField& a, const NameField& b) {
    return a.encrypted == b.encrypted && a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

} // namespace

std::size_t scrub_program_names(std::span<std::uint8_t> program,
                                std::span<const std::span<const std::uint8_t>> needles,
                                const std::set<std::string>& kept_glyph_names) {
    return scrub_program_names(program, ProgramNeedles(needles), kept_glyph_names);
}

std::size_t scrub_program_names(std::span<std::uint8_t> program, const ProgramNeedles& needles,
                                const std::set<std::string>& kept_glyph_names) {
    Fields found = fields_of(program);
    const std::map<std::string, std::string> renames =
        glyph_renames(found, program, needles, kept_glyph_names);
    std::size_t scrubbed = 0;
    std::vector<std::size_t> changed;
    bool plain_changed = false;
    for (const NameField& field : found.fields) {
        if (field.kind != NameFieldKind::Glyph) continue;
        auto bytes = (field.encrypted ? std::span<std::uint8_t>(found.plain) : program)
                         .subspan(field.offset, field.length);
        const auto renamed = renames.find(std::string(bytes.begin(), bytes.end()));
        if (renamed == renames.end()) continue;
        std::copy(renamed->second.begin(), renamed->second.end(), bytes.begin());
        ++scrubbed;
        if (field.encrypted)
            plain_changed = true;
        else
            changed.push_back(field.offset);
    }
    for (const NameField& field : found.fields) {
        if (field.kind == NameFieldKind::Glyph) continue;
        // A text that is also a glyph's name is the glyph's to rename.
        if (std::any_of(found.fields.begin(), found.fields.end(), [&](const NameField& glyph) {
                return glyph.kind == NameFieldKind::Glyph && overlaps(field, glyph);
            }))
            continue;
        for (const std::size_t at :
             overwrite_needles(program.subspan(field.offset, field.length), needles, field.utf16, 'X')) {
            changed.push_back(field.offset + at);
            ++scrubbed;
        }
    }
    if (plain_changed && found.eexec) write_eexec(program, *found.eexec, found.plain);
    if (!changed.empty() && is_sfnt(program)) fix_sfnt_checksums(program, changed);
    return scrubbed;
}

} // namespace redaction_core::font
