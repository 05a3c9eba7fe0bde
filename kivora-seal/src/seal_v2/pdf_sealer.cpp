/*
 * Seals a PDF without signing it. The report to bind is checked, a placeholder region is attached,
 * its offset is looked up in the saved bytes, a tail line is appended and the seal is minted in
 * place. After the attach step bytes may be overwritten or added at the end but not moved, since
 * the offset would no longer hold. The report check is also used on its own by the signing path.
 */
#include "kivora_seal/seal_v2/pdf_sealer.hpp"

#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/format.hpp"

#include <algorithm>

namespace kivora_seal::seal_v2 {

namespace {

std::unexpected<MintError> fail(MintError::Kind kind, std::string detail) {
    return std::unexpected(MintError{kind, std::move(detail)});
}

std::unexpected<MintError> embed_failure(std::string text) {
    return fail(MintError::Kind::Embed,
                redaction_core::engine_error_display(EngineError::pdf(std::move(text))));
}

} // namespace

// The given report and the embedded one must both be absent, or both be present with identical
// bytes. One without the other is refused in either direction.
std::expected<void, MintError>
check_report_binding_input(std::span<const std::uint8_t> pdf,
                           std::optional<std::span<const std::uint8_t>> report_json) {
    // The answer has two levels: an error when the entry cannot be settled, and an empty optional
    // when no such attachment exists.
    const auto found = find_attachment(pdf, kAuditAttachmentName);
    if (!found) return fail(MintError::Kind::Report, "the embedded report is ambiguous");
    if (!*found) {
        if (report_json) return fail(MintError::Kind::Report, "report_json given but no report is embedded");
        return {};
    }
    if (!report_json) return fail(MintError::Kind::Report, "a report is embedded but none was given to bind");
    const auto& embedded = **found;
    // The four-iterator form compares lengths too, so a report that is only the beginning of the
    // embedded one is refused.
    if (!std::equal(embedded.begin(), embedded.end(), report_json->begin(), report_json->end()))
        return fail(MintError::Kind::Report, "report_json differs from the embedded report");
    return {};
}

std::expected<std::vector<std::uint8_t>, MintError> embed_report_and_seal(const PdfSealRequest& request,
                                                                          const SealFileVerifier& verify) {
    if (auto checked = check_report_binding_input(request.pdf, request.report_json); !checked)
        return std::unexpected(checked.error());
    const auto placeholder = make_seal_placeholder();
    auto attached =
        attach_file_to_pdf(request.pdf, kSealAttachmentName, kSealAttachmentMime, "", placeholder);
    if (!attached)
        return fail(MintError::Kind::Embed, redaction_core::engine_error_display(attached.error()));
    std::vector<std::uint8_t> bytes = std::move(attached->bytes);

    const auto offset =
        locate_object_offset(bytes, attached->stream_id.number, attached->stream_id.generation);
    if (!offset) return embed_failure("embedded-file stream offset could not be located from the xref");
    // The first two tests keep std::equal inside the buffer, and subtracting after the first one
    // cannot wrap below zero.
    if (*offset > bytes.size() || bytes.size() - *offset < placeholder.size() ||
        !std::equal(placeholder.begin(), placeholder.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(*offset)))
        return embed_failure("embedded-file stream data is not at its xref-derived offset");
    if (auto found = find_seal_placeholder(bytes, *offset); !found) return std::unexpected(found.error());

    // Taken before the tail goes on: with 5000 bytes saved and a tail of 40, the sealed length
    // stays 5000.
    const std::uint64_t sealed_len = bytes.size();
    const auto tail = format_seal_v2_tail(*offset, kWrittenRegionLength);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // The std::nullopt stands where the signing path passes its signature gap; there is no
    // signature here whose digits would have to be read as zeros.
    const MintRequest mint{bytes,
                           sealed_len,
                           *offset,
                           std::nullopt,
                           request.report_json,
                           request.keys,
                           false,
                           SealSubject::CheckReport};
    if (auto minted = mint_seal_v2(mint); !minted) return std::unexpected(minted.error());
    if (auto checked = self_verify_minted_seal(bytes, verify); !checked)
        return std::unexpected(checked.error());
    return bytes;
}

} // namespace kivora_seal::seal_v2
