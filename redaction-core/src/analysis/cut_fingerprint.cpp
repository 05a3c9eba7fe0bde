/*
 * Takes SHA-256 fingerprints of PDF streams in several forms (stored bytes, decoded bytes or a
 * prefix of them, image samples, a small grey grid) and finds which of a given set of fingerprints
 * another object agrees with. fingerprint_stream builds one fingerprint, and FingerprintMatcher
 * first works out from the whole set how far to decode and which image sizes matter. Its matches
 * then looks for exact equality in some form, while likeness compares the grey grids for pictures
 * that merely resemble each other. Within one call, KnownDigests carries digests from the stored
 * bytes to the decoded bytes to the samples. Decoded data and freshly read samples are wiped once
 * their digests are taken.
 */
#include "redaction_core/analysis/cut_fingerprint.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/secure_buffer.hpp"
#include "redaction_core/analysis/image_analysis.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/digest.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::engine {
namespace {

using saprel::ObjectId;
using saprel::PdfDocument;

std::string digest(std::span<const std::uint8_t> bytes) {
    return saprel::sha256_hex(saprel::ByteView(bytes.data(), bytes.size()));
}

// Digests already taken of bytes that stay alive and unchanged while this is used: the same bytes
// (compared whole) met again take that digest instead of being hashed a second time. A stream stored
// without a filter decodes to its own bytes, and an image's samples are often its decoded data.
class KnownDigests {
public:
    void add(std::span<const std::uint8_t> bytes, const std::string& taken) { known_.emplace_back(bytes, taken); }
    std::string of(std::span<const std::uint8_t> bytes) const {
        // The comparison checks the lengths first, so entries of another size cost almost nothing;
        // only equal lengths are read byte by byte.
        for (const auto& [seen, taken] : known_)
            if (std::ranges::equal(seen, bytes)) return taken;
        return digest(bytes);
    }

private:
    // The spans do not own their bytes, so a buffer passed to add must not be wiped, resized or
    // freed before the last call of of.
    std::vector<std::pair<std::span<const std::uint8_t>, std::string>> known_;
};

// The decoded data wiped when it goes.
struct WipedOnExit {
    // Wiping in the destructor covers early returns and exceptions as well as the normal end of
    // the scope.
    saprel::DecodedStream decoded;
    ~WipedOnExit() { kivora_base::secure_wipe(std::span<std::uint8_t>(decoded.bytes)); }
};

bool is_image(const PdfDocument& doc, const saprel::Stream& stream) {
    return saprel::dict_get_name(doc, stream.dict, "Subtype") == std::optional<std::string_view>("Image");
}

// The grey of one pixel, 0 black to 255 white.
std::uint32_t grey(const std::uint8_t* pixel, ColourKind kind) {
    switch (kind) {
    case ColourKind::Gray:
        return pixel[0];
    case ColourKind::Rgb:
        // The weights add up to 1000, so white stays 255; pure red gives 255 * 299 / 1000 = 76.
        return (pixel[0] * 299u + pixel[1] * 587u + pixel[2] * 114u) / 1000u;
    case ColourKind::Cmyk: {
        // The clamp below keeps the unsigned subtraction from wrapping: full cyan with full black
        // gives 76 + 255 = 331, which counts as black.
        const std::uint32_t ink = (pixel[0] * 30u + pixel[1] * 59u + pixel[2] * 11u) / 100u + pixel[3];
        return ink >= 255 ? 0 : 255 - ink;
    }
    }
    return 0;
}

// The pixels [first, last) along a side of `length` that cell `cell` of kThumbnailSide covers: at least
// one, so that an image smaller than the grid repeats its pixels.
std::pair<std::uint64_t, std::uint64_t> cell_span(std::uint32_t cell, std::uint32_t length) {
    // The product is taken in 64 bits so that a large side cannot overflow it. One cell's end is
    // the next cell's start, so a side of at least kThumbnailSide pixels is covered without gaps
    // or overlap. With a length of 1 every cell gets [0, 1). The length must not be zero, or the
    // range would lie outside the image.
    const std::uint64_t first = static_cast<std::uint64_t>(cell) * length / kThumbnailSide;
    const std::uint64_t last = static_cast<std::uint64_t>(cell + 1) * length / kThumbnailSide;
    return {first, std::max(last, first + 1)};
}

// The grey sum of the pixels [x0, x1) of one row.
template <ColourKind Kind>
std::uint64_t row_grey_sum(const std::uint8_t* row, std::uint64_t x0, std::uint64_t x1) {
    // Has to agree with colour_kind_bytes, which sets the row stride in thumbnail_cells.
    constexpr std::uint32_t bytes = Kind == ColourKind::Gray ? 1 : Kind == ColourKind::Rgb ? 3 : 4;
    std::uint64_t sum = 0;
    // The loop stops on equality, so x1 must not be below x0; cell_span ensures that.
    for (const std::uint8_t* pixel = row + x0 * bytes; pixel != row + x1 * bytes; pixel += bytes)
        sum += grey(pixel, Kind);
    return sum;
}

// thumbnail_of for one kind: the cells of a grid row add up the same rows, one row at a time.
template <ColourKind Kind>
std::vector<std::uint8_t> thumbnail_cells(const ImageAnalysis& image) {
    // Rows are taken as tightly packed, without padding, so the samples must hold at least stride
    // * height bytes.
    const std::uint64_t stride = std::uint64_t{image.width} * colour_kind_bytes(Kind);
    std::vector<std::uint8_t> cells;
    cells.reserve(std::size_t{kThumbnailSide} * kThumbnailSide);
    std::pair<std::uint64_t, std::uint64_t> columns[kThumbnailSide];
    // The column ranges are the same for every row, so they are worked out once.
    for (std::uint32_t cx = 0; cx < kThumbnailSide; ++cx) columns[cx] = cell_span(cx, image.width);
    for (std::uint32_t cy = 0; cy < kThumbnailSide; ++cy) {
        const auto [y0, y1] = cell_span(cy, image.height);
        std::uint64_t sums[kThumbnailSide] = {};
        for (std::uint64_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = image.samples.data() + y * stride;
            for (std::uint32_t cx = 0; cx < kThumbnailSide; ++cx)
                sums[cx] += row_grey_sum<Kind>(row, columns[cx].first, columns[cx].second);
        }
        // The divisor is the number of pixels in the cell, never zero because cell_span gives at
        // least one row and one column. A mean of greys is at most 255 and fits the byte.
        for (std::uint32_t cx = 0; cx < kThumbnailSide; ++cx)
            cells.push_back(static_cast<std::uint8_t>(
                sums[cx] / ((y1 - y0) * (columns[cx].second - columns[cx].first))));
    }
    return cells;
}

// The samples reduced to kThumbnailSide x kThumbnailSide cells, each the mean grey of the pixels it
// covers; empty for an empty image.
std::vector<std::uint8_t> thumbnail_of(const ImageAnalysis& image) {
    // Without this check cell_span would still hand out one pixel and the sums would read past the
    // samples.
    if (image.width == 0 || image.height == 0) return {};
    switch (image.kind) {
    case ColourKind::Gray:
        return thumbnail_cells<ColourKind::Gray>(image);
    case ColourKind::Rgb:
        return thumbnail_cells<ColourKind::Rgb>(image);
    case ColourKind::Cmyk:
        return thumbnail_cells<ColourKind::Cmyk>(image);
    }
    return {};
}

// A grid whose cells are all about one grey shows no picture to recognise elsewhere.
bool flat(const std::vector<std::uint8_t>& cells) {
    // Counting a missing grid as flat lets callers treat "no grid" and "nothing to recognise"
    // alike.
    if (cells.empty()) return true;
    const auto [low, high] = std::minmax_element(cells.begin(), cells.end());
    // Greys from 100 to 131 are flat; from 100 to 132 they are not.
    return *high - *low < 32;
}

// The read of the samples; without the grid when `grid` is false.
SampleRead sample_read(const ImageAnalysis& image, const KnownDigests& digests, bool grid = true) {
    return SampleRead{digests.of(image.samples), image.width, image.height,
                      grid ? thumbnail_of(image) : std::vector<std::uint8_t>()};
}

// Looks for an earlier read of the same JPEG data and size before decoding the image. Such a hit
// is returned as it was stored, whatever `grid` says. Empty when the image cannot be inspected.
std::optional<SampleRead> read_samples(const PdfDocument& doc, ObjectId id, const JpegSampleReads* known,
                                       const KnownDigests& digests, bool grid = true) {
    if (known != nullptr) {
        if (const auto input = jpeg_decode_input(doc, id)) {
            if (const SampleRead* read = known->find(input->data, input->width, input->height)) return *read;
        }
    }
    auto analysis = inspect_image_xobject(doc, id);
    if (!analysis) return std::nullopt;
    SampleRead out = sample_read(*analysis, digests, grid);
    // Must come after sample_read, which hashes these samples and builds the grid from them; the
    // result keeps only the digest, the size and the grid.
    kivora_base::secure_wipe(std::span<std::uint8_t>(analysis->samples));
    return out;
}

// The digest of the whole decoded data, or of its first kFingerprintDecodedLimit bytes when it is at least
// that long; (digest, whole).
std::optional<std::pair<std::string, bool>> decoded_digest(const saprel::DecodedStream& decoded, std::uint64_t limit,
                                                           const KnownDigests& digests) {
    // Stays empty when decoding ended in another status, or when the data reaches `limit` but is
    // shorter than the prefix length.
    std::optional<std::pair<std::string, bool>> out;
    if (decoded.status == saprel::DecodeStatus::Complete && decoded.bytes.size() < limit)
        out.emplace(digests.of(decoded.bytes), true);
    else if ((decoded.status == saprel::DecodeStatus::Complete ||
              decoded.status == saprel::DecodeStatus::Truncated) &&
             decoded.bytes.size() >= kFingerprintDecodedLimit)
        out.emplace(digest(std::span<const std::uint8_t>(decoded.bytes).first(kFingerprintDecodedLimit)),
                    false);
    return out;
}

} // namespace

