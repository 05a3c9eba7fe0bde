#pragma once
// Page geometry and document protection, read without changing anything: the visible box of a page (its
// inherited /MediaBox cut by its inherited /CropBox) with its quarter-turn rotation, the expansion of
// "FULL_PAGE" regions to the page's media box, and the encryption probe.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "redaction_core/analysis/records.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

struct PageBox {
    double x0 = 0; // x0 < x1 and y0 < y1 always hold
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    std::uint8_t rotation = 0; // quarter turns clockwise: 0, 1, 2, 3

    friend bool operator==(const PageBox&, const PageBox&) = default;
};

// A rectangle as (x0, y0, x1, y1), smaller coordinates first.
using PdfRect = std::array<double, 4>;

// How many dictionaries an ancestor walk examines: the page and up to 63 ancestors.
inline constexpr int kInheritanceWalkLimit = 64;

// An Integer or Real as a double; a Reference is resolved once (no chains) and must give one of those.
std::optional<double> pdf_number(const saprel::PdfDocument& doc, const saprel::PdfObject& object);

// An Array (or a Reference to one, resolved once) of exactly four finite numbers, ordered.
std::optional<PdfRect> parse_pdf_rect(const saprel::PdfDocument& doc, const saprel::PdfObject& object);

// The key's value in the page dictionary or in the nearest ancestor along /Parent (the page and at most
// 63 ancestors); nullptr when absent everywhere or the walk breaks off. Points into the document.
const saprel::PdfObject* inherited_page_value(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                              std::string_view key);

// The page's inherited /Rotate as quarter turns clockwise (0 to 3): 0 when absent, none when it is not a
// number or not a multiple of 90.
std::optional<std::uint8_t> page_quarter_turns(const saprel::PdfDocument& doc, saprel::ObjectId page);

// The visible box and rotation; none when the page has no usable box.
std::optional<PageBox> read_page_box(const saprel::PdfDocument& doc, saprel::ObjectId page);
std::vector<std::optional<PageBox>> page_boxes(const saprel::PdfDocument& doc,
                                               std::span<const saprel::ObjectId> pages);

// One effective region per request region, in order: a "FULL_PAGE" region on an existing page covers the
// page's inherited /MediaBox; where that box cannot be read, the region stays as requested and a finding
// of kind FullPageMediaBoxUnreadable is appended.
std::vector<RegionInput> expand_full_page_regions(std::span<const RegionInput> regions,
                                                  std::span<const saprel::ObjectId> pages,
                                                  const saprel::PdfDocument& doc,
                                                  std::vector<EngineFinding>& findings);

struct EncryptionProbe {
    struct Encrypted {
        friend bool operator==(const Encrypted&, const Encrypted&) = default;
    };
    struct Unreadable {
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    struct Readable {
        std::uint64_t page_count = 0;
        friend bool operator==(const Readable&, const Readable&) = default;
    };
    std::variant<Encrypted, Unreadable, Readable> value;

    friend bool operator==(const EncryptionProbe&, const EncryptionProbe&) = default;
};

// Encrypted, Unreadable, or Readable with the page count.
EncryptionProbe is_encrypted_probe(std::span<const std::uint8_t> bytes);

} // namespace redaction_core::engine
