/*
 * Signs a PDF and seals it in one run over a single byte buffer. The input is checked first, then
 * saved once with a seal region attached and room left for the signature; after that save, offsets
 * into the buffer must stay fixed, so later steps append the tail or overwrite reserved bytes.
 * Tail, byte range, seal and CMS follow in that order because each covers what was written before
 * it. The finished bytes are returned only after the seal verifier and the signature inspector,
 * both passed in by the caller, have accepted them.
 */
#include "kivora_seal/seal_v2/pades_seal.hpp"

#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/pdf_sealer.hpp"
#include "saprel/bounded_load.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kivora_seal::seal_v2 {

namespace {

namespace signing = redaction_core::signing;

// Matched against the start of the loader's message, so the two wordings must stay in step. If
// they drift apart, such a refusal gets past step 1 and surfaces at the earliest when step 5 loads
// the input again.
constexpr std::string_view kObjectStreamRefusal = "refused to inflate an object stream: ";

std::unexpected<std::string> seal_failure(const MintError& error) {
    return std::unexpected("seal the signed document: " + mint_error_debug(error));
}

std::unexpected<std::string> seal_failure(MintError::Kind kind, std::string detail) {
    return seal_failure(MintError{kind, std::move(detail)});
}

// Goes through an Embed mint error, so the engine's text ends up behind the same prefix as the
// other seal failures.
std::unexpected<std::string> embed_failure(const EngineError& error) {
    return seal_failure(MintError::Kind::Embed, redaction_core::engine_error_display(error));
}

} // namespace

// All four flags must hold. Otherwise the text shows each of them, so a sound signature over a
// changed digest reads "found true, signature true, digest false".
std::optional<std::string> pades_verdict_refusal(const PadesVerdict& verdict) {
    if (verdict.found_signature && verdict.signature_valid && verdict.message_digest_valid &&
        verdict.content_verified)
        return std::nullopt;
    return fmt::format("the PAdES signature did not verify (found {}, signature {}, digest {}, content {})",
                       verdict.found_signature, verdict.signature_valid, verdict.message_digest_valid,
                       verdict.content_verified);
}

