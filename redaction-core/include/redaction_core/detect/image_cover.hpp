#pragma once
// Where an image paints opaquely over what lies beneath it, for the covered-text check: an image without
// masks paints its whole unit square; a stencil mask, an explicit mask, a soft mask or a colour-key mask
// paints only where its samples let the image through fully. The samples are read into a grid of at most
// kMaxOpacityCells cells a side (a cell counts as opaque when at least half of its samples are); a mask
// that cannot be read counts as painting everywhere, so an unknown mask never hides a cover.

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/paint_record.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace redaction_core::detect {

inline constexpr std::uint32_t kMaxOpacityCells = 64;
// Most decoded bytes read for one mask or colour-keyed image.
inline constexpr std::uint64_t kMaxMaskBytes = 67108864;
// A soft-mask sample at or above this share of its maximum counts as opaque.
inline constexpr double kOpaqueAlpha = 0.95;

// Rectangles of the unit square (y up, as the image is placed) where the image paints opaquely; disjoint.
struct ImageOpacity {
    std::vector<content::Rect> opaque;
};

// Mask samples one check reads at least, whatever the size of the file.
inline constexpr std::uint64_t kMinOpacitySamples = std::uint64_t{1} << 28;
// Mask samples one check reads more for every stored stream byte of the file: a FlateDecode stream of
// one-bit samples unpacks to about this many.
inline constexpr std::uint64_t kOpacitySamplesPerStoredByte = 8192;

// Reads where images paint opaquely for one whole check: each mask (a stencil, an explicit or soft mask,
// a colour-keyed image) that is an object of the document is read once, however often it is placed, and
// all reads together stay within a sample budget in proportion to the file. A mask the budget no longer
// covers counts as painting everywhere (an unread mask never hides a cover), and the check learns that
// the budget ran out. Safe to share between the pages of a check that run side by side.
class ImageOpacityReader {
public:
    // The budget from the document's stored stream bytes.
    explicit ImageOpacityReader(const saprel::PdfDocument& doc);
    ImageOpacityReader(const saprel::PdfDocument& doc, std::uint64_t sample_budget);

    // Where the image paints opaquely. `data` is the image: an image XObject's stream, or an inline image's
    // dictionary (abbreviated keys and filter names read too) with the data it carries; `in_document` when
    // `data` is an object of the document (an inline image's is not, and is read each time). Sets
    // `over_budget` when a mask was not read because the budget had run out.
    ImageOpacity opacity(const saprel::Stream& data, bool in_document, bool& over_budget);

    // Work done so far: samples charged to the budget, and masks read.
    std::uint64_t samples_read() const;
    std::uint64_t masks_read() const;

    const saprel::PdfDocument& document() const { return doc_; }

    // Reads the samples of one mask through `read` unless the budget lacks `samples` (then none); masks of
    // the document (`key` not null) are read once and kept. Used by the mask readers.
    template <class Read>
    std::shared_ptr<const ImageOpacity> read_once(const void* key, std::uint64_t samples, bool& over_budget,
                                                  Read read) {
        if (key != nullptr) {
            std::lock_guard lock(mutex_);
            if (const auto found = kept_.find(key); found != kept_.end()) return found->second;
        }
        if (!charge(samples)) {
            over_budget = true;
            return nullptr;
        }
        auto value = std::make_shared<const ImageOpacity>(read());
        if (key != nullptr) {
            std::lock_guard lock(mutex_);
            kept_.emplace(key, value);
        }
        return value;
    }

    // Takes `samples` from the budget; false (nothing taken) when it lacks them.
    bool charge(std::uint64_t samples);

private:
    const saprel::PdfDocument& doc_;
    mutable std::mutex mutex_;
    std::map<const void*, std::shared_ptr<const ImageOpacity>> kept_;
    std::uint64_t budget_ = 0;
    std::uint64_t charged_ = 0;
    std::uint64_t reads_ = 0;
};

// Adjacent hidden pixels whose grey levels (of 255) lie at least this far apart make an edge of a picture.
inline constexpr std::uint32_t kHiddenEdgeStep = 96;
// Edges among the pixels a mask hides (or between hidden ink and shown white) that make a picture.
inline constexpr std::uint64_t kMinHiddenEdges = 24;
// Most pixels of one image looked at for hidden content; a larger image is looked at on a coarser grid.
inline constexpr std::uint64_t kMaxHiddenLookPixels = std::uint64_t{1} << 24;

// Whether the image's own samples draw a picture where its mask lets nothing of them through: a soft
// mask of alpha 0, an explicit mask or a colour key over samples that hold edges of a picture; a mask that
// lets none of the image show over samples not all of one colour; or a colour key that takes out the
// picture's ink and leaves only near-white samples to show. No reader
// shows such pixels; they stay in the file for anyone to extract. Unread (false) when the image or its
// mask cannot be read or the reader's budget has run out (`over_budget` then set).
bool image_hides_picture(ImageOpacityReader& reader, const saprel::Stream& image, bool& over_budget);

// The paint record of an image placed with `ctm` at drawing-order `key`: its opaque area on the page, with
// no known colour. None when it paints nothing opaquely.
std::optional<content::PaintRecord>
image_cover_record(const ImageOpacity& opacity, const content::Matrix& ctm, std::vector<std::uint64_t> key);

} // namespace redaction_core::detect
