// The signature dictionary readers of a PDF: the earlier revisions rebuilt from its bytes, the candidates
// and the single signature of the loaded document, and the raw-byte readers behind the revision walk.
// Nothing may crash or hang; the walk is bounded and answers the same twice; a single signature is always
// one of the candidates.
#include "kivora_verify/signature/inventories.hpp"
#include "kivora_verify/signature/revisions.hpp"
#include "saprel/bounded_load.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace kivora_verify::signature;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<bool> shape(const std::vector<RevisionResult>& results) {
    std::vector<bool> out;
    for (const RevisionResult& r : results)
        out.push_back(r.has_value());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // 32 prefixes and one unreadable, then at most two results for each of 32 chain entries and one more.
    const std::vector<RevisionResult> revisions = load_signed_revisions(bytes);
    check(revisions.size() <= 33 + 2 * 32 + 1);
    check(shape(load_signed_revisions(bytes)) == shape(revisions));

    if (auto doc = saprel::load_pdf_bounded(bytes)) {
        const auto candidates = collect_signature_dictionaries(*doc);
        const SignatureSearch search = parse_byte_range(*doc);
        if (!std::holds_alternative<NoSignature>(search)) check(!candidates.empty());
        if (std::holds_alternative<SeveralSignatures>(search)) check(candidates.size() >= 2);
        (void)missing_in_use_objects(*doc);
    }

    for (const ObjectHeader& h : scan_object_headers(text))
        check(h.offset < h.end && h.end <= size);
    const BalancedValue value = skip_balanced_value(text, 0);
    check(value.end <= size);
    const XrefRows rows = parse_xref_table_rows(text, 0);
    check(rows.end <= size);
    (void)read_xref_section_links(text, 0);
    (void)check_revision_region(text, size, std::vector<std::size_t>{0});
    return 0;
}
