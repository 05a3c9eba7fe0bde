/*
 * Recovers the earlier states of an incrementally updated PDF from its raw bytes and loads them as
 * documents. The whole file is loaded first, and its cross-reference sections are then followed
 * backwards through /Prev and /XRefStm into a chain. Next the prefixes that end at earlier %%EOF
 * markers are loaded, and after them the chain sections no prefix accounted for are loaded by
 * appending a fresh startxref to a copy of the file. An empty result stands for a state that could
 * not be loaded, confirmed or tried within the limits. The order matters, because the prefix pass
 * records the section offsets that the chain pass skips.
 */
#include "kivora_verify/signature/revisions.hpp"

#include "redaction_core/detect/document_readers.hpp"
#include "redaction_core/pdf_value.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/resolve.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>

namespace kivora_verify::signature {
namespace {

using redaction_core::pdf_value::PdfValueScan;
using redaction_core::pdf_value::skip_pdf_value;
using redaction_core::pdf_value::skip_pdf_whitespace;

// With 34 markers there are 33 earlier prefixes: 32 are tried and one empty result stands for the
// rest.
constexpr std::size_t kMaxPrefixRevisions = 32;
// A longer chain is dropped whole: build_chain leaves chain_ unset, and the caller gets one empty
// result for it.
constexpr std::size_t kMaxChainEntries = 64;
constexpr std::size_t kMaxChainResults = 32;
// Checked before a subsection's rows are walked, so a huge declared count cannot drive a loop.
constexpr std::uint64_t kMaxRowsPerSubsection = 1000000;
// Bounds the sum over all /Index pairs, since many subsections under the single limit could still
// add up to a very long list.
constexpr std::uint64_t kMaxListedObjects = 2000000;
// Must match the start of the loader's message, because the text is what tells a refusal from any
// other load failure.
constexpr std::string_view kObjectStreamRefusal = "refused to inflate an object stream: ";

bool is_white(unsigned char c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_delimiter(unsigned char c) {
    return redaction_core::pdf_value::is_pdf_delimiter(c);
}
bool is_regular(unsigned char c) {
    return !is_white(c) && !is_delimiter(c);
}
// The cast keeps bytes from 0x80 up positive, which the comparisons here and std::isxdigit need.
unsigned char at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}
// The position test comes first because substr throws when p lies beyond the end.
bool starts_at(std::string_view s, std::size_t p, std::string_view word) {
    return p <= s.size() && s.substr(p).starts_with(word);
}
// The keyword at p ends there (the next byte is not a regular character).
bool keyword_at(std::string_view s, std::size_t p, std::string_view word) {
    return starts_at(s, p, word) && (p + word.size() >= s.size() || !is_regular(at(s, p + word.size())));
}

// Decimal digits (1 to max_digits) at p, as a value when it fits 64 bits; sets end.
std::optional<std::uint64_t> read_digits(std::string_view s, std::size_t p, std::size_t max_digits,
                                         std::size_t& end) {
    // The whole run of digits is consumed before its length is judged, so eleven digits with a
    // limit of 10 are refused, not split after the tenth. On failure end is left untouched.
    std::size_t q = p;
    std::uint64_t value = 0;
    bool overflow = false;
    while (q < s.size() && is_digit(at(s, q))) {
        // The bound leaves room for a following digit of 9, so an accepted value has not wrapped.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) overflow = true;
        value = value * 10 + (at(s, q) - '0');
        ++q;
    }
    const std::size_t count = q - p;
    if (count == 0 || count > max_digits || overflow) return std::nullopt;
    end = q;
    return value;
}

// An unsigned decimal of 1 to 10 digits after optional white space.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::size_t p, std::size_t& end) {
    // The number must be followed by white space, a delimiter or the end: "12/" gives 12, while
    // "12abc" gives nothing.
    p = skip_pdf_whitespace(s, p);
    std::size_t q = 0;
    auto v = read_digits(s, p, 10, q);
    if (!v || (q < s.size() && is_regular(at(s, q)))) return std::nullopt;
    end = q;
    return v;
}

// Turns #xx into the byte it encodes, so keys compare equal however they are spelled: in
// "#4Cength" the escape is 4 * 16 + 12 = 76, the letter L, giving "Length". A '#' without two hex
// digits after it makes the whole name invalid.
std::optional<std::string> decode_name_escapes(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '#') {
            out.push_back(name[i]);
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Both digits must lie inside the name: in "A#4" the '#' is at 1, and 1 + 2 reaches the
        // size of 3.
        if (i + 2 >= name.size()) return std::nullopt;
        const int hi = hex(name[i + 1]);
        const int lo = hex(name[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// One entry of a dictionary read from raw bytes: the decoded key and where its value lies.
struct RawEntry {
    std::string key;
    std::size_t value_start = 0;
    std::size_t value_end = 0;
    PdfValueScan scan;
};
// Entries keep file order and duplicates, so callers that care about repeated keys must check for
// them.
struct RawDictionary {
    std::vector<RawEntry> entries;
    std::size_t end = 0; // after ">>"
};

// The dictionary whose "<<" is at p: keys up to ">>", values passed over with skip_pdf_value.
std::optional<RawDictionary> read_raw_dictionary(std::string_view s, std::size_t p) {
    if (!starts_at(s, p, "<<")) return std::nullopt;
    RawDictionary out;
    p += 2;
    while (true) {
        p = skip_pdf_whitespace(s, p);
        // Running out of bytes before ">>" is a failure; a partly read dictionary is not returned.
        if (p >= s.size()) return std::nullopt;
        if (starts_at(s, p, ">>")) {
            out.end = p + 2;
            return out;
        }
        auto name = redaction_core::pdf_value::read_pdf_name(s, p);
        if (!name) return std::nullopt;
        auto key = decode_name_escapes(name->name);
        if (!key) return std::nullopt;
        p = skip_pdf_whitespace(s, name->end);
        if (p >= s.size()) return std::nullopt;
        PdfValueScan scan = skip_pdf_value(s, p);
        if (scan.kind == PdfValueScan::Kind::Malformed) return std::nullopt;
        // The value is kept as a byte range into the same text, so callers can parse it again in
        // their own way.
        out.entries.push_back({std::move(*key), p, scan.position, scan});
        p = scan.position;
    }
}

// With duplicate keys the first entry wins. The pointer refers into dict and is valid while dict
// lives unchanged.
const RawEntry* find_entry(const RawDictionary& dict, std::string_view key) {
    for (const RawEntry& e : dict.entries)
        if (e.key == key) return &e;
    return nullptr;
}
// Lets stream_length insist on exactly one /Length, which find_entry alone could not show.
std::size_t count_entries(const RawDictionary& dict, std::string_view key) {
    return static_cast<std::size_t>(
        std::ranges::count_if(dict.entries, [&](const RawEntry& e) { return e.key == key; }));
}

// The unsigned integers of an array's text, "[" and "]" ignored; none when anything else is there.
std::optional<std::vector<std::uint64_t>> parse_integer_list(std::string_view text) {
    // "[0 1 20 3]" gives 0, 1, 20, 3. Brackets are passed over wherever they stand, so nesting is
    // not checked here.
    std::vector<std::uint64_t> out;
    std::size_t p = 0;
    while (true) {
        p = skip_pdf_whitespace(text, p);
        if (p >= text.size()) return out;
        if (text[p] == '[' || text[p] == ']') {
            ++p;
            continue;
        }
        std::size_t end = 0;
        auto v = read_digits(text, p, 20, end);
        // A number must end at a delimiter, white space or the end, so "1.5" or "3x" rejects the
        // whole list.
        if (!v || (end < text.size() && is_regular(at(text, end)))) return std::nullopt;
        out.push_back(*v);
        p = end;
    }
}

// A /Length value: a direct value (an unsigned decimal when it is one) or a reference.
struct LengthValue {
    enum class Kind { direct, reference, malformed } kind = Kind::malformed;
    std::optional<std::uint64_t> number; // a direct unsigned decimal
    saprel::ObjectId id;
};
// The reference form is tried first because it also begins with an integer: "12 0 R" is object 12,
// generation 0, whereas "12" followed by anything else is read as a direct value.
LengthValue parse_length_value(std::string_view s, std::size_t p) {
    LengthValue out;
    std::size_t e1 = 0, e2 = 0;
    if (auto n = read_digits(s, p, 10, e1); n && *n <= std::numeric_limits<std::uint32_t>::max()) {
        std::size_t q = skip_pdf_whitespace(s, e1);
        if (auto g = read_digits(s, q, 5, e2); g && *g < 65536) {
            std::size_t r = skip_pdf_whitespace(s, e2);
            // Matching R as a whole keyword keeps a longer word that begins with R from passing
            // for a reference.
            if (keyword_at(s, r, "R")) {
                out.kind = LengthValue::Kind::reference;
                out.id = {static_cast<std::uint32_t>(*n), static_cast<std::uint16_t>(*g)};
                return out;
            }
        }
    }
    PdfValueScan scan = skip_pdf_value(s, p);
    if (scan.kind == PdfValueScan::Kind::Malformed) return out;
    out.kind = LengthValue::Kind::direct;
    // A direct value of another kind keeps number empty, so stream_length reports no length for
    // it.
    if (scan.kind == PdfValueScan::Kind::Number) out.number = scan.number;
    return out;
}

// Offsets in the cross-reference table count from "%PDF-", while h.offset counts from the start of
// the file. With "%PDF-" at byte 10, a header at byte 110 matches an entry of offset 100. Number,
// generation and position must all agree.
bool is_in_use_at(const saprel::PdfDocument& doc, const ObjectHeader& h, std::size_t header_offset) {
    // Guards the unsigned subtraction below, which would wrap for a header lying before "%PDF-".
    if (h.offset < header_offset) return false;
    const auto& entries = doc.reference_table.entries;
    auto it = entries.find(h.number);
    if (it == entries.end()) return false;
    const auto* normal = std::get_if<saprel::XrefNormal>(&it->second);
    return normal != nullptr && normal->generation == h.generation &&
           normal->offset == h.offset - header_offset;
}

// The view shares the caller's bytes, which must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_object_stream_refusal(const saprel::PdfError& error) {
    return error.message().starts_with(kObjectStreamRefusal);
}

// refused is written only when loading fails, so callers initialise it to false and look at it
// after an empty result.
RevisionResult load(std::string_view bytes, bool* refused = nullptr) {
    auto loaded = saprel::load_pdf_bounded(bytes);
    if (loaded) return std::move(*loaded);
    if (refused != nullptr) *refused = is_object_stream_refusal(loaded.error());
    return std::nullopt;
}

// A cross-reference section found by build_chain. The offset is as written in the file, counted
// from "%PDF-"; named_by is the index in the chain of the section that first pointed here, empty
// for the newest section.
struct ChainEntry {
    std::uint64_t offset = 0;
    std::optional<std::size_t> named_by;
};

// Works on a view, so the file's bytes must outlive the object. chain_ is set only once final_ and
// header_ are, and tail_test and rebuild_chain_revisions rely on that when they dereference both.
class RevisionAnalysis {
public:
    explicit RevisionAnalysis(std::string_view file) : file_(file) {}

    std::vector<RevisionResult> run() {
        std::vector<RevisionResult> results;
        eofs_ = redaction_core::detect::find_eof_markers(file_);
        bool refused = false;
        final_ = load(file_, &refused);
        // When the whole file is refused for an object stream, one empty result is the entire
        // answer. After any other failure the prefixes are still tried, since an earlier state may
        // load although the final one does not.
        if (!final_ && refused) {
            results.emplace_back(std::nullopt);
            return results;
        }
        // The position of "%PDF-" is the base for offsets written in the file, as bytes may
        // precede it.
        const std::size_t h = file_.find("%PDF-");
        if (h != std::string_view::npos) header_ = h;
        if (file_.size() > 4 && header_ && final_) build_chain();

        // %%EOF revisions.
        const std::size_t earlier = eofs_.empty() ? 0 : eofs_.size() - 1;
        for (std::size_t i = 0; i < std::min(earlier, kMaxPrefixRevisions); ++i) {
            const std::size_t p = static_cast<std::size_t>(eofs_[i]);
            bool prefix_refused = false;
            RevisionResult prefix = load(file_.substr(0, p), &prefix_refused);
            if (prefix) {
                // Remembers the section this prefix starts from, so that rebuild_chain_revisions
                // does not produce the same state again.
                covered_.insert(prefix->xref_start);
                results.push_back(std::move(prefix));
            } else if (prefix_refused) {
                // A refusal is settled before the two tests below, so it stays visible as an empty
                // result and is not explained away as a linearized section or a marker inside an
                // object.
                results.emplace_back(std::nullopt);
            } else if (i == 0 && linearized_first_section()) {
                // The first-page section of a linearized file: no revision of its own.
            } else if (chain_ && final_ && tail_test(p)) {
                // The marker lies inside an object of the final document.
            } else {
                // The prefix failed and neither explanation holds, so the caller is told that a
                // state here could not be loaded.
                results.emplace_back(std::nullopt);
            }
        }
        if (eofs_.size() > kMaxPrefixRevisions + 1) results.emplace_back(std::nullopt);

        // Must follow the prefix loop, which fills covered_.
        rebuild_chain_revisions(results);
        return results;
    }

private:
    std::string_view file_;
    std::vector<std::uint64_t> eofs_;
    RevisionResult final_;
    std::optional<std::size_t> header_;
    // Holds the newest section first. Unset when any section was unreadable or a limit was hit, so
    // a chain that is present is complete.
    std::optional<std::vector<ChainEntry>> chain_;
    // Holds cross-reference offsets as the loader reports them, in the same terms as
    // ChainEntry::offset.
    std::set<std::uint64_t> covered_;
    // Cached because the prefix loop and the chain pass both may ask, and the test scans the first
    // section in full.
    std::optional<bool> linearized_;

    // The file position of an offset written in the file; none on overflow or past the end.
    std::optional<std::size_t> position_of(std::uint64_t offset) const {
        // With "%PDF-" at byte 10, a written offset of 100 is file position 110.
        std::uint64_t pos = 0;
        if (!header_ || __builtin_add_overflow(offset, static_cast<std::uint64_t>(*header_), &pos))
            return std::nullopt;
        if (pos >= file_.size()) return std::nullopt;
        return static_cast<std::size_t>(pos);
    }

    std::optional<SectionLinks> links_at(std::uint64_t offset) const {
        auto pos = position_of(offset);
        if (!pos) return std::nullopt;
        return read_xref_section_links(file_, *pos);
    }

    // Walks the sections breadth first, using the vector as its own queue. Any early return leaves
    // chain_ unset, so a partial chain is not mistaken for a full one.
    void build_chain() {
        std::vector<ChainEntry> chain{{final_->xref_start, std::nullopt}};
        // Indexing is needed here because push_back in the loop may move the elements and would
        // invalidate iterators or references.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            auto links = links_at(chain[i].offset);
            if (!links) return;
            for (const std::optional<std::uint64_t>& next : {links->prev, links->xref_stm}) {
                if (!next) continue;
                // Skipping known offsets is what ends the walk when sections point back at each
                // other, and it keeps the first naming section in named_by.
                if (std::ranges::any_of(chain, [&](const ChainEntry& e) { return e.offset == *next; }))
                    continue;
                if (chain.size() >= kMaxChainEntries) return;
                std::uint64_t ignored = 0;
                // Only the overflow matters; the sum is discarded. An offset past the end of the
                // file is caught when the loop reaches that entry and links_at fails.
                if (__builtin_add_overflow(*next, static_cast<std::uint64_t>(*header_), &ignored)) return;
                chain.push_back({*next, i});
            }
        }
        chain_ = std::move(chain);
    }

    bool linearized_first_section() {
        if (!linearized_) linearized_ = compute_linearized();
        return *linearized_;
    }

    // Checks that the bytes up to the first marker are the opening section of a linearized file:
    // the first object must be a dictionary with /Linearized and a numeric /L, /L must match the
    // second marker, and nothing but objects of the final document and cross-reference data may
    // appear.
    bool compute_linearized() const {
        if (!final_ || eofs_.size() < 2) return false;
        const std::size_t first_end = static_cast<std::size_t>(eofs_[0]);
        const std::string_view first = file_.substr(0, first_end);
        std::size_t p = skip_pdf_whitespace(first, 0);
        auto header = parse_object_header(first, p);
        if (!header) return false;
        p = skip_pdf_whitespace(first, header->end);
        auto dict = read_raw_dictionary(first, p);
        if (!dict) return false;
        const RawEntry* l = find_entry(*dict, "L");
        if (l == nullptr || l->scan.kind != PdfValueScan::Kind::Number ||
            find_entry(*dict, "Linearized") == nullptr)
            return false;
        const std::uint64_t length = l->scan.number;
        const std::uint64_t second = eofs_[1];
        // /L must reach the second marker, allowing up to 4 bytes of white space after it. With
        // the marker at 5000, an /L of 5002 passes if both bytes are white, and 5005 fails.
        // Testing length < second first keeps the subtraction from wrapping. The file may be
        // longer than /L, as later updates are appended.
        if (length < second || length > file_.size() || length - second > 4) return false;
        for (std::uint64_t i = second; i < length; ++i)
            if (!is_white(at(file_, static_cast<std::size_t>(i)))) return false;
        std::vector<std::size_t> allowed;
        for (const ObjectHeader& h : scan_object_headers(first)) {
            // One header that the final document does not use at this position is enough to
            // refuse, because the section may then hold content of its own.
            if (!is_in_use_at(*final_, h, *header_)) return false;
            allowed.push_back(h.offset);
        }
        return check_revision_region(file_, first_end, allowed);
    }

    // Whether the failed prefix 0..p ends inside an object of the final document.
    bool tail_test(std::size_t p) const {
        // Takes the last header before p that the final document still uses at that position, and
        // checks whether its value or stream data reaches the cut. Headers that merely look like
        // one, for instance in stream data, are dropped unless the final table lists them there.
        const std::string_view prefix = file_.substr(0, p);
        std::vector<ObjectHeader> kept;
        for (const ObjectHeader& h : scan_object_headers(prefix))
            if (is_in_use_at(*final_, h, *header_)) kept.push_back(h);
        if (kept.empty()) return false;
        const ObjectHeader& last = kept.back();
        std::size_t q = skip_pdf_whitespace(prefix, last.end);
        const BalancedValue value = skip_balanced_value(prefix, q);
        bool inside = false;
        if (value.scan == BalancedScan::malformed) return false;
        // The bytes ran out before the value closed, so the cut falls within it.
        if (value.scan == BalancedScan::past_end) {
            inside = true;
        } else {
            q = skip_pdf_whitespace(prefix, value.end);
            if (q >= prefix.size()) {
                // The value is closed but nothing follows, not even "endobj", so the object is
                // still open at the cut.
                inside = true;
            } else if (keyword_at(prefix, q, "stream")) {
                // Data start and length are read from the whole file, since the prefix may stop
                // short. Positions are the same in both, as the prefix begins at byte 0.
                auto data_start = stream_data_start(q);
                auto length = stream_length(skip_pdf_whitespace(prefix, last.end));
                if (!length || !data_start) return false;
                std::uint64_t end = 0;
                // Data starting at 400 with a length of 300 ends at 700: a cut at 600 or 700 is
                // inside, a cut at 800 is not. A sum that overflows counts as reaching past the
                // cut.
                if (__builtin_add_overflow(static_cast<std::uint64_t>(*data_start), *length, &end) ||
                    end >= p)
                    inside = true;
                else
                    return false;
            } else {
                // Any other token, such as "endobj", shows that the object does not run on to the
                // cut.
                return false;
            }
        }
        if (!inside) return false;
        // The open object itself is left out, because the region checked below ends where it
        // starts.
        std::vector<std::size_t> allowed;
        for (const ObjectHeader& h : kept)
            if (h.offset < last.offset) allowed.push_back(h.offset);
        return check_revision_region(file_, last.offset, allowed);
    }

    std::optional<std::size_t> stream_data_start(std::size_t keyword) const {
        // Six is the length of "stream". An optional CR and then an optional LF are passed over,
        // so CRLF, a lone LF and a lone CR are all accepted.
        std::size_t s = keyword + 6;
        if (s < file_.size() && file_[s] == '\r') ++s;
        if (s < file_.size() && file_[s] == '\n') ++s;
        return s;
    }

    // The /Length of the stream object whose dictionary starts at p: exactly one entry, an unsigned decimal
    // or a reference resolving in the final document to an integer of at least 0.
    std::optional<std::uint64_t> stream_length(std::size_t p) const {
        auto dict = read_raw_dictionary(file_, p);
        if (!dict || count_entries(*dict, "Length") != 1) return std::nullopt;
        const RawEntry* entry = find_entry(*dict, "Length");
        const LengthValue value = parse_length_value(file_, entry->value_start);
        // Empty when the direct value is not an unsigned decimal, which makes tail_test fail.
        if (value.kind == LengthValue::Kind::direct) return value.number;
        if (value.kind != LengthValue::Kind::reference) return std::nullopt;
        const saprel::PdfObject reference =
            saprel::PdfObject::reference(value.id.number, value.id.generation);
        const saprel::PdfObject* resolved = saprel::resolve_reference(*final_, reference);
        std::optional<std::int64_t> n = resolved != nullptr ? resolved->as_integer() : std::nullopt;
        // The sign is checked before the cast, which would turn -1 into a huge length.
        if (!n || *n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*n);
    }

    // The section dictionary at a chain offset holds only the keys of a linearized main section.
    bool plain_main_section(std::uint64_t offset) const {
        // Accepts both forms of section: a table followed by a trailer, or a stream object whose
        // dictionary plays the trailer's part. A false answer is the cautious one, since the
        // section is then rebuilt and loaded instead of skipped.
        auto pos = position_of(offset);
        if (!pos) return false;
        std::size_t p = skip_pdf_whitespace(file_, *pos);
        if (keyword_at(file_, p, "xref")) {
            XrefRows rows = parse_xref_table_rows(file_, p + 4);
            if (!rows.read) return false;
            p = skip_pdf_whitespace(file_, rows.end);
            if (!keyword_at(file_, p, "trailer")) return false;
            p = skip_pdf_whitespace(file_, p + 7);
        } else {
            auto header = parse_object_header(file_, p);
            if (!header) return false;
            p = skip_pdf_whitespace(file_, header->end);
        }
        auto dict = read_raw_dictionary(file_, p);
        if (!dict) return false;
        static const std::set<std::string_view> allowed = {"Size",  "Prev",    "Root",        "Info",
                                                           "ID",    "Encrypt", "Type",        "W",
                                                           "Index", "Filter",  "DecodeParms", "Length"};
        for (const RawEntry& e : dict->entries) {
            if (!allowed.contains(e.key)) return false;
            // parse_length_value serves here as a general check that the value can be read;
            // nothing about lengths is involved.
            if (parse_length_value(file_, e.value_start).kind == LengthValue::Kind::malformed) return false;
            const std::string_view text = file_.substr(e.value_start, e.value_end - e.value_start);
            if (e.key == "DecodeParms") {
                // The parameters must be a direct dictionary, so an array or a reference is
                // refused.
                auto params = read_raw_dictionary(file_, e.value_start);
                if (!params) return false;
                for (const RawEntry& pe : params->entries) {
                    static const std::set<std::string_view> params_allowed = {
                        "Predictor", "Columns", "Colors", "BitsPerComponent", "EarlyChange"};
                    if (!params_allowed.contains(pe.key) || pe.scan.kind != PdfValueScan::Kind::Number)
                        return false;
                }
            } else if (text.find("<<") != std::string_view::npos) {
                // This is a plain text search, so "<<" inside a string value is refused as well.
                return false;
            }
        }
        return true;
    }

    // The object numbers the cross-reference stream at offset lists; none when it cannot be read.
    std::optional<std::vector<std::uint32_t>> listed_numbers(std::uint64_t offset) const {
        auto pos = position_of(offset);
        if (!pos) return std::nullopt;
        auto header = parse_object_header(file_, *pos);
        if (!header) return std::nullopt;
        auto dict = read_raw_dictionary(file_, skip_pdf_whitespace(file_, header->end));
        if (!dict) return std::nullopt;
        std::vector<std::uint64_t> pairs;
        // /Index holds pairs of first number and count: [0 1 20 3] lists 0, 20, 21 and 22. Without
        // it the list runs from 0 up to but not including /Size.
        if (const RawEntry* index = find_entry(*dict, "Index")) {
            auto list =
                parse_integer_list(file_.substr(index->value_start, index->value_end - index->value_start));
            // An odd count leaves a start without its length, and the loop below reads two values
            // at a time.
            if (!list || list->size() % 2 != 0) return std::nullopt;
            pairs = std::move(*list);
        } else if (const RawEntry* size = find_entry(*dict, "Size")) {
            if (size->scan.kind != PdfValueScan::Kind::Number) return std::nullopt;
            pairs = {0, size->scan.number};
        } else {
            return std::nullopt;
        }
        std::vector<std::uint32_t> out;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            const std::uint64_t start = pairs[i];
            const std::uint64_t count = pairs[i + 1];
            std::uint64_t end = 0;
            if (count > kMaxRowsPerSubsection || __builtin_add_overflow(start, count, &end))
                return std::nullopt;
            total += count;
            if (total > kMaxListedObjects) return std::nullopt;
            // The last number is end - 1, and it must fit 32 bits or the cast below would cut it
            // off. Testing count > 0 first avoids wrapping when end is 0.
            if (count > 0 && end - 1 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            for (std::uint64_t n = start; n < end; ++n)
                out.push_back(static_cast<std::uint32_t>(n));
        }
        return out;
    }

    std::string with_tail(std::string_view tail) const {
        // Appending leaves the original bytes in place, so offsets already written in the file
        // still hold. Each call copies the whole file, which is one reason the number of chain
        // results is limited.
        std::string copy;
        copy.reserve(file_.size() + tail.size());
        copy.append(file_);
        copy.append(tail);
        return copy;
    }

    void rebuild_chain_revisions(std::vector<RevisionResult>& results) {
        if (!final_) return;
        if (!chain_) {
            // The final document loaded but its older sections could not be listed in full, and
            // one empty result reports that.
            results.emplace_back(std::nullopt);
            return;
        }
        const std::vector<ChainEntry>& chain = *chain_;
        std::vector<std::optional<SectionLinks>> links;
        // Offsets are sorted by how they were named, so that a stream belonging to a hybrid
        // section can be told from an earlier revision.
        std::unordered_set<std::uint64_t> by_prev, by_stm;
        for (const ChainEntry& e : chain) {
            links.push_back(links_at(e.offset));
            if (links.back() && links.back()->prev) by_prev.insert(*links.back()->prev);
            if (links.back() && links.back()->xref_stm) by_stm.insert(*links.back()->xref_stm);
        }
        std::size_t produced = 0;
        // Entry 0 is the section of the final document itself, so the earlier states begin at 1.
        for (std::size_t i = 1; i < chain.size(); ++i) {
            const std::uint64_t x = chain[i].offset;
            // A section reached only through /XRefStm is part of the section that names it. If
            // some /Prev also points to it, it is handled as a revision too.
            if (by_stm.contains(x) && !by_prev.contains(x)) continue;
            bool has_stm = false; // the section names a cross-reference stream (its /XRefStm)
            std::uint64_t stm = 0;
            if (links[i] && links[i]->xref_stm) {
                has_stm = true;
                stm = *links[i]->xref_stm;
            }
            // A section with an /XRefStm goes on even when a prefix covered it, because the hybrid
            // comparison below is still due.
            if (covered_.contains(x) && !has_stm) continue;
            if (!eofs_.empty() && chain[i].named_by && !has_stm) {
                // In a linearized file the section near the start names the main one by /Prev, and
                // both belong to the same state. It is skipped only if the naming section lies
                // before the first marker and x has nothing but the ordinary keys.
                auto naming = position_of(chain[*chain[i].named_by].offset);
                if (naming && *naming < eofs_[0] && plain_main_section(x) && linearized_first_section())
                    continue;
            }
            if (produced >= kMaxChainResults) {
                results.emplace_back(std::nullopt);
                return;
            }
            // Makes x the newest section of the copy. The offset can be written as it stands,
            // since "%PDF-" has not moved.
            const std::string tail = "\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
            if (!has_stm) {
                results.push_back(load(with_tail(tail)));
                ++produced;
                continue;
            }
            if (!covered_.contains(x)) {
                results.push_back(load(with_tail(tail)));
                ++produced;
            }
            // The tail begins with a line feed, so its "xref" lands one byte after the old end.
            // For a file of 1000 bytes with "%PDF-" at 10, that is byte 1001, written as offset
            // 991.
            const std::size_t xref_at = file_.size() + 1;
            const std::uint64_t p = xref_at >= *header_ ? xref_at - *header_ : 0;
            // The appended table lists object 0 as free and otherwise only points on, to the
            // stream through /XRefStm and to x through /Prev. The loader thus meets x and its
            // stream together, as a hybrid-reference file presents them.
            RevisionResult hybrid = load(with_tail(
                "\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Prev " + std::to_string(x) +
                " /XRefStm " + std::to_string(stm) + " >>\nstartxref\n" + std::to_string(p) + "\n%%EOF\n"));
            // Loads the stream section as the newest one, to give the entries it yields without
            // the table that names it.
            RevisionResult stream = load(with_tail("\nstartxref\n" + std::to_string(stm) + "\n%%EOF\n"));
            const std::optional<std::vector<std::uint32_t>> listed = listed_numbers(stm);
            // Counted even if the outcome is empty, so failed loads use up the limit too.
            ++produced;
            if (!hybrid || !stream || !listed) {
                results.emplace_back(std::nullopt);
                continue;
            }
            bool same = true;
            const auto& hybrid_entries = hybrid->reference_table.entries;
            const auto& stream_entries = stream->reference_table.entries;
            // The hybrid document is kept only if it agrees with the stream's own document on each
            // number the stream lists. A number missing from both counts as agreement; one missing
            // from a single side does not.
            for (std::uint32_t n : *listed) {
                auto a = hybrid_entries.find(n);
                auto b = stream_entries.find(n);
                const bool a_present = a != hybrid_entries.end();
                const bool b_present = b != stream_entries.end();
                if (a_present != b_present || (a_present && a->second != b->second)) {
                    same = false;
                    break;
                }
            }
            if (same)
                results.push_back(std::move(hybrid));
            else
                results.emplace_back(std::nullopt);
        }
    }
};

} // namespace

std::optional<ObjectHeader> parse_object_header(std::string_view bytes, std::size_t position) {
    // Reads "12 0 obj" from the exact position given, with no leading white space skipped. At
    // position 40 this gives number 12, generation 0 and an end of 48. The byte after "obj" is not
    // examined, so "12 0 obj<<" is accepted.
    std::size_t p = position;
    std::size_t end = 0;
    auto number = read_digits(bytes, p, 10, end);
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    p = end;
    if (p >= bytes.size() || !is_white(at(bytes, p))) return std::nullopt;
    // Only white space bytes are passed over here, so a comment between the numbers makes this no
    // header.
    while (p < bytes.size() && is_white(at(bytes, p)))
        ++p;
    auto generation = read_digits(bytes, p, 5, end);
    if (!generation || *generation >= 65536) return std::nullopt;
    p = end;
    if (p >= bytes.size() || !is_white(at(bytes, p))) return std::nullopt;
    while (p < bytes.size() && is_white(at(bytes, p)))
        ++p;
    if (!starts_at(bytes, p, "obj")) return std::nullopt;
    return ObjectHeader{static_cast<std::uint32_t>(*number), static_cast<std::uint16_t>(*generation),
                        position, p + 3};
}

std::vector<ObjectHeader> scan_object_headers(std::string_view bytes) {
    std::vector<ObjectHeader> out;
    std::size_t p = 0;
    while (p < bytes.size()) {
        // Starting after white space or at the very beginning keeps the tail of a longer token,
        // such as the 2 in "x12 0 obj", from opening a header.
        if ((p == 0 || is_white(at(bytes, p - 1))) && is_digit(at(bytes, p))) {
            if (auto h = parse_object_header(bytes, p)) {
                out.push_back(*h);
                // Continues after the match. After a failed attempt the scan moves one byte
                // instead, so in "7 12 0 obj" the try at 7 fails and the one at 12 succeeds.
                p = h->end;
                continue;
            }
        }
        ++p;
    }
    return out;
}

BalancedValue skip_balanced_value(std::string_view s, std::size_t p) {
    // Passes over one value by token, with the stack holding the open "[" and "<<". past_end means
    // the bytes ran out first, which tail_test treats differently from malformed. Outside a
    // container a single token is a whole value, so for "12 0 R" the scan stops after "12".
    std::vector<char> stack;
    const std::size_t n = s.size();
    while (true) {
        if (p >= n) return {BalancedScan::past_end, n};
        const unsigned char c = at(s, p);
        if (is_white(c)) {
            ++p;
            continue;
        }
        if (c == '%') {
            while (p < n && s[p] != '\n' && s[p] != '\r')
                ++p;
            // The line end is left in place, and the next round skips it as white space.
            continue;
        }
        // Must be tested before the single '<', which opens a hex string.
        if (starts_at(s, p, "<<")) {
            stack.push_back('<');
            p += 2;
            continue;
        }
        if (starts_at(s, p, ">>")) {
            // Closers must match the innermost opener, so "[ >>" is malformed. After a valid
            // closer, control falls to the stack test at the bottom.
            if (stack.empty() || stack.back() != '<') return {BalancedScan::malformed, p};
            stack.pop_back();
            p += 2;
        } else if (c == '[') {
            stack.push_back('[');
            ++p;
            continue;
        } else if (c == ']') {
            if (stack.empty() || stack.back() != '[') return {BalancedScan::malformed, p};
            stack.pop_back();
            ++p;
        } else if (c == '(') {
            int depth = 0;
            // The opening parenthesis is read in this loop too and raises depth to 1, so "(a(b)c)"
            // ends at the last one, where depth returns to 0.
            while (true) {
                if (p >= n) return {BalancedScan::past_end, n};
                const char ch = s[p++];
                if (ch == '\\') {
                    if (p >= n) return {BalancedScan::past_end, n};
                    // The escaped byte is passed over unseen, so "\)" does not close the string.
                    ++p;
                } else if (ch == '(') {
                    ++depth;
                } else if (ch == ')') {
                    if (--depth == 0) break;
                }
            }
        } else if (c == '<') {
            ++p;
            while (true) {
                if (p >= n) return {BalancedScan::past_end, n};
                const unsigned char ch = at(s, p++);
                if (ch == '>') break;
                if (!is_white(ch) && !std::isxdigit(ch)) return {BalancedScan::malformed, p - 1};
            }
        } else if (c == '/') {
            ++p;
            while (p < n && is_regular(at(s, p)))
                ++p;
            // A name that touches the end may have been cut short, so it is not reported as
            // complete. The same holds for the plain tokens below.
            if (p >= n) return {BalancedScan::past_end, n};
        } else if (is_regular(c)) {
            while (p < n && is_regular(at(s, p)))
                ++p;
            if (p >= n) return {BalancedScan::past_end, n};
        } else {
            return {BalancedScan::malformed, p};
        }
        // Reached after a closer or a scalar. With containers still open, the loop goes on to
        // their next item.
        if (stack.empty()) return {BalancedScan::complete, p};
    }
}

XrefRows parse_xref_table_rows(std::string_view s, std::size_t p) {
    // Starts as unread, so text without a single full subsection yields false. Otherwise out holds
    // the end of the last good subsection.
    XrefRows out{false, p};
    while (true) {
        std::size_t q = 0;
        auto start = parse_unsigned(s, p, q);
        // Something other than a number, normally "trailer", ends the table, and what was read so
        // far is returned.
        if (!start) return out;
        std::size_t r = 0;
        auto count = parse_unsigned(s, q, r);
        if (!count) return out;
        if (*count > kMaxRowsPerSubsection) return {false, p};
        p = r;
        for (std::uint64_t row = 0; row < *count; ++row) {
            p = skip_pdf_whitespace(s, p);
            // A row is checked over its 18 visible bytes, as in "0000000017 00000 n": ten digits,
            // a space, five digits, a space and the type. The line ending is left to the white
            // space skip before the next row.
            if (p + 18 > s.size()) return {false, p};
            for (std::size_t i = 0; i < 18; ++i) {
                const unsigned char ch = at(s, p + i);
                const bool ok = i == 10 || i == 16 ? ch == ' '
                                : i == 17          ? (ch == 'n' || ch == 'f')
                                                   : is_digit(ch);
                if (!ok) return {false, p};
            }
            p += 18;
        }
        out = {true, p};
    }
}

std::optional<SectionLinks> read_xref_section_links(std::string_view file, std::size_t offset) {
    // Handles both a table with its trailer and a cross-reference stream object. An unreadable
    // section gives none, which is distinct from a section with neither link.
    if (offset >= file.size()) return std::nullopt;
    std::size_t p = skip_pdf_whitespace(file, offset);
    if (keyword_at(file, p, "xref")) {
        XrefRows rows = parse_xref_table_rows(file, p + 4);
        if (!rows.read) return std::nullopt;
        p = skip_pdf_whitespace(file, rows.end);
        if (!keyword_at(file, p, "trailer")) return std::nullopt;
        p = skip_pdf_whitespace(file, p + 7);
    } else {
        auto header = parse_object_header(file, p);
        if (!header) return std::nullopt;
        p = skip_pdf_whitespace(file, header->end);
    }
    auto dict = read_raw_dictionary(file, p);
    if (!dict) return std::nullopt;
    SectionLinks links;
    for (const RawEntry& e : dict->entries) {
        std::optional<std::uint64_t>* slot = e.key == "Prev"      ? &links.prev
                                             : e.key == "XRefStm" ? &links.xref_stm
                                                                  : nullptr;
        if (slot == nullptr) continue;
        // A repeated key or a value that is not a plain number rejects the section, since it would
        // be unclear where the chain goes. build_chain then gives up the whole chain.
        if (slot->has_value() || e.scan.kind != PdfValueScan::Kind::Number) return std::nullopt;
        *slot = e.scan.number;
    }
    return links;
}

// True if the bytes before end hold nothing but the allowed objects, cross-reference tables,
// startxref entries and at most one trailer of known keys. Anything else, such as an object not in
// the list, makes it false.
bool check_revision_region(std::string_view file, std::size_t end,
                           std::span<const std::size_t> allowed_headers) {
    const std::string_view region = file.substr(0, std::min(end, file.size()));
    const std::set<std::size_t> allowed(allowed_headers.begin(), allowed_headers.end());
    bool trailer_seen = false;
    std::size_t p = 0;
    while (true) {
        p = skip_pdf_whitespace(region, p);
        if (p >= region.size()) return true;
        if (allowed.contains(p)) {
            auto header = parse_object_header(region, p);
            if (!header) return false;
            // The object ends at the first "endobj" after its header, found by text search within
            // the region. An object that closes beyond end therefore fails.
            const std::size_t endobj = region.find("endobj", header->end);
            if (endobj == std::string_view::npos) return false;
            p = endobj + 6;
        } else if (keyword_at(region, p, "xref")) {
            XrefRows rows = parse_xref_table_rows(region, p + 4);
            if (!rows.read) return false;
            p = rows.end;
        } else if (keyword_at(region, p, "startxref")) {
            p = skip_pdf_whitespace(region, p + 9);
            std::size_t q = 0;
            // The number after startxref is only passed over; where it points is not compared with
            // anything.
            if (!read_digits(region, p, 20, q)) return false;
            p = q;
        } else if (keyword_at(region, p, "trailer")) {
            if (trailer_seen) return false;
            trailer_seen = true;
            p = skip_pdf_whitespace(region, p + 7);
            if (!starts_at(region, p, "<<")) return false;
            p += 2;
            std::set<std::string> seen;
            while (true) {
                p = skip_pdf_whitespace(region, p);
                if (p >= region.size()) return false;
                if (starts_at(region, p, ">>")) {
                    p += 2;
                    break;
                }
                auto name = redaction_core::pdf_value::read_pdf_name(region, p);
                if (!name) return false;
                const std::string key(name->name);
                // A repeated trailer key is refused.
                if (!seen.insert(key).second) return false;
                p = skip_pdf_whitespace(region, name->end);
                std::size_t q = 0;
                // Keeps a number from running into further characters, so "/Size 12abc" is
                // refused.
                auto delimited = [&](std::size_t e) {
                    return e >= region.size() || !is_regular(at(region, e));
                };
                if (key == "Size" || key == "Prev" || key == "XRefStm") {
                    if (!read_digits(region, p, 20, q) || !delimited(q)) return false;
                    p = q;
                } else if (key == "Root" || key == "Info" || key == "Encrypt") {
                    // These must be indirect references: two numbers and then R. A direct
                    // dictionary is refused because its content would go unchecked.
                    if (!read_digits(region, p, 20, q)) return false;
                    p = skip_pdf_whitespace(region, q);
                    if (!read_digits(region, p, 20, q)) return false;
                    p = skip_pdf_whitespace(region, q);
                    if (!keyword_at(region, p, "R")) return false;
                    p += 1;
                } else if (key == "ID") {
                    if (!starts_at(region, p, "[")) return false;
                    p = skip_pdf_whitespace(region, p + 1);
                    // Exactly two strings are expected, literal or hex. The "<<" test keeps a
                    // dictionary from being taken for a hex string.
                    for (int i = 0; i < 2; ++i) {
                        if (p >= region.size() ||
                            (region[p] != '(' && (region[p] != '<' || starts_at(region, p, "<<"))))
                            return false;
                        BalancedValue v = skip_balanced_value(region, p);
                        if (v.scan != BalancedScan::complete) return false;
                        p = skip_pdf_whitespace(region, v.end);
                    }
                    if (!starts_at(region, p, "]")) return false;
                    p += 1;
                } else {
                    // An unknown key fails the region, as its value could be anything.
                    return false;
                }
            }
        } else {
            return false;
        }
    }
}

std::vector<RevisionResult> load_signed_revisions(std::span<const std::uint8_t> file) {
    // The analysis object is a temporary that views the caller's bytes, so file must stay valid
    // for the length of the call.
    return RevisionAnalysis(as_text(file)).run();
}

} // namespace kivora_verify::signature
