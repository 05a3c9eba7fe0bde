#pragma once
// What a redaction cut out of images and forms, and whether it is gone from the file written. The
// placement pass and form redaction cut through page copies: an image's pixels are cleared in a copy, a
// form's content is rewritten into a copy, or the copy is removed whole. The original stays untouched
// until the resource cleanup drops it, and another name, page or object holding the same data may keep it
// in the output. Before anything is dropped, each cut original is fingerprinted (digests of its data as
// stored, as decoded, and of an image's samples); on the file qpdf wrote, every stream is compared with
// the fingerprints, and a match that no page draws fails its region.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "redaction_core/analysis/cut_fingerprint.hpp"
#include "redaction_core/analysis/records.hpp"
#include "saprel/document.hpp"

namespace redaction_core::engine {

// One object cut for a region: the original, and the page copy that stands for it (none when the copy
// was removed whole).
struct CutObject {
    saprel::ObjectId original;
    std::optional<saprel::ObjectId> copy;
    std::uint64_t region = 0;

    friend bool operator==(const CutObject&, const CutObject&) = default;
};

// The fingerprints of the cut originals, one per original and region. An original whose copy holds the
// same content (nothing was actually changed) is left out; so is one that is not a stream. Samples of JPEG
// originals are taken from `known` where it holds their data (see fingerprint_stream).
std::vector<CutFingerprint> fingerprint_cut_objects(const saprel::PdfDocument& doc,
                                                    std::span<const CutObject> cuts,
                                                    const JpegSampleReads* known = nullptr);

// The fingerprints fingerprint_cut_objects takes, each with the original it was taken of.
struct CutPrints {
    std::vector<CutFingerprint> fingerprints;
    std::vector<saprel::ObjectId> originals; // one per fingerprint
};
CutPrints fingerprint_cut_originals(const saprel::PdfDocument& doc, std::span<const CutObject> cuts,
                                    const JpegSampleReads* known = nullptr);

// The document-wide removal of semantic text (remove_semantic_text) rewrites every form, the cut originals
// and any copy of them included, after the originals are fingerprinted and dropped: each form original it
// will rewrite is fingerprinted also as that removal will leave it, for the same regions, so that a copy
// the removal rewrote is known too. Answers how many were added.
std::size_t add_semantic_stripped_originals(const saprel::PdfDocument& doc, CutPrints& prints);

// Steps after the fingerprinting may rewrite the data of an original that stays in the file (the
// document-wide clean-up strips semantic text and labels from every content stream): each original whose
// data is no longer what it was fingerprinted from is fingerprinted again as it now stands, for the same
// regions, so that the survivor search knows it in the form the output holds. Answers how many were added.
std::size_t add_rewritten_originals(const saprel::PdfDocument& doc, CutPrints& prints);

// What the written file still holds of the cut originals.
struct CutSurvivors {
    // Per region: why it fails (cut content held where no page draws it), or absent.
    std::vector<std::optional<std::string>> reasons;
    // Cut content that pages still draw, away from every region (another page using the same image, say).
    std::vector<std::string> notes;
    // Per fingerprint: whether some stream of the output holds what it was taken of, drawn or not.
    std::vector<bool> found;
    // The samples the comparison read of the output's images, by object (before any name was taken out).
    ImageSampleReads image_reads;
};

// Compares every stream of `output` (the file as written, reloaded) with the fingerprints. A stream that
// matches counts as drawn when, after names nothing uses are taken out of the resource maps (which edits
// `output`), a page's content is it or the pages still reach it through their resources or the appearances
// renderers draw; any other match fails its region.
// The samples of an image whose data and shape `encoded` holds are taken from there.
CutSurvivors find_cut_survivors(saprel::PdfDocument& output, std::span<const CutFingerprint> cut,
                                std::span<const RegionInput> regions,
                                const EncodedImageReads* encoded = nullptr);

} // namespace redaction_core::engine