SampleRead read_of_samples(const ImageAnalysis& image) {
    // With no digests known the samples are always hashed, and the grid is always made.
    return sample_read(image, KnownDigests());
}

// Empty when the object is missing or is not a stream. Forms that cannot be read are left unset,
// while the stored digest is always there.
std::optional<CutFingerprint> fingerprint_stream(const PdfDocument& doc, ObjectId id,
                                                 const JpegSampleReads* known, bool grid) {
    const auto found = saprel::lookup_object(doc, id);
    const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
    if (stream == nullptr) return std::nullopt;
    CutFingerprint out;
    out.stored = digest(stream->content);
    KnownDigests digests;
    digests.add(stream->content, out.stored);
    // Kept until the samples are read, which may be the same bytes.
    const WipedOnExit held{saprel::decode_stream_bounded(doc, *stream, kFingerprintDecodedLimit + 1)};
    const saprel::DecodedStream& decoded = held.decoded;
    // Decoding was allowed one byte more than the limit, which tells data of exactly
    // kFingerprintDecodedLimit bytes (digested whole) from longer data (prefix only). A truncated
    // result no longer than the limit sets neither field.
    if (decoded.status == saprel::DecodeStatus::Complete &&
        decoded.bytes.size() <= kFingerprintDecodedLimit) {
        out.decoded = digests.of(decoded.bytes);
        out.decoded_size = decoded.bytes.size();
        digests.add(decoded.bytes, *out.decoded);
    } else if ((decoded.status == saprel::DecodeStatus::Complete ||
                decoded.status == saprel::DecodeStatus::Truncated) &&
               decoded.bytes.size() > kFingerprintDecodedLimit) {
        out.decoded_prefix =
            digest(std::span<const std::uint8_t>(decoded.bytes).first(kFingerprintDecodedLimit));
    }
    out.image = is_image(doc, *stream);
    if (out.image) {
        // An image whose samples cannot be read keeps its image mark but gets no samples digest.
        if (auto samples = read_samples(doc, id, known, digests, grid)) {
            out.samples = std::move(samples->digest);
            out.width = samples->width;
            out.height = samples->height;
            // A flat grid is dropped, and likeness then passes over this fingerprint because the
            // grid sizes differ.
            if (!flat(samples->thumbnail)) out.thumbnail = std::move(samples->thumbnail);
        }
    }
    return out;
}

