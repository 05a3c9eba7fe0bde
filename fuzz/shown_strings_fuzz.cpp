// Where a content stream's text-showing operators write their strings. Any stream gives either no answer
// or strings in stream order whose spans do not overlap, each span reading back as exactly its string.
// When the content parser also reads the whole stream, every string counted as shown is a string operand
// (at any depth) of an operation Tj, ', " or TJ as the parser reads them: a string counted as shown that
// no text-showing operation holds would let removed text hide in it.
#include "redaction_core/inspect/shown_strings.hpp"
#include "saprel/content.hpp"
#include "saprel/parser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void strings_of(const saprel::PdfObject& value, std::vector<std::string>& out) {
    if (const saprel::PdfString* s = value.as_string()) {
        out.push_back(s->bytes);
    } else if (const saprel::Array* array = value.as_array()) {
        for (const saprel::PdfObject& element : *array)
            strings_of(element, out);
    } else if (const saprel::Dictionary* dict = value.as_dictionary()) {
        for (const auto& entry : *dict)
            strings_of(entry.second, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto shown = redaction_core::inspect::shown_strings(content);
    if (!shown) return 0;
    std::size_t after = 0;
    for (const auto& s : *shown) {
        check(s.begin >= after && s.begin < s.end && s.end <= size);
        after = s.end;
        const saprel::ByteView span = saprel::as_bytes(content.substr(s.begin, s.end - s.begin));
        const auto again =
            content[s.begin] == '(' ? saprel::parse_literal_string(span) : saprel::parse_hex_string(span);
        check(content[s.begin] == '(' || content[s.begin] == '<');
        check(again && again->rest.empty() && again->value == s.bytes);
    }

    const auto parsed = saprel::decode_content_strict(content);
    if (!parsed) return 0;
    std::vector<std::string> operands;
    for (const saprel::ContentOperation& op : parsed->operations) {
        if (op.operator_ != "Tj" && op.operator_ != "'" && op.operator_ != "\"" && op.operator_ != "TJ")
            continue;
        for (const saprel::PdfObject& operand : op.operands)
            strings_of(operand, operands);
    }
    // Every string counted as shown is, in order, one the parser's text-showing operations hold. The
    // reader may count fewer (a run such as "5Tj" is one keyword to it and a number and an operator to
    // the parser): a string it misses only makes the byte search stricter.
    std::size_t next = 0;
    for (const auto& s : *shown) {
        while (next < operands.size() && operands[next] != s.bytes)
            ++next;
        check(next < operands.size());
        ++next;
    }
    return 0;
}
