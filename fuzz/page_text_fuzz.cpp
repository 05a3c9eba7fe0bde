// Whole PDF files: load them and read the text of every page, Form XObjects included, as the page scans
// do. The haystack's three lists must stay in step, and a form left unwalked must also flag its text.
#include "redaction_core/detect/page_text.hpp"

#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Pages read per input: enough for every seed, few enough to keep one run short.
constexpr std::size_t kMaxPages = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = saprel::load_pdf_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) {
        return 0;
    }
    const saprel::PageList pages = saprel::page_ids_with_fallback(*doc);
    for (std::size_t i = 0; i < pages.ids.size() && i < kMaxPages; ++i) {
        const redaction_core::detect::PageText text =
            redaction_core::detect::read_page_text(*doc, pages.ids[i]);
        const auto& h = text.haystack;
        if (h.boxes.size() != h.text.size() || h.op_indices.size() != h.text.size()) {
            std::abort();
        }
        if (text.structure_incomplete && !text.text_incomplete) {
            std::abort();
        }
    }
    return 0;
}
