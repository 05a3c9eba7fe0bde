#pragma once
// Fingerprints of the content a redaction cut out of an image or a form: digests of the original's data as
// stored, as decoded, and of an image's samples. The engine takes them before it drops the originals and
// compares the file it wrote with them; the release-time survivor search compares the staged file again.
// They hold digests only, never the content.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "redaction_core/analysis/image_analysis.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// Decoded data is compared whole up to this length; a longer original by the digest of this much of it.
inline constexpr std::uint64_t kFingerprintDecodedLimit = 67108864;
// Sides of the grid an image's samples are reduced to, to compare pictures of other sizes.
inline constexpr std::uint32_t kThumbnailSide = 8;

// Digests (SHA-256, hex) of a cut original's content.
struct CutFingerprint {
    std::uint64_t region = 0;
    std::string stored;                 // the data as the stream holds it
    std::optional<std::string> decoded; // the whole decoded data, when it decodes completely
    std::uint64_t decoded_size = 0;     // its length
    // The first kFingerprintDecodedLimit bytes, when the decoded data is longer.
    std::optional<std::string> decoded_prefix;
    std::optional<std::string> samples; // an image's samples as image redaction reads them
    std::uint32_t width = 0;            // and the image's size, when it has samples
    std::uint32_t height = 0;
    // An image's samples reduced to kThumbnailSide x kThumbnailSide grey cells (row by row from the top),
    // when it has samples and they are not all about one grey: what a copy of the picture at another size
    // is compared with.
    std::vector<std::uint8_t> thumbnail;
    bool image = false; // the original is an image

    friend bool operator==(const CutFingerprint&, const CutFingerprint&) = default;
};

// What an image's samples give a fingerprint: their digest (SHA-256, hex), the size and the grid (not yet
// emptied when flat).
struct SampleRead {
    std::string digest;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> thumbnail;
};
SampleRead read_of_samples(const ImageAnalysis& image);

// Sample reads of JPEG images made where their data was decoded whole anyway (the pipeline's check of its
// JPEG data). An entry answers only for the very bytes and declared size it was made from: the decode of a
// JPEG image depends on nothing else once its dictionary lets it through.
using JpegSampleReads = JpegDataMap<SampleRead>;

// The fingerprint of the stream `id` (region 0); none when it is not a stream. The samples of a JPEG image
// whose data and size `known` holds are taken from there instead of decoding it again. Without `grid`, an
// image's grid is not made (for a fingerprint only compared with same_content).
std::optional<CutFingerprint> fingerprint_stream(const saprel::PdfDocument& doc, saprel::ObjectId id,
                                                 const JpegSampleReads* known = nullptr, bool grid = true);

// Sample reads of the images of one file, by object, as a FingerprintMatcher made them over one load of
// the file (for FingerprintMatcher::matches, which compares their digests and sizes: they hold no grid); an
// image that could not be read is held as none. Another load of the very same bytes by the same loader
// reads the same objects, so a matcher over it may take them from here instead of decoding the images again
// (see RegionProofRecord, which keeps them with the SHA-256 of the bytes). At most kMaxImageSampleReads
// images are held; the others are read again.
inline constexpr std::size_t kMaxImageSampleReads = 65536;
class ImageSampleReads {
public:
    // The read held for `id`: none when nothing is held, else the read (itself none when unreadable).
    const std::optional<SampleRead>* find(saprel::ObjectId id) const {
        const auto found = reads_.find(id);
        return found == reads_.end() ? nullptr : &found->second;
    }
    void add(saprel::ObjectId id, std::optional<SampleRead> read) {
        if (reads_.size() < kMaxImageSampleReads) reads_.insert_or_assign(id, std::move(read));
    }
    std::size_t size() const { return reads_.size(); }

private:
    std::map<saprel::ObjectId, std::optional<SampleRead>> reads_;
};

// The digests of the samples of images whose data was Flate-encoded here, by the SHA-256 (hex) of the
// encoded data and the shape the data was encoded for. Each entry is the digest of the samples the encoded
// data was checked to inflate to, through its end and to exactly those bytes: an image XObject of that
// shape (see flate_image_shape) holding exactly that data has those samples, wherever it stands. (What
// FingerprintMatcher::matches compares: the digest and the size, not the grid.) At most
// kMaxImageSampleReads entries are held.
class EncodedImageReads {
public:
    void add(std::string data_sha256, FlateImageShape shape, std::string samples_sha256) {
        if (entries_.size() < kMaxImageSampleReads)
            entries_.insert_or_assign(std::move(data_sha256), Entry{shape, std::move(samples_sha256)});
    }
    // The digest of the samples of data of this SHA-256 encoded for this shape; nullptr when none.
    const std::string* find(std::string_view data_sha256, const FlateImageShape& shape) const {
        const auto found = entries_.find(data_sha256);
        return found != entries_.end() && found->second.shape == shape ? &found->second.samples : nullptr;
    }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        FlateImageShape shape;
        std::string samples;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

// Whether two fingerprints show the same content: the same samples for images, else the same data.
bool same_content(const CutFingerprint& a, const CutFingerprint& b);

// Whether only the stored bytes of the original can be compared: its data neither decodes within the
// limits nor reads as samples, so a copy stored another way would not be found.
bool compared_as_stored_only(const CutFingerprint& f);

// What an image of the output is, beside the exact matches, against the cut images of other sizes.
struct PictureLikeness {
    std::set<std::size_t> like; // fingerprints (by index) whose picture it shows at another size
    bool unreadable = false;    // its samples cannot be read, so it cannot be compared
};

// Compares streams with a list of fingerprints, decoding each stream only as far as the longest cut
// original and reading samples only of images of a cut image's size.
class FingerprintMatcher {
public:
    explicit FingerprintMatcher(std::span<const CutFingerprint> cut);

    // The indexes of the fingerprints the stream `id` of `doc` matches. The samples of an image are taken
    // from `known` when it holds them (it must have been read over a load of the same bytes), or from
    // `encoded` when it holds the image's data and shape, else read; what is taken from `encoded` or read
    // is added to `record` when given.
    std::set<std::size_t> matches(const saprel::PdfDocument& doc, saprel::ObjectId id,
                                  const saprel::Stream& stream, const ImageSampleReads* known = nullptr,
                                  ImageSampleReads* record = nullptr,
                                  const EncodedImageReads* encoded = nullptr) const;

    // Whether matches reads the samples of the image stream: only an image of a cut image's size (its
    // /Width and /Height held as integers) can hold the same samples.
    bool reads_samples_of(const saprel::Stream& stream) const;

    // Whether some region cut an image, so that other images of the output are worth comparing.
    bool any_image() const { return any_image_; }

    // The image stream `id` of `doc` against the cut images of another size: the cut pictures it shows
    // (the grids of both, reduced alike, differ on average by at most a quarter of the greys the cut
    // picture's grid spans, and the sides keep their proportion within a quarter), or that it cannot be
    // read.
    PictureLikeness likeness(const saprel::PdfDocument& doc, saprel::ObjectId id) const;

private:
    std::span<const CutFingerprint> cut_;
    std::uint64_t longest_ = 0;
    bool prefixes_ = false;
    bool any_image_ = false;
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes_;
};

} // namespace redaction_core::engine
