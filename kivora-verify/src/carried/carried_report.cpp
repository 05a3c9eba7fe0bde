#include "kivora_verify/carried/carried_report.hpp"

#include "kivora_seal/attachment_mentions.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/tail.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "kivora_verify/carried/delivery_summary.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "redaction_core/engine_error.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/writer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace kivora_verify {

namespace {

namespace sv2 = kivora_seal::seal_v2;
using kivora_seal::kAuditAttachmentName;
using redaction_core::EngineError;
using saprel::Array;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfObject;

bool mentions(std::span<const std::uint8_t> file, std::string_view name) {
    return kivora_seal::pdf_mentions_attachment(file, name);
}

// Steps 2 to 9 of the removal: the document written afresh without our two attachments.
std::expected<std::vector<std::uint8_t>, EngineError> strip_attachments(std::span<const std::uint8_t> bytes) {
    auto pdf_error = [](std::string text) { return std::unexpected(EngineError::pdf(std::move(text))); };
    auto doc = saprel::load_pdf_bounded(saprel::ByteView(bytes.data(), bytes.size()));
    if (!doc) return pdf_error("remove attachments: " + doc.error().message());
    auto catalog_id = kivora_seal::catalog_reference(*doc);
    if (!catalog_id) return pdf_error(catalog_id.error());
    auto pairs = saprel::collect_embedded_files(*doc, *catalog_id);
    if (!pairs) return pdf_error(pairs.error());

    std::vector<ObjectId> candidates = kivora_seal::attachment_tree_object_ids(*doc, *catalog_id);
    Array kept;
    for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
        const auto* key = (*pairs)[i].as_string();
        if (key && (key->bytes == kAuditAttachmentName || key->bytes == kivora_seal::kSealAttachmentName)) {
            if (auto ref = (*pairs)[i + 1].as_reference()) candidates.push_back(*ref);
            continue;
        }
        kept.push_back((*pairs)[i]);
        kept.push_back((*pairs)[i + 1]);
    }
    Dictionary names = saprel::catalog_names_dictionary(*doc, *catalog_id).value_or(Dictionary());
    if (!kept.empty()) {
        Dictionary root;
        root.set("Names", PdfObject(std::move(kept)));
        auto root_id = saprel::insert_new_dictionary(*doc, std::move(root));
        if (!root_id) return pdf_error(root_id.error().message());
        names.set("EmbeddedFiles", PdfObject(*root_id));
    } else {
        names.remove("EmbeddedFiles");
    }

    auto catalog = saprel::lookup_dictionary_mut(*doc, *catalog_id);
    if (!catalog) return pdf_error(catalog.error().message());
    if (const PdfObject* af = (*catalog)->find("AF")) {
        if (const Array* list = af->as_array()) {
            constexpr std::array<std::string_view, 2> ours{kAuditAttachmentName,
                                                           kivora_seal::kSealAttachmentName};
            auto [others, named] = kivora_seal::split_by_attachment_names(*doc, *list, ours);
            for (const PdfObject& entry : named)
                if (auto ref = entry.as_reference()) candidates.push_back(*ref);
            if (others.empty())
                (*catalog)->remove("AF");
            else
                (*catalog)->set("AF", PdfObject(Array(std::move(others))));
        }
    }
    if (!names.empty()) {
        auto names_id = saprel::insert_new_dictionary(*doc, std::move(names));
        if (!names_id) return pdf_error(names_id.error().message());
        (*catalog)->set("Names", PdfObject(*names_id)); // objects are map nodes: the pointer still holds
    } else {
        (*catalog)->remove("Names");
    }
    kivora_seal::remove_unreferenced_objects(*doc, std::move(candidates));
    // The removed attachments held the highest numbers: /Size follows what is left.
    doc->max_id = saprel::highest_object_number(*doc);

    std::vector<std::uint8_t> out;
    auto saved = saprel::save_document(*doc, out);
    if (auto error = kivora_seal::removal_save_error(saved ? std::nullopt : std::optional(saved.error()));
        !error)
        return std::unexpected(error.error());
    return out;
}

} // namespace

bool carries_trusted_report(const sv2::SealOutcome& outcome, std::span<const std::uint8_t> file,
                            const AuditV2Validator& validate) {
    if (!seal_outcome_verifies(outcome)) return false;
    const auto found = kivora_seal::find_attachment(file, kAuditAttachmentName);
    if (!found || !*found) return false;
    const auto& report = **found;
    const auto summary = summarize_seal_outcome(outcome, std::span<const std::uint8_t>(report));
    const auto text = audit_v2::report_text(report);
    if (!check_audit_v2_trust(text, summary)) return false;
    const auto delivery = summarise_sealed_delivery(text, file, std::nullopt, summary, validate);
    if (!delivery) return false;
    if (delivery->audit_v2_recognized)
        return delivery->audit_v2_seal_valid == true && !delivery->audit_v2_validation_error &&
               delivery->audit_v2_overall.has_value();
    return delivery->schema_supported && delivery->seal_valid;
}