// The first form that both sides have, from samples down to stored bytes, decides alone. Two
// images with equal samples and size are the same even if they were compressed differently. Prefix
// digests play no part, so data over the limit falls back to the stored bytes.
bool same_content(const CutFingerprint& a, const CutFingerprint& b) {
    if (a.samples && b.samples) return *a.samples == *b.samples && a.width == b.width && a.height == b.height;
    if (a.decoded && b.decoded) return *a.decoded == *b.decoded;
    return a.stored == b.stored;
}

bool compared_as_stored_only(const CutFingerprint& f) {
    return !f.decoded && !f.decoded_prefix && !f.samples;
}

FingerprintMatcher::FingerprintMatcher(std::span<const CutFingerprint> cut) : cut_(cut) {
    for (const CutFingerprint& f : cut) {
        // One byte beyond the longest whole decoding is enough to rule out longer data. If the
        // longest is 100 bytes, the limit is 101: a stream of 100 bytes gets a whole digest, and
        // one reaching 101 cannot equal any of them.
        if (f.decoded) longest_ = std::max(longest_, f.decoded_size + 1);
        if (f.decoded_prefix) prefixes_ = true;
        if (f.samples) sizes_.insert({f.width, f.height});
        if (f.image) any_image_ = true;
    }
    // A prefix digest needs the full prefix length, and the extra byte again separates whole data
    // from longer data.
    if (prefixes_) longest_ = kFingerprintDecodedLimit + 1;
}

