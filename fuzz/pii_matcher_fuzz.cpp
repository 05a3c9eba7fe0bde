// Personal-data matching and search-term compilation run on text taken from documents and typed by users.
#include "base/invisible.hpp"
#include "redaction_core/detect/pii_matcher.hpp"
#include "redaction_core/detect/term_regex.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::detect;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const kivora_base::FoldedText folded = kivora_base::fold_invisible(text);
    if (folded.offsets.size() != folded.folded.size()) __builtin_trap();
    for (std::size_t i = 0; i < folded.offsets.size(); ++i) {
        if (folded.offsets[i] >= size || text[folded.offsets[i]] != folded.folded[i]) __builtin_trap();
        if (i > 0 && folded.offsets[i] <= folded.offsets[i - 1]) __builtin_trap();
    }

    auto hits = detect_dual_pass(text, load_pii_spec());
    if (hits) {
        for (std::size_t i = 0; i < hits->size(); ++i) {
            const PiiHit& h = (*hits)[i];
            if (h.start >= h.end || h.end > size || h.bytes.empty()) __builtin_trap();
            if (i > 0 && (*hits)[i - 1].start > h.start) __builtin_trap();
        }
    }

    // The input as one search term, then searched for in itself.
    auto terms = build_term_regex({{std::string(text.substr(0, 600)), size % 2 == 0}});
    if (terms) {
        auto done = for_each_match(terms->front(), text, [&](const RegexMatch& m) {
            if (m.start > m.end || m.end > size) __builtin_trap();
        });
        (void)done;
    }
    const auto table = utf16_offset_table(text);
    if (table.size() != size + 1) __builtin_trap();
    return 0;
}
