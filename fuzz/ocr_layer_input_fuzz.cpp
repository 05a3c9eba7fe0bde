// The recognised-text layer a page sends with a candidate's finalisation: any JSON text either reads as a
// layer or is refused with the reader's text. A layer that reads converts into the engine's pages one for
// one, in order, with the words of examined pages unchanged, or is refused for the first page that breaks
// the page rule, named by its number. The binding of the layer to a candidate's digest ignores only the
// case of the letters A to Z.
#include "kivora_lib/candidate.hpp"
#include "kivora_lib/ocr_layer_input.hpp"

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kivora_lib;

void check(bool ok) {
    if (!ok) std::abort();
}

bool keeps_page_rule(const OcrLayerPageInput& page) {
    return page.examined ? page.words && !page.reason : !page.words && page.reason && !page.low_coverage;
}

std::string flipped_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto json = kivora_base::parse_json(text);
    if (!json) return 0;
    auto layer = read_ocr_layer(*json);
    if (!layer) {
        check(!layer.error().text.empty());
        return 0;
    }

    auto converted = convert_layer_pages(layer->pages);
    std::size_t first_broken = 0;
    while (first_broken < layer->pages.size() && keeps_page_rule(layer->pages[first_broken]))
        ++first_broken;
    if (!converted) {
        check(first_broken < layer->pages.size());
        const std::uint64_t page = layer->pages[first_broken].page;
        const std::string number =
            page == UINT64_MAX ? std::string("18446744073709551616") : std::to_string(page + 1);
        check(converted.error() == "text-layer page " + number + " mixes examined and unexamined fields");
    } else {
        check(first_broken == layer->pages.size());
        check(converted->size() == layer->pages.size());
        for (std::size_t i = 0; i < converted->size(); ++i) {
            const auto& in = layer->pages[i];
            const auto& out = (*converted)[i];
            check(out.page == in.page);
            check(out.words.has_value() == in.examined);
            if (in.examined) {
                check(out.words->size() == in.words->size());
                for (std::size_t w = 0; w < in.words->size(); ++w)
                    check((*out.words)[w].text == (*in.words)[w].text);
                check(out.low_coverage == in.low_coverage && !out.reason);
            } else {
                check(out.reason == in.reason && !out.low_coverage);
            }
        }
    }

    const std::string& sha = layer->asserted.candidate_sha256;
    check(candidate::layer_names_candidate(sha, sha));
    check(candidate::layer_names_candidate(flipped_case(sha), sha));
    check(!candidate::layer_names_candidate(sha + "0", sha));
    for (const auto& other : {std::string(64, '0'), flipped_case(sha)})
        check(candidate::layer_names_candidate(sha, other) == candidate::layer_names_candidate(other, sha));
    return 0;
}
