#pragma once
// The frame both audit pages share: head and style sheet, heading, verdict box, scope note, meta rows and
// footer. Texts handed in as `html` are markup already; every other text is escaped here.

#include "kivora_audit/audit_html/page_parts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_seal::audit_html::frame {

enum class Variant : std::uint8_t { banner, release_check };

struct Provenance {
    std::string_view kivora_version;
    std::optional<std::string_view> build_sha;
    std::string_view engine_version;
    std::optional<std::string_view> qpdf_version;
    std::string_view platform;
};

// From "<!doctype html>" to the paragraph under the heading.
std::string open_page(Variant variant, std::string_view output_filename, std::string_view created_at);

// The verdict box; data_verdict is set on the release-check page only. `explanation` is plain text.
std::string verdict_box(std::string_view verdict_class, std::optional<std::string_view> data_verdict,
                        std::string_view badge, std::string_view explanation);

// The scope note, followed by the reliance notice when shown.
std::string scope_note(Sealing sealing, bool show_reliance);

// <tr><th>header</th><td class="cell_class">html</td></tr>; no class attribute when cell_class is empty.
std::string meta_row(std::string_view header, std::string_view html, std::string_view cell_class = {});

// The first cells of a region's row: its page (from 1), escaped reason code, origin and size with one
// decimal.
std::string region_cells(std::uint64_t page, std::string_view reason_code, double x, double y, double width,
                         double height);

// The footer and the end of the document.
std::string close_page(Variant variant, const Provenance& provenance);

inline constexpr std::string_view seal_explanation =
    "Tamper-evident over the full delivered PDF. This proves the document is unchanged since sealing \u2014 "
    "it "
    "is integrity, not proof of origin. Compare the fingerprint out of band.";

} // namespace kivora_seal::audit_html::frame