// Gives the indexes of the fingerprints whose grids resemble this image. An image that cannot be
// read is flagged, so the caller can tell it from one that resembles nothing.
PictureLikeness FingerprintMatcher::likeness(const PdfDocument& doc, ObjectId id) const {
    PictureLikeness out;
    const auto read = read_samples(doc, id, nullptr, KnownDigests());
    if (!read) {
        out.unreadable = true;
        return out;
    }
    if (read->width == 0 || read->height == 0 || flat(read->thumbnail)) return out;
    const double proportion = static_cast<double>(read->width) / read->height;
    for (std::size_t k = 0; k < cut_.size(); ++k) {
        const CutFingerprint& f = cut_[k];
        if (f.thumbnail.size() != read->thumbnail.size() || f.width == 0 || f.height == 0) continue;
        const double cut_proportion = static_cast<double>(f.width) / f.height;
        // Shapes may differ by a factor of 1.25 at most: 4:3 against 3:2 (1.125) is compared, 4:3
        // against a square (1.33) is not.
        if (std::max(proportion, cut_proportion) > 1.25 * std::min(proportion, cut_proportion)) continue;
        std::uint64_t difference = 0;
        for (std::size_t c = 0; c < f.thumbnail.size(); ++c)
            difference += static_cast<std::uint64_t>(std::abs(int{f.thumbnail[c]} - int{read->thumbnail[c]}));
        const auto [low, high] = std::minmax_element(f.thumbnail.begin(), f.thumbnail.end());
        // The mean difference per cell may be at most a quarter of the fingerprint's own grey
        // range: with a range of 200, up to 50. Multiplying instead of dividing avoids rounding.
        if (difference * 4 <= static_cast<std::uint64_t>(*high - *low) * f.thumbnail.size())
            out.like.insert(k);
    }
    return out;
}