CarriedReportState carried_report_state(std::span<const std::uint8_t> file,
                                        const AuditV2Validator& validate) {
    const auto outcome = verify_sealed_file(file);
    const bool report_mentioned = mentions(file, kAuditAttachmentName);
    if (!std::holds_alternative<sv2::NoSeal>(outcome)) {
        const bool intact = report_mentioned ? carries_trusted_report(outcome, file, validate)
                                             : seal_outcome_verifies(outcome);
        return intact ? CarriedReportState::Intact : CarriedReportState::Broken;
    }
    if (report_mentioned || mentions(file, kivora_seal::kSealAttachmentName))
        return CarriedReportState::Broken;
    return CarriedReportState::Nothing;
}

SealAttachmentConsistency seal_attachment_consistent(std::span<const std::uint8_t> file,
                                                     const AuditV2Validator& validate) {
    const auto outcome = verify_sealed_file(file);
    SealAttachmentConsistency answer;
    answer.trusted_report = carries_trusted_report(outcome, file, validate);
    const auto* v2 = std::get_if<sv2::V2Seal>(&outcome);
    if (v2 == nullptr || !seal_outcome_verifies(outcome)) return answer;
    const auto tail = sv2::parse_seal_v2_tail(file);
    if (!tail) return answer;
    const auto data = kivora_seal::read_seal_attachment(file);
    if (!data) return answer;
    const std::uint64_t offset = tail->region_offset, length = tail->region_length;
    if (offset > file.size() || length > file.size() - offset || data->size() != length) return answer;
    answer.region_consistent =
        std::equal(data->begin(), data->end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return answer;
}

// Bytes that are no PDF carry no report: a PNG image (by its signature) or bytes without a "%PDF-" header
// anywhere, such as the CSV lists saved through the same command. A name of ours quoted in them is text.
static bool is_not_pdf(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= png.size() && std::equal(png.begin(), png.end(), bytes.begin())) return true;
    static constexpr std::string_view header = "%PDF-";
    return std::search(bytes.begin(), bytes.end(), header.begin(), header.end()) == bytes.end();
}

// Both attachments stripped and nothing of ours left behind; else the edit's error, or none when something
// of ours is still found in the result.
static std::expected<std::vector<std::uint8_t>, std::optional<EngineError>>
strip_to_nothing(std::span<const std::uint8_t> document) {
    auto stripped = strip_attachments(document);
    if (!stripped) return std::unexpected(std::optional<EngineError>(stripped.error()));
    if (carried_report_state(*stripped) != CarriedReportState::Nothing)
        return std::unexpected(std::optional<EngineError>());
    return std::move(*stripped);
}

// Strips what the document carries of ours when its state is Broken, or also when Intact unless
// keep_intact; the result must carry nothing of ours.
static std::expected<StrippedDocument, std::string> strip_carried(std::span<const std::uint8_t> document,
                                                                  bool keep_intact) {
    const CarriedReportState state =
        is_not_pdf(document) ? CarriedReportState::Nothing : carried_report_state(document);
    if (state == CarriedReportState::Nothing || (keep_intact && state == CarriedReportState::Intact))
        return StrippedDocument{{document.begin(), document.end()}, false};
    auto stripped = strip_to_nothing(document);
    if (!stripped && stripped.error())
        return std::unexpected(std::string(kBrokenEvidenceRefusal) + " (" +
                               redaction_core::engine_error_display(*stripped.error()) + ")");
    if (!stripped) return std::unexpected(std::string(kBrokenEvidenceRefusal));
    return StrippedDocument{std::move(*stripped), true};
}

std::expected<StrippedDocument, std::string> remove_carried_report(std::span<const std::uint8_t> document) {
    return strip_carried(document, true);
}

std::expected<StrippedDocument, std::string>
remove_every_carried_report(std::span<const std::uint8_t> document) {
    return strip_carried(document, false);
}

std::expected<std::vector<std::uint8_t>, std::string> remove_report_and_seal(std::span<const std::uint8_t> document) {
    auto stripped = strip_to_nothing(document);
    if (!stripped && stripped.error())
        return std::unexpected(redaction_core::engine_error_display(*stripped.error()));
    if (!stripped) return std::unexpected(std::string("a report or seal of ours is still there after its removal"));
    return std::move(*stripped);
}

std::expected<void, std::string> check_saved_copy(std::span<const std::uint8_t> written,
                                                  std::span<const std::uint8_t> read_back) {
    if (!std::equal(written.begin(), written.end(), read_back.begin(), read_back.end()))
        return std::unexpected(std::string(kReadBackDiffers));
    if (!is_not_pdf(read_back) && carried_report_state(read_back) == CarriedReportState::Broken)
        return std::unexpected(std::string(kBrokenEvidenceRefusal));
    return {};
}

} // namespace kivora_verify