std::expected<signing::SignedDocument, std::string> sign_pades_and_seal(const PadesSealRequest& request,
                                                                        const SealFileVerifier& verify_seal,
                                                                        const PadesInspector& inspect) {
    // 1. The input as it is: a signature it carries would be broken by the rewrite.
    const saprel::ByteView input(request.pdf.data(), request.pdf.size());
    // A load error ends the call here only when it is an object stream refusal. Any other load
    // error is passed over and met again at step 5, which loads the same input and reports it as
    // an embed failure.
    if (auto first = saprel::load_pdf_bounded(input); !first) {
        const std::string message = first.error().message();
        if (message.starts_with(kObjectStreamRefusal)) return std::unexpected("parse PDF: " + message);
    } else if (signing::document_carries_signature(*first)) {
        return std::unexpected(std::string(signing::kAlreadySigned));
    }
    // 2.-3. The signer at the signing time, and /M.
    auto warnings = signing::check_signer_at_signing_time(request.identity, request.signing_time);
    // This refusal is returned without the seal prefix, as are the already-signed and CMS errors.
    // The warnings of a passed check are kept for the result.
    if (!warnings) return std::unexpected(warnings.error());
    // The signer check, this date text and the CMS all take request.signing_time, so they cannot
    // disagree about the moment of signing.
    const std::string date = signing::pdf_date_text(request.signing_time);
    // 4. The report to bind is the one the input carries.
    if (auto bound = check_report_binding_input(request.pdf, request.report_json); !bound)
        return seal_failure(bound.error());

    // 5. The seal region and the signature placeholders, saved once.
    const auto region = make_seal_placeholder();
    // Loaded anew because the first document lives only inside the if statement of step 1.
    auto doc = saprel::load_pdf_bounded(input);
    if (!doc) return embed_failure(EngineError::pdf(doc.error().message()));
    auto stream_id = attach_file(*doc, kSealAttachmentName, kSealAttachmentMime, "", region);
    if (!stream_id) return embed_failure(stream_id.error());
    // The region is attached before this save, so one save fixes the place of both the region and
    // the signature gap. Another save later could move objects and void the offsets.
    auto file = signing::save_with_placeholders(*doc, date);
    if (!file) return embed_failure(file.error());
    // A reference, not a copy: the edits below land in file->bytes, which is moved into the result
    // at the end.
    std::vector<std::uint8_t>& bytes = file->bytes;
    const signing::SignaturePlaceholders& at = file->placeholders;

    // 6.-7. The region where the cross-reference data puts it, exactly once.
    auto offset =
        require_embedded_stream_offset(locate_object_offset(bytes, stream_id->number, stream_id->generation));
    if (!offset) return embed_failure(offset.error());
    // Compares the room left instead of adding, so a huge offset cannot wrap round. With 1000
    // bytes, a region of 300 and an offset of 800, only 200 remain and the file is refused before
    // std::equal could read past the end.
    if (*offset > bytes.size() || bytes.size() - *offset < region.size() ||
        !std::equal(region.begin(), region.end(), bytes.begin() + static_cast<std::ptrdiff_t>(*offset)))
        return embed_failure(EngineError::pdf("embedded-file stream data is not at its xref-derived offset"));
    if (auto found = find_seal_placeholder(bytes, *offset); !found) return seal_failure(found.error());

    // 8.-9. The tail line, then the byte range over everything including it, in the fields the seal's
    // framing check reads (digits then spaces: it takes a leading zero for a malformed window).
    const std::uint64_t sealed_len = bytes.size();
    const auto tail = format_seal_v2_tail(*offset, kWrittenRegionLength);
    // sealed_len was taken just before, so it leaves the tail out, while the byte range filled
    // next takes the tail in.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // Must precede the minting: these fields lie outside the signature gap, so changing them later
    // would alter bytes the seal already covers.
    if (auto filled = signing::fill_byte_range(bytes, at, signing::ByteRangeFields::space_padded); !filled)
        return embed_failure(filled.error());

    // 10. The seal, its digest reading the signature's digits as zeros.
    const MintRequest mint{bytes,
                           sealed_len,
                           *offset,
                           ByteRange{at.gap_start, at.gap_length},
                           request.report_json,
                           request.keys,
                           false,
                           SealSubject::CheckReport};
    // The seal is written into bytes in place; the returned value is looked at only for an error.
    if (auto minted = mint_seal_v2(mint); !minted) return seal_failure(minted.error());

    // 11.-12. The CMS over the finished file; writing it may touch nothing but the gap.
    auto cms = signing::build_signature_cms(signing::signed_content(bytes, at.gap_start, at.gap_length),
                                            request.identity, request.signing_time, request.tsa_url,
                                            request.authority);
    // The CMS covers everything outside the gap, the seal included, while the seal reads the gap
    // as zeros. That is why the gap can be filled afterwards without upsetting either.
    if (!cms) return std::unexpected(cms.error());
    const std::vector<std::uint8_t> before = bytes;
    if (auto written = signing::write_signature_hex(bytes, at.gap_start, at.gap_length, cms->der); !written)
        return embed_failure(written.error());
    const auto gap_begin = static_cast<std::ptrdiff_t>(at.gap_start);
    const auto gap_end = static_cast<std::ptrdiff_t>(at.gap_start + at.gap_length);
    // The size is compared first because the three-iterator std::equal would run past a shorter
    // copy. For a gap at 500 of length 100, bytes 0 to 499 and those from 600 on must be
    // unchanged.
    if (bytes.size() != before.size() ||
        !std::equal(bytes.begin(), bytes.begin() + gap_begin, before.begin()) ||
        !std::equal(bytes.begin() + gap_end, bytes.end(), before.begin() + gap_end))
        return seal_failure(MintError::Kind::Offset, "writing the CMS changed bytes outside its hole");

    // 13.-14. Both protections, judged on the result.
    if (auto checked = self_verify_minted_seal(bytes, verify_seal); !checked)
        return seal_failure(checked.error());
    // An inspector that fails and one that reports a bad signature both end as PadesVerify, and in
    // both cases no document is returned.
    auto verdict = inspect(bytes);
    if (!verdict) return seal_failure(MintError::Kind::PadesVerify, verdict.error());
    if (auto refusal = pades_verdict_refusal(*verdict))
        return seal_failure(MintError::Kind::PadesVerify, *refusal);

    signing::SignedDocument signed_document;
    signed_document.bytes = std::move(bytes);
    signed_document.warnings = std::move(*warnings);
    // front() needs a chain with at least one certificate, the signer's own standing first.
    signed_document.signer_common_name = signing::certificate_common_name(request.identity.chain.front());
    signed_document.timestamped = cms->timestamped;
    signed_document.key_algorithm = std::string(signing::key_algorithm_text(request.identity.key.algorithm));
    return signed_document;
}

} // namespace kivora_seal::seal_v2