// Decides from the dictionary alone whether reading the samples could give a match, which spares
// decoding images of other sizes.
bool FingerprintMatcher::reads_samples_of(const saprel::Stream& stream) const {
    const auto side = [&](std::string_view key) {
        const saprel::PdfObject* value = stream.dict.find(key);
        // A missing or non-integer value becomes -1, which the range check below rejects.
        return value ? value->as_integer().value_or(-1) : -1;
    };
    const auto w = side("Width");
    const auto h = side("Height");
    // The upper bounds come before the casts, since a width of 4294967396 would otherwise narrow
    // to 100 and pass for a known size.
    return w >= 0 && h >= 0 && w <= std::numeric_limits<std::uint32_t>::max() &&
           h <= std::numeric_limits<std::uint32_t>::max() &&
           sizes_.contains({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
}

// Returns the indexes of the fingerprints that agree in at least one form; unlike same_content, a
// difference in one form does not overrule agreement in another. `known` supplies earlier sample
// reads, `record` receives new ones, and `encoded` can give a samples digest from the stored
// digest and image shape without decoding.
std::set<std::size_t> FingerprintMatcher::matches(const PdfDocument& doc, ObjectId id,
                                                  const saprel::Stream& stream, const ImageSampleReads* known,
                                                  ImageSampleReads* record,
                                                  const EncodedImageReads* encoded) const {
    std::set<std::size_t> hits;
    if (cut_.empty()) return hits;
    const std::string stored = digest(stream.content);
    KnownDigests digests;
    digests.add(stream.content, stored);
    // Kept until the samples are read, which may be the same bytes.
    WipedOnExit held;
    std::optional<std::pair<std::string, bool>> decoded;
    if (longest_ > 0) {
        held.decoded = saprel::decode_stream_bounded(doc, stream, longest_);
        decoded = decoded_digest(held.decoded, longest_, digests);
        // Only a whole digest may be registered: a prefix digest filed under the full bytes would
        // be returned as the digest of samples equal to them.
        if (decoded && decoded->second) digests.add(held.decoded.bytes, decoded->first);
    }
    std::optional<SampleRead> samples;
    if (is_image(doc, stream) && reads_samples_of(stream)) {
        // This pointer hides the decoded data of the same name. Null means there is no earlier
        // read; a pointer to an empty optional means an earlier read failed, and it is not tried
        // again.
        const std::optional<SampleRead>* held = known != nullptr ? known->find(id) : nullptr;
        const std::optional<FlateImageShape> shape =
            held == nullptr && encoded != nullptr ? flate_image_shape(doc, id) : std::nullopt;
        const std::string* made = shape ? encoded->find(stored, *shape) : nullptr;
        if (held != nullptr) {
            samples = *held;
        } else {
            // The grid is left out because only the digest and size are compared here.
            samples = made != nullptr
                          ? std::optional<SampleRead>(SampleRead{*made, shape->width, shape->height, {}})
                          : read_samples(doc, id, nullptr, digests, false);
            // Failed reads are recorded too, as empty entries.
            if (record != nullptr) record->add(id, samples);
        }
    }
    for (std::size_t k = 0; k < cut_.size(); ++k) {
        const CutFingerprint& f = cut_[k];
        // Whole digests are compared only with whole ones and prefixes only with prefixes; an
        // unset field in the fingerprint never equals a digest.
        const bool same_decoded =
            decoded && (decoded->second ? f.decoded == decoded->first : f.decoded_prefix == decoded->first);
        if (f.stored == stored || same_decoded ||
            (f.samples && samples && *f.samples == samples->digest && f.width == samples->width &&
             f.height == samples->height))
            hits.insert(k);
    }
    return hits;
}

} // namespace redaction_core::engine
